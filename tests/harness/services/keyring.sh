# A real Secret Service for the credential tests: gnome-keyring (secrets component) on a private
# D-Bus session bus, with HOME and XDG_RUNTIME_DIR in temp folders. The whole test run sees the bus
# through DBUS_SESSION_BUS_ADDRESS.

start_keyring() {
  local d="$HARNESS_DIR/keyring"
  mkdir -p "$d/home" "$d/runtime"
  chmod 0700 "$d" "$d/home" "$d/runtime"
  KEYRING_OLD_DBUS="${DBUS_SESSION_BUS_ADDRESS-}"
  KEYRING_OLD_DBUS_SET="${DBUS_SESSION_BUS_ADDRESS+x}"

  local info
  info="$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 --address="unix:path=$d/runtime/bus")" || {
    echo "keyring: dbus-daemon did not start" >&2
    return 1
  }
  KEYRING_DBUS_ADDRESS="$(sed -n 1p <<<"$info")"
  KEYRING_DBUS_PID="$(sed -n 2p <<<"$info")"
  export DBUS_SESSION_BUS_ADDRESS="$KEYRING_DBUS_ADDRESS"

  # Exactly one newline on stdin: unlock the login keyring with the empty password.
  HOME="$d/home" XDG_RUNTIME_DIR="$d/runtime" XDG_DATA_HOME="$d/home/.local/share" \
    gnome-keyring-daemon --foreground --unlock --components=secrets < <(echo "") >"$d/keyring.log" 2>&1 &
  KEYRING_PID=$!

  local i
  for ((i = 0; i < 200; i++)); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      export BRINDLEX_TEST_KEYRING=1
      return 0
    fi
    if ! kill -0 "$KEYRING_PID" 2>/dev/null; then break; fi
    sleep 0.05
  done
  echo "keyring: org.freedesktop.secrets never appeared on the bus" >&2
  cat "$d/keyring.log" >&2 2>/dev/null || true
  stop_keyring
  return 1
}

stop_keyring() {
  local pid
  for pid in "${KEYRING_PID-}" "${KEYRING_DBUS_PID-}"; do
    [[ -n "$pid" ]] || continue
    kill "$pid" 2>/dev/null || true
    harness_wait_gone "$pid"
  done
  KEYRING_PID=""
  KEYRING_DBUS_PID=""
  unset BRINDLEX_TEST_KEYRING
  if [[ -n "${KEYRING_OLD_DBUS_SET-}" ]]; then
    export DBUS_SESSION_BUS_ADDRESS="$KEYRING_OLD_DBUS"
  else
    unset DBUS_SESSION_BUS_ADDRESS
  fi
}
