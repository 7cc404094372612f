#!/usr/bin/env python3
"""Splits the basic-adjustment shader text into one module per stage.

The text is cut at every separator ("// ", 64 hyphens, a space); the first piece is the shared
header, each later piece a stage section whose first line is its title. A stage's module is the
header, a line feed, "// " and the first section that begins with the stage's title, so the
title line becomes a comment again. A missing section gives an empty section (the module then
fails to compile).

The line "// @look-constants" of the text is replaced by the lines of the generated constants
file ("const float NAME = VALUE;") whose names the stage's module uses.

usage: split_stages.py basic.glsl constants.glsl out_dir
"""
import pathlib
import re
import sys

SEPARATOR = "// " + "-" * 64 + " "
LOOK_MARKER = "// @look-constants\n"
STAGES = [("light", "stage 1"), ("tone", "stage 3"), ("bright", "glow source"), ("colour", "stage 4")]


def stage_modules(text):
    pieces = text.split(SEPARATOR)
    header, sections = pieces[0], pieces[1:]
    out = {}
    for name, title in STAGES:
        section = next((s for s in sections if s.startswith(title)), "")
        out[name] = header + "\n// " + section
    return out


def main():
    source, constants, out_dir = (pathlib.Path(a) for a in sys.argv[1:4])
    out_dir.mkdir(parents=True, exist_ok=True)
    text = source.read_text()
    if text.count(LOOK_MARKER) != 1:
        sys.exit("split_stages: the shader must hold one line " + LOOK_MARKER.strip())
    lines = constants.read_text().splitlines(keepends=True)
    for name, text in stage_modules(text).items():
        # Only the constants the module names, so that it carries no unused ones.
        used = [line for line in lines if re.search(r"\b" + line.split()[2] + r"\b", text)]
        text = text.replace(LOOK_MARKER, "".join(used))
        target = out_dir / f"{name}.comp"
        if not target.exists() or target.read_text() != text:
            target.write_text(text)


if __name__ == "__main__":
    main()
