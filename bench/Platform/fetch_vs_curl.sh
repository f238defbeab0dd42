#!/bin/sh
# yalmo fetch against curl -o: one 256 MiB file from nginx on loopback, interleaved runs.
# Prints each run's seconds and peak resident memory, then the throughput ratio
# (curl time / yalmo time; above 1 means yalmo is faster) and yalmo's peak memory with a memory
# target relative to the file size.
# usage: fetch_vs_curl.sh PATH/TO/yalmo [ROUNDS]
set -eu
YALMO=$1
ROUNDS=${2:-3}
SIZE_MB=256
DIR=$(mktemp -d /tmp/yalmo-bench-XXXXXX)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$DIR/www"
head -c $((SIZE_MB * 1048576)) /dev/urandom > "$DIR/www/big.bin"
cat > "$DIR/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $DIR/nginx.pid; error_log $DIR/error.log;
events { worker_connections 64; }
http { access_log off; sendfile on;
  client_body_temp_path $DIR/body; proxy_temp_path $DIR/proxy; fastcgi_temp_path $DIR/fastcgi;
  uwsgi_temp_path $DIR/uwsgi; scgi_temp_path $DIR/scgi;
  server { listen 127.0.0.1:$PORT; root $DIR/www; } }
CONF
/usr/sbin/nginx -p "$DIR/" -c "$DIR/nginx.conf" -e "$DIR/error.log" &
NGINX=$!
trap 'kill $NGINX 2>/dev/null; wait $NGINX 2>/dev/null; rm -rf "$DIR"' EXIT
i=0
while ! curl -s -o /dev/null "http://127.0.0.1:$PORT/" && [ $i -lt 100 ]; do i=$((i + 1)); sleep 0.05; done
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
