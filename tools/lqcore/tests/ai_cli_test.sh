#!/usr/bin/env bash
# lqcore pack-write, ai-files and restore on the tiny test models.
set -euo pipefail
lqcore=$1
runtime=$2
models=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/loose" "$work/packed" "$work/none"
ln -s "$runtime" "$work/loose/libonnxruntime.so.1"
ln -s "$runtime" "$work/packed/libonnxruntime.so.1"
cp "$models/depth_mean3.onnx" "$work/loose/depth_anything_v2_vits.onnx"
cp "$models/restore_identity.onnx" "$work/loose/ai_denoise.onnx"
cp "$models/depth_mean3.onnx" "$work/none/depth_anything_v2_vits.onnx"

"$lqcore" pack-write "$work/packed/lumaquill.pak" depth="$models/depth_mean3.onnx" \
  sharpen="$models/restore_identity.onnx"

out=$("$lqcore" ai-files "$work/loose")
want="{\"runtime\":\"$work/loose/libonnxruntime.so.1\",\"depth\":\"$work/loose/depth_anything_v2_vits.onnx\",\"people\":null,\"face\":null,\"face_detect\":null,\"denoise\":\"$work/loose/ai_denoise.onnx\",\"denoise16\":null,\"denoise_smooth\":null,\"denoise_smooth16\":null,\"detail\":null,\"detail16\":null,\"sharpen\":null,\"sharpen16\":null}"
[ "$out" = "$want" ] || fail "ai-files loose: $out"
out=$("$lqcore" ai-files "$work/packed")
case "$out" in
  *'"depth":"lumaquill.pak:depth"'*'"denoise":null'*'"sharpen":"lumaquill.pak:sharpen"'*) ;;
  *) fail "ai-files packed: $out" ;;
esac
[ "$("$lqcore" ai-files "$work/none")" = null ] || fail "ai-files without a runtime"

# A model pack that is a pipe no one writes to, a folder or an endless device is never waited
# on: null at once (a watchdog ends a wait), with the reason on standard error.
for what in pipe folder device; do
  mkdir "$work/$what"
  ln -s "$runtime" "$work/$what/libonnxruntime.so.1"
done
mkfifo "$work/pipe/lumaquill.pak"
mkdir "$work/folder/lumaquill.pak"
ln -s /dev/zero "$work/device/lumaquill.pak"
for case in "pipe:model pack: Not a regular file" "folder:model pack: Is a directory" \
  "device:model pack: Not a regular file"; do
  what=${case%%:*}
  out=$(timeout 10 "$lqcore" ai-files "$work/$what" 2> "$work/err.txt") || fail "ai-files with a $what as the pack: exit $?"
  [ "$out" = null ] || fail "ai-files with a $what as the pack: $out"
  [ "$(cat "$work/err.txt")" = "${case#*:}" ] || fail "ai-files with a $what as the pack said: $(cat "$work/err.txt")"
done

# A picture through the identity model: the 16-bit result equals the decoded photo.
python3 - "$work" <<'PY'
import struct, sys
w, h = 400, 340
with open(sys.argv[1] + '/in.raw', 'wb') as f:
    f.write(struct.pack('<II', w, h))
    for y in range(h):
        for x in range(w):
            f.write(struct.pack('<4f', (x % 97) / 97.0, (y % 53) / 53.0, ((x * y) % 31) / 31.0, 1.0))
PY
"$lqcore" convert "$work/in.raw" "$work/in.png"
"$lqcore" restore denoise --models "$work/loose" --in "$work/in.png" --out "$work/out.tif" 2> "$work/log.txt"
grep -q '^\[ai\] denoise: 400×340 on CPU$' "$work/log.txt" || fail "no size line: $(cat "$work/log.txt")"
grep -q '^\[ai\] denoise: part 4/4$' "$work/log.txt" || fail "no progress line"
python3 - "$work/out.tif" <<'PY' || fail "result is not a 16-bit TIFF"
import struct, sys
d = open(sys.argv[1], 'rb').read()
e = '<' if d[:2] == b'II' else '>'
off = struct.unpack(e + 'I', d[4:8])[0]
n = struct.unpack(e + 'H', d[off:off + 2])[0]
for i in range(n):
    tag, typ, cnt, val = struct.unpack(e + 'HHII', d[off + 2 + 12 * i: off + 14 + 12 * i])
    if tag == 258:
        bits = struct.unpack(e + 'H', d[off + 10 + 12 * i: off + 12 + 12 * i])[0] if cnt == 1 else \
            struct.unpack(e + 'H', d[val:val + 2])[0]
        sys.exit(0 if bits == 16 else 1)
sys.exit(1)
PY
"$lqcore" convert "$work/in.png" "$work/a.raw"
"$lqcore" convert "$work/out.tif" "$work/b.raw"
cmp -s "$work/a.raw" "$work/b.raw" || fail "identity restore changed the picture"

if "$lqcore" restore sharpen --models "$work/loose" --in "$work/in.png" --out "$work/x.tif" 2> "$work/err.txt"; then
  fail "restore without a sharpen model succeeded"
fi
grep -q '^The AI Sharpen model is not installed.$' "$work/err.txt" || fail "missing model message: $(cat "$work/err.txt")"
[ ! -e "$work/x.tif" ] || fail "a result was written after a failure"
echo "lqcore ai: ok"
