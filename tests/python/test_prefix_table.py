"""PrefixTable: a dict of networks against a dict and a scan, and against
py-radix, on the same random changes; its errors, pickling, freezing, and
lookup_many in one thread while another changes the table."""

import gc
import ipaddress
import pickle
import sys
import threading
import weakref

import pytest
import radix

from conftest import probes_of, random_network, random_networks
import zephryn_net as zn


def longest(model, address):
    """The (network, value) of the longest network of `model` holding
    `address`, or None: a scan."""
    best = None
    for network, value in model.items():
        if network.version == address.version and address in network:
            if best is None or network.prefixlen > best[0].prefixlen:
                best = (network, value)
    return best


def holding(model, network):
    """The networks of `model` that hold all of `network`, widest first."""
    return sorted(((n, v) for n, v in model.items()
                   if n.version == network.version and network.subnet_of(n)),
                  key=lambda e: e[0].prefixlen)


def check(t, model, rng):
    assert len(t) == len(model)
    assert list(t) == sorted(model.items(), key=lambda e: (e[0].version, e[0]))
    for a in probes_of(rng, model, 20):
        want = longest(model, a)
        assert t.match(a) == want
        assert t.get(a) == (want[1] if want else None)
        assert (a in t) == (want is not None)
    for net in rng.sample(sorted(model, key=lambda n: (n.version, n)), min(5, len(model))):
        assert t.exact(net) == model[net]
        assert t.covering(net) == holding(model, net)
        inside = sorted(((n, v) for n, v in model.items()
                         if n.version == net.version and n.subnet_of(net)),
                        key=lambda e: e[0])
        assert t.covered(net) == inside
        wider = net.supernet() if net.prefixlen > 0 else net
        assert t.match(wider) == (holding(model, wider)[-1] if holding(model, wider) else None)


def test_dict_behaviour_against_a_dict_and_a_scan(rng):
    t = zn.PrefixTable()
    model = {}
    pool = random_networks(rng, 120)
    for step in range(1500):
        net = rng.choice(pool)
        what = rng.random()
        if what < 0.35:
            value = rng.randrange(1000)
            t[str(net)] = value
            model[net] = value
        elif what < 0.55:
            if net in model:
                del t[net]
                del model[net]
            else:
                with pytest.raises(KeyError):
                    del t[net]
        elif what < 0.65:
            assert t.pop(net, "none") == model.pop(net, "none")
        elif what < 0.7:
            assert t.setdefault(net, step) == model.setdefault(net, step)
        elif what < 0.85:
            batch = {rng.choice(pool): rng.randrange(1000) for _ in range(rng.randint(0, 30))}
            if rng.random() < 0.5:
                t.update(batch)
            else:
                t.update((str(k), v) for k, v in batch.items())
            model.update(batch)
        elif what < 0.87:
            t.clear()
            model.clear()
        if step % 25 == 0:
            check(t, model, rng)
    check(t, model, rng)


def test_the_same_changes_as_py_radix(rng):
    t = zn.PrefixTable()
    tree = radix.Radix()
    pool = random_networks(rng, 300)
    for step in range(3000):
        net = rng.choice(pool)
        if rng.random() < 0.6:
            t[net] = step
            tree.add(str(net)).data["value"] = step
        elif tree.search_exact(str(net)) is not None:
            del t[net]
            tree.delete(str(net))
        if step % 100 == 0:
            probes = probes_of(rng, [ipaddress.ip_network(n.prefix) for n in tree], 50)
            want = [tree.search_best(str(a)) for a in probes]
            assert t.lookup_many(probes) == [w.data["value"] if w else None for w in want]
    assert len(t) == len(tree.prefixes())


def test_keys_lookups_and_errors():
    t = zn.PrefixTable([("192.0.2.77/24", "net"), ("192.0.2.1", "host")])
    # Host bits masked; a bare address is its /32, in every form.
    assert t.exact("192.0.2.0/24") == "net"
    for key in ["192.0.2.1", ipaddress.IPv4Address("192.0.2.1"), b"\xc0\x00\x02\x01",
                0xc0000201, ipaddress.IPv4Network("192.0.2.1/32")]:
        assert t.exact(key) == "host"
    assert t["192.0.2.1"] == "host" and t["192.0.2.2"] == "net"
    # A network as the key: the longest entry that holds all of it.
    assert t["192.0.2.0/25"] == "net"
    assert t.match(ipaddress.ip_network("192.0.2.0/30")) == (
        ipaddress.ip_network("192.0.2.0/24"), "net")
    assert t.get("192.0.0.0/16") is None and "192.0.0.0/16" not in t
    with pytest.raises(KeyError):
        t["198.51.100.1"]
    with pytest.raises(KeyError):
        t.pop("198.51.100.0/24")
    with pytest.raises(ValueError, match='"10.0.0.256/8"'):
        t["10.0.0.256/8"] = 1
    with pytest.raises(ValueError, match='"nonsense"'):
        t.get("nonsense")
    with pytest.raises(TypeError):
        t[1.5] = 1
    with pytest.raises(TypeError):
        t.update([("10.0.0.0/8",)])
    # A batch with one bad item changes nothing.
    before = list(t)
    with pytest.raises(ValueError):
        t.update({"10.0.0.0/8": 1, "bad": 2})
    with pytest.raises(TypeError):
        t.update([("10.0.0.0/8", 1), (None, 2)])
    assert list(t) == before
    # An IPv4-mapped address is IPv6.
    t["::ffff:192.0.2.0/120"] = "mapped"
    assert t["::ffff:192.0.2.1"] == "mapped" and t["192.0.2.1"] == "host"


