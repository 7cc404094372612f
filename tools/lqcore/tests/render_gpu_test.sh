#!/usr/bin/env bash
# lqcore render --gpu: standard error names the engine or why there is none and each job the card
# did, and the card's picture matches the processor's within two 8-bit levels. Skips (77) when no
# Vulkan device exists.
set -euo pipefail
lqcore=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/in.raw" <<'PY'
import math, struct, sys
w, h = 48, 32
out = bytearray(struct.pack('<II', w, h))
for y in range(h):
    for x in range(w):
        u, v = x / w, y / h
        out += struct.pack('<4f', u * u, 0.5 + 0.4 * math.sin(12 * u + 7 * v), v * (1 - u), 1.0)
open(sys.argv[1], 'wb').write(out)
PY
printf '[{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":0.3,"contrast":20,"shadows":30,"clarity":20,"vibrance":25,"vignette":-30,"glow":20}}]' > "$work/steps.json"

"$lqcore" render --steps "$work/steps.json" --in "$work/in.raw" --out "$work/cpu.raw" 2>/dev/null

LQ_GPU=Off "$lqcore" render --gpu --steps "$work/steps.json" --in "$work/in.raw" --out "$work/off.raw" 2>"$work/err"
grep -qx '\[gpu\] none: GPU turned off (LQ_GPU=off)' "$work/err"
cmp "$work/cpu.raw" "$work/off.raw"

if "$lqcore" render --gpu --tiled --steps "$work/steps.json" --in "$work/in.raw" --out "$work/x.raw" 2>/dev/null; then
  echo "--gpu accepted with --tiled"; exit 1
fi

LQ_GPU_ALLOW_CPU=1 "$lqcore" render --gpu --steps "$work/steps.json" --in "$work/in.raw" --out "$work/gpu.raw" 2>"$work/err"
if grep -q '^\[gpu\] none: ' "$work/err"; then
  cat "$work/err" >&2
  exit 77
fi
grep -Eq '^\[gpu\] using .* \((dedicated|built-in|virtual|software|other), Vulkan\)$' "$work/err"
# The card rendered the step, not the processor: its picture may well have the same bits.
test "$(grep -c '^\[gpu\] core.basic: ' "$work/err")" -eq 1 || { cat "$work/err" >&2; exit 1; }
grep -qx '\[gpu\] core.basic: graphics card' "$work/err" || { cat "$work/err" >&2; exit 1; }
python3 - "$work/cpu.raw" "$work/gpu.raw" <<'PY'
import struct, sys
def srgb8(v):
    v = min(max(v, 0.0), 1.0)
    s = 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
    return round(s * 255)
def read(p):
    b = open(p, 'rb').read()
    return list(struct.unpack('<%df' % ((len(b) - 8) // 4), b[8:]))
a, b = read(sys.argv[1]), read(sys.argv[2])
assert len(a) == len(b)
worst = max(abs(srgb8(x) - srgb8(y)) for x, y in zip(a, b))
# Close to the processor's picture.
assert worst <= 2, worst
PY
