#!/usr/bin/env bash
# The page in Debian's Chromium against the real core: starts the headless bridge host of the build
# dir serving the built page, runs the browser tests, stops the host.
# Usage: run.sh BUILD_DIR [FILE.test.mjs...]   (all files when none is given; needs
# BUILD_DIR/brindlex-bridge-host and BUILD_DIR/ui-dist)
# Screenshots go to BUILD_DIR/test-artifacts/.
set -euo pipefail
build="$(cd "${1:?usage: run.sh BUILD_DIR [FILE.test.mjs...]}" && pwd)"
shift
files=("$@")
here="$(cd "$(dirname "$0")" && pwd)"
host="$build/brindlex-bridge-host"
dist="$build/ui-dist"

fail() { echo "e2e: $*" >&2; exit 1; }
[[ -x "$host" ]] || fail "$host is missing: build the brindlex-bridge-host target"
[[ -f "$dist/index.html" ]] || fail "$dist/index.html is missing: build the brindlex target (it builds the page)"
[[ -d "$here/node_modules/playwright-core" ]] || fail "tests/e2e/node_modules is missing: run scripts/install-deps"
[[ -x /usr/bin/chromium ]] || fail "/usr/bin/chromium is missing: run scripts/install-deps"

export BRINDLEX_TEST_ARTIFACTS="$build/test-artifacts"
# For test files that start a host of their own.
export BRIDGE_HOST_BIN="$host" BRIDGE_DIST="$dist"
mkdir -p "$BRINDLEX_TEST_ARTIFACTS"

work="$(mktemp -d /tmp/brindlex-e2e.XXXXXX)"
# The host and the browser keep their files in this run's own folder, never in the user's.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

# shellcheck source=../harness/bridge_host.sh
source "$here/../harness/bridge_host.sh"
bridge_host_start "$host" "$work" --static "$dist" || fail "the bridge host did not start"

cd "$here"
((${#files[@]})) || files=(./*.test.mjs)
status=0
# A test that timed out may leave a handle open; the run ends when its last test does.
node --test --test-concurrency=1 --test-force-exit "${files[@]}" || status=$?
if [[ $status -ne 0 && -s "$work/host.err" ]]; then
  echo "e2e: bridge host stderr:" >&2
  cat "$work/host.err" >&2
fi
exit "$status"
