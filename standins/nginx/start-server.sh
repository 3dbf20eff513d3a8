#!/usr/bin/env bash
# Starts the tests' real web server: nginx in front of php-fpm, both Debian's
# packages, as processes of this test run on the loopback, with their own
# configuration, logs and sockets below DIR (the build tree). Never the
# system's service units.
#
#   start-server.sh DIR TLSDIR PAYLOADS...
#
# DIR/state.txt tells the test program what came of it, one line:
#   ready plain=PORT tls=PORT      both answer; PHP runs
#   failed: WHY                    (and this script fails)
# The PHP scripts of the answers are copied to DIR/www; DIR/control is where the
# test program says which answer comes next. PAYLOADS (programs of the build)
# are copied to DIR/payloads, each also as a signed copy "signed-NAME" (a
# certificate of its own, so the signature's table sits at the end of the file
# as in every signed program).
#
# The servers end by their process ids: stop-server.sh does it when the test
# program is done; should the test run itself end first (killed), a watcher
# started here ends them once the ctest process that started this is gone.
set -uo pipefail

dir=${1:?usage: start-server.sh DIR TLSDIR PAYLOADS...}
tls=${2:?usage: start-server.sh DIR TLSDIR PAYLOADS...}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
state=$dir/state.txt

fail() {
  mkdir -p "$dir"
  echo "failed: $*" >"$state"
  echo "nginx/php-fpm server: $*" >&2
  "$here/stop-server.sh" "$dir" >/dev/null 2>&1
  exit 1
}

mkdir -p "$dir" || { echo "cannot make $dir" >&2; exit 1; }
# The servers' configuration names every file by its full path.
dir=$(cd "$dir" && pwd)
tls=$(cd "$tls" 2>/dev/null && pwd || echo "$tls")
state=$dir/state.txt
# What an earlier run left running is ended first (by its recorded ids).
"$here/stop-server.sh" "$dir" >/dev/null 2>&1
rm -f "$state"

nginx_bin=$(command -v nginx || true)
[ -x /usr/sbin/nginx ] && nginx_bin=/usr/sbin/nginx
fpm_bin=$(ls /usr/sbin/php-fpm* 2>/dev/null | sort -V | tail -n1)
[ -n "$nginx_bin" ] ||
  fail "nginx is not installed (Debian package nginx; tools/setup-host.sh installs it)"
[ -n "$fpm_bin" ] ||
  fail "php-fpm is not installed (Debian package php-fpm; tools/setup-host.sh installs it)"
[ -f /etc/nginx/fastcgi_params ] || fail "nginx's fastcgi_params is missing (package nginx-common)"
[ -f "$tls/localhost.pem" ] && [ -f "$tls/localhost.key" ] ||
  fail "the TLS test authority's localhost certificate is missing in $tls"

rm -rf "$dir/www" "$dir/control" "$dir/payloads" "$dir/logs" "$dir/tmp" "$dir/conf"
mkdir -p "$dir/logs" "$dir/tmp" "$dir/conf" "$dir/control" "$dir/payloads" || fail "cannot fill $dir"
cp -r "$here/www" "$dir/www" || fail "cannot copy the PHP scripts"
: >"$dir/control/body"
echo echo >"$dir/control/style"
: >"$dir/control/name"

