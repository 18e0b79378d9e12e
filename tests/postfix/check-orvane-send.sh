#!/bin/sh
# orvane-send against a real Postfix on loopback: a private instance (its own configuration,
# queue and port, relaying everything to the test SMTP server of tests/support, which keeps what
# it receives), with its own limits: a recipient refused at RCPT, a message size limit.
#
#   tests/postfix/check-orvane-send.sh [path/to/orvane-send]
#
# Needs root (Postfix's daemons run as the postfix user), Debian's postfix, sasl2-bin,
# libsasl2-modules, openssl and python3-aiosmtpd.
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
command -v saslpasswd2 >/dev/null 2>&1 || skip "sasl2-bin is not installed"
command -v openssl >/dev/null 2>&1 || skip "openssl is not installed"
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
TLS_PORT=$(free_port)
SSL_PORT=$(free_port)
mkdir -p "$W/conf/sasl" "$W/queue" "$W/data" "$W/tls"
chown postfix:postfix "$W/data"
awk -v listen="127.0.0.1:$PORT" '/^[a-z]/ { if ($2 ~ /inet/) $1 = listen; if ($5 == "y") $5 = "n" } { print }' \
    /etc/postfix/master.cf > "$W/conf/master.cf"
# Submission with STARTTLS, and TLS from the first byte: both only after a login.
LOGIN_ONLY="-o smtpd_tls_security_level=encrypt -o smtpd_sasl_auth_enable=yes \
-o smtpd_client_restrictions=permit_sasl_authenticated,reject \
-o smtpd_relay_restrictions=permit_sasl_authenticated,reject \
-o smtpd_recipient_restrictions=permit_sasl_authenticated,reject"
cat >> "$W/conf/master.cf" <<MASTER
127.0.0.1:$TLS_PORT inet n - n - - smtpd $LOGIN_ONLY
127.0.0.1:$SSL_PORT inet n - n - - smtpd $LOGIN_ONLY -o smtpd_tls_wrappermode=yes
MASTER
# Sender accounts: a listener each, whose messages a minute anvil counts (loopback included),
# three allowing 3 a minute, one allowing 1.
RATE_PORTS=
for limit in 1 3 3 3; do
    port=$(free_port)
    RATE_PORTS="$RATE_PORTS $port"
    echo "127.0.0.1:$port inet n - n - - smtpd -o smtpd_client_message_rate_limit=$limit -o smtpd_client_event_limit_exceptions=" \
        >> "$W/conf/master.cf"
done

# A throw-away authority and the server's certificate for "localhost".
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Orvane check CA" \
    -keyout "$W/tls/ca.key" -out "$W/tls/ca.pem" > /dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$W/tls/server.key" \
    -out "$W/tls/server.csr" > /dev/null 2>&1
printf 'subjectAltName = DNS:localhost\n' > "$W/tls/ext"
openssl x509 -req -in "$W/tls/server.csr" -CA "$W/tls/ca.pem" -CAkey "$W/tls/ca.key" -CAcreateserial \
    -days 2 -extfile "$W/tls/ext" -out "$W/tls/server.pem" > /dev/null 2>&1
chmod 644 "$W/tls/server.key"

# The login: one user in a password database of this instance's own.
printf 'secret-pass' | saslpasswd2 -p -c -f "$W/sasldb2" -u postfix-check.test sender
chown postfix:postfix "$W/sasldb2"
cat > "$W/conf/sasl/smtpd.conf" <<SASL
pwcheck_method: auxprop
auxprop_plugin: sasldb
mech_list: PLAIN LOGIN
sasldb_path: $W/sasldb2
SASL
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
smtpd_tls_cert_file = $W/tls/server.pem
smtpd_tls_key_file = $W/tls/server.key
smtpd_tls_security_level = may
smtpd_sasl_type = cyrus
smtpd_sasl_path = smtpd
cyrus_sasl_config_path = $W/conf/sasl
smtpd_sasl_local_domain = postfix-check.test
CONF
echo 'bad@example.test REJECT Recipient address rejected: test' > "$W/conf/recipients"
postfix -c "$W/conf" start-fg > "$W/postfix.log" 2>&1 &
POSTFIX_STARTED=1
for _ in $(seq 50); do
    /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $SSL_PORT), 1)" 2>/dev/null && break
    sleep 0.2
done
/usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 1)" 2>/dev/null ||
    skip "Postfix did not start: $(tail -3 "$W/postfix.log")"

