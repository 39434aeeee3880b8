#!/usr/bin/env python3
"""The Python module against the Python peers, each row ours and the peer
on the same data in one process, and every answer of the peer checked
against ours:

  build        a PrefixMap of pyasn's IPv4 table from (text, AS) pairs,
               against py-radix's add() and SubnetTree's assignment
  lookup_many  10^6 addresses as text (half inside the table's prefixes),
               against py-radix's search_best() a call an address
  single       m[a] and m.get(a) a call an address, against py-radix's
               search_best() and SubnetTree's lookup
  collapse     a PrefixSet of 10^6 prefixes as text to prefixes(),
               against ipaddress.collapse_addresses (parsing included) and
               netaddr.IPSet
  algebra      intersection and difference of two real lists (tor-geoipdb's
               IPv4 ranges and a block-list, as the set benchmark has them),
               against netaddr.IPSet, the lists read once beforehand
  columns      lookup_many of a uint32 array against py-radix's search_best()
               a call an address
  mmdb         on the benchmark's country and AS files (write_mmdb.pl):
               Database.get(a) against maxminddb's C extension
               (MODE_MMAP_EXT) a call an address, get(a, field=...)
               against its get(a) and the field taken from the dict, and
               get_codes of 10^6 addresses as a numpy text array and as a
               uint32 array against a loop of its get(a) on the same
               addresses, inside the files' networks

usage: python_bench.py TABLE_DATA SET_DATA [--smoke]
  TABLE_DATA, SET_DATA  folders made by make_tables.py and make_sets.py
  --smoke               a hundredth of the addresses and prefixes, one round
"""
import ipaddress
import random
import sys
import time
from pathlib import Path

import maxminddb
import netaddr
import numpy as np
import radix
import SubnetTree

import zephryn_net as zn


def best(f, rounds):
    """The fastest of `rounds` runs of f, and its result."""
    fastest, result = float("inf"), None
    for _ in range(rounds):
        start = time.perf_counter()
        result = f()
        fastest = min(fastest, time.perf_counter() - start)
    return fastest, result


def row(name, ours, peers, unit=1):
    """ours and each (peer, seconds) as seconds for `unit` operations."""
    text = f"{name:34} ours {fmt(ours / unit)}"
    for peer, seconds in peers:
        text += f" | {peer} {fmt(seconds / unit)}, ours {seconds / ours:.1f}x"
    print(text, flush=True)


def fmt(seconds):
    if seconds >= 1e-3:
        return f"{seconds * 1e3:8.1f} ms"
    if seconds >= 1e-6:
        return f"{seconds * 1e6:8.2f} us"
    return f"{seconds * 1e9:8.1f} ns"


def check(what, ok):
    if not ok:
        sys.exit(f"python_bench: {what}: the peer does not answer as ours")


