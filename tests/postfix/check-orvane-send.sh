#!/bin/sh
# orvane-send against a real Postfix on loopback: a private instance (its own configuration,
# queue and port, relaying everything to the test SMTP server of tests/support, which keeps what
# it receives), with its own limits: a recipient refused at RCPT, a message size limit.
#
#   tests/postfix/check-orvane-send.sh [path/to/orvane-send]
#
# Needs root (Postfix's daemons run as the postfix user), Debian's postfix and python3-aiosmtpd.
# Where it cannot run it says why and exits 77 (skipped). Exit 0: every check passed.
set -eu

SEND=${1:-build/test/cli/orvane-send}
HERE=$(cd "$(dirname "$0")/../.." && pwd)
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; FAILED=1; }

[ "$(id -u)" = 0 ] || skip "a private Postfix instance needs root"
command -v postfix >/dev/null 2>&1 || skip "Debian's postfix is not installed"
id postfix >/dev/null 2>&1 || skip "there is no postfix user"
/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null || skip "python3-aiosmtpd is not installed"
[ -x "$SEND" ] || skip "no orvane-send at $SEND (build it first)"

W=$(mktemp -d /tmp/orvane-postfix.XXXXXX)
chmod 755 "$W"
SINK_PID=
POSTFIX_STARTED=
cleanup() {
    [ -n "$POSTFIX_STARTED" ] && postfix -c "$W/conf" stop >/dev/null 2>&1 || true
    [ -n "$SINK_PID" ] && kill "$SINK_PID" 2>/dev/null || true
    rm -rf "$W"
}
trap cleanup EXIT INT TERM

free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The sink: keeps every message Postfix relays to it.
mkdir -p "$W/sink"
mkfifo "$W/sink.in"
/usr/bin/python3 "$HERE/tests/support/smtp_server.py" --dir "$W/sink" < "$W/sink.in" > "$W/sink.out" 2>&1 &
SINK_PID=$!
exec 9> "$W/sink.in" # the sink runs as long as this stays open
for _ in $(seq 50); do grep -q '^PORT ' "$W/sink.out" 2>/dev/null && break; sleep 0.2; done
SINK_PORT=$(sed -n 's/^PORT //p' "$W/sink.out")
[ -n "$SINK_PORT" ] || skip "the sink did not start: $(cat "$W/sink.out")"

# The Postfix instance.
PORT=$(free_port)
mkdir -p "$W/conf" "$W/queue" "$W/data"
chown postfix:postfix "$W/data"
awk -v listen="127.0.0.1:$PORT" '/^[a-z]/ { if ($2 ~ /inet/) $1 = listen; if ($5 == "y") $5 = "n" } { print }' \
    /etc/postfix/master.cf > "$W/conf/master.cf"
cat > "$W/conf/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $W/queue
data_directory = $W/data
mail_owner = postfix
setgid_group = postdrop
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = postfix-check.test
mydestination =
relayhost = [127.0.0.1]:$SINK_PORT
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
smtpd_recipient_restrictions = check_recipient_access texthash:$W/conf/recipients, permit
message_size_limit = 500000
maillog_file = /dev/stdout
smtp_tls_security_level = none
CONF
echo 'bad@example.test REJECT Recipient address rejected: test' > "$W/conf/recipients"
postfix -c "$W/conf" start-fg > "$W/postfix.log" 2>&1 &
POSTFIX_STARTED=1
for _ in $(seq 50); do
    /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 1)" 2>/dev/null && break
    sleep 0.2
done
/usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 1)" 2>/dev/null ||
    skip "Postfix did not start: $(tail -3 "$W/postfix.log")"

export XDG_CONFIG_HOME="$W/home/config" XDG_DATA_HOME="$W/home/data" XDG_STATE_HOME="$W/home/state" LC_ALL=C.UTF-8
FAILED=
run() { # run NAME ARGS...: stdout, stderr and status into $W/NAME.*
    name=$1; shift
    set +e
    "$SEND" --server 127.0.0.1 --port "$PORT" --from sender@example.test --name Sender "$@" \
        > "$W/$name.out" 2> "$W/$name.err" < /dev/null
    echo $? > "$W/$name.status"
    set -e
}
delivered_to() { cat "$W"/sink/*.rcpt 2>/dev/null | grep -c -x "$1" || true; }

# 1. A list with a recipient Postfix refuses: the others arrive exactly once, the refusal is
#    named with Postfix's own reply to RCPT.
printf 'a1@example.test\nbad@example.test\na3@example.test\na4@example.test\n' > "$W/list.txt"
run list --list "$W/list.txt" --subject Check
[ "$(cat "$W/list.status")" = 1 ] || fail "list: exit $(cat "$W/list.status"), expected 1"
grep -q '^2 bad@example.test refused (5[0-9][0-9] .*Recipient address rejected: test)$' "$W/list.out" ||
    fail "list: the refusal is not Postfix's reply: $(cat "$W/list.out")"
for _ in $(seq 100); do [ "$(ls "$W"/sink/*.from 2>/dev/null | wc -l)" -ge 3 ] && break; sleep 0.2; done
for r in a1 a3 a4; do
    [ "$(delivered_to "$r@example.test")" = 1 ] || fail "list: $r@example.test arrived $(delivered_to "$r@example.test") times"
done
grep -q '^From: Sender <sender@example.test>' "$W"/sink/0001.eml || fail "list: the From header"

# 2. A message beyond Postfix's size limit never goes: said once, exit 2.
head -c 1400000 /dev/urandom > "$W/big.bin"
run big --to a5@example.test --attach "$W/big.bin"
[ "$(cat "$W/big.status")" = 2 ] || fail "size: exit $(cat "$W/big.status"), expected 2"
[ "$(grep -c '邮件过大：服务器最多接受 500000 字节' "$W/big.err")" = 1 ] || fail "size: $(cat "$W/big.err")"

# 3. JSON output parses line by line.
run json --list "$W/list.txt" --subject Json --output json
while IFS= read -r line; do
    printf '%s' "$line" | /usr/bin/python3 -m json.tool > /dev/null || fail "json: $line"
done < "$W/json.out"

if [ -n "$FAILED" ]; then
    echo "Postfix log:"; tail -20 "$W/postfix.log"
    exit 1
fi
echo "PASS: orvane-send against Postfix $(postconf -d -h mail_version)"
