#!/usr/bin/env python3
"""What people write without zephryn-net: a loop over python3-maxminddb
that reads addresses a line at a time and writes each with its network
and one field of its record, as `zephryn-net lookup --field PATH` does.

usage: mmdb_lookup.py FILE.mmdb PATH < ADDRESSES > ANSWERS
"""
import ipaddress
import sys

import maxminddb


def main():
    reader = maxminddb.open_database(sys.argv[1], maxminddb.MODE_MMAP_EXT)
    path = sys.argv[2].split(".")
    out = sys.stdout
    for line in sys.stdin:
        address = line.strip()
        record, length = reader.get_with_prefix_len(address)
        if record is None:
            out.write(f"{address} -\n")
            continue
        value = record
        for key in path:
            value = value.get(key) if isinstance(value, dict) else None
            if value is None:
                break
        network = ipaddress.ip_network(f"{address}/{length}", strict=False)
        out.write(f"{address} {network} {'-' if value is None else value}\n")


if __name__ == "__main__":
    main()
