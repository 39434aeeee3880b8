#!/usr/bin/env python3
"""The prefix tables against py-radix (Debian's python3-radix), an
independent judge of longest-prefix match: on the real BGP tables that
Debian's python3-pyasn ships (512,621 IPv4 and 27,693 IPv6 prefixes with
their origin AS) and on random tables shaped to find faults in a trie
(lengths at the byte boundaries and the trie's levels, prefixes nested in
earlier ones, siblings, repeats with other values and host bits).

For each table, the probes are every network's first and last address
and the addresses just outside them, and random addresses near the
networks and anywhere; prefix_map_oracle answers with the library (half
with single lookups, half with the span lookup), py-radix with
search_best, and the answers must be the same: the same network and
value, or none.

Of two pairs for one network, py-radix keeps the later value, as the
table does. Host bits are cleared before py-radix sees a prefix (it
rejects them); the table masks them itself.

usage: prefix_map_radix_test.py ORACLE [SEED]
"""
import gzip
import ipaddress
import os
import random
import socket
import subprocess
import sys
import tempfile

try:
    import radix
except ImportError:
    # Debian's python3-radix is there for Debian's own interpreter, which
    # may not be the first python3 on the path.
    debian = "/usr/bin/python3"
    if os.path.exists(debian) and os.path.realpath(sys.executable) != os.path.realpath(debian):
        os.execv(debian, [debian] + sys.argv)
    raise

WIDTH = {4: 32, 6: 128}
FAMILY = {4: socket.AF_INET, 6: socket.AF_INET6}
LENGTHS = {4: [0, 1, 7, 8, 9, 15, 16, 17, 18, 19, 23, 24, 25, 29, 30, 31, 32],
           6: [0, 1, 15, 16, 17, 21, 22, 23, 31, 32, 33, 47, 48, 49, 63, 64, 65, 127, 128]}


def text_of(family, number):
    return socket.inet_ntop(FAMILY[family], number.to_bytes(WIDTH[family] // 8, "big"))


def number_of(family, text):
    return int.from_bytes(socket.inet_pton(FAMILY[family], text), "big")


def pyasn_tables():
    """The origin-AS tables of python3-pyasn, as (name, family, [(first, length, value)])."""
    try:
        import pyasn
    except ImportError:
        sys.exit("python3-pyasn is not installed: its data files are the real tables")
    data = os.path.join(os.path.dirname(os.path.dirname(pyasn.__file__)), "data")
    for family, name in ((4, "ipasn_20140513.dat.gz"), (6, "ipasn6_20151101.dat.gz")):
        entries = []
        with gzip.open(os.path.join(data, name), "rt") as f:
            for line in f:
                if line.startswith(";") or not line.strip():
                    continue
                prefix, asn = line.split()
                if (":" in prefix) == (family == 6):
                    address, length = prefix.split("/")
                    entries.append((number_of(family, address), int(length), asn))
        yield f"pyasn IPv{family}", family, entries


def random_table(r, family, size):
    width = WIDTH[family]
    entries = []
    while len(entries) < size:
        length = r.choice(LENGTHS[family]) if r.random() < 0.75 else r.randint(0, width)
        how = r.random()
        if entries and how < 0.35:
            base = r.choice(entries)[0]
            address = base ^ (r.getrandbits(width) >> min(width, length + r.randint(0, 7)))
        elif entries and how < 0.45:
            address, length, _ = r.choice(entries)
            if length == 0:
                continue
            address ^= 1 << (width - length)
        elif entries and how < 0.55:
            address, length, _ = r.choice(entries)
        else:
            address = r.getrandbits(width)
        first = address >> (width - length) << (width - length)
        entries.append((first, length, str(r.getrandbits(16))))
    return entries


def probes(r, family, entries, extra):
    width = WIDTH[family]
    top = (1 << width) - 1
    out = []
    for first, length, _ in entries:
        last = first | (top >> length)
        out += [first, last, (first - 1) & top, (last + 1) & top]
    for _ in range(extra):
        if entries and r.random() < 0.5:
            first, length, _ = r.choice(entries)
            out.append(first | (r.getrandbits(width) & (top >> length)))
        else:
            out.append(r.getrandbits(width))
    return [text_of(family, a) for a in out]


def same_answer(ours, theirs):
    """Whether two "PREFIX VALUE" lines name one network and one value,
    whatever their text (py-radix writes some IPv6 networks otherwise)."""
    if ours == theirs:
        return True
    if ours == "-" or theirs == "-":
        return False
    (a, x), (b, y) = ours.split(" ", 1), theirs.split(" ", 1)
    return x == y and ipaddress.ip_network(a) == ipaddress.ip_network(b)


def judge(oracle, name, family, entries, addresses, work):
    lines = [f"{text_of(family, first)}/{length} {value}\n" for first, length, value in entries]
    table = os.path.join(work, "table.txt")
    with open(table, "w") as f:
        f.writelines(lines)
    probe_file = os.path.join(work, "addresses.txt")
    with open(probe_file, "w") as f:
        f.writelines(f"{a}\n" for a in addresses)
    ours = subprocess.run([oracle, table, probe_file], capture_output=True, text=True)
    if ours.returncode != 0:
        sys.exit(f"{name}: the oracle failed: {ours.stderr}")
    tree = radix.Radix()
    for line in lines:
        prefix, value = line.split()
        tree.add(prefix).data["value"] = value
    answers = ours.stdout.splitlines()
    if len(answers) != len(addresses):
        sys.exit(f"{name}: {len(answers)} answers for {len(addresses)} addresses")
    search_best = tree.search_best
    for address, line in zip(addresses, answers):
        node = search_best(address)
        want = "-" if node is None else f"{node.prefix} {node.data['value']}"
        if not same_answer(line, want):
            sys.exit(f"{name}: at {address} the table answers {line!r}, py-radix {want!r}")
    return len(addresses)


def main():
    oracle = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20261219
    r = random.Random(seed)
    counts = {4: 0, 6: 0}
    with tempfile.TemporaryDirectory() as work:
        for name, family, entries in pyasn_tables():
            counts[family] += judge(oracle, name, family, entries,
                                    probes(r, family, entries, 100_000), work)
        for round_ in range(40):
            for family in (4, 6):
                entries = random_table(r, family, r.choice([10, 100, 1000, 5000]))
                counts[family] += judge(oracle, f"random IPv{family} table {round_}", family,
                                        entries, probes(r, family, entries, 20_000), work)
    print(f"py-radix agrees on {counts[4]} IPv4 and {counts[6]} IPv6 lookups (seed {seed})")


if __name__ == "__main__":
    main()
