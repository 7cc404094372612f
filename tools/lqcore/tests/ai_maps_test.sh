#!/usr/bin/env bash
# lqcore with hand-made AI maps: render --ai-maps limits an AI-masked step to its region, bad maps
# files are refused with the reason, and beauty-plan prints a plan or null.
set -euo pipefail
lqcore=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 4 x 2 grey picture in the raw float format.
python3 - "$work/grey.raw" <<'PY'
import struct, sys
w, h = 4, 2
open(sys.argv[1], 'wb').write(struct.pack('<II', w, h) + struct.pack('<%df' % (w * h * 4), *([0.2, 0.2, 0.2, 1.0] * (w * h))))
PY
changed() {  # prints the indices of the pixels whose red differs between two raw files
  python3 - "$1" "$2" <<'PY'
import struct, sys
a, b = (open(p, 'rb').read() for p in sys.argv[1:3])
n = struct.unpack('<II', a[:8]); count = n[0] * n[1]
fa = struct.unpack('<%df' % (count * 4), a[8:]); fb = struct.unpack('<%df' % (count * 4), b[8:])
print(' '.join(str(i) for i in range(count) if abs(fa[i * 4] - fb[i * 4]) > 1e-4))
PY
}

printf '{"width": 4, "height": 2, "sky": [1,0,0,0, 1,0,0,0], "people": [[0,0,0,0,0,0,0,0],[],[],[],[0,0,0,1, 0,0,0,1]], "face_points": [[0.5, 0.4]]}' > "$work/maps.json"
printf '[{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":1,"maskUseAi":1,"maskAiKind":1}}]' > "$work/sky.json"
printf '[{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":1,"maskUseAi":1,"maskAiKind":7}}]' > "$work/person.json"
"$lqcore" render --steps "$work/sky.json" --in "$work/grey.raw" --out "$work/sky.raw" --ai-maps "$work/maps.json" 2>/dev/null
test "$(changed "$work/grey.raw" "$work/sky.raw")" = "0 4"
"$lqcore" render --steps "$work/person.json" --in "$work/grey.raw" --out "$work/person.raw" --ai-maps "$work/maps.json" 2>/dev/null
test "$(changed "$work/grey.raw" "$work/person.raw")" = "3 7"
"$lqcore" render --steps "$work/person.json" --in "$work/grey.raw" --out "$work/tiled.raw" --ai-maps "$work/maps.json" --tiled 2>/dev/null
test "$(changed "$work/grey.raw" "$work/tiled.raw")" = "3 7"
# Without maps the AI region is empty.
"$lqcore" render --steps "$work/sky.json" --in "$work/grey.raw" --out "$work/none.raw" 2>/dev/null
test -z "$(changed "$work/grey.raw" "$work/none.raw")"

refused() {  # maps text, expected message
  printf '%s' "$1" > "$work/bad.json"
  if "$lqcore" render --steps "$work/sky.json" --in "$work/grey.raw" --out "$work/x.raw" --ai-maps "$work/bad.json" 2>"$work/err"; then
    echo "bad maps accepted: $1"; exit 1
  fi
  grep -qF "$2" "$work/err" || { echo "wrong message for $1:"; cat "$work/err"; exit 1; }
  test ! -e "$work/x.raw"
}
refused '{"width": 4}' '“height” must be a whole number from 1 to 1280'
refused '{"width": 0, "height": 2}' '“width” must be a whole number from 1 to 1280'
refused '{"width": 1281, "height": 1}' '“width” must be a whole number from 1 to 1280'
refused '{"width": 4, "height": 2, "sky": [1, 0]}' '“sky” holds 2 values; width × height is 8'
refused '{"width": 4, "height": 2, "depth": [1,0,0,0,0,0,0,"x"]}' '“depth” must be an array of numbers'
refused '{"width": 2, "height": 1, "people": [[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]]}' '“people” holds 6 planes; at most 5'
refused '{"width": 2, "height": 1, "people": [[0,0],[0]]}' '“people[1]” holds 1 values; width × height is 2'
refused '{"width": 2, "height": 1, "face_points": [[0.5]]}' '“face_points” must be an array of [x, y] pairs'
refused '{"width": 2, "height": 1, "Sky": [0, 1]}' 'unknown member “Sky”'
refused '[1, 2]' 'is not a JSON object'

# beauty-plan: a face-skin picture with a landmark gives a plan; no landmarks give null.
python3 - "$work/face.raw" <<'PY'
import struct, sys
w, h = 8, 8
open(sys.argv[1], 'wb').write(struct.pack('<II', w, h) + struct.pack('<%df' % (w * h * 4), *([0.6, 0.42, 0.33, 1.0] * (w * h))))
PY
ones=$(python3 -c 'print(",".join(["1"] * 64))')
printf '{"width": 8, "height": 8, "people": [[%s]], "face_points": [[0.5, 0.5]]}' "$ones" > "$work/face.json"
"$lqcore" beauty-plan --in "$work/face.raw" --ai-maps "$work/face.json" --strength 0.5 >"$work/plan.json" 2>"$work/err"
grep -q '^\[beauty\] skin ' "$work/err"
python3 - "$work/plan.json" <<'PY'
import json, sys
text = open(sys.argv[1]).read()
plan = json.loads(text)
assert list(plan) == ["effects", "notes"], plan
ids = [e[0] for e in plan["effects"]]
assert ids[0] == "filter.face-shape" and ids[-1] == "filter.lip-color", ids
assert plan["effects"][-1][1]["maskAiKind"] == 11
PY
printf '{"width": 8, "height": 8, "people": [[%s]]}' "$ones" > "$work/nopoints.json"
test "$("$lqcore" beauty-plan --in "$work/face.raw" --ai-maps "$work/nopoints.json")" = "null"
if "$lqcore" beauty-plan --in "$work/face.raw" --ai-maps "$work/face.json" --strength nan 2>/dev/null; then
  echo "NaN strength accepted"; exit 1
fi
echo "ok"
