"""The zephryn address library for Python.

Strict readers of IPv4 and IPv6 addresses and networks, immutable sets of
addresses held as prefixes (PrefixSet), longest-prefix-match tables
(PrefixMap), and MaxMind DB files (Database), with ipaddress's values at
the border. The work is done in C++, the bulk paths without the GIL, and
they take numpy arrays and pandas columns as they are.
"""

from ._core import (
    Database,
    InvalidDatabaseError,
    Metadata,
    PrefixMap,
    PrefixSet,
    __version__,
    open_database,
    parse_address,
    parse_network,
    summarize_range,
)

__all__ = [
    "Database",
    "InvalidDatabaseError",
    "Metadata",
    "PrefixMap",
    "PrefixSet",
    "__version__",
    "open_database",
    "parse_address",
    "parse_network",
    "summarize_range",
]
