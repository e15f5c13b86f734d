# The packages, made by CPack from the install rules (cmake/Install.cmake):
# on Linux a Debian package, in the Windows cross build an NSIS installer and a
# .zip of the same files. scripts/package.sh drives both.
set(CPACK_PACKAGE_NAME vela-manager)
set(CPACK_PACKAGE_VENDOR "The Vela Manager developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the Vela device's bootloader")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vela Manager")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# Per-generator file names are settled when CPack runs.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackagingGenerators.cmake)

set(VELA_DRIVER_NOTE
    "On Windows, Vela Manager reaches the device through the device's own kernel driver, which this package does not contain. Install that driver from the device's maker; without it the device is never found.")

if(WIN32)
  set(CPACK_GENERATOR "NSIS;ZIP")
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME vela-manager-${PROJECT_VERSION}-win64)

  set(CPACK_NSIS_PACKAGE_NAME "Vela Manager")
  set(CPACK_NSIS_DISPLAY_NAME "Vela Manager ${PROJECT_VERSION}")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Vela Manager")
  set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
  # An earlier version is removed first, by the install itself
  # (packaging/windows/installer.nsh): the template's own removal asks in a
  # message box whether it failed, which a silent install would wait on.
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL OFF)
  # The licence grants nothing to agree to (LICENSE, packaging/debian/copyright):
  # no licence page; LICENSE.txt is in the installation folder.
  set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
  # NSIS lays its pages out in dialog units: sharp at any scale.
  set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  # The path option is left out: its NSIS code truncates a PATH longer than
  # NSIS's string limit.
  set(CPACK_NSIS_MODIFY_PATH OFF)
  # The Start-menu entry starts the window in the installation folder, where the
  # window does not keep its settings (app/common/SettingsLocation.h): they go to
  # the user's roaming application data, which a standard user may write.
  if(TARGET vela-manager)
    set(CPACK_PACKAGE_EXECUTABLES "vela-manager;Vela Manager")
    set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\vela-manager.exe")
  else()
    set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\vela-manager-cli.exe")
  endif()
  # The uninstall leaves nothing the installer made. The template removes the
  # key under the vendor's but not the vendor's own, now empty; and a window of
  # an earlier version, started from the Start menu, wrote its settings into the
  # installation folder, which would keep the folder.
  # Nothing is removed while one of the programs runs from the folder.
  string(CONCAT CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
         "Call un.VelaBeforeUninstall\n"
         "Delete \"$INSTDIR\\VelaManager.ini\"\nDelete \"$INSTDIR\\bin\\VelaManager.ini\"")
  set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "Call VelaBeforeInstall")
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "Call VelaAfterInstall")
  set(CPACK_NSIS_DELETE_ICONS_EXTRA "DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"")
  if(VELA_ICON_ICO)
    set(CPACK_NSIS_MUI_ICON ${VELA_ICON_ICO})
    set(CPACK_NSIS_MUI_UNIICON ${VELA_ICON_ICO})
  endif()
  # The installer's last page says what the package cannot bring along. The page
  # is an InstallOptions form, which takes its line breaks as the letters \r\n.
  set(CPACK_NSIS_FINISH_TITLE "Vela Manager is installed")
  # A 64-bit installer for 64-bit programs (and for 64-bit Wine, which runs no
  # 32-bit program).
  string(REPLACE "," "." version_4 "${VELA_RC_VERSION_COMMAS}")
  string(CONCAT CPACK_NSIS_DEFINES
         "Target amd64-unicode\n"
         "!define VELA_VERSION \"${PROJECT_VERSION}\"\n"
         "!define VELA_VERSION_4 \"${version_4}\"\n"
         "!define VELA_VENDOR \"${CPACK_PACKAGE_VENDOR}\"\n"
         "!define VELA_REGISTRY_KEY \"${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\"\n"
         "!define VELA_UNINSTALLER \"${CPACK_NSIS_UNINSTALL_NAME}\"\n"
         "!include \"${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsh\"\n"
         "!define MUI_FINISHPAGE_TEXT \"Vela Manager ${PROJECT_VERSION} is installed."
         "\\r\\n\\r\\n${VELA_DRIVER_NOTE}\"")
  # The files both packages carry are those scripts/package.sh prepared once
  # (cmake/PackageStagedFiles.cmake): stripped, and signed when it was given a
  # certificate (VELA_SIGN_WINDOWS). makensis signs the installer and the
  # uninstaller it carries as it writes them.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageStagedFiles.cmake)
  option(VELA_SIGN_WINDOWS "Sign the Windows installer and uninstaller (scripts/sign-windows.sh)" OFF)
  if(VELA_SIGN_WINDOWS)
    set(VELA_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh)
    string(APPEND CPACK_NSIS_DEFINES "\n!finalize '\"${VELA_SIGN_SCRIPT}\" \"%1\"' = 0"
           "\n!uninstfinalize '\"${VELA_SIGN_SCRIPT}\" \"%1\"' = 0")
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELA_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The line's database (--records) through ODBC: the PostgreSQL driver for it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS odbc-postgresql)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  # The synopsis line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the rest.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Vela Manager detects a Vela device while it runs its bootloader, shows its
identity (device identification, serial number, hardware version, the firmware
build of each processor) and writes firmware into its two processors, DSP and
UI, restarting the device afterwards: signed firmware packages (*.vfw, their
minisign signature, images, device and hardware versions checked before
anything is erased), or raw images (*.bin).
.
The package holds the window (vela-manager, Qt 6), the command line
(vela-manager-cli) for scripts and production lines, with a station that
flashes every device plugged in, several at once, and can build and inspect
packages, the keys folder for the trusted package keys, and the udev rule that
lets the user at the seat open the device without root. Both programs take
--simulate to work on a built-in simulated device.")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
