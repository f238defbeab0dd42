#!/bin/sh
# yalmo fetch against curl -o: one 256 MiB file from nginx on loopback, interleaved runs.
# Prints each run's seconds and peak resident memory, then the throughput ratio
# (curl time / yalmo time; above 1 means yalmo is faster) and yalmo's peak memory with a memory
# target relative to the file size.
# usage: fetch_vs_curl.sh PATH/TO/yalmo [ROUNDS]
set -eu
. "$(dirname "$0")/../loopback-nginx.sh"
YALMO=$1
ROUNDS=${2:-3}
SIZE_MB=256
DIR=$(mktemp -d /tmp/yalmo-bench-XXXXXX)
mkdir -p "$DIR/www"
head -c $((SIZE_MB * 1048576)) /dev/urandom > "$DIR/www/big.bin"
start_nginx off
URL="http://127.0.0.1:$PORT/big.bin"

# run NAME COMMAND...: prints "NAME seconds peak_kib"
run() {
    name=$1; shift
    /usr/bin/time -f "%e %M" -o "$DIR/time" "$@" 2>/dev/null >/dev/null
    cmp -s "$DIR/www/big.bin" "$DIR/out" || { echo "$name: wrong output" >&2; exit 1; }
    rm -f "$DIR/out"
    echo "$name $(cat "$DIR/time")"
}

r=0
: > "$DIR/results"
while [ $r -lt "$ROUNDS" ]; do
    run yalmo "$YALMO" fetch "$URL" "$DIR/out" >> "$DIR/results"
    run curl curl -s -o "$DIR/out" "$URL" >> "$DIR/results"
    run yalmo-memory "$YALMO" fetch "$URL" "$DIR/out" --memory >> "$DIR/results"
    r=$((r + 1))
done
cat "$DIR/results"
awk -v size=$SIZE_MB '
    { t[$1] += $2; n[$1]++; if ($3 > m[$1]) m[$1] = $3 }
    END {
        printf "throughput ratio yalmo/curl: %.3f (mean %.2f s vs %.2f s)\n", (t["curl"]/n["curl"]) / (t["yalmo"]/n["yalmo"]), t["yalmo"]/n["yalmo"], t["curl"]/n["curl"];
        printf "peak memory: yalmo %d KiB, curl %d KiB, yalmo --memory %d KiB = %.3f x file size\n", m["yalmo"], m["curl"], m["yalmo-memory"], m["yalmo-memory"] / (size * 1024);
    }' "$DIR/results"
