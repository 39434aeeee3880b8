"""PrefixSet: its items, its errors, its algebra against ipaddress as the
judge on random lists of both families, and what it holds."""

import ipaddress
import pickle

import pytest

from conftest import random_networks
import zephryn_net as zn

V4 = ipaddress.IPv4Network
V6 = ipaddress.IPv6Network


def collapsed(networks):
    """The normal form as ipaddress makes it: IPv4 first, in order."""
    v4 = [n for n in networks if n.version == 4]
    v6 = [n for n in networks if n.version == 6]
    return list(ipaddress.collapse_addresses(v4)) + list(ipaddress.collapse_addresses(v6))


def addresses_of(networks):
    out = set()
    for n in networks:
        out.update(range(int(n.network_address), int(n.broadcast_address) + 1))
    return out


@pytest.mark.parametrize(
    "item, prefixes",
    [
        ("192.0.2.0/24", ["192.0.2.0/24"]),
        ("192.0.2.1/24", ["192.0.2.0/24"]),
        ("192.0.2.1", ["192.0.2.1/32"]),
        ("2001:db8::1", ["2001:db8::1/128"]),
        ("192.0.2.1-192.0.2.6", ["192.0.2.1/32", "192.0.2.2/31", "192.0.2.4/31", "192.0.2.6/32"]),
        ("10.0.0.0 - 10.0.0.255", ["10.0.0.0/24"]),
        ("10.0.0.0/8  # a comment", ["10.0.0.0/8"]),
        (ipaddress.ip_address("192.0.2.1"), ["192.0.2.1/32"]),
        (ipaddress.ip_network("2001:db8::/32"), ["2001:db8::/32"]),
        (b"\xc0\x00\x02\x01", ["192.0.2.1/32"]),
        (b"\x20\x01\x0d\xb8" + bytes(12), ["2001:db8::/128"]),
        (("10.0.0.0", ipaddress.ip_address("10.0.0.3")), ["10.0.0.0/30"]),
        ((b"\x00" * 16, "::3"), ["::/126"]),
    ],
)
def test_each_form_of_item(item, prefixes):
    assert zn.PrefixSet([item]).prefixes() == prefixes


@pytest.mark.parametrize(
    "item, why",
    [
        ("", "not an address, prefix or range"),
        ("# only a comment", "not an address, prefix or range"),
        ("010.0.0.1", "not an address, prefix or range"),
        ("10.0.0.0/33", "not an address, prefix or range"),
        ("10.0.0.9-10.0.0.1", "first address is past its last"),
        ("10.0.0.1-::1", "an IPv4 and an IPv6 address"),
        (("10.0.0.9", "10.0.0.1"), "first address is past its last"),
        (("10.0.0.1", "::1"), "an IPv4 and an IPv6 address"),
    ],
)
def test_items_that_are_no_entry(item, why):
    with pytest.raises(ValueError, match=why):
        zn.PrefixSet([item])
    # The same item among others, and not in a list of text alone.
    with pytest.raises(ValueError, match=why):
        zn.PrefixSet(iter(["10.0.0.0/8", item]))
    skipped = zn.PrefixSet(["10.0.0.0/8", item, "::/0"], skip_invalid=True)
    assert skipped.skipped == 1 and skipped.prefixes() == ["10.0.0.0/8", "::/0"]


def test_a_bad_text_item_is_quoted():
    with pytest.raises(ValueError) as error:
        zn.PrefixSet(["10.0.0.0/8", "10.0.0.256"])
    assert '"10.0.0.256"' in str(error.value)


@pytest.mark.parametrize("item", [None, 1.5, ("10.0.0.1",), {"10.0.0.1"}])
def test_items_of_no_items_type(item):
    with pytest.raises(TypeError):
        zn.PrefixSet([item])
    with pytest.raises(ValueError):
        zn.PrefixSet([b"\x01\x02"])


