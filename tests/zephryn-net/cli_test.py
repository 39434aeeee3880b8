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


MMDB = mmdb_file({"country": {"iso_code": "AU", "names": {"en": "Australia"}}, "asn": 13335,
                  "tags": ["a", "b \\ \"c\""], "anycast": True},
                 {"country": {"iso_code": "US"}})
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


def case(name, args, out=b"", status=0, err=b"", err_part=None, stdin=b"", files=None):
    return dict(name=name, args=args, out=out, status=status, err=err, err_part=err_part,
                stdin=stdin, files=files or {})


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


def run(program, emulator, args, stdin, folder):
    return subprocess.run([*emulator, program, *args], input=stdin, capture_output=True,
                          cwd=folder, timeout=120)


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
            r = run(program, emulator, c["args"], c["stdin"], folder)
            problems = []
            if r.returncode != c["status"]:
                problems.append(f"status {r.returncode}, expected {c['status']}")
            if r.stdout != c["out"]:
                problems.append(f"stdout {r.stdout!r}, expected {c['out']!r}")
            if c["err_part"] is not None:
                if c["err_part"] not in r.stderr:
                    problems.append(f"stderr {r.stderr!r} lacks {c['err_part']!r}")
            elif r.stderr != c["err"]:
                problems.append(f"stderr {r.stderr!r}, expected {c['err']!r}")
            if problems:
                failures += 1
                print(f"FAIL {c['name']}: " + "; ".join(problems))

        # --help: the usage and every command, on standard output.
        r = run(program, emulator, ["--help"], b"", folder)
        text = r.stdout.decode()
        if r.returncode != 0 or not text.startswith("usage: zephryn-net COMMAND") or any(
                f"\n  {command} " not in text for command in
                ("merge", "common", "except", "complement", "count", "grep", "lookup", "convert",
                 "range")):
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
