# nlohmann-json (Debian's nlohmann-json3-dev, header-only) for both targets as
# nlohmann_json::nlohmann_json. The cross build cannot search /usr/include (it would
# pick up the host's C library headers), so it gets a folder that holds only the
# library's own header folder.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
if(NOT WIN32)
  find_package(nlohmann_json 3.10 REQUIRED)
  return()
endif()
find_path(KORVALEN_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT KORVALEN_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/install-deps)")
endif()
set(nlohmann_only ${CMAKE_BINARY_DIR}/nlohmann-include)
file(MAKE_DIRECTORY ${nlohmann_only})
file(CREATE_LINK ${KORVALEN_NLOHMANN_INCLUDE}/nlohmann ${nlohmann_only}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${nlohmann_only})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
