"""Whole columns of addresses: every form a numpy array or a pandas column
takes (uint32 numbers, uint8 rows, S4 and S16 packed bytes, text of U, S
and object), empty, strided and of the other byte order, through
PrefixMap.lookup_many and lookup_codes, PrefixSet.contains_many and
Database.get_many and get_codes, against the one-address calls on the
same addresses; wrong dtypes and shapes; ints as addresses everywhere;
and the module without numpy."""

import ipaddress
import os
import random
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import zephryn_net as zn


def random_addresses(seed, n, v6_share=0.3):
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        if rng.random() < v6_share:
            # Near the table's IPv6 networks half the time.
            out.append(ipaddress.IPv6Address((0x2001_0db8 << 96 | rng.getrandbits(100))
                                             if rng.random() < 0.5 else rng.getrandbits(128)))
        else:
            out.append(ipaddress.IPv4Address(rng.getrandbits(8) << 24 | rng.getrandbits(24)
                                             if rng.random() < 0.5 else rng.getrandbits(32)))
    return out


def forms(addresses):
    """Each array form of the addresses, with which addresses it can hold."""
    v4 = [a for a in addresses if a.version == 4]
    texts = [str(a) for a in addresses]
    yield "uint32", np.array([int(a) for a in v4], dtype=np.uint32), v4
    yield "uint32 big-endian", np.array([int(a) for a in v4], dtype=">u4"), v4
    yield "uint8 rows of 4", np.array([list(a.packed) for a in v4], dtype=np.uint8).reshape(-1, 4), v4
    v6 = [ipaddress.IPv6Address(a) if a.version == 6 else ipaddress.IPv6Address("::ffff:" + str(a))
          for a in addresses]
    yield "uint8 rows of 16", np.array([list(a.packed) for a in v6], dtype=np.uint8).reshape(-1, 16), v6
    yield "S4", np.array([a.packed for a in v4], dtype="S4"), v4
    yield "S16", np.array([a.packed for a in v6], dtype="S16"), v6
    yield "U", np.array(texts), addresses
    yield "S of text", np.array([t.encode() for t in texts]), addresses
    yield "object", np.array(texts, dtype=object), addresses
    yield "pandas Series", pd.Series(texts), addresses
    yield "pandas Index", pd.Index(texts), addresses
    yield "strided uint32", np.repeat(np.array([int(a) for a in v4], dtype=np.uint32), 2)[::2], v4
    yield "strided U", np.repeat(np.array(texts), 3)[::3], addresses
    two = np.full((len(v4), 2), 7, dtype=np.uint32)
    two[:, 0] = [int(a) for a in v4]
    yield "a column of a 2-D array", two[:, 0], v4


@pytest.fixture(scope="module")
def table():
    rng = random.Random(11)
    pairs = {}
    for _ in range(3000):
        if rng.random() < 0.5:
            net = ipaddress.IPv4Network((rng.getrandbits(32), rng.randint(8, 32)), strict=False)
        else:
            net = ipaddress.IPv6Network((0x2001_0db8 << 96 | rng.getrandbits(96), rng.randint(32, 128)),
                                        strict=False)
        pairs[net] = rng.choice(["red", "green", "blue", 7, 7.5, (1, 2)])
    return zn.PrefixMap(pairs), zn.PrefixSet(pairs)


ADDRESSES = random_addresses(1, 5000)
FORMS = [f[0] for f in forms(ADDRESSES)]


@pytest.mark.parametrize("name, column, addresses", list(forms(ADDRESSES)),
                         ids=FORMS)
def test_each_form_answers_as_one_address_at_a_time(table, name, column, addresses):
    m, s = table
    want = [m.get(a, "-") for a in addresses]
    assert m.lookup_many(column, "-") == want
    codes, values = m.lookup_codes(column)
    assert codes.dtype == np.int32 and len(codes) == len(addresses)
    assert [values[c] if c >= 0 else "-" for c in codes] == want
    held = [a in s for a in addresses]
    assert s.contains_many(column) == held
    got = s.contains_many(column, as_array=True)
    assert got.dtype == np.bool_ and got.tolist() == held


@pytest.mark.parametrize("name, column, addresses", list(forms(ADDRESSES[:2000])),
                         ids=FORMS)
def test_each_form_reads_a_database_as_one_address_at_a_time(mmdb_fixtures, name, column, addresses):
    db = zn.Database(mmdb_fixtures / "v6-24.mmdb")
    assert db.get_many(column) == [db.get(a) for a in addresses]
    field = "country.iso_code"
    want = [db.get(a, field=field) for a in addresses]
    assert db.get_many(column, field=field) == want
    codes, values = db.get_codes(column, field)
    assert len(values) == len(set(values))
    assert [values[c] if c >= 0 else None for c in codes] == want
    categorical = pd.Categorical.from_codes(codes, values)
    assert [None if pd.isna(x) else x for x in categorical] == want