def test_pickle_freeze_and_repr(rng):
    t = zn.PrefixTable((n, i) for i, n in enumerate(random_networks(rng, 200)))
    again = pickle.loads(pickle.dumps(t))
    assert list(again) == list(t)
    frozen = t.freeze()
    assert isinstance(frozen, zn.PrefixMap) and list(frozen) == list(t)
    # The frozen table does not change with the table.
    first = list(t)[0][0]
    del t[first]
    assert frozen.exact(first) is not None and t.exact(first) is None
    assert repr(zn.PrefixTable({"10.0.0.0/8": 1})) == "PrefixTable({'10.0.0.0/8': 1})"


def test_values_are_let_go():
    # A value's references: the table's go when it is changed or dropped.
    value = object()
    base = sys.getrefcount(value)
    t = zn.PrefixTable({"10.0.0.0/8": value})
    t["10.1.0.0/16"] = value
    t.update({"10.2.0.0/16": value, "2001:db8::/32": value})
    assert t["10.1.2.3"] is value
    del t["10.1.0.0/16"]
    t.pop("10.2.0.0/16")
    t["2001:db8::/32"] = "other"
    len(t)
    assert sys.getrefcount(value) == base + 1  # 10.0.0.0/8's
    del t
    gc.collect()
    assert sys.getrefcount(value) == base


class Held:
    pass


def test_a_value_the_table_alone_holds_is_freed():
    # Its last reference goes after a change that replaces it, and when
    # the table goes.
    t = zn.PrefixTable({"10.0.0.0/8": Held(), "10.1.0.0/16": Held()})
    first = weakref.ref(t["10.1.2.3"])
    second = weakref.ref(t["10.2.0.0/16"])
    t["10.1.0.0/16"] = 1
    len(t)
    gc.collect()
    assert first() is None and second() is not None
    del t
    gc.collect()
    assert second() is None


def test_prefix_map_answers_networks_and_bare_addresses():
    m = zn.PrefixMap({"10.0.0.0/8": "a", "10.1.0.0/16": "b", "10.1.2.3": "host"})
    assert m["10.1.0.0/24"] == "b" and m["10.0.0.0/9"] == "a"
    assert m.match("10.1.2.0/31") == (ipaddress.ip_network("10.1.0.0/16"), "b")
    assert m.get(ipaddress.ip_network("10.1.2.3/32")) == "host"
    assert "11.0.0.0/8" not in m and m.get("0.0.0.0/0") is None
    assert m.exact("10.1.2.3") == "host" and m.exact(ipaddress.ip_address("10.1.2.3")) == "host"
    with pytest.raises(KeyError):
        m["0.0.0.0/0"]
    with pytest.raises(ValueError, match='"10.1.2.3/33"'):
        m["10.1.2.3/33"]


def test_lookup_many_sees_the_table_as_it_began(rng):
    # Two contents of the same networks, each with a default route of
    # both families, and values tagged by content: one update() turns the
    # one into the other, and every answer of one call is of one of them.
    contents = []
    nets = random_networks(rng, 300)
    for tag in range(2):
        items = {n: (tag, i) for i, n in enumerate(nets)}
        items[ipaddress.ip_network("0.0.0.0/0")] = (tag, -1)
        items[ipaddress.ip_network("::/0")] = (tag, -2)
        contents.append(items)
    t = zn.PrefixTable(contents[0])
    probes = [random_network(rng, rng.choice([4, 6])).network_address for _ in range(20000)]
    stop = threading.Event()
    seen = []

    def reader():
        while not stop.is_set():
            values = t.lookup_many(probes)
            seen.append({tag for tag, _ in values})

    thread = threading.Thread(target=reader)
    thread.start()
    try:
        for i in range(200):
            t.update(contents[(i + 1) % 2])
    finally:
        stop.set()
        thread.join()
    assert seen and all(len(tags) == 1 for tags in seen)
