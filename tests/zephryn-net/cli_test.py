#!/usr/bin/env python3
"""Runs zephryn-net over a table of command lines, each with its files and
standard input, and checks the exact standard output, the exit status and
standard error (exactly, or a part of it); then a closed standard output.

usage: cli_test.py ZEPHRYN_NET VERSION [EMULATOR ...]

The emulator command, if given, runs the program (wine for a Windows
build). The files of each case are written to a scratch folder, which is
the program's working folder.
"""
import os
import subprocess
import sys
import tempfile

LIST = (b"# the office\n"
        b"10.0.0.0/24\n"
        b"10.0.1.0/24   # and the lab\n"
        b"\n"
        b"10.0.2.0 - 10.0.3.255\r\n"
        b"  192.0.2.7\t\n"
        b"2001:db8::/33\n"
        b"2001:db8:8000::-2001:db8:ffff:ffff:ffff:ffff:ffff:ffff\n")
MERGED = b"10.0.0.0/22\n192.0.2.7/32\n2001:db8::/32\n"
TABLE = (b"1.0.0.0/24 AU\n"
         b"1.0.1.0 - 1.0.3.255  CN  # a range\n"
         b"1.0.2.0/24 Two words\n"
         b"2001:db8::/32 ZZ\n"
         b"1.0.0.0/24 AU again\n")


def mmdb_value(v):
    """The MaxMind DB encoding of a str, an int (uint32), a dict or a list."""
    def head(kind, size):
        assert size < 29
        if kind > 7:
            return bytes([size, kind - 7])
        return bytes([kind << 5 | size])
    if isinstance(v, str):
        b = v.encode()
        return head(2, len(b)) + b
    if isinstance(v, bool):
        return head(14, int(v))
    if isinstance(v, int):
        b = v.to_bytes(4, "big").lstrip(b"\0")
        return head(6, len(b)) + b
    if isinstance(v, dict):
        return head(7, len(v)) + b"".join(mmdb_value(k) + mmdb_value(x) for k, x in v.items())
    return head(11, len(v)) + b"".join(mmdb_value(x) for x in v)


def mmdb_file(first_half, second_half=None, corrupt=False):
    """An IPv4 MaxMind DB of one node, 24-bit records: 0.0.0.0/1 has the
    first record, 128.0.0.0/1 the second (or nothing)."""
    data = mmdb_value(first_half)
    second = 1  # the node count: no data
    if second_half is not None:
        second = 1 + 16 + len(data)
        data += mmdb_value(second_half)
    first = 1 + 16 + (len(data) + 5 if corrupt else 0)
    tree = first.to_bytes(3, "big") + second.to_bytes(3, "big")
    meta = {"node_count": 1, "record_size": 24, "ip_version": 4,
            "binary_format_major_version": 2, "database_type": "Test", "build_epoch": 1}
    return tree + bytes(16) + data + b"\xab\xcd\xefMaxMind.com" + mmdb_value(meta)


MMDB_BAD = mmdb_file({"a": 1}, corrupt=True)
MMDB = mmdb_file({"country": {"iso_code": "AU", "names": {"en": "Australia"}}, "asn": 13335,
                  "tags": ["a", "b \\ \"c\""], "anycast": True},
                 {"country": {"iso_code": "US"}})
# An overlay of one network, and what MMDB's networks are past it.
OVERLAY = b'0.0.0.0/2 {"country":{"iso_code":"XX"},"site":"lab"}\n'
MMDB_REST = (b'64.0.0.0/2 {"country":{"iso_code":"AU","names":{"en":"Australia"}},"asn":13335,'
             b'"tags":["a","b \\\\ \\"c\\""],"anycast":true}\n'
             b'128.0.0.0/1 {"country":{"iso_code":"US"}}\n')
CSV = (b"network,geoname_id,country\r\n"
       b"1.0.0.0/24,2077456,\"Australia, the \"\"land\"\"\"\r\n"
       b"1.0.1.0/24,,China\r\n"
       b"2001:db8::/32,123,\"Nowhere\"\r\n")
LOG = (b"alpha 10.0.0.1 first\n"
       b"beta 10.9.0.1 outside\r\n"
       b"gamma GET [2001:db8::5]:443\n"
       b"delta 1.2.3.4.5 and 01.2.3.4\n"
       b"epsilon src:10.0.1.7:80, 10.0.2.9.\n"
       b"no address at all\n")


def case(name, args, out=b"", status=0, err=b"", err_part=None, stdin=b"", files=None,
         creates=(), then=(), env=None, out_part=None):
    """A command line and what it must do. `creates` names the files it
    writes (every other file of the folder must be as it was, and none
    other made: no partial output is left); `then` is (args, out) pairs
    run after it, to read what it wrote; `env` is added to the
    environment. With `out_part`, standard output need only hold it."""
    return dict(name=name, args=args, out=out, out_part=out_part, status=status, err=err,
                err_part=err_part,
                stdin=stdin, files=files or {}, creates=set(creates), then=list(then),
                env=env or {})


# The moment a file written says it was built, so that its metadata is known.
EPOCH = {"SOURCE_DATE_EPOCH": "1700000000"}
# A table of "entry value" lines for convert --to mmdb: nested networks
# (the longest wins, whatever the order), a range, JSON values of each
# kind, a value of two words, both families.
WRITE_TABLE = (b"10.1.0.0/16 {\"site\":\"ber\",\"floor\":3,\"tags\":[\"a\",\"b\"]}\n"
               b"10.0.0.0/8 corp\n"
               b"192.0.2.0-192.0.2.130 lab two\n"
               b"198.51.100.0/24 {\"n\":70000,\"big\":18446744073709551616,\"neg\":-5,"
               b"\"x\":0.5,\"ok\":true,\"e\":{}}\n"
               b"2001:db8::/32 [1,\"two\",[]]\n")
WRITE_TABLE_TEXT = (b"10.0.0.0/16 \"corp\"\n"
                    b"10.1.0.0/16 {\"site\":\"ber\",\"floor\":3,\"tags\":[\"a\",\"b\"]}\n"
                    b"10.2.0.0/15 \"corp\"\n10.4.0.0/14 \"corp\"\n10.8.0.0/13 \"corp\"\n"
                    b"10.16.0.0/12 \"corp\"\n10.32.0.0/11 \"corp\"\n10.64.0.0/10 \"corp\"\n"
                    b"10.128.0.0/9 \"corp\"\n"
                    b"192.0.2.0/25 \"lab two\"\n192.0.2.128/31 \"lab two\"\n"
                    b"192.0.2.130/32 \"lab two\"\n"
                    b"198.51.100.0/24 {\"n\":70000,\"big\":18446744073709551616,\"neg\":-5,"
                    b"\"x\":0.5,\"ok\":true,\"e\":{}}\n"
                    b"2001:db8::/32 [1,\"two\",[]]\n")
# GeoLite2's layout of an AS table, with a column of a path.
ASN_CSV = (b"network,autonomous_system_number,autonomous_system_organization,location.latitude\r\n"
           b"1.0.0.0/24,13335,\"Cloudflare, Inc.\",37.75\r\n"
           b"1.0.4.0/22,38803,,\r\n"
           b"1.0.8.0/24,,,\r\n")


