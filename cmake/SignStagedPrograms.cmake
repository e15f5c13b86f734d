# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the files are installed, and
# stripped, into its staging folder: signs every program there, so that the
# installer and the .zip carry the same signed files. A signature made before
# the strip would not survive it.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
if(NOT programs)
  message(FATAL_ERROR "no program to sign in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_VELA_SIGN_SCRIPT}" "${program}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "signing ${program} failed")
  endif()
endforeach()
