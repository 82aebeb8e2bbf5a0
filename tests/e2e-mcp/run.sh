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
# shellcheck source=../harness/bridge_host.sh
source "$here/../harness/bridge_host.sh"
bridge_host_start "$host" "$work" || { echo "e2e-mcp: the bridge host did not start" >&2; exit 1; }

cd "$here"
node --test --test-concurrency=1 ./*.test.mjs
