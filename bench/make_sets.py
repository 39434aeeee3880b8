#!/usr/bin/env python3
"""The inputs of the set benchmarks, written to DIR, the same on every run:

  v4_table.txt, v6_table.txt     10^6 prefixes shaped like a routing table:
                                 mostly /24 (IPv6: /48), fewer shorter ones,
                                 none of /8 or shorter (their union would be
                                 everything), in random order
  v4_block.txt, v6_block.txt     10^5 prefixes that partly overlap the table
  v4_allow.txt, v6_allow.txt     10^5 prefixes to look addresses up in
  v4_addresses.txt, v6_addresses.txt
                                 10^6 addresses, about half of them in the
                                 allow-list
  log.txt, log_list.txt          a log of 10^6 lines, each with an address
                                 (IPv4, some IPv6) in one of a few places and
                                 forms, half of them in the list of 10^4 IPv4
                                 and 2*10^3 IPv6 prefixes
  geoip4.txt, geoip6.txt         the ranges of Debian's tor-geoipdb (the
                                 IPFire location database) as prefixes, when
                                 --geoip names its unpacked tree
  geoip_table.txt                the same ranges as FIRST-LAST COUNTRY, IPv4
                                 and IPv6, as a table to look addresses up in

Every prefix is masked and written as a.b.c.d/n or in RFC 5952 form, which
every tool compared here reads alike.

usage: make_sets.py DIR [--geoip ROOT] [--scale FRACTION]
"""
import argparse
import ipaddress
import os
import random

V4_LENGTHS = [(24, 60), (23, 8), (22, 10), (21, 5), (20, 5), (19, 4), (18, 2), (17, 1.5),
              (16, 3), (15, 0.5), (14, 0.4), (13, 0.3), (12, 0.2), (11, 0.05), (10, 0.03),
              (9, 0.02)]
V6_LENGTHS = [(48, 50), (32, 10), (44, 10), (40, 10), (36, 5), (29, 5), (56, 5), (64, 5)]


def prefixes(r, version, count, lengths):
    width = 32 if version == 4 else 128
    values, weights = zip(*lengths)
    out = []
    for n in r.choices(values, weights, k=count):
        if version == 4:
            # Unicast space, as a table holds: 1.0.0.0 to 223.255.255.255.
            address = r.randrange(1 << 24, 224 << 24)
        else:
            address = (0x2000 << 112) | r.getrandbits(125)  # 2000::/3
        address &= ~((1 << (width - n)) - 1)
        out.append(ipaddress.ip_network((address, n)))
    return out


def addresses(r, version, count, inside):
    width = 32 if version == 4 else 128
    out = []
    for _ in range(count):
        if r.random() < 0.5:
            n = r.choice(inside)
            out.append(n.network_address + r.randrange(n.num_addresses))
        elif version == 4:
            out.append(ipaddress.IPv4Address(r.randrange(1 << 24, 224 << 24)))
        else:
            out.append(ipaddress.IPv6Address((0x2000 << 112) | r.getrandbits(width - 3)))
    return out


def log_line(r, listed):
    """A line of a log with an address somewhere, in one of the forms that
    zephryn-net and grepcidr read alike; half of them in `listed`, and one
    line in ten with no address, only near-misses."""
    if r.random() < 0.1:
        return "no address on this line, only 1.2.3.4.5 and 10.0.0"
    if r.random() < 0.5:
        network = r.choice(listed)
        address = network.network_address + r.randrange(network.num_addresses)
    elif r.random() < 0.8:
        address = ipaddress.IPv4Address(r.randrange(1 << 24, 224 << 24))
    else:
        address = ipaddress.IPv6Address((0x2000 << 112) | r.getrandbits(125))
    a = str(address)
    forms = [f"{a} - - [19/Dec/2026:10:00:00 +0000] \"GET / HTTP/1.1\" 200 512",
             f"Dec 19 10:00:00 host sshd[123]: Failed password for root from {a} port 22",
             f"{r.randrange(10**6)},{a},accepted", f"client=\"{a}\" status=ok",
             f"deny\t{a}\t{r.randrange(65536)}", f"peer ({a}) closed", f"ip={a}",
             f"connect to {'[' + a + ']' if address.version == 6 else a}:443 timed out"]
    return r.choice(forms)


def write(path, items):
    with open(path, "w") as f:
        f.write("".join(f"{i}\n" for i in items))


def geoip(root, out_dir):
    table = []
    for name, version in (("geoip", 4), ("geoip6", 6)):
        out = []
        for line in open(os.path.join(root, "usr/share/tor", name)):
            if line.startswith("#") or not line.strip():
                continue
            first, last, country = line.strip().split(",")
            if version == 4:
                first, last = int(first), int(last)
            a = ipaddress.ip_address(first)
            b = ipaddress.ip_address(last)
            out.extend(ipaddress.summarize_address_range(a, b))
            table.append(f"{a}-{b} {country}")
        write(os.path.join(out_dir, f"geoip{version}.txt"), out)
    write(os.path.join(out_dir, "geoip_table.txt"), table)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--geoip")
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    r = random.Random(20261218)
    big = int(1_000_000 * args.scale)
    small = int(100_000 * args.scale)
    for version, lengths in ((4, V4_LENGTHS), (6, V6_LENGTHS)):
        table = prefixes(r, version, big, lengths)
        write(os.path.join(args.dir, f"v{version}_table.txt"), table)
        # A block-list: some of the table's own prefixes, some inside them,
        # some elsewhere.
        block = []
        for n in r.sample(table, small // 2):
            if n.prefixlen < (32 if version == 4 else 128) and r.random() < 0.5:
                block.append(next(n.subnets(prefixlen_diff=r.randint(1, 3))))
            else:
                block.append(n)
        block += prefixes(r, version, small - len(block), lengths)
        r.shuffle(block)
        write(os.path.join(args.dir, f"v{version}_block.txt"), block)
        allow = prefixes(r, version, small, lengths)
        write(os.path.join(args.dir, f"v{version}_allow.txt"), allow)
        write(os.path.join(args.dir, f"v{version}_addresses.txt"), addresses(r, version, big, allow))
    listed = (prefixes(r, 4, max(10, small // 10), V4_LENGTHS) +
              prefixes(r, 6, max(2, small // 50), V6_LENGTHS))
    write(os.path.join(args.dir, "log_list.txt"), listed)
    write(os.path.join(args.dir, "log.txt"), (log_line(r, listed) for _ in range(big)))
    if args.geoip:
        geoip(args.geoip, args.dir)


if __name__ == "__main__":
    main()
