# Postfix 3.7 as a private submission server on 127.0.0.1: STARTTLS required before AUTH, SASL
# PLAIN and LOGIN against its own sasldb (one user, "brindlex", with the harness password), relaying
# only for authenticated clients. The recipients pf-to, pf-cc and pf-bcc at example.test (and
# pf-hidden@example.net) are delivered into the Maildir of the Dovecot user of that name, so a test
# reads what it sent back over IMAP; every other destination is refused by an error transport, so
# nothing ever leaves the machine. (Postfix allows no pattern for these names.)
# Needs dovecot.sh (started before, by file name).
# Exports:
#   BRINDLEX_TEST_POSTFIX_PORT   the submission port
#   BRINDLEX_TEST_POSTFIX_USER   the SASL user
#   BRINDLEX_TEST_POSTFIX_PASS   its password

start_postfix() {
  local p="$HARNESS_DIR/postfix"
  if [[ -z "${BRINDLEX_TEST_IMAP_MAIL_ROOT:-}" ]]; then
    echo "postfix.sh: BRINDLEX_TEST_IMAP_MAIL_ROOT is not set (dovecot.sh must start first)" >&2
    return 1
  fi
  if [[ "$(id -u)" != 0 ]] || ! command -v postfix >/dev/null; then
    echo "postfix.sh: needs root and Postfix (run scripts/install-deps)" >&2
    return 1
  fi
  local port pass="${BRINDLEX_TEST_IMAP_PASS:-brindlex-test-pass}"
  port="$(harness_free_port)"
  mkdir -p "$p/etc/sasl" "$p/queue" "$p/data"
  chown postfix "$p/data"
  cp "$BRINDLEX_TEST_CERT" "$p/server.pem"
  cp "$BRINDLEX_TEST_KEY" "$p/server.key"
  chmod 0600 "$p/server.key"

  cat > "$p/etc/main.cf" <<EOF
compatibility_level = 3.6
config_directory = $p/etc
queue_directory = $p/queue
data_directory = $p/data
maillog_file = $p/postfix.log
maillog_file_prefixes = $p
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = localhost
mydomain = localdomain
mydestination =
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
biff = no
local_transport = error:5.1.1 local delivery is off
default_transport = error:5.7.1 mail leaves no test
relay_transport = error:5.7.1 mail leaves no test
smtpd_tls_security_level = encrypt
smtpd_tls_auth_only = yes
smtpd_tls_cert_file = $p/server.pem
smtpd_tls_key_file = $p/server.key
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = cyrus
smtpd_sasl_path = smtpd
smtpd_sasl_local_domain = localhost
smtpd_relay_restrictions = permit_sasl_authenticated, reject
virtual_mailbox_domains = example.test, example.net
virtual_mailbox_base = $BRINDLEX_TEST_IMAP_MAIL_ROOT
virtual_mailbox_maps = inline:{ {pf-to@example.test=pf-to/Maildir/} {pf-cc@example.test=pf-cc/Maildir/}
  {pf-bcc@example.test=pf-bcc/Maildir/} {pf-hidden@example.net=pf-hidden/Maildir/} }
virtual_uid_maps = static:65534
virtual_gid_maps = static:65534
virtual_minimum_uid = 1
EOF
  # Debian's smtpd reads its SASL settings from here (cyrus_sasl_config_path is ignored).
  cat > "$p/etc/sasl/smtpd.conf" <<EOF
pwcheck_method: auxprop
auxprop_plugin: sasldb
mech_list: PLAIN LOGIN
sasldb_path: $p/sasldb2
EOF
  printf %s "$pass" | /usr/sbin/saslpasswd2 -p -f "$p/sasldb2" -c -u localhost brindlex
  chown postfix "$p/sasldb2"
  chmod 0600 "$p/sasldb2"
  # The stock services without chroot, and the one listener on the free port.
  {
    echo "127.0.0.1:$port inet n - n - - smtpd"
    awk '/^smtp[ \t]+inet/ { next } /^[a-z]/ { if ($5 == "y" || $5 == "-") $5 = "n" } { print }' /usr/share/postfix/master.cf.dist
  } > "$p/etc/master.cf"

  # Fatal start-up errors go only to a terminal. Postfix checks its files for some seconds before it
  # listens: ready_postfix waits for it.
  script -qec "postfix -c '$p/etc' start" /dev/null >"$p/start.out" 2>&1 &
  POSTFIX_STARTER=$!
  POSTFIX_CONFIG="$p/etc"
  export BRINDLEX_TEST_POSTFIX_PORT="$port"
  export BRINDLEX_TEST_POSTFIX_USER=brindlex
  export BRINDLEX_TEST_POSTFIX_PASS="$pass"
}

ready_postfix() {
  local p="$HARNESS_DIR/postfix"
  if ! wait "$POSTFIX_STARTER" || ! harness_wait_port "$BRINDLEX_TEST_POSTFIX_PORT" 30; then
    cat "$p/start.out" "$p/postfix.log" >&2 2>/dev/null
    return 1
  fi
}

stop_postfix() {
  [[ -n "${POSTFIX_CONFIG:-}" ]] || return 0
  local pid
  pid="$(tr -dc 0-9 < "$HARNESS_DIR/postfix/queue/pid/master.pid" 2>/dev/null || true)"
  postfix -c "$POSTFIX_CONFIG" abort >/dev/null 2>&1 || true
  [[ -z "$pid" ]] || harness_wait_gone "$pid"
  POSTFIX_CONFIG=""
}
