# aiosmtpd (Debian's python3-aiosmtpd, run by /usr/bin/python3) on 127.0.0.1 for the sending tests:
# one port with required STARTTLS and one with TLS from the first byte, both requiring AUTH (any user
# name, the harness password). Accepted mail is handed to Dovecot's LDA: each recipient's local part
# is the Dovecot user whose INBOX receives it, so a test sends to "<fresh-user>@example.test" and
# reads the message back over IMAP as that user. Needs dovecot.sh (started before, by file name).
# Exports:
#   BRINDLEX_TEST_SMTP_PORT    STARTTLS required
#   BRINDLEX_TEST_SMTPS_PORT   implicit TLS
#   BRINDLEX_TEST_SMTP_PASS    the password every AUTH must give

start_smtp() {
  local d="$HARNESS_DIR/smtp"
  mkdir -p "$d"
  if [[ -z "${BRINDLEX_TEST_LDA:-}" ]]; then
    echo "smtp.sh: BRINDLEX_TEST_LDA is not set (dovecot.sh must start first)" >&2
    return 1
  fi
  # The IMAP password, so one account record serves both servers.
  local starttls_port tls_port pass="${BRINDLEX_TEST_IMAP_PASS:-brindlex-smtp-pass}"
  starttls_port="$(harness_free_port)"
  tls_port="$(harness_free_port)"
  while [[ "$tls_port" == "$starttls_port" ]]; do tls_port="$(harness_free_port)"; done

  cat > "$d/server.py" <<'EOF'
import asyncio
import re
import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

cert, key, lda, password, starttls_port, tls_port, log_path = sys.argv[1:8]
USER = re.compile(r"[A-Za-z0-9._-]+")


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


class Deliver:
    async def handle_DATA(self, server, session, envelope):
        users = [rcpt.rsplit("@", 1)[0] for rcpt in envelope.rcpt_tos]
        if not all(USER.fullmatch(u) for u in users):
            return "550 5.1.1 unknown user"
        for user in users:
            proc = await asyncio.create_subprocess_exec(
                lda, user, stdin=asyncio.subprocess.PIPE,
                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
            _, err = await proc.communicate(envelope.original_content)
            if proc.returncode != 0:
                log("lda failed for %s: %s" % (user, err.decode(errors="replace")))
                return "451 4.3.0 delivery failed"
        log("delivered from %s to %s" % (envelope.mail_from, ",".join(envelope.rcpt_tos)))
        return "250 2.0.0 delivered"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.password == password.encode()
    return AuthResult(success=ok, handled=False)


ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(cert, key)
common = dict(hostname="127.0.0.1", server_hostname="localhost", auth_required=True,
              authenticator=authenticate)
starttls = Controller(Deliver(), port=int(starttls_port), tls_context=ctx, require_starttls=True,
                      auth_require_tls=True, **common)
# With TLS from the first byte aiosmtpd does not know the session is secure: without
# auth_require_tls=False it would never offer AUTH.
implicit = Controller(Deliver(), port=int(tls_port), ssl_context=ctx, auth_require_tls=False, **common)
starttls.start()
implicit.start()
log("listening %s %s" % (starttls_port, tls_port))


def stop(*_):
    starttls.stop()
    implicit.stop()
    sys.exit(0)


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)
while True:
    signal.pause()
EOF
  /usr/bin/python3 "$d/server.py" "$BRINDLEX_TEST_CERT" "$BRINDLEX_TEST_KEY" "$BRINDLEX_TEST_LDA" "$pass" \
    "$starttls_port" "$tls_port" "$d/smtp.log" >>"$d/server.out" 2>&1 &
  SMTP_PID=$!
  if ! harness_wait_port "$starttls_port" 15 || ! harness_wait_port "$tls_port" 15; then
    cat "$d/server.out" >&2 2>/dev/null
    return 1
  fi
  export BRINDLEX_TEST_SMTP_PORT="$starttls_port"
  export BRINDLEX_TEST_SMTPS_PORT="$tls_port"
  export BRINDLEX_TEST_SMTP_PASS="$pass"
}

stop_smtp() {
  harness_stop_pid "${SMTP_PID:-}"
  SMTP_PID=""
}
