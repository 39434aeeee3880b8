#!/usr/bin/env python3
"""py-radix, the slow baseline of the prefix-table benchmark, in process:
the country table loaded into a radix.Radix, then search_best for each of
the addresses prefix_map_bench wrote, its answers checked against ours
before it is timed (the median of five passes over all of them).

Prints one line: the table's build time, py-radix's time a lookup, and
ours (from prefix_map_bench, on the same addresses) as a ratio.

usage: prefix_map_radix.py TABLE OUT_DIR
  TABLE    make_tables.py's country.txt
  OUT_DIR  where prefix_map_bench wrote country_probes.txt,
           country_answers.txt and country_ours_ns.txt
"""
import os
import sys
import time

import radix


def main():
    table, out = sys.argv[1], sys.argv[2]
    start = time.perf_counter()
    tree = radix.Radix()
    for line in open(table):
        prefix, country = line.split()
        tree.add(prefix).data["country"] = country
    build = time.perf_counter() - start

    probes = [line.strip() for line in open(os.path.join(out, "country_probes.txt"))]
    expected = [line.strip() for line in open(os.path.join(out, "country_answers.txt"))]
    search_best = tree.search_best
    for address, want in zip(probes, expected):
        node = search_best(address)
        got = node.data["country"] if node is not None else "-"
        if got != want:
            sys.exit(f"py-radix answers {got} for {address}, ours {want}")

    times = []
    for _ in range(5):
        start = time.perf_counter()
        for address in probes:
            search_best(address)
        times.append((time.perf_counter() - start) / len(probes))
    radix_ns = sorted(times)[2] * 1e9
    ours_ns = float(open(os.path.join(out, "country_ours_ns.txt")).read())
    print(f"country py-radix: build {build:.1f} s; {radix_ns:.0f} ns a lookup, in Python, "
          f"on {len(probes)} addresses inside the prefixes | ours {ours_ns:.1f} ns, "
          f"{radix_ns / ours_ns:.0f}x faster; py-radix answers as ours on every address")


if __name__ == "__main__":
    main()
