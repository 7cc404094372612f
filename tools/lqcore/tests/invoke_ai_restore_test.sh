#!/usr/bin/env bash
# The AI tools end to end through lqcore invoke on a real photo with the AI runtime's tiny models:
# denoise (with the AI Detail pass) makes a layer that the preview and the export use, a strength
# change and an area mix again without a model, the other denoise style runs again, removal gives
# the original photo back, and bad input answers the system's texts.
set -euo pipefail
. "$(dirname "$0")/tiny_ai_folder.sh"
lqcore=$1
runtime=$2
models=$3
fixtures=${LQ_FIXTURES:-$HOME/.cache/lumaquill-fixtures}
data=$fixtures/usr/share/doc/opencv-doc/examples/data
if [ ! -f "$data/fruits.jpg" ]; then
  echo "test photos missing (run scripts/install-deps --test)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/raw" "$work/appdata" "$work/ai" "$work/out"
export APPDATA=$work/appdata LOCALAPPDATA=$work/appdata
tiny_ai_folder "$work/ai" "$runtime" "$models"
ln -s "$models/restore_add.onnx" "$work/ai/ai_denoise.onnx"
ln -s "$models/restore_identity.onnx" "$work/ai/ai_denoise_smooth.onnx"
ln -s "$models/restore_identity.onnx" "$work/ai/ai_detail.onnx"

python3 - "$work" "$data/fruits.jpg" > "$work/script" <<'PY'
import json, sys
work, photo = sys.argv[1], sys.argv[2]
def call(name, args={}): print(json.dumps({"command": name, "args": args}))
area = {"maskUseEllipse": 1, "maskX": 50, "maskY": 50, "maskW": 30, "maskH": 30, "areaOutside": 30}
progress = "__CHANNEL__:7"
call("gpu_set_mode", {"mode": "off"})                                               # 0
call("ai_restore_status", {"kind": "denoise"})                                      # 1
call("ai_restore", {"kind": "denoise", "strength": 1, "onProgress": progress})      # 2: no photo
call("open_image", {"path": photo})                                                 # 3
call("preview_pixels", {"width": 400, "before": False})                             # 4
call("ai_restore", {"kind": "denoise", "strength": 1, "sharpness": 0, "onProgress": progress})  # 5
call("preview_pixels", {"width": 400, "before": False})                             # 6
call("preview_pixels", {"width": 400, "before": True})                              # 7
call("ai_restore", {"kind": "denoise", "strength": 0.3, "onProgress": progress})    # 8: re-mix
call("ai_restore_area", {"kind": "denoise", "area": area})                          # 9
call("ai_restore_area", {"kind": "denoise", "area": area})                          # 10: the same
call("export_image", {"path": f"{work}/out/restored.tif", "steps": [], "onProgress": "__CHANNEL__:8"})  # 11
call("ai_restore", {"kind": "denoise-smooth", "strength": 0.5, "onProgress": progress})  # 12
call("ai_restore_status", {"kind": "denoise"})                                      # 13
call("ai_restore_remove", {"kind": "denoise"})                                      # 14
call("preview_pixels", {"width": 400, "before": False})                             # 15
call("ai_restore", {"kind": "sharpen", "strength": 1, "onProgress": progress})      # 16: not installed
call("ai_restore", {"kind": "blur", "strength": 1, "onProgress": progress})         # 17
call("ai_restore", {"kind": "denoise", "strength": "max", "onProgress": progress})  # 18
call("ai_restore_area", {"kind": "denoise", "area": {"maskX": True}})               # 19
call("ai_restore_area", {"kind": "denoise", "area": [1, 2]})                        # 20
call("ai_restore_cancel")                                                           # 21
PY
"$lqcore" invoke "$work/script" --raw-dir "$work/raw" > "$work/replies" 2> "$work/log"

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
lines = [json.loads(l) for l in open(f"{work}/replies")]
log = open(f"{work}/log").read()
assert len(lines) == 22, lines
def reply(i):
    assert "reply" in lines[i], lines[i]
    return lines[i]["reply"]
def error(i):
    assert "error" in lines[i], lines[i]
    return lines[i]["error"]
