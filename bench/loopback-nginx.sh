# Sourced by the benchmark scripts. start_nginx ACCESS_LOG serves $DIR/www with nginx on a free
# loopback port ("off" or a log file for ACCESS_LOG), sets PORT, and on exit stops nginx and
# removes $DIR.
start_nginx() {
    PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    cat > "$DIR/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $DIR/nginx.pid; error_log $DIR/error.log;
events { worker_connections 64; }
http { access_log $1; sendfile on; keepalive_requests 100000;
  client_body_temp_path $DIR/body; proxy_temp_path $DIR/proxy; fastcgi_temp_path $DIR/fastcgi;
  uwsgi_temp_path $DIR/uwsgi; scgi_temp_path $DIR/scgi;
  server { listen 127.0.0.1:$PORT; root $DIR/www; } }
CONF
    /usr/sbin/nginx -p "$DIR/" -c "$DIR/nginx.conf" -e "$DIR/error.log" &
    NGINX=$!
    trap 'kill $NGINX 2>/dev/null; wait $NGINX 2>/dev/null; rm -rf "$DIR"' EXIT
    i=0
    while ! curl -s -o /dev/null "http://127.0.0.1:$PORT/" && [ $i -lt 100 ]; do i=$((i + 1)); sleep 0.05; done
}
