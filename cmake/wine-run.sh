#!/bin/sh
# Runs a Windows program under wine for the tests of a cross build.
# usage: wine-run.sh WINEPREFIX PROGRAM [ARGUMENT ...]
#
# WINEDEBUG=-all keeps wine's own diagnostics out of the program's standard
# error. A wine server and wine's background services are kept alive
# between runs, since each run starting its own costs seconds. The server
# ends by itself 30 s after its last client; while one is up, starting
# another fails at once and the running one is used. The services are
# started with no descriptor of the caller's: otherwise they would hold the
# test runner's output pipe open until they end.
export WINEPREFIX="$1" WINEDEBUG=-all
shift
if wineserver -p30 </dev/null >/dev/null 2>&1; then
  wine wineboot.exe </dev/null >/dev/null 2>&1
fi
exec wine "$@"
