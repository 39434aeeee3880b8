#!/usr/bin/env python3
"""Enrich a column of client addresses with a country from a MaxMind DB
file and an AS from a prefix table, over a Dask cluster: the same code on
a laptop's LocalCluster and on a cluster of many machines.

Each partition of the data frame is a pandas frame; its address column
goes to the library whole (no Python object an address), and the answers
come back as codes and the values they number, made into columns with
one numpy step. The database and the table are sent to each worker once
and shared by all its tasks (the database as its path, opened there).

Here the partitions are made on the workers, as a log's files would be
read there: random client addresses, as text or as IPv4 numbers. The
result is the count of addresses of each country and AS.

usage: enrich_with_dask.py MMDB TABLE [--addresses N] [--workers K]
                           [--partitions P] [--form text|number]
                           [--field PATH] [--check]
  MMDB        a .mmdb file (GeoLite2-Country, DB-IP, your own)
  TABLE       a "PREFIX VALUE" table, one a line (an origin-AS table)
  --addresses addresses to enrich (default 10^6)
  --workers   worker processes of the LocalCluster (default 4)
  --form      the addresses as text ("192.0.2.1", the default) or numbers
  --field     the field of a record (default country.iso_code)
  --check     also enrich every partition in this process with pandas, and
              compare the frames
"""
import argparse
import sys
import time

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
from distributed import Client, LocalCluster

import zephryn_net as zn


def read_table(path):
    """A PrefixMap of a "PREFIX VALUE" file."""
    pairs = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and not line.startswith("#"):
                pairs.append((parts[0], parts[1]))
    return zn.PrefixMap(pairs)


def make_partition(seed, n, form):
    """A partition of n random client addresses, as text or as numbers."""
    numbers = np.random.default_rng(seed).integers(0, 2**32, size=n, dtype=np.uint32)
    if form == "number":
        return pd.DataFrame({"address": numbers})
    text = [f"{a >> 24}.{a >> 16 & 255}.{a >> 8 & 255}.{a & 255}" for a in numbers.tolist()]
    return pd.DataFrame({"address": pd.Series(text, dtype=object)})


def column_of(codes, values, index):
    """The values of codes as a column, None for -1 (the last element)."""
    return pd.Series(np.asarray(values + [None], dtype=object)[codes], index=index)


def enrich(part, database, table, field):
    """One partition: its addresses looked up as a column, the answers as
    columns beside them. (In one pandas frame, pd.Categorical.from_codes
    makes the codes a categorical column at once.)"""
    out = part.copy()
    out["country"] = column_of(*database.get_codes(part["address"], field), part.index)
    out["asn"] = column_of(*table.lookup_codes(part["address"]), part.index)
    return out


def partitions_of(n, partitions):
    """The (seed, size) of each partition of n addresses."""
    sizes = [n // partitions + (1 if i < n % partitions else 0) for i in range(partitions)]
    return list(enumerate(sizes))


def enriched_frame(client, mmdb, table, n, partitions, form, field):
    """The enriched data frame, lazily: partitions made on the workers."""
    database = client.scatter(zn.Database(mmdb), broadcast=True)
    shared = client.scatter(table, broadcast=True)
    parts = [dask.delayed(make_partition)(seed, size, form)
             for seed, size in partitions_of(n, partitions)]
    meta = enrich(make_partition(0, 0, form), zn.Database(mmdb), table, field)
    data = dd.from_delayed(parts, meta=make_partition(0, 0, form))
    return data.map_partitions(enrich, database, shared, field, meta=meta)


def counts(frame):
    """Addresses of each country and AS."""
    return frame.groupby(["country", "asn"], dropna=False).size()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mmdb")
    parser.add_argument("table")
    parser.add_argument("--addresses", type=int, default=10**6)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--partitions", type=int, default=0)
    parser.add_argument("--form", choices=["text", "number"], default="text")
    parser.add_argument("--field", default="country.iso_code")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()

    table = read_table(args.table)
    partitions = args.partitions or 4 * args.workers
    # Loopback only, no dashboard: nothing listens beyond this machine.
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=None) as cluster, Client(cluster) as client:
        frame = enriched_frame(client, args.mmdb, table, args.addresses, partitions, args.form,
                               args.field)
        start = time.perf_counter()
        result = counts(frame).compute()
        seconds = time.perf_counter() - start
        print(f"{args.addresses} addresses enriched by {args.workers} workers in {seconds:.2f} s")
        print(result.sort_values(ascending=False).head(10).to_string())
        if not args.check:
            return 0
        # Every partition again, in this process, with pandas alone.
        whole = frame.compute()
    database = zn.Database(args.mmdb)
    alone = pd.concat([enrich(make_partition(seed, size, args.form), database, table, args.field)
                       for seed, size in partitions_of(args.addresses, partitions)])
    same = whole.reset_index(drop=True).equals(alone.reset_index(drop=True))
    print("the same as pandas alone" if same else "NOT the same as pandas alone")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
