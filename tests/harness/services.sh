# Starts the real servers the integration tests use, once per suite, on 127.0.0.1.
# Source it, then call harness_start (exports BRINDLEX_TEST_* variables) and harness_stop.
# Every tests/harness/services/NAME.sh defines start_NAME and stop_NAME, and may define ready_NAME:
# a service whose start is slow launches it in start_NAME and waits for it in ready_NAME, which runs
# once every service has been launched, so the slow starts overlap.

HARNESS_SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

harness_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Waits until something listens on 127.0.0.1:$1 (at most $2 seconds, default 10).
harness_wait_port() {
  local port="$1" limit="${2:-10}" i
  for ((i = 0; i < limit * 20; i++)); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "harness: nothing listens on port $port" >&2
  return 1
}

# Waits until process $1 has ended (at most 5 seconds).
harness_wait_gone() {
  local i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.05
  done
}

# Ends process $1 (a child of this shell, or none when empty): SIGTERM, at most 5 seconds, reaped.
harness_stop_pid() {
  [[ -n "$1" ]] || return 0
  kill -TERM "$1" 2>/dev/null || true
  harness_wait_gone "$1"
  wait "$1" 2>/dev/null || true
}

# A test CA and a server certificate for localhost / 127.0.0.1, trusted through SSL_CERT_FILE.
harness_make_certs() {
  local d="$HARNESS_DIR/certs"
  mkdir -p "$d"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Brindlex Test CA" \
    -keyout "$d/ca.key" -out "$d/ca.pem" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$d/ext.cnf"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
    -extfile "$d/ext.cnf" -out "$d/server.pem" 2>/dev/null
  export BRINDLEX_TEST_CA="$d/ca.pem"
  export BRINDLEX_TEST_CERT="$d/server.pem"
  export BRINDLEX_TEST_KEY="$d/server.key"
  export SSL_CERT_FILE="$d/ca.pem"
}

HARNESS_STARTED=()

harness_start() {
  if [[ -z "${HARNESS_DIR:-}" ]]; then
    HARNESS_DIR="$(mktemp -d /tmp/brindlex-harness.XXXXXX)"
    HARNESS_OWNS_DIR=1
  fi
  export HARNESS_DIR
  chmod 0755 "$HARNESS_DIR"
  harness_make_certs
  local f name
  for f in "$HARNESS_SRC"/services/*.sh; do
    [[ -e "$f" ]] || continue
    name="$(basename "$f" .sh)"
    # shellcheck disable=SC1090
    source "$f"
    echo "harness: starting $name"
    if "start_$name"; then
      HARNESS_STARTED+=("$name")
    else
      echo "harness: $name failed to start" >&2
      return 1
    fi
  done
  for name in "${HARNESS_STARTED[@]}"; do
    if declare -F "ready_$name" >/dev/null && ! "ready_$name"; then
      echo "harness: $name failed to start" >&2
      return 1
    fi
  done
  export BRINDLEX_TEST_SERVERS=1
}

harness_stop() {
  local i
  for ((i = ${#HARNESS_STARTED[@]} - 1; i >= 0; i--)); do
    "stop_${HARNESS_STARTED[i]}" || true
  done
  HARNESS_STARTED=()
  if [[ "${HARNESS_OWNS_DIR:-}" == 1 ]]; then
    rm -rf "$HARNESS_DIR"
    unset HARNESS_DIR HARNESS_OWNS_DIR
  fi
}
