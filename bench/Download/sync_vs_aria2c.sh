#!/bin/sh
# yalmo sync of a 256 MiB chunk file with 1 and 4 downloaders against its peers on the same file,
# all from one nginx on loopback, interleaved runs: `curl -s URL | tee out | md5sum` (the peer
# doing the same work: fetch, store and digest every byte once, in one stream), aria2c -x4 -s4,
# and plain curl -o (which neither digests nor stores through a check).
# Prints each run's wall seconds, CPU seconds (user + system, the pipeline's processes summed),
# peak resident memory and the number of HTTP requests nginx served for it, then per program the
# medians, and the throughput ratios as medians of the rounds' ratios with their range (peer time /
# yalmo time; above 1 means yalmo is faster).
# usage: sync_vs_aria2c.sh PATH/TO/yalmo [ROUNDS]
set -eu
. "$(dirname "$0")/../loopback-nginx.sh"
YALMO=$1
ROUNDS=${2:-3}
FILES=1024
FILE_KB=256
DIR=$(mktemp -d /tmp/yalmo-bench-XXXXXX)
mkdir -p "$DIR/www" "$DIR/res"
# Incompressible resources, so the chunk file is about FILES x FILE_KB.
i=0
while [ $i -lt $FILES ]; do
    head -c $((FILE_KB * 1024)) /dev/urandom > "$DIR/res/r$i.bin"
    i=$((i + 1))
done
"$YALMO" publish "$DIR/res" "$DIR/game" >/dev/null
mv "$DIR/game.yob" "$DIR/www/game.yob"
start_nginx "$DIR/access.log"
URL="http://127.0.0.1:$PORT/game.yob"
SIZE=$(stat -c %s "$DIR/www/game.yob")

# run NAME CHECK COMMAND...: prints "NAME seconds cpu_seconds peak_kib requests"
run() {
    name=$1; check=$2; shift 2
    before=$(wc -l < "$DIR/access.log")
    /usr/bin/time -f "%e %U %S %M" -o "$DIR/time" "$@" >/dev/null 2>&1 || { echo "$name: failed" >&2; exit 1; }
    after=$(wc -l < "$DIR/access.log")
    if [ "$check" = file ]; then
        cmp -s "$DIR/www/game.yob" "$DIR/out" || { echo "$name: wrong output" >&2; exit 1; }
    fi
    rm -rf "$DIR/out" "$DIR/out.yod"
    awk -v n="$name" -v r=$((after - before)) '{ printf "%s %s %.2f %s %d\n", n, $1, $2 + $3, $4, r }' "$DIR/time"
}

r=0
: > "$DIR/results"
while [ $r -lt "$ROUNDS" ]; do
    # yalmo exits 0 only when every resource is stored and its digest verified.
    run sync1 archive "$YALMO" sync --manifest "$DIR/game.yoc" --source "$URL?0" --into "$DIR/out.yod" --downloaders 1 >> "$DIR/results"
    run sync4 archive "$YALMO" sync --manifest "$DIR/game.yoc" --source "$URL?0" --into "$DIR/out.yod" --downloaders 4 >> "$DIR/results"
    run aria2c file aria2c -q -x4 -s4 --allow-overwrite=true --file-allocation=none -d "$DIR" -o out "$URL" >> "$DIR/results"
    run curl file curl -s -o "$DIR/out" "$URL" >> "$DIR/results"
    run curltee file sh -c 'curl -s "$1" | tee "$2" | md5sum' sh "$URL" "$DIR/out" >> "$DIR/results"
    r=$((r + 1))
done
echo "chunk file: $SIZE bytes, $FILES resources"
echo "name seconds cpu_seconds peak_kib requests"
cat "$DIR/results"
python3 - "$SIZE" "$DIR/results" <<'PY'
import statistics, sys
size = int(sys.argv[1])
runs = {}
for line in open(sys.argv[2]):
    name, seconds, cpu, peak, requests = line.split()
    runs.setdefault(name, []).append((float(seconds), float(cpu), int(peak), int(requests)))
for name, values in runs.items():
    t = statistics.median(v[0] for v in values)
    c = statistics.median(v[1] for v in values)
    print(f"{name:8} median {t:.2f} s ({size / 1048576 / t:.1f} MiB/s), cpu {c:.2f} s ({c / (size / 1073741824):.2f} s "
          f"per GiB), peak {max(v[2] for v in values)} KiB, {values[0][3]} requests per run")
for ours, peer in (("sync4", "curltee"), ("sync4", "aria2c"), ("sync4", "curl"), ("sync1", "curl")):
    ratios = sorted(p[0] / o[0] for o, p in zip(runs[ours], runs[peer]))
    print(f"throughput ratio {ours}/{peer}: median {statistics.median(ratios):.3f} "
          f"(range {ratios[0]:.3f}-{ratios[-1]:.3f}, {len(ratios)} rounds)")
PY
