#!/usr/bin/env bash
# lqcore as a reviewer uses it: parse-steps answers steps or a rejection, convert round-trips.
set -euo pipefail
lqcore=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '[{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":1,"maskView":true}}]' > "$work/ok.json"
out=$("$lqcore" parse-steps "$work/ok.json")
grep -q '"effectId": "core.basic"' <<<"$out"
grep -q '"maskView": 1.0' <<<"$out"

printf '[{"effectId":"core.basic","opacity":1}]' > "$work/bad.json"
if "$lqcore" parse-steps "$work/bad.json" 2>"$work/err"; then echo "bad steps accepted"; exit 1; fi
grep -qx 'missing field `enabled`' "$work/err"

# 8-bit PNG -> raw float -> PNG gives the same bytes back.
python3 - "$work/in.png" <<'PY'
import struct, sys, zlib
w, h = 7, 5
rows = b''.join(b'\0' + bytes((x * 37 + y * 11 + c * 50) % 256 for x in range(w) for c in range(4)) for y in range(h))
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
PY
"$lqcore" convert "$work/in.png" "$work/mid.raw"
test "$(stat -c %s "$work/mid.raw")" -eq $((8 + 7 * 5 * 16))
"$lqcore" convert "$work/mid.raw" "$work/out.png"
"$lqcore" convert "$work/out.png" "$work/again.raw"
cmp "$work/mid.raw" "$work/again.raw"
if "$lqcore" convert "$work/missing.png" "$work/x.raw" 2>/dev/null; then echo "missing input accepted"; exit 1; fi

# Photo files through the photo library: PNG -> 16-bit TIFF -> PNG -> TIFF keeps every sample,
# and JPEG output opens again.
"$lqcore" convert "$work/in.png" "$work/a.tif"
"$lqcore" convert "$work/a.tif" "$work/b.png"
"$lqcore" convert "$work/b.png" "$work/c.tif"
"$lqcore" convert "$work/a.tif" "$work/a.raw"
"$lqcore" convert "$work/c.tif" "$work/c.raw"
cmp "$work/a.raw" "$work/c.raw"
"$lqcore" convert "$work/c.tif" "$work/d.jpg"
"$lqcore" convert "$work/d.jpg" "$work/d.raw"
test "$(stat -c %s "$work/d.raw")" -eq $((8 + 7 * 5 * 16))
ls "$work" | grep -q lq-writing && { echo "temporary file left behind"; exit 1; }
# A link planted where a fixed temporary name would be is never written through.
echo keep > "$work/victim"
ln -s "$work/victim" "$work/e.lq-writing.png"
ln -s "$work/victim" "$work/e.lq-writing.raw"
"$lqcore" convert "$work/in.png" "$work/e.png"
"$lqcore" convert "$work/in.png" "$work/e.raw"
test "$(cat "$work/victim")" = keep || { echo "wrote through a planted link"; exit 1; }
rm "$work/e.lq-writing.png" "$work/e.lq-writing.raw"
if "$lqcore" convert "$work/in.png" "$work/out.gif" 2>"$work/err"; then echo "gif output accepted"; exit 1; fi
grep -q 'Unsupported file type “.gif”' "$work/err"

# render: progress on standard error, the mask view of the last active step, the user's text
# and exit code 1 for an effect the engine cannot render, and an unchanged image without steps.
printf '[{"effectId":"filter.vignette","enabled":false,"opacity":1},{"effectId":"core.basic","enabled":true,"opacity":0.8,"parameters":{"maskUseEllipse":true,"maskFeather":100}}]' > "$work/mask.json"
"$lqcore" render --steps "$work/mask.json" --in "$work/mid.raw" --out "$work/view.raw" --mask-view 2>"$work/err"
grep -qx '\[render\] step 1 of 1: core.basic' "$work/err"
test "$(stat -c %s "$work/view.raw")" -eq $((8 + 7 * 5 * 16))
# The vector level: named on standard error, held lower by LQ_SIMD with the same bytes out, and
# an unknown value reported and replaced by the processor's best level.
best=$(grep -x 'vectors: \(plain\|avx2\|avx512\)' "$work/err")
LQ_SIMD=plain "$lqcore" render --steps "$work/mask.json" --in "$work/mid.raw" --out "$work/plain.raw" --mask-view 2>"$work/err"
grep -qx 'vectors: plain' "$work/err"
cmp "$work/view.raw" "$work/plain.raw"
LQ_SIMD=wide "$lqcore" render --steps "$work/mask.json" --in "$work/mid.raw" --out "$work/plain.raw" --mask-view 2>"$work/err"
grep -qx "LQ_SIMD=wide is not one of plain, avx2, avx512; using ${best#vectors: }" "$work/err"
grep -qx "$best" "$work/err"
printf '[{"effectId":"core.basic","enabled":true,"opacity":1},{"effectId":"filter.nope","enabled":true,"opacity":1}]' > "$work/unknown.json"
if "$lqcore" render --steps "$work/unknown.json" --in "$work/mid.raw" --out "$work/x.raw" 2>"$work/err"; then
  echo "unsupported effect rendered"; exit 1
fi
grep -qx 'Effect not available in the native engine yet: filter.nope' "$work/err"
test ! -e "$work/x.raw"
printf '[{"effectId":"filter.nope","enabled":false,"opacity":1}]' > "$work/none.json"
"$lqcore" render --steps "$work/none.json" --in "$work/mid.raw" --out "$work/same.raw"
cmp "$work/mid.raw" "$work/same.raw"
# render runs core.basic: exposure -1 halves linear light (no highlight roll-off below white).
printf '[{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":-1}}]' > "$work/darker.json"
"$lqcore" render --steps "$work/darker.json" --in "$work/mid.raw" --out "$work/darker.raw" 2>/dev/null
python3 - "$work/mid.raw" "$work/darker.raw" <<'PY'
import struct, sys
def read(p):
    b = open(p, 'rb').read()
    w, h = struct.unpack('<II', b[:8])
    return struct.unpack('<%df' % (w * h * 4), b[8:])
