#!/usr/bin/env python3
"""The examples, as a user would run them: good input and bad, each bad
one answered with a message that names what was wrong and status 1.

usage: examples_test.py LISTEN ALLOW_LIST CANONICAL [EMULATOR ...]
The emulator command, if given, runs the programs (wine for a Windows
build). A Windows program writes its lines with CR LF, as a console does;
the test reads them as lines.
"""
import os
import re
import socket
import subprocess
import sys
import tempfile

FAILURES = []


def check(name, got, expected):
    if got != expected:
        FAILURES.append(f"{name}:\n  got      {got!r}\n  expected {expected!r}")


EMULATOR = []


def run(args, stdin=b""):
    r = subprocess.run(EMULATOR + args, input=stdin, capture_output=True, check=False, timeout=60)
    out, err = r.stdout.decode(), r.stderr.decode()
    if EMULATOR:
        out, err = out.replace("\r\n", "\n"), err.replace("\r\n", "\n")
    return r.returncode, out, err


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def test_listen(listen):
    status, out, err = run([listen, "127.0.0.1:0"])
    m = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)\n", out)
    check("listen: port 0 shows the port chosen", (status, bool(m) and int(m[1]) > 0, err),
          (0, True, ""))
    if has_ipv6_loopback():
        status, out, err = run([listen, "[::1]:0"])
        check("listen: IPv6 in canonical text",
              (status, bool(re.fullmatch(r"listening on \[::1\]:\d+\n", out)), err), (0, True, ""))
        status, out, err = run([listen, "[0:0::0001]:0"])
        check("listen: the address the system reports, canonical",
              (status, out.startswith("listening on [::1]:")), (0, True))
    # A port in use: bound and listened on here first.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        s.listen()
        port = s.getsockname()[1]
        status, out, err = run([listen, f"127.0.0.1:{port}"])
        check("listen: a port in use", (status, out, err.startswith(
            f"listen: cannot listen on 127.0.0.1:{port}: ")), (1, "", True))
    for text in ("localhost:80", "127.0.0.1", "::1:80", "1.2.3.4:65536", ""):
        check(f"listen: {text!r} is no socket address", run([listen, text]),
              (1, "", f"listen: not a socket address: {text} (invalid socket address syntax)\n"))
    check("listen: no address", run([listen]), (1, "", "usage: listen ADDRESS\n"))


def test_allow_list(allow_list, d):
    allowed = os.path.join(d, "allowed")
    with open(allowed, "w") as f:
        f.write("# offices\n10.0.0.0/8\n  192.0.2.0/25   # the lab\n\n2001:db8::/32\n\t\n")
    addresses = b"10.1.2.3\n192.0.2.127\n192.0.2.128\n2001:db8::5\n::ffff:10.0.0.1\n8.8.8.8\n"
    check("allow_list: each address with its answer", run([allow_list, allowed], addresses),
          (0, "10.1.2.3 allowed\n192.0.2.127 allowed\n192.0.2.128 denied\n2001:db8::5 allowed\n"
              "::ffff:10.0.0.1 denied\n8.8.8.8 denied\n", ""))
    check("allow_list: no addresses", run([allow_list, allowed]), (0, "", ""))
    check("allow_list: a line that is no address stops the run",
          run([allow_list, allowed], b"10.1.2.3\n10.1.2\n10.0.0.1\n"),
          (1, "10.1.2.3 allowed\n",
           'allow_list: standard input:2: invalid IP address syntax: "10.1.2"\n'))
    check("allow_list: no blank around an address",
          run([allow_list, allowed], b" 10.1.2.3\n"),
          (1, "", 'allow_list: standard input:1: invalid IP address syntax: " 10.1.2.3"\n'))
    bad = os.path.join(d, "bad")
    with open(bad, "w") as f:
        f.write("10.0.0.0/8\n10.0.0.0/33\n")
    check("allow_list: a line of the file that is no prefix", run([allow_list, bad], b"10.1.2.3\n"),
          (1, "", f'allow_list: {bad}:2: invalid IP prefix syntax: "10.0.0.0/33"\n'))
    missing = os.path.join(d, "missing")
    check("allow_list: a file that is not there", run([allow_list, missing]),
          (1, "", f"allow_list: cannot read {missing}\n"))
    check("allow_list: no file", run([allow_list]), (1, "", "usage: allow_list PREFIX_FILE\n"))


def test_canonical(canonical):
    check("canonical: IP addresses", run([canonical], b"2001:0DB8:0:0::1\n::ffff:c000:201\n"
                                                      b"192.0.2.1\n1:0:0:1:0:0:0:1\n"),
          (0, "2001:db8::1\n::ffff:192.0.2.1\n192.0.2.1\n1:0:0:1::1\n", ""))
    check("canonical: a bad line answered in its place, and status 1",
          run([canonical], b"::1\n10.0.0.01\n::2\n"),
          (1, "::1\n::2\n", 'canonical: line 2: invalid IP address syntax: "10.0.0.01"\n'))
    for kind, good, answer, bad, message in (
            ("ipv4", b"10.0.0.1", "10.0.0.1", b"::1", "invalid IPv4 address syntax"),
            ("ipv6", b"::0:1", "::1", b"10.0.0.1", "invalid IPv6 address syntax"),
            ("socket", b"[::0:1%3]:080", "[::1%3]:80", b"::1:80", "invalid socket address syntax"),
            ("socket-v4", b"10.0.0.1:0080", "10.0.0.1:80", b"[::1]:80",
             "invalid IPv4 socket address syntax"),
            ("socket-v6", b"[::1]:80", "[::1]:80", b"10.0.0.1:80",
             "invalid IPv6 socket address syntax"),
            ("prefix", b"2001:0DB8::/32", "2001:db8::/32", b"10.0.0.0/08",
             "invalid IP prefix syntax")):
        check(f"canonical {kind}", run([canonical, kind], good + b"\n" + bad + b"\n"),
              (1, answer + "\n", f'canonical: line 2: {message}: "{bad.decode()}"\n'))
    check("canonical: an unknown kind", run([canonical, "hostname"]),
          (1, "", "usage: canonical [ip|ipv4|ipv6|socket|socket-v4|socket-v6|prefix]\n"))
    check("canonical: a last line without its line feed", run([canonical], b"::1\n::2"),
          (0, "::1\n::2\n", ""))


def main():
    listen, allow_list, canonical = sys.argv[1:4]
    EMULATOR.extend(sys.argv[4:])
    test_listen(listen)
    with tempfile.TemporaryDirectory() as d:
        test_allow_list(allow_list, d)
    test_canonical(canonical)
    for f in FAILURES:
        print(f, file=sys.stderr)
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
