# `make package`: dist/zefko_<version>_amd64.deb from the install rules. Dependencies come from
# the libraries the binary links (dpkg-shlibdeps); the package has no maintainer scripts of its
# own, since dpkg's triggers already refresh the icon cache and the desktop database.
# `make package` builds first; packing itself (and the package test) need not rebuild everything.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zefko)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR vornel)
set(CPACK_PACKAGE_CONTACT "Zefko developers <zefko@zefko.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small personal day planner")
set(CPACK_PACKAGE_DESCRIPTION
    "Zefko shows one narrow window that stays above the others, with four tabs:\n\
today, the current week, a month calendar and a box for tasks that have no\n\
day yet. Unfinished tasks move on to today by themselves; the plan can be\n\
exported to Markdown. Closing the window keeps Zefko running in the tray.\n\
The interface is in Simplified Chinese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_SOURCE_DIR}/dist")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zefko.app/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
