# Runs the Windows binaries of a cross build under wine: a private prefix in
# the build tree, created once at configure time, and no wine diagnostics,
# which would otherwise land in the programs' standard error.
find_program(ZEPHRYN_WINE wine REQUIRED)
find_program(ZEPHRYN_WINEBOOT wineboot REQUIRED)
set(ZEPHRYN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${ZEPHRYN_WINEPREFIX})
if(NOT EXISTS ${ZEPHRYN_WINEPREFIX}/system.reg)
  message(STATUS "Creating the wine prefix ${ZEPHRYN_WINEPREFIX}")
  execute_process(
    COMMAND env WINEDEBUG=-all WINEPREFIX=${ZEPHRYN_WINEPREFIX} ${ZEPHRYN_WINEBOOT} --init
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  # wineboot returns before the prefix settles; wait for its server.
  execute_process(COMMAND env WINEPREFIX=${ZEPHRYN_WINEPREFIX} wineserver --wait)
endif()

