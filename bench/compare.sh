#!/usr/bin/env bash
# Builds the bench preset and measures, in one run each:
#  1. parse_socket_address against inet_pton, getaddrinfo and Boost.URL,
#     the bare and prefix readers, to_chars and contains() against theirs,
#     with repetitions, printing the ratios of the medians and, beside each
#     row, the instructions per item of ours and the peer's counted by
#     callgrind, which do not swing with the machine's load as times do;
#  2. a whole run of the worker against a statically linked no-op C program,
#     with hyperfine (ratio of the medians) and peak resident memory;
#  3. the command zephryn-net against iprange, aggregate and grepcidr, and
#     collapse() against Python's ipaddress (bench/sets.sh);
#  4. the prefix tables against DPDK's LPM tables, libmaxminddb and
#     py-radix (bench/prefix_map.sh);
#  5. the MaxMind DB reader against libmaxminddb, and zephryn-net lookup
#     of an .mmdb against a Python loop over maxminddb (bench/mmdb.sh);
#  6. the Python module against py-radix, SubnetTree, ipaddress and
#     netaddr (bench/python.sh);
#  7. zephryn-net convert --to mmdb against MaxMind's Perl writer, and a
#     City-sized file written (bench/mmdb_write.sh, mmdb_write_bench).
# usage: bench/compare.sh [--smoke]
#   --smoke: one short pass of the parser benchmark, the set comparison,
#   the prefix tables, the MaxMind DB reader and writer and the Python
#   module, as CI's check that they still build, run and agree on the
#   verdicts, the sets, the answers and the files; no timing is judged.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --workflow --preset bench >/dev/null
bench=build/bench/bench/parse_bench
worker=build/bench/zephryn-sam3-worker

if [[ "${1:-}" == "--smoke" ]]; then
  "$bench" --count contains_v6/ours 1 >/dev/null
  "$bench" --benchmark_min_time=0.001
  bench/sets.sh build/bench --smoke
  bench/prefix_map.sh build/bench --smoke
  bench/mmdb.sh build/bench --smoke
  bench/mmdb_write.sh build/bench --smoke
  build/bench/bench/mmdb_write_bench --smoke
  tools/python-env build/bench/python-venv
  exec bench/python.sh build/bench build/bench/python-venv/bin/python --smoke
fi

echo "== $(date -u +%F), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$bench" --benchmark_repetitions=15 --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$json"
# Instructions per item: the difference between 110 and 10 passes of a
# row's loop, over 100 passes and the row's items, so that start-up and
# set-up cancel out.
count() {
  local name=$1 items few many
  few=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench" --count "$name" 10 2>&1 |
    sed -n 's/.*Collected : //p')
  many=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench" --count "$name" 110 2>&1 |
    sed -n 's/.*Collected : //p')
  items=$("$bench" --count "$name" 1)
  echo "$name $(( (many - few) / 100 / items ))"
}
counts="$(mktemp)"
trap 'rm -f "$json" "$counts"' EXIT
for name in default/ours default/inet_pton mix/ours mix/inet_pton ipv4/ours ipv4/inet_pton \
  ipv6/ours ipv6/inet_pton ipv4_prefix/ours ipv4_prefix/inet_net_pton ipv6_prefix/ours \
  ipv6_prefix/inet_pton to_chars_v6/ours to_chars_v6/inet_ntop contains_v4/ours \
  contains_v4/in_addr contains_v6/ours contains_v6/in6_addr; do
  count "$name"
done >"$counts"
python3 - "$json" "$counts" <<'PY'
import json, sys
rows = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b["aggregate_name"] == "median"}
counts = dict(line.split() for line in open(sys.argv[2]))
def t(name): return rows[name]["cpu_time"]
def n(name): return counts.get(name, "?")
for corpus in ("default", "mix", "long_port"):
    ours = t(f"{corpus}/ours")
    print(f"{corpus:12} ours {ours:8.1f} ns", end="")
    for peer in ("inet_pton", "getaddrinfo", "boost_url"):
        print(f" | {peer} {ours / t(f'{corpus}/{peer}'):.2f}x", end="")
    if corpus != "long_port":
        print(f" | instructions per text {n(corpus + '/ours')} vs {n(corpus + '/inet_pton')}", end="")
    print()
