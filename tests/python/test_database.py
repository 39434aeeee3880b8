"""Database: the MaxMind DB files that the format's reference writer makes
(both IP versions in every record size, records of every type), read
through zephryn_net and through Debian's python3-maxminddb, compared
object by object and type by type with the same prefix lengths, for every
network and for addresses in none; fields, iteration, metadata, bad files,
closing, pickling, and threads."""

import ipaddress
import pickle
import random
import threading

import maxminddb
import pytest

import zephryn_net as zn

FILES = ["v4-24.mmdb", "v4-28.mmdb", "v4-32.mmdb", "v6-24.mmdb", "v6-28.mmdb", "v6-32.mmdb"]


def same(ours, theirs, where="record"):
    """Equal, and of the same types all the way down: maxminddb's C reader
    gives bytes as bytearray, its Python reader as bytes, ours as bytes."""
    if isinstance(theirs, bytearray):
        theirs = bytes(theirs)
    assert type(ours) is type(theirs), f"{where}: {type(ours).__name__} against {type(theirs).__name__}"
    if isinstance(theirs, dict):
        assert list(ours) == list(theirs) or sorted(ours) == sorted(theirs), where
        for k in theirs:
            same(ours[k], theirs[k], f"{where}.{k}")
    elif isinstance(theirs, list):
        assert len(ours) == len(theirs), where
        for i, (a, b) in enumerate(zip(ours, theirs)):
            same(a, b, f"{where}[{i}]")
    else:
        assert ours == theirs, f"{where}: {ours!r} against {theirs!r}"


def networks_of(db):
    return [network for network, _ in db]


@pytest.fixture(scope="module", params=FILES)
def pair(request, mmdb_fixtures):
    path = mmdb_fixtures / request.param
    ours = zn.open_database(path)
    c = maxminddb.open_database(str(path), maxminddb.MODE_MMAP_EXT)
    p = maxminddb.open_database(str(path), maxminddb.MODE_MMAP)
    yield ours, c, p
    ours.close()
    c.close()
    p.close()


def test_every_network_and_every_record_as_maxminddb(pair):
    ours, c, p = pair
    networks = list(ours)
    assert len(networks) > 500
    for network, record in networks:
        for address in (network.network_address, network.broadcast_address):
            theirs, length = c.get_with_prefix_len(address)
            same(record, theirs, f"{network} at {address}")
            got, got_length = ours.get_with_prefix_len(address)
            same(got, theirs, str(address))
            assert got_length == length, address
            same(ours.get(address), p.get(address), str(address))
            assert length == network.prefixlen, network


def test_random_addresses_in_and_outside_the_networks(pair):
    ours, c, _ = pair
    rng = random.Random(7)
    ipv6 = ours.metadata().ip_version == 6
    for _ in range(3000):
        if ipv6 and rng.random() < 0.5:
            address = ipaddress.IPv6Address(rng.getrandbits(128))
        else:
            address = ipaddress.IPv4Address(rng.getrandbits(32))
        theirs, length = c.get_with_prefix_len(address)
        got, got_length = ours.get_with_prefix_len(address)
        same(got, theirs, str(address))
        assert got_length == length, address


def test_the_networks_are_in_order_and_apart(pair):
    ours, _, _ = pair
    networks = networks_of(ours)
    # IPv4 first (an IPv6 file's IPv4 networks, below ::/96, as IPv4).
    key = [(n.version, int(n.network_address)) for n in networks]
    assert key == sorted(key)
    for a, b in zip(networks, networks[1:]):
        assert a.version != b.version or int(a.broadcast_address) < int(b.network_address)


def test_metadata_as_maxminddb(pair):
    ours, _, p = pair
    m, t = ours.metadata(), p.metadata()
    for name in ("node_count", "record_size", "ip_version", "database_type", "languages",
                 "binary_format_major_version", "binary_format_minor_version", "build_epoch",
                 "description", "node_byte_size", "search_tree_size"):
        same(getattr(m, name), getattr(t, name), name)


def test_a_field_is_that_part_of_the_record(mmdb_fixtures):
    db = zn.Database(mmdb_fixtures / "v4-24.mmdb")
    for network, record in list(db)[:200]:
        a = network.network_address
        assert db.get(a, field="country.iso_code") == record["country"]["iso_code"]
        assert db.get(a, field=("country", "names", "en")) == record["country"]["names"]["en"]
        subdivisions = record["subdivisions"]
        assert db.get(str(a), field="subdivisions.0.iso_code") == (
            subdivisions[0]["iso_code"] if subdivisions else None)
        assert db.get(int(a), field="subdivisions.9") is None
        assert db.get(a.packed, field="nothing.here") is None
        assert db.get(a, field="country") == record["country"]


def test_addresses_take_every_form(mmdb_fixtures):
    db = zn.Database(mmdb_fixtures / "v6-32.mmdb")
    c = maxminddb.open_database(str(mmdb_fixtures / "v6-32.mmdb"))
    network = next(n for n, _ in db if n.version == 6)
    a = network.network_address
    want = c.get(a)
    for form in (a, str(a), a.packed, int(a)):
        same(db.get(form), want, repr(form))
    assert db.get_with_prefix_len(int(a))[1] == network.prefixlen
    v4 = next(n for n, _ in db if n.version == 4).network_address
    for form in (v4, str(v4), v4.packed, int(v4)):
        same(db.get(form), c.get(v4), repr(form))
    # An IPv4-mapped address is an IPv6 address, as maxminddb has it.
    mapped = ipaddress.IPv6Address("::ffff:" + str(v4))
    same(db.get(mapped), c.get(mapped), str(mapped))
    same(db.get(mapped.packed), c.get(mapped), str(mapped))


