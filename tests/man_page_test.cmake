# Renders a manual page with every groff warning on; any warning fails,
# and so does a page that does not show its program's name and the
# project's version.
# cmake -DGROFF=... -DPAGE=... -DNAME=... -DVERSION=... -P man_page_test.cmake
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww ${PAGE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff: ${rc}\n${warnings}")
endif()
if(NOT page MATCHES "${NAME} ${VERSION}")
  message(FATAL_ERROR "the page does not show version ${VERSION}")
endif()
