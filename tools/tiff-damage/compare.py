#!/usr/bin/env python3
"""TIFFs good and damaged, decoded by several builds of lqcore, compared.

Builds make_damaged_tiffs.cpp (libtiff, libwebp, zlib), writes its corpus, decodes every file with
each build of lqcore three times, with MALLOC_PERTURB_ 0, 85 and 170 (the memory malloc hands out
and takes back filled otherwise each time), and compares the first build
with each later one and each build with the next: files unchanged, changed (named by layout,
coding, cut, picture and damage, each changed pixel classed: the zero samples' colour, or, where
the data holds it, the picture of the whole file), newly refused, newly opened and refused by both;
files whose picture varies with the memory (a finding, named): under the MALLOC_PERTURB_ values,
and, for the files whose name holds --fresh's text (WebP by default), between the batch and a
fresh process of `lqcore convert`; crashes and hangs.

The files are decoded in batches, by one `lqcore invoke` process a batch: a line `{"render": ["--steps",
EMPTY, "--in", FILE, "--out", OUT.raw]}` a file, which decodes as `lqcore convert FILE OUT.raw` does
and gives the same picture (an edit without steps), without starting a process a file; the files
of a batch that a crash or a hang leaves without an answer are decoded again one by one with
`lqcore convert`. Each build's decodes are kept in WORK/decoded/NAME/ (pictures of the first run, and a summary of
all three) with the build's lqcore checksum, so that a build is decoded again only when it changed.

usage: compare.py --build old=OLD/lqcore --build today=TODAY/lqcore [--build new=...] --work DIR
                  [--jobs 3] [--only TEXT] [--fresh TEXT]
"""
import argparse
import collections
import concurrent.futures
import hashlib
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PERTURB = (0, 85, 170)
BATCH = 150


def build_generator(work):
    os.makedirs(work, exist_ok=True)
    exe = os.path.join(work, "make_damaged_tiffs")
    subprocess.run(["c++", "-O1", "-std=c++20", os.path.join(HERE, "make_damaged_tiffs.cpp"), "-o", exe,
                    "-ltiff", "-lwebp", "-lz"], check=True)
    return exe


