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
  # g++ 12 at -O2 and above reports out-of-bounds copies inside std::string when
  # a temporary string is concatenated with a literal, code that is correct;
  # tests build such strings everywhere, and the sanitizer builds check their
  # bounds at run time. The product's own code keeps the warnings.
  get_target_property(dir ${target} SOURCE_DIR)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
     AND dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                             -Wno-restrict)
  endif()
  # In a unity build g++ takes every source after the unit's first for a
  # header, and warns that a class defined there uses the anonymous namespace:
  # true of a header, not of a source file.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    get_target_property(unity ${target} UNITY_BUILD)
    if(unity)
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# A faster linker for the native builds, where Debian's mold (or else lld) is
# installed; never required: without either the compiler's default one links.
option(VELA_FAST_LINKER "Link with mold or lld when one is installed" ON)
if(VELA_FAST_LINKER AND NOT CMAKE_CROSSCOMPILING
   AND NOT "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fuse-ld=")
  include(CheckLinkerFlag)
  foreach(linker mold lld)
    check_linker_flag(CXX "-fuse-ld=${linker}" VELA_HAVE_LINKER_${linker})
    if(VELA_HAVE_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endforeach()
endif()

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
