#!/usr/bin/env bash
# The page's packages (React, TypeScript, esbuild, jsdom), exactly as app/ui/package-lock.json
# pins them; with --test also the page's lint and format tools (ESLint, Prettier), exactly as
# app/ui/lint/package-lock.json pins them. Install scripts stay off: none of these packages needs
# one (esbuild's binary comes as its own platform package).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)

# npm ci in the folder $1 unless its node_modules were installed from the same lock file.
install_locked() {
  local dir=$1 stamp="$1/node_modules/.lq-lock"
  if [ -f "$stamp" ] && cmp -s "$stamp" "$dir/package-lock.json"; then
    return 0
  fi
  echo "install-deps: npm ci in ${dir#"$here"/}"
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$stamp"
}

install_locked "$here/app/ui"
if [ "${LQ_WANT_TEST:-0}" = 1 ]; then
  install_locked "$here/app/ui/lint"
fi
