#!/usr/bin/env python3
"""zephryn-net's answers from MaxMind DB files against Debian's
python3-maxminddb, on the files that the format's reference writer made
(write_fixtures.pl): for random addresses of both families (inside the
files' networks, and anywhere), `lookup FILE` must give the network and
the record that get_with_prefix_len gives, the record as JSON equal to
Python's value (bytes as hex digits); `lookup --field` the field; and the
table that `convert` writes must answer every address as the file does.

usage: mmdb_python_test.py ZEPHRYN_NET FIXTURE_DIR
"""
import ipaddress
import json
import os
import random
import struct
import subprocess
import sys
import tempfile

try:
    import maxminddb
except ImportError:
    # Debian's python3-maxminddb is there for Debian's own interpreter,
    # which may not be the first python3 on the path.
    debian = "/usr/bin/python3"
    if os.path.exists(debian) and os.path.realpath(sys.executable) != os.path.realpath(debian):
        os.execv(debian, [debian] + sys.argv)
    raise

FILES = ["v4-24.mmdb", "v4-28.mmdb", "v4-32.mmdb", "v6-24.mmdb", "v6-28.mmdb", "v6-32.mmdb"]


def plain(value):
    """Python's record as the JSON reads back: bytes as hex digits."""
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, (bytes, bytearray)):
        return value.hex()
    return value


def same(ours, theirs):
    """Equal values; a float written in a float's fewest digits is the
    float Python read as a double."""
    if isinstance(theirs, dict):
        return isinstance(ours, dict) and ours.keys() == theirs.keys() and all(
            same(ours[k], theirs[k]) for k in theirs)
    if isinstance(theirs, list):
        return isinstance(ours, list) and len(ours) == len(theirs) and all(
            same(a, b) for a, b in zip(ours, theirs))
    if isinstance(theirs, bool) or isinstance(ours, bool):
        return ours is theirs
    if isinstance(theirs, float) and isinstance(ours, (int, float)):
        if float(ours) == theirs:
            return True
        as_float = struct.unpack("f", struct.pack("f", theirs))[0]
        return as_float == theirs and struct.unpack("f", struct.pack("f", float(ours)))[0] == theirs
    return type(ours) is type(theirs) and ours == theirs


def addresses(reader, rng):
    """Random addresses: anywhere in each family, and inside the networks
    that the random ones found."""
    six = reader.metadata().ip_version == 6
    out = []
    for _ in range(1500):
        out.append(str(ipaddress.IPv4Address(rng.getrandbits(32))))
        if six:
            out.append(str(ipaddress.IPv6Address(rng.getrandbits(128))))
            # Below ::/96, where IPv4 is kept, and its alias.
            out.append(str(ipaddress.IPv6Address(rng.getrandbits(32))))
            out.append("::ffff:" + str(ipaddress.IPv4Address(rng.getrandbits(32))))
    found = []
    for a in out:
        record, length = reader.get_with_prefix_len(a)
        if record is not None:
            found.append(ipaddress.ip_network(f"{a}/{length}", strict=False))
    for net in found[:3000]:
        first, size = int(net.network_address), net.num_addresses
        cls = type(net.network_address)
        out.append(str(cls(first)))
        out.append(str(cls(first + size - 1)))
        out.append(str(cls(first + rng.randrange(size))))
    return out


def as_ipv4(text, aliases):
    """The IPv4 address that an IPv6 database keeps an address of ::/96 at,
    and with the writer's aliases, of ::ffff:0:0/96 or 2002::/16."""
    a = ipaddress.ip_address(text)
    if a.version == 4:
        return text
    n = int(a)
    if n >> 32 == 0 or (aliases and n >> 32 == 0xffff):
        return str(ipaddress.IPv4Address(n & 0xffffffff))
    if aliases and n >> 112 == 0x2002:
        return str(ipaddress.IPv4Address(n >> 80 & 0xffffffff))
    return text


def run(program, args, stdin=b""):
    r = subprocess.run([program, *args], input=stdin, capture_output=True, timeout=300)
    if r.returncode not in (0, 1):
        raise SystemExit(f"{program} {' '.join(args)}: status {r.returncode}: {r.stderr!r}")
    return r.stdout.decode().splitlines()


def check(program, path, rng):
    problems = []
    reader = maxminddb.open_database(path, maxminddb.MODE_MMAP)
    sample = addresses(reader, rng)
    if path.endswith("v6-28.mmdb"):
        # Enough lookups that the command answers from prefix tables, not
        # by walking the tree (2^16), on the file with aliases.
        sample = sample * (65536 // len(sample) + 1)
    stdin = "".join(a + "\n" for a in sample).encode()
    lines = run(program, ["lookup", path], stdin)
    fields = run(program, ["lookup", "--field", "country.names.de", path], stdin)
    # convert writes the networks below ::/96 as IPv4 networks, and the
    # writer's aliases of them (::ffff:0:0/96, 2002::/16) not at all: the
    # converted table is asked for those addresses as IPv4.
    aliases = path.endswith("v6-28.mmdb")  # the one file written with them
    asked = [as_ipv4(a, aliases) if reader.metadata().ip_version == 6 else a for a in sample]
    with tempfile.NamedTemporaryFile(suffix=".txt") as table:
        table.write("\n".join(run(program, ["convert", path])).encode() + b"\n")
        table.flush()
        converted = run(program, ["lookup", table.name],
                        "".join(a + "\n" for a in asked).encode())
    if not (len(lines) == len(fields) == len(converted) == len(sample)):
        return [f"{path}: {len(lines)}, {len(fields)}, {len(converted)} lines for "
                f"{len(sample)} addresses"]
    for a, line, field, conv in zip(sample, lines, fields, converted):
        record, length = reader.get_with_prefix_len(a)
        address, _, rest = line.partition(" ")
        if ipaddress.ip_address(address) != ipaddress.ip_address(a):
            problems.append(f"{path}: {a}: the line is for {address}")
            continue
        conv_address = conv.split(" ", 1)[0]
        if record is None:
            want = f"{address} -"
            if line != want or field != want or conv != f"{conv_address} -":
                problems.append(f"{path}: {a}: {line!r}, {field!r}, {conv!r}; expected none")
            continue
        # Python 3.11 writes ::ffff:102:304, the canonical text ::ffff:1.2.3.4:
        # the texts are compared as values.
        network = ipaddress.ip_network(f"{a}/{length}", strict=False)
        prefix, _, value = rest.partition(" ")
        if ipaddress.ip_network(prefix) != network:
            problems.append(f"{path}: {a}: network {prefix}, expected {network}")
        elif not same(json.loads(value), plain(record)):
            problems.append(f"{path}: {a}: record {value}, expected {plain(record)!r}")
        want_field = record.get("country", {}).get("names", {}).get("de", "-")
        if field != f"{address} {prefix} {want_field}":
            problems.append(f"{path}: {a}: --field gives {field!r}, expected {want_field!r}")
        conv_value = conv.split(" ", 2)[2] if conv.count(" ") >= 2 else None
        if conv_value != value:
            problems.append(f"{path}: {a}: the converted table gives {conv!r}, expected {value}")
        if len(problems) > 20:
            break
    return problems


def main():
    program, folder = sys.argv[1], sys.argv[2]
    rng = random.Random(27)
    problems = []
    for name in FILES:
        problems += check(program, os.path.join(folder, name), rng)
    for p in problems[:40]:
        print("FAIL", p)
    print(f"{len(problems)} failed" if problems else
          f"all {len(FILES)} files answer as python3-maxminddb")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
