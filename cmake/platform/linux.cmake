# Linux: GTK 3 and WebKitGTK 4.1 for the window, BlueZ over GDBus, termios
# serial ports with the port list from sysfs and hot-plug from libudev, POSIX
# files. Included once by the
# top-level CMakeLists.txt: the dependencies first, then
# lumerith_platform_layers() once the portable layers exist, and
# lumerith_platform_packaging() once the programs do.
set(LUMERITH_PROGRAMS ON)
set(LUMERITH_INTEGRATION_TESTS ON)

find_package(nlohmann_json 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# Serial ports plugged in and out.
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
# The sessions' database.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
# Publishing to a lab's broker.
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
if(LUMERITH_GUI)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  # Which of the page's font families the machine has (comes with GTK).
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  # The desktop's secret store, for a broker's password.
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
endif()

function(lumerith_platform_layers)
  set(src ${CMAKE_SOURCE_DIR}/src)
  # Local time, thread names, the ending signals and a closed output's hang-up.
  target_sources(lumerith_spine PRIVATE ${src}/spine/linux/system.cpp)

  # BlueZ over GDBus.
  add_library(lumerith_ble_bluez STATIC
    ${src}/ble/bluez/bluez_bus.cpp
    ${src}/ble/bluez/bluez_gatt.cpp
    ${src}/ble/bluez/bluez_link.cpp
    ${src}/ble/bluez/bluez_scan.cpp
    ${src}/ble/bluez/worker_thread.cpp)
  target_link_libraries(lumerith_ble_bluez PUBLIC lumerith_ble PkgConfig::GIO PRIVATE lumerith_warnings)

  # termios2, poll, eventfd and ioctl on device nodes; the port list from sysfs;
  # ports coming and going from udev's monitor and inotify.
  add_library(lumerith_uart_linux STATIC
    ${src}/uart/linux/open_ports.cpp
    ${src}/uart/linux/termios_serial_port.cpp
    ${src}/uart/linux/sysfs_port_list.cpp
    ${src}/uart/linux/udev_port_watch.cpp
    ${src}/uart/linux/worker_thread.cpp)
  target_link_libraries(lumerith_uart_linux PUBLIC lumerith_uart PRIVATE PkgConfig::UDEV
                        lumerith_warnings)

  # The recording files over POSIX open, write and fdatasync. Only the
  # interface header: linking the host here would put it before the platform
  # folders it needs on the link line.
  add_library(lumerith_host_posix STATIC ${src}/host/posix/posix_file_system.cpp
              ${src}/host/posix/posix_settings_files.cpp)
  target_link_libraries(lumerith_host_posix PUBLIC lumerith_spine PRIVATE lumerith_warnings)

  # The sessions in an SQLite database file.
  add_library(lumerith_session_sqlite STATIC ${src}/session/sqlite/sqlite_storage.cpp)
  target_link_libraries(lumerith_session_sqlite PUBLIC lumerith_session PkgConfig::SQLITE3
                        PRIVATE lumerith_warnings)

  # The MQTT client over libmosquitto, run on the publisher's thread.
  add_library(lumerith_publish_mosquitto STATIC ${src}/publish/mosquitto/mosquitto_client.cpp)
  target_link_libraries(lumerith_publish_mosquitto PUBLIC lumerith_publish PkgConfig::MOSQUITTO
                        PRIVATE lumerith_warnings)

  target_link_libraries(lumerith_platform_links INTERFACE lumerith_ble_bluez lumerith_uart_linux
                        lumerith_host_posix lumerith_session_sqlite lumerith_publish_mosquitto)

  # The UI event queue's wake-up over a GLib main context (also used without GTK in tests).
  add_library(lumerith_host_glib STATIC ${src}/host/gtk/glib_event_sink.cpp)
  target_link_libraries(lumerith_host_glib PUBLIC lumerith_host PkgConfig::GIO PRIVATE lumerith_warnings)

  if(NOT LUMERITH_GUI)
    return()
  endif()
  # The page: ui/ inlined into one document (also written to build/ui/ for tests).
  set(LUMERITH_PAGE "${CMAKE_SOURCE_DIR}/ui/workbench.html" CACHE FILEPATH "The page to embed")
  # The style sheet and scripts beside the page that is embedded, wherever it is.
  get_filename_component(page_dir ${LUMERITH_PAGE} DIRECTORY)
  file(GLOB ui_files CONFIGURE_DEPENDS ${page_dir}/*.css ${page_dir}/js/*.js)
  # The chart library the page links from node_modules, which npm ci fills from the lock file.
  set(page_libraries ${page_dir}/../node_modules/uplot/dist/uPlot.iife.min.js
                     ${page_dir}/../node_modules/uplot/dist/uPlot.min.css)
  foreach(library ${page_libraries})
    if(NOT EXISTS ${library})
      message(FATAL_ERROR "The page links ${library}: run scripts/install-deps.sh (or npm ci) first")
    endif()
  endforeach()
  set(built_page ${CMAKE_BINARY_DIR}/ui/workbench.html)
  set(page_cpp ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp)
  add_custom_command(
    OUTPUT ${built_page} ${page_cpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/ui ${CMAKE_BINARY_DIR}/generated
    COMMAND page_inliner ${LUMERITH_PAGE} ${built_page} ${page_cpp} ${PROJECT_VERSION}
    DEPENDS page_inliner ${LUMERITH_PAGE} ${ui_files} ${page_libraries}
    COMMENT "Inlining the workbench page")
  add_custom_target(workbench_page DEPENDS ${built_page})
  add_library(lumerith_embedded_page STATIC ${page_cpp})

  # The window and web view over GTK 3 and WebKitGTK 4.1.
  # The desktop's secret store over libsecret, for a broker's password.
  add_library(lumerith_host_secrets STATIC ${src}/host/gtk/secret_store.cpp)
  target_link_libraries(lumerith_host_secrets PUBLIC lumerith_publish PkgConfig::LIBSECRET
                        PRIVATE lumerith_warnings)

  add_library(lumerith_host_gtk STATIC ${src}/host/gtk/web_view.cpp ${src}/host/gtk/workbench_window.cpp)
  target_link_libraries(lumerith_host_gtk PUBLIC lumerith_host lumerith_host_glib lumerith_platform_links
                        lumerith_host_secrets PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::FONTCONFIG
                        PRIVATE lumerith_warnings)
endfunction()

# Install rules and the Debian package.
function(lumerith_platform_packaging)
  add_subdirectory(${CMAKE_SOURCE_DIR}/packaging ${CMAKE_BINARY_DIR}/packaging)
  include(${CMAKE_SOURCE_DIR}/cmake/debian_package.cmake)
endfunction()
