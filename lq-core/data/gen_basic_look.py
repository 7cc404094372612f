#!/usr/bin/python3
"""Writes core.basic's look constants from basic_look.json for the engine or the shader.

Usage: gen_basic_look.py basic_look.json OUT.h        (C++: inline constexpr double)
       gen_basic_look.py basic_look.json OUT.glsl --glsl  (GLSL: const float)

Each value is written as the shortest decimal that reads back as the same double, the text the
table holds; the C++ compiler reads it as that double, the GLSL compiler rounds the same text
to a float, and the page imports the table itself, so every side reads the one number.
"""
import json
import sys


def fail(message):
    sys.stderr.write(f"gen_basic_look: {message}\n")
    sys.exit(1)


def constants(path):
    with open(path, encoding="utf-8") as f:
        table = json.load(f)["constants"]
    out = []
    for name, value in table.items():
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            fail(f"{name}: not a number: {value!r}")
        out.append((name, repr(float(value))))
    return out


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] != "--glsl"):
        fail("usage: gen_basic_look.py basic_look.json OUT [--glsl]")
    rows = constants(sys.argv[1])
    if len(sys.argv) == 4:
        text = "".join(f"const float {name} = {value};\n" for name, value in rows)
    else:
        text = ("#pragma once\n// Generated from lq-core/data/basic_look.json by gen_basic_look.py.\n"
                "namespace lq::core {\n"
                + "".join(f"inline constexpr double {name} = {value};\n" for name, value in rows)
                + "}  // namespace lq::core\n")
    try:
        with open(sys.argv[2], encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
