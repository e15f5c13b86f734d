# CLI11 (options) and nlohmann-json (JSON) are header-only. Debian installs them
# for the host compiler only; the Windows cross build reads the same headers
# through a folder that holds nothing but them, so that no other host header can
# reach the Windows compiler.
if(CMAKE_CROSSCOMPILING)
  find_path(VELA_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_path(VELA_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(vela_header_only ${CMAKE_BINARY_DIR}/header-only)
  file(MAKE_DIRECTORY ${vela_header_only})
  foreach(entry "${VELA_CLI11_INCLUDE}/CLI" "${VELA_JSON_INCLUDE}/nlohmann")
    get_filename_component(name ${entry} NAME)
    if(NOT EXISTS ${vela_header_only}/${name})
      file(CREATE_LINK ${entry} ${vela_header_only}/${name} SYMBOLIC)
    endif()
  endforeach()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${vela_header_only})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${vela_header_only})
else()
  find_package(CLI11 REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
endif()
