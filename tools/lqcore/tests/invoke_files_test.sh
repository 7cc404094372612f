#!/usr/bin/env bash
# lqcore invoke and the files the back end writes and reads: two drivers exporting to one name at
# once, a private file replaced by an export, a pipe and a device offered to the readers, and a
# batch save killed while it writes.
set -euo pipefail
lqcore=$1
stop_at_fsync=$2
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/appdata"
export APPDATA=$work/appdata LOCALAPPDATA=$work/appdata

python3 - "$work" <<'PY'
import struct, sys, zlib
work = sys.argv[1]
def png(path, w, h):
    pattern = bytes(range(256)) * (w * 3 // 256 + 2)
    rows = b''.join(b'\0' + pattern[y % 256:y % 256 + w * 3] for y in range(h))
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows, 1)) + chunk(b'IEND', b''))
png(f"{work}/photo.png", 1600, 1200)
png(f"{work}/big.png", 4000, 3000)
PY
# One request line; the arguments are JSON already (the paths hold no quotes or backslashes).
call() { printf '{"command":"%s","args":%s}\n' "$1" "$2"; }
steps='[{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":0.3}}]'

# Two drivers export to one name at once, again and again: every export answers "Saved", and one
# whole file and no temporary are left.
for d in 1 2; do
  {
    call open_image "{\"path\":\"$work/photo.png\"}"
    for _ in $(seq 1 10); do call export_image "{\"path\":\"$work/out/same.tif\",\"steps\":[],\"onProgress\":\"__CHANNEL__:1\"}"; done
  } > "$work/driver$d"
done
"$lqcore" invoke "$work/driver1" > "$work/replies1" 2>/dev/null &
first=$!
"$lqcore" invoke "$work/driver2" > "$work/replies2" 2>/dev/null
wait "$first"
for d in 1 2; do
  test "$(grep -c '^{"reply":"Saved same.tif (1600×1200) in ' "$work/replies$d")" -eq 10 || { cat "$work/replies$d"; exit 1; }
done
"$lqcore" convert "$work/out/same.tif" "$work/back.raw"
test "$(stat -c %s "$work/back.raw")" -eq $((8 + 1600 * 1200 * 16))
test "$(ls "$work/out")" = same.tif

# A private file stays private when an export replaces it.
chmod 600 "$work/out/same.tif"
{ call open_image "{\"path\":\"$work/photo.png\"}"
  call export_image "{\"path\":\"$work/out/same.tif\",\"steps\":[],\"onProgress\":\"__CHANNEL__:1\"}"; } > "$work/private"
"$lqcore" invoke "$work/private" 2>/dev/null | grep -q '^{"reply":"Saved same.tif'
test "$(stat -c %a "$work/out/same.tif")" = 600

# A pipe without a writer and an endless device are refused at once, by the text reader and by
# the photo reader.
mkfifo "$work/pipe.png"
ln -s /dev/zero "$work/zero.png"
{ for p in "$work/pipe.png" /dev/zero; do call read_text_file "{\"path\":\"$p\"}"; done
  for p in "$work/pipe.png" "$work/zero.png"; do call open_image "{\"path\":\"$p\"}"; done; } > "$work/readers"
timeout 30 "$lqcore" invoke "$work/readers" > "$work/refused" 2>/dev/null
test "$(grep -cx '{"error":"Not a regular file"}' "$work/refused")" -eq 4 || { cat "$work/refused"; exit 1; }

# A batch save killed while it writes leaves nothing under a name of the batch: the name is taken
# only by the finished file. A preloaded stand-in of fsync stops the writer once its file is
# written, before it takes its name, and tells the test, which kills it there.
{ call batch_open "{\"path\":\"$work/big.png\"}"
  call batch_save "{\"output\":\"$work/out/batch/big-lq.png\",\"steps\":$steps}"; } > "$work/batch"
