#!/usr/bin/env bash
# The command zephryn-net side by side with the tools Debian ships for the
# same work, whole processes on the same files (hyperfine, medians), with
# peak resident memory, every pair of outputs compared first:
#   merge              against iprange --optimize and aggregate
#   common, except     against iprange --common and --except
#   grep -f            against grepcidr -f, on lists of addresses and on a
#                      log of 10^6 lines (the same lines in the same order)
#   lookup             alone (no peer does it as one command), 10^6
#                      addresses in the tor-geoipdb table, with how its time
#                      splits between reading the table, building it and
#                      the lookups
# and collapse() in process against Python's collapse_addresses.
# The inputs are made by make_sets.py (seeded) and from the ranges of
# Debian's tor-geoipdb, taken with apt-get download and dpkg-deb -x, never
# installed: the package would pull in the tor daemon.
# usage: bench/sets.sh BUILD_DIR [--smoke]
#   BUILD_DIR: a build of the bench preset
#   --smoke: inputs of a hundredth the size, each command run once and its
#   output compared; no timing is judged.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
smoke="${2:-}"
tool="$build/zephryn-net/zephryn-net"
if [[ "$smoke" == "--smoke" ]]; then
  data="$build/set-data-smoke"
  scale=0.01
else
  data="$build/set-data"
  scale=1
fi

# The inputs, made once a build tree, and again when make_sets.py changes.
stamp="$(sha256sum "$root/bench/make_sets.py" | cut -d ' ' -f 1)"
if [[ "$(cat "$data/complete" 2>/dev/null)" != "$stamp" ]]; then
  . "$root/bench/geoipdb.sh"
  fetch_geoipdb "$data/geoipdb"
  python3 "$root/bench/make_sets.py" "$data" --geoip "$data/geoipdb" --scale "$scale"
  echo "$stamp" >"$data/complete"
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Two outputs as sets of addresses, each in normal form: iprange writes a
# single address without /32, which zephryn-net reads as one.
same_set() {
  "$tool" merge "$1" >"$1.set" || (($? == 1))  # 1: an empty set
  "$tool" merge "$2" >"$2.set" || (($? == 1))
  if ! cmp -s "$1.set" "$2.set"; then
    echo "the outputs of $3 differ as sets" >&2
    exit 1
  fi
}

peak() { # the median of 5 runs' peak resident memory, in MiB
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
  done | sort -n | sed -n 3p | awk '{printf "%.1f", $1 / 1024}'
}

# row LABEL "OURS" "PEER" PEER_LABEL: both commands' outputs compared (as
# sets, or for grep as lines), then timed side by side.
row() {
  local label=$1 ours=$2 peer=$3 peer_label=$4
  $ours >"$scratch/ours" || (($? == 1))
  $peer >"$scratch/peer" || (($? == 1))
  if [[ "$label" == grep* ]]; then
    cmp -s "$scratch/ours" "$scratch/peer" || { echo "$label: the lines differ" >&2; exit 1; }
  else
    same_set "$scratch/ours" "$scratch/peer" "$label"
  fi
  if [[ "$smoke" == "--smoke" ]]; then
    echo "$label: $(wc -l <"$scratch/ours") lines, the same as $peer_label's"
    return
  fi
  hyperfine --shell=none --warmup 2 --runs 15 --export-json "$scratch/t.json" "$ours" "$peer" \
    >/dev/null 2>&1
  python3 - "$scratch/t.json" "$label" "$peer_label" "$(peak $ours)" "$(peak $peer)" <<'PY'
import json, sys
ours, peer = (r["median"] for r in json.load(open(sys.argv[1]))["results"])
label, peer_label, our_mem, peer_mem = sys.argv[2:]
print(f"{label:34} ours {ours * 1e3:7.1f} ms | {peer_label} {ours / peer:.2f}x of {peer * 1e3:.1f} ms"
      f" | peak memory {our_mem} MiB vs {peer_mem} MiB")
PY
}

cd "$data"
for input in v4_table geoip4; do
  row "merge $input" "$tool merge $input.txt" "iprange --optimize $input.txt" iprange
done
row "common v4_table v4_block" "$tool common v4_table.txt v4_block.txt" \
  "iprange v4_table.txt --common v4_block.txt" iprange
row "except v4_table v4_block" "$tool except v4_table.txt v4_block.txt" \
  "iprange v4_table.txt --except v4_block.txt" iprange