def pixels(i):
    return open(lines[i]["raw"], "rb").read()
assert reply(1) == {"available": True, "applied": False, "strength": 0.6, "sharpness": 0.6, "model": None,
                    "info": None, "area": False}, lines[1]
assert error(2) == "Open a photo first — File ▸ Open (Ctrl+O) or drop one on the window.", lines[2]
opened = reply(3)
done = reply(5)
assert done["applied"] and done["model"] == "denoise" and done["strength"] == 1 and done["sharpness"] == 0, done
info = done["info"]
assert info["device"] == "CPU" and info["tiles"] >= 1, info
assert info["megapixels"] == opened["width"] * opened["height"] / 1e6, (info, opened)
parts = info["tiles"]
# Two passes (denoise, then AI Detail) in one count: 1..2n of 2n.
messages = [json.loads(l)["message"] for l in log.splitlines() if l.startswith('{"channel":7,')]
first_run = messages[:2 * parts]
assert [m["done"] for m in first_run] == list(range(1, 2 * parts + 1)), messages
assert all(m["total"] == 2 * parts and m["slow"] is False and m["cpu"] is False for m in first_run), messages
assert pixels(6) != pixels(4) and pixels(7) == pixels(4), "the preview shows the layer, the before view the photo"
lower = reply(8)
assert lower["strength"] == 0.3 and lower["sharpness"] == 0.6 and lower["info"] == info, lower
assert reply(9)["area"] is True and reply(10)["area"] is True, lines[9:11]
assert log.count("[ai] area of denoise set; re-mixed in ") == 1, log
assert reply(11).startswith("Saved restored.tif"), lines[11]
smooth = reply(12)
assert smooth["model"] == "denoise-smooth" and smooth["area"] is True, smooth
assert reply(13)["model"] == "denoise-smooth", lines[13]
removed = reply(14)
assert removed == {"available": True, "applied": False, "strength": 0.6, "sharpness": 0.6, "model": None,
                   "info": None, "area": False}, removed
assert pixels(15) == pixels(4), "removing the only tool gives the photo back"
assert error(16) == "The AI Sharpen model is not installed.", lines[16]
assert error(17) == "unknown AI restoration: blur", lines[17]
assert error(18) == 'invalid args `strength` for command `ai_restore`: invalid type: string "max", expected f64', lines[18]
assert error(19) == "invalid args `area` for command `ai_restore_area`: invalid type: boolean `true`, expected f64", lines[19]
assert error(20) == "invalid args `area` for command `ai_restore_area`: invalid type: sequence, expected a map", lines[20]
assert reply(21) is None, lines[21]
for needle in ("[ai] denoise 0.2 MP: ", "[ai] detail 0.2 MP: ", "[ai] denoise: mix guide (noise ",
               "[ai] denoise-smooth 0.2 MP: "):
    assert needle in log, (needle, log)
assert "detail layer in" not in log, log
PY
"$lqcore" convert "$work/out/restored.tif" "$work/back.raw"
test "$(stat -c %s "$work/back.raw")" -gt 8

# A model that answers a value that is not a number fails the run; nothing is applied.
mkdir -p "$work/nan"
tiny_ai_folder "$work/nan" "$runtime" "$models"
ln -s "$models/restore_nan.onnx" "$work/nan/ai_denoise.onnx"
printf '%s\n' '{"command":"gpu_set_mode","args":{"mode":"off"}}' \
  "{\"command\":\"open_image\",\"args\":{\"path\":\"$data/fruits.jpg\"}}" \
  '{"command":"ai_restore","args":{"kind":"denoise","strength":1,"onProgress":"__CHANNEL__:7"}}' \
  '{"command":"ai_restore_status","args":{"kind":"denoise"}}' > "$work/nan.script"
"$lqcore" invoke "$work/nan.script" --raw-dir "$work/raw" > "$work/replies" 2> "$work/log"
sed -n 3p "$work/replies" | grep -qx '{"error":"AI Denoise failed: the output holds nan at value 0"}'
sed -n 4p "$work/replies" | grep -q '^{"reply":{"available":true,"applied":false,'
echo ok
