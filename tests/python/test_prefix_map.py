"""PrefixMap: its items, lookups of every kind and argument, against
py-radix as the judge on random nested tables and on pyasn's real ones,
pickling, and threads reading one table."""

import gzip
import ipaddress
import os
import pickle
import threading

import pytest
import radix

from conftest import probes_of, random_networks
import zephryn_net as zn


def radix_of(pairs):
    tree = radix.Radix()
    for network, value in pairs:
        tree.add(str(network)).data["value"] = value
    return tree


def judge(m, tree, probes):
    texts = [str(p) for p in probes]
    many = m.lookup_many(texts, default="-")
    for p, text, got in zip(probes, texts, many):
        node = tree.search_best(text)
        want = node.data["value"] if node else "-"
        assert got == want, text
        assert m.get(p, "-") == want
        if node:
            assert m.match(p) == (ipaddress.ip_network(node.prefix), want)
        else:
            assert m.match(p) is None


def test_random_nested_tables_against_py_radix(rng):
    for _ in range(40):
        networks = random_networks(rng, rng.randint(0, 60))
        # Values that repeat, so that neighbours of equal values merge.
        pairs = [(n, rng.randrange(4)) for n in networks]
        m = zn.PrefixMap(pairs)
        # Of two pairs for one network the later wins, as in the tree.
        judge(m, radix_of(pairs), probes_of(rng, networks, 200))
        assert len(m) == len({n for n, _ in pairs})
        assert [n for n, _ in m] == sorted({n for n, _ in pairs},
                                           key=lambda n: (n.version, n.network_address, n.prefixlen))


def test_covering_and_covered_against_a_scan(rng):
    for _ in range(30):
        networks = random_networks(rng, rng.randint(0, 60))
        m = zn.PrefixMap((n, i) for i, n in enumerate(networks))
        entries = list(m)
        asked = list(networks)
        for n in networks:
            if n.prefixlen > 0:
                asked.append(n.supernet())
            if n.prefixlen < n.max_prefixlen:
                asked.append(next(n.subnets()))
        asked += [ipaddress.ip_network("0.0.0.0/0"), ipaddress.ip_network("::/0")]
        for q in asked:
            above = sorted(((n, v) for n, v in entries if n.version == q.version
                            and q.subnet_of(n)), key=lambda e: e[0].prefixlen)
            below = [(n, v) for n, v in entries if n.version == q.version and n.subnet_of(q)]
            assert m.covering(q) == above, q
            assert m.covered(q) == below, q
    # Host bits masked, text taken, IPv4 and IPv6 apart.
    m = zn.PrefixMap({"10.0.0.0/8": "a", "10.1.0.0/16": "b", "::/0": "c"})
    assert m.covering("10.1.2.3/16") == [(ipaddress.ip_network("10.0.0.0/8"), "a"),
                                          (ipaddress.ip_network("10.1.0.0/16"), "b")]
    assert m.covered("10.255.0.0/8") == [(ipaddress.ip_network("10.0.0.0/8"), "a"),
                                          (ipaddress.ip_network("10.1.0.0/16"), "b")]
    assert m.covering("::ffff:10.1.0.0/112") == [(ipaddress.ip_network("::/0"), "c")]
    assert m.covered("11.0.0.0/8") == []
    with pytest.raises(ValueError):
        m.covering("10.0.0.0/33")


def pyasn_pairs(name):
    import pyasn  # noqa: PLC0415 (Debian's package, for its data only)
    data = os.path.join(os.path.dirname(os.path.dirname(pyasn.__file__)), "data", name)
    with gzip.open(data, "rt") as f:
        for line in f:
            if line.startswith(";") or not line.strip():
                continue
            prefix, asn = line.split()
            yield prefix, int(asn)


@pytest.mark.parametrize("name", ["ipasn_20140513.dat.gz", "ipasn6_20151101.dat.gz"])
def test_pyasns_real_tables_against_py_radix(rng, name):
    pairs = list(pyasn_pairs(name))
    m = zn.PrefixMap(pairs)
    tree = radix_of(pairs)
    chosen = [ipaddress.ip_network(p) for p, _ in rng.sample(pairs, 2000)]
    judge(m, tree, probes_of(rng, chosen, 2000))


