# The Debian package, made by CPack from the install rules (packaging/).
# Its dependencies come from the programs' own shared-library needs
# (dpkg-shlibdeps), so the list follows whatever the build links.
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME lumerith-workbench)
set(CPACK_PACKAGE_CONTACT "${LUMERITH_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop workbench for the Tarvoni KX-R9 multimeter board")
set(CPACK_PACKAGE_DESCRIPTION
    "Lumerith Workbench reads and controls the Tarvoni KX-R9 multimeter board
over Bluetooth LE (through BlueZ) or a serial port, or runs a built-in demo
simulator. It shows the readings of the chosen measuring mode (resistance,
DC voltage, current, capacitance) on an analog meter with a digital readout,
statistics, a trend chart and derived hardware quantities, and logs the
traffic of each link in a console.

The package also contains lumerith-bridge, the same core without a window,
which speaks the workbench's JSON protocol on standard input and output for
scripts and tests.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Scanning and Bluetooth LE links talk to BlueZ over D-Bus, which no shared
# library shows; the serial port and the simulator work without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bluez)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
