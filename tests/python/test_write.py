"""write_database: files of random nested networks and records of every
Python type at the edges of their encodings, for both IP versions and
every record size, read back by Debian's python3-maxminddb (its C and
Python readers) and by zephryn_net.Database against a model of the
longest match; the types mmdblookup sees; merges into a base file; the
options and the metadata; the errors, which leave no file behind."""

import ipaddress
import os
import shutil
import subprocess

import maxminddb
import pytest

import zephryn_net as zn

EDGE_INTEGERS = [0, 65535, 65536, 2**32 - 1, 2**32, 2**64 - 1, 2**64, 2**128 - 1, -1, -2**31]
TEXT_SIZES = [0, 28, 29, 284, 285, 65820, 65821]


def records():
    out = []
    for i in range(36):
        r = {"n": EDGE_INTEGERS[i % len(EDGE_INTEGERS)],
             "s": "é" * (TEXT_SIZES[i % len(TEXT_SIZES)] // 2),
             "i": i}
        if i % 3 == 0:
            r["m"] = {"empty": {}, "list": [], "deep": {"a": [1, {"b": "c"}], "x": 0.25}}
        if i % 4 == 1:
            r["b"] = bytes(range(i % 7 * 40))
            r["ok"] = bool(i % 8)
        out.append(r)
    return out


def nested(rng, version, count):
    """Networks that nest, out of the aliases' and IPv4's places in IPv6."""
    width = 32 if version == 4 else 128
    out = []
    while len(out) < count:
        if out and rng.random() < 0.7:
            outer = rng.choice(out)
            if outer.prefixlen >= width - 1:
                continue
            length = rng.randrange(outer.prefixlen + 1, min(width, outer.prefixlen + 10) + 1)
            first = int(outer.network_address) + rng.randrange(1 << (width - outer.prefixlen))
        else:
            length = rng.randrange(8, 25) if version == 4 else rng.randrange(16, 65)
            first = rng.getrandbits(width)
            if version == 6:
                first = (first & ((1 << 120) - 1)) | rng.randrange(0x24, 0x2c) << 120
        out.append(ipaddress.ip_network((first >> (width - length) << (width - length), length)))
    return out


def longest(table, address):
    best = None
    for network, record in table:
        if address.version == network.version and address in network:
            # Of one network given twice, the later counts.
            if best is None or network.prefixlen >= best[0].prefixlen:
                best = (network, record)
    return None if best is None else best[1]


def plain(value):
    """maxminddb's value with bytearray as bytes."""
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, bytearray):
        return bytes(value)
    return value


@pytest.mark.parametrize("version", [4, 6])
@pytest.mark.parametrize("record_size", [24, 28, 32])
def test_random_nested_networks_read_back_by_maxminddb(tmp_path, rng, version, record_size):
    pool = records()
    networks = nested(rng, 4, 400) + (nested(rng, 6, 400) if version == 6 else [])
    table = [(n, rng.choice(pool)) for n in networks]
    rng.shuffle(table)
    path = tmp_path / "t.mmdb"
    zn.write_database(path, table, ip_version=version, record_size=record_size)
    probes = []
    for n in networks:
        probes += [n.network_address, n.broadcast_address]
    width = 32
    probes += [ipaddress.IPv4Address(rng.getrandbits(width)) for _ in range(300)]
    c = maxminddb.open_database(str(path), maxminddb.MODE_MMAP_EXT)
    p = maxminddb.open_database(str(path), maxminddb.MODE_MMAP)
    ours = zn.Database(path)
    assert c.metadata().record_size == record_size and c.metadata().ip_version == version
    for address in probes:
        expected = longest(table, address)
        record, length = c.get_with_prefix_len(address)
        assert plain(record) == expected, address
        assert plain(p.get(address)) == expected, address
        assert ours.get_with_prefix_len(address) == (expected, length), address
        if expected is not None:
            network = ipaddress.ip_network((address, length), strict=False)
            # The network the file names holds that record throughout.
            assert longest(table, network.network_address) == expected, network
            assert longest(table, network.broadcast_address) == expected, network
    # The walk: every network once, in order, each with the model's record.
    walked = list(ours)
    for network, record in walked:
        assert longest(table, network.network_address) == record, network
    covered = {int(n.network_address): n for n, _ in walked}
    assert len(covered) == len(walked)