def cases(version):
    f = {"list.txt": LIST}
    return [
        # merge: every form of entry, comments, blanks, CR LF, both families.
        case("merge a file", ["merge", "list.txt"], MERGED, files=f),
        case("merge standard input", ["merge"], MERGED, stdin=LIST),
        case("merge -", ["merge", "-"], MERGED, stdin=LIST),
        case("merge two files", ["merge", "list.txt", "b.txt"],
             b"10.0.0.0/22\n10.0.4.0/24\n192.0.2.7/32\n2001:db8::/32\n",
             files={"list.txt": LIST, "b.txt": b"10.0.4.0/24\n"}),
        case("merge a file and standard input", ["merge", "b.txt", "-"], b"0.0.0.0/0\n::/0\n",
             stdin=b"0.0.0.0/1\n::/0\n", files={"b.txt": b"128.0.0.0/1\n"}),
        case("merge out of order, overlapping, host bits", ["merge", "o.txt"],
             b"10.0.0.0/8\n172.16.0.0/12\n",
             files={"o.txt": b"172.16.9.9/12\n10.1.0.0/16\n10.200.3.4/8\n10.0.0.1\n"}),
        case("merge an empty list: status 1", ["merge", "e.txt"], b"", 1,
             files={"e.txt": b"# nothing\n\n"}),
        case("merge --ranges", ["merge", "--ranges", "list.txt"],
             b"10.0.0.0-10.0.3.255\n192.0.2.7-192.0.2.7\n"
             b"2001:db8::-2001:db8:ffff:ffff:ffff:ffff:ffff:ffff\n", files=f),
        case("merge --addresses", ["merge", "--addresses", "s.txt"],
             b"10.0.0.6\n10.0.0.7\n::1\n", files={"s.txt": b"10.0.0.6/31\n::1\n"}),
        case("merge --addresses refuses a /8", ["merge", "--addresses", "s.txt"], b"", 2,
             b"zephryn-net: the result holds 16777216 addresses; --addresses writes at most 65536"
             b" unless --limit says more\n", files={"s.txt": b"10.0.0.0/8\n"}),
        case("merge --addresses with --limit", ["merge", "--addresses", "--limit=4", "s.txt"],
             b"10.0.0.0\n10.0.0.1\n10.0.0.2\n10.0.0.3\n", files={"s.txt": b"10.0.0.0/30\n"}),
        # Errors: each names the file and line, and nothing is written.
        case("a missing file", ["merge", "list.txt", "nothing.txt"], b"", 2,
             b"zephryn-net: nothing.txt: No such file or directory\n", files=f),
        case("a bad line", ["merge", "bad.txt"], b"", 2,
             b'zephryn-net: bad.txt:3: not an address, prefix or range: "10.0.0.0/33"\n',
             files={"bad.txt": b"10.0.0.0/8\n\n10.0.0.0/33 # too long\n10.1.0.0/16\n"}),
        case("a bad line on standard input", ["merge"], b"", 2,
             b'zephryn-net: standard input:1: not an address, prefix or range: "010.0.0.1"\n',
             stdin=b"010.0.0.1\n"),
        case("a netmask is no length", ["merge"], b"", 2,
             b'zephryn-net: standard input:1: not an address, prefix or range:'
             b' "1.2.3.4/255.255.255.0"\n', stdin=b"1.2.3.4/255.255.255.0\n"),
        case("a leading zero in a length", ["merge"], b"", 2,
             b'zephryn-net: standard input:2: not an address, prefix or range: "1.2.3.4/08"\n',
             stdin=b"1.2.3.0/24\n1.2.3.4/08\n"),
        case("a range reversed", ["merge"], b"", 2,
             b'zephryn-net: standard input:1: a range whose first address is past its last:'
             b' "10.0.0.9 - 10.0.0.1"\n', stdin=b"10.0.0.9 - 10.0.0.1\n"),
        case("a range of two families", ["merge"], b"", 2,
             b'zephryn-net: standard input:1: a range of an IPv4 and an IPv6 address:'
             b' "10.0.0.1-::1"\n', stdin=b"10.0.0.1-::1\n"),
        case("control bytes are escaped in a message", ["merge"], b"", 2,
             b'zephryn-net: standard input:1: not an address, prefix or range: "a\\x1bb\\"c"\n',
             stdin=b'a\x1bb"c\n'),
        case("--skip-invalid counts and goes on", ["merge", "--skip-invalid", "bad.txt"],
             b"10.0.0.0/8\n", 0,
             b'zephryn-net: skipped 2 invalid lines; the first: bad.txt:2: not an address, prefix'
             b' or range: "x"\n', files={"bad.txt": b"10.0.0.0/8\nx\n10.0.0.0/33\n"}),
        # common, except, complement.
        case("common", ["common", "a.txt", "b.txt"], b"10.0.1.0/24\n2001:db8::/33\n",
             files={"a.txt": b"10.0.0.0/23\n2001:db8::/32\n", "b.txt": b"10.0.1.0/24\n10.9.0.0/16\n"
                    b"2001:db8::/33\n"}),
        case("common of three", ["common", "a.txt", "b.txt", "c.txt"], b"10.0.1.0/25\n",
             files={"a.txt": b"10.0.0.0/23\n", "b.txt": b"10.0.1.0/24\n",
                    "c.txt": b"10.0.1.0/25\n10.0.2.0/24\n"}),
        case("common of disjoint lists: status 1", ["common", "a.txt", "b.txt"], b"", 1,
             files={"a.txt": b"10.0.0.0/24\n", "b.txt": b"10.0.1.0/24\n"}),
        case("except", ["except", "a.txt", "b.txt", "c.txt"],
             b"10.0.0.0/24\n10.0.1.128/25\n",
             files={"a.txt": b"10.0.0.0/23\n::/0\n", "b.txt": b"10.0.1.0/25\n",
                    "c.txt": b"::/0\n"}),
        case("except from standard input", ["except", "-", "b.txt"], b"10.0.0.0/25\n",
             stdin=b"10.0.0.0/24\n", files={"b.txt": b"10.0.0.128/25\n"}),
        case("complement of an IPv4 list", ["complement", "c.txt"],
             b"0.0.0.0/1\n128.0.0.0/2\n192.0.0.0/3\n224.0.0.0/4\n240.0.0.0/5\n248.0.0.0/6\n"
             b"252.0.0.0/7\n254.0.0.0/8\n255.0.0.0/9\n255.128.0.0/10\n255.192.0.0/11\n"
             b"255.224.0.0/12\n255.240.0.0/13\n255.248.0.0/14\n255.252.0.0/15\n"
             b"255.254.0.0/16\n255.255.0.0/17\n255.255.128.0/18\n255.255.192.0/19\n"
             b"255.255.224.0/20\n255.255.240.0/21\n255.255.248.0/22\n255.255.252.0/23\n"
             b"255.255.254.0/24\n255.255.255.0/25\n255.255.255.128/26\n255.255.255.192/27\n"
             b"255.255.255.224/28\n255.255.255.240/29\n255.255.255.248/30\n"
             b"255.255.255.252/31\n255.255.255.254/32\n",
             files={"c.txt": b"255.255.255.255\n"}),
        case("complement, each family the list has", ["complement", "--ranges"],
             b"0.0.0.0-9.255.255.255\n11.0.0.0-255.255.255.255\n::-::\n::2-ffff:ffff:ffff:ffff:"
             b"ffff:ffff:ffff:ffff\n", stdin=b"10.0.0.0/8\n::1\n"),
        case("complement of the whole space: status 1", ["complement"], b"", 1,
             stdin=b"0.0.0.0/0\n"),
        # count.
        case("count", ["count", "list.txt"],
             b"IPv4: 2 prefixes, 1025 addresses\n"
             b"IPv6: 1 prefix, 79228162514264337593543950336 addresses\n", files=f),
        case("count the whole space", ["count"],
             b"IPv4: 1 prefix, 4294967296 addresses\n"
             b"IPv6: 1 prefix, 340282366920938463463374607431768211456 addresses\n",
             stdin=b"0.0.0.0/0\n::/0\n"),
        case("count one address", ["count"],
             b"IPv4: 1 prefix, 1 address\nIPv6: 0 prefixes, 0 addresses\n", stdin=b"1.2.3.4\n"),
        case("count an empty list: status 1", ["count"],
             b"IPv4: 0 prefixes, 0 addresses\nIPv6: 0 prefixes, 0 addresses\n", 1, stdin=b""),
        # range.
        case("range", ["range", "192.0.2.5", "192.0.2.20"],
             b"192.0.2.5/32\n192.0.2.6/31\n192.0.2.8/29\n192.0.2.16/30\n192.0.2.20/32\n"),
        case("range of IPv6", ["range", "::", "::ffff:ffff:ffff:ffff"], b"::/64\n"),
        case("range of one address", ["range", "10.0.0.1", "10.0.0.1"], b"10.0.0.1/32\n"),
        case("range reversed", ["range", "10.0.0.2", "10.0.0.1"], b"", 2,
             b"zephryn-net: the first address is past the last: 10.0.0.2 10.0.0.1\n"),
        case("range of two families", ["range", "10.0.0.1", "::1"], b"", 2,
             b"zephryn-net: the first and the last address are of two families: 10.0.0.1 ::1\n"),
        case("range of no address", ["range", "010.0.0.1", "10.0.0.2"], b"", 2,
             b'zephryn-net: not an address: "010.0.0.1"\n'),
        # grep.
        case("grep", ["grep", "-f", "pat.txt", "log.txt"],
             b"alpha 10.0.0.1 first\ngamma GET [2001:db8::5]:443\n"
             b"epsilon src:10.0.1.7:80, 10.0.2.9.\n",
             files={"pat.txt": b"10.0.0.0/23\n2001:db8::/32\n1.2.3.4\n", "log.txt": LOG}),
        case("grep -v keeps the lines as they are", ["grep", "-v", "-f", "pat.txt", "log.txt"],
             b"beta 10.9.0.1 outside\r\ndelta 1.2.3.4.5 and 01.2.3.4\nno address at all\n",
             files={"pat.txt": b"10.0.0.0/23\n2001:db8::/32\n1.2.3.4\n", "log.txt": LOG}),
        case("grep -c", ["grep", "-c", "-fpat.txt", "log.txt"], b"3\n",
             files={"pat.txt": b"10.0.0.0/23\n2001:db8::/32\n", "log.txt": LOG}),
        case("grep -vc together", ["grep", "-vc", "-f", "pat.txt", "log.txt"], b"3\n",
             files={"pat.txt": b"10.0.0.0/23\n2001:db8::/32\n", "log.txt": LOG}),
        case("grep -o", ["grep", "-o", "-f", "pat.txt", "log.txt"],
             b"10.0.0.1\n2001:db8::5\n10.0.1.7\n10.0.2.9\n",
             files={"pat.txt": b"10.0.0.0/16\n2001:db8::/32\n", "log.txt": LOG}),
        case("grep -x", ["grep", "-x", "-f", "pat.txt"], b"10.0.0.5\r\n::1\n",
             stdin=b"10.0.0.5\r\n 10.0.0.6\n10.0.0.7 x\n::1\n", files={"pat.txt": b"10.0.0.0/8\n::1\n"}),
        case("grep standard input and files", ["grep", "-f", "pat.txt", "a.txt", "-"],
             b"10.0.0.1\nx 10.0.0.2\n", stdin=b"x 10.0.0.2\n",
             files={"pat.txt": b"10.0.0.0/8\n", "a.txt": b"10.0.0.1\n11.0.0.1\n"}),
        case("grep, a mapped address is no IPv4 one", ["grep", "-f", "pat.txt"], b"", 1,
             stdin=b"::ffff:10.0.0.1\n", files={"pat.txt": b"10.0.0.0/8\n"}),
        case("grep finding nothing: status 1", ["grep", "-f", "pat.txt", "log.txt"], b"", 1,
             files={"pat.txt": b"192.0.2.0/24\n", "log.txt": LOG}),
        case("grep with a bad list writes nothing", ["grep", "-f", "pat.txt", "log.txt"], b"", 2,
             b'zephryn-net: pat.txt:2: not an address, prefix or range: "10.0.0.0/33"\n',
             files={"pat.txt": b"10.0.0.0/8\n10.0.0.0/33\n", "log.txt": LOG}),
        case("grep of a missing file", ["grep", "-f", "pat.txt", "none.txt"], b"", 2,
             b"zephryn-net: none.txt: No such file or directory\n",
             files={"pat.txt": b"10.0.0.0/8\n"}),
        # lookup.
        case("lookup", ["lookup", "table.txt"],
             b"1.0.0.7 1.0.0.0/24 AU again\n1.0.2.9 1.0.2.0/24 Two words\n1.0.3.1 1.0.2.0/23 CN\n"
             b"9.9.9.9 -\n2001:db8::1 2001:db8::/32 ZZ\n::ffff:1.0.0.7 -\n",
             stdin=b"1.0.0.7\n1.0.2.9\n# a comment\n\n1.0.3.1\r\n9.9.9.9\n2001:db8::1\n"
                   b"::ffff:1.0.0.7\n", files={"table.txt": TABLE}),
        case("lookup of files", ["lookup", "table.txt", "a.txt", "b.txt"],
             b"1.0.1.1 1.0.1.0/24 CN\n2001:db9::1 -\n",
             files={"table.txt": TABLE, "a.txt": b"1.0.1.1\n", "b.txt": b"2001:db9::1\n"}),
        case("lookup finding nothing: status 1", ["lookup", "table.txt"], b"8.8.8.8 -\n", 1,
             stdin=b"8.8.8.8\n", files={"table.txt": TABLE}),
        case("lookup with a bad address writes nothing", ["lookup", "table.txt"], b"", 2,
             b'zephryn-net: standard input:2: not an address: "1.0.0.0/24"\n',
             stdin=b"1.0.0.1\n1.0.0.0/24\n", files={"table.txt": TABLE}),
        case("lookup in a table with a bad entry", ["lookup", "t.txt"], b"", 2,
             b'zephryn-net: t.txt:2: not an address, prefix or range: "1.0.0.0/33"\n',
             stdin=b"1.0.0.1\n", files={"t.txt": b"1.0.0.0/24 A\n1.0.0.0/33 B\n"}),
        case("lookup in a table with an entry without a value", ["lookup", "t.txt"], b"", 2,
             b'zephryn-net: t.txt:1: an entry without a value: "1.0.0.0/24"\n',
             stdin=b"1.0.0.1\n", files={"t.txt": b"1.0.0.0/24   # no value\n"}),
        case("lookup --skip-invalid", ["lookup", "--skip-invalid", "t.txt"],
             b"1.0.0.1 1.0.0.0/24 A\n", 0,
             b'zephryn-net: skipped 2 invalid lines; the first: t.txt:2: not an address, prefix or'
             b' range: "x"\n', stdin=b"1.0.0.1\nnope\n", files={"t.txt": b"1.0.0.0/24 A\nx y\n"}),
        # MaxMind DB tables, known by their bytes.
        case("lookup in an .mmdb", ["lookup", "t.mmdb"],
             b'1.2.3.4 0.0.0.0/1 {"country":{"iso_code":"AU","names":{"en":"Australia"}},'
             b'"asn":13335,"tags":["a","b \\\\ \\"c\\""],"anycast":true}\n'
             b'200.0.0.1 128.0.0.0/1 {"country":{"iso_code":"US"}}\n2001:db8::1 -\n',
             stdin=b"1.2.3.4\n200.0.0.1\n2001:db8::1\n", files={"t.mmdb": MMDB}),
        case("lookup --field", ["lookup", "--field", "country.iso_code", "t.mmdb"],
             b"1.2.3.4 0.0.0.0/1 AU\n200.0.0.1 128.0.0.0/1 US\n",
             stdin=b"1.2.3.4\n200.0.0.1\n", files={"t.mmdb": MMDB}),
        case("lookup --field of a map, an index and a missing field",
             ["lookup", "--field=country.names", "t.mmdb", "a.txt"],
             b'1.2.3.4 0.0.0.0/1 {"en":"Australia"}\n200.0.0.1 128.0.0.0/1 -\n',
             files={"t.mmdb": MMDB, "a.txt": b"1.2.3.4\n200.0.0.1\n"}),
        case("lookup --field of an empty text, and of one with a line feed",
             ["lookup", "--field=name", "e.mmdb"],
             b'1.2.3.4 0.0.0.0/1 ""\n200.0.0.1 128.0.0.0/1 "two\\nlines"\n',
             stdin=b"1.2.3.4\n200.0.0.1\n",
             files={"e.mmdb": mmdb_file({"name": ""}, {"name": "two\nlines"})}),
        case("lookup --field of an array element", ["lookup", "--field=tags.1", "t.mmdb"],
             b'1.2.3.4 0.0.0.0/1 b \\ "c"\n', stdin=b"1.2.3.4\n", files={"t.mmdb": MMDB}),
        case("lookup in a bad .mmdb", ["lookup", "bad.mmdb"], b"", 2,
             b"zephryn-net: bad.mmdb: search tree: node 0 points past the data section\n",
             stdin=b"1.2.3.4\n", files={"bad.mmdb": mmdb_file({"a": 1}, corrupt=True)}),
        case("--format=mmdb on a text file", ["lookup", "--format=mmdb", "t.txt"], b"", 2,
             b"zephryn-net: t.txt: no metadata: the marker is not in the file's last 128 KiB\n",
             stdin=b"1.2.3.4\n", files={"t.txt": b"1.0.0.0/8 x\n"}),
        case("convert an .mmdb", ["convert", "--field", "country.iso_code", "t.mmdb"],
             b"0.0.0.0/1 AU\n128.0.0.0/1 US\n", files={"t.mmdb": MMDB}),
        # CSV and TSV tables.
        case("lookup in a CSV file with a header, quotes and CR LF",
             ["lookup", "--format=csv", "g.csv"],
             b"1.0.0.1 1.0.0.0/24 2077456\n1.0.1.1 -\n2001:db8::1 2001:db8::/32 123\n",
             stdin=b"1.0.0.1\n1.0.1.1\n2001:db8::1\n", files={"g.csv": CSV}),
        case("lookup --column NAME", ["lookup", "--format", "csv", "--column", "country", "g.csv"],
             b'1.0.0.1 1.0.0.0/24 Australia, the "land"\n1.0.1.1 1.0.1.0/24 China\n',
             stdin=b"1.0.0.1\n1.0.1.1\n", files={"g.csv": CSV}),
        case("convert a CSV of ranges", ["convert", "--format=csv", "r.csv"],
             b"1.0.0.0/24 US\n1.0.1.0/24 CN\n1.0.2.0/23 CN\n",
             files={"r.csv": b'"1.0.0.0","1.0.0.255","US","United States"\n'
                             b'"1.0.1.0","1.0.3.255","CN","China"\n'}),
        case("convert a TSV of pfx2as lines", ["convert", "--format=tsv", "p.tsv"],
             b"1.0.0.0/24 13335\n1.0.4.0/22 38803\n",
             files={"p.tsv": b"1.0.0.0\t24\t13335\n1.0.4.0\t22\t38803\n"}),
        case("lookup --column N in a TSV of ranges", ["lookup", "--format=tsv", "--column=5", "i.tsv"],
             b"1.0.0.9 1.0.0.0/24 CLOUDFLARENET - Cloudflare, Inc.\n",
             stdin=b"1.0.0.9\n",
             files={"i.tsv": b"1.0.0.0\t1.0.0.255\t13335\tUS\tCLOUDFLARENET - Cloudflare, Inc.\n"}),
        case("a CSV with a bad address", ["lookup", "--format=csv", "b.csv"], b"", 2,
             b'zephryn-net: b.csv:3: not an address, prefix or range: "1.0.2.0/33"\n',
             stdin=b"1.0.0.1\n",
             files={"b.csv": b"network,v\n1.0.0.0/24,a\n1.0.2.0/33,b\n"}),
        case("a CSV with a reversed range", ["lookup", "--format=csv", "b.csv"], b"", 2,
             b"zephryn-net: b.csv:2: a range whose first address is past its last: \"1.0.9.0-1.0.8.0\"\n",
             stdin=b"1.0.0.1\n",
             files={"b.csv": b"1.0.0.0,1.0.0.255,a\n1.0.9.0,1.0.8.0,b\n"}),
        case("a CSV with an open quote", ["lookup", "--format=csv", "b.csv"], b"", 2,
             b'zephryn-net: b.csv:1: a quoted field that does not end: "1.0.0.0/24,\\"a"\n',
             stdin=b"1.0.0.1\n", files={"b.csv": b'1.0.0.0/24,"a\n'}),
        case("a CSV line without its value", ["lookup", "--format=csv", "--column=3", "b.csv"],
             b"", 2, b'zephryn-net: b.csv:1: a line without column 3: "1.0.0.0/24,a"\n',
             stdin=b"1.0.0.1\n", files={"b.csv": b"1.0.0.0/24,a\n"}),
        case("--column NAME without a header", ["lookup", "--format=csv", "--column=v", "b.csv"],
             b"", 2, b"zephryn-net: b.csv: --column v names a column, and the file has no "
             b"header line\n", stdin=b"1.0.0.1\n", files={"b.csv": b"1.0.0.0/24,a\n"}),
        case("--column NAME not in the header", ["lookup", "--format=csv", "--column=w", "g.csv"],
             b"", 2, b'zephryn-net: g.csv: no column "w" in the header\n', stdin=b"1.0.0.1\n",
             files={"g.csv": CSV}),
        # Known by their names: .csv and .tsv, whatever the case; an .mmdb
        # by its marker, whatever its name.
        case("--column NAME in a .csv without --format", ["lookup", "--column", "country", "g.csv"],
             b'1.0.0.1 1.0.0.0/24 Australia, the "land"\n', stdin=b"1.0.0.1\n",
             files={"g.csv": CSV}),
        case("a .TSV read as TSV", ["convert", "P.TSV"], b"1.0.0.0/24 13335\n",
             files={"P.TSV": b"1.0.0.0\t24\t13335\n"}),
        case("an .mmdb named .csv", ["lookup", "--field", "asn", "t.csv"],
             b"1.2.3.4 0.0.0.0/1 13335\n", stdin=b"1.2.3.4\n", files={"t.csv": MMDB}),
        case("a .txt is text still", ["lookup", "--column", "2", "t.txt"], b"", 2,
             b"zephryn-net: t.txt: --column is for CSV and TSV files\n", stdin=b"1.0.0.1\n",
             files={"t.txt": b"1.0.0.0/8 x\n"}),
        # IP2Location's ranges as decimal numbers: IPv4 tables, and IPv6
        # ones with IPv4 as IPv4-mapped IPv6.
        case("IP2Location IPv4, the ends of the space", ["lookup", "DB1.CSV"],
             b"0.0.0.0 0.0.0.0/8 -\n1.0.0.1 1.0.0.0/24 US\n1.0.1.0 1.0.1.0/24 CN\n"
             b"1.0.3.255 1.0.2.0/23 CN\n255.255.255.255 255.255.255.255/32 ZZ\n",
             stdin=b"0.0.0.0\n1.0.0.1\n1.0.1.0\n1.0.3.255\n255.255.255.255\n",
             files={"DB1.CSV": b'"0","16777215","-","-"\r\n'
                               b'"16777216","16777471","US","United States of America"\r\n'
                               b'"16777472","16778239","CN","China"\r\n'
                               b'"4294967295","4294967295","ZZ","Last"\r\n'}),
        case("IP2Location IPv6, IPv4 mapped", ["lookup", "--column", "4", "DB1.IPV6.CSV"],
             b"1.0.0.1 1.0.0.0/24 United States\n::ffff:1.0.0.1 -\n"
             b"2c0f:fff0::1 2c0f:fff0::/120 South Africa\n::1 ::/81 -\n"
             b"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128 "
             b"Last\n",
             stdin=b"1.0.0.1\n::ffff:1.0.0.1\n2c0f:fff0::1\n::1\n"
                   b"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff\n",
             files={"DB1.IPV6.CSV": b'"0","281470681743359","-","-"\n'
                                    b'"281470698520576","281470698520831","US","United States"\n'
                                    b'"58569107296622255421594597096899477504",'
                                    b'"58569107296622255421594597096899477759","ZA","South Africa"\n'
                                    b'"340282366920938463463374607431768211455",'
                                    b'"340282366920938463463374607431768211455","ZZ","Last"\n'}),
        case("IP2Location, a reversed range", ["lookup", "r.csv"], b"", 2,
             b'zephryn-net: r.csv:2: a range whose first address is past its last: '
             b'"1.0.1.0-1.0.0.0"\n', stdin=b"1.0.0.1\n",
             files={"r.csv": b'"16777216","16777471","US","x"\n"16777472","16777216","X","y"\n'}),
        case("IP2Location IPv4, a number past 2^32 - 1", ["lookup", "b.csv"], b"", 2,
             b'zephryn-net: b.csv:2: a number past 2^32 - 1, the last IPv4 address, in a table of '
             b'IPv4: "1-4294967296"\n', stdin=b"1.0.0.1\n",
             files={"b.csv": b'"16777216","16777471","US","x"\n"1","4294967296","X","y"\n'}),
        case("IP2Location IPv6, a number past 2^128 - 1", ["lookup", "b.csv"], b"", 2,
             b'zephryn-net: b.csv:1: a number past 2^128 - 1, the last IPv6 address: '
             b'"0-340282366920938463463374607431768211456"\n', stdin=b"1.0.0.1\n",
             files={"b.csv": b'"0","340282366920938463463374607431768211456","-","-"\n'}),
        case("IP2Location, a range that is no number", ["lookup", "b.csv"], b"", 2,
             b'zephryn-net: b.csv:2: a range of IP2Location\'s is two decimal numbers: '
             b'"16777472-1.0.3.255"\n', stdin=b"1.0.0.1\n",
             files={"b.csv": b'"16777216","16777471","US","x"\n"16777472","1.0.3.255","X","y"\n'}),
        # Addresses inside text.
        case("lookup --in-text", ["lookup", "--in-text", "table.txt"],
             b"1.0.0.7 at the start # 1.0.0.7=AU again\n"
             b"at the end 2001:db8::1 # 2001:db8::1=ZZ\n"
             b"two: [2001:db8::2]:443 and 1.0.2.9, one outside 9.9.9.9. # 2001:db8::2=ZZ"
             b" # 1.0.2.9=Two words # 9.9.9.9=-\n"
             b"none here, 1.2.3.4.5 nor 01.0.0.7\r\n",
             stdin=b"1.0.0.7 at the start\nat the end 2001:db8::1\n"
                   b"two: [2001:db8::2]:443 and 1.0.2.9, one outside 9.9.9.9.\n"
                   b"none here, 1.2.3.4.5 nor 01.0.0.7\r\n", files={"table.txt": TABLE}),
        case("lookup --in-text, nothing found: status 1",
             ["lookup", "--in-text", "--field=asn", "t.mmdb", "log.txt"],
             b"x 2001:db8::1 y # 2001:db8::1=-\n", 1, files={"t.mmdb": MMDB,
                                                       "log.txt": b"x 2001:db8::1 y\n"}),
        # convert: nested prefixes cut apart, neighbours of one value joined.
        case("convert", ["convert", "t.txt"],
             b"10.0.0.0/16 A\n10.1.0.0/16 B\n10.2.0.0/15 A\n10.4.0.0/14 A\n10.8.0.0/13 A\n"
             b"10.16.0.0/12 A\n10.32.0.0/11 A\n10.64.0.0/10 A\n10.128.0.0/9 A\n"
             b"192.0.2.0/24 C\n::/0 D\n",
             files={"t.txt": b"10.0.0.0/8 A\n10.1.0.0/16 B\n192.0.2.0/25 C\n"
                             b"192.0.2.128/25 C\n::/1 D\n8000::/1 D\n"}),
        case("convert an empty table: status 1", ["convert", "t.txt"], b"", 1,
             files={"t.txt": b"# nothing\n"}),
        case("--field on a text table", ["lookup", "--field=a", "t.txt"], b"", 2,
             b"zephryn-net: t.txt: --field is for MaxMind DB files, and this is read as text\n",
             files={"t.txt": b"1.0.0.0/8 x\n"}),
        case("--format of no format", ["lookup", "--format=xml", "t.txt"], b"", 2,
             b'zephryn-net: --format is text, csv, tsv or mmdb, not "xml"\n'
             b"Try 'zephryn-net --help'.\n"),
        case("--in-text with convert", ["convert", "--in-text", "t.txt"], b"", 2,
             b"zephryn-net: --in-text is not an option of convert\nTry 'zephryn-net --help'.\n"),
        case("convert of two tables", ["convert", "a.txt", "b.txt"], b"", 2,
             b"zephryn-net: convert takes one table\nTry 'zephryn-net --help'.\n"),
        # convert --to mmdb: a text table, read back by convert; nested
        # networks given out of order, the longest winning.
        case("--to mmdb, a text table", ["convert", "--to", "mmdb", "-o", "out.mmdb", "t.txt"],
             files={"t.txt": WRITE_TABLE,
                    "a.txt": b"10.1.2.3\n::ffff:10.1.2.3\n2002:a01:203::\n10.2.0.1\n"},
             creates={"out.mmdb"},
             then=[(["convert", "out.mmdb"], WRITE_TABLE_TEXT),
                   (["lookup", "--field=floor", "out.mmdb", "a.txt"], b"10.1.2.3 10.1.0.0/16 3\n"
                    b"::ffff:10.1.2.3 ::ffff:10.1.0.0/112 3\n2002:a01:203:: 2002:a01::/32 3\n"
                    b"10.2.0.1 10.2.0.0/15 -\n")]),
        case("--to mmdb from standard input, -oFILE", ["convert", "--to=mmdb", "-oout.mmdb", "-"],
             stdin=b"10.0.0.0/8 corp\n", creates={"out.mmdb"},
             then=[(["convert", "out.mmdb"], b"10.0.0.0/8 \"corp\"\n")]),
        case("--to mmdb, -o - writes standard output", ["convert", "--to", "mmdb", "-o", "-",
                                                       "t.txt"],
             out=None, out_part=b"\xab\xcd\xefMaxMind.com", files={"t.txt": b"10.0.0.0/8 corp\n"}),
        # CSV: the columns a map by the header's names (a dotted name a
        # path), empty fields left out, a line with none of them no network.
        case("--to mmdb, CSV with --type", ["convert", "--to", "mmdb", "-o", "asn.mmdb", "asn.csv",
                                            "--type", "autonomous_system_number=uint32",
                                            "--type=location.latitude=double"],
             files={"asn.csv": ASN_CSV}, creates={"asn.mmdb"},
             then=[(["convert", "asn.mmdb"],
                    b'1.0.0.0/24 {"autonomous_system_number":13335,"autonomous_system_organization"'
                    b':"Cloudflare, Inc.","location":{"latitude":37.75}}\n'
                    b'1.0.4.0/22 {"autonomous_system_number":38803}\n')]),
        case("--to mmdb, CSV's columns picked", ["convert", "--to", "mmdb", "-o", "asn.mmdb",
                                                 "--column", "autonomous_system_organization",
                                                 "--column=2", "asn.csv"],
             files={"asn.csv": ASN_CSV}, creates={"asn.mmdb"},
             then=[(["convert", "asn.mmdb"],
                    b'1.0.0.0/24 {"autonomous_system_organization":"Cloudflare, Inc.",'
                    b'"autonomous_system_number":"13335"}\n'
                    b'1.0.4.0/22 {"autonomous_system_number":"38803"}\n')]),
        case("--to mmdb, TSV without a header, --field", ["convert", "--to", "mmdb", "-o", "c.mmdb",
                                                          "--field", "country.iso_code", "c.tsv"],
             files={"c.tsv": b"1.0.0.0\t1.0.0.255\tAU\n1.0.1.0\t1.0.3.255\tCN\n",
                    "a.txt": b"1.0.2.1\n"},
             creates={"c.mmdb"},
             then=[(["lookup", "--field", "country.iso_code", "c.mmdb", "a.txt"],
                    b"1.0.2.1 1.0.2.0/23 CN\n")]),
        case("--to mmdb, IP2Location's numbers", ["convert", "--to", "mmdb", "-o", "c.mmdb",
                                                  "--column", "3", "--ip-version=4", "DB1.CSV"],
             files={"DB1.CSV": b'"16777216","16777471","US","United States"\r\n'},
             creates={"c.mmdb"}, then=[(["convert", "c.mmdb"], b'1.0.0.0/24 "US"\n')]),
        # An overlay merged into a .mmdb, each way.
        case("--to mmdb --merge replace", ["convert", "--to", "mmdb", "-o", "o.mmdb", "t.mmdb",
                                           "ov.txt"],
             files={"t.mmdb": MMDB, "ov.txt": OVERLAY}, creates={"o.mmdb"},
             then=[(["convert", "o.mmdb"], b'0.0.0.0/2 {"country":{"iso_code":"XX"},"site":"lab"}\n'
                                           + MMDB_REST)]),
        case("--to mmdb --merge top", ["convert", "--to", "mmdb", "-o", "o.mmdb", "--merge=top",
                                       "t.mmdb", "ov.txt"],
             files={"t.mmdb": MMDB, "ov.txt": OVERLAY}, creates={"o.mmdb"},
             then=[(["convert", "o.mmdb"],
                    b'0.0.0.0/2 {"country":{"iso_code":"XX"},"asn":13335,'
                    b'"tags":["a","b \\\\ \\"c\\""],"anycast":true,"site":"lab"}\n' + MMDB_REST)]),
        case("--to mmdb --merge deep", ["convert", "--to", "mmdb", "-o", "o.mmdb", "--merge",
                                        "deep", "t.mmdb", "ov.txt"],
             files={"t.mmdb": MMDB, "ov.txt": OVERLAY}, creates={"o.mmdb"},
             then=[(["convert", "o.mmdb"],
                    b'0.0.0.0/2 {"country":{"iso_code":"XX","names":{"en":"Australia"}},'
                    b'"asn":13335,"tags":["a","b \\\\ \\"c\\""],"anycast":true,"site":"lab"}\n'
                    + MMDB_REST)]),
        case("--to mmdb, a .mmdb overlay, --field for the text table alone",
             ["convert", "--to", "mmdb", "-o", "o.mmdb", "--field=country.iso_code", "--merge=deep",
              "cc.txt", "t.mmdb"],
             files={"t.mmdb": MMDB, "cc.txt": b"0.0.0.0/1 NZ\n200.0.0.0/8 BR\n",
                    "a.txt": b"1.2.3.4\n200.1.1.1\n"},
             creates={"o.mmdb"},
             then=[(["lookup", "--field=country.iso_code", "o.mmdb", "a.txt"],
                    b"1.2.3.4 0.0.0.0/1 AU\n200.1.1.1 128.0.0.0/1 US\n")]),
        # The metadata's options, and the file rewritten where it was.
        case("--to mmdb, the metadata's options",
             ["convert", "--to", "mmdb", "-o", "t.mmdb", "--database-type", "Office-Country",
              "--description", "Our sites", "--record-size=32", "--ip-version", "4", "t.txt"],
             files={"t.txt": b"10.0.0.0/8 corp\n", "t.mmdb": b"an old file"}, creates={"t.mmdb"},
             env=EPOCH,
             then=[(["metadata", "t.mmdb"],
                    b'{"binary_format_major_version":2,"binary_format_minor_version":0,'
                    b'"build_epoch":1700000000,"database_type":"Office-Country",'
                    b'"description":{"en":"Our sites"},"ip_version":4,"languages":[],'
                    b'"node_count":8,"record_size":32}\n')]),
        case("--to mmdb from a .mmdb keeps its metadata", ["convert", "--to", "mmdb", "-o",
                                                           "o.mmdb", "t.mmdb"],
             files={"t.mmdb": MMDB}, creates={"o.mmdb"}, env=EPOCH,
             then=[(["metadata", "o.mmdb"],
                    b'{"binary_format_major_version":2,"binary_format_minor_version":0,'
                    b'"build_epoch":1700000000,"database_type":"Test","description":{},'
                    b'"ip_version":4,"languages":[],"node_count":1,"record_size":24}\n')]),
        case("--to mmdb --no-aliases", ["convert", "--to", "mmdb", "-o", "o.mmdb", "--no-aliases",
                                        "t.txt"],
             files={"t.txt": b"10.0.0.0/8 corp\n2002::/16 six-to-four\n",
                    "ov.txt": b"10.1.0.0/16 lab\n",
                    "a.txt": b"10.1.1.1\n::ffff:10.1.1.1\n2002:a01:101::\n"},
             creates={"o.mmdb"},
             then=[(["lookup", "o.mmdb", "a.txt"], b"10.1.1.1 10.0.0.0/8 \"corp\"\n::ffff:10.1.1.1 -\n"
                                          b"2002:a01:101:: 2002::/16 \"six-to-four\"\n"),
                   # Written again from itself, with an overlay: still none.
                   (["convert", "--to", "mmdb", "-o", "again.mmdb", "o.mmdb", "ov.txt"], b""),
                   (["lookup", "again.mmdb", "a.txt"],
                    b"10.1.1.1 10.1.0.0/16 \"lab\"\n::ffff:10.1.1.1 -\n"
                    b"2002:a01:101:: 2002::/16 \"six-to-four\"\n")]),
        case("--to mmdb from a .mmdb with aliases keeps them",
             ["convert", "--to", "mmdb", "-o", "o.mmdb", "t.txt"],
             files={"t.txt": b"10.0.0.0/8 corp\n", "ov.txt": b"10.1.0.0/16 lab\n",
                    "a.txt": b"10.1.1.1\n::ffff:10.1.1.1\n2002:a01:101::\n"},
             creates={"o.mmdb"},
             then=[(["convert", "--to", "mmdb", "-o", "again.mmdb", "o.mmdb", "ov.txt"], b""),
                   (["lookup", "again.mmdb", "a.txt"],
                    b"10.1.1.1 10.1.0.0/16 \"lab\"\n::ffff:10.1.1.1 ::ffff:10.1.0.0/112 \"lab\"\n"
                    b"2002:a01:101:: 2002:a01::/32 \"lab\"\n")]),
        case("--to mmdb --no-reserved", ["convert", "--to", "mmdb", "-o", "o.mmdb", "--no-reserved",
                                         "t.txt"],
             files={"t.txt": b"10.0.0.0/8 corp\n8.8.8.0/24 dns\n"}, creates={"o.mmdb"},
             then=[(["convert", "o.mmdb"], b'8.8.8.0/24 "dns"\n')]),
        # Errors: named by file and line; nothing written, an old file kept.
        case("--to mmdb, a bad line", ["convert", "--to", "mmdb", "-o", "o.mmdb", "t.txt"], b"", 2,
             b'zephryn-net: t.txt:2: not an address, prefix or range: "10.0.0.0/33"\n',
             files={"t.txt": b"10.0.0.0/8 a\n10.0.0.0/33 b\n", "o.mmdb": b"kept"}),
        case("--to mmdb, bad JSON", ["convert", "--to", "mmdb", "-o", "o.mmdb", "t.txt"], b"", 2,
             b"zephryn-net: t.txt:2: JSON: no comma or closing brace at byte 8\n",
             files={"t.txt": b"10.0.0.0/8 a\n11.0.0.0/8 {\"a\":1 \"b\":2}\n"}),
        case("--to mmdb, JSON's null", ["convert", "--to", "mmdb", "-o", "o.mmdb", "t.txt"], b"", 2,
             b"zephryn-net: t.txt:1: JSON: null, which a MaxMind DB has no type for, at byte 7\n",
             files={"t.txt": b"10.0.0.0/8 {\"a\": null}\n"}),
        case("--to mmdb, a number past its --type", ["convert", "--to", "mmdb", "-o", "o.mmdb",
                                                     "--type=asn=uint16", "--field=asn", "t.txt"],
             b"", 2, b'zephryn-net: t.txt:2: asn: "65536" is past uint16\'s 65535\n',
             files={"t.txt": b"10.0.0.0/8 65535\n11.0.0.0/8 65536\n"}),
        case("--to mmdb, a text that is no --type", ["convert", "--to", "mmdb", "-o", "o.mmdb",
                                                     "--type=location.latitude=double",
                                                     "a.csv"],
             b"", 2, b'zephryn-net: a.csv:3: location.latitude: "north" is no double\n',
             files={"a.csv": b"network,location.latitude\n1.0.0.0/24,1.5\n1.0.1.0/24,north\n"}),
        case("--to mmdb, IPv6 in an IPv4 tree", ["convert", "--to", "mmdb", "-o", "o.mmdb",
                                                 "--ip-version=4", "t.txt"], b"", 2,
             b"zephryn-net: t.txt:2: 2001:db8::/32: an IPv6 network in a tree of IPv4\n",
             files={"t.txt": b"10.0.0.0/8 a\n2001:db8::/32 b\n"}),
        case("--to mmdb, a network in an alias", ["convert", "--to", "mmdb", "-o", "o.mmdb",
                                                  "t.txt"], b"", 2,
             b"zephryn-net: t.txt:1: 2001::/48: a network in 2002::/16 or 2001::/32, which lead "
             b"to the IPv4 networks while the IPv4 aliases are on\n",
             files={"t.txt": b"2001::/48 teredo\n"}),
        case("--to mmdb, CSV of several columns and no header", ["convert", "--to", "mmdb", "-o",
                                                                 "o.mmdb", "a.tsv"], b"", 2,
             b"zephryn-net: a.tsv: a record of several columns takes its keys from a header "
             b"line, and the file has none; --column picks one column\n",
             files={"a.tsv": b"1.0.0.0\t1.0.0.255\t13335\tUS\n"}),
        case("--to mmdb, a bad overlay", ["convert", "--to", "mmdb", "-o", "o.mmdb", "t.txt",
                                          "bad.mmdb"], b"", 2,
             b"zephryn-net: bad.mmdb: search tree: node 0 points past the data section\n", files={"t.txt": b"10.0.0.0/8 a\n", "bad.mmdb": MMDB_BAD}),
        case("--to mmdb, a folder that is not there", ["convert", "--to", "mmdb", "-o",
                                                       "no/o.mmdb", "t.txt"], b"", 2,
             err_part=b"zephryn-net: no/o.mmdb: ", files={"t.txt": b"10.0.0.0/8 a\n"}),
        case("--to mmdb without -o", ["convert", "--to", "mmdb", "t.txt"], b"", 2,
             b"zephryn-net: convert --to mmdb needs -o OUT\nTry 'zephryn-net --help'.\n"),
        case("-o without --to mmdb", ["convert", "-o", "o.mmdb", "t.txt"], b"", 2,
             b"zephryn-net: -o is an option of convert --to mmdb\nTry 'zephryn-net --help'.\n"),
        case("--merge of no strategy", ["convert", "--to", "mmdb", "-o", "o", "--merge=all", "t"],
             b"", 2, b'zephryn-net: --merge is replace, top or deep, not "all"\n'
                     b"Try 'zephryn-net --help'.\n"),
        case("--type of no type", ["convert", "--to", "mmdb", "-o", "o", "--type=a=int64", "t"],
             b"", 2, b"zephryn-net: --type takes FIELD=TYPE, TYPE one of uint16, uint32, uint64, "
                     b"uint128, int32, double, float, boolean, bytes or text, not \"a=int64\"\n"
                     b"Try 'zephryn-net --help'.\n"),
        case("--record-size of no size", ["convert", "--to", "mmdb", "-o", "o", "--record-size=16",
                                          "t"], b"", 2,
             b'zephryn-net: --record-size is 24, 28 or 32, not "16"\nTry \'zephryn-net --help\'.\n'),
        case("two --column for lookup", ["lookup", "--column=2", "--column=3", "t.csv"], b"", 2,
             b"zephryn-net: lookup takes one --column\nTry 'zephryn-net --help'.\n"),
        case("--to with lookup", ["lookup", "--to=mmdb", "t.txt"], b"", 2,
             b"zephryn-net: --to is not an option of lookup\nTry 'zephryn-net --help'.\n"),
        # metadata and verify.
        case("metadata", ["metadata", "t.mmdb"],
             b'{"binary_format_major_version":2,"binary_format_minor_version":0,"build_epoch":1,'
             b'"database_type":"Test","description":{},"ip_version":4,"languages":[],'
             b'"node_count":1,"record_size":24}\n', files={"t.mmdb": MMDB}),
        case("metadata of standard input", ["metadata", "-"], stdin=MMDB, err_part=b"",
             out=b'{"binary_format_major_version":2,"binary_format_minor_version":0,'
                 b'"build_epoch":1,"database_type":"Test","description":{},"ip_version":4,'
                 b'"languages":[],"node_count":1,"record_size":24}\n'),
        case("verify a good file", ["verify", "t.mmdb"], files={"t.mmdb": MMDB}),
        case("verify a bad file", ["verify", "t.mmdb"], b"", 2,
             b"zephryn-net: t.mmdb: search tree: node 0 points past the data section\n", files={"t.mmdb": MMDB_BAD}),
        case("verify a file of text", ["verify", "t.txt"], b"", 2,
             b"zephryn-net: t.txt: no metadata: the marker is not in the file's last 128 KiB\n",
             files={"t.txt": b"10.0.0.0/8 a\n"}),
        case("verify of two files", ["verify", "a", "b"], b"", 2,
             b"zephryn-net: verify takes one MaxMind DB file\nTry 'zephryn-net --help'.\n"),
        # A record's text with control characters: JSON's escapes.
        case("convert, control characters", ["convert", "t.mmdb"],
             b'0.0.0.0/1 {"a":"x\\u0001y\\u001fz\x7f"}\n',
             files={"t.mmdb": mmdb_file({"a": "x\x01y\x1fz\x7f"})}),
        # The command line.
        case("--version", ["--version"], f"zephryn-net {version}\n".encode()),
        case("no command", [], b"", 2, b"zephryn-net: no command\nTry 'zephryn-net --help'.\n"),
        case("an unknown command", ["sort"], b"", 2,
             b"zephryn-net: unknown command sort\nTry 'zephryn-net --help'.\n"),
        case("an unknown option", ["merge", "--fast"], b"", 2,
             b"zephryn-net: unknown option --fast\nTry 'zephryn-net --help'.\n"),
        case("an option of another command", ["merge", "-v"], b"", 2,
             b"zephryn-net: -f, -v, -c, -x or -o is not an option of merge\n"
             b"Try 'zephryn-net --help'.\n"),
        case("grep without a list", ["grep", "log.txt"], b"", 2,
             b"zephryn-net: grep needs a list: -f LIST\nTry 'zephryn-net --help'.\n"),
        case("common of one list", ["common", "a.txt"], b"", 2,
             b"zephryn-net: common needs two lists or more\nTry 'zephryn-net --help'.\n"),
        case("range of one address", ["range", "10.0.0.1"], b"", 2,
             b"zephryn-net: range takes FIRST and LAST\nTry 'zephryn-net --help'.\n"),
        case("a bad --limit", ["merge", "--addresses", "--limit=0"], b"", 2,
             b"zephryn-net: --limit takes a positive decimal number\nTry 'zephryn-net --help'.\n"),
        case("-- ends the options", ["merge", "--", "-n.txt"], b"10.0.0.0/8\n",
             files={"-n.txt": b"10.0.0.0/8\n"}),
    ]


