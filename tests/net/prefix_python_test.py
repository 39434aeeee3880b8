#!/usr/bin/env python3
"""Every prefix operation of the library, and the set algorithms that
Python has (summarize_address_range, collapse_addresses, address_exclude),
against Python's ipaddress module.

Random cases, weighted towards the edges (lengths 0, 1, the byte
boundaries, width - 1 and width; addresses at the ends of a network and
one past them), are put to prefix_oracle, which answers with the library,
and to ipaddress; the answers must be the same.

Where ipaddress differs from the library by design, the judge says so and
applies the library's rule instead:
  - it reads a length with leading zeros (/024) and a netmask or hostmask
    after the slash (/255.255.255.0), and a text without a slash as a
    whole-width prefix; the library reads a decimal length only;
  - it reads a scope (fe80::1%3/64), which names an interface, not a
    network;
  - it writes IPv4-mapped addresses as ::ffff:102:304 before Python 3.13;
    the library writes ::ffff:1.2.3.4 (RFC 5952, section 5);
  - it gives a /0 back as the supernet of a /0 at any length, longer ones
    too; a longer length has no supernet;
  - its collapse_addresses and summarize_address_range take one family
    (a TypeError otherwise); the library collapses each family of a list on
    its own and calls a range of two families an error;
  - its address_exclude needs the excluded network inside the other; the
    library's difference takes any two;
  - it has no netmask reader for IPv6, so a mask's length is found among
    the netmasks of every length.

usage: prefix_python_test.py ORACLE [CASES_PER_OPERATION] [SEED]
"""
import ipaddress
import multiprocessing
import random
import subprocess
import sys

WIDTH = {4: 32, 6: 128}
MAX = {4: 2**32 - 1, 6: 2**128 - 1}


def addr(version, value):
    return ipaddress.IPv4Address(value) if version == 4 else ipaddress.IPv6Address(value)


def text(a):
    """The library's text of an ipaddress address."""
    if a.version == 6 and a.ipv4_mapped is not None:
        return "::ffff:" + str(a.ipv4_mapped)
    return str(a)


def prefix_text(a, length):
    return f"{text(a)}/{length}"


def net_text(n):
    return prefix_text(n.network_address, n.prefixlen)


class Gen:
    """Random values weighted towards the edges."""

    def __init__(self, seed):
        self.r = random.Random(seed)

    def version(self):
        return self.r.choice((4, 6))

    def length(self, version, past=False):
        w = WIDTH[version]
        edges = [0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32] if version == 4 else [
            0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 95, 96, 97, 119, 120,
            121, 126, 127, 128]
        if past and self.r.random() < 0.2:
            return self.r.choice((-1, w + 1, w + 2, -2))
        if self.r.random() < 0.6:
            return self.r.choice(edges)
        return self.r.randint(0, w)

    def bits(self, version):
        w = WIDTH[version]
        c = self.r.random()
        if c < 0.1:
            return 0
        if c < 0.2:
            return MAX[version]
        if c < 0.3:  # a mapped or compatible IPv6 address, or a loopback
            return (0xffff << 32 | self.r.getrandbits(32)) if version == 6 else (
                127 << 24 | self.r.getrandbits(24))
        if c < 0.4:  # few bits set: long zero runs
            v = 0
            for _ in range(self.r.randint(1, 3)):
                v |= 1 << self.r.randrange(w)
            return v
        return self.r.getrandbits(w)

    def address_near(self, version, network):
        """An address at an end of the network, one past it, or anywhere."""
        first = int(network.network_address)
        last = int(network.broadcast_address)
        c = self.r.random()
        if c < 0.2:
            v = first
        elif c < 0.4:
            v = last
        elif c < 0.55:
            v = first - 1
        elif c < 0.7:
            v = last + 1
        elif c < 0.85:
            v = self.r.randint(first, last)
        else:
            v = self.bits(version)
        return addr(version, v % (MAX[version] + 1))

    def interface(self, version=None):
        version = version or self.version()
        length = self.length(version)
        return ipaddress.ip_interface((addr(version, self.bits(version)), length))

    def related(self, p):
        """A second prefix, often near the first: nested, adjacent, equal."""
        version = p.version
        c = self.r.random()
        if c < 0.15:
            return self.interface(10 - version)  # the other family
        if c < 0.3:
            return self.interface(version)
        length = self.length(version)
        base = self.address_near(version, p.network)
        return ipaddress.ip_interface((base, length))


