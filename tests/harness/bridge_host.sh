# Starts the headless bridge host for a script's tests and stops it when the script exits.
# Source it, then: bridge_host_start HOST_BINARY WORK_DIR [serve options...]
# Exports BRIDGE_URL and BRIDGE_TOKEN; the host's stderr is kept in WORK_DIR/host.err.

bridge_host_start() {
  local host="$1" work="$2"
  shift 2
  "$host" serve "$@" > "$work/host.out" 2> "$work/host.err" &
  BRIDGE_HOST_PID=$!
  BRIDGE_HOST_WORK="$work"
  trap bridge_host_stop EXIT
  local line="" i
  for ((i = 0; i < 400; i++)); do
    line="$(head -n 1 "$work/host.out" 2>/dev/null || true)"
    [[ "$line" == listening* ]] && break
    kill -0 "$BRIDGE_HOST_PID" 2>/dev/null || break
    sleep 0.05
  done
  if [[ "$line" != listening* ]]; then
    echo "the bridge host did not start" >&2
    cat "$work/host.err" >&2 || true
    return 1
  fi
  # listening http://127.0.0.1:PORT token=TOKEN
  BRIDGE_URL="$(sed -E 's/^listening ([^ ]+) token=.*$/\1/' <<<"$line")"
  BRIDGE_TOKEN="$(sed -E 's/^.* token=([^ ]+)$/\1/' <<<"$line")"
  export BRIDGE_URL BRIDGE_TOKEN
}

bridge_host_stop() {
  kill -TERM "$BRIDGE_HOST_PID" 2>/dev/null || true
  wait "$BRIDGE_HOST_PID" 2>/dev/null || true
  rm -rf "$BRIDGE_HOST_WORK"
}
