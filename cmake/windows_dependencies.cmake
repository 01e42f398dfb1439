# What the Windows build takes from the Linux machine that cross-compiles it.

# nlohmann/json is headers only: Debian's copy, reached through a folder that
# holds nothing else, so that no other host header can reach the cross compiler.
set(LUMERITH_NLOHMANN_JSON_DIR /usr/include/nlohmann CACHE PATH "Debian's nlohmann/json headers")
if(NOT EXISTS ${LUMERITH_NLOHMANN_JSON_DIR}/json.hpp)
  message(FATAL_ERROR "nlohmann/json headers not found in ${LUMERITH_NLOHMANN_JSON_DIR} (nlohmann-json3-dev)")
endif()
set(lumerith_json_include ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${lumerith_json_include})
file(CREATE_LINK ${LUMERITH_NLOHMANN_JSON_DIR} ${lumerith_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${lumerith_json_include})

# GoogleTest from Debian's sources (googletest), built with the cross compiler.
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
  set(LUMERITH_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # It names its targets GTest::gtest, GTest::gmock and GTest::gtest_main itself.
  add_subdirectory(${LUMERITH_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