# The update payloads, as built and signed by a publisher of their own.
if [ $# -gt 0 ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 \
    -subj "/O=Vostrel Tests/CN=Nginx Row Publisher" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$dir/tmp/publisher.key" -out "$dir/tmp/publisher.pem" >/dev/null 2>&1 ||
    fail "openssl could not make the payloads' publisher"
  for payload in "$@"; do
    name=$(basename "$payload")
    cp "$payload" "$dir/payloads/$name" || fail "payload $payload is missing"
    osslsigncode sign -certs "$dir/tmp/publisher.pem" -key "$dir/tmp/publisher.key" -h sha256 \
      -in "$payload" -out "$dir/payloads/signed-$name" >/dev/null 2>&1 ||
      fail "osslsigncode could not sign $payload"
  done
fi

# A loopback port for each listener: tried at random above the usual
# ephemeral range's start; nginx is started again on others should one be
# taken (it then fails to bind).
random_port() { echo $((20000 + (RANDOM * 32768 + RANDOM) % 12000)); }

user=$(id -un)
group=$(id -gn)
sock=$dir/php-fpm.sock
root_only=""
[ "$(id -u)" = 0 ] && root_only="-R"

cat >"$dir/conf/php.ini" <<INI
; As Debian's production php.ini has them where answers are concerned.
output_buffering = 4096
zlib.output_compression = Off
implicit_flush = Off
max_execution_time = 60
memory_limit = 128M
post_max_size = 16M
upload_max_filesize = 16M
upload_tmp_dir = $dir/tmp
sys_temp_dir = $dir/tmp
display_errors = Off
log_errors = On
error_log = $dir/logs/php-errors.log
opcache.enable = 0
INI

cat >"$dir/conf/php-fpm.conf" <<FPM
[global]
pid = $dir/php-fpm.pid
error_log = $dir/logs/php-fpm.log
daemonize = yes

[rows]
user = $user
group = $group
listen = $sock
listen.owner = $user
listen.group = $group
listen.mode = 0600
pm = static
pm.max_children = 4
catch_workers_output = yes
FPM

"$fpm_bin" $root_only -n -c "$dir/conf/php.ini" -y "$dir/conf/php-fpm.conf" -p "$dir" \
  </dev/null >>"$dir/logs/php-fpm.start.log" 2>&1 ||
  fail "php-fpm did not start: $(tail -n3 "$dir/logs/php-fpm.log" "$dir/logs/php-fpm.start.log" 2>/dev/null | tr '\n' ' ')"
for _ in $(seq 100); do [ -S "$sock" ] && [ -s "$dir/php-fpm.pid" ] && break; sleep 0.1; done
[ -S "$sock" ] || fail "php-fpm made no socket at $sock"

started=0
for attempt in 1 2 3 4 5; do
  plain=$(random_port)
  secure=$(random_port)
  [ "$plain" != "$secure" ] || continue
  user_line=""
  [ "$(id -u)" = 0 ] && user_line="user $user $group;"
  cat >"$dir/conf/nginx.conf" <<NGINX
$user_line
worker_processes 2;
daemon on;
pid $dir/nginx.pid;
error_log $dir/logs/error.log info;
events { worker_connections 256; }
http {
    default_type application/octet-stream;
    access_log $dir/logs/access.log;
    client_body_temp_path $dir/tmp/client;
    fastcgi_temp_path $dir/tmp/fastcgi;
    proxy_temp_path $dir/tmp/proxy;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    client_max_body_size 16m;
    gzip off;
    server {
        listen 127.0.0.1:$plain;
        listen 127.0.0.1:$secure ssl;
        server_name localhost;
        ssl_certificate $tls/localhost.pem;
        ssl_certificate_key $tls/localhost.key;
        root $dir/www;
        # Files a script hands to the server (X-Accel-Redirect).
        location /protected/ {
            internal;
            alias $dir/control/;
        }
        location ~ \.php\$ {
            try_files \$uri =404;
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
            fastcgi_pass unix:$sock;
        }
        # A file that is there is served as it is; anything else goes to the
        # front script, as a site's rewrite does.
        location / {
            try_files \$uri @front;
        }
        location @front {
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME \$document_root/front.php;
            fastcgi_pass unix:$sock;
        }
    }
}
NGINX
  "$nginx_bin" -t -q -p "$dir" -c "$dir/conf/nginx.conf" >>"$dir/logs/nginx.start.log" 2>&1 ||
    fail "nginx refused its configuration: $(tail -n3 "$dir/logs/nginx.start.log" | tr '\n' ' ')"
  if "$nginx_bin" -p "$dir" -c "$dir/conf/nginx.conf" </dev/null >>"$dir/logs/nginx.start.log" 2>&1; then
    for _ in $(seq 100); do [ -s "$dir/nginx.pid" ] && break; sleep 0.1; done
    [ -s "$dir/nginx.pid" ] && { started=1; break; }
  fi
done
[ $started = 1 ] || fail "nginx did not start: $(tail -n3 "$dir/logs/error.log" "$dir/logs/nginx.start.log" 2>/dev/null | tr '\n' ' ')"

# The watcher: ends both servers by their ids once the ctest run is gone.
parent=$PPID
setsid bash -c '
  while kill -0 '"$parent"' 2>/dev/null; do sleep 2; done
  exec "$0" "$1"' "$here/stop-server.sh" "$dir" </dev/null >/dev/null 2>&1 &
echo $! >"$dir/watcher.pid"

# Both answer, and PHP runs: plain, and TLS under the test authority for the
# name localhost.
ask() {  # port [tls]
  local request=$'GET /probe.php HTTP/1.0\r\nHost: localhost\r\n\r\n'
  if [ $# -gt 1 ]; then
    printf '%s' "$request" | timeout 20 openssl s_client -quiet -verify_return_error \
      -CAfile "$tls/root.pem" -verify_hostname localhost -servername localhost \
      -connect "127.0.0.1:$1" 2>/dev/null
  else
    timeout 20 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0"; printf "%s" "$1" >&3; cat <&3' "$1" "$request"
  fi
}
answers() {  # port [tls]: the status line and the body, on one line
  ask "$@" | tr -d '\r' | sed -n '1p;$p' | tr '\n' ' ' | sed 's/ *$//'
}
expected="HTTP/1.1 200 OK php-fpm"
for _ in $(seq 50); do
  plain_probe=$(answers "$plain")
  tls_probe=$(answers "$secure" tls)
  [ "$plain_probe" = "$expected" ] && [ "$tls_probe" = "$expected" ] && break
  sleep 0.2
done
[ "$plain_probe" = "$expected" ] && [ "$tls_probe" = "$expected" ] ||
  fail "nginx with php-fpm does not answer as it should: HTTP: $plain_probe; HTTPS: $tls_probe"

echo "ready plain=$plain tls=$secure" >"$state"
echo "nginx $(cat "$dir/nginx.pid") and php-fpm $(cat "$dir/php-fpm.pid") on 127.0.0.1:$plain (HTTP) and :$secure (HTTPS)"