def judge_parse(text_bytes):
    """What the three prefix readers must answer, by ipaddress and the
    library's rules where they differ."""
    results = []
    try:
        s = text_bytes.decode("ascii")
    except UnicodeDecodeError:
        s = None
    value = None
    if s is not None and "/" in s:
        address_part, _, length_part = s.partition("/")
        decimal = length_part.isascii() and length_part.isdigit() and (
            length_part == "0" or not length_part.startswith("0"))
        if decimal and "%" not in address_part and "\0" not in s:
            try:
                value = ipaddress.ip_interface(s)
            except ValueError:
                value = None
    for kind in ("Ip", "Ipv4", "Ipv6"):
        ok = value is not None and (kind == "Ip" or f"Ipv{value.version}" == kind)
        results.append(prefix_text(value.ip, value.network.prefixlen) if ok else
                       f"E:PrefixParseError({kind})")
    return "|".join(results)


def mutate(g, s):
    alphabet = "0123456789abcdefABCDEFg.:/%[] +-x"
    s = list(s)
    for _ in range(g.r.randint(1, 3)):
        op = g.r.random()
        pos = g.r.randint(0, len(s))
        if op < 0.4 and s:
            s[min(pos, len(s) - 1)] = g.r.choice(alphabet)
        elif op < 0.7:
            s.insert(pos, g.r.choice(alphabet))
        elif s:
            del s[min(pos, len(s) - 1)]
    return "".join(s)


def parse_texts(g):
    p = g.interface()
    base = prefix_text(p.ip, p.network.prefixlen)
    c = g.r.random()
    if c < 0.3:
        return base
    if c < 0.45:  # a length past the width, with leading zeros, or long
        w = WIDTH[p.version]
        return prefix_text(p.ip, g.r.choice((w + 1, w + 10, "0" + str(p.network.prefixlen), "00",
                                             "1" + "0" * g.r.randint(3, 30), "")))
    if c < 0.55:  # a netmask, a scope, brackets, no length
        forms = [str(p.ip), f"{p.ip}/{p.netmask}", f"[{p.ip}]/{p.network.prefixlen}"]
        if p.version == 6:
            forms.append(f"{p.ip}%{g.r.randint(0, 9)}/{p.network.prefixlen}")
        return g.r.choice(forms)
    return mutate(g, base)


def parse(g, op):
    t = parse_texts(g).encode()
    return f"{op} {t.hex()}", judge_parse(t)


def make(g, op):
    v = g.version()
    a = addr(v, g.bits(v))
    n = g.length(v, past=True)
    exp = prefix_text(a, n) if 0 <= n <= WIDTH[v] else "none"
    return f"{op} {text(a)} {n}", exp


def masked(g, op):
    p = g.interface()
    return f"{op} {prefix_text(p.ip, p.network.prefixlen)}", net_text(p.network)


def contains(g, op):
    p = g.interface()
    a = g.address_near(p.version, p.network) if g.r.random() < 0.85 else g.interface(
        10 - p.version).ip
    return f"{op} {prefix_text(p.ip, p.network.prefixlen)} {text(a)}", str(int(a in p.network))


def within(g, op):
    p = g.interface()
    q = g.related(p)
    try:
        exp = q.network.subnet_of(p.network)
    except TypeError:  # the other family
        exp = False
    return (f"{op} {prefix_text(p.ip, p.network.prefixlen)} "
            f"{prefix_text(q.ip, q.network.prefixlen)}", str(int(exp)))