def test_normal_form_and_the_algebra_against_ipaddress(rng):
    for _ in range(60):
        a_nets = random_networks(rng, rng.randint(0, 40))
        b_nets = random_networks(rng, rng.randint(0, 40))
        # Items as text in one and as ipaddress networks in the other.
        a = zn.PrefixSet([str(n) for n in a_nets])
        b = zn.PrefixSet(b_nets)
        assert list(a) == collapsed(a_nets)
        assert a.ranges() == ranges_of([n for n in a_nets if n.version == 4]) + ranges_of(
            [n for n in a_nets if n.version == 6])
        assert len(b) == len(collapsed(b_nets))
        assert a.num_addresses == sum(n.num_addresses for n in collapsed(a_nets))
        for version in (4, 6):
            av = [n for n in a_nets if n.version == version]
            bv = [n for n in b_nets if n.version == version]
            if sum(n.num_addresses for n in av + bv) > 1 << 16:
                continue  # too many addresses to judge one by one
            sa, sb = addresses_of(av), addresses_of(bv)
            pick = [n for n in (a | b) if n.version == version]
            assert addresses_of(pick) == sa | sb
            pick = [n for n in (a & b) if n.version == version]
            assert addresses_of(pick) == sa & sb
            pick = [n for n in (a - b) if n.version == version]
            assert addresses_of(pick) == sa - sb
            pick = [n for n in (a ^ b) if n.version == version]
            assert addresses_of(pick) == sa ^ sb
        assert a | b == a.union(b_nets) == zn.PrefixSet(a_nets + b_nets)
        assert (a & b) == a.intersection(b) and (a - b) == a.difference(b_nets)
        assert (a ^ b) == a.symmetric_difference(b_nets) == (a | b) - (a & b)
        assert (a <= b) == ((a - b) == zn.PrefixSet())
        assert (a >= b) == ((b - a) == zn.PrefixSet())
        assert a.isdisjoint(b) == (len(a & b) == 0)
        assert a & b <= a <= a | b
        probes = [n.network_address for n in a_nets + b_nets] + [
            n.broadcast_address for n in a_nets + b_nets]
        probes += [ipaddress.ip_address(int(p) + 1) for p in probes
                   if int(p) + 1 < (1 << p.max_prefixlen)]
        for p in probes:
            held = any(p in n for n in a_nets)
            assert (p in a) == held
            assert (str(p) in a) == held
        assert a.contains_many([str(p) for p in probes]) == [p in a for p in probes]
        assert a.contains_many(probes) == [p in a for p in probes]


def test_ranges_are_maximal():
    # Touching prefixes that no longer merge into one are one range; a gap
    # of one address parts two.
    s = zn.PrefixSet(["10.0.0.0/24", "10.0.1.0/25", "10.0.1.129", "10.0.2.0/24", "::/1",
                      "8000::/1", "255.255.255.255"])
    assert s.ranges() == [("10.0.0.0", "10.0.1.127"), ("10.0.1.129", "10.0.1.129"),
                          ("10.0.2.0", "10.0.2.255"), ("255.255.255.255", "255.255.255.255"),
                          ("::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")]
    assert s.num_addresses == 256 + 128 + 1 + 256 + 1 + (1 << 128)


def ranges_of(networks):
    """The maximal ranges of networks of one family, as text pairs."""
    out = []
    for n in collapsed(networks):
        first, last = int(n.network_address), int(n.broadcast_address)
        if out and out[-1][1] + 1 == first:
            out[-1][1] = last
        else:
            out.append([first, last])
    cls = type(networks[0].network_address) if networks else None
    return [(str(cls(a)), str(cls(b))) for a, b in out]


def test_whole_spaces_count_exactly():
    assert zn.PrefixSet(["0.0.0.0/0"]).num_addresses == 1 << 32
    assert zn.PrefixSet(["::/0", "0.0.0.0/0"]).num_addresses == (1 << 128) + (1 << 32)
    assert zn.PrefixSet(["::/1", "::1"]).num_addresses == 1 << 127
    assert zn.PrefixSet().num_addresses == 0


