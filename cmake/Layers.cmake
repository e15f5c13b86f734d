# Each layer's target exposes only its own headers: they are linked into a
# folder of the build tree that holds nothing else, and that folder, not the
# source root, is the target's include path. A target sees the headers of the
# layers it links and no others, so an include that runs upward or sideways
# fails to compile.
#
#   vela_layer(<target> <folder> [header ...])
# With no headers named, every header of the folder (not of its subfolders).
function(vela_layer target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  if(ARGN)
    list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/${folder}/ OUTPUT_VARIABLE headers)
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  endif()
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
