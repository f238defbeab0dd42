#!/bin/sh
# The loader host's download + unpack + verify + write of a packed loader against curl -o of the
# same packed file, both from nginx on loopback, interleaved runs.
# Prints each run's seconds, then the ratio (curl time / host time; 1 or above: as fast as curl).
# curl only stores the packed bytes; the host also unpacks, digests and replaces the file.
# usage: loader_vs_curl.sh PATH/TO/game_bench PATH/TO/yalmo [ROUNDS] [SIZE_MB] [7z|zip]
set -eu
. "$(dirname "$0")/../loopback-nginx.sh"
BENCH=$1
YALMO=$2
ROUNDS=${3:-5}
SIZE_MB=${4:-2}
METHOD=${5:-7z}
DIR=$(mktemp -d /tmp/yalmo-bench-XXXXXX)
mkdir -p "$DIR/www" "$DIR/host" "$DIR/curl"
# A loader-like body: half random, half repetitive, so the codec has work both ways.
head -c $((SIZE_MB * 524288)) /dev/urandom > "$DIR/module"
yes "yalmo loader code page" | head -c $((SIZE_MB * 524288)) >> "$DIR/module"
"$YALMO" pack --method "$METHOD" "$DIR/module" "$DIR/www/yalmo3d.lod" > /dev/null
MD5=$("$YALMO" md5 "$DIR/module" | cut -c1-32)
start_nginx off
URL="http://127.0.0.1:$PORT/yalmo3d.lod"

# Each side reports its own seconds from the request to the finished file, without its process
# start: the host from its first request to the written loader, curl its time_total.
: > "$DIR/results"
r=0
while [ $r -lt "$ROUNDS" ]; do
    rm -f "$DIR/host/yalmo3d.lod" "$DIR/curl/out"
    echo "host $("$BENCH" fetch "$URL" "$MD5" "$DIR/host" 2>/dev/null)" >> "$DIR/results"
    cmp -s "$DIR/module" "$DIR/host/yalmo3d.lod" || { echo "host: wrong output" >&2; exit 1; }
    echo "curl $(curl -s -o "$DIR/curl/out" -w '%{time_total}' "$URL")" >> "$DIR/results"
    r=$((r + 1))
done
cat "$DIR/results"
awk '{ t[$1] += $2; n[$1]++ }
     END { printf "loader download ratio curl/host: %.3f (mean %.3f s vs %.3f s)\n",
           (t["curl"]/n["curl"]) / (t["host"]/n["host"]), t["host"]/n["host"], t["curl"]/n["curl"] }' "$DIR/results"
