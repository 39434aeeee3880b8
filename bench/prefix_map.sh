#!/usr/bin/env bash
# The prefix tables side by side with DPDK's rte_lpm, rte_fib, rte_lpm6
# and rte_fib6, libmaxminddb and py-radix (prefix_map_bench.cpp says how),
# on tables made in the build tree from Debian's data:
#   asn4, asn6  the origin-AS tables of real BGP dumps that python3-pyasn
#               ships
#   country     tor-geoipdb's ranges as prefixes with their countries, and
#               an .mmdb of them for libmaxminddb (write_mmdb.pl)
# usage: bench/prefix_map.sh BUILD_DIR [--smoke] [--hugepages DIR]
#   BUILD_DIR    a build of the bench preset
#   --smoke      tables of a hundredth the size, few addresses, one round:
#                every peer's answers checked, no timing judged
#   --hugepages  DPDK on a hugetlbfs mount with free pages, not --no-huge
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
shift
smoke=()
hugepages=()
while (($#)); do
  case "$1" in
    --smoke) smoke=(--smoke) ;;
    --hugepages) hugepages=(--hugepages "$2"); shift ;;
    *) echo "usage: bench/prefix_map.sh BUILD_DIR [--smoke] [--hugepages DIR]" >&2; exit 2 ;;
  esac
  shift
done
if ((${#smoke[@]})); then
  data="$build/table-data-smoke"
  scale=0.01
else
  data="$build/table-data"
  scale=1
fi

# Debian's py-radix and pyasn are there for Debian's own interpreter, which
# may not be the first python3 on the path.
debian_python=python3
python3 -c 'import radix, pyasn' 2>/dev/null || debian_python=/usr/bin/python3

# The tables, made once a build tree.
if [[ ! -f "$data/complete" ]]; then
  . "$root/bench/geoipdb.sh"
  fetch_geoipdb "$data/geoipdb"
  pyasn_data=$("$debian_python" -c \
    'import os, pyasn; print(os.path.join(os.path.dirname(os.path.dirname(pyasn.__file__)), "data"))')
  python3 "$root/bench/make_tables.py" "$data" --pyasn "$pyasn_data" --geoip "$data/geoipdb" \
    --scale "$scale"
  perl "$root/bench/write_mmdb.pl" country "$data/country.mmdb" "$data/country.txt"
  touch "$data/complete"
fi

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
echo "== $(date -u +%F), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
"$build/bench/prefix_map_bench" "$data" "$out" "${smoke[@]}" "${hugepages[@]}"
"$debian_python" "$root/bench/prefix_map_radix.py" "$data/country.txt" "$out"