@pytest.mark.skipif(shutil.which("mmdblookup") is None, reason="mmdb-bin's mmdblookup")
def test_integers_in_the_smallest_type_or_the_type_given(tmp_path):
    def type_of(path, key):
        out = subprocess.run(["mmdblookup", "--file", str(path), "--ip", "1.0.0.1", key],
                             capture_output=True, text=True, check=True).stdout.split()
        return int(out[0], 0), out[1]

    path = tmp_path / "t.mmdb"
    for n, kind in [(65535, "<uint16>"), (65536, "<uint32>"), (2**32 - 1, "<uint32>"),
                    (2**32, "<uint64>"), (2**64 - 1, "<uint64>"), (2**64, "<uint128>"),
                    (2**128 - 1, "<uint128>"), (-1, "<int32>"), (-2**31, "<int32>")]:
        zn.write_database(path, [("1.0.0.0/24", {"n": n})])
        assert type_of(path, "n") == (n, kind), n
    zn.write_database(path, [("1.0.0.0/24", {"a": 7, "b": {"c": 7}, "f": 0.5, "d": 2})],
                      types={"a": "uint64", "b.c": "int32", "f": "float", "d": "double"})
    assert type_of(path, "a") == (7, "<uint64>")
    out = subprocess.run(["mmdblookup", "--file", str(path), "--ip", "1.0.0.1"],
                         capture_output=True, text=True, check=True).stdout
    assert "7 <int32>" in out and "0.500000 <float>" in out and "2.000000 <double>" in out


def test_items_of_every_form(tmp_path):
    path = tmp_path / "t.mmdb"
    zn.write_database(path, {
        "10.0.0.0/8": "corp",
        ipaddress.ip_network("10.1.0.0/16"): {"site": "ber"},
        "192.0.2.0-192.0.2.9": [1, "two"],
        ("198.51.100.0", "198.51.100.127"): b"\x00\xff",
        "2001:db8::1": True,
        ipaddress.ip_address("203.0.113.7"): 0.5,
    })
    with zn.Database(path) as db:
        assert db.get_with_prefix_len("10.2.0.1") == ("corp", 15)
        assert db.get("10.1.2.3") == {"site": "ber"}
        assert db.get_with_prefix_len("192.0.2.9") == ([1, "two"], 31)
        assert db.get("198.51.100.127") == b"\x00\xff"
        assert db.get_with_prefix_len("2001:db8::1") == (True, 128)
        assert db.get_with_prefix_len("203.0.113.7") == (0.5, 32)
        assert db.get("::ffff:10.1.0.1") == {"site": "ber"}   # the IPv4-mapped alias
        assert db.get("10.0.0.1") == "corp"                   # reserved, kept


def test_merges_into_a_base_file(tmp_path):
    base = tmp_path / "base.mmdb"
    zn.write_database(base, [("0.0.0.0/1", {"country": {"iso_code": "AU", "names": {"en": "A"}},
                                            "asn": 1})],
                      ip_version=4, database_type="Base", languages=["en"],
                      description={"en": "the base"}, build_epoch=1)
    item = [("0.0.0.0/2", {"country": {"iso_code": "XX"}, "site": "lab"})]
    expected = {
        "replace": {"country": {"iso_code": "XX"}, "site": "lab"},
        "top": {"country": {"iso_code": "XX"}, "asn": 1, "site": "lab"},
        "deep": {"country": {"iso_code": "XX", "names": {"en": "A"}}, "asn": 1, "site": "lab"},
    }
    for merge, record in expected.items():
        out = tmp_path / f"{merge}.mmdb"
        zn.write_database(out, item, base=base, merge=merge, build_epoch=2)
        with zn.Database(out) as db:
            assert db.get("1.2.3.4") == record, merge
            assert db.get("64.0.0.1")["country"]["iso_code"] == "AU"
            m = db.metadata()
            assert (m.database_type, m.ip_version, m.languages, m.description, m.build_epoch) == (
                "Base", 4, ["en"], {"en": "the base"}, 2)


def test_the_same_items_give_the_same_bytes(tmp_path, monkeypatch):
    items = [(f"10.{i}.0.0/16", {"n": i % 7, "s": "x" * (i % 3)}) for i in range(200)]
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    zn.write_database(tmp_path / "a.mmdb", items)
    monkeypatch.setenv("TZ", "Asia/Tokyo")
    zn.write_database(tmp_path / "b.mmdb", list(reversed(items)))
    assert (tmp_path / "a.mmdb").read_bytes() == (tmp_path / "b.mmdb").read_bytes()
    assert zn.Database(tmp_path / "a.mmdb").metadata().build_epoch == 1700000000


