"""Shared pieces of the Python module's tests: random lists of networks
weighted to what shows a set or a table wrong (nesting, neighbours, the
ends of the space), and the module as installed, never the source tree."""

import ipaddress
import os
import pathlib
import random
import subprocess

import pytest

import zephryn_net


def pytest_report_header(config):
    return f"zephryn_net {zephryn_net.__version__} from {os.path.dirname(zephryn_net.__file__)}"


def random_network(rng, version):
    width = 32 if version == 4 else 128
    kind = rng.random()
    if kind < 0.1:
        # The ends of the space.
        length = rng.randint(0, width)
        address = 0 if rng.random() < 0.5 else (1 << width) - 1
    elif kind < 0.6:
        # A few small regions, so that networks nest and touch.
        region = rng.randrange(4) << (width - 8)
        length = rng.randint(8, min(width, 20 if version == 4 else 24))
        address = region | rng.getrandbits(width - 8)
    else:
        length = rng.randint(0, width)
        address = rng.getrandbits(width)
    network_class = ipaddress.IPv4Network if version == 4 else ipaddress.IPv6Network
    return network_class((address, length), strict=False)


def random_networks(rng, n):
    return [random_network(rng, 4 if rng.random() < 0.5 else 6) for _ in range(n)]


def probes_of(rng, networks, n):
    """The first and last address of each network and the one after it,
    and `n` random addresses of either family."""
    out = []
    for net in networks:
        out += [net.network_address, net.broadcast_address]
        last = (1 << net.max_prefixlen) - 1
        if int(net.broadcast_address) < last:
            out.append(ipaddress.ip_address(int(net.broadcast_address) + 1)
                       if net.version == 6 else ipaddress.IPv4Address(int(net.broadcast_address) + 1))
    for _ in range(n):
        width = rng.choice([32, 128])
        cls = ipaddress.IPv4Address if width == 32 else ipaddress.IPv6Address
        out.append(cls(rng.getrandbits(width)))
    return out


@pytest.fixture
def rng(request):
    # One seed a test, named, so that a failure can be run again.
    return random.Random(request.node.name)


@pytest.fixture(scope="session")
def mmdb_fixtures(tmp_path_factory):
    """The MaxMind DB files of the library's own tests, written here by the
    format's reference writer (Debian's libmaxmind-db-writer-perl)."""
    out = tmp_path_factory.mktemp("mmdb")
    script = pathlib.Path(__file__).parent.parent / "net" / "mmdb" / "write_fixtures.pl"
    subprocess.run(["perl", str(script), str(out)], check=True)
    return out
