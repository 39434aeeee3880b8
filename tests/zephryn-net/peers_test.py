#!/usr/bin/env python3
"""zephryn-net's answers against the tools people use for the same work,
on generated data (seeded) of the set benchmark's shape:

  merge, common, except   against iprange --optimize, --common, --except,
                          compared as sets (iprange writes a single
                          address without /32 and some runs as ranges)
  grep -f                 against grepcidr -f on a synthetic log of 10^6
                          lines with addresses in varied positions and
                          forms: the same lines in the same order
  lookup                  against the longest match found by Python's
                          ipaddress, a length at a time
  range                   against Python's summarize_address_range

The log keeps to the texts both read alike. Where they differ by design,
zephryn-net takes an address before a full stop ("from 10.0.0.1.") and
before a letter that no address has ("10.0.0.1x"), and one after a word's
hexadecimal letter and a colon ("src:10.0.0.1"); grepcidr takes none of
them. And -v selects every other line, as grep does, where grepcidr's
selects the lines with an address outside the list.

usage: peers_test.py ZEPHRYN_NET [SEED]
"""
import ipaddress
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

# The benchmark's inputs: prefixes of a table's shape, and lines of a log.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import make_sets  # noqa: E402
from make_sets import write  # noqa: E402


# Lengths longer than a table's /24 too, where merging has more to do.
V4_LENGTHS = [(24, 6), (22, 1), (23, 1), (20, 1), (16, 1), (19, 1), (25, 1), (28, 1), (32, 1)]
V6_LENGTHS = [(32, 1), (40, 1), (44, 1), (48, 3), (56, 1), (64, 1)]


def prefixes(r, count, v6=False):
    return make_sets.prefixes(r, 6 if v6 else 4, count, V6_LENGTHS if v6 else V4_LENGTHS)


def as_set(text):
    """A tool's output as the normal form of its addresses."""
    nets = []
    for line in text.split():
        if "-" in line:
            first, last = (ipaddress.ip_address(a) for a in line.split("-"))
            nets.extend(ipaddress.summarize_address_range(first, last))
        else:
            nets.append(ipaddress.ip_network(line))
    v4 = [n for n in nets if n.version == 4]
    v6 = [n for n in nets if n.version == 6]
    return [str(n) for n in ipaddress.collapse_addresses(v4)] + [
        str(n) for n in ipaddress.collapse_addresses(v6)]


def run(*args):
    r = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    if r.returncode not in (0, 1):
        sys.exit(f"{' '.join(map(str, args))}: status {r.returncode}: {r.stderr}")
    return r.stdout


def main():
    tool = sys.argv[1]
    r = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 20261219)
    failures = 0

    def check(name, ok, detail=""):
        nonlocal failures
        print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": {detail}"))
        failures += not ok

    with tempfile.TemporaryDirectory() as d:
        table = os.path.join(d, "table.txt")
        block = os.path.join(d, "block.txt")
        table_v4 = prefixes(r, 100_000)
        block_v4 = r.sample(table_v4, 5000) + prefixes(r, 5000)
        write(table, map(str, table_v4))
        write(block, map(str, block_v4))
        for name, ours, theirs in [
                ("merge and iprange --optimize", [tool, "merge", table],
                 ["iprange", "--optimize", table]),
                ("common and iprange --common", [tool, "common", table, block],
                 ["iprange", table, "--common", block]),
                ("except and iprange --except", [tool, "except", table, block],
                 ["iprange", table, "--except", block])]:
            a, b = run(*ours), run(*theirs)
            check(name, as_set(a) == as_set(b) and a.split() == as_set(a),
                  f"{len(a.split())} against {len(b.split())} lines")

        # grep on a log of 10^6 lines against grepcidr.
        allow_list = prefixes(r, 5000) + prefixes(r, 1000, v6=True)
        allow = os.path.join(d, "allow.txt")
        log = os.path.join(d, "log.txt")
        write(allow, map(str, allow_list))
        write(log, (make_sets.log_line(r, allow_list) for _ in range(1_000_000)))
        ours, theirs = run(tool, "grep", "-f", allow, log), run("grepcidr", "-f", allow, log)
        check("grep -f and grepcidr -f: the same lines in the same order", ours == theirs,
              f"{ours.count(chr(10))} against {theirs.count(chr(10))} lines")

        # lookup against the longest match, a length at a time.
        entries = prefixes(r, 3000) + prefixes(r, 500, v6=True)
        entries += [n.supernet(r.randrange(1, 8)) for n in r.sample(entries, 500)]
        values = {n: f"v{i}" for i, n in enumerate(entries)}
        lookup_table = os.path.join(d, "lookup.txt")
        write(lookup_table, (f"{n} {v}" for n, v in values.items()))
        probes = []
        for _ in range(20_000):
            n = r.choice(entries)
            probes.append(n.network_address + r.randrange(n.num_addresses)
                          if r.random() < 0.8 else ipaddress.IPv4Address(r.getrandbits(32)))
        addresses = os.path.join(d, "addresses.txt")
        write(addresses, map(str, probes))
        got = run(tool, "lookup", lookup_table, addresses).splitlines()
        want = []
        for a in probes:
            best = "-"
            for length in range(a.max_prefixlen, -1, -1):
                n = ipaddress.ip_network((a, length), strict=False)
                if n in values:
                    best = f"{n} {values[n]}"
                    break
            want.append(f"{a} {best}")
        check("lookup and the longest match", got == want,
              next((f"{g!r} against {w!r}" for g, w in zip(got, want) if g != w), "lengths"))

        # range against summarize_address_range.
        wrong = []
        for _ in range(300):
            v6 = r.random() < 0.5
            width = 128 if v6 else 32
            first = r.getrandbits(width) >> r.randrange(width)
            last = min((1 << width) - 1, first + (r.getrandbits(width) >> r.randrange(width)))
            cls = ipaddress.IPv6Address if v6 else ipaddress.IPv4Address
            a, b = cls(first), cls(last)
            ours = run(tool, "range", a, b).split()
            theirs = [str(n) for n in ipaddress.summarize_address_range(a, b)]
            if ours != theirs:
                wrong.append(f"{a} {b}")
        check("range and summarize_address_range, 300 ranges", not wrong, str(wrong[:3]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