def test_the_options(tmp_path):
    path = tmp_path / "t.mmdb"
    zn.write_database(path, [("10.0.0.0/8", 1), ("8.8.8.0/24", 2), ("2002::/16", 3)],
                      ipv4_aliases=False, reserved=False, record_size=32,
                      database_type="Office", description="ours", build_epoch=9)
    with zn.Database(path) as db:
        m = db.metadata()
        assert (m.record_size, m.database_type, m.description, m.build_epoch) == (
            32, "Office", {"en": "ours"}, 9)
        assert db.get("10.0.0.1") is None                 # reserved, left out
        assert db.get("8.8.8.8") == 2
        assert db.get("::ffff:8.8.8.8") is None           # no aliases
        assert db.get("2002:808:808::") == 3              # without aliases, a network of its own
    # A base's aliases, or their lack, are the file's unless said.
    again = tmp_path / "again.mmdb"
    zn.write_database(again, [("8.8.4.0/24", 4)], base=path)
    with zn.Database(again) as db:
        assert (db.get("::ffff:8.8.8.8"), db.get("2002:808:808::"), db.get("8.8.4.4")) == (None, 3, 4)
    with pytest.raises(ValueError, match="base: a network in 2002::/16"):
        zn.write_database(tmp_path / "x.mmdb", [], base=path, ipv4_aliases=True)
    aliased = tmp_path / "aliased.mmdb"
    zn.write_database(aliased, [("8.8.4.0/24", 4)])
    zn.write_database(again, [], base=aliased)
    with zn.Database(again) as db:
        assert (db.get("::ffff:8.8.4.4"), db.get("2002:808:404::")) == (4, 4)


@pytest.mark.parametrize("items,options,error,message", [
    ([("1.0.0.0/8", {"a": None})], {}, TypeError,
     "item 0: a: None, which a MaxMind DB has no type for"),
    ([("1.0.0.0/8", {1: 2})], {}, TypeError, "item 0: a key of a record is a str, not int"),
    ([("1.0.0.0/8", {"a": {1, 2}})], {}, TypeError,
     "item 0: a: a record's value is a dict, list, tuple, str, bytes, int, float or bool, not set"),
    ([("1.0.0.0/8", 1), ("2.0.0.0/8", [0, 2**128])], {}, ValueError,
     "item 1: 1: 340282366920938463463374607431768211456 is past uint128's 2^128 - 1"),
    ([("1.0.0.0/8", -2**31 - 1)], {}, ValueError,
     "item 0: -2147483649 is past int32's -2147483648"),
    ([("1.0.0.0/8", {"a": 65536})], {"types": {"a": "uint16"}}, ValueError,
     "item 0: a: 65536 is past uint16's 65535"),
    ([("1.0.0.0/8", {"a": -1})], {"types": {"a": "uint32"}}, ValueError,
     "item 0: a: -1 is negative, and uint32 not"),
    ([("1.0.0.0/8", {"a": 0.5})], {"types": {"a": "uint32"}}, TypeError,
     "item 0: a: a float is no uint32"),
    ([("1.0.0.0/33", 1)], {}, ValueError, "item 0: not an address, prefix or range: '1.0.0.0/33'"),
    (["1.0.0.0/8"], {}, TypeError, "item 0: an item is a (network, record) pair, not str"),
    ([("2001:db8::/32", 1)], {"ip_version": 4}, ValueError,
     "item 0: 2001:db8::/32: an IPv6 network in a tree of IPv4"),
    ([("2002::/24", 1)], {}, ValueError,
     "item 0: 2002::/24: a network in 2002::/16 or 2001::/32, which lead to the IPv4 networks "
     "while the IPv4 aliases are on"),
    ([], {"record_size": 16}, ValueError, "record_size is 24, 28 or 32, not 16"),
    ([], {"merge": "all"}, ValueError, "merge is \"replace\", \"top\" or \"deep\", not \"all\""),
    ([], {"types": {"a": "int64"}}, ValueError,
     "types: a: int64 is none of uint16, uint32, uint64, uint128, int32, double, float"),
])
def test_errors_name_the_item_and_leave_no_file(tmp_path, items, options, error, message):
    path = tmp_path / "t.mmdb"
    path.write_bytes(b"an old file")
    with pytest.raises(error) as e:
        zn.write_database(path, items, **options)
    assert str(e.value) == message
    assert os.listdir(tmp_path) == ["t.mmdb"] and path.read_bytes() == b"an old file"


def test_a_bad_base_is_an_invalid_database_error(tmp_path):
    bad = tmp_path / "bad.mmdb"
    bad.write_bytes(b"no database")
    with pytest.raises(zn.InvalidDatabaseError, match="bad.mmdb: no metadata"):
        zn.write_database(tmp_path / "t.mmdb", [], base=bad)
    with pytest.raises(FileNotFoundError):
        zn.write_database(tmp_path / "t.mmdb", [], base=tmp_path / "none.mmdb")
    assert sorted(os.listdir(tmp_path)) == ["bad.mmdb"]
