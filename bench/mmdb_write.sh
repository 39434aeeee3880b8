#!/usr/bin/env bash
# Writing MaxMind DB files, as whole processes with hyperfine:
#  1. `zephryn-net convert --to mmdb` of the country table (tor-geoipdb's)
#     and of the ASN tables (pyasn's) against MaxMind's Perl writer
#     (write_mmdb.pl) writing the same records, their files' sizes beside;
#  2. country.mmdb enriched with 10,000 internal networks (a site and a
#     region each, merged deeply into what is there).
# Before any time is taken, the two files of a table answer the same for
# addresses inside its networks and in the space between them, and the
# enriched file answers with the site inside its networks and as before
# outside them. The tables come from prefix_map.sh (run it first).
# usage: bench/mmdb_write.sh BUILD_DIR [--smoke]
#   BUILD_DIR  a build of the bench preset
#   --smoke    the small tables, one run: the files compared, no timing
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
smoke=0
suffix=""
if [[ "${2:-}" == --smoke ]]; then
  smoke=1
  suffix=-smoke
fi
data="$build/table-data$suffix"
if [[ ! -f "$data/complete" ]]; then
  echo "mmdb_write.sh: no $data/complete: run bench/prefix_map.sh on this build tree first" >&2
  exit 2
fi
tool="$build/zephryn-net/zephryn-net"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== $(date -u +%F), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"

# Addresses inside a table's networks and anywhere at all, both families.
addresses() {
  python3 - "$@" <<'PY'
import ipaddress, random, sys
rng = random.Random(7)
nets = []
for name in sys.argv[1:]:
    nets += [ipaddress.ip_network(l.split()[0]) for l in open(name)]
for _ in range(20000):
    n = rng.choice(nets)
    print(n.network_address + rng.randrange(n.num_addresses))
# Private space left out: it is where the internal networks go.
for _ in range(5000):
    for a in (ipaddress.IPv4Address(rng.getrandbits(32)), ipaddress.IPv6Address(rng.getrandbits(128))):
        if not a.is_private:
            print(a)
PY
}

# The answers of two files for the same addresses: the address and the
# field, not the network, which a writer may widen where neighbours agree.
answers() {
  "$tool" lookup --field "$2" "$1" "$3" | cut -d' ' -f1,3 || true
}

same_answers() {
  local a=$1 b=$2 field=$3 list=$4
  if ! cmp -s <(answers "$a" "$field" "$list") <(answers "$b" "$field" "$list"); then
    echo "mmdb_write.sh: $(basename "$a") and $(basename "$b") answer differently" >&2
    exit 1
  fi
}

size() { stat -c %s "$1"; }

declare -A fields=([country]=country.iso_code [asn]=autonomous_system_number)
declare -A tables=([country]="$data/country.txt" [asn]="$data/asn4.txt $data/asn6.txt")
declare -A options=([country]="--field country.iso_code"
  [asn]="--field autonomous_system_number --type autonomous_system_number=uint32")
for kind in country asn; do
  read -ra files <<<"${tables[$kind]}"
  read -ra opts <<<"${options[$kind]}"
  ours=(convert --to mmdb --no-aliases "${opts[@]}" -o "$work/$kind.ours.mmdb")
  if ((${#files[@]} > 1)); then
    # One table of both families, as the Perl writer reads them in turn.
    cat "${files[@]}" >"$work/$kind.txt"
  else
    cp "${files[0]}" "$work/$kind.txt"
  fi
  "$tool" "${ours[@]}" "$work/$kind.txt"
  perl "$root/bench/write_mmdb.pl" "$kind" "$work/$kind.perl.mmdb" "${files[@]}"
  addresses "${files[@]}" >"$work/$kind.addresses"
  same_answers "$work/$kind.ours.mmdb" "$work/$kind.perl.mmdb" "${fields[$kind]}" "$work/$kind.addresses"
  record_size=$("$tool" metadata "$work/$kind.ours.mmdb" | sed 's/.*"record_size":\([0-9]*\).*/\1/')
  line="$kind: $(size "$work/$kind.ours.mmdb") bytes ($record_size-bit records) against the Perl writer's $(size "$work/$kind.perl.mmdb")"
  if ((smoke)); then
    echo "$line; both files answer the same"
    continue
  fi
  hyperfine --warmup 1 --runs 5 --export-json "$work/$kind.json" \
    -n "zephryn-net convert --to mmdb" "'$tool' ${ours[*]} '$work/$kind.txt'" \
    -n "MaxMind::DB::Writer" "perl '$root/bench/write_mmdb.pl' $kind '$work/$kind.perl.mmdb' ${files[*]}" \
    >/dev/null
  python3 - "$work/$kind.json" "$line" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, theirs = r[0]["median"], r[1]["median"]
print(f"{sys.argv[2]}; whole process: zephryn-net {ours:.3f} s, Perl {theirs:.3f} s, {theirs / ours:.1f}x")
PY
done

# 10,000 internal networks: /24s of 10.0.0.0/8 and 172.16.0.0/12 and /48s
# of fd00::/8, each a site and a region merged into the country record.
python3 - >"$work/internal.txt" <<'PY'
import ipaddress, json, random
rng = random.Random(11)
nets = set()
while len(nets) < 10000:
    k = rng.randrange(3)
    if k == 0:
        nets.add(ipaddress.ip_network((10 << 24 | rng.getrandbits(16) << 8, 24)))
    elif k == 1:
        nets.add(ipaddress.ip_network((0xAC10 << 16 | rng.getrandbits(12) << 8, 24)))
    else:
        nets.add(ipaddress.ip_network((0xFD << 120 | rng.getrandbits(40) << 80, 48)))
for i, n in enumerate(sorted(nets, key=lambda n: (n.version, n))):
    rec = {"site": f"site-{i}", "region": ["emea", "amer", "apac"][i % 3], "country": {"iso_code": "ZZ"}}
    print(n, json.dumps(rec, separators=(",", ":")))
PY
enrich=(convert --to mmdb --merge deep -o "$work/enriched.mmdb" "$data/country.mmdb" "$work/internal.txt")
"$tool" "${enrich[@]}"
cut -d' ' -f1 "$work/internal.txt" | sed 's|/.*||' >"$work/internal.addresses"
if "$tool" lookup --field site "$work/enriched.mmdb" "$work/internal.addresses" | grep -q ' -$'; then
  echo "mmdb_write.sh: an internal network has no site in the enriched file" >&2
  exit 1
fi
addresses "$data/country.txt" >"$work/country.addresses"
same_answers "$data/country.mmdb" "$work/enriched.mmdb" country.iso_code "$work/country.addresses"
line="country.mmdb enriched with 10,000 networks: $(size "$data/country.mmdb") bytes to $(size "$work/enriched.mmdb")"
if ((smoke)); then
  echo "$line; the sites are there and the rest answers as before"
  exit 0
fi
hyperfine --warmup 1 --runs 10 --export-json "$work/enrich.json" \
  -n "enrich" "'$tool' ${enrich[*]}" >/dev/null
python3 - "$work/enrich.json" "$line" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(f"{sys.argv[2]}; whole process: {r[0]['median']:.3f} s")
PY
