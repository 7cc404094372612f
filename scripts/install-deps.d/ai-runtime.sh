#!/usr/bin/env bash
# ONNX Runtime for the AI model runtime: the shared library (npm onnxruntime-node) and its C
# headers (npm com.github.asus4.onnxruntime), exactly as lq-ai/runtime/package-lock.json pins
# them. Install scripts stay off: the runtime's own script would try to download more.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
dir="$here/lq-ai/runtime"
stamp="$dir/node_modules/.lq-lock"
if [ -f "$stamp" ] && cmp -s "$stamp" "$dir/package-lock.json"; then
  exit 0
fi
echo "install-deps: npm ci in lq-ai/runtime"
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
cp "$dir/package-lock.json" "$stamp"
