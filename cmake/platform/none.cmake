# No platform: the portable layers and their unit tests, standard C++ only, to
# show that they build alone. No programs. Included once by the top-level
# CMakeLists.txt; see linux.cmake for the order.
set(LUMERITH_PROGRAMS OFF)
set(LUMERITH_INTEGRATION_TESTS OFF)
set(LUMERITH_GUI OFF)

find_package(nlohmann_json 3 REQUIRED)

function(lumerith_platform_layers)
  # Local time through standard C++, no thread names, no ending signals.
  target_sources(lumerith_spine PRIVATE ${CMAKE_SOURCE_DIR}/src/spine/none/system.cpp)
  # No database: the sessions in memory, by the same rules.
  target_sources(lumerith_session PRIVATE ${CMAKE_SOURCE_DIR}/src/session/memory_only.cpp)
  # No MQTT library: start_publishing is answered with publishing_error.
  target_sources(lumerith_publish PRIVATE ${CMAKE_SOURCE_DIR}/src/publish/no_broker_client.cpp)
endfunction()

function(lumerith_platform_packaging)
endfunction()
