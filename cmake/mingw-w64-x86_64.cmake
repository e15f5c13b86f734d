# Cross build for 64-bit Windows with Debian's mingw-w64; the tests run under Wine.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELA_MINGW_PREFIX x86_64-w64-mingw32)

# The -posix compilers: the default -win32 thread model has no std::thread or
# std::mutex in GCC 12, and the worker and mailbox need both.
set(CMAKE_C_COMPILER ${VELA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link the runtime in (libgcc, libstdc++, winpthread): a program that needs a
# runtime DLL that is not beside it exits silently under Wine and fails to start
# on a clean Windows machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# SetupAPI (setupapi.dll) is linked by the library that uses it, vela_platform_win32.

# CTest, try_run and gtest_discover_tests start the programs through Wine. Debian
# keeps the 64-bit loader off PATH.
if(EXISTS /usr/lib/wine/wine64)
  set(VELA_WINE64 /usr/lib/wine/wine64)
else()
  find_program(VELA_WINE64 NAMES wine64 wine REQUIRED)
endif()
# With address-space randomisation, now and then (about one start in a few
# thousand) a Linux mapping lands where Wine must place the shared user data page;
# the program then ends at once with status 1 and, under WINEDEBUG=-all, no word.
# Starting Wine without randomisation keeps that address free.
find_program(VELA_SETARCH setarch)
if(VELA_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELA_SETARCH} x86_64 -R ${VELA_WINE64})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELA_WINE64})
endif()