row "except geoip4 v4_block" "$tool except geoip4.txt v4_block.txt" \
  "iprange geoip4.txt --except v4_block.txt" iprange
for v in 4 6; do
  row "grep v${v}_allow v${v}_addresses" "$tool grep -f v${v}_allow.txt v${v}_addresses.txt" \
    "grepcidr -f v${v}_allow.txt v${v}_addresses.txt" grepcidr
done
row "grep geoip6 v6_addresses" "$tool grep -f geoip6.txt v6_addresses.txt" \
  "grepcidr -f geoip6.txt v6_addresses.txt" grepcidr
row "grep log_list log" "$tool grep -f log_list.txt log.txt" "grepcidr -f log_list.txt log.txt" \
  grepcidr
# aggregate is quadratic (10^5 prefixes take a minute and a half): 10^4.
head -n "$(python3 -c "print(max(100, int(10000 * $scale)))")" v4_table.txt >v4_1e4.txt
printf '#!/bin/sh\nexec aggregate -q <"$1"\n' >"$scratch/aggregate"  # it reads standard input only
chmod +x "$scratch/aggregate"
row "merge v4_1e4" "$tool merge v4_1e4.txt" "$scratch/aggregate v4_1e4.txt" aggregate

# lookup: every address answered, once for each family's addresses, with
# the median of the steps' times that --times reports.
for v in 4 6; do
  command="$tool lookup --times geoip_table.txt v${v}_addresses.txt"
  $command >"$scratch/answers" 2>"$scratch/times"
  if [[ "$(wc -l <"$scratch/answers")" != "$(wc -l <"v${v}_addresses.txt")" ]]; then
    echo "lookup v${v}_addresses: not one answer an address" >&2
    exit 1
  fi
  if [[ "$smoke" == "--smoke" ]]; then
    echo "lookup geoip_table v${v}_addresses: $(wc -l <"$scratch/answers") answers"
    continue
  fi
  for _ in 1 2 3 4 5 6 7 8 9 10 11; do $command 2>&1 >/dev/null; done >"$scratch/times"
  hyperfine --shell=none --warmup 2 --runs 15 --export-json "$scratch/t.json" "$command" \
    >/dev/null 2>&1
  python3 - "$scratch/t.json" "$scratch/times" "v${v}_addresses" "$(peak $command)" <<'PY'
import json, re, statistics, sys
whole = json.load(open(sys.argv[1]))["results"][0]["median"]
steps = [[float(t) for t in re.findall(r"([0-9.]+) s", line)] for line in open(sys.argv[2])]
table, build, read, look = (statistics.median(s[i] for s in steps) * 1e3 for i in range(4))
print(f"{'lookup geoip_table ' + sys.argv[3]:34} ours {whole * 1e3:7.1f} ms | reading the table"
      f" {table:.0f} ms, building it {build:.0f} ms, reading the addresses {read:.0f} ms, the"
      f" lookups and the answers {look:.0f} ms | peak memory {sys.argv[4]} MiB")
PY
done

# In process: collapse() against Python's collapse_addresses on the first
# 10^5 prefixes of the table (10^3 for the smoke run), parsing left out.
count=$(python3 -c "print(int(100000 * $scale))")
head -n "$count" v4_table.txt >"$scratch/in_process.txt"
runs=21
[[ "$smoke" == "--smoke" ]] && runs=1
read -r ours_ns ours_kept < <("$build/bench/collapse_time" "$scratch/in_process.txt" "$runs")
python3 - "$scratch/in_process.txt" "$ours_ns" "$ours_kept" "$runs" <<'PY'
import ipaddress, sys, time
path, ours_ns, ours_kept, runs = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
nets = [ipaddress.ip_network(line.strip()) for line in open(path)]
times = []
for _ in range(max(1, min(runs, 5))):
    start = time.perf_counter()
    kept = len(list(ipaddress.collapse_addresses(nets)))
    times.append(time.perf_counter() - start)
if kept != ours_kept:
    sys.exit(f"collapse_addresses keeps {kept} prefixes, ours {ours_kept}")
python_ns = sorted(times)[len(times) // 2] * 1e9
print(f"{'collapse in process, ' + str(len(nets)):34} ours {ours_ns / 1e6:7.2f} ms | "
      f"collapse_addresses {python_ns / 1e6:.0f} ms, ours {python_ns / ours_ns:.0f}x faster")
PY
