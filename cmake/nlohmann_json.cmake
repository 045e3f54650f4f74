# nlohmann-json (Debian's nlohmann-json3-dev, header-only) for both targets. The cross
# build may not search /usr/include as a whole, so it sees a folder holding only the
# library's headers.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3 REQUIRED)
  return()
endif()
find_path(KORVALEN_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(nlohmann_view ${CMAKE_BINARY_DIR}/include-nlohmann)
file(MAKE_DIRECTORY ${nlohmann_view})
file(CREATE_LINK ${KORVALEN_NLOHMANN_DIR}/nlohmann ${nlohmann_view}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${nlohmann_view})
