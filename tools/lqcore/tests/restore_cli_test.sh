#!/usr/bin/env bash
# lqcore find-dust and find-waterline: packed spot numbers and the water line of a picture.
set -euo pipefail
lqcore=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A grey 64 x 64 picture with one grey dip at (30, 30), a flat one, and a mirrored scene,
# written in the raw float format (u32 width, u32 height, RGBA float32 rows).
python3 - "$work" <<'PY'
import math, struct, sys
def raw(path, w, h, value):
    with open(path, 'wb') as f:
        f.write(struct.pack('<II', w, h))
        for y in range(h):
            for x in range(w):
                v = value(x, y)
                f.write(struct.pack('<4f', v, v, v, 1.0))
d = sys.argv[1]
raw(d + '/dust.raw', 64, 64,
    lambda x, y: 0.5 * (1 - 0.05 * math.exp(-((x + 0.5 - 30) ** 2 + (y + 0.5 - 30) ** 2) / 18)))
raw(d + '/flat.raw', 64, 64, lambda x, y: 0.5)
def tone(x, y):
    if y > 50:
        return 0.9 * tone(x, 100 - y)
    return 0.45 + 0.2 * math.sin(x * 0.37 + y * 0.11) * math.cos(y * 0.53 - x * 0.05) + 0.1 * math.sin(x * 1.3 + y * 2.1)
raw(d + '/lake.raw', 120, 90, lambda x, y: tone(x, y) ** 2.2)
PY

# u = v = 0.46875: U = V = 4688, so the number is 1000 x (10001 x 4688 + 4688) + R.
out=$("$lqcore" find-dust "$work/dust.raw")
python3 - "$out" <<'PY'
import json, sys
spots = json.loads(sys.argv[1])
assert len(spots) == 1, spots
t = spots[0]
assert isinstance(t, int) and t // 1000 == 10001 * 4688 + 4688 and 1 <= t % 1000 <= 999, t
PY
test "$("$lqcore" find-dust "$work/flat.raw")" = "[]"

out=$("$lqcore" find-waterline "$work/lake.raw")
python3 - "$out" <<'PY'
import json, sys
line = json.loads(sys.argv[1])
assert list(line) == ["position", "score"], line
assert abs(line["position"] - 50 / 90) < 1e-12 and line["score"] > 0.99, line
PY
test "$("$lqcore" find-waterline "$work/flat.raw")" = "null"

# The same picture as PNG reads like any render input; a missing file or extra argument fails.
"$lqcore" convert "$work/dust.raw" "$work/dust.png"
"$lqcore" find-dust "$work/dust.png" >/dev/null
if "$lqcore" find-dust "$work/missing.png" 2>/dev/null; then echo "missing input accepted"; exit 1; fi
if "$lqcore" find-waterline 2>/dev/null; then echo "no input accepted"; exit 1; fi
set +e
"$lqcore" find-waterline a b 2>/dev/null
test $? -eq 2
