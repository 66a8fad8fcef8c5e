# The Debian package (`make package`, CPack's DEB generator). Its contents are the install rules
# of the tree: the program, the desktop entry that handles both link schemes, the data folder and
# the manual page. The run-time dependencies come from the libraries the program links
# (dpkg-shlibdeps); the maintainer scripts refresh the desktop's scheme-handler cache.
# The manual page and the changelog go gzip'd (-n: no name or time inside, so builds repeat).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(DL_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
add_custom_command(
  OUTPUT ${DL_PACKAGING_OUT}/downloader2.1.gz ${DL_PACKAGING_OUT}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DL_PACKAGING_OUT}
  COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/packaging/downloader2.1 > ${DL_PACKAGING_OUT}/downloader2.1.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${DL_PACKAGING_OUT}/changelog.Debian.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/downloader2.1 ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(packaging_docs ALL
  DEPENDS ${DL_PACKAGING_OUT}/downloader2.1.gz ${DL_PACKAGING_OUT}/changelog.Debian.gz)
install(FILES ${DL_PACKAGING_OUT}/downloader2.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${DL_PACKAGING_OUT}/changelog.Debian.gz
        DESTINATION share/doc/downloader2)
# The package is not Debian's: its first upload closes no bug of Debian's tracker.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
        RENAME downloader2)

# The installed program is stripped as Debian strips it; its debug symbols stay in the build
# (src/app/downloader2.debug, linked from the binary by its build id's debuglink).
find_program(OBJCOPY_PROGRAM objcopy)
find_program(STRIP_PROGRAM strip)
if(OBJCOPY_PROGRAM AND STRIP_PROGRAM)
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/downloader2\")
    set(dbg \"${PROJECT_BINARY_DIR}/src/app/downloader2.debug\")
    execute_process(COMMAND ${OBJCOPY_PROGRAM} --only-keep-debug \"\${bin}\" \"\${dbg}\" RESULT_VARIABLE r1)
    execute_process(COMMAND ${STRIP_PROGRAM} --remove-section=.comment --remove-section=.note --strip-unneeded \"\${bin}\" RESULT_VARIABLE r2)
    execute_process(COMMAND ${OBJCOPY_PROGRAM} --add-gnu-debuglink=\${dbg} \"\${bin}\" RESULT_VARIABLE r3)
    if(NOT r1 EQUAL 0 OR NOT r2 EQUAL 0 OR NOT r3 EQUAL 0)
      message(FATAL_ERROR \"stripping \${bin} failed: \${r1} \${r2} \${r3}\")
    endif()")
endif()

# `make package` builds only the program and these files, so installing must not build the rest.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME downloader2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)  # the Debian revision: 1.4.9-1
set(CPACK_PACKAGE_VENDOR "Downloader")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installs bought maps and data onto GPS devices")
set(CPACK_PACKAGE_CONTACT "Downloader developers <packaging@downloader2.dev>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)  # stripped by the install rule above
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description (CPack puts the summary above it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A link from the web shop starts the program with the buyer's credentials; it\nlists the products bought, finds the places to install to (USB GPS units and\ntheir cards, the desktop applications, a phone over Wi-Fi), downloads,\nverifies, unpacks and copies the files onto every chosen place.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
