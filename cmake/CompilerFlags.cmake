# Warnings are shown for the product's own targets (call vela_target_defaults on
# each); they stop the build only where VELA_WERROR is ON, as in the project's own
# test builds. A user's or packager's build (another compiler, other flags) must
# not fail on a warning that a newer compiler invents.
option(VELA_WERROR "Treat compiler warnings as errors (the project's own test builds)" OFF)

function(vela_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VELA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(VELA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELA_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(NOT VELA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VELA_FUZZ brings its own sanitizers; leave VELA_SANITIZE empty")
  endif()
  # Every library carries coverage for the fuzzer; only the fuzz targets link
  # libFuzzer's main (vela_fuzz_target in tests/fuzz).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VELA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VELA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VELA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VELA_SANITIZE must be empty, address or thread")
endif()