mkfifo "$work/saver-err"
LD_PRELOAD=$stop_at_fsync LQ_STOP_FSYNC_UNDER=$(realpath "$work/out") "$lqcore" invoke "$work/batch" \
  > /dev/null 2> "$work/saver-err" &
saver=$!
pids+=("$saver")
stopped=
while IFS= read -r line; do
  if [ "$line" = "[stop] fsync" ]; then stopped=1; break; fi
done < "$work/saver-err"
test -n "$stopped" || { echo "the batch save ended without writing its file"; exit 1; }
kill -9 "$saver"
wait "$saver" 2>/dev/null || true
left=$(ls -A "$work/out/batch")
echo "left by the killed batch save: $left"
test "$(printf '%s\n' "$left" | wc -l)" -eq 1
case "$left" in
  big-lq.lq-writing.*.png) test -s "$work/out/batch/$left" ;;  # the whole file, under its temporary name only
  *) exit 1 ;;
esac

# A stop signal while a batch save's write is held by a slow disk: no further line is read, the
# write withdraws what it made once its call returns, and the
# process ends then, telling the signal (143). Input stays open: the signal alone ends the run.
rm -rf "$work/out/batch"
mkfifo "$work/batch-in"
LD_PRELOAD=$stop_at_fsync LQ_STOP_FSYNC_UNDER=$(realpath "$work/out") LQ_STOP_FSYNC_MS=1500 \
  "$lqcore" invoke < "$work/batch-in" > "$work/slow-replies" 2> "$work/slow-err" &
slow=$!
pids+=("$slow")
exec 3> "$work/batch-in"
cat "$work/batch" >&3
for _ in $(seq 1 600); do grep -qx '\[stop\] fsync' "$work/slow-err" && break; sleep 0.05; done
grep -qx '\[stop\] fsync' "$work/slow-err" || { echo "the batch save ended without writing its file"; exit 1; }
kill -TERM "$slow"
code=0
wait "$slow" || code=$?
exec 3>&-
echo "a stop signal during a held write: exit code $code; left: $(ls -A "$work/out/batch")"
test "$code" -eq 143
test -z "$(ls -A "$work/out/batch")"
# The call in flight is answered with what became of it once the end is over: its write withdrew.
last=$(tail -n 1 "$work/slow-replies")
echo "the call in flight was answered: $last"
case "$last" in
  '{"error":"Could not write '"$work"'/out/batch/big-lq.png: '*) ;;
  *) exit 1 ;;
esac

# A host's filter job still open when the input ends, or when a stop signal comes, is answered
# "cancelled" before the process leaves.
mkdir "$work/job"
"$lqcore" convert "$work/photo.png" "$work/job/input.tif"
printf '{"version":1,"filter":true,"document":"Layer 1","input":"%s","output":"%s","done":"%s"}' \
  "$work/job/input.tif" "$work/job/output.tif" "$work/job/done.json" > "$work/job/edit.lqjob"
call open_image "{\"path\":\"$work/job/edit.lqjob\"}" > "$work/job-open"
"$lqcore" invoke "$work/job-open" > "$work/job-replies" 2>/dev/null
grep -q '^{"reply":' "$work/job-replies" || { cat "$work/job-replies"; exit 1; }
test "$(cat "$work/job/done.json")" = '{"status":"cancelled"}'
rm "$work/job/done.json" "$work/job/done.claim"  # a new job in the same folder
mkfifo "$work/job-in"
"$lqcore" invoke < "$work/job-in" > "$work/job-replies" 2>/dev/null &
held=$!
pids+=("$held")
exec 4> "$work/job-in"
cat "$work/job-open" >&4
for _ in $(seq 1 600); do [ -s "$work/job-replies" ] && break; sleep 0.05; done
kill -TERM "$held"
code=0
wait "$held" || code=$?
exec 4>&-
test "$code" -eq 143
test "$(cat "$work/job/done.json")" = '{"status":"cancelled"}'
echo ok
