#!/usr/bin/env python3
"""The MaxMind DB files that `zephryn-net convert --to mmdb` writes, read
back by the format's other readers: Debian's python3-maxminddb and
libmaxminddb's mmdblookup (mmdb-bin), and by zephryn-net itself.

Random nested networks of both families, given in random order with
records of every JSON type at the edges of their encodings (integers at
each unsigned type's last and one past it, int32's first, texts of 28,
29, 284, 285, 65820 and 65821 bytes, empty maps and arrays), are written
as IPv4 and IPv6 files of each record size. For addresses inside every
network and anywhere: maxminddb's record must be the longest network's
(the model's), every address of the network it names must have that
record, zephryn-net must name the same network and record, and
mmdblookup must give each integer in the type the JSON's number calls
for. Two writes of one input, in two folders and time zones, must be the
same bytes.

usage: mmdb_write_test.py ZEPHRYN_NET
"""
import ipaddress
import json
import os
import random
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

EDGE_INTEGERS = [0, 65535, 65536, 2**32 - 1, 2**32, 2**64 - 1, 2**64, 2**128 - 1, -1, -2**31]
TEXT_SIZES = [0, 28, 29, 284, 285, 65820, 65821]


def json_type(n):
    """mmdblookup's name of the type an integer of JSON is written as."""
    if n < 0:
        return "int32"
    for bits, name in ((16, "uint16"), (32, "uint32"), (64, "uint64")):
        if n < 2**bits:
            return name
    return "uint128"


def make_records(rng):
    records = []
    for i in range(48):
        r = {"n": EDGE_INTEGERS[i % len(EDGE_INTEGERS)],
             "s": "x" * TEXT_SIZES[i % len(TEXT_SIZES)],
             "i": i}
        if i % 3 == 0:
            r["m"] = {"empty": {}, "list": [], "deep": {"a": [1, {"b": "c"}], "x": 0.25}}
        if i % 4 == 1:
            r["tags"] = [rng.choice(["a", "b\\\"q", "π"]) for _ in range(rng.randrange(5))]
        if i % 5 == 2:
            r["ok"] = bool(i % 2)
            r["lat"] = rng.uniform(-90, 90)
        records.append(r)
    return records


def random_networks(rng, version, count):
    """Networks that nest: a few wide ones, more inside them, and more
    inside those. IPv6 ones stay out of 2001::/32 and 2002::/16 (the
    aliases of IPv4) and of ::/96 (where IPv4 is kept)."""
    width = 32 if version == 4 else 128
    networks = []
    while len(networks) < count:
        if networks and rng.random() < 0.7:
            outer = rng.choice(networks)
            if outer.prefixlen >= width - 1:
                continue
            length = rng.randrange(outer.prefixlen + 1, min(width, outer.prefixlen + 12) + 1)
            span = 1 << (width - outer.prefixlen)
            first = int(outer.network_address) + rng.randrange(span)
        else:
            length = rng.randrange(8, 25) if version == 4 else rng.randrange(16, 65)
            first = rng.getrandbits(width)
            if version == 6:
                first = (first & ((1 << 120) - 1)) | rng.randrange(0x24, 0x2c) << 120
        mask = ((1 << width) - 1) ^ ((1 << (width - length)) - 1)
        net = ipaddress.ip_network((first & mask, length))
        networks.append(net)
    return networks


class Model:
    """The longest network that holds an address, and its record."""

    def __init__(self, table):
        self.by_length = {}
        for net, record in table:
            self.by_length.setdefault((net.version, net.prefixlen), {})[
                int(net.network_address)] = record

    def lookup(self, address):
        width = address.max_prefixlen
        a = int(address)
        for length in range(width, -1, -1):
            nets = self.by_length.get((address.version, length))
            if nets is None:
                continue
            key = a & (((1 << width) - 1) ^ ((1 << (width - length)) - 1))
            if key in nets:
                return nets[key]
        return None


def probes(rng, networks, version):
    out = []
    width = 32 if version == 4 else 128
    for net in networks:
        out += [net.network_address, net.broadcast_address,
                ipaddress.ip_address(int(net.network_address)
                                     + rng.randrange(1 << (width - net.prefixlen)))]
    for _ in range(500):
        out.append(ipaddress.ip_address(rng.getrandbits(width)
                                        if version == 4 else
                                        (rng.getrandbits(120) | rng.randrange(0x24, 0x2c) << 120)))
    return out


def ours(program, path, addresses, folder):
    """zephryn-net lookup's answers: address -> (network, record) or None."""
    with open(os.path.join(folder, "addresses.txt"), "w") as f:
        f.writelines(f"{a}\n" for a in addresses)
    r = subprocess.run([program, "lookup", path, "addresses.txt"], capture_output=True,
                       cwd=folder, timeout=600)
    assert r.returncode in (0, 1), r.stderr
    answers = {}
    for line in r.stdout.decode().splitlines():
        address, rest = line.split(" ", 1)
        if rest == "-":
            answers[address] = None
        else:
            network, record = rest.split(" ", 1)
            answers[address] = (network, json.loads(record))
    return answers


