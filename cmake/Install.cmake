# What `cmake --install` puts where: both programs, and on Linux what a desktop
# expects beside them (desktop entry, icon, AppStream metainfo, manual pages,
# bash completion, documentation). The udev rule is installed with the libusb
# realisation (platform/libusb).
include(GNUInstallDirs)

set(VELA_APP_ID org.velamanager.VelaManager)
set(VELA_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vela-manager)
set(VELA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The release date comes from CHANGELOG.md, whose section for this version must
# exist: a version raised without a changelog entry stops the configuration.
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release_heading
     REGEX "^## ${version_pattern} - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
if(NOT release_heading)
  message(FATAL_ERROR "CHANGELOG.md has no section '## ${PROJECT_VERSION} - YYYY-MM-DD'")
endif()
string(REGEX REPLACE "^.* - " "" VELA_RELEASE_DATE "${release_heading}")

# The icon (cmake/Icons.cmake): icon_svg, vela_icon_png(), on Windows VELA_ICON_ICO.

foreach(program vela-manager vela-manager-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(NOT WIN32)
  # The trusted package keys: ../share/vela-manager/keys from the programs.
  install(FILES ${VELA_PACKAGING_DIR}/keys/README.txt
          DESTINATION ${CMAKE_INSTALL_DATADIR}/vela-manager/keys)
endif()

if(WIN32)
  set(VELA_WINDOW_PROGRAM_LINES "")
  if(TARGET vela-manager)
    set(VELA_WINDOW_PROGRAM_LINES
        "vela-manager.exe      the window: Detect, Update DSP, Update UI, Abort\n")
  endif()
  configure_file(${VELA_PACKAGING_DIR}/windows/README.txt.in ${CMAKE_BINARY_DIR}/packaging/README.txt)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          DESTINATION .)
  # The licence, as the Debian package states it in its copyright file.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  # The bundled libraries' own licence (LGPL 2.1 or later), shipped with them.
  set(lgpl /usr/share/common-licenses/LGPL-2.1)
  if(EXISTS ${lgpl})
    install(FILES ${lgpl} DESTINATION licences RENAME LGPL-2.1.txt)
  endif()
  # The crypto library's DLLs beside the programs, where Windows looks first;
  # stripped, as the programs are (Debian's carry their symbols: 6.5 MB, not 1.3).
  set(bundled_dlls)
  foreach(dll ${VELA_GCRYPT_DLLS})
    get_filename_component(dll_name ${dll} NAME)
    set(stripped ${CMAKE_BINARY_DIR}/packaging/dlls/${dll_name})
    add_custom_command(OUTPUT ${stripped}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/dlls
      COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${stripped} ${dll}
      DEPENDS ${dll} VERBATIM)
    list(APPEND bundled_dlls ${stripped})
  endforeach()
  add_custom_target(vela_bundled_dlls ALL DEPENDS ${bundled_dlls})
  install(FILES ${bundled_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The trusted package keys, beside the programs (InstalledKeysFolder()).
  install(FILES ${VELA_PACKAGING_DIR}/keys/README.txt DESTINATION ${CMAKE_INSTALL_BINDIR}/keys)
  return()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${VELA_PACKAGING_DIR}/debian/copyright
        DESTINATION ${VELA_PACKAGE_DOCDIR})
set(icon_root ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)
install(FILES ${icon_svg} DESTINATION ${icon_root}/scalable/apps)
if(VELA_RSVG_CONVERT)
  set(icon_pngs)
  foreach(size 48 128 256)
    vela_icon_png(${size} png)
    install(FILES ${png} DESTINATION ${icon_root}/${size}x${size}/apps)
    list(APPEND icon_pngs ${png})
  endforeach()
  add_custom_target(vela_icons ALL DEPENDS ${icon_pngs})
endif()
install(FILES ${VELA_PACKAGING_DIR}/completion/vela-manager-cli
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

configure_file(${VELA_PACKAGING_DIR}/linux/${VELA_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${VELA_APP_ID}.metainfo.xml @ONLY)
if(TARGET vela-manager)
  install(FILES ${VELA_PACKAGING_DIR}/linux/${VELA_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${VELA_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
endif()

# Manual pages are written by help2man from each program's own --help and
# --version (through gnu-usage.sh, which gives help2man the usage lines in the
# form it reads), so that the page and the program cannot disagree. Cross builds
# cannot run the program and have no manual pages.
find_program(VELA_HELP2MAN help2man)
find_program(VELA_GZIP gzip REQUIRED)
if(VELA_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  execute_process(COMMAND date -u -d "${VELA_RELEASE_DATE} 00:00:00" +%s
                  OUTPUT_VARIABLE release_epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(man_pages)
  function(vela_man_page program summary)
    set(page ${CMAKE_BINARY_DIR}/packaging/man/${program}.1)
    set(include_file ${VELA_PACKAGING_DIR}/man/${program}.h2m)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/man
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${release_epoch} QT_QPA_PLATFORM=offscreen
              ${VELA_HELP2MAN} --no-info --section=1 --name=${summary}
              --include=${include_file} --output=${page}
              "\"${VELA_PACKAGING_DIR}/man/gnu-usage.sh\" \"$<TARGET_FILE:${program}>\""
      COMMAND ${VELA_GZIP} -9nf ${page}
      DEPENDS ${program} ${include_file} ${VELA_PACKAGING_DIR}/man/gnu-usage.sh VERBATIM)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    set(man_pages ${man_pages} ${page}.gz PARENT_SCOPE)
  endfunction()
  if(TARGET vela-manager)
    vela_man_page(vela-manager "update a Vela device's firmware, in a window")
  endif()
  if(TARGET vela-manager-cli)
    vela_man_page(vela-manager-cli "update a Vela device's firmware from the command line")
  endif()
  add_custom_target(vela_man_pages ALL DEPENDS ${man_pages})
else()
  message(STATUS "help2man not found or cross build: no manual pages")
endif()

# The Debian changelog of this version, compressed as Debian policy wants it.
set(VELA_PACKAGE_MAINTAINER "The Vela Manager developers <vela-manager@velamanager.org>"
    CACHE STRING "Maintainer of the Debian package: Name <address>")
execute_process(COMMAND date -u -R -d "${VELA_RELEASE_DATE} 00:00:00"
                OUTPUT_VARIABLE VELA_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${VELA_PACKAGING_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${VELA_GZIP} -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(vela_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${VELA_PACKAGE_DOCDIR})
