# Cyrus IMAP 3.6 (unpacked by scripts/install-deps into $BRINDLEX_MAIL_SERVERS_ROOT, since its package
# conflicts with Dovecot's) as two private instances on 127.0.0.1 with TLS from the first byte:
#   debian    Debian's layout: personal folders under "INBOX." with "." as separator
#   upstream  the upstream default: personal folders at the top level, "/" as separator
# Both create Drafts, Sent, Trash, Junk and Archive (with their special-use attributes) at a user's
# first login. Users live in a sasldb per instance; the add-user helper makes one.
# Exports, for NAME in DEBIAN and UPSTREAM:
#   BRINDLEX_TEST_CYRUS_NAME_PORT     the IMAPS port
#   BRINDLEX_TEST_CYRUS_NAME_ADDUSER  "add-user USER": a user with the harness password
#   BRINDLEX_TEST_CYRUS_PASS          that password

CYRUS_ROOT="${BRINDLEX_MAIL_SERVERS_ROOT:-/opt/brindlex-mail-servers}"
CYRUS_PIDS=()

cyrus_instance() {
  local name="$1" altnamespace="$2" unixsep="$3"
  local d="$HARNESS_DIR/cyrus-$name" bin="$CYRUS_ROOT/usr/lib/cyrus/bin"
  local port
  port="$(harness_free_port)"
  mkdir -p "$d"/{config,partition,proc,lock,sieve,socket}
  cp "$BRINDLEX_TEST_CERT" "$d/server.pem"
  cp "$BRINDLEX_TEST_KEY" "$d/server.key"
  cat > "$d/imapd.conf" <<EOF
configdirectory: $d/config
defaultpartition: default
partition-default: $d/partition
proc_path: $d/proc
mboxname_lockpath: $d/lock
sievedir: $d/sieve
lmtpsocket: $d/socket/lmtp
idlesocket: $d/socket/idle
notifysocket: $d/socket/notify
servername: localhost
cyrus_user: nobody
altnamespace: $altnamespace
unixhierarchysep: $unixsep
allowplaintext: yes
sasl_pwcheck_method: auxprop
sasl_auxprop_plugin: sasldb
sasl_sasldb_path: $d/sasldb2
sasl_mech_list: PLAIN LOGIN
autocreate_quota: 0
autocreate_inbox_folders: Drafts | Sent | Trash | Junk | Archive
autocreate_subscribe_folders: Drafts | Sent | Trash | Junk | Archive
xlist-drafts: Drafts
xlist-sent: Sent
xlist-trash: Trash
xlist-junk: Junk
xlist-archive: Archive
tls_server_cert: $d/server.pem
tls_server_key: $d/server.key
EOF
  cat > "$d/cyrus.conf" <<EOF
START {
  recover cmd="$bin/ctl_cyrusdb -C $d/imapd.conf -r"
}
SERVICES {
  imaps cmd="$bin/imapd -s -C $d/imapd.conf" listen="127.0.0.1:$port" prefork=1
}
EOF
  # The helper runs as root; the server (user nobody) must read the sasldb it writes.
  cat > "$HARNESS_DIR/cyrus-$name-adduser" <<EOF
#!/bin/bash
# add-user USER: a Cyrus user with the harness password (its folders appear at the first login).
set -e
[[ "\$1" =~ ^[a-z0-9._-]+\$ ]] || { echo "add-user: bad name" >&2; exit 2; }
exec 9>"$d/adduser.lock"
flock 9
printf %s "$CYRUS_PASS" | /usr/sbin/saslpasswd2 -p -f "$d/sasldb2" -c -u localhost "\$1"
chown nobody:nogroup "$d/sasldb2"
chmod 0600 "$d/sasldb2"
EOF
  chmod 0755 "$HARNESS_DIR/cyrus-$name-adduser"
  "$HARNESS_DIR/cyrus-$name-adduser" brindlex
  chown -R nobody:nogroup "$d"
  chmod 0600 "$d/server.key"
  LD_LIBRARY_PATH="$CYRUS_ROOT/usr/lib/x86_64-linux-gnu" \
    "$bin/master" -C "$d/imapd.conf" -M "$d/cyrus.conf" -p "$d/master.pid" -D >"$d/master.out" 2>&1 &
  CYRUS_PIDS+=($!)
  local upper="${name^^}"
  export "BRINDLEX_TEST_CYRUS_${upper}_PORT=$port"
  export "BRINDLEX_TEST_CYRUS_${upper}_ADDUSER=$HARNESS_DIR/cyrus-$name-adduser"
  CYRUS_WAIT_PORTS+=("$port")
}

start_cyrus() {
  if [[ ! -x "$CYRUS_ROOT/usr/lib/cyrus/bin/master" ]]; then
    echo "cyrus.sh: $CYRUS_ROOT holds no Cyrus (run scripts/install-deps)" >&2
    return 1
  fi
  CYRUS_PASS="${BRINDLEX_TEST_IMAP_PASS:-brindlex-test-pass}"
  CYRUS_WAIT_PORTS=()
  cyrus_instance debian no no
  cyrus_instance upstream yes yes
  export BRINDLEX_TEST_CYRUS_PASS="$CYRUS_PASS"
}

ready_cyrus() {
  local p
  for p in "${CYRUS_WAIT_PORTS[@]}"; do
    if ! harness_wait_port "$p" 20; then
      cat "$HARNESS_DIR"/cyrus-*/master.out >&2 2>/dev/null
      return 1
    fi
  done
}

stop_cyrus() {
  local pid
  for pid in "${CYRUS_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${CYRUS_PIDS[@]}"; do
    harness_wait_gone "$pid"
    wait "$pid" 2>/dev/null || true
  done
  CYRUS_PIDS=()
}
