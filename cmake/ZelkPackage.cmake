# The Debian package, built by CPack from the install rules (packaging/CMakeLists.txt):
#   cmake --build build/release --target package
# Its dependencies are read from the programs by dpkg-shlibdeps; the fonts the window's layout
# names are added by hand, as no binary links them.
include_guard(GLOBAL)

# The id under which the desktop knows the window: the menu entry, the icon and the AppStream
# metadata are named by it.
set(ZELK_APP_ID com.zelk.qrtmaster)
# The operator window's: "ZELK / QRT Station" in menus.
set(ZELK_STATION_APP_ID com.zelk.qrtstation)
# The Debian revision of this version's package.
set(ZELK_PACKAGE_RELEASE 1)
set(ZELK_HOMEPAGE "https://zelk.com/qrt-master" CACHE STRING "The tool's home page")
set(ZELK_SCREENSHOT_URL "${ZELK_HOMEPAGE}/window.png"
    CACHE STRING "Where the picture of the main window (docs/window.png) is published")
set(ZELK_PACKAGE_MAINTAINER "ZELK / QRT Master developers <zelk-qrt-master@zelk.com>"
    CACHE STRING "The Debian package's maintainer, as Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelk-qrt-master)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZELK / QRT Master developers")
set(CPACK_PACKAGE_CONTACT "${ZELK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZELK_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZELK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-liberation)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The first line is the synopsis; CPack indents the rest as the control file wants it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "bench tool for ZELK and QRT display-controller modules
ZELK / QRT Master checks and configures ZELK and QRT display-controller
modules over a serial line at 115200 baud: module model and version,
LED test, BIC mode, X by Y, and the module's network settings and MAC
address. Each command's frames are shown as hexadecimal text and the
module's reply is decoded into the window.

The package holds the window (zelk-qrt-master), a simulated module on a
pseudo-terminal for training and fault-finding without hardware
(zelk-qrt-sim) and, where built, the command-line tool (zelk-qrt-cli)
and the production test station (zelk-qrt-station), which runs a test
plan on many fixtures at once and records every unit in SQLite or
PostgreSQL.")

include(CPack)
