#!/usr/bin/env bash
# The page's packages (React, TypeScript, esbuild, jsdom), exactly as app/ui/package-lock.json
# pins them. Install scripts stay off: none of these packages needs one (esbuild's binary comes
# as its own platform package).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
ui="$here/app/ui"
stamp="$ui/node_modules/.lq-lock"
if [ -f "$stamp" ] && cmp -s "$stamp" "$ui/package-lock.json"; then
  exit 0
fi
echo "install-deps: npm ci in app/ui"
(cd "$ui" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
cp "$ui/package-lock.json" "$stamp"
