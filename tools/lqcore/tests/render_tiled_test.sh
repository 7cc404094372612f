#!/usr/bin/env bash
# lqcore render --tiled and --region: the full-size road gives the whole render's pixels.
set -euo pipefail
lqcore=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/in.raw" <<'PY'
import math, struct, sys
w, h = 300, 200
px = []
for y in range(h):
    for x in range(w):
        px += [0.5 + 0.4 * math.sin(x * 0.05 + y * 0.02), 0.4 + 0.3 * math.cos(y * 0.07), ((x + 2 * y) % 50) / 49.0, 1.0]
open(sys.argv[1], 'wb').write(struct.pack('<II', w, h) + struct.pack('<%df' % len(px), *px))
PY
cat > "$work/steps.json" <<'JSON'
[{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":0.4,"clarity":35,"dehaze":20,"glow":25,"shadows":30}},
 {"effectId":"core.basic","enabled":true,"opacity":0.6,"parameters":{"contrast":40,"maskUsePoints":1,"maskP0On":1,"maskP0X":25,"maskP0Y":60}},
 {"effectId":"core.structure","enabled":true,"opacity":1,"parameters":{"structure":80}},
 {"effectId":"filter.light-zones","enabled":true,"opacity":1,"parameters":{"z0X":30,"z0Clarity":40,"z0Sharp":30}}]
JSON

# The whole picture at full size; without --full-size it renders as a preview (smaller radii).
"$lqcore" render --steps "$work/steps.json" --in "$work/in.raw" --out "$work/whole.raw" --full-size 2>/dev/null
"$lqcore" render --steps "$work/steps.json" --in "$work/in.raw" --out "$work/preview.raw" 2>/dev/null
cmp -s "$work/whole.raw" "$work/preview.raw" && { echo "preview rendered at full size"; exit 1; }
"$lqcore" render --steps "$work/steps.json" --in "$work/in.raw" --out "$work/tiled.raw" --tiled 2>"$work/log"
grep -qx '\[render\] tile 1 of 1' "$work/log" || { echo "--tiled did not log one tile: $(tr '\n' ' ' <"$work/log")"; exit 1; }
"$lqcore" render --steps "$work/steps.json" --in "$work/in.raw" --out "$work/region.raw" --region 40,30,100,80 2>/dev/null
"$lqcore" render --steps "$work/steps.json" --in "$work/in.raw" --out "$work/proxy.raw" --tiled --proxy-width 120 2>/dev/null

# The photo road: tiles read from the 16-bit source and written as their rows arrive, whole and
# for a region, give the whole render's samples; so do edits that leave the photo as it is (none,
# or a step switched off), which take a road of their own without the proxy.
"$lqcore" convert "$work/in.raw" "$work/in.tif"
printf '[]' > "$work/none.json"
printf '[{"effectId":"core.basic","enabled":false,"opacity":1,"parameters":{"exposure":1}}]' > "$work/off.json"
for e in steps none off; do
  "$lqcore" render --steps "$work/$e.json" --in "$work/in.tif" --out "$work/$e-whole.tif" --full-size 2>/dev/null
  "$lqcore" render --steps "$work/$e.json" --in "$work/in.tif" --out "$work/$e-tiled.tif" --tiled 2>/dev/null
  "$lqcore" render --steps "$work/$e.json" --in "$work/in.tif" --out "$work/$e-region.tif" --region 40,30,100,80 \
    2>/dev/null
  for f in whole tiled region; do "$lqcore" convert "$work/$e-$f.tif" "$work/$e-$f-tif.raw"; done
done

python3 - "$work" <<'PY'
import struct, sys
def read(p):
    b = open(p, 'rb').read()
    w, h = struct.unpack('<II', b[:8])
    return w, h, struct.unpack('<%df' % (w * h * 4), b[8:])
def fail(text):
    sys.exit('render_tiled_test: ' + text)
def same_size(what, got, want):
    if got != want: fail('%s is %dx%d, not %dx%d' % ((what,) + got + want))
# One line for samples that differ: how many, the first (pixel, channel) and both values.
def same_samples(what, got, want, w, tolerance=0.0):
    bad = [i for i, (a, b) in enumerate(zip(got, want)) if not abs(a - b) <= tolerance]
    if bad:
        i = bad[0]
        fail('%s: %d of %d samples differ by more than %g; the first at x=%d y=%d channel %d: %r, not %r'
             % (what, len(bad), len(want), tolerance, i // 4 % w, i // 4 // w, i % 4, got[i], want[i]))
# The 100x80 pixels at 40,30 of a picture W pixels wide.
def crop(px, W):
    return [px[((30 + y) * W + 40 + x) * 4 + c] for y in range(80) for x in range(100) for c in range(4)]
d = sys.argv[1]
W, H, whole = read(d + '/whole.raw')
w, h, tiled = read(d + '/tiled.raw')
same_size('tiled.raw', (w, h), (W, H))
same_samples('tiled.raw against whole.raw', tiled, whole, W, 1e-5)
w, h, region = read(d + '/region.raw')
same_size('region.raw', (w, h), (100, 80))
same_samples('region.raw against whole.raw at 40,30', region, crop(whole, W), 100, 1e-5)
w, h, proxy = read(d + '/proxy.raw')
same_size('proxy.raw', (w, h), (W, H))
for e in ('steps', 'none', 'off'):
    W, H, whole = read(d + '/%s-whole-tif.raw' % e)
    same_size('%s-whole.tif' % e, (W, H), (300, 200))
    same_samples('%s-tiled.tif against %s-whole.tif' % (e, e), read(d + '/%s-tiled-tif.raw' % e)[2], whole, W)
    w, h, region = read(d + '/%s-region-tif.raw' % e)
    same_size('%s-region.tif' % e, (w, h), (100, 80))
    same_samples('%s-region.tif against %s-whole.tif at 40,30' % (e, e), region, crop(whole, W), 100)
PY

printf '[{"effectId":"filter.nope","enabled":true,"opacity":1,"parameters":{}}]' > "$work/bad.json"
if "$lqcore" render --steps "$work/bad.json" --in "$work/in.raw" --out "$work/x.raw" --tiled 2>"$work/err"; then
  echo "unsupported step accepted"; exit 1
fi
grep -qx 'Effect not available in the native engine yet: filter.nope' "$work/err" ||
  { echo "unsupported step reported as: $(tr '\n' ' ' <"$work/err")"; exit 1; }
test ! -e "$work/x.raw" || { echo "unsupported step left x.raw"; exit 1; }
if "$lqcore" render --steps "$work/steps.json" --in "$work/in.raw" --out "$work/x.raw" --region 290,10,20,20 2>/dev/null; then
  echo "region outside the picture accepted"; exit 1
fi
if "$lqcore" render --steps "$work/steps.json" --in "$work/in.raw" --out "$work/x.raw" --region 1,2,3 2>/dev/null; then
  echo "malformed region accepted"; exit 1
fi
echo "1 passed, 0 failed"
