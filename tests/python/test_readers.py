"""parse_address, parse_network and summarize_range, against the strict
grammar and against ipaddress as the judge of the values."""

import ipaddress

import pytest

import zephryn_net as zn


@pytest.mark.parametrize(
    "text",
    ["0.0.0.0", "192.0.2.1", "255.255.255.255", "::", "::1", "2001:db8::1", "::ffff:192.0.2.1",
     "2001:db8:0:0:1:0:0:1", "fe80::1:2:3:4"],
)
def test_parse_address_reads_what_ipaddress_reads(text):
    got = zn.parse_address(text)
    assert got == ipaddress.ip_address(text)
    assert type(got) is type(ipaddress.ip_address(text))


@pytest.mark.parametrize(
    "text",
    [
        # leading zeros and short forms
        "010.0.0.1", "1.2.3.04", "1.2.3", "1.2.3.4.5", "0x1.2.3.4",
        # out of range
        "256.0.0.1", "1:2:3:4:5:6:7:8:9", "12345::",
        # anything around the address
        " 1.2.3.4", "1.2.3.4 ", "1.2.3.4/32", "[::1]", "fe80::1%eth0", "",
    ],
)
def test_parse_address_rejects_and_quotes_the_text(text):
    with pytest.raises(ValueError) as error:
        zn.parse_address(text)
    assert '"' + text + '"' in str(error.value)


def test_a_long_text_is_cut_in_the_message():
    with pytest.raises(ValueError) as error:
        zn.parse_address("1" * 1000)
    assert "..." in str(error.value) and len(str(error.value)) < 300


@pytest.mark.parametrize("argument", [None, 17, b"\x01\x02\x03\x04", ipaddress.ip_address("1.2.3.4")])
def test_parse_address_takes_only_text(argument):
    with pytest.raises(TypeError):
        zn.parse_address(argument)


def test_parse_network_strict_and_not():
    assert zn.parse_network("192.0.2.0/24") == ipaddress.ip_network("192.0.2.0/24")
    assert zn.parse_network("2001:db8::/32") == ipaddress.ip_network("2001:db8::/32")
    with pytest.raises(ValueError, match="host bits"):
        zn.parse_network("192.0.2.1/24")
    assert zn.parse_network("192.0.2.1/24", strict=False) == ipaddress.ip_network("192.0.2.0/24")
    assert zn.parse_network("2001:db8::1/0", strict=False) == ipaddress.ip_network("::/0")
    for bad in ["192.0.2.0/33", "192.0.2.0/024", "192.0.2.0", "2001:db8::/129", "10/8", "::/"]:
        with pytest.raises(ValueError):
            zn.parse_network(bad)


def test_summarize_range_against_ipaddress(rng):
    for _ in range(300):
        version = rng.choice([4, 6])
        width = 32 if version == 4 else 128
        a, b = sorted([rng.getrandbits(width), rng.getrandbits(width)])
        if rng.random() < 0.3:
            b = min(a + rng.randrange(1000), (1 << width) - 1)
        first = (ipaddress.IPv4Address if version == 4 else ipaddress.IPv6Address)(a)
        last = type(first)(b)
        assert zn.summarize_range(str(first), str(last)) == list(
            ipaddress.summarize_address_range(first, last))
    v6 = ipaddress.IPv6Address
    assert zn.summarize_range(v6(0), v6((1 << 128) - 1)) == [ipaddress.ip_network("::/0")]
    assert zn.summarize_range(b"\x00" * 4, b"\xff" * 4) == [ipaddress.ip_network("0.0.0.0/0")]


def test_summarize_range_errors():
    with pytest.raises(ValueError, match="past"):
        zn.summarize_range("10.0.0.2", "10.0.0.1")
    with pytest.raises(ValueError, match="IPv4 and an IPv6"):
        zn.summarize_range("10.0.0.1", "::1")
    with pytest.raises(ValueError, match="4 or 16 bytes"):
        zn.summarize_range(b"\x01\x02\x03", "10.0.0.1")
    with pytest.raises(TypeError):
        zn.summarize_range(1.5, 2)


def test_version_is_the_projects():
    assert isinstance(zn.__version__, str) and zn.__version__.count(".") == 2
