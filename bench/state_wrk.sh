#!/bin/sh
# Throughput of GET /api/state (with the token header) under wrk, against nginx serving a static
# file of the same size on another loopback port as the reference.
#
#   unshare --net sh -c 'ip link set lo up; bench/state_wrk.sh build/linux/tavelo-varno'
#
# Port 17321 must be free: run it in a private network namespace as above. Installs wrk and nginx
# (Debian) when they are missing. TV_WRK_SECONDS (default 10) and TV_WRK_CONNECTIONS (64) change
# the run; TV_NGINX_WORKERS (default 1, like the agent's one I/O thread) the reference.
set -eu

agent=${1:-build/linux/tavelo-varno}
seconds=${TV_WRK_SECONDS:-10}
conns=${TV_WRK_CONNECTIONS:-64}
workers=${TV_NGINX_WORKERS:-1}
nginx_port=17380

missing=""
command -v wrk >/dev/null 2>&1 || missing="$missing wrk"
[ -x /usr/sbin/nginx ] || missing="$missing nginx"
if [ -n "$missing" ]; then
    echo "installing:$missing"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing >/dev/null
fi

work=$(mktemp -d /tmp/tv-wrk-XXXXXX)
agent_pid=""
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$agent" -no-tray -data-dir "$work/data" -server http://127.0.0.1:9 >"$work/agent.out" 2>&1 &
agent_pid=$!

# The token is in the page; the snapshot's size sizes the reference file.
token=$(python3 - <<'EOF'
import re, socket, time
deadline = time.monotonic() + 30
while True:
    try:
        s = socket.create_connection(("127.0.0.1", 17321))
        break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.05)
s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:17321\r\nConnection: close\r\n\r\n")
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
print(re.search(rb'"([0-9a-f]{48})"', data).group(1).decode())
EOF
)
size=$(python3 - "$token" <<'EOF'
import socket, sys
s = socket.create_connection(("127.0.0.1", 17321))
s.sendall(("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:17321\r\nX-Varno-Token: %s\r\n"
           "Connection: close\r\n\r\n" % sys.argv[1]).encode())
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
print(len(data.split(b"\r\n\r\n", 1)[1]))
EOF
)

mkdir -p "$work/www" "$work/nginx"
head -c "$size" /dev/zero | tr '\0' 'x' >"$work/www/state.json"
cat >"$work/nginx.conf" <<EOF
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    default_type application/json;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
EOF
/usr/sbin/nginx -c "$work/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
sleep 0.5

rps() { sed -n 's/^Requests\/sec: *//p' "$1"; }
latency() { awk '$1 == "Latency" && NF >= 5 { print $2 " avg, " $4 " max"; exit }' "$1"; }

echo "body: $size bytes; wrk -t2 -c$conns -d${seconds}s; nginx worker_processes $workers"
wrk -t2 -c"$conns" -d"${seconds}s" --latency -H "X-Varno-Token: $token" \
    http://127.0.0.1:17321/api/state >"$work/agent.wrk"
wrk -t2 -c"$conns" -d"${seconds}s" --latency http://127.0.0.1:$nginx_port/state.json \
    >"$work/nginx.wrk"
grep -q "Non-2xx" "$work/agent.wrk" && { cat "$work/agent.wrk"; echo "agent answered non-2xx"; exit 1; }

a=$(rps "$work/agent.wrk")
n=$(rps "$work/nginx.wrk")
echo "agent GET /api/state: $a req/s ($(latency "$work/agent.wrk"))"
echo "nginx static file:    $n req/s ($(latency "$work/nginx.wrk"))"
python3 -c "import sys; a, n = float(sys.argv[1]), float(sys.argv[2]); print('ratio agent/nginx: %.2f (goal >= 0.5)' % (a / n))" "$a" "$n"
