# Courier IMAP 5.0 (unpacked by scripts/install-deps into $BRINDLEX_MAIL_SERVERS_ROOT, since its
# package conflicts with Dovecot's) on 127.0.0.1 with TLS from the first byte. Personal folders live
# under "INBOX." with "." as separator; there is no MOVE and no SPECIAL-USE.
# Courier's login goes through the one authdaemond of the machine (its socket and user database are
# compiled in), so every harness shares it: users carry a prefix of their instance, and the last
# instance to stop stops the daemon.
# Exports:
#   BRINDLEX_TEST_COURIER_PORT     the IMAPS port
#   BRINDLEX_TEST_COURIER_ADDUSER  "add-user NAME": makes the user PREFIX+NAME with the harness
#                                  password and the folders INBOX.Drafts, INBOX.Trash, INBOX.Spam,
#                                  INBOX.Archive
#   BRINDLEX_TEST_COURIER_PREFIX   that prefix (log in as PREFIX+NAME)
#   BRINDLEX_TEST_COURIER_PASS     the password

COURIER_ROOT="${BRINDLEX_MAIL_SERVERS_ROOT:-/opt/brindlex-mail-servers}"
COURIER_SHARED=/run/courier/brindlex-harness

# Runs "$@" holding the lock that guards the shared daemon and user database.
courier_locked() {
  mkdir -p "$COURIER_SHARED/instances"
  (
    flock 9
    "$@"
  ) 9>"$COURIER_SHARED/lock"
}

courier_daemon_up() {
  [[ -S /run/courier/authdaemon/socket ]] &&
    /usr/bin/python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])' \
      /run/courier/authdaemon/socket 2>/dev/null
}

courier_join() {
  local rc=/etc/courier/authdaemonrc changed=0
  if ! grep -q '^authmodulelist="authuserdb"$' "$rc"; then
    sed -i 's/^authmodulelist=.*/authmodulelist="authuserdb"/' "$rc"
    changed=1
  fi
  touch /etc/courier/userdb
  chmod 0600 /etc/courier/userdb
  if ((changed)) && courier_daemon_up; then /usr/sbin/authdaemond stop >/dev/null 2>&1 || true; fi
  if ! courier_daemon_up; then
    mkdir -p /run/courier/authdaemon
    /usr/sbin/authdaemond start >/dev/null 2>&1 || true
    local i
    for ((i = 0; i < 100; i++)); do
      courier_daemon_up && break
      sleep 0.05
    done
    courier_daemon_up || { echo "courier.sh: authdaemond did not start" >&2; return 1; }
  fi
  touch "$COURIER_SHARED/instances/$COURIER_PREFIX"
}

courier_leave() {
  local u
  for u in $(userdb -show 2>/dev/null | grep "^$COURIER_PREFIX" || true); do
    userdb "$u" del >/dev/null 2>&1 || true
  done
  makeuserdb >/dev/null 2>&1 || true
  rm -f "$COURIER_SHARED/instances/$COURIER_PREFIX"
  if [[ -z "$(ls -A "$COURIER_SHARED/instances" 2>/dev/null)" ]]; then
    /usr/sbin/authdaemond stop >/dev/null 2>&1 || true
  fi
}

