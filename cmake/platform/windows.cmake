# Windows, from cmake/mingw-w64-x86_64.cmake: the bridge alone, with Win32
# serial ports and files; no Bluetooth LE link (scans and real boards are
# refused) and no window, as neither the Windows Runtime Bluetooth headers nor
# the WebView2 SDK reach the cross compiler. Included once by the top-level
# CMakeLists.txt; see linux.cmake for the order.
set(LUMERITH_PROGRAMS ON)
set(LUMERITH_INTEGRATION_TESTS OFF)
set(LUMERITH_GUI OFF)
# Google Benchmark is not built for Windows; Wine's figures come from bench/wine.
set(LUMERITH_BENCH OFF)

include(${CMAKE_SOURCE_DIR}/cmake/windows_dependencies.cmake)
# Windows 10 and later; no min/max macros in the way of std::min.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

function(lumerith_platform_layers)
  set(src ${CMAKE_SOURCE_DIR}/src)
  # Local time, thread names, console control events and binary standard streams.
  target_sources(lumerith_spine PRIVATE ${src}/spine/win32/system.cpp)
  # No database: the sessions in memory, by the same rules.
  target_sources(lumerith_session PRIVATE ${CMAKE_SOURCE_DIR}/src/session/memory_only.cpp)
  # No MQTT library: start_publishing is answered with publishing_error.
  target_sources(lumerith_publish PRIVATE ${CMAKE_SOURCE_DIR}/src/publish/no_broker_client.cpp)

  add_library(lumerith_ble_win32 STATIC ${src}/ble/win32/worker_thread.cpp)
  target_link_libraries(lumerith_ble_win32 PUBLIC lumerith_ble PRIVATE lumerith_warnings)

  # Communications handles; the port list from SetupAPI and the registry.
  add_library(lumerith_uart_win32 STATIC
    ${src}/uart/win32/win32_port_list.cpp
    ${src}/uart/win32/win32_serial_port.cpp
    ${src}/uart/win32/worker_thread.cpp)
  target_link_libraries(lumerith_uart_win32 PUBLIC lumerith_uart setupapi advapi32
                        PRIVATE lumerith_warnings)

  # The recording files over CreateFileW, WriteFile and FlushFileBuffers.
  add_library(lumerith_host_win32 STATIC ${src}/host/win32/win32_file_system.cpp)
  target_link_libraries(lumerith_host_win32 PUBLIC lumerith_spine PRIVATE lumerith_warnings)

  target_link_libraries(lumerith_platform_links INTERFACE lumerith_ble_win32 lumerith_uart_win32
                        lumerith_host_win32)
endfunction()

function(lumerith_platform_packaging)
endfunction()