for corpus, peer, item in (("ipv4", "inet_pton", "text"), ("ipv6", "inet_pton", "text"),
                           ("ipv4_prefix", "inet_net_pton", "text"),
                           ("ipv6_prefix", "inet_pton", "text"),
                           ("to_chars_v6", "inet_ntop", "value"),
                           ("contains_v4", "in_addr", "pair"), ("contains_v6", "in6_addr", "pair")):
    ours = t(f"{corpus}/ours")
    label = "inet_ntop + port" if peer == "inet_ntop" else peer
    print(f"{corpus:12} ours {ours:8.1f} ns | {label} {ours / t(f'{corpus}/{peer}'):.2f}x"
          f" | instructions per {item} {n(corpus + '/ours')} vs {n(corpus + '/' + peer)}")
ours = rows["long_port/ours"]["bytes_per_second"]
scan = rows["long_port/memchr"]["bytes_per_second"]
print(f"long port throughput {ours / 1e9:.1f} GB/s = {ours / scan:.2f} of memchr's {scan / 1e9:.1f} GB/s")
PY

# Whole run: the worker with the default address against a no-op.
noop_dir="$(mktemp -d)"
trap 'rm -f "$json" "$counts"; rm -rf "$noop_dir"' EXIT
printf 'int main(void){return 1;}\n' >"$noop_dir/noop.c"
cc -O2 -static -o "$noop_dir/noop" "$noop_dir/noop.c"
# hyperfine runs its commands one after the other, and on these machines
# whichever goes first tends to be measured slower; so there are six rounds
# with the order alternating, and the ratio reported is the median of the
# rounds' ratios of medians.
for round in 1 2 3 4 5 6; do
  if ((round % 2)); then order=("$noop_dir/noop" "$worker models"); else order=("$worker models" "$noop_dir/noop"); fi
  hyperfine --shell=none --warmup 50 --runs 200 -i --export-json "$noop_dir/run$round.json" \
    "${order[@]}" >/dev/null 2>&1
done
python3 - "$noop_dir" <<'PY'
import json, statistics, sys
ratios, workers, noops = [], [], []
for i in range(1, 7):
    r = {x["command"].split("/")[-1]: x["median"] for x in json.load(open(f"{sys.argv[1]}/run{i}.json"))["results"]}
    worker = next(v for k, v in r.items() if "worker" in k)
    noop = r["noop"]
    ratios.append(worker / noop); workers.append(worker); noops.append(noop)
print(f"whole run: worker {statistics.median(workers) * 1e6:.0f} us, no-op {statistics.median(noops) * 1e6:.0f} us, "
      f"ratio {statistics.median(ratios):.2f}x (median of 6 rounds, range {min(ratios):.2f} to {max(ratios):.2f})")
PY
# Peak resident memory counts the program's file pages that the kernel maps
# in around each page a run touches, as far as they are in the page cache;
# so both files are read into it first, and the figure is the median of 21
# runs of each, taken in turn. Both programs exit with status 1 by design.
peak() { { /usr/bin/time -f %M "$@" 2>&1 >/dev/null || true; } | tail -1; }
cat "$noop_dir/noop" "$worker" >/dev/null
for _ in $(seq 21); do
  echo "noop $(peak "$noop_dir/noop")"
  echo "worker $(peak "$worker" models)"
done >"$noop_dir/peak.txt"
python3 - "$noop_dir/peak.txt" <<'PY'
import statistics, sys
kib = {"noop": [], "worker": []}
for line in open(sys.argv[1]):
    name, value = line.split()
    kib[name].append(int(value))
w, n = statistics.median(kib["worker"]), statistics.median(kib["noop"])
print(f"peak resident memory: worker {w:.0f} KiB, no-op {n:.0f} KiB, ratio {w / n:.2f}x "
      f"(median of 21 runs each; worker {min(kib['worker'])} to {max(kib['worker'])}, "
      f"no-op {min(kib['noop'])} to {max(kib['noop'])})")
PY

bench/sets.sh build/bench
bench/prefix_map.sh build/bench
bench/mmdb.sh build/bench
tools/python-env build/bench/python-venv
bench/python.sh build/bench build/bench/python-venv/bin/python
bench/mmdb_write.sh build/bench
build/bench/bench/mmdb_write_bench