def mmdblookup(path, address):
    """mmdblookup's value and type of the record's "n", or None."""
    r = subprocess.run(["mmdblookup", "--file", path, "--ip", str(address), "n"],
                       capture_output=True, timeout=60)
    if b"Could not find an entry" in r.stderr:
        return None
    assert r.returncode == 0, r.stderr
    value, kind = r.stdout.decode().split()
    return int(value, 0), kind.strip("<>")


def check_file(program, folder, name, version, record_size, rng, records):
    failures = []
    table = []
    v4 = random_networks(rng, 4, 1500)
    v6 = random_networks(rng, 6, 1500) if version == 6 else []
    for net in v4 + v6:
        table.append((net, rng.choice(records)))
    rng.shuffle(table)
    with open(os.path.join(folder, name + ".txt"), "w") as f:
        for net, record in table:
            f.write(f"{net} {json.dumps(record, ensure_ascii=False, separators=(',', ':'))}\n")
    out = name + ".mmdb"
    r = subprocess.run([program, "convert", "--to", "mmdb", "-o", out,
                        f"--record-size={record_size}", f"--ip-version={version}",
                        name + ".txt"], capture_output=True, cwd=folder, timeout=600)
    if r.returncode != 0:
        return [f"{name}: convert --to mmdb: {r.returncode} {r.stderr!r}"]
    path = os.path.join(folder, out)
    model = Model(table)
    addresses = probes(rng, v4, 4) + (probes(rng, v6, 6) if v6 else [])
    answers = ours(program, out, addresses, folder)
    with maxminddb.open_database(path, maxminddb.MODE_MMAP) as reader:
        meta = reader.metadata()
        if meta.record_size != record_size or meta.ip_version != version:
            failures.append(f"{name}: metadata {meta.record_size} {meta.ip_version}")
        for address in addresses:
            expected = model.lookup(address)
            record, length = reader.get_with_prefix_len(address)
            if record != expected:
                failures.append(f"{name}: {address}: maxminddb {record!r}, the model {expected!r}")
            if record is None:
                if answers[str(address)] is not None:
                    failures.append(f"{name}: {address}: ours {answers[str(address)]!r}, no record")
                continue
            network = ipaddress.ip_network((address, length), strict=False)
            # The network named holds that record everywhere.
            for inside in (network.network_address, network.broadcast_address):
                if model.lookup(inside) != expected:
                    failures.append(f"{name}: {address}: {network} holds {inside}, "
                                    f"whose record is another")
            if answers[str(address)] != (str(network), expected):
                failures.append(f"{name}: {address}: ours {answers[str(address)]!r}, "
                                f"maxminddb {network}")
            if len(failures) > 20:
                return failures
    for address in rng.sample(addresses, 40):
        expected = model.lookup(address)
        got = mmdblookup(path, address)
        want = None if expected is None else (expected["n"], json_type(expected["n"]))
        if got != want:
            failures.append(f"{name}: mmdblookup {address} n: {got}, expected {want}")
    return failures


def check_types(program, folder):
    """--type's types as mmdblookup names them."""
    with open(os.path.join(folder, "t.csv"), "w") as f:
        f.write("network,n\n1.0.0.0/24,7\n")
    failures = []
    for kind in ("uint16", "uint32", "uint64", "uint128", "int32"):
        r = subprocess.run([program, "convert", "--to", "mmdb", "-o", "t.mmdb",
                            f"--type=n={kind}", "t.csv"], capture_output=True, cwd=folder,
                           timeout=60)
        got = mmdblookup(os.path.join(folder, "t.mmdb"), "1.0.0.1") if r.returncode == 0 else r
        if got != (7, kind):
            failures.append(f"--type n={kind}: {got}")
    return failures


def check_reproducible(program, folder):
    """One input written in two folders and two time zones: the same
    bytes, with SOURCE_DATE_EPOCH its build_epoch."""
    table = b"10.0.0.0/8 {\"site\":\"a\"}\n2001:db8::/32 v6\n"
    outputs = []
    for sub, zone in (("one", "UTC"), ("two", "Asia/Tokyo")):
        d = os.path.join(folder, sub)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "t.txt"), "wb") as f:
            f.write(table)
        env = {**os.environ, "TZ": zone, "SOURCE_DATE_EPOCH": "1700000000"}
        subprocess.run([program, "convert", "--to", "mmdb", "-o", "t.mmdb", "t.txt"], cwd=d,
                       env=env, check=True, timeout=60)
        with open(os.path.join(d, "t.mmdb"), "rb") as f:
            outputs.append(f.read())
    failures = []
    if outputs[0] != outputs[1]:
        failures.append("two writes of one input differ")
    with maxminddb.open_database(os.path.join(folder, "one", "t.mmdb")) as reader:
        if reader.metadata().build_epoch != 1700000000:
            failures.append(f"build_epoch {reader.metadata().build_epoch}, not SOURCE_DATE_EPOCH")
    return failures


def main():
    program = os.path.abspath(sys.argv[1])
    rng = random.Random(20261231)
    records = make_records(rng)
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for version in (4, 6):
            for record_size in (24, 28, 32):
                failures += check_file(program, folder, f"v{version}-{record_size}", version,
                                       record_size, rng, records)
        failures += check_types(program, folder)
        failures += check_reproducible(program, folder)
    for f in failures:
        print("FAIL", f)
    print(f"{len(failures)} failed" if failures else "every written file read back alike")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
