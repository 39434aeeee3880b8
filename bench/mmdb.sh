#!/usr/bin/env bash
# The MaxMind DB reader against libmaxminddb in one process (mmdb_bench.cpp
# says how), and `zephryn-net lookup --field` on 10^6 addresses as a whole
# process against a loop over python3-maxminddb (mmdb_lookup.py) doing the
# same, with hyperfine. The files are written in the build tree from the
# tables that prefix_map.sh makes (run it first): country.mmdb from
# tor-geoipdb's data, asn.mmdb from pyasn's.
# usage: bench/mmdb.sh BUILD_DIR [--smoke]
#   BUILD_DIR  a build of the bench preset
#   --smoke    the small tables, few addresses, one run: the answers of
#              both compared, no timing judged
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
smoke=()
suffix=""
if [[ "${2:-}" == --smoke ]]; then
  smoke=(--smoke)
  suffix=-smoke
fi
data="$build/table-data$suffix"
if [[ ! -f "$data/complete" ]]; then
  echo "mmdb.sh: no $data/complete: run bench/prefix_map.sh on this build tree first" >&2
  exit 2
fi
[[ -f "$data/asn.mmdb" ]] ||
  perl "$root/bench/write_mmdb.pl" asn "$data/asn.mmdb" "$data/asn4.txt" "$data/asn6.txt"

echo "== $(date -u +%F), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
"$build/bench/mmdb_bench" "$data" "${smoke[@]}"

# Debian's python3-maxminddb is there for Debian's own interpreter.
python=python3
python3 -c 'import maxminddb' 2>/dev/null || python=/usr/bin/python3
tool="$build/zephryn-net/zephryn-net"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
count=$((${#smoke[@]} ? 10000 : 1000000))
# Addresses from the country table's networks, both families, shuffled.
"$python" - "$data/country.txt" "$count" >"$work/addresses" <<'PY'
import ipaddress, random, sys
rng = random.Random(5)
nets = [ipaddress.ip_network(l.split()[0]) for l in open(sys.argv[1])]
for _ in range(int(sys.argv[2])):
    n = rng.choice(nets)
    print(n.network_address + rng.randrange(n.num_addresses))
PY
for pair in "country.mmdb country.iso_code" "asn.mmdb autonomous_system_number"; do
  read -r file field <<<"$pair"
  "$tool" lookup --field "$field" "$data/$file" "$work/addresses" >"$work/ours" || true
  "$python" "$root/bench/mmdb_lookup.py" "$data/$file" "$field" <"$work/addresses" >"$work/theirs"
  # Python 3.11 writes ::ffff:a.b.c.d as ::ffff:xxxx:xxxx: compared as values.
  "$python" - "$work/ours" "$work/theirs" <<'PY'
import ipaddress, sys
def norm(line):
    parts = line.split(" ", 2)
    parts[0] = ipaddress.ip_address(parts[0])
    if len(parts) > 1 and parts[1] != "-":
        parts[1] = ipaddress.ip_network(parts[1])
    return parts
a, b = open(sys.argv[1]).read().splitlines(), open(sys.argv[2]).read().splitlines()
if len(a) != len(b) or any(norm(x) != norm(y) for x, y in zip(a, b)):
    sys.exit(f"{sys.argv[1]}: zephryn-net and python3-maxminddb answer differently")
PY
  if ((${#smoke[@]})); then
    echo "$file: zephryn-net lookup --field $field and python3-maxminddb agree on $count addresses"
    continue
  fi
  hyperfine --warmup 1 --runs 5 --export-json "$work/$file.json" \
    -n "zephryn-net lookup --field $field" \
    "'$tool' lookup --field $field '$data/$file' '$work/addresses' >/dev/null" \
    -n "python3-maxminddb loop" \
    "'$python' '$root/bench/mmdb_lookup.py' '$data/$file' $field <'$work/addresses' >/dev/null" \
    >/dev/null
  python3 - "$work/$file.json" "$file" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, theirs = r[0]["median"], r[1]["median"]
print(f"{sys.argv[2]}: 10^6 addresses, whole process: zephryn-net {ours:.3f} s, "
      f"python3-maxminddb loop {theirs:.3f} s, {theirs / ours:.1f}x")
PY
done
