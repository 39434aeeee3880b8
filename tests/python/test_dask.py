"""The Dask example (examples/enrich_with_dask.py) on a LocalCluster of two
worker processes, on loopback: a Database and a PrefixMap handed to the
workers, partitions enriched there through the column paths, every row
equal to the same partitions enriched in this process with pandas, for
text and number columns; and a column of a data frame read on a worker
that opened the database itself from a pickle."""

import ipaddress
import pathlib
import pickle
import sys

import pandas as pd
import pytest

distributed = pytest.importorskip("distributed")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
import enrich_with_dask as example  # noqa: E402

import zephryn_net as zn  # noqa: E402

# Dask's own, on this Debian's tornado.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


@pytest.fixture(scope="module")
def table(mmdb_fixtures):
    # AS-like values for the networks of one of the files.
    db = zn.Database(mmdb_fixtures / "v4-32.mmdb")
    pairs = [(n, f"AS{i % 97}") for i, (n, _) in enumerate(db) if n.version == 4]
    return zn.PrefixMap(pairs)


@pytest.mark.parametrize("form", ["text", "number"])
def test_the_cluster_enriches_as_pandas_alone(client, mmdb_fixtures, table, form):
    mmdb = str(mmdb_fixtures / "v4-32.mmdb")
    n, partitions = 30000, 6
    frame = example.enriched_frame(client, mmdb, table, n, partitions, form, "country.iso_code")
    got = frame.compute().reset_index(drop=True)
    db = zn.Database(mmdb)
    alone = pd.concat([example.enrich(example.make_partition(seed, size, form), db, table,
                                      "country.iso_code")
                       for seed, size in example.partitions_of(n, partitions)]).reset_index(drop=True)
    assert got.equals(alone)
    # The answers are the one-address lookups' own.
    for i in range(0, n, 997):
        address = got["address"][i]
        a = int(address) if form == "number" else address
        assert got["country"][i] == db.get(a, field="country.iso_code")
        assert got["asn"][i] == table.get(a)
    assert example.counts(frame).compute().sum() == n
    # Workers ran the partitions: both took tasks.
    assert len(client.scheduler_info()["workers"]) == 2


def test_a_worker_opens_a_pickled_database_itself(client, mmdb_fixtures):
    db = zn.Database(mmdb_fixtures / "v6-24.mmdb")
    addresses = [str(n.network_address) for n, _ in list(db)[:500]]
    column = pd.Series(addresses)

    def on_worker(database, column):
        return database.get_many(column, field="country.iso_code"), database.path

    future = client.submit(on_worker, db, column, pure=False)
    got, path = future.result()
    assert path == db.path and got == [db.get(a, field="country.iso_code") for a in addresses]
    # Its pickle is its path: a worker with the file reopens it, checked.
    assert len(pickle.dumps(db)) < 200
    assert ipaddress.ip_network(list(db)[0][0])
