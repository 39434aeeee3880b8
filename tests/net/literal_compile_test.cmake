# A malformed address literal must not compile. Compiles
# literal_compile_test.cpp once with no case defined, which must succeed,
# and once for each case, each of which must fail for the literal's sake
# (the compiler names the function that marks a malformed literal), not
# for some other error.
# cmake -DCXX=... -DFLAGS=... -DINCLUDE_DIR=... -DSOURCE=... -DCASES=N -P literal_compile_test.cmake
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(compile ${CXX} ${flags} -fsyntax-only -I${INCLUDE_DIR} ${SOURCE})
execute_process(COMMAND ${compile} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the well-formed literals do not compile:\n${err}")
endif()
foreach(n RANGE 1 ${CASES})
  execute_process(COMMAND ${compile} -DLITERAL_CASE=${n} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "case ${n}: a malformed literal compiled")
  endif()
  if(NOT err MATCHES "address_literal_is_malformed")
    message(FATAL_ERROR "case ${n}: failed, but not for the literal:\n${err}")
  endif()
  message(STATUS "case ${n}: rejected at compile time")
endforeach()
