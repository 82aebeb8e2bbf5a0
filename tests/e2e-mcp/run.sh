#!/usr/bin/env bash
# The official MCP client against the assistant server that the real core starts, through the
# headless bridge host. Usage: run.sh PATH/TO/brindlex-bridge-host
# Reads the harness's BRINDLEX_TEST_IMAP_* / BRINDLEX_TEST_SMTP_* variables; builds nothing.
set -euo pipefail
host="${1:?usage: run.sh PATH/TO/brindlex-bridge-host}"
here="$(cd "$(dirname "$0")" && pwd)"

if [[ ! -d "$here/node_modules/@modelcontextprotocol/sdk" ]]; then
  echo "e2e-mcp: node_modules missing; run scripts/install-deps" >&2
  exit 1
fi

work="$(mktemp -d /tmp/brindlex-e2e-mcp.XXXXXX)"
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME"
"$host" serve > "$work/host.out" 2> "$work/host.err" &
host_pid=$!
cleanup() {
  kill -TERM "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

line=""
for ((i = 0; i < 200; i++)); do
  line="$(head -n 1 "$work/host.out" 2>/dev/null || true)"
  [[ "$line" == listening* ]] && break
  if ! kill -0 "$host_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if [[ "$line" != listening* ]]; then
  echo "e2e-mcp: the bridge host did not start" >&2
  cat "$work/host.err" >&2 || true
  exit 1
fi
export BRIDGE_URL="$(sed -E 's/^listening ([^ ]+) token=.*$/\1/' <<<"$line")"
export BRIDGE_TOKEN="$(sed -E 's/^.* token=([^ ]+)$/\1/' <<<"$line")"

cd "$here"
node --test --test-concurrency=1 ./*.test.mjs
