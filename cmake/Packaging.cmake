# The Debian package (`make package`, CPack's DEB generator). Its contents are the install rules
# of the tree: the program, the desktop entry that handles both link schemes, the data folder and
# the manual page. The run-time dependencies come from the libraries the program links
# (dpkg-shlibdeps); the maintainer scripts refresh the desktop's scheme-handler cache.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/downloader2.1 DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME downloader2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Downloader")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installs bought maps and data onto GPS devices")
set(CPACK_PACKAGE_CONTACT "Downloader developers <downloader@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description (CPack puts the summary above it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A link from the web shop starts the program with the buyer's credentials; it\nlists the products bought, finds the places to install to (USB GPS units and\ntheir cards, the desktop applications, a phone over WiFi), downloads, verifies,\nunpacks and copies the files onto every chosen place.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
