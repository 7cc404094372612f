#!/usr/bin/env python3
"""Splits the basic-adjustment shader text into one module per stage.

The text is cut at every separator ("// ", 64 hyphens, a space); the first piece is the shared
header, each later piece a stage section whose first line is its title. A stage's module is the
header, a line feed, "// " and the first section that begins with the stage's title, so the
title line becomes a comment again. A missing section gives an empty section (the module then
fails to compile).

usage: split_stages.py basic.glsl out_dir
"""
import pathlib
import sys

SEPARATOR = "// " + "-" * 64 + " "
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
    source, out_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, text in stage_modules(source.read_text()).items():
        target = out_dir / f"{name}.comp"
        if not target.exists() or target.read_text() != text:
            target.write_text(text)


if __name__ == "__main__":
    main()
