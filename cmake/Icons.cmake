# The icon: drawn as SVG, rendered to PNG at the sizes each system looks up; on
# Windows gathered into one .ico, which the programs carry as a resource
# (vela_windows_resources) and the installer shows (cmake/Packaging.cmake).
set(icon_svg ${PROJECT_SOURCE_DIR}/packaging/icons/vela-manager.svg)
find_program(VELA_RSVG_CONVERT rsvg-convert)
function(vela_icon_png size out_var)
  set(png ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/vela-manager.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}
    COMMAND ${VELA_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
    DEPENDS ${icon_svg} VERBATIM)
  set(${out_var} ${png} PARENT_SCOPE)
endfunction()
if(NOT VELA_RSVG_CONVERT)
  message(STATUS "rsvg-convert not found (Debian: librsvg2-bin): no PNG icons")
endif()

if(NOT WIN32)
  return()
endif()

enable_language(RC)
find_program(VELA_IMAGEMAGICK_CONVERT convert)
set(VELA_ICON_ICO "")
if(VELA_RSVG_CONVERT AND VELA_IMAGEMAGICK_CONVERT)
  set(VELA_ICON_ICO ${CMAKE_BINARY_DIR}/packaging/icons/vela-manager.ico)
  set(icon_pngs)
  foreach(size 16 32 48 256)
    vela_icon_png(${size} png)
    list(APPEND icon_pngs ${png})
  endforeach()
  add_custom_command(OUTPUT ${VELA_ICON_ICO}
    COMMAND ${VELA_IMAGEMAGICK_CONVERT} ${icon_pngs} ${VELA_ICON_ICO}
    DEPENDS ${icon_pngs} VERBATIM)
  add_custom_target(vela_icons ALL DEPENDS ${VELA_ICON_ICO})
else()
  message(STATUS "rsvg-convert or ImageMagick's convert not found: the programs carry no icon")
endif()

# vela_windows_resources(<target> <description>): the target's program carries
# the icon, a version resource (product, description, company and the version
# of project()) and its manifest, compiled by windres.
string(REPLACE "." "," version_commas "${PROJECT_VERSION}")
string(REGEX MATCHALL "," version_parts "${version_commas}")
list(LENGTH version_parts version_dots)
while(version_dots LESS 3)
  string(APPEND version_commas ",0")
  math(EXPR version_dots "${version_dots} + 1")
endwhile()
set(VELA_RC_VERSION_COMMAS ${version_commas} CACHE INTERNAL "")
function(vela_windows_resources target description)
  set(VELA_RC_NAME ${target})
  set(VELA_RC_DESCRIPTION ${description})
  set(VELA_RC_COMPANY "The Vela Manager developers")
  set(VELA_RC_ICON_LINE "")
  if(VELA_ICON_ICO)
    set(VELA_RC_ICON_LINE "1 ICON \"${VELA_ICON_ICO}\"")
  endif()
  set(VELA_RC_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest)
  set(rc ${CMAKE_BINARY_DIR}/packaging/windows/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${VELA_ICON_ICO};${VELA_RC_MANIFEST}")
  if(VELA_ICON_ICO)
    add_dependencies(${target} vela_icons)
  endif()
endfunction()