def file_sum(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def decode(lqcore, tif, out, perturb):
    """(status, detail, picture checksum): ('ok', None, sum), ('refused', text, None), ('crash', signal,
    None) or ('hang', None, None). The picture stays at `out` (kept for the first run only)."""
    env = dict(os.environ, MALLOC_PERTURB_=str(perturb))
    try:
        r = subprocess.run([lqcore, "convert", tif, out], env=env, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return ("hang", None, None)
    if r.returncode < 0:
        return ("crash", -r.returncode, None)
    if r.returncode != 0:
        lines = r.stderr.decode(errors="replace").strip().splitlines()
        return ("refused", lines[-1] if lines else "", None)
    digest = file_sum(out)
    if perturb != PERTURB[0]:
        os.remove(out)
    return ("ok", None, digest)


def decode_batch(lqcore, corpus, names, folder, perturb):
    """{name: result as `decode` gives it} for a batch decoded by one process."""
    steps = os.path.join(folder, "no-steps.json")
    if not os.path.exists(steps):
        with open(steps, "w") as f:
            f.write("[]")
    outs = [os.path.join(folder, f"{n}.{perturb}.raw") for n in names]
    lines = "".join(json.dumps({"render": ["--steps", steps, "--in", os.path.join(corpus, n), "--out", o]}) + "\n"
                    for n, o in zip(names, outs))
    env = dict(os.environ, MALLOC_PERTURB_=str(perturb))
    results = {}
    try:
        r = subprocess.run([lqcore, "invoke"], input=lines.encode(), env=env, capture_output=True,
                           timeout=60 + 2 * len(names))
        answers = r.stdout.decode(errors="replace").splitlines()
    except subprocess.TimeoutExpired:
        answers = []
    for name, out, answer in zip(names, outs, answers):
        reply = json.loads(answer)
        if "error" in reply:
            results[name] = ("refused", reply["error"], None)
        else:
            digest = file_sum(out)
            if perturb != PERTURB[0]:
                os.remove(out)
            results[name] = ("ok", None, digest)
    for name, out in zip(names[len(results):], outs[len(results):]):
        results[name] = decode(lqcore, os.path.join(corpus, name), out, perturb)
    return results


def decode_build(name, exe, corpus, files, work, jobs):
    """{file: [(status, detail, sum) per MALLOC_PERTURB_]}, decoded again only when the build or the
    corpus changed."""
    folder = os.path.join(work, "decoded", name)
    os.makedirs(folder, exist_ok=True)
    summary_path = os.path.join(folder, "summary.json")
    key = {"lqcore": file_sum(exe), "corpus": file_sum(os.path.join(corpus, "manifest.tsv"))}
    if os.path.exists(summary_path):
        with open(summary_path) as f:
            kept = json.load(f)
        if kept["key"] == key and set(kept["results"]) >= set(files):
            return {k: [tuple(r) for r in v] for k, v in kept["results"].items()}
    results = collections.defaultdict(lambda: [None] * len(PERTURB))
    batches = [files[i:i + BATCH] for i in range(0, len(files), BATCH)]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {pool.submit(decode_batch, exe, corpus, batch, folder, p): i
                   for batch in batches for i, p in enumerate(PERTURB)}
        for fut in concurrent.futures.as_completed(futures):
            for f, result in fut.result().items():
                results[f][futures[fut]] = result
    results = dict(results)
    tmp = summary_path + ".part"
    with open(tmp, "w") as f:
        json.dump({"key": key, "results": results}, f)
    os.replace(tmp, summary_path)
    return results


def fresh_differs(exe, corpus, names, res, work, jobs):
    """The files whose picture from a fresh `lqcore convert` process differs from the batch's."""
    folder = os.path.join(work, "fresh")
    os.makedirs(folder, exist_ok=True)
    opened = [n for n in names if res[n][0][0] == "ok"]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        fresh = pool.map(lambda n: decode(exe, os.path.join(corpus, n), os.path.join(folder, n + ".raw"),
                                          PERTURB[0]), opened)
        differs = [n for n, r in zip(opened, fresh) if r[0] != "ok" or r[2] != res[n][0][2]]
    for n in opened:
        if os.path.exists(os.path.join(folder, n + ".raw")):
            os.remove(os.path.join(folder, n + ".raw"))
    return opened, differs


def pixels(work, build, name):
    with open(os.path.join(work, "decoded", build, f"{name}.{PERTURB[0]}.raw"), "rb") as f:
        raw = f.read()
    w, h = struct.unpack_from("<II", raw)
    return w, h, [raw[8 + 16 * i: 24 + 16 * i] for i in range(w * h)]


def varies(runs):
    """Whether the runs under the MALLOC_PERTURB_ values differ (in outcome or picture)."""
    return len({(status, digest if status == "ok" else detail) for status, detail, digest in runs}) > 1



def compare(a, b, rows, decoded, zero, work, report):
    """Prints build a against build b; returns the number of findings."""
    out = collections.defaultdict(list)
    pixel_classes = collections.Counter()
    unexplained = []
    for row in rows:
        name = row["file"]
        ra, rb = decoded[a][name], decoded[b][name]
        (sa, da, pa), (sb, db, pb) = ra[0], rb[0]
        if sa == "ok" and sb != "ok":
            out["newly refused"].append((row, db))
        elif sa != "ok" and sb == "ok":
            out["newly opened"].append((row, da))
        elif sa != "ok":
            out["refused by both"].append((row, None))
        elif not varies(ra) and pa == pb:
            out["unchanged"].append((row, None))
        else:
            out["changed"].append((row, "old varied" if varies(ra) else ""))
            w, h, new_px = pixels(work, b, name)
            old_px = pixels(work, a, name)[2]
            whole = row["whole"]
            whole_px = None
            if decoded[b].get(whole, [("none",)])[0][0] == "ok":
                whole_px = pixels(work, b, whole)[2]
            z = zero.get(row["layout"])
            deflate = row["coding"].startswith("deflate")
            for i, px in enumerate(new_px):
                if i < len(old_px) and old_px[i] == px:
                    continue
                held = whole_px is not None and len(whole_px) == len(new_px) and whole_px[i] == px
                before = "zero samples" if i < len(old_px) and old_px[i] == z else "other values"
                if px == z:
                    pixel_classes["zero samples now, " + before + " before"] += 1
                elif z is not None and row["layout"].endswith("planes8") and all(
                        px[c:c + 4] == z[c:c + 4] for c in range(0, 16, 4)
                        if i >= len(old_px) or px[c:c + 4] != old_px[i][c:c + 4]):
                    pixel_classes["a plane's zero samples now (its other planes' data kept)"] += 1
                elif held:
                    pixel_classes["the whole file's pixels now, " + before + " before"] += 1
                elif deflate:
                    pixel_classes["deflate rows the data holds (another strip's or damaged data), " + before +
                                  " before"] += 1
                else:
                    pixel_classes["other"] += 1
                    unexplained.append(f"{name} pixel {i % w},{i // w}")
    print(f"\n## {a} → {b}", file=report)
    for k in ("unchanged", "changed", "newly refused", "newly opened", "refused by both"):
        print(f"{k}: {len(out[k])}", file=report)
    for k in ("newly refused", "newly opened", "changed"):
        if not out[k]:
            continue
        by_damage = collections.Counter(row["damage"] for row, _ in out[k])
        by_coding = collections.Counter(row["coding"] for row, _ in out[k])
        print(f"\n{k}, by damage: {dict(sorted(by_damage.items()))}", file=report)
        print(f"{k}, by coding: {dict(sorted(by_coding.items()))}", file=report)
        print(f"\n{k}, by kind (layout coding cut picture damage: files):", file=report)
        by_kind = collections.defaultdict(list)
        for row, detail in out[k]:
            by_kind[(row["layout"], row["coding"], row["picture"], row["damage"])].append(
                row["cut"] + (f" ({detail})" if detail else ""))
        for (layout, coding, picture, damage), cuts in sorted(by_kind.items()):
            print(f"  {layout} {coding} {picture} {damage}: {', '.join(sorted(cuts))}", file=report)
    if pixel_classes:
        print("\nchanged pixels:", file=report)
        for k, n in sorted(pixel_classes.items()):
            print(f"  {k}: {n}", file=report)
    print(f"unexplained pixels: {len(unexplained)} {unexplained[:20]}", file=report)
    return len(unexplained)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", action="append", required=True, help="NAME=path/to/lqcore, oldest first")
    ap.add_argument("--work", required=True)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--only", help="only the files whose name holds this (and their whole files)")
    ap.add_argument("--fresh", default="webp", help="also decode in a fresh process the files whose name holds this")
    a = ap.parse_args()
    builds = [tuple(b.split("=", 1)) for b in a.build]
    corpus = os.path.join(a.work, "corpus")
    subprocess.run([build_generator(a.work), corpus], check=True)
    fields = ("file", "layout", "coding", "cut", "picture", "damage", "whole")
    rows = [dict(zip(fields, line.rstrip("\n").split("\t"))) for line in open(os.path.join(corpus, "manifest.tsv"))]
    if a.only:
        wholes = {r["whole"] for r in rows if a.only in r["file"]}
        rows = [r for r in rows if a.only in r["file"] or r["file"] in wholes]
    zero_files = sorted(f for f in os.listdir(corpus) if f.startswith("zero_"))
    files = [r["file"] for r in rows] + zero_files
    decoded = {name: decode_build(name, exe, corpus, files, a.work, a.jobs) for name, exe in builds}

    findings = 0
    report = sys.stdout
    good = sum(1 for r in rows if r["damage"] == "whole")
    print(f"files: {len(rows)} ({good} good, {len(rows) - good} damaged), decodes: "
          f"{len(files) * len(PERTURB) * len(builds)} (with {len(zero_files)} of zero samples), "
          f"MALLOC_PERTURB_ {', '.join(map(str, PERTURB))}", file=report)
    for name, _ in builds:
        res = decoded[name]
        crashes = [(f, r) for f in files for r in res[f] if r[0] in ("crash", "hang")]
        vary = [f for f in (r["file"] for r in rows) if varies(res[f])]
        opened = sum(1 for r in rows if res[r["file"]][0][0] == "ok")
        print(f"\n# {name}: opens {opened}, refuses {len(rows) - opened}; crashes and hangs: {len(crashes)} "
              f"{crashes[:10]}", file=report)
        print(f"pictures that change with MALLOC_PERTURB_: {len(vary)}", file=report)
        for f in vary:
            print(f"  {f}: {[r[0] for r in res[f]]}", file=report)
        # Deflate data holding more than its strip or tile holds the whole picture: the whole file's.
        held = [r for r in rows if "more-data" in r["damage"] and res[r["whole"]][0][0] == "ok"]
        short = [r for r in held if res[r["file"]][0] != ("ok", None, res[r["whole"]][0][2])]
        print(f"deflate data holding more than its strip or tile, not shown as the whole file: {len(short)} of "
              f"{len(held)}", file=report)
        by_kind = collections.defaultdict(list)
        for r in short:
            by_kind[(r["layout"], r["coding"], r["damage"])].append(r["cut"])
        for (layout, coding, damage), cuts in sorted(by_kind.items()):
            print(f"  {layout} {coding} {damage}: {', '.join(sorted(cuts))}", file=report)
        opened, differs = fresh_differs(dict(builds)[name], corpus, [r["file"] for r in rows if a.fresh in r["file"]],
                                        res, a.work, a.jobs)
        print(f"pictures of a fresh process that differ from the batch's ({a.fresh}): {len(differs)} of "
              f"{len(opened)}", file=report)
        for f in differs:
            print(f"  {f}", file=report)
        if name == builds[-1][0]:
            findings += len(crashes) + len(vary) + len(short) + len(differs)
    zero = {}
    for name, _ in builds[-1:]:
        for f in zero_files:
            if decoded[name][f][0][0] == "ok":
                zero[f[len("zero_"):-len(".tif")]] = pixels(a.work, name, f)[2][0]
    pairs = [(builds[0][0], b) for b, _ in builds[1:]]
    pairs += [(builds[i][0], builds[i + 1][0]) for i in range(1, len(builds) - 1)]
    for old, new in pairs:
        findings += compare(old, new, rows, decoded, zero, a.work, report)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