def test_empty_columns(table, mmdb_fixtures):
    m, s = table
    db = zn.Database(mmdb_fixtures / "v4-24.mmdb")
    for empty in (np.array([], dtype=np.uint32), np.zeros((0, 4), dtype=np.uint8),
                  np.array([], dtype="S16"), np.array([], dtype="U8"), np.array([], dtype=object),
                  pd.Series([], dtype=object), []):
        assert m.lookup_many(empty) == []
        codes, _ = m.lookup_codes(empty)
        assert codes.shape == (0,) and codes.dtype == np.int32
        assert s.contains_many(empty) == [] and s.contains_many(empty, as_array=True).shape == (0,)
        assert db.get_many(empty) == [] and db.get_codes(empty, "country")[0].shape == (0,)


@pytest.mark.parametrize("column", [
    np.array([1.0, 2.0]), np.array([1, 2], dtype=np.int64), np.array([1, 2], dtype=np.int32),
    np.array([True]), np.array([1], dtype=np.uint16), np.array([1], dtype=np.uint64)],
    ids=["float64", "int64", "int32", "bool", "uint16", "uint64"])
def test_other_dtypes_are_type_errors_that_say_what_is_taken(table, column):
    m, s = table
    for call in (m.lookup_many, m.lookup_codes, s.contains_many):
        with pytest.raises(TypeError, match="uint32 numbers, uint8 rows of 4 or 16 bytes") as e:
            call(column)
        assert str(column.dtype) in str(e.value)


@pytest.mark.parametrize("column", [
    np.zeros((3, 5), dtype=np.uint8), np.zeros(4, dtype=np.uint8), np.zeros((2, 2), dtype=np.uint32),
    np.zeros((2, 2, 4), dtype=np.uint8)], ids=["rows of 5", "uint8 of one dimension",
                                               "uint32 of two", "three dimensions"])
def test_wrong_shapes_are_value_errors(table, column):
    m, s = table
    with pytest.raises(ValueError):
        m.lookup_many(column)
    with pytest.raises(ValueError):
        s.contains_many(column)


@pytest.mark.parametrize("column, quoted", [
    (np.array(["10.0.0.1", "10.0.0.01"]), '"10.0.0.01"'),
    (np.array([b"10.0.0.1", b"10.0.0.1 "]), '"10.0.0.1 "'),
    (np.array(["10.0.0.1", "10.0.0.\u00e9"]), '"10.0.0.\\xc3\\xa9"'),
    (np.array(["10.0.0.1", "10.0.0.1x"], dtype=object), '"10.0.0.1x"'),
    (pd.Series(["::1", "::1::"]), '"::1::"')])
def test_a_text_that_is_no_address_is_quoted(table, column, quoted):
    m, _ = table
    with pytest.raises(ValueError) as e:
        m.lookup_many(column)
    assert str(e.value) == "not an IPv4 or IPv6 address: " + quoted


def test_ints_are_addresses_everywhere(table, mmdb_fixtures):
    m, s = table
    for a in ADDRESSES[:300]:
        assert m.get(int(a)) == m.get(a)
        assert (int(a) in s) == (a in s)
    assert m.lookup_many([int(a) for a in ADDRESSES[:300]]) == m.lookup_many(ADDRESSES[:300])
    # As ipaddress.ip_address reads them: below 2^32 IPv4, else IPv6.
    assert zn.PrefixSet([167772161]) == zn.PrefixSet(["10.0.0.1"])
    assert zn.PrefixSet([(2**32, 2**32 + 3)]) == zn.PrefixSet(["::1:0:0/126"])
    assert zn.summarize_range(0, 255) == [ipaddress.IPv4Network("0.0.0.0/24")]
    assert zn.summarize_range(2**128 - 1, 2**128 - 1) == [ipaddress.IPv6Network(
        "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128")]
    assert zn.PrefixSet([2**64 + 5]) == zn.PrefixSet(["::1:0:0:0:5"])
    for bad in (-1, 2**128, -(2**200)):
        with pytest.raises(ValueError, match="0 to 2\\*\\*128 - 1"):
            m.get(bad)
        with pytest.raises(ValueError):
            zn.PrefixSet([bad])


def test_the_module_imports_without_numpy(tmp_path):
    code = (
        "import sys; sys.modules['numpy'] = None\n"
        "import zephryn_net as zn\n"
        "m = zn.PrefixMap({'10.0.0.0/8': 1})\n"
        "assert m.lookup_many(['10.1.1.1', '11.0.0.1']) == [1, None]\n"
        "assert zn.PrefixSet(['10.0.0.0/8']).contains_many([167772161]) == [True]\n"
        "try:\n"
        "    m.lookup_codes(['10.1.1.1'])\n"
        "except ImportError:\n"
        "    print('ok')\n")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                       cwd=tmp_path, env=dict(os.environ))
    assert r.returncode == 0 and r.stdout == "ok\n", r.stderr


def test_a_column_is_looked_up_while_other_threads_run(table):
    # The lookups release the GIL: a thread that counts meanwhile advances.
    import threading
    m, _ = table
    column = np.random.default_rng(1).integers(0, 2**32, size=3_000_000, dtype=np.uint32)
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(1)

    t = threading.Thread(target=count)
    t.start()
    try:
        codes, _ = m.lookup_codes(column)
    finally:
        done.set()
        t.join()
    assert len(codes) == len(column) and len(ticks) > 0
