# shellcheck shell=bash
# Sourced by the download benchmarks: a private nginx on a free loopback port serving $tmp/pub as
# /depot/ (with a listing, for rclone), stopped and cleaned up with $tmp when the script exits.
# Needs $tmp (a fresh folder). Sets $puerto, $pid_nginx, $base and MF_DEPOT_BASE.
# MF_BENCH_PUERTO=N serves on that port instead of a free one (a firewall rule, a profiler on a
# known port); a port already taken fails the script.

# shellcheck source=procesos.sh
source "$(dirname "${BASH_SOURCE[0]}")/procesos.sh"

nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx_bin" ] || { echo "falta nginx: ejecutá scripts/setup.sh" >&2; exit 1; }

: "${tmp:?nginx.sh needs \$tmp}"
chmod 755 "$tmp"  # nginx workers run as an unprivileged user
pid_nginx=""
parar() {
  detener "$pid_nginx"
  rm -rf "$tmp"
}
trap parar EXIT

puerto="${MF_BENCH_PUERTO:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')}"
[[ "$puerto" =~ ^[0-9]+$ ]] || { echo "MF_BENCH_PUERTO no es un puerto: $puerto" >&2; exit 1; }
mkdir -p "$tmp/pub" "$tmp/nginx"
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes 4;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $tmp/nginx/cuerpos;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$puerto;
    location /depot/ { alias $tmp/pub/; autoindex on; }
    location = /mf-listo { return 200 "$tmp"; }
  }
}
CONF
"$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' &
pid_nginx=$!
listo=""
for _ in $(seq 200); do
  kill -0 "$pid_nginx" 2>/dev/null || break
  # Its own answer: with a port already taken, another server may answer while nginx gives up.
  [ "$(curl -s --noproxy '*' "http://127.0.0.1:$puerto/mf-listo")" = "$tmp" ] && listo=1 && break
  sleep 0.05
done
if [ -z "$listo" ]; then
  echo "nginx no responde en 127.0.0.1:$puerto:" >&2
  cat "$tmp/nginx/error.log" >&2 || true
  exit 1
fi
base="http://127.0.0.1:$puerto/depot"
export MF_DEPOT_BASE="$base"
unset MF_MAX_BLOCKS http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy no_proxy NO_PROXY