def overlaps(g, op):
    p = g.interface()
    q = g.related(p)
    exp = p.version == q.version and p.network.overlaps(q.network)
    return (f"{op} {prefix_text(p.ip, p.network.prefixlen)} "
            f"{prefix_text(q.ip, q.network.prefixlen)}", str(int(exp)))


def first(g, op):
    p = g.interface()
    return f"{op} {prefix_text(p.ip, p.network.prefixlen)}", text(p.network.network_address)


def last(g, op):
    p = g.interface()
    return f"{op} {prefix_text(p.ip, p.network.prefixlen)}", text(p.network.broadcast_address)


def prefixof(g, op):
    v = g.version()
    a = addr(v, g.bits(v))
    n = g.length(v, past=True)
    exp = net_text(ipaddress.ip_network((a, n), strict=False)) if 0 <= n <= WIDTH[v] else "none"
    return f"{op} {text(a)} {n}", exp


def supernet(g, op):
    p = g.interface()
    n = g.length(p.version, past=True)
    try:
        # ipaddress gives a /0 back for any new length, even a longer
        # one; a longer one has no supernet.
        longer = n > p.network.prefixlen
        exp = net_text(p.network.supernet(new_prefix=n)) if 0 <= n and not longer else "none"
    except ValueError:
        exp = "none"
    return f"{op} {prefix_text(p.ip, p.network.prefixlen)} {n}", exp


def step(g, op):
    v = g.version()
    p = g.interface(v)
    a = g.address_near(v, p.network)
    try:
        exp = text(a + 1 if op == "next" else a - 1)
    except ipaddress.AddressValueError:
        exp = "none"
    return f"{op} {text(a)}", exp


def netmask(g, op):
    v = g.version()
    n = g.length(v, past=True)
    exp = text(ipaddress.ip_network((addr(v, 0), n)).netmask) if 0 <= n <= WIDTH[v] else "none"
    return f"{op} {v} {n}", exp


def masklen(g, op):
    v = g.version()
    n = g.length(v)
    m = int(ipaddress.ip_network((addr(v, 0), n)).netmask)
    c = g.r.random()
    if c < 0.4:  # one bit flipped, often next to the run's end
        pos = g.r.choice((WIDTH[v] - n, WIDTH[v] - n - 1, g.r.randrange(WIDTH[v])))
        m ^= 1 << (pos % WIDTH[v])
    elif c < 0.5:
        m = g.bits(v)
    n_of = MASKS[v].get(m)
    return f"{op} {text(addr(v, m))}", "none" if n_of is None else str(n_of)


def subnets(g, op):
    p = g.interface()
    w = WIDTH[p.version]
    c = g.r.random()
    if c < 0.6:  # a few subnets, all of them listed
        n = p.network.prefixlen + g.r.randint(0, 4)
    else:
        n = g.length(p.version, past=True)
    if n < p.network.prefixlen or n > w:
        exp = "none"
    else:
        it = p.network.subnets(new_prefix=n)
        listed = [net_text(next(it)) for _ in range(min(16, 2 ** (n - p.network.prefixlen)))]
        exp = " ".join([str(n - p.network.prefixlen)] + listed)
    return f"{op} {prefix_text(p.ip, p.network.prefixlen)} {n}", exp

def summarize(g, op):
    v = g.version()
    p = g.interface(v)
    first = g.address_near(v, p.network)
    c = g.r.random()
    if c < 0.05:
        last = g.interface(10 - v).ip  # the other family
    elif c < 0.15:
        last = addr(v, max(int(first) - g.r.randint(1, 1000), 0))  # reversed, or one address
    else:
        q = g.interface(v)
        last = g.address_near(v, q.network) if c < 0.5 else addr(
            v, min(int(first) + g.r.getrandbits(g.r.randint(0, WIDTH[v])), MAX[v]))
    if first.version != last.version:
        exp = "E:MixedFamilies"
    elif last < first:
        exp = "E:Reversed"
    else:
        exp = " ".join(net_text(n) for n in ipaddress.summarize_address_range(first, last))
    return f"{op} {text(first)} {text(last)}", exp


