#!/usr/bin/env python3
"""Damaged TIFFs decoded by two builds of lqcore, compared.

Builds make_damaged_tiffs.cpp (libtiff, zlib), writes its corpus, decodes every file with each
build's `lqcore convert FILE OUT.raw` three times, with MALLOC_PERTURB_ 0, 85 and 170 (the memory
malloc hands out and takes back filled otherwise each time), and reports: files whose picture
varies with the memory, files whose picture changed from the old build to the new one (by coding
and damage, each changed pixel classed: the zero samples' colour, or, where the data holds it, the
picture of the whole file), files newly refused or newly opened, crashes and hangs.

usage: compare.py --old OLD/lqcore --new NEW/lqcore --work DIR [--jobs 4] [--only TEXT]
"""
import argparse
import collections
import concurrent.futures
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PERTURB = (0, 85, 170)


def build_generator(work):
    exe = os.path.join(work, "make_damaged_tiffs")
    subprocess.run(["c++", "-O1", "-std=c++20", os.path.join(HERE, "make_damaged_tiffs.cpp"), "-o", exe,
                    "-ltiff", "-lz"], check=True)
    return exe


def decode(lqcore, tif, out, perturb):
    """('ok', pixels) or ('refused', text) or ('crash', signal) or ('hang', None)."""
    env = dict(os.environ, MALLOC_PERTURB_=str(perturb))
    try:
        r = subprocess.run([lqcore, "convert", tif, out], env=env, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return ("hang", None)
    if r.returncode < 0:
        return ("crash", -r.returncode)
    if r.returncode != 0:
        return ("refused", r.stderr.decode(errors="replace").strip().splitlines()[-1:])
    with open(out, "rb") as f:
        data = f.read()
    os.remove(out)
    return ("ok", data)


def pixels(raw):
    w, h = struct.unpack_from("<II", raw)
    return w, h, [raw[8 + 16 * i: 24 + 16 * i] for i in range(w * h)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", help="only the files whose name holds this (and their whole files)")
    a = ap.parse_args()
    corpus = os.path.join(a.work, "corpus")
    out = os.path.join(a.work, "out")
    os.makedirs(out, exist_ok=True)
    subprocess.run([build_generator(a.work), corpus], check=True)
    rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(corpus, "manifest.tsv"))]
    if a.only:
        wholes = {r[4] for r in rows if a.only in r[0]}
        rows = [r for r in rows if a.only in r[0] or r[0] in wholes]
    zero_files = sorted(f for f in os.listdir(corpus) if f.startswith("zero_"))

    jobs = []
    for name in [r[0] for r in rows] + zero_files:
        for build, exe in (("old", a.old), ("new", a.new)):
            for p in PERTURB:
                jobs.append((name, build, exe, p))
    results = {}
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        futures = {pool.submit(decode, exe, os.path.join(corpus, name),
                               os.path.join(out, f"{build}-{p}-{name}.raw"), p): (name, build, p)
                   for name, build, exe, p in jobs}
        for fut in concurrent.futures.as_completed(futures):
            results[futures[fut]] = fut.result()

    zero = {}
    for f in zero_files:
        status, data = results[(f, "new", 0)]
        if status == "ok":
            zero[f[len("zero_"):-len(".tif")]] = pixels(data)[2][0]

    report = collections.Counter()
    changed_by_kind = collections.Counter()
    pixel_classes = collections.Counter()
    unexplained = []
    newly = collections.defaultdict(list)
    crashes = []
    for name, layout, coding, damage, whole in rows:
        runs = {b: [results[(name, b, p)] for p in PERTURB] for b in ("old", "new")}
        for b in runs:
            for status, detail in runs[b]:
                if status in ("crash", "hang"):
                    crashes.append((b, name, status, detail))
        varies = {b: len({(s, d if s == "ok" else None) for s, d in runs[b]}) > 1 for b in runs}
        report["varies with memory, old"] += varies["old"]
        report["varies with memory, new"] += varies["new"]
        if varies["new"]:
            unexplained.append((name, "new varies with memory"))
        old0, new0 = runs["old"][0], runs["new"][0]
        report["decodes"] += 6
        if old0[0] == "ok" and new0[0] != "ok":
            newly["refused"].append(name)
            continue
        if old0[0] != "ok" and new0[0] == "ok":
            newly["opened"].append(name)
            continue
        if old0[0] != "ok":
            report["refused by both"] += 1
            continue
        if not varies["old"] and old0[1] == new0[1]:
            report["same"] += 1
            continue
        report["changed"] += 1
        changed_by_kind[(coding, damage, "old varied" if varies["old"] else "old stable")] += 1
        w, h, new_px = pixels(new0[1])
        olds = [pixels(d)[2] for s, d in runs["old"] if s == "ok"]
        whole_run = results.get((whole, "new", 0))
        whole_px = pixels(whole_run[1])[2] if whole_run and whole_run[0] == "ok" else None
        z = zero.get(layout)
        deflate = coding.startswith("deflate")
        for i, px in enumerate(new_px):
            if all(o[i] == px for o in olds):
                continue
            held = whole_px is not None and len(whole_px) == len(new_px) and whole_px[i] == px
            if px == z:
                pixel_classes["zero samples where the old build showed memory or another strip's rows"] += 1
            elif deflate and held:
                pixel_classes["deflate rows the data holds, the whole file's pixels, before " +
                              ("zero samples" if all(o[i] == z for o in olds) else "the predictor's sums of them")] += 1
            elif deflate:
                pixel_classes["deflate rows the data holds (another strip's or damaged data), before " +
                              ("zero samples" if all(o[i] == z for o in olds) else "the predictor's sums of them")] += 1
            else:
                pixel_classes["unexplained"] += 1
                unexplained.append((name, f"pixel {i % w},{i // w}"))

    print(f"files: {len(rows)} ({sum(1 for r in rows if r[3] != 'whole')} damaged), "
          f"decodes: {report['decodes']} (+{len(zero_files) * 6} of zero samples)")
    for k in ("same", "changed", "refused by both", "varies with memory, old", "varies with memory, new"):
        print(f"{k}: {report[k]}")
    print(f"newly refused: {len(newly['refused'])} {newly['refused'][:10]}")
    print(f"newly opened: {len(newly['opened'])} {newly['opened'][:10]}")
    print(f"crashes and hangs: {len(crashes)} {crashes[:10]}")
    print("changed files by coding and damage:")
    for (coding, damage, old), n in sorted(changed_by_kind.items()):
        print(f"  {coding:18} {damage:24} {old:11} {n}")
    print("changed pixels:")
    for k, n in sorted(pixel_classes.items()):
        print(f"  {k}: {n}")
    print(f"unexplained: {len(unexplained)} {unexplained[:20]}")
    return 1 if unexplained or newly["refused"] or newly["opened"] or crashes else 0


if __name__ == "__main__":
    sys.exit(main())
