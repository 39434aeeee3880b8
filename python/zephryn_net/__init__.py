"""The zephryn address library for Python.

Strict readers of IPv4 and IPv6 addresses and networks, immutable sets of
addresses held as prefixes (PrefixSet), and longest-prefix-match tables
(PrefixMap), with ipaddress's values at the border. The work is done in
C++, the bulk paths without the GIL.
"""

from ._core import (
    PrefixMap,
    PrefixSet,
    __version__,
    parse_address,
    parse_network,
    summarize_range,
)

__all__ = [
    "PrefixMap",
    "PrefixSet",
    "__version__",
    "parse_address",
    "parse_network",
    "summarize_range",
]
