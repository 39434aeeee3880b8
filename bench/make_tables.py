#!/usr/bin/env python3
"""The tables of the prefix-table benchmark, written to DIR as prefix and
value files, one "PREFIX VALUE" a line, the same on every run:

  asn4.txt      the origin AS of each IPv4 prefix of a real BGP table:
                Debian's python3-pyasn ships it (ipasn_20140513.dat.gz,
                512,621 prefixes), as it ships the next one
  asn6.txt      the IPv6 prefixes of ipasn6_20151101.dat.gz (27,693)
  country.txt   the ranges of Debian's tor-geoipdb (the IPFire location
                database) as the fewest prefixes, each with its two-letter
                country code ("??" where the database has none): about
                560,000 IPv4 and 595,000 IPv6 prefixes, IPv4 first

Prefixes are written as the data has them (pyasn's are masked already)
or masked, in a.b.c.d/n or RFC 5952 form.

usage: make_tables.py DIR --pyasn DATA_DIR [--geoip ROOT] [--scale FRACTION]
  DATA_DIR   the folder of pyasn's data files (the package's data/)
  ROOT       tor-geoipdb's unpacked tree (usr/share/tor/geoip, geoip6)
  FRACTION   keep one line in 1/FRACTION of each table, for a smoke run
"""
import argparse
import gzip
import ipaddress
import os


def pyasn_lines(path, want_v6):
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith(";") or not line.strip():
                continue
            prefix, asn = line.split()
            if (":" in prefix) == want_v6:
                yield f"{prefix} {asn}\n"


def country_lines(root):
    for name in ("geoip", "geoip6"):
        for line in open(os.path.join(root, "usr/share/tor", name)):
            if line.startswith("#") or not line.strip():
                continue
            first, last, country = line.strip().split(",")
            if name == "geoip":
                first, last = int(first), int(last)
            a = ipaddress.ip_address(first)
            b = ipaddress.ip_address(last)
            for network in ipaddress.summarize_address_range(a, b):
                yield f"{network} {country}\n"


def write(path, lines, keep_every):
    with open(path, "w") as f:
        f.writelines(line for i, line in enumerate(lines) if i % keep_every == 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--pyasn", required=True)
    parser.add_argument("--geoip")
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    every = max(1, round(1 / args.scale))
    write(os.path.join(args.dir, "asn4.txt"),
          pyasn_lines(os.path.join(args.pyasn, "ipasn_20140513.dat.gz"), False), every)
    write(os.path.join(args.dir, "asn6.txt"),
          pyasn_lines(os.path.join(args.pyasn, "ipasn6_20151101.dat.gz"), True), every)
    if args.geoip:
        write(os.path.join(args.dir, "country.txt"), country_lines(args.geoip), every)


if __name__ == "__main__":
    main()
