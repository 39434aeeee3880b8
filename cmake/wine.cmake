# Runs the Windows binaries of a cross build under wine (wine-run.sh): a
# private prefix in the build tree, created once at configure time.
find_program(ZEPHRYN_WINE wine REQUIRED)
find_program(ZEPHRYN_WINEBOOT wineboot REQUIRED)
set(ZEPHRYN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${ZEPHRYN_WINEPREFIX})
if(NOT EXISTS ${ZEPHRYN_WINEPREFIX}/system.reg)
  message(STATUS "Creating the wine prefix ${ZEPHRYN_WINEPREFIX}")
  # Without address-space randomization where it can be turned off, as
  # wine-run.sh says why.
  set(norandom setarch ${CMAKE_HOST_SYSTEM_PROCESSOR} -R)
  execute_process(COMMAND ${norandom} true RESULT_VARIABLE norandom_status
    OUTPUT_QUIET ERROR_QUIET)
  if(NOT norandom_status EQUAL 0)
    set(norandom)
  endif()
  execute_process(
    COMMAND env WINEDEBUG=-all WINEPREFIX=${ZEPHRYN_WINEPREFIX}
      ${norandom} ${ZEPHRYN_WINEBOOT} --init
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  # wineboot returns before the prefix settles; wait for its server.
  execute_process(COMMAND env WINEPREFIX=${ZEPHRYN_WINEPREFIX} wineserver --wait)
endif()

