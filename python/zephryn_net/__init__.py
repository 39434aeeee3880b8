"""The zephryn address library for Python.

Strict readers of IPv4 and IPv6 addresses and networks, immutable sets of
addresses held as prefixes (PrefixSet), longest-prefix-match tables
(PrefixMap, and PrefixTable, which takes changes), and MaxMind DB files read (Database) and written
(write_database), with ipaddress's values at the border. The work is done in C++, the bulk paths without the GIL, and
they take numpy arrays and pandas columns as they are.
"""

import os as _os
import secrets as _secrets

from ._core import (
    Database,
    InvalidDatabaseError,
    Metadata,
    PrefixMap,
    PrefixSet,
    PrefixTable,
    __version__,
    open_database,
    parse_address,
    parse_network,
    summarize_range,
)
from ._core import _database_bytes


def write_database(path, items, *, base=None, merge="replace", ip_version=None,
                   record_size=None, ipv4_aliases=None, reserved=True, database_type=None,
                   languages=None, description=None, build_epoch=None, types=None):
    """Writes a MaxMind DB (.mmdb) file of items, (network, record) pairs.

    items is an iterable of pairs, or a dict of network: record. A network
    is text ("10.0.0.0/8", "10.0.0.1", "10.0.0.0-10.0.0.99"), an ipaddress
    network or address, or a (first, last) pair of addresses. A record is
    made of dicts (str keys), lists and tuples, str, bytes, bool, float (a
    double) and int: in the smallest unsigned type that holds it (uint16
    to uint128), a negative one an int32, unless types names the type of
    its path ({"autonomous_system_number": "uint32", "location.latitude":
    "float"}: uint16, uint32, uint64, uint128, int32, double or float).
    The longest network wins, whatever the order of the items.

    base, the path of a MaxMind DB file, is the file's start: its networks
    and records, and its metadata unless given; the items are merged into
    it as merge says: "replace" (what they cover), "top" (the top level of
    two dicts merged, the item's keys winning) or "deep" (dicts merged all
    the way down).

    The file is an IPv6 one (ip_version=4 for IPv4; base's by default),
    IPv4 below ::/96 with the aliases ::ffff:0:0/96, 2002::/16 and
    2001::/32 unless ipv4_aliases=False (from an IPv6 base, only if it
    has them, by default); reserved and private networks are
    kept unless reserved=False; record_size 24, 28 or 32, by default the
    smallest that holds it. database_type ("zephryn-net" by default),
    languages, description (a str, in English, or a dict of language:
    text) and build_epoch (by default SOURCE_DATE_EPOCH when it is set,
    else now) are its metadata. Equal records are stored once: the same
    items give the same bytes.

    The file is written under a new name beside path and renamed to it at
    the end: an error (a TypeError or ValueError that names the item and
    the field) leaves no part of a file, and the file that was there as it
    was.
    """
    data = _database_bytes(items, base=base, merge=merge, ip_version=ip_version,
                           record_size=record_size, ipv4_aliases=ipv4_aliases,
                           reserved=reserved, database_type=database_type, languages=languages,
                           description=description, build_epoch=build_epoch, types=types)
    path = _os.fspath(path)
    folder, name = _os.path.split(path)
    temporary = _os.path.join(folder, f".{name}.{_secrets.token_hex(6)}.partial")
    try:
        with open(temporary, "xb") as f:
            f.write(data)
        _os.replace(temporary, path)
    except BaseException:
        try:
            _os.unlink(temporary)
        except OSError:
            pass
        raise

__all__ = [
    "Database",
    "InvalidDatabaseError",
    "Metadata",
    "PrefixMap",
    "PrefixSet",
    "PrefixTable",
    "__version__",
    "open_database",
    "parse_address",
    "parse_network",
    "summarize_range",
    "write_database",
]
