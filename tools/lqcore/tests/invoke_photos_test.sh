#!/usr/bin/env bash
# End to end through lqcore invoke with real photos from the test photo packages: open a photo,
# render a preview, export JPEG, TIFF and PNG with a watermark, batch a folder (one photo
# unreadable), run the analysis commands on the AI runtime's tiny models, then read every written
# file back with lqcore convert.
set -euo pipefail
. "$(dirname "$0")/tiny_ai_folder.sh"
lqcore=$1
runtime=$2
models=$3
fixtures=${LQ_FIXTURES:-$HOME/.cache/lumaquill-fixtures}
data=$fixtures/usr/share/doc/opencv-doc/examples/data
samples=$fixtures/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/samples
if [ ! -f "$data/fruits.jpg" ] || [ ! -f "$samples/has-lens-info.jpg" ]; then
  echo "test photos missing (run scripts/install-deps --test)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out" "$work/raw" "$work/appdata"
cp "$samples/has-lens-info.jpg" "$work/in/exif.jpg"
cp "$data/fruits.jpg" "$data/baboon.jpg" "$data/graf1.png" "$work/in/"
printf 'not a photo at all' > "$work/in/broken.jpg"
export APPDATA=$work/appdata LOCALAPPDATA=$work/appdata
tiny_ai_folder "$work/ai" "$runtime" "$models"

python3 - "$work" "$data/LinuxLogo.jpg" > "$work/script" <<'PY'
import json, struct, sys, zlib
work, logo = sys.argv[1], sys.argv[2]
def png(rgba, w, h):
    rows = b''.join(b'\0' + bytes(rgba) * w for _ in range(h))
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return list(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
mark = {"light": png((255, 255, 255, 200), 40, 12), "dark": png((0, 0, 0, 200), 40, 12), "artPos": "br", "logoPos": "tl",
        "margin": 8, "image": logo, "imageWidth": 60, "opacity": 0.7}
steps = [{"effectId": "core.basic", "enabled": True, "opacity": 1, "parameters": {"exposure": 0.4, "contrast": 20}}]
def call(name, args): print(json.dumps({"command": name, "args": args}))
call("open_image", {"path": f"{work}/in/exif.jpg"})
call("render_native", {"width": 320, "steps": steps})
call("set_watermark", {"watermark": mark})
for ext in ("jpg", "tif", "png"):
    call("export_image", {"path": f"{work}/out/export.{ext}", "steps": steps, "onProgress": "__CHANNEL__:1"})
call("batch_list_folder", {"folder": f"{work}/in"})
for name in ("baboon.jpg", "broken.jpg", "exif.jpg", "fruits.jpg", "graf1.png"):
    call("batch_open", {"path": f"{work}/in/{name}", "longSide": 300, "detectFaces": False})
    call("batch_save", {"output": f"{work}/out/batch/{name.split('.')[0]}-lq.jpg", "steps": steps, "longSide": 300,
                        "watermark": mark})
call("open_image", {"path": f"{work}/out/export.jpg"})
body = [{"effectId": "filter.body-shape", "enabled": True, "opacity": 1, "parameters": {"legs": 50}}]
for name, args in (("auto_basic", {}), ("find_dust", {}), ("find_waterline", {}), ("legs_guide", {"steps": body}),
                   ("ai_analyse", {}), ("face_status", {}), ("auto_beauty", {})):
    call(name, args)
call("batch_open", {"path": f"{work}/in/fruits.jpg", "detectFaces": True})
PY
"$lqcore" invoke "$work/script" --raw-dir "$work/raw" > "$work/replies" 2> "$work/log"

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
lines = [json.loads(l) for l in open(f"{work}/replies")]
assert len(lines) == 26, lines
def reply(i):
    assert "reply" in lines[i], lines[i]
    return lines[i]["reply"]
info = reply(0)
assert info["id"] == 1 and info["hasExif"] is True and info["name"] == "exif.jpg", info
assert lines[1]["bytes"] > 8, lines[1]
assert reply(2) is None
for i, ext in zip((3, 4, 5), ("jpg", "tif", "png")):
    assert reply(i).startswith(f"Saved export.{ext} ({info['width']}×{info['height']}) in "), lines[i]
listed = [p.rsplit("/", 1)[1] for p in reply(6)]
assert listed == ["baboon.jpg", "broken.jpg", "exif.jpg", "fruits.jpg", "graf1.png"], listed
assert lines[9]["error"].startswith("Cannot read this file: "), lines[9]
assert lines[10]["error"] == "Batch: no photo", lines[10]
for i in (7, 11, 13, 15):
    opened = reply(i)
    assert max(opened["outWidth"], opened["outHeight"]) == min(300, max(opened["width"], opened["height"])), opened
    assert reply(i + 1).endswith("-lq.jpg"), lines[i + 1]
again = reply(17)
assert again["hasExif"] is True and again["width"] == info["width"], again
# The analysis commands on the photo, with the tiny depth and people models (no face models).
tone = reply(18)
assert list(tone) == ["scene", "values"] and tone["scene"] in ("normal", "night", "warm", "foggy"), tone
assert isinstance(reply(19), list) and len(reply(19)) <= 60, lines[19]
assert reply(20) is None or len(reply(20)) == 2, lines[20]
assert reply(21) is None or list(reply(21)) == ["start", "end", "custom", "knots"], lines[21]
assert reply(22) == {"ms": 0, "device": "CPU", "cached": True}, lines[22]
assert reply(23) in ("none", "skin") and reply(24) is None, lines[23:25]
assert reply(25)["portrait"] in (True, False), lines[25]
log = open(f"{work}/log").read()
assert log.count("[ai] engine ready on CPU in ") == 1, log
assert "(depth true, people false)" in log and "(depth false, people true)" in log, log
assert "[batch] fruits.jpg: face " in log and "[auto] " in log and "[dust] " in log and "[water] " in log, log
assert '{"channel":1,"message":{"stage":"encode","step":0,"steps":0,"effect":""}}' in log, log
assert "[batch] fruits.jpg → fruits-lq.jpg (300x" in log, log
PY

for f in "$work"/out/export.* "$work"/out/batch/*; do
  "$lqcore" convert "$f" "$work/back.raw"
  test "$(stat -c %s "$work/back.raw")" -gt 8
done
test "$(ls "$work/out/batch" | wc -l)" -eq 4
test -z "$(find "$work/out" -name '*.lq-writing.*')"
echo ok
