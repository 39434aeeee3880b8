#!/usr/bin/env python3
"""Runs the worker binary over a table of command lines and checks, for
each, the exact bytes on standard error, an empty standard output and exit
status 1; then checks the exit status when standard error cannot be written.

usage: cli_test.py WORKER [EMULATOR ...]

The emulator command, if given, runs the worker (wine for a Windows build,
valgrind for a memory check). For a Windows program (a WORKER ending in
.exe) the table is the same, but for cases that a Windows command line
cannot carry, each left out with its reason below.
"""
import argparse
import os
import subprocess
import sys

USAGE = b'Error: "usage: zephryn-sam3-worker MODEL_DIR [127.0.0.1:8793]"\n'
ADDRESS = b"Error: AddrParseError(Socket)\n"
DEVICE = b"Error: the tensor library was built without Metal support\n"

# Linux limits one argument to 128 KiB (MAX_ARG_STRLEN, NUL included); a
# Windows command line holds at most 32,767 UTF-16 units in all.
LONG_ZEROS_NATIVE = b"0" * 131_000
LONG_ZEROS_WINDOWS = b"0" * 20_000


def cases(windows):
    zeros = LONG_ZEROS_WINDOWS if windows else LONG_ZEROS_NATIVE
    rows = [
        ("program name only", [], USAGE),
        ("model directory, default address", [b"models"], DEVICE),
        ("empty model directory", [b""], DEVICE),
        ("model directory that does not exist", [b"no/such/dir"], DEVICE),
        ("--help as model directory", [b"--help"], DEVICE),
        ("-h as model directory", [b"-h"], DEVICE),
        ("IPv4 address", [b"models", b"0.0.0.0:9000"], DEVICE),
        ("IPv6 address", [b"models", b"[::1]:8793"], DEVICE),
        ("IPv6 with scope and embedded IPv4", [b"m", b"[::ffff:1.2.3.4%7]:0"], DEVICE),
        ("empty address", [b"models", b""], ADDRESS),
        ("address without port", [b"models", b"127.0.0.1"], ADDRESS),
        ("host name", [b"models", b"localhost:8793"], ADDRESS),
        ("short IPv4 form", [b"models", b"127.1:80"], ADDRESS),
        ("trailing blank", [b"models", b"127.0.0.1:80 "], ADDRESS),
        ("trailing line feed", [b"models", b"127.0.0.1:80\n"], ADDRESS),
        ("wrapping port", [b"models", b"1.2.3.4:4294967377"], ADDRESS),
        ("non-ASCII digit", [b"models", "1.2.3.4:8\u0660".encode()], ADDRESS),
        ("invalid UTF-8 in the address", [b"models", b"1.2.3.4:80\xff"], ADDRESS),
        ("extra arguments ignored", [b"models", b"[::1]:1", b"x", b"", b"--help"], DEVICE),
        ("extra arguments after a bad address", [b"models", b"x", b"1.2.3.4:80"], ADDRESS),
        ("long run of port zeros", [b"models", b"1.2.3.4:" + zeros + b"80"], DEVICE),
        ("long run of port zeros, too large", [b"models", b"1.2.3.4:" + zeros + b"65536"], ADDRESS),
    ]
    if not windows:
        # Under wine the program name is the .exe path, and bytes that are
        # not UTF-8 arrive as U+FFFD: these two say nothing there.
        rows.append(("invalid UTF-8 in MODEL_DIR", [b"\xff\xc0\x80"], DEVICE))
        rows.append(("extra argument of invalid UTF-8", [b"m", b"[::1]:1", b"\xff"], DEVICE))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("worker")
    parser.add_argument("emulator", nargs=argparse.REMAINDER)
    opts = parser.parse_args()
    emulator = opts.emulator
    windows = opts.worker.lower().endswith(".exe")
    worker = os.fsencode(opts.worker)

    passed = failed = 0

    def report(name, ok, detail=""):
        nonlocal passed, failed
        if ok:
            passed += 1
            print(f"ok   {name}")
        else:
            failed += 1
            print(f"FAIL {name}: {detail}")

    def command(args):
        return [os.fsencode(e) for e in emulator] + [worker] + args

    for name, args, expected in cases(windows):
        r = subprocess.run(command(args), stdin=subprocess.DEVNULL, capture_output=True)
        problems = []
        if r.stderr != expected:
            problems.append(f"stderr {r.stderr[:200]!r}, expected {expected!r}")
        if r.stdout:
            problems.append(f"stdout {r.stdout[:200]!r}")
        if r.returncode != 1:
            problems.append(f"exit status {r.returncode}")
        report(name, not problems, "; ".join(problems))

    if not emulator:
        # The usage text names the program, whatever it was started as.
        r = subprocess.run([b"other-name"], executable=worker, capture_output=True)
        report("started under another name", (r.returncode, r.stderr, r.stdout) == (1, USAGE, b""),
               f"{r.returncode} {r.stderr!r}")

    # Standard error that cannot be written: the exit status stays 1.
    def closed_stderr():
        os.close(2)

    r = subprocess.run(command([b"models"]), preexec_fn=closed_stderr, stdout=subprocess.PIPE)
    report("closed stderr", r.returncode == 1 and not r.stdout, f"exit status {r.returncode}")

    with open("/dev/full", "wb") as full:
        r = subprocess.run(command([b"models"]), stderr=full, stdout=subprocess.PIPE)
    report("full stderr", r.returncode == 1 and not r.stdout, f"exit status {r.returncode}")

    if not windows:
        # A pipe whose reader has gone: the write fails with EPIPE, and
        # SIGPIPE (restored to its default in the child) must not kill it.
        read_end, write_end = os.pipe()
        os.close(read_end)
        r = subprocess.run(command([b"models"]), stderr=write_end, stdout=subprocess.PIPE)
        os.close(write_end)
        report("stderr pipe without reader", r.returncode == 1, f"exit status {r.returncode}")

    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