def test_keys_and_values_of_every_form():
    value = object()
    m = zn.PrefixMap([
        ("10.0.0.0/8", 1),
        (ipaddress.ip_network("10.1.0.0/16"), 2),
        ("10.2.3.4", 3),             # a bare address: that address's network
        ("10.9.9.9/16", 4),          # host bits masked
        ["2001:db8::/32", value],    # a list pair
        ("::ffff:0:0/96", "mapped"),
    ])
    assert m["10.200.0.1"] == 1 and m["10.1.0.1"] == 2 and m["10.2.3.4"] == 3
    assert m["10.2.3.5"] == 1 and m["10.9.0.1"] == 4
    assert m[b"\x0a\x01\x00\x01"] == 2 and m[ipaddress.ip_address("10.1.0.1")] == 2
    assert m["2001:db8::1"] is value
    # A mapped address is looked up among the IPv6 prefixes.
    assert m["::ffff:10.1.0.1"] == "mapped" and "::ffff:11.0.0.1" in m
    assert "11.0.0.1" not in m
    assert m.exact("10.1.0.0/16") == 2 and m.exact("10.1.2.3/16") == 2
    assert m.exact("10.1.0.0/17") is None and m.exact(ipaddress.ip_network("10.0.0.0/8")) == 1
    assert zn.PrefixMap({"10.0.0.0/8": "a"})["10.0.0.1"] == "a"


def test_equal_values_of_other_types_stay_apart():
    # Equal ints and strs may be kept once, but never across types: True,
    # 1 and 1.0 are equal and hash alike, and each comes back as given.
    shared = [1]
    m = zn.PrefixMap([("10.0.0.0/8", 1), ("11.0.0.0/8", True), ("12.0.0.0/8", 1.0),
                      ("13.0.0.0/8", "1"), ("14.0.0.0/8", b"1"), ("15.0.0.0/8", shared),
                      ("16.0.0.0/8", [1]), ("2001:db8::/32", 1), ("2001:db9::/32", True)])
    got = [m[f"{n}.0.0.1"] for n in range(10, 17)] + [m["2001:db8::1"], m["2001:db9::1"]]
    assert [type(v) for v in got] == [int, bool, float, str, bytes, list, list, int, bool]
    assert got[5] is shared and got[6] is not shared and got[6] == [1]


def test_the_later_pair_of_one_network_wins():
    m = zn.PrefixMap([("10.0.0.0/8", "first"), ("10.0.0.1/8", "second"), ("::/0", 1)])
    assert len(m) == 2 and m["10.0.0.1"] == "second"


def test_errors():
    m = zn.PrefixMap({"10.0.0.0/8": 1})
    with pytest.raises(KeyError) as error:
        m["11.0.0.1"]
    assert error.value.args == ("11.0.0.1",)
    with pytest.raises(ValueError) as error:
        m["11.0.0.256"]
    assert '"11.0.0.256"' in str(error.value)
    with pytest.raises(TypeError):
        m[11.0]
    with pytest.raises(ValueError):
        m.lookup_many(["10.0.0.1", "010.0.0.1"])
    with pytest.raises(ValueError) as error:
        zn.PrefixMap([("10.0.0.0/8", 1), ("10.0.0.0/33", 2)])
    assert '"10.0.0.0/33"' in str(error.value)
    with pytest.raises(TypeError):
        zn.PrefixMap([("10.0.0.0/8", 1, 2)])
    with pytest.raises(TypeError):
        zn.PrefixMap([(17, 1)])
    skipped = zn.PrefixMap([("10.0.0.0/8", 1), ("nope", 2), ("::/0", 3)], skip_invalid=True)
    assert skipped.skipped == 1 and [str(n) for n, _ in skipped] == ["10.0.0.0/8", "::/0"]


def test_empty_table():
    m = zn.PrefixMap()
    assert len(m) == 0 and not m and list(m) == []
    assert m.get("10.0.0.1") is None and m.match("::1") is None and "::1" not in m
    assert m.lookup_many(["10.0.0.1", "::1"], default=0) == [0, 0]
    assert repr(m) == "PrefixMap({})"


def test_pickle_and_repr():
    m = zn.PrefixMap({"10.0.0.0/8": ["a"], "2001:db8::/32": {"b": 2}})
    back = pickle.loads(pickle.dumps(m))
    assert type(back) is zn.PrefixMap and list(back) == list(m)
    assert repr(m) == "PrefixMap({'10.0.0.0/8': ['a'], '2001:db8::/32': {'b': 2}})"


def test_threads_read_one_table(rng):
    networks = random_networks(rng, 3000)
    m = zn.PrefixMap((n, i) for i, n in enumerate(networks))
    probes = [str(p) for p in probes_of(rng, networks[:500], 5000)]
    want = m.lookup_many(probes)
    results = []

    def read():
        for _ in range(20):
            results.append(m.lookup_many(probes) == want and
                           [m.get(p) for p in probes[:200]] == want[:200])

    threads = [threading.Thread(target=read) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [True] * 160