def run(program, emulator, args, stdin, folder, env=None):
    return subprocess.run([*emulator, program, *args], input=stdin, capture_output=True,
                          cwd=folder, timeout=120, env={**os.environ, **(env or {})})


def folder_files(folder):
    files = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


def main():
    program, version, emulator = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for c in cases(version):
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
            for name, data in c["files"].items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            r = run(program, emulator, c["args"], c["stdin"], folder, c["env"])
            problems = []
            if r.returncode != c["status"]:
                problems.append(f"status {r.returncode}, expected {c['status']}")
            if c["out_part"] is not None:
                if c["out_part"] not in r.stdout:
                    problems.append(f"stdout {r.stdout[:200]!r} lacks {c['out_part']!r}")
            elif r.stdout != c["out"]:
                problems.append(f"stdout {r.stdout!r}, expected {c['out']!r}")
            if c["err_part"] is not None:
                if c["err_part"] not in r.stderr:
                    problems.append(f"stderr {r.stderr!r} lacks {c['err_part']!r}")
            elif r.stderr != c["err"]:
                problems.append(f"stderr {r.stderr!r}, expected {c['err']!r}")
            now = folder_files(folder)
            for name in set(now) - set(c["files"]) - c["creates"]:
                problems.append(f"left {name}")
            for name in set(c["files"]) - c["creates"]:
                if now.get(name) != c["files"][name]:
                    problems.append(f"changed {name}")
            for name in c["creates"] - set(now):
                problems.append(f"wrote no {name}")
            for args, out in c["then"]:
                t = run(program, emulator, args, b"", folder, c["env"])
                if t.stdout != out or t.returncode not in (0, 1):
                    problems.append(f"then {args}: status {t.returncode}, {t.stdout!r}, "
                                    f"expected {out!r} ({t.stderr!r})")
            if problems:
                failures += 1
                print(f"FAIL {c['name']}: " + "; ".join(problems))

        # --help: the usage and every command, on standard output.
        r = run(program, emulator, ["--help"], b"", folder)
        text = r.stdout.decode()
        if r.returncode != 0 or not text.startswith("usage: zephryn-net COMMAND") or any(
                f"\n  {command} " not in text for command in
                ("merge", "common", "except", "complement", "count", "grep", "lookup", "convert",
                 "range", "metadata", "verify")):
            failures += 1
            print(f"FAIL --help: status {r.returncode}, {text[:200]!r}")

        # A closed standard output: the reader goes away after a line; the
        # rest cannot be written, which is an error, not a silent success.
        with open(os.path.join(folder, "big.txt"), "w") as f:
            f.writelines(f"10.{i >> 8 & 255}.{i & 255}.0/25\n" for i in range(0, 2 * 65536, 2))
        p = subprocess.Popen([*emulator, program, "merge", "big.txt"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=folder)
        first = p.stdout.readline()
        p.stdout.close()
        err = p.stderr.read()
        status = p.wait(timeout=120)
        if first != b"10.0.0.0/25\n" or status != 2 or b"zephryn-net: standard output: " not in err:
            failures += 1
            print(f"FAIL a closed standard output: first line {first!r}, status {status}, "
                  f"stderr {err!r}")

        # A full disk: the write fails at the end, when the buffer goes out,
        # and that is the command's error. (Linux only: wine has no
        # /dev/full.)
        if not emulator:
            with open("/dev/full", "wb") as full:
                r = subprocess.run([program, "merge", "big.txt"], stdout=full,
                                   stderr=subprocess.PIPE, cwd=folder, timeout=120)
            if r.returncode != 2 or not r.stderr.startswith(b"zephryn-net: standard output: "):
                failures += 1
                print(f"FAIL a full disk: status {r.returncode}, stderr {r.stderr!r}")
            with open("/dev/full", "wb") as full:
                r = subprocess.run([program, "count", "-"], input=b"10.0.0.1\n", stdout=full,
                                   stderr=subprocess.PIPE, cwd=folder, timeout=120)
            if r.returncode != 2 or not r.stderr.startswith(b"zephryn-net: standard output: "):
                failures += 1
                print(f"FAIL a full disk, a short output: status {r.returncode}, stderr {r.stderr!r}")
    print(f"{failures} failed" if failures else "all zephryn-net command lines passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
