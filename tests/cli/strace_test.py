#!/usr/bin/env python3
"""Traces the worker's system calls for each of its three outcomes and
checks what it promises: no file opened or read, no socket, no thread or
process started, no program run after its own, and exactly one write, to
fd 2.

usage: strace_test.py WORKER
Prints a skip notice and exits 0 where strace is not installed.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FORBIDDEN = {"open", "openat", "openat2", "creat", "socket", "connect", "bind", "clone",
             "clone3", "fork", "vfork", "read", "readv", "pread64"}

OUTCOMES = [
    ("usage", []),
    ("address", ["models", "localhost:8793"]),
    ("device", ["models"]),
]

CALL = re.compile(r"^(?:\[pid\s+\d+\]\s+|\d+\s+)?([a-z_0-9]+)\((.*)")


def main():
    worker = sys.argv[1]
    strace = shutil.which("strace")
    if strace is None:
        print("SKIPPED: strace is not installed")
        return 0
    passed = failed = 0
    for name, args in OUTCOMES:
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "trace")
            r = subprocess.run([strace, "-f", "-qq", "-o", log, worker, *args],
                               capture_output=True)
            calls = []
            with open(log) as f:
                for line in f:
                    m = CALL.match(line)
                    if m:
                        calls.append((m.group(1), m.group(2)))
        names = [c for c, _ in calls]
        problems = []
        bad = sorted(set(names) & FORBIDDEN)
        if bad:
            problems.append(f"forbidden calls {bad}")
        if names.count("execve") != 1:
            problems.append(f"{names.count('execve')} execve calls")
        writes = [a for c, a in calls if c in ("write", "writev", "pwrite64", "pwritev")]
        if len(writes) != 1 or not writes[0].startswith("2,"):
            problems.append(f"writes {writes}")
        if r.returncode != 1:
            problems.append(f"exit status {r.returncode}")
        if problems:
            failed += 1
            print(f"FAIL {name}: {'; '.join(problems)}")
        else:
            passed += 1
            print(f"ok   {name}: {len(calls)} calls, {sorted(set(names))}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
