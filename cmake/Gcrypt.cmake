# libgcrypt: every digest and signature of the product. On Linux through
# pkg-config; in the Windows cross build from Debian's mingw-w64 packages,
# linked to the DLLs (LGPL), which the installer and the .zip carry beside the
# programs and the Wine tests find through WINEPATH.
if(CMAKE_CROSSCOMPILING)
  find_path(VELA_GCRYPT_INCLUDE gcrypt.h REQUIRED)
  find_library(VELA_GCRYPT_IMPORT NAMES libgcrypt.dll.a REQUIRED)
  find_library(VELA_GPG_ERROR_IMPORT NAMES libgpg-error.dll.a REQUIRED)
  get_filename_component(vela_mingw_lib ${VELA_GCRYPT_IMPORT} DIRECTORY)
  get_filename_component(VELA_GCRYPT_DLL_DIR ${vela_mingw_lib}/../bin ABSOLUTE)
  set(VELA_GCRYPT_DLLS ${VELA_GCRYPT_DLL_DIR}/libgcrypt-20.dll
                       ${VELA_GCRYPT_DLL_DIR}/libgpg-error-0.dll)
  foreach(dll ${VELA_GCRYPT_DLLS})
    if(NOT EXISTS ${dll})
      message(FATAL_ERROR "missing ${dll}: install libgcrypt-mingw-w64-dev")
    endif()
  endforeach()
  add_library(Gcrypt::Gcrypt INTERFACE IMPORTED)
  target_include_directories(Gcrypt::Gcrypt SYSTEM INTERFACE ${VELA_GCRYPT_INCLUDE})
  target_link_libraries(Gcrypt::Gcrypt INTERFACE ${VELA_GCRYPT_IMPORT} ${VELA_GPG_ERROR_IMPORT})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET GLOBAL libgcrypt>=1.10)
  add_library(Gcrypt::Gcrypt ALIAS PkgConfig::GCRYPT)
endif()
