# Dovecot 2.3 on 127.0.0.1 with TLS from the first byte (a free port), for the IMAP tests.
# Any user name logs in with the one harness password; each user gets its own Maildir under
# $HARNESS_DIR/dovecot/mail/<user>, so a test that wants a fresh mailbox logs in as a new user.
# Exports:
#   BRINDLEX_TEST_IMAP_PORT, BRINDLEX_TEST_IMAP_USER, BRINDLEX_TEST_IMAP_PASS
#   BRINDLEX_TEST_DOVECOT_CONF   the configuration file (for dovecot-lda -c / doveadm -c)
#   BRINDLEX_TEST_LDA            "$HARNESS_DIR/deliver": deliver USER [FOLDER] < message
#   BRINDLEX_TEST_MAILDIR_ADD    "$HARNESS_DIR/maildir-add": maildir-add USER FOLDER FILE... puts many
#                                messages into a folder at once (files written straight into the Maildir)
#   BRINDLEX_TEST_IMAP_MAIL_ROOT the folder holding every user's Maildir home

start_dovecot() {
  local d="$HARNESS_DIR/dovecot"
  mkdir -p "$d/base" "$d/state" "$d/mail"
  chmod 0755 "$d" "$d/base" "$d/state"
  local port
  port="$(harness_free_port)"
  local pass="brindlex-test-pass"
  local mail_uid mail_gid login_user internal_user
  if [[ "$(id -u)" == 0 ]]; then
    mail_uid=65534
    mail_gid=65534
    login_user=dovenull
    internal_user=dovecot
    chown 65534:65534 "$d/mail"
  else
    mail_uid="$(id -u)"
    mail_gid="$(id -g)"
    login_user="$(id -un)"
    internal_user="$(id -un)"
  fi
  chmod 0755 "$d/mail"
  # Dovecot reads the key as the master process; keep a private copy readable by it.
  cp "$BRINDLEX_TEST_CERT" "$d/server.pem"
  cp "$BRINDLEX_TEST_KEY" "$d/server.key"
  chmod 0600 "$d/server.key"

  cat > "$d/dovecot.conf" <<EOF
instance_name = brindlex-test-$port
base_dir = $d/base
state_dir = $d/state
log_path = $d/dovecot.log
info_log_path = $d/dovecot.log
protocols = imap
listen = 127.0.0.1
default_login_user = $login_user
default_internal_user = $internal_user
first_valid_uid = 1
first_valid_gid = 1
ssl = required
ssl_cert = <$d/server.pem
ssl_key = <$d/server.key
ssl_min_protocol = TLSv1.2
auth_mechanisms = plain login
auth_failure_delay = 0
disable_plaintext_auth = no
mail_max_userip_connections = 1000
mail_location = maildir:~/Maildir
mail_uid = $mail_uid
mail_gid = $mail_gid
lda_mailbox_autocreate = yes
lda_mailbox_autosubscribe = yes
passdb {
  driver = static
  args = password=$pass
}
userdb {
  driver = static
  args = uid=$mail_uid gid=$mail_gid home=$d/mail/%u
}
namespace inbox {
  inbox = yes
  separator = .
  mailbox Drafts {
    special_use = \\Drafts
    auto = subscribe
  }
  mailbox Sent {
    special_use = \\Sent
    auto = subscribe
  }
  mailbox Trash {
    special_use = \\Trash
    auto = subscribe
  }
  mailbox Junk {
    special_use = \\Junk
    auto = subscribe
  }
  mailbox Archive {
    special_use = \\Archive
    auto = subscribe
  }
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $port
    ssl = yes
  }
  process_min_avail = 2
}
service anvil {
  # No growing delay after failed logins (the wrong-password tests log in wrongly on purpose).
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
EOF

  cat > "$HARNESS_DIR/deliver" <<EOF
#!/bin/bash
# deliver USER [FOLDER] < message
user="\$1"; folder="\${2:-}"
if [[ -n "\$folder" ]]; then
  exec /usr/lib/dovecot/dovecot-lda -c "$d/dovecot.conf" -d "\$user" -m "\$folder"
fi
exec /usr/lib/dovecot/dovecot-lda -c "$d/dovecot.conf" -d "\$user"
EOF
  cat > "$HARNESS_DIR/maildir-add" <<EOF
#!/bin/bash
# maildir-add USER FOLDER FILE...: many messages at once, in argument order (INBOX or a folder name
# with "." as separator). Flags may follow the file name as FILE:FLAGS with Maildir letters (S, F).
set -e
user="\$1"; folder="\$2"; shift 2
home="$d/mail/\$user/Maildir"
if [[ "\$folder" == INBOX ]]; then dir="\$home"; else dir="\$home/.\$folder"; fi
mkdir -p "\$dir/cur" "\$dir/new" "\$dir/tmp"
# Dovecot numbers new files by the time in their names (seconds, then the M field), so the M field
# counts up across calls: two calls within one second keep their order.
exec 9>>"$HARNESS_DIR/maildir-seq.lock"
flock 9
seq=\$(cat "$HARNESS_DIR/maildir-seq" 2>/dev/null || echo 0)
t=\$(date +%s)
for spec in "\$@"; do
  file="\${spec%%:*}"; flags=""
  [[ "\$spec" == *:* ]] && flags="\${spec#*:}"
  seq=\$((seq + 1))
  cp "\$file" "\$dir/cur/\$t.M\${seq}P\$\$.brindlex:2,\$flags"
done
echo "\$seq" > "$HARNESS_DIR/maildir-seq"
[[ "\$(id -u)" == 0 ]] && chown -R $mail_uid:$mail_gid "$d/mail/\$user"
exit 0
EOF
  chmod 0755 "$HARNESS_DIR/deliver" "$HARNESS_DIR/maildir-add"

  dovecot -c "$d/dovecot.conf" -F >>"$d/dovecot.out" 2>&1 &
  DOVECOT_PID=$!
  if ! harness_wait_port "$port" 10; then
    cat "$d/dovecot.out" "$d/dovecot.log" >&2 2>/dev/null
    return 1
  fi
  export BRINDLEX_TEST_IMAP_PORT="$port"
  export BRINDLEX_TEST_IMAP_USER="brindlex"
  export BRINDLEX_TEST_IMAP_PASS="$pass"
  export BRINDLEX_TEST_DOVECOT_CONF="$d/dovecot.conf"
  export BRINDLEX_TEST_LDA="$HARNESS_DIR/deliver"
  export BRINDLEX_TEST_MAILDIR_ADD="$HARNESS_DIR/maildir-add"
  export BRINDLEX_TEST_IMAP_MAIL_ROOT="$d/mail"
}

stop_dovecot() {
  harness_stop_pid "${DOVECOT_PID:-}"
  DOVECOT_PID=""
}