export XDG_CONFIG_HOME="$W/home/config" XDG_DATA_HOME="$W/home/data" XDG_STATE_HOME="$W/home/state" LC_ALL=C.UTF-8
FAILED=
run() { # run NAME [--server HOST --port N] ARGS...: stdout, stderr and status into $W/NAME.*
    name=$1; shift
    server=127.0.0.1 port=$PORT
    if [ "${1:-}" = --server ]; then server=$2 port=$4; shift 4; fi
    set +e
    "$SEND" --server "$server" --port "$port" --from sender@example.test --name Sender "$@" \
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

# 3. STARTTLS and TLS from the first byte, each with the login: every recipient once, exit 0.
#    A wrong password and an authority the program does not trust both end the send with 3.
printf 'secret-pass\n' > "$W/pass"
printf 'wrong-pass\n' > "$W/wrong"
secure() { # secure NAME MODE PORT PASSWORD-FILE [ARGS...]
    name=$1 mode=$2 port=$3 pass=$4; shift 4
    run "$name" --server localhost --port "$port" --security "$mode" --user sender \
        --password-file "$pass" "$@"
}
before=$(ls "$W"/sink/*.rcpt | wc -l)
printf 't1@example.test\nt2@example.test\n' > "$W/tls-list.txt"
printf 's1@example.test\ns2@example.test\n' > "$W/ssl-list.txt"
SSL_CERT_FILE="$W/tls/ca.pem" secure starttls starttls "$TLS_PORT" "$W/pass" --list "$W/tls-list.txt" --subject TLS
SSL_CERT_FILE="$W/tls/ca.pem" secure ssl ssl "$SSL_PORT" "$W/pass" --list "$W/ssl-list.txt" --subject SSL
for name in starttls ssl; do
    [ "$(cat "$W/$name.status")" = 0 ] || fail "$name: exit $(cat "$W/$name.status"): $(cat "$W/$name.out" "$W/$name.err")"
done
for _ in $(seq 100); do [ "$(ls "$W"/sink/*.rcpt | wc -l)" -ge $((before + 4)) ] && break; sleep 0.2; done
for r in t1 t2 s1 s2; do
    [ "$(delivered_to "$r@example.test")" = 1 ] || fail "tls: $r@example.test arrived $(delivered_to "$r@example.test") times"
done
SSL_CERT_FILE="$W/tls/ca.pem" secure wrongpass starttls "$TLS_PORT" "$W/wrong" --to w1@example.test
[ "$(cat "$W/wrongpass.status")" = 3 ] || fail "wrong password: exit $(cat "$W/wrongpass.status"), expected 3"
secure untrusted ssl "$SSL_PORT" "$W/pass" --to u1@example.test
[ "$(cat "$W/untrusted.status")" = 3 ] || fail "untrusted authority: exit $(cat "$W/untrusted.status"), expected 3"
[ "$(delivered_to w1@example.test)$(delivered_to u1@example.test)" = 00 ] || fail "a refused send arrived"

# 4. JSON output parses line by line.
run json --list "$W/list.txt" --subject Json --output json
while IFS= read -r line; do
    printf '%s' "$line" | /usr/bin/python3 -m json.tool > /dev/null || fail "json: $line"
done < "$W/json.out"

# 5. A list over four sender accounts held to Postfix's own rate limits: the first account claims
#    10 a minute where Postfix allows 1, is slowed down by Postfix's reply at its second message,
#    and its entries go to the three others, each within its 3 a minute. Every recipient once.
set -- $RATE_PORTS
{
    printf '[greedy]\nserver = 127.0.0.1\nport = %s\nfrom = greedy@example.test\nper-minute = 10\n' "$1"
    printf '[a]\nserver = 127.0.0.1\nport = %s\nfrom = a@example.test\nper-minute = 3\n' "$2"
    printf '[b]\nserver = 127.0.0.1\nport = %s\nfrom = b@example.test\nper-minute = 3\n' "$3"
    printf '[c]\nserver = 127.0.0.1\nport = %s\nfrom = c@example.test\nper-minute = 3\n' "$4"
} > "$W/accounts.ini"
before=$(ls "$W"/sink/*.rcpt | wc -l)
: > "$W/rate-list.txt"
for i in $(seq 10); do echo "rate$i@example.test" >> "$W/rate-list.txt"; done
set +e
"$SEND" --accounts "$W/accounts.ini" --list "$W/rate-list.txt" --subject Rate --log "$W/rate.log" \
    > "$W/rate.out" 2> "$W/rate.err" < /dev/null
echo $? > "$W/rate.status"
set -e
[ "$(cat "$W/rate.status")" = 0 ] || fail "rate: exit $(cat "$W/rate.status"): $(cat "$W/rate.out" "$W/rate.err")"
for _ in $(seq 100); do [ "$(ls "$W"/sink/*.rcpt | wc -l)" -ge $((before + 10)) ] && break; sleep 0.2; done
for i in $(seq 10); do
    [ "$(delivered_to "rate$i@example.test")" = 1 ] || fail "rate: rate$i@example.test arrived $(delivered_to "rate$i@example.test") times"
done
grep -q 'too much mail' "$W/rate.log" || fail "rate: Postfix's brake is not in the log: $(cat "$W/rate.log")"

if [ -n "$FAILED" ]; then
    echo "Postfix log:"; tail -20 "$W/postfix.log"
    exit 1
fi
echo "PASS: orvane-send against Postfix $(postconf -d -h mail_version)"
