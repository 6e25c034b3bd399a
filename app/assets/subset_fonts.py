#!/usr/bin/python3
"""Cuts the launcher's fonts down to the characters it can ever show.

The launcher draws only its own texts (the string literals of the app's sources), version
numbers and status codes (printable ASCII) and a few characters that the text layout adds
by itself (see always_shown.txt). Every string literal of the given sources is collected,
so a new text is covered by the next build without a list to keep up to date.

    subset_fonts.py --texts OUT.txt --always always_shown.txt --sources a.cpp b.h ...
                    --font SRC OUT [--font SRC OUT ...] --fallback SRC OUT

The --font faces are searched first; the --fallback face keeps only what none of them
has, exactly the characters that the text layout would take from it. Glyph outlines,
advances, kerning and vertical metrics stay as they are, so the subset fonts render the
same pixels; hinting, which the rasteriser ignores, and glyph substitutions, which it
never reads, are dropped. --texts receives every collected literal, one a line (line
breaks inside a literal written as the two characters \\n), for the coverage test.

Needs Debian's python3-fonttools (run with /usr/bin/python3).
"""
import argparse
import re
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

_SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'",
                   "?": "?", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


def _unescape(body):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\" or i + 1 >= len(body):
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e in "uU":
            n = 4 if e == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + n], 16)))
            i += 2 + n
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            # A \x escape in a narrow literal is one byte of the UTF-8 text: not a character
            # of its own that a font could lack, so it is left out.
            i += 2 + (len(m.group(0)) if m else 0)
        elif e in _SIMPLE_ESCAPES:
            out.append(_SIMPLE_ESCAPES[e])
            i += 2
        else:
            out.append(e)
            i += 2
    return "".join(out)


def string_literals(source):
    """Every string literal of a C++ source (plain, u8, L, u, U and raw), escapes decoded;
    comments and character literals are skipped."""
    found = []
    i, n = 0, len(source)
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
        elif source.startswith("/*", i):
            i = source.find("*/", i + 2)
            i = n if i < 0 else i + 2
        elif c == "'":
            j = i + 1
            while j < n and source[j] != "'":
                j += 2 if source[j] == "\\" else 1
            i = j + 1
        elif c == '"':
            j = i + 1
            while j < n and source[j] != '"' and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            found.append(_unescape(source[i + 1:j]))
            i = j + 1
        elif c.isalnum() or c == "_":
            # A whole identifier or number at once: a digit separator (1'000) is no quote,
            # and a literal's prefix (u8, L, R ...) is seen before its quote.
            j = i
            while j < n and (source[j].isalnum() or source[j] == "_" or
                             (source[j] == "'" and source[i].isdigit() and j + 1 < n and source[j + 1].isalnum())):
                j += 1
            word = source[i:j]
            if j < n and source[j] == '"' and word in ("R", "u8R", "LR", "uR", "UR"):
                m = re.match(r'"([^()\\ \n]{0,16})\(', source[j:])
                end = source.find(")" + m.group(1) + '"', j + len(m.group(0))) if m else -1
                if end >= 0:
                    found.append(source[j + len(m.group(0)):end])
                    i = end + len(m.group(1)) + 2
                    continue
            i = j
        else:
            i += 1
    return found


def _shown(cp):
    # Control characters and the invisible selectors and joiners take no glyph.
    return cp >= 0x20 and cp != 0x7F and not (0xFE00 <= cp <= 0xFE0F or 0xE0100 <= cp <= 0xE01EF or
                                              cp in (0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF))


def _subset(src, out, unicodes):
    options = subset.Options()
    options.hinting = False                # the rasteriser reads outlines only
    options.layout_features = ["kern"]     # the only layout data the text layout reads
    options.drop_tables += ["GSUB", "TSI0", "TSI1", "TSI2", "TSI3", "TSI5", "gasp"]
    options.notdef_outline = True
    options.recalc_bounds = False          # keep every glyph's box exactly as it was
    font = subset.load_font(src, options)
    sub = subset.Subsetter(options)
    sub.populate(unicodes=sorted(unicodes))
    sub.subset(font)
    subset.save_font(font, out, options)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--texts", required=True)
    ap.add_argument("--always", required=True)
    ap.add_argument("--sources", nargs="+", required=True)
    ap.add_argument("--font", nargs=2, action="append", default=[], metavar=("SRC", "OUT"))
    ap.add_argument("--fallback", nargs=2, metavar=("SRC", "OUT"))
    args = ap.parse_args()

    texts = []
    for path in args.sources:
        with open(path, encoding="utf-8") as f:
            texts += string_literals(f.read())
    with open(args.always, encoding="utf-8") as f:
        always = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
    wanted = {cp for t in texts + always for cp in map(ord, t) if _shown(cp)}
    wanted |= set(range(0x20, 0x7F))

    with open(args.texts, "w", encoding="utf-8") as f:
        for t in sorted(set(texts + always)):
            if t:
                f.write(t.replace("\\", "\\\\").replace("\n", "\\n") + "\n")

    covered = set()
    for src, out in args.font:
        _subset(src, out, wanted)
        covered |= set(TTFont(src).getBestCmap()) & wanted
    if args.fallback:
        src, out = args.fallback
        rest = wanted - covered
        _subset(src, out, rest)
        covered |= set(TTFont(src).getBestCmap()) & rest
    missing = sorted(wanted - covered)
    if missing:
        print("subset_fonts: no font has " + " ".join("U+%04X" % cp for cp in missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