start_courier() {
  if [[ ! -x "$COURIER_ROOT/usr/bin/imapd" ]]; then
    echo "courier.sh: $COURIER_ROOT holds no Courier IMAP (run scripts/install-deps)" >&2
    return 1
  fi
  local d="$HARNESS_DIR/courier" port
  port="$(harness_free_port)"
  COURIER_PREFIX="h${port}x"
  COURIER_PASS="${BRINDLEX_TEST_IMAP_PASS:-brindlex-test-pass}"
  mkdir -p "$d/home"
  chmod 0755 "$d" "$d/home"
  cat "$BRINDLEX_TEST_CERT" "$BRINDLEX_TEST_KEY" > "$d/server.pem"
  chmod 0600 "$d/server.pem"
  : > "$d/shared-index"
  cat > "$d/imapd.env" <<EOF
IMAP_CAPABILITY="IMAP4rev1 UIDPLUS CHILDREN NAMESPACE THREAD=ORDEREDSUBJECT THREAD=REFERENCES SORT QUOTA IDLE"
IMAP_CAPABILITY_TLS="\$IMAP_CAPABILITY AUTH=PLAIN"
IMAP_TLS=1
IMAP_KEYWORDS=1
IMAP_ACL=1
IMAP_IDLE_TIMEOUT=60
IMAP_MAILBOX_SANITY_CHECK=1
IMAP_TRASHFOLDERNAME=Trash
IMAP_EMPTYTRASH=Trash:7
IMAP_MOVE_EXPUNGE_TO_TRASH=0
IMAP_UMASK=022
IMAP_ULIMITD=131072
IMAP_USELOCKS=1
IMAP_SHAREDINDEXFILE=$d/shared-index
TLS_CERTFILE=$d/server.pem
TLS_PROTOCOL=TLSv1.2+
TLS_VERIFYPEER=NONE
MAILDIRPATH=Maildir
EOF
  cat > "$HARNESS_DIR/courier-adduser" <<EOF
#!/bin/bash
# add-user NAME: the Courier user $COURIER_PREFIX+NAME with the harness password and its folders.
set -e
[[ "\$1" =~ ^[a-z0-9._-]+\$ ]] || { echo "add-user: bad name" >&2; exit 2; }
user="$COURIER_PREFIX\$1" home="$d/home/\$1"
mkdir -p "\$home"
$COURIER_ROOT/usr/bin/maildirmake.courier "\$home/Maildir"
for f in Drafts Trash Spam Archive; do $COURIER_ROOT/usr/bin/maildirmake.courier -f "\$f" "\$home/Maildir"; done
chown -R 65534:65534 "\$home"
pw="\$(openssl passwd -1 "$COURIER_PASS")"
exec 9>"$COURIER_SHARED/lock"
flock 9
userdb "\$user" set uid=65534 gid=65534 home="\$home" mail="\$home/Maildir" systempw="\$pw"
makeuserdb
EOF
  chmod 0755 "$HARNESS_DIR/courier-adduser"
  courier_locked courier_join || return 1
  LD_LIBRARY_PATH="$COURIER_ROOT/usr/lib/x86_64-linux-gnu" env -i PATH=/usr/bin:/bin \
    LD_LIBRARY_PATH="$COURIER_ROOT/usr/lib/x86_64-linux-gnu" sh -c "set -a; . '$d/imapd.env'; exec \
    '$COURIER_ROOT/usr/sbin/couriertcpd' -address=127.0.0.1 -maxprocs=40 -maxperip=40 -nodnslookup \
    -noidentlookup -pid='$d/tcpd.pid' $port '$COURIER_ROOT/usr/bin/couriertls' -server -tcpd \
    '$COURIER_ROOT/usr/lib/courier/courier/imaplogin' '$COURIER_ROOT/usr/bin/imapd' Maildir" \
    >"$d/courier.out" 2>&1 &
  COURIER_PID=$!
  if ! harness_wait_port "$port" 10; then
    cat "$d/courier.out" >&2 2>/dev/null
    return 1
  fi
  export BRINDLEX_TEST_COURIER_PORT="$port"
  export BRINDLEX_TEST_COURIER_ADDUSER="$HARNESS_DIR/courier-adduser"
  export BRINDLEX_TEST_COURIER_PREFIX="$COURIER_PREFIX"
  export BRINDLEX_TEST_COURIER_PASS="$COURIER_PASS"
}

stop_courier() {
  # couriertcpd goes into the background by itself: its pid file names the process to stop.
  local pid i
  for ((i = 0; i < 40; i++)); do
    [[ -s "$HARNESS_DIR/courier/tcpd.pid" ]] && break
    kill -0 "${COURIER_PID:-0}" 2>/dev/null || break
    sleep 0.05
  done
  pid="$(cat "$HARNESS_DIR/courier/tcpd.pid" 2>/dev/null || true)"
  if [[ -n "$pid" ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    harness_wait_gone "$pid"
  fi
  wait "${COURIER_PID:-}" 2>/dev/null || true
  COURIER_PID=""
  [[ -n "${COURIER_PREFIX:-}" ]] && courier_locked courier_leave
  COURIER_PREFIX=""
}