def test_an_ipv6_address_in_an_ipv4_file_is_an_error(mmdb_fixtures):
    db = zn.Database(mmdb_fixtures / "v4-28.mmdb")
    with pytest.raises(ValueError, match="IPv6 address in an IPv4-only database"):
        db.get("2001:db8::1")
    with pytest.raises(ValueError, match="IPv6 address in an IPv4-only database"):
        db.get_with_prefix_len(ipaddress.IPv6Address("::ffff:1.2.3.4"))
    assert db.get_many(["2001:db8::1"]) == [None]


@pytest.mark.parametrize("argument, error", [
    ("1.2.3", ValueError), ("", ValueError), (b"\x01\x02\x03", ValueError), (-1, ValueError),
    (1 << 128, ValueError), (1.5, TypeError), (None, TypeError)])
def test_bad_addresses(mmdb_fixtures, argument, error):
    db = zn.Database(mmdb_fixtures / "v6-24.mmdb")
    with pytest.raises(error):
        db.get(argument)


def test_bad_files_are_invalid_database_errors(mmdb_fixtures, tmp_path):
    good = (mmdb_fixtures / "v4-24.mmdb").read_bytes()
    path = tmp_path / "bad.mmdb"
    path.write_bytes(b"not a database at all")
    with pytest.raises(zn.InvalidDatabaseError, match="metadata") as e:
        zn.open_database(path)
    assert isinstance(e.value, ValueError) and str(path) in str(e.value)
    # Cut short, and with bytes changed: an error or a database that reads
    # without a crash, never anything else.
    rng = random.Random(3)
    for cut in list(range(0, len(good), max(1, len(good) // 300))) + [len(good) - 1]:
        path.write_bytes(good[:cut])
        with pytest.raises(zn.InvalidDatabaseError):
            zn.open_database(path)
    for _ in range(300):
        damaged = bytearray(good)
        for _ in range(rng.randint(1, 4)):
            damaged[rng.randrange(len(damaged))] = rng.randrange(256)
        path.write_bytes(bytes(damaged))
        try:
            db = zn.open_database(path)
        except zn.InvalidDatabaseError:
            continue
        for network, record in list(db)[:50]:
            db.get(network.network_address)
        db.get_many([str(ipaddress.IPv4Address(rng.getrandbits(32))) for _ in range(100)])
    with pytest.raises(FileNotFoundError):
        zn.open_database(tmp_path / "none.mmdb")


def test_a_closed_database_is_a_value_error(mmdb_fixtures):
    with zn.Database(mmdb_fixtures / "v4-24.mmdb") as db:
        assert db.get("1.2.3.4") is not None
    assert db.closed
    for call in (lambda: db.get("1.2.3.4"), lambda: db.get_with_prefix_len("1.2.3.4"),
                 db.metadata, lambda: list(db), lambda: db.get_many(["1.2.3.4"]),
                 lambda: db.get_codes(["1.2.3.4"]), lambda: pickle.dumps(db)):
        with pytest.raises(ValueError, match="closed"):
            call()
    db.close()  # again: nothing


@pytest.mark.parametrize("index", ["auto", "tree", "table"])
def test_each_index_answers_alike_and_pickles(mmdb_fixtures, index):
    path = mmdb_fixtures / "v6-28.mmdb"
    db = zn.Database(path, index=index)
    c = maxminddb.open_database(str(path))
    rng = random.Random(index)
    # Past the automatic index's threshold, so that it builds its tables.
    addresses = [str(ipaddress.IPv4Address(rng.getrandbits(32))) for _ in range(40000)]
    addresses += [str(ipaddress.IPv6Address(rng.getrandbits(128))) for _ in range(40000)]
    for a in addresses[:200] + addresses[-200:]:
        same(db.get(a), c.get(a), a)
    many = db.get_many(addresses)
    for a, got in zip(addresses[::97], many[::97]):
        same(got, c.get(a), a)
    for a in addresses[:200] + addresses[-200:]:
        same(db.get(a), c.get(a), a)
        assert db.get_with_prefix_len(a)[1] == c.get_with_prefix_len(a)[1], a
    again = pickle.loads(pickle.dumps(db))
    assert again.path == str(path) and again.get_many(addresses[:500]) == many[:500]
    with pytest.raises(ValueError, match="index"):
        zn.Database(path, index="fast")


def test_records_are_new_objects_each_time(mmdb_fixtures):
    db = zn.Database(mmdb_fixtures / "v4-24.mmdb")
    a = db.get("1.2.3.4")
    a["country"]["iso_code"] = "changed"
    assert db.get("1.2.3.4")["country"]["iso_code"] != "changed"
    many = db.get_many(["1.2.3.4", "1.2.3.4"])
    assert many[0] is not many[1] and many[0] == many[1]


def test_threads_read_one_database_while_it_closes(mmdb_fixtures):
    db = zn.Database(mmdb_fixtures / "v4-32.mmdb")
    rng = random.Random(5)
    addresses = [str(ipaddress.IPv4Address(rng.getrandbits(32))) for _ in range(20000)]
    want = db.get_many(addresses)
    errors = []
    results = []

    def read():
        try:
            for _ in range(5):
                results.append(db.get_many(addresses) == want)
        except ValueError as e:
            if "closed" not in str(e):
                errors.append(e)

    threads = [threading.Thread(target=read) for _ in range(4)]
    for t in threads:
        t.start()
    db.close()
    for t in threads:
        t.join()
    assert not errors and all(results)
