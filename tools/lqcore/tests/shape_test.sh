#!/usr/bin/env bash
# lqcore renders body and face reshaping: a push stroke moves pixels only near its end and needs
# no maps, slimming needs the person of the maps, and tiled and region renders match the whole.
set -euo pipefail
lqcore=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/in.raw" <<'PY'
import struct, sys
w, h = 48, 32
px = []
for y in range(h):
    for x in range(w):
        px += [x / w, y / h, ((x * 7 + y * 13) % 17) / 17, 1.0]
open(sys.argv[1], 'wb').write(struct.pack('<II', w, h) + struct.pack('<%df' % len(px), *px))
PY
compare() {  # a.raw b.raw [region x y w h of a inside b] -> prints the largest difference and the moved count
  python3 - "$@" <<'PY'
import struct, sys
def load(p):
    d = open(p, 'rb').read(); w, h = struct.unpack('<II', d[:8])
    return w, h, struct.unpack('<%df' % (w * h * 4), d[8:])
aw, ah, a = load(sys.argv[1]); bw, bh, b = load(sys.argv[2])
ox, oy = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 3 else (0, 0)
worst, moved = 0.0, 0
for y in range(ah):
    for x in range(aw):
        i, j = (y * aw + x) * 4, ((y + oy) * bw + x + ox) * 4
        d = max(abs(a[i + k] - b[j + k]) for k in range(4))
        worst = max(worst, d); moved += d > 1e-6
print(worst, moved)
PY
}

# One push from (30 %, 50 %) to (45 %, 50 %) with a radius of 20 % of the height.
printf '[{"effectId":"filter.body-shape","enabled":true,"opacity":1,"parameters":{"push0On":1,"push0X0":30,"push0Y0":50,"push0X1":45,"push0Y1":50,"push0R":20}}]' > "$work/push.json"
"$lqcore" render --steps "$work/push.json" --in "$work/in.raw" --out "$work/push.raw" 2>/dev/null
read -r worst moved < <(compare "$work/in.raw" "$work/push.raw")
test "$moved" -gt 0
python3 - "$work/in.raw" "$work/push.raw" <<'PY'
import struct, sys
def load(p):
    d = open(p, 'rb').read(); w, h = struct.unpack('<II', d[:8])
    return w, h, struct.unpack('<%df' % (w * h * 4), d[8:])
w, h, a = load(sys.argv[1]); _, _, b = load(sys.argv[2])
for y in range(h):
    for x in range(w):
        d = ((x / (w - 1) - 0.45) * w / h) ** 2 + (y / (h - 1) - 0.5) ** 2
        if d >= 0.2 ** 2:
            i = (y * w + x) * 4
            # (w - 1) * (x / (w - 1)) need not give x back exactly: a rounding step at most
            assert max(abs(a[i + k] - b[i + k]) for k in range(4)) < 1e-6, (x, y)
PY
"$lqcore" render --steps "$work/push.json" --in "$work/in.raw" --out "$work/push-tiled.raw" --tiled 2>/dev/null
read -r worst moved < <(compare "$work/push-tiled.raw" "$work/push.raw")
python3 -c "import sys; sys.exit(0 if $worst < 1e-5 else 1)"
"$lqcore" render --steps "$work/push.json" --in "$work/in.raw" --out "$work/push-region.raw" --region 10,6,20,16 2>/dev/null
read -r worst moved < <(compare "$work/push-region.raw" "$work/push.raw" 10 6)
python3 -c "import sys; sys.exit(0 if $worst < 1e-5 else 1)"

# Slimming is placed on the person of the maps; without maps it does nothing.
python3 - "$work/maps.json" <<'PY'
import json, sys
w, h = 24, 16
person = [1.0 if 8 <= x <= 15 and 2 <= y <= 14 else 0.0 for y in range(h) for x in range(w)]
zeros = [0.0] * (w * h)
json.dump({"width": w, "height": h, "people": [zeros, zeros, zeros, zeros, person]}, open(sys.argv[1], 'w'))
PY
printf '[{"effectId":"filter.body-shape","enabled":true,"opacity":1,"parameters":{"slim":80}}]' > "$work/slim.json"
"$lqcore" render --steps "$work/slim.json" --in "$work/in.raw" --out "$work/slim.raw" --ai-maps "$work/maps.json" 2>/dev/null
read -r worst moved < <(compare "$work/in.raw" "$work/slim.raw")
test "$moved" -gt 0
"$lqcore" render --steps "$work/slim.json" --in "$work/in.raw" --out "$work/slim-tiled.raw" --ai-maps "$work/maps.json" --tiled 2>/dev/null
read -r worst moved < <(compare "$work/slim-tiled.raw" "$work/slim.raw")
python3 -c "import sys; sys.exit(0 if $worst < 1e-5 else 1)"
"$lqcore" render --steps "$work/slim.json" --in "$work/in.raw" --out "$work/plain.raw" 2>/dev/null
read -r worst moved < <(compare "$work/in.raw" "$work/plain.raw")
test "$moved" -eq 0