def main():
    tables, sets = Path(sys.argv[1]), Path(sys.argv[2])
    smoke = "--smoke" in sys.argv[3:]
    rounds = 1 if smoke else 3
    rng = random.Random(7)
    scale = 100 if smoke else 1

    pairs = []
    for line in (tables / "asn4.txt").read_text().splitlines():
        prefix, asn = line.split()
        pairs.append((prefix, int(asn)))
    print(f"pyasn IPv4: {len(pairs)} prefixes", flush=True)

    ours_build, table = best(lambda: zn.PrefixMap(pairs), rounds)

    def radix_build():
        tree = radix.Radix()
        for prefix, asn in pairs:
            tree.add(prefix).data["asn"] = asn
        return tree

    def subnet_build():
        tree = SubnetTree.SubnetTree()
        for prefix, asn in pairs:
            tree[prefix] = asn
        return tree

    radix_time, tree = best(radix_build, 1)
    subnet_time, subnets = best(subnet_build, 1)
    row("build PrefixMap", ours_build, [("py-radix", radix_time), ("SubnetTree", subnet_time)])

    count = 10**6 // scale
    addresses = []
    for _ in range(count):
        if rng.random() < 0.5:
            net = ipaddress.ip_network(rng.choice(pairs)[0])
            addresses.append(str(net.network_address + rng.randrange(net.num_addresses)))
        else:
            addresses.append(str(ipaddress.IPv4Address(rng.getrandbits(32))))

    ours_many, answers = best(lambda: table.lookup_many(addresses), rounds)

    def radix_each():
        out = []
        for a in addresses:
            node = tree.search_best(a)
            out.append(node.data["asn"] if node else None)
        return out

    radix_many, radix_answers = best(radix_each, 1)
    check("py-radix's search_best", radix_answers == answers)
    row(f"lookup_many of {count} (a lookup)", ours_many, [("py-radix", radix_many)], count)

    def ours_each():
        get = table.get
        return [get(a) for a in addresses]

    def ours_items():
        out = []
        for a in addresses:
            try:
                out.append(table[a])
            except KeyError:
                out.append(None)
        return out

    def subnet_each():
        out = []
        for a in addresses:
            try:
                out.append(subnets[a])
            except KeyError:
                out.append(None)
        return out

    ours_get, got = best(ours_each, rounds)
    ours_item, items = best(ours_items, rounds)
    subnet_many, subnet_answers = best(subnet_each, 1)
    check("m.get", got == answers and items == answers)
    check("SubnetTree's lookup", subnet_answers == answers)
    row("single m.get(a)", ours_get, [("py-radix", radix_many), ("SubnetTree", subnet_many)], count)
    row("single m[a]", ours_item, [("py-radix", radix_many), ("SubnetTree", subnet_many)], count)

    numbers = np.array([int(ipaddress.IPv4Address(a)) for a in addresses], dtype=np.uint32)
    ours_column, column_answers = best(lambda: table.lookup_many(numbers), rounds)
    check("a uint32 column", column_answers == answers)
    row(f"lookup_many of a uint32 array", ours_column, [("py-radix", radix_many)], count)
    ours_codes, (codes, values) = best(lambda: table.lookup_codes(numbers), rounds)
    check("lookup_codes", [values[c] if c >= 0 else None for c in codes] == answers)
    row(f"lookup_codes of a uint32 array", ours_codes, [("py-radix", radix_many)], count)

    table_rows(pairs, tree, radix_time, rng, scale, rounds)

    for name, field in (("country.mmdb", ("country", "iso_code")),
                        ("asn.mmdb", ("autonomous_system_number",))):
        mmdb_rows(tables / name, field, rng, scale, rounds)

    texts = (sets / "v4_table.txt").read_text().split()[: 10**6 // scale]
    ours_collapse, ours_prefixes = best(lambda: zn.PrefixSet(texts).prefixes(), rounds)
    ip_time, ip_result = best(
        lambda: [str(n) for n in ipaddress.collapse_addresses(
            ipaddress.IPv4Network(t) for t in texts)], 1)
    netaddr_time, netaddr_result = best(
        lambda: [str(c) for c in netaddr.IPSet(texts).iter_cidrs()], 1)
    check("collapse_addresses", ip_result == ours_prefixes)
    check("netaddr.IPSet", netaddr_result == ours_prefixes)
    row(f"collapse {len(texts)} prefixes", ours_collapse,
        [("collapse_addresses", ip_time), ("netaddr.IPSet", netaddr_time)])

    geoip = (sets / "geoip4.txt").read_text().split()
    block = (sets / "v4_block.txt").read_text().split()[: 10**5 // scale]
    a, b = zn.PrefixSet(geoip), zn.PrefixSet(block)
    na, nb = netaddr.IPSet(geoip), netaddr.IPSet(block)
    for name, ours_op, peer_op in (("intersection", lambda: a & b, lambda: na & nb),
                                   ("difference", lambda: a - b, lambda: na - nb)):
        ours_time, ours_set = best(ours_op, rounds)
        peer_time, peer_set = best(peer_op, 1)
        check(f"netaddr's {name}", [str(c) for c in peer_set.iter_cidrs()] == ours_set.prefixes())
        row(f"{name} geoip4 ({len(a)}), block ({len(b)})", ours_time,
            [("netaddr.IPSet", peer_time)])


def table_rows(pairs, tree, radix_time, rng, scale, rounds):
    """PrefixTable, the table that takes changes, against py-radix: built
    from the pairs (py-radix's tree and build time are main's), then single
    t[p] = v and del t[p] of prefixes drawn from the table, each erased and
    set again in the full table. The table gathers such changes until a
    call of another kind: each phase's time ends with one (len), which
    applies them."""
    ours_build, t = best(lambda: zn.PrefixTable(pairs), rounds)
    row("build PrefixTable", ours_build, [("py-radix", radix_time)])
    # Each pick once: a prefix drawn twice is deleted once.
    picks = list(dict(rng.choice(pairs) for _ in range(10**5 // scale)).items())

    def ours_changes():
        start = time.perf_counter()
        for prefix, asn in picks:
            del t[prefix]
        len(t)
        middle = time.perf_counter()
        for prefix, asn in picks:
            t[prefix] = asn
        len(t)
        return middle - start, time.perf_counter() - middle

    def radix_changes():
        start = time.perf_counter()
        for prefix, asn in picks:
            tree.delete(prefix)
        middle = time.perf_counter()
        for prefix, asn in picks:
            tree.add(prefix).data["asn"] = asn
        return middle - start, time.perf_counter() - middle

    ours = min((ours_changes() for _ in range(rounds)), key=sum)
    peer = radix_changes()
    check("the table after the changes", len(t) == len(tree.prefixes()) == len(dict(pairs)))
    row(f"del t[p] of {len(picks)}", ours[0], [("py-radix delete", peer[0])], len(picks))
    row(f"t[p] = v of {len(picks)}", ours[1], [("py-radix add", peer[1])], len(picks))


def mmdb_rows(path, field, rng, scale, rounds):
    """Ours against maxminddb's C extension on one file, on addresses
    inside its IPv4 networks (the networks from our own walk)."""
    db = zn.open_database(path)
    theirs = maxminddb.open_database(str(path), maxminddb.MODE_MMAP_EXT)
    networks = [n for n, _ in db if n.version == 4]
    print(f"{path.name}: {len(networks)} IPv4 networks", flush=True)
    count = 10**6 // scale
    addresses = []
    for _ in range(count):
        net = rng.choice(networks)
        addresses.append(str(ipaddress.IPv4Address(int(net.network_address) +
                                                   rng.randrange(net.num_addresses))))
    loop = addresses[: count // 10]  # the one-a-call rows on a tenth
    path_text = ".".join(field)
    db.get_many(addresses[:70000])  # past the automatic index's threshold: its tables

    def ours_get():
        get = db.get
        return [get(a) for a in loop]

    def their_get():
        get = theirs.get
        return [get(a) for a in loop]

    def ours_field():
        get = db.get
        return [get(a, field=path_text) for a in loop]

    def their_field():
        get = theirs.get
        out = []
        for a in loop:
            r = get(a)
            for k in field:
                r = r[k]
            out.append(r)
        return out

    ours_time, got = best(ours_get, rounds)
    their_time, want = best(their_get, rounds)
    check(f"maxminddb's get on {path.name}", got == want)
    row(f"{path.name} get(a)", ours_time, [("maxminddb", their_time)], len(loop))
    ours_time, got = best(ours_field, rounds)
    field_time, want = best(their_field, rounds)
    check(f"maxminddb's {path_text}", got == want)
    row(f"{path.name} get(a, field=...)", ours_time, [("maxminddb", field_time)], len(loop))
    # The loop of maxminddb's get on all the addresses, timed on a tenth.
    loop_time = their_time * count / len(loop)
    text = np.array(addresses)
    numbers = np.array([int(ipaddress.IPv4Address(a)) for a in addresses], dtype=np.uint32)
    for form, column in (("text", text), ("uint32", numbers)):
        ours_time, (codes, values) = best(lambda: db.get_codes(column, path_text), rounds)
        check(f"get_codes of {form}", [values[c] for c in codes[: len(loop)]] == want)
        row(f"{path.name} get_codes, {count} as {form}", ours_time,
            [("maxminddb loop", loop_time)], count)


if __name__ == "__main__":
    main()
