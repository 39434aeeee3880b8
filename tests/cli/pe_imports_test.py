#!/usr/bin/env python3
"""Checks that a Windows build of the worker is a PE32+ x86-64 console
program that imports only Windows system DLLs: no compiler runtime
(libstdc++, libgcc, winpthread), since users' machines have none.

usage: pe_imports_test.py OBJDUMP PROGRAM.exe
"""
import re
import subprocess
import sys

# Lower-cased DLL names that every Windows installation carries.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "advapi32.dll", "user32.dll"}


def main():
    objdump, program = sys.argv[1], sys.argv[2]
    out = subprocess.run([objdump, "-p", program], capture_output=True, text=True,
                         check=True).stdout
    checks = [
        ("file format pei-x86-64", "file format pei-x86-64" in out),
        ("PE32+ (Magic 020b)", re.search(r"^Magic\s+020b", out, re.M) is not None),
        ("console subsystem", re.search(r"^Subsystem\s+00000003", out, re.M) is not None),
    ]
    dlls = re.findall(r"DLL Name:\s*(\S+)", out)
    checks.append((f"imports system DLLs only: {dlls}",
                   bool(dlls) and all(d.lower() in SYSTEM_DLLS for d in dlls)))
    failed = 0
    for name, ok in checks:
        print(("ok   " if ok else "FAIL ") + name)
        failed += not ok
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
