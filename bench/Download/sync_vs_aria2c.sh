#!/bin/sh
# yalmo sync of a 256 MiB chunk file with 1 and 4 downloaders against aria2c -x4 -s4 and curl -o
# of the same file, all from one nginx on loopback, interleaved runs.
# Prints each run's wall seconds, CPU seconds (user + system), peak resident memory and the
# number of HTTP requests nginx served for it, then throughput ratios (peer time / yalmo time;
# above 1 means yalmo is faster).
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
    r=$((r + 1))
done
echo "chunk file: $SIZE bytes, $FILES resources"
echo "name seconds cpu_seconds peak_kib requests"
cat "$DIR/results"
awk -v size="$SIZE" '
    { t[$1] += $2; c[$1] += $3; n[$1]++; if ($4 > m[$1]) m[$1] = $4; q[$1] += $5 }
    END {
        for (k in t) printf "%-7s mean %.2f s (%.1f MiB/s), cpu %.2f s (%.2f s per GiB), peak %d KiB, %d requests per run\n", k, t[k]/n[k], size / 1048576 / (t[k]/n[k]), c[k]/n[k], c[k]/n[k] / (size / 1073741824), m[k], q[k]/n[k];
        printf "throughput ratio sync4/aria2c: %.3f\n", (t["aria2c"]/n["aria2c"]) / (t["sync4"]/n["sync4"]);
        printf "throughput ratio sync4/curl:   %.3f\n", (t["curl"]/n["curl"]) / (t["sync4"]/n["sync4"]);
        printf "throughput ratio sync1/curl:   %.3f\n", (t["curl"]/n["curl"]) / (t["sync1"]/n["sync1"]);
    }' "$DIR/results"