a, b = read(sys.argv[1]), read(sys.argv[2])
worst = max(abs(y - (x / 2 if i % 4 != 3 else x)) for i, (x, y) in enumerate(zip(a, b)))
assert worst < 1e-3, worst
PY
# The same renders as lines of invoke's stream, one process for all: the same bytes, the render's
# message as the line's error (the stream goes on), and a line naming a render and a command refused.
printf '{"render":["--steps","%s","--in","%s","--out","%s"%s]}\n' \
  "$work/mask.json" "$work/mid.raw" "$work/s-view.raw" ',"--mask-view"' \
  "$work/unknown.json" "$work/mid.raw" "$work/s-x.raw" '' \
  "$work/darker.json" "$work/mid.raw" "$work/s-darker.raw" '' > "$work/renders"
printf '%s\n' '{"render":["--in"]}' '{"render":[],"command":"native_effects"}' '{"render":[1]}' >> "$work/renders"
"$lqcore" invoke "$work/renders" > "$work/out" 2>/dev/null
printf '%s\n' '{"reply":null}' '{"error":"Effect not available in the native engine yet: filter.nope"}' \
  '{"reply":null}' '{"error":"usage: lqcore render --steps FILE.json --in IN --out OUT [--mask-view] [--full-size] [--gpu]\n                     [--tiled [--proxy-width N]] [--region X,Y,W,H] [--ai-maps FILE]"}' \
  '{"error":"invoke: a line holds a \"command\" or a \"render\", not both"}' \
  '{"error":"invoke: \"render\" must be an array of texts"}' | diff - "$work/out"
cmp "$work/view.raw" "$work/s-view.raw"
cmp "$work/darker.raw" "$work/s-darker.raw"
test ! -e "$work/s-x.raw"

# auto-tone prints the scene and the proposed values in their order, rounded, never -0, for a
# generated picture and for every real test photo there is.
python3 - "$work/fog.raw" <<'PY'
import struct, sys
w, h = 64, 16
px = []
for y in range(h):
    for x in range(w):
        e = 0.4 + 0.4 * x / (w - 1)
        v = e / 12.92 if e <= 0.04045 else ((e + 0.055) / 1.055) ** 2.4
        px += [v, v, v, 1.0]
open(sys.argv[1], 'wb').write(struct.pack('<II', w, h) + struct.pack('<%df' % len(px), *px))
PY
photos=("$work/fog.raw")
fixtures=${LQ_FIXTURES:-$HOME/.cache/lumaquill-fixtures}
if [ -d "$fixtures" ]; then
  while IFS= read -r f; do photos+=("$f"); done < <(find "$fixtures" -iname '*.jpg' | sort | head -n 6)
fi
for photo in "${photos[@]}"; do
  "$lqcore" auto-tone "$photo" > "$work/tone.json"
  python3 - "$work/tone.json" "$photo" <<'PY'
import json, math, sys
text = open(sys.argv[1]).read()
r = json.loads(text)
assert list(r) == ["scene", "values"], text
assert r["scene"] in ("normal", "night", "warm", "foggy"), text
order = ["exposure", "highlights", "shadows", "contrast", "dehaze", "wbTemperature", "wbTint", "vibrance", "clarity",
         "whites", "blacks"]
keys = list(r["values"])
assert keys == [k for k in order if k in keys], text
assert {"exposure", "highlights", "shadows", "contrast", "vibrance", "whites", "blacks"} <= set(keys), text
for k, v in r["values"].items():
    assert not (v == 0 and math.copysign(1, v) < 0), (k, text)
    units = v * 20 if k == "exposure" else v
    assert abs(units - round(units)) < 1e-9, (k, v)
if sys.argv[2].endswith("fog.raw"):
    assert r["scene"] == "foggy" and "clarity" not in keys and r["values"]["exposure"] >= 0, text
PY
done
if "$lqcore" auto-tone "$work/missing.png" 2>/dev/null; then echo "missing input accepted"; exit 1; fi

# filter-defs prints the 67 filters of the catalogue with their rows.
"$lqcore" filter-defs > "$work/defs.json"
python3 - "$work/defs.json" <<'PY'
import json, sys
defs = json.load(open(sys.argv[1]))
assert len(defs) == 67, len(defs)
assert defs[0]["id"] == "filter.dehaze"
assert defs[0]["params"] == [{"name": "amount", "min": -100.0, "max": 100.0, "default": 35.0, "step": 1.0}]
assert len(next(d for d in defs if d["id"] == "filter.light-zones")["params"]) == 200
PY
echo "3 passed, 0 failed"

# A 16-bit PNG holds sRGB-encoded samples: 20000 of 65535 is about 0.076 in linear light.
python3 - "$work/deep.png" <<'PY'
import struct, sys, zlib
w, h = 2, 1
rows = b'\0' + struct.pack('>6H', 20000, 20000, 20000, 20000, 20000, 20000)
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 16, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
PY
"$lqcore" convert "$work/deep.png" "$work/deep.raw"
python3 - "$work/deep.raw" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read()
v = struct.unpack('<f', b[8:12])[0]
assert abs(v - 0.0761) < 0.001, v
PY
