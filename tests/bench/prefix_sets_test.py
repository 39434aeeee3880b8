#!/usr/bin/env python3
"""The prefix_sets command: each operation on small files with known
answers, and every way its input can be wrong: a line that is not a prefix
(or an address) names the file and the line and ends the run with status 1
and nothing written to standard output.

usage: prefix_sets_test.py PREFIX_SETS
"""
import ipaddress
import os
import subprocess
import sys
import tempfile

FAILURES = []


def check(name, got, expected):
    if got != expected:
        FAILURES.append(f"{name}:\n  got      {got!r}\n  expected {expected!r}")


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        def file(name, text):
            path = os.path.join(d, name)
            with open(path, "wb") as f:
                f.write(text.encode() if isinstance(text, str) else text)
            return path

        def run(*args):
            r = subprocess.run([tool, *args], capture_output=True, check=False)
            return r.returncode, r.stdout.decode(), r.stderr.decode()

        a = file("a", "10.0.0.128/25\n10.0.0.0/25\n::/1\n10.9.9.9/16\n8000::/1\n192.0.2.1/32")
        b = file("b", "10.0.0.0/26\n::/1\n")
        addresses = file("addresses", "10.0.0.7\n10.1.0.0\n10.9.255.255\n::1\n")

        check("optimize", run("optimize", a), (0, "10.0.0.0/24\n10.9.0.0/16\n192.0.2.1/32\n::/0\n", ""))
        check("common", run("common", a, b), (0, "10.0.0.0/26\n::/1\n", ""))
        check("except", run("except", a, b),
              (0, "10.0.0.64/26\n10.0.0.128/25\n10.9.0.0/16\n192.0.2.1/32\n8000::/1\n", ""))
        check("contains", run("contains", a, addresses), (0, "10.0.0.7\n10.9.255.255\n::1\n", ""))
        empty = file("empty", "")
        check("an empty list", run("optimize", empty), (0, "", ""))
        check("nothing in an empty list", run("contains", empty, addresses), (0, "", ""))

        # Bad input: the file and the line, status 1, no output.
        for name, text, line in (("a word", "10.0.0.0/8\nfoo\n", 2),
                                 ("a blank line", "10.0.0.0/8\n\n10.0.0.0/9\n", 2),
                                 ("a carriage return", "10.0.0.0/8\r\n", 1),
                                 ("a length past the width", "10.0.0.0/33\n", 1),
                                 ("an address without a length", "10.0.0.1\n", 1),
                                 ("a last line without its line feed", "10.0.0.0/8\n::/0\n1/8", 3)):
            bad = file("bad", text)
            for args in (("optimize", bad), ("common", a, bad), ("except", bad, a),
                         ("contains", bad, addresses)):
                check(f"{name}, {args[0]}", run(*args), (1, "", f"prefix_sets: {bad}:{line}: not a prefix\n"))
        bad_address = file("bad_address", "10.0.0.7\n10.0.0.0/8\n")
        check("a prefix among the addresses", run("contains", a, bad_address),
              (1, "", f"prefix_sets: {bad_address}:2: not an address\n"))
        missing = os.path.join(d, "missing")
        check("a file that is not there", run("optimize", missing),
              (1, "", f"prefix_sets: {missing}: No such file or directory\n"))
        status, out, err = run("optimize")
        check("no file", (status, out, err.startswith("usage: prefix_sets ")), (1, "", True))
        status, out, err = run("merge", a, b)
        check("an unknown operation", (status, out, err.startswith("usage: prefix_sets ")), (1, "", True))

        # A line longer than the read buffer is still one line.
        long_line = file("long", "10.0.0.0/8\n" + "1" * (3 << 20) + "\n")
        check("a line of 3 MiB", run("optimize", long_line),
              (1, "", f"prefix_sets: {long_line}:2: not a prefix\n"))
        # Lines across many reads of the buffer, judged by ipaddress.
        first = ipaddress.IPv4Address("10.0.0.0")
        many = file("many", "".join(f"{first + (i << 8)}/24\n" for i in range(200000)))
        last = first + (200000 << 8) - 1
        expected = "".join(f"{n}\n" for n in ipaddress.summarize_address_range(first, last))
        check("lines across many reads", run("optimize", many), (0, expected, ""))
    for f in FAILURES:
        print(f, file=sys.stderr)
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
