# Runs vela-manager-cli.exe as its own process (through the emulator when cross
# built) and checks its exit status and output.
#   cmake -DEMULATOR=wine|words -DCLI=... -DWORK_DIR=... -DCASE=update-dsp|detect|replay-detect
#         [-DRECORDINGS=tests/recordings] -P CliProcessWin32.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")

set(separator "---------------------------------------------------")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

if(CASE STREQUAL "update-dsp")
  # 5000 bytes: ten 512-byte blocks, the last one padded.
  string(REPEAT "V" 5000 image)
  file(WRITE "${WORK_DIR}/image.bin" "${image}")
  # A relative name: the program makes it absolute in its own (Windows) terms.
  set(args --simulate update-dsp image.bin)
  set(env VELA_SIM_LATENCY_MS=0)
  set(expected_status 0)
  set(expected_out "${separator}
DSP Firmware update:
Check file selection...Done.
Trying to establish connection...Done.
Send erase command...Done.
Waiting erase completion...Done.
Write firmware...Done.
Restart to normal mode...Done.
")
  set(expected_err_lines "progress 0/10" "progress 9/10")
elseif(CASE STREQUAL "detect")
  # The real Win32 platform: no device of the class is attached.
  set(args detect)
  set(env)
  set(expected_status 1)
  set(expected_out "${separator}
Looking for Vela bootloader...Not found!
")
  set(expected_err_lines)
elseif(CASE STREQUAL "replay-detect")
  # A session recorded through libusb on Linux, answered with no device at all.
  file(COPY "${RECORDINGS}/detect.jsonl" DESTINATION "${WORK_DIR}")
  set(args --replay detect.jsonl detect)
  set(env)
  set(expected_status 0)
  file(READ "${RECORDINGS}/detect.log" expected_out)
  string(REPLACE "\r\n" "\n" expected_out "${expected_out}")
  set(expected_err_lines)
else()
  message(FATAL_ERROR "unknown CASE '${CASE}'")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${env} ${EMULATOR} "${CLI}" ${args}
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 60)

# Line ends may come as LF or CR LF (a text-mode stream adds the CR); a
# doubled CR would be a fault.
string(REPLACE "\r\n" "\n" out_lf "${out}")
if(out_lf MATCHES "\r")
  message(FATAL_ERROR "stray carriage return in the output:\n${out}")
endif()
string(REPLACE "\r\n" "\n" err_lf "${err}")
# The DSP erase wait logs one "." per status read that fails while the
# simulated erase runs; how many depends on real time.
string(REGEX REPLACE "(\nWaiting erase completion\\.\\.\\.)\\.*" "\\1" out_lf "${out_lf}")

set(failed FALSE)
if(NOT status STREQUAL "${expected_status}")
  message(SEND_ERROR "exit status ${status}, expected ${expected_status}")
  set(failed TRUE)
endif()
if(NOT out_lf STREQUAL expected_out)
  message(SEND_ERROR "output differs.\n--- got:\n${out_lf}--- expected:\n${expected_out}")
  set(failed TRUE)
endif()
foreach(line IN LISTS expected_err_lines)
  string(FIND "${err_lf}" "${line}\n" at)
  if(at EQUAL -1)
    message(SEND_ERROR "standard error lacks '${line}':\n${err_lf}")
    set(failed TRUE)
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failed)
  message(FATAL_ERROR "vela-manager-cli ${args}: see above")
endif()
