# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) for each package, once it has installed
# the files into its staging folder. scripts/package.sh installs, strips and
# (when asked) signs the files once, in VELA_PACKAGE_FILES: they replace the
# staged ones, so that the installer and the .zip carry the same bytes and one
# SHA-256 names a program whichever package it came from. Each package's own
# strip would write its own PE time stamp, and a signature made before a strip
# would not survive it. Without VELA_PACKAGE_FILES (cpack run by hand) the
# staged files are packed as they are.
set(prepared "$ENV{VELA_PACKAGE_FILES}")
if(prepared STREQUAL "")
  return()
endif()
file(GLOB_RECURSE staged_files LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/*")
file(GLOB_RECURSE prepared_files LIST_DIRECTORIES false RELATIVE "${prepared}" "${prepared}/*")
list(SORT staged_files)
list(SORT prepared_files)
if(NOT staged_files STREQUAL prepared_files)
  message(FATAL_ERROR "the files in ${prepared} (${prepared_files}) are not those CPack installed "
                      "into ${CPACK_TEMPORARY_DIRECTORY} (${staged_files})")
endif()
foreach(file ${prepared_files})
  file(COPY_FILE "${prepared}/${file}" "${CPACK_TEMPORARY_DIRECTORY}/${file}")
endforeach()
