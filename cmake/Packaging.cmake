# The packages of a release (tools/release), made by CPack:
#  - Linux (configure with CMAKE_INSTALL_PREFIX=/usr): the Debian package
#    zephryn-sam3-worker (the worker, its manual page, copyright and
#    changelog), the Debian package zephryn-net-tools (the command
#    zephryn-net, the same beside it), the Debian development package
#    libzephryn-net-dev (the address library's headers, static library,
#    CMake package and pkg-config file), and a .tar.gz of the whole
#    install tree;
#  - Windows: a zip of the two programs with the README and licence, and a
#    zip of the address library built by mingw-w64 (headers, static
#    library, CMake package, pkg-config file, licence).
# CPack stamps every file of them with SOURCE_DATE_EPOCH when it is set
# (tools/release sets it), so that the same sources give the same bytes.
set(ZEPHRYN_PACKAGE_MAINTAINER "The zephryn-sam3-worker developers <zephryn-sam3-worker@users.noreply.github.com>"
  CACHE STRING "The Maintainer of the Debian packages")
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The zephryn-sam3-worker developers")
# CPack's DEB generator puts this summary before every package's own
# description unless it is CPack's default text; as the default, it lets
# each package's description give that package's own synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt COMPONENT worker)
  foreach(component worker dev)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt
      COMPONENT ${component})
  endforeach()
  # Two zips, each in a folder of its own name: the programs' (the worker
  # and zephryn-net), and (cpack -D CPACK_ZEPHRYN_PART=dev, the package preset
  # package-windows-dev) the library's for mingw users: headers, static
  # library, CMake package, pkg-config file. The folder is named after the
  # package, so each zip is a run of its own.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/windows-part.cmake)
else()
  # Each Debian package has its copyright and changelog in its own
  # documentation folder; the changelog compressed, as Debian does.
  set(zephryn_changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
  configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG ${zephryn_changelog} COPYONLY)
  zephryn_gzip(changelog ${zephryn_changelog})
  set(zephryn_docs ${PROJECT_SOURCE_DIR}/packaging/copyright ${zephryn_changelog}.gz)
  install(FILES ${zephryn_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zephryn-sam3-worker
    COMPONENT worker)
  install(FILES ${zephryn_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zephryn-net-tools
    COMPONENT tools)
  install(FILES ${zephryn_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libzephryn-net-dev
    COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/zephryn-sam3-worker
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT worker)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/zephryn-net-tools
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT tools)

  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_COMPONENTS_ALL worker tools dev)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-linux-x86_64)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEPHRYN_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_WORKER_PACKAGE_NAME zephryn-sam3-worker)
  set(CPACK_DEBIAN_WORKER_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_WORKER_DESCRIPTION "console worker for sam3 models
The worker checks that a model directory is named and that its listen
address is a strict numeric socket address, then asks its compute-device
layer for a Metal GPU. This build has no Metal backend, so every run ends
with one report line on standard error and exit status 1. It loads no
model, runs no inference and serves nothing.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zephryn-net-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "merge, intersect, subtract, grep and look up address lists
zephryn-net works on lists of IPv4 and IPv6 addresses as people write
them (prefixes, single addresses and ranges, mixed, with comments): it
merges them, intersects and subtracts them, takes their complement and
counts their addresses exactly, finds the lines of a log that hold an
address of a list, looks addresses up in a table of networks with
values (the longest prefix that holds each), turns ranges into
prefixes, and writes MaxMind DB files from tables of its own or merged
into an existing one. Every address is read strictly: a malformed line
is an error that names its file and line, never a guess.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzephryn-net-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_DESCRIPTION "strict numeric address library for C++23
zephryn::net reads IPv4 and IPv6 addresses and socket addresses with one
strict grammar, at run time and in constant expressions, without
allocating. It orders, hashes and classifies addresses, writes them back
in the canonical form of RFC 5952, and converts socket addresses to and
from the operating system's socket structures. It reads, writes and asks
questions of networks (prefixes), and turns lists of them into sets:
ranges to prefixes, collapse, union, intersection, difference and
membership. This package holds the headers, the static library, the CMake
package ZephrynNet and the pkg-config file zephryn-net.")
endif()

include(CPack)
