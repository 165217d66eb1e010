#!/usr/bin/env bash
# Corpus benchmarks of lumora-scan, each against a baseline measured in the same run.
# usage: bench/scan_bench.sh BUILD_DIR [WORK_DIR] [RUNS]
#   BEFORE=DIR   also time DIR/lumora-scan (a build of the code before a change), interleaved
#   BIG=1        also make a 4 GiB file and compare the peak memory of its scan with the 1 GiB one
#   1. 1 GiB mixed corpus, mode both, ssd and hdd: GB/s and peak RSS, against the read limit
#      (8 threads pread 256 KiB pieces into reused buffers and scan them with AVX2) and a plain
#      8-thread read of a fresh mapping.
#   2. same file, mode v4, vs ripgrep | sort | uniq -c | sort -rn, end to end.
#   3. 10,000,000 distinct addresses in one file: peak RSS vs 400 B x 10M + file size, wall time.
#   4. a folder of 200,000 small files (on tmpfs): every hit counted, wall time.
#   5. the extractor alone, one thread, AVX2, mixed and binary, against a memory read.
# Figures are medians of RUNS runs (default 5); the page cache is warmed before timing.
set -euo pipefail
build=${1:?usage: scan_bench.sh BUILD_DIR [WORK_DIR] [RUNS]}
work=${2:-/dev/shm/lumora-bench}
runs=${3:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
gen="$here/../shared/bench/gen_corpus.py"
scan="$build/tools/lumora-scan"
memread="$build/bench/lumora-bench-memread"
readlimit="$build/bench/lumora-bench-readlimit"
mkdir -p "$work"

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }
# Seconds of one command, output discarded.
timed() { local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now); echo "$t1 - $t0" | bc -l; }
gbs() { echo "$1 / $2 / 1000000000" | bc -l | cut -c1-6; }
# "seconds peak_kib" of one scan (whole process), its output discarded.
scan_run() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1; }

corpus="$work/mixed-1g.log"
[ -f "$corpus" ] || python3 "$gen" "$corpus" 1024 --kind mixed
bytes=$(stat -c %s "$corpus")
cat "$corpus" >/dev/null

echo "== 1. mixed corpus, $bytes bytes, mode both"
limit=$("$readlimit" "$corpus" "$runs" 8 256)
echo "$limit"
limit_gbs=$(echo "$limit" | awk '{print $3}')
"$memread" "$corpus" "$runs"
scans=(after)
[ -n "${BEFORE:-}" ] && scans+=(before)
for storage in ssd hdd; do
  : >"$work/scan-$storage.txt"
  for _ in $(seq "$runs"); do
    for which in "${scans[@]}"; do
      bin=$scan
      [ "$which" = before ] && bin="$BEFORE/lumora-scan"
      echo "$which $(scan_run "$bin" --storage "$storage" --mode both --limit 1000 "$corpus")" >>"$work/scan-$storage.txt"
    done
  done
  for which in "${scans[@]}"; do
    s=$(awk -v w="$which" '$1 == w {print $2}' "$work/scan-$storage.txt" | median)
    kib=$(awk -v w="$which" '$1 == w {print $3}' "$work/scan-$storage.txt" | median)
    rate=$(gbs "$bytes" "$s")
    echo "lumora-scan $storage ($which): median ${s}s = $rate GB/s = $(echo "$rate / $limit_gbs" | bc -l | cut -c1-5) x read limit; peak RSS median $((kib / 1024)) MiB"
  done
done

if [ -n "${BIG:-}" ]; then
  big="$work/mixed-4g.log"
  [ -f "$big" ] || { for _ in 1 2 3 4; do cat "$corpus"; done >"$big"; }
  cat "$big" >/dev/null
  kib=$(for _ in $(seq 3); do scan_run "$scan" --storage ssd --mode both --limit 1000 "$big"; done | awk '{print $2}' | median)
  echo "4 GiB file, ssd: peak RSS median $((kib / 1024)) MiB"
fi

echo "== 2. same file, mode v4, against ripgrep | sort | uniq -c | sort -rn"
rg_s=$(for _ in $(seq "$runs"); do
  timed sh -c "rg -a -o -N '(?:[0-9]{1,3}\.){3}[0-9]{1,3}' '$corpus' | sort | uniq -c | sort -rn"
done | median)
v4_s=$(for _ in $(seq "$runs"); do timed "$scan" --storage ssd --mode v4 "$corpus"; done | median)
echo "ripgrep pipeline: median ${rg_s}s; lumora-scan v4: median ${v4_s}s; lumora-scan is $(echo "$rg_s / $v4_s" | bc -l | cut -c1-6)x as fast"

echo "== 3. 10,000,000 distinct addresses"
distinct="$work/distinct-10m.log"
[ -f "$distinct" ] || python3 -c "
import sys
out = sys.stdout
for i in range(10_000_000):
    v = (i * 2654435761) & 0xFFFFFFFF  # a permutation of the 32-bit space: all distinct
    out.write('%d.%d.%d.%d\n' % (v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255))
" > "$distinct"
dbytes=$(stat -c %s "$distinct")
cat "$distinct" >/dev/null
for _ in $(seq "$runs"); do
  /usr/bin/time -f "%e %M" "$scan" --storage ssd --mode v4 --limit 1000 "$distinct" 2>&1 >/dev/null | tail -1
done > "$work/rss.txt"
wall=$(awk '{print $1}' "$work/rss.txt" | median)
rss_kb=$(awk '{print $2}' "$work/rss.txt" | median)
budget=$(( 400 * 10000000 + dbytes ))
echo "wall median ${wall}s; peak RSS median $(( rss_kb * 1024 )) bytes; budget $budget bytes (400 B x 10M + $dbytes)"

echo "== 4. 200,000 small files"
folder="$work/files-200k"
if [ ! -d "$folder" ]; then
  python3 -c "
import os, sys
root = sys.argv[1]
for i in range(200_000):
    d = os.path.join(root, str(i // 1000))
    if i % 1000 == 0: os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, '%d.log' % i), 'w') as f:
        f.write('1.2.3.4\n' if i % 2 == 0 else '10.%d.%d.%d\n' % (i >> 16, (i >> 8) & 255, i & 255))
" "$folder"
fi
line=$("$scan" --storage ssd --mode v4 --limit 1 "$folder" > "$work/files.out"; head -1 "$work/files.out")
echo "$line"
case "$line" in *"Hits: 200000 "*) echo "every hit counted";; *) echo "HIT COUNT WRONG"; exit 1;; esac
files_s=$(for _ in $(seq "$runs"); do timed "$scan" --storage ssd --mode v4 --limit 1 "$folder"; done | median)
echo "200,000 files: median ${files_s}s"

echo "== 5. the extractor alone, one thread"
(cd "$here" && "$build/bench/lumora-bench-extract" --corpus-dir "$work/corpus" --generator "$gen" --timed avx2 --reps "$runs")