def test_networks_are_inside_only_when_all_of_them_is():
    s = zn.PrefixSet(["10.0.0.0/24", "10.0.1.0/25", "2001:db8::/32"])
    assert "10.0.0.0/24" in s and "10.0.0.128/25" in s and V4("10.0.1.0/25") in s
    assert "10.0.1.0/24" not in s  # its upper half is not
    assert "10.0.0.0/23" not in s
    assert "10.0.0.5/24" in s  # host bits masked
    assert V6("2001:db8:1::/48") in s and "2001:db8::/31" not in s
    assert "9.255.255.255/32" not in s


def test_mapped_ipv6_is_in_no_ipv4_network():
    s = zn.PrefixSet(["192.0.2.0/24"])
    assert "192.0.2.1" in s
    assert "::ffff:192.0.2.1" not in s
    assert ipaddress.ip_address("::ffff:192.0.2.1") not in s


MAPPED = ipaddress.IPv6Address("::ffff:192.0.2.1")


# An IPv4-mapped address is IPv6 in every form an item takes: made into
# IPv4 by any of them, the set would hold 192.0.2.1.
@pytest.mark.parametrize("item", [
    "::ffff:192.0.2.1",
    MAPPED,
    MAPPED.packed,
    int(MAPPED),
    ipaddress.IPv6Network("::ffff:192.0.2.1/128"),
    (MAPPED, MAPPED),
    ("::ffff:192.0.2.1", "::ffff:192.0.2.1"),
], ids=["text", "ipaddress", "packed", "int", "network", "pair", "text pair"])
def test_a_mapped_address_stays_ipv6_in_every_item_form(item):
    s = zn.PrefixSet([item])
    assert list(s) == [ipaddress.IPv6Network("::ffff:192.0.2.1/128")]
    assert MAPPED in s and "::ffff:192.0.2.1" in s
    assert "192.0.2.1" not in s and ipaddress.IPv4Address("192.0.2.1") not in s


def test_operators_take_only_sets():
    s = zn.PrefixSet(["10.0.0.0/8"])
    for op in (lambda: s | ["10.0.0.0/8"], lambda: s & {"x"}, lambda: s - 1, lambda: s <= []):
        with pytest.raises(TypeError):
            op()
    assert s != ["10.0.0.0/8"]
    # 10.0.0.0/8 and 11.0.0.0/8 are the halves of 10.0.0.0/7.
    assert s.union(["11.0.0.0/8"], zn.PrefixSet(["::/0"])).prefixes() == ["10.0.0.0/7", "::/0"]
    assert s.difference().prefixes() == ["10.0.0.0/8"]


def test_equal_sets_hash_alike_and_pickle():
    a = zn.PrefixSet(["10.0.0.0/25", "10.0.0.128/25", "::/0"])
    b = zn.PrefixSet(["10.0.0.0/24", "::/1", "8000::/1"])
    assert a == b and hash(a) == hash(b) and len({a, b}) == 1
    assert hash(a) != hash(zn.PrefixSet(["10.0.0.0/24"]))
    back = pickle.loads(pickle.dumps(a))
    assert back == a and type(back) is zn.PrefixSet
    assert repr(a) == "PrefixSet(['10.0.0.0/24', '::/0'])"
    assert repr(zn.PrefixSet([f"10.0.{i}.1" for i in range(0, 40, 2)])).endswith(", ...])")


def test_contains_takes_the_address_forms():
    s = zn.PrefixSet(["192.0.2.0/24"])
    assert b"\xc0\x00\x02\x07" in s and ipaddress.ip_address("192.0.2.7") in s
    with pytest.raises(ValueError):
        "192.0.2.256" in s  # noqa: B015
    with pytest.raises(TypeError):
        1.5 in s  # noqa: B015
    with pytest.raises(ValueError):
        s.contains_many(["192.0.2.1", "nope"])
