# Runs vela-manager.exe with --help, --version, an unknown option or a recording
# that cannot be read as its own process and checks its exit status and what it
# told the user.
#   cmake -DEMULATOR=wine|words -DAPP=... -DCASE=help|version|usage|replay-missing -P WindowOptionsProcess.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")

if(CASE STREQUAL "help")
  set(args --help)
  set(expected_status 0)
  set(expected_out "--simulate.*Closing the window during an update waits.*device is restarted before the program ends")
  # No manual page ships on Windows, and no signal ends the program there.
  set(unexpected_out "manual page|SIGTERM")
  set(expected_err "^$")
elseif(CASE STREQUAL "version")
  set(args --version)
  set(expected_status 0)
  set(expected_out "^vela-manager [0-9]+\\.[0-9]+\\.[0-9]+\r?\n$")
  set(expected_err "^$")
elseif(CASE STREQUAL "usage")
  set(args --simulate --frobnicate)
  set(expected_status 2)
  set(expected_out "^$")
  set(expected_err "^vela-manager: [^\r\n]*frobnicate[^\r\n]*\\(see --help\\)\r?\n$")
elseif(CASE STREQUAL "replay-missing")
  # A recording that cannot be read: said on standard error, and no window opens.
  set(args --replay no-such-recording.rec)
  set(expected_status 2)
  set(expected_out "^$")
  set(expected_err "^vela-manager: [^\r\n]*no-such-recording")
else()
  message(FATAL_ERROR "unknown CASE '${CASE}'")
endif()

execute_process(
  COMMAND ${EMULATOR} "${APP}" ${args}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 50)

if(NOT status EQUAL expected_status)
  message(FATAL_ERROR "status ${status}, expected ${expected_status}\nout: ${out}\nerr: ${err}")
endif()
if(NOT out MATCHES "${expected_out}")
  message(FATAL_ERROR "standard output does not match '${expected_out}':\n${out}")
endif()
if(DEFINED unexpected_out AND out MATCHES "${unexpected_out}")
  message(FATAL_ERROR "standard output has '${CMAKE_MATCH_0}', which is not for Windows:\n${out}")
endif()
if(NOT err MATCHES "${expected_err}")
  message(FATAL_ERROR "standard error does not match '${expected_err}':\n${err}")
endif()
