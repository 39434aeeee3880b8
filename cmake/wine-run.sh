#!/bin/sh
# Runs a Windows program under wine for the tests of a cross build.
# usage: wine-run.sh WINEPREFIX PROGRAM [ARGUMENT ...]
#
# Wine runs without address-space randomization (setarch -R). Debian's
# wine64 comes without wine's preloader, which would reserve the addresses
# Windows programs need before anything else can take them. Without it the
# kernel places wine's own heap anywhere in 1 GiB above the wine64 binary,
# and now and then over 0x7ffe0000, where wine must map the page that
# Windows shares with every process: wine then exits at once with status 1
# (about one run in 7,000, seen as a test failing in 0.01 s with no
# output). A heap that starts on the page after it loses its first page to
# the one wine maps there, and with it the loader's list of libraries: the
# program runs, and its exit ends in a glibc assertion in _dl_fini, status
# 127. Without randomization the heap starts right after the binary, far
# below those pages. Where the personality call that turns it off is
# not allowed (a container's system-call filter), wine runs as it is.
#
# Of wine's own messages, only the errors of the channels that report why
# a program could not start are kept (virtual memory, modules, processes),
# so that such a failure shows its reason in the test's output, as in
# "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user
# data". The rest (what it leaves unimplemented, the desktop it has no
# display for) would land in the program's standard error, which the
# tests compare byte for byte.
#
# A wine server and wine's background services are kept alive between
# runs, since each run starting its own costs seconds. The server ends by
# itself 30 s after its last client; while one is up, starting another
# fails at once and the running one is used. The services are started with
# no descriptor of the caller's: otherwise they would hold the test
# runner's output pipe open until they end. Any wine program starts them
# when it finds them missing, keeping its standard error, so no program
# runs while another run is starting them: the runs take turns under a
# lock on a file in the prefix, which the services must not inherit either
# (they would hold the lock as long as they live).
export WINEPREFIX="$1" WINEDEBUG=-all,err+virtual,err+module,err+process
shift
norandom="setarch $(uname -m) -R"
$norandom true 2>/dev/null || norandom=
{
  flock 9
  if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
    $norandom wine wineboot.exe </dev/null >/dev/null 2>&1 9>&-
  fi
} 9>"$WINEPREFIX/wine-run.lock"
exec $norandom wine "$@"
