# The parsing header is self-contained and pulls in no OS header, no
# iostreams and no <string>: SOURCE, which includes it and nothing else,
# compiles, and none of the files the compiler lists as included is one of
# those.
# cmake -DCXX=... -DFLAGS=... -DINCLUDE_DIR=... -DSOURCE=... -P header_deps_test.cmake
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${CXX} ${flags} -fsyntax-only -H -I${INCLUDE_DIR} ${SOURCE}
  RESULT_VARIABLE rc ERROR_VARIABLE listing)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile:\n${listing}")
endif()
# -H lists one included file a line, after dots that give its depth.
string(REGEX MATCHALL "\\.+ [^\n]+" included "${listing}")
if(NOT included)
  message(FATAL_ERROR "no included files listed:\n${listing}")
endif()
set(banned "/(iostream|istream|ostream|fstream|sstream|string|format)$"
  "/(sys/socket|netinet/in|arpa/inet|netdb|unistd|windows|winsock2|ws2tcpip)\\.h$")
foreach(line IN LISTS included)
  string(REGEX REPLACE "^\\.+ " "" file "${line}")
  foreach(pattern IN LISTS banned)
    if(file MATCHES "${pattern}")
      message(FATAL_ERROR "the header includes ${file}")
    endif()
  endforeach()
endforeach()
list(LENGTH included count)
message(STATUS "${count} included files, none of them banned")
