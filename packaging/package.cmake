# The Debian package: `cpack -G DEB` in the build directory makes
# tallix_<version>_<architecture>.deb from the install rules.
set(CPACK_PACKAGE_NAME tallix)
set(CPACK_PACKAGE_VERSION 1.00)
set(CPACK_PACKAGE_VENDOR "the TALLIX team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy, move, delete or print a group of marked files")
set(CPACK_PACKAGE_DESCRIPTION "TALLIX is a full-screen, keyboard-driven utility for the text terminal that
works on groups of files instead of one file at a time: it lists the files
that match a source specifier on one screen, lets the user mark the wanted
ones with a hi-lite bar, then copies, moves, deletes or prints every marked
file in one run.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)

# The team has no address of its own to give, so lintian calls this one
# bogus (bogus-mail-host); whoever builds the package for others sets theirs.
set(TALLIX_MAINTAINER "the TALLIX team <tallix@localhost>" CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALLIX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from the libraries the binary links (dpkg-shlibdeps, in dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Debian's own forms of the manual page, the changelog, the licence and the
# binary are made in the staging tree, so that `cmake --install` keeps the
# plain files. The binary is stripped there alone, so CPack's own strip
# (CPACK_STRIP_FILES) stays off.
set(TALLIX_LICENSE_FILE ${CMAKE_SOURCE_DIR}/LICENSE)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian_files.cmake.in ${CMAKE_BINARY_DIR}/debian_files.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/debian_files.cmake)

include(CPack)
