#!/usr/bin/env bash
# The Python module against py-radix, SubnetTree, ipaddress and netaddr
# (python_bench.py says how), on the tables that prefix_map.sh and the
# lists that sets.sh make in the build tree (run them first).
# usage: bench/python.sh BUILD_DIR PYTHON [--smoke]
#   BUILD_DIR  a build of the bench preset
#   PYTHON     an interpreter with zephryn_net installed, that sees
#              Debian's py-radix, SubnetTree and netaddr (tools/test's
#              virtual environment, build/python-venv/bin/python)
#   --smoke    tables and lists of a hundredth the size, one round
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
python="$2"
# Named by a path, it is found from the build tree too, where the run goes.
[[ "$python" != */* ]] || python="$(cd "$(dirname "$python")" && pwd)/$(basename "$python")"
shift 2
smoke=()
suffix=""
if [[ "${1:-}" == --smoke ]]; then
  smoke=(--smoke)
  suffix=-smoke
fi
tables="$build/table-data$suffix"
sets="$build/set-data$suffix"
for made in "$tables/complete:bench/prefix_map.sh" "$sets/complete:bench/sets.sh"; do
  if [[ ! -f "${made%%:*}" ]]; then
    echo "python.sh: no ${made%%:*}: run ${made#*:} on this build tree first, which makes it" >&2
    exit 2
  fi
done
# The AS file, as mmdb.sh makes it.
[[ -f "$tables/asn.mmdb" ]] ||
  perl "$root/bench/write_mmdb.pl" asn "$tables/asn.mmdb" "$tables/asn4.txt" "$tables/asn6.txt"
echo "== $(date -u +%F), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), Python $("$python" -c 'import sys; print(sys.version.split()[0])')"
(cd "$build" && "$python" "$root/bench/python_bench.py" "$tables" "$sets" "${smoke[@]}")
# The Dask example on 10^7 addresses, with one worker process and with
# four (not in a smoke run: a cluster takes seconds to start, and the
# tests run it).
if ((${#smoke[@]} == 0)); then
  for workers in 1 4; do
    "$python" "$root/examples/enrich_with_dask.py" "$tables/country.mmdb" "$tables/asn4.txt" \
      --addresses 10000000 --workers "$workers" | sed -n 1p
  done
fi
