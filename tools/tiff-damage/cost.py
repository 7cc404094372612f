#!/usr/bin/env python3
"""What good TIFFs cost to decode, build against build, in instructions.

Writes the good files of make_damaged_tiffs.cpp's `--good` list (CMYK, min-is-white, palette, RGB
and grey with white or flat borders, paper margins, a last byte of 167, light codings in tiles;
WIDTH × HEIGHT, strips of libtiff's default size or 256 × 256 tiles) and decodes each with every
build's `lqcore convert FILE OUT.raw` under callgrind, counting the instructions of every thread
from the entry of `lq::app::read_photo` to that of the call after it, `lq::core::source_region`
(the decoding, its clearing and its conversions; not the start of the process nor the writing of
OUT): callgrind dumps its counts before each of the two, and the second dump holds the span. Instructions repeat from run to
run whatever the machine's load. Prints one row per file: each build's count and each later
build's change against the first, and whether it is within the limit (3 % by default).

Each build's counts are kept in WORK/cost/NAME.json with the build's lqcore checksum.

usage: cost.py --build old=OLD/lqcore --build today=TODAY/lqcore [--build new=...] --work DIR
               [--size 2000x1500] [--jobs 3] [--limit 3]
"""
import argparse
import concurrent.futures
import glob
import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from compare import build_generator, file_sum  # noqa: E402

FROM, TO = "lq::app::read_photo(*", "lq::core::source_region(*"


def write_goods(work, width, height):
    exe = build_generator(work)
    folder = os.path.join(work, f"good-{width}x{height}")
    subprocess.run([exe, "--good", folder, str(width), str(height)], check=True)
    with open(os.path.join(folder, "good.tsv")) as f:
        return folder, [line.rstrip("\n").split("\t") for line in f]


def instructions(lqcore, tif):
    """The instructions of every thread within read_photo, or an error text."""
    with tempfile.TemporaryDirectory(prefix="lq-cost-") as tmp:
        out = os.path.join(tmp, "callgrind.out")
        r = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                            f"--dump-before={FROM}", f"--dump-before={TO}", lqcore, "convert", tif,
                            os.path.join(tmp, "picture.raw")], capture_output=True)
        if r.returncode != 0:
            return r.stderr.decode(errors="replace").strip().splitlines()[-1:]
        for part in glob.glob(out + ".*"):
            with open(part) as f:
                lines = f.read().splitlines()
            if any(line.startswith("desc: Trigger: --dump-before=lq::core::source_region") for line in lines):
                return next(int(line.split()[1]) for line in lines if line.startswith("summary:"))
    return "read_photo did not return"


def count_build(name, exe, folder, goods, work, jobs):
    path = os.path.join(work, "cost", f"{name}.json")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    key = {"lqcore": file_sum(exe), "files": {g[0]: file_sum(os.path.join(folder, g[0])) for g in goods}}
    if os.path.exists(path):
        with open(path) as f:
            kept = json.load(f)
        if kept["key"] == key:
            return kept["counts"]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        counts = dict(zip([g[0] for g in goods],
                          pool.map(lambda g: instructions(exe, os.path.join(folder, g[0])), goods)))
    with open(path + ".part", "w") as f:
        json.dump({"key": key, "counts": counts}, f)
    os.replace(path + ".part", path)
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", action="append", required=True, help="NAME=path/to/lqcore, the reference first")
    ap.add_argument("--work", required=True)
    ap.add_argument("--size", default="2000x1500")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--limit", type=float, default=3.0, help="percent above the first build that passes")
    a = ap.parse_args()
    builds = [tuple(b.split("=", 1)) for b in a.build]
    width, height = (int(v) for v in a.size.split("x"))
    folder, goods = write_goods(a.work, width, height)
    counts = {name: count_build(name, exe, folder, goods, a.work, a.jobs) for name, exe in builds}

    ref = builds[0][0]
    later = [name for name, _ in builds[1:]]
    head = ["good file, " + a.size] + [f"{n} (M)" for n, _ in builds] + [f"{n} vs {ref}" for n in later]
    head += [f"{n} within {a.limit:g} %" for n in later]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    failed = 0
    for file, what in goods:
        cells = [what]
        for name, _ in builds:
            c = counts[name][file]
            cells.append(f"{c / 1e6:,.1f}" if isinstance(c, int) else f"error: {c}")
        verdicts = []
        for name in later:
            c, r = counts[name][file], counts[ref][file]
            if isinstance(c, int) and isinstance(r, int):
                change = (c - r) / r * 100
                cells.append(f"{change:+.1f} %")
                verdicts.append("yes" if change <= a.limit else "no")
            else:
                cells.append("–")
                verdicts.append("no")
        failed += verdicts[-1] == "no" if verdicts else 0
        print("| " + " | ".join(cells + verdicts) + " |")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
