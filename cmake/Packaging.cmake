# The Debian package, made by CPack from the install rules: cpack -G DEB in a release build
# folder (README, "Packaging"). The version is the project's; the dependencies on shared
# libraries are computed by dpkg-shlibdeps from the installed executable.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvantis)
set(CPACK_PACKAGE_VENDOR "${QUORVANTIS_VENDOR}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ZELMOR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop price watcher")
# Lines of at most 80 characters, as Debian asks of a description.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quorvantis compares the offers of many stores for a product in one list,\n"
  "cheapest first. It watches products with a target price, keeps a price history\n"
  "and raises a desktop notification when a price drops. It lives in the tray, has\n"
  "an always-on-top quick-compare window and a global shortcut, can watch the\n"
  "clipboard and pairs with a companion browser extension.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELMOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORVANTIS_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Started, not linked: xdg-open opens the pages and links the program hands to the desktop.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
# The desktop's menu database and the icon cache are refreshed after the package's files are
# in place, without holding up the installation.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/debian/triggers")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A development build holds the test hooks: cpack refuses to package one.
set(CPACK_QUORVANTIS_DEV_BUILD ${ZELMOR_DEV_BUILD})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_project_config.cmake)

include(CPack)