def collapse(g, op):
    prefixes = []
    for _ in range(g.r.randint(0, 12)):
        if prefixes and g.r.random() < 0.6:
            base = g.r.choice(prefixes)
            c = g.r.random()
            w = WIDTH[base.version]
            n = base.network.prefixlen
            if c < 0.25 and n > 0:  # its other half
                sibling = int(base.network.network_address) ^ (1 << (w - n))
                q = ipaddress.ip_interface((addr(base.version, sibling), n))
            elif c < 0.5 and n < w:  # inside it
                q = ipaddress.ip_interface((g.address_near(base.version, base.network), n + g.r.randint(
                    1, w - n)))
            elif c < 0.7:  # next to it
                after = (int(base.network.broadcast_address) + 1) % (MAX[base.version] + 1)
                q = ipaddress.ip_interface((addr(base.version, after), g.length(base.version)))
            else:
                q = base
        else:
            q = g.interface()
        prefixes.append(q)
    expected = []
    for v in (4, 6):
        nets = [p.network for p in prefixes if p.version == v]
        expected += [net_text(n) for n in ipaddress.collapse_addresses(nets)]
    listed = ",".join(prefix_text(p.ip, p.network.prefixlen) for p in prefixes) or "-"
    return f"{op} {listed}", " ".join(expected)


def exclude(g, op):
    p = g.interface()
    q = g.related(p)
    n, x = p.network, q.network
    if n.version != x.version or not n.overlaps(x):
        exp = [n]
    elif x.supernet_of(n):
        exp = []
    else:
        exp = sorted(n.address_exclude(x))
    return (f"{op} {prefix_text(p.ip, p.network.prefixlen)} {prefix_text(q.ip, q.network.prefixlen)}",
            " ".join(net_text(e) for e in exp))


MASKS = {v: {int(ipaddress.ip_network((addr(v, 0), n)).netmask): n for n in range(WIDTH[v] + 1)}
         for v in (4, 6)}

OPERATIONS = {"parse": parse, "make": make, "masked": masked, "contains": contains,
              "within": within, "overlaps": overlaps, "first": first, "last": last,
              "prefixof": prefixof, "supernet": supernet, "next": step, "prev": step,
              "netmask": netmask, "masklen": masklen, "subnets": subnets,
              "summarize": summarize, "collapse": collapse, "exclude": exclude}


def cases(job):
    """`count` (question, expected answer) pairs of one operation."""
    op, count, seed = job
    g = Gen(seed)
    return [OPERATIONS[op](g, op) for _ in range(count)]


def main():
    oracle = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261218
    # ipaddress takes most of the time: the operations are judged in
    # parallel.
    chunks = 4
    jobs = [(op, count // chunks + (i < count % chunks), f"{seed}/{op}/{i}")
            for op in OPERATIONS for i in range(chunks)]
    with multiprocessing.Pool() as pool:
        qs = [c for batch in pool.map(cases, jobs) for c in batch]
    run = subprocess.run([oracle], input="".join(q + "\n" for q, _ in qs), capture_output=True,
                         text=True, check=False)
    if run.returncode != 0:
        print(f"the oracle failed with status {run.returncode}:\n{run.stderr}", file=sys.stderr)
        return 1
    answers = run.stdout.split("\n")[:-1]
    if len(answers) != len(qs):
        print(f"{len(qs)} questions, {len(answers)} answers", file=sys.stderr)
        return 1
    failures = 0
    per_op = {}
    for (q, expected), got in zip(qs, answers):
        op = q.split(" ", 1)[0]
        per_op[op] = per_op.get(op, 0) + 1
        if got != expected:
            failures += 1
            if failures <= 20:
                print(f"{q}\n  library: {got}\n  ipaddress: {expected}", file=sys.stderr)
    summary = ", ".join(f"{op} {n}" for op, n in per_op.items())
    print(f"{len(qs)} cases ({summary}); {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
