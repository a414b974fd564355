#!/usr/bin/env python3
"""Builds a glossary text table (UTF-16LE, byte-order mark, TAB-separated
cells, CR LF after every line) from its readable UTF-8 source.

Source format:
    # comment lines and blank lines are ignored
    @header WinVal JPN ENU ...      cell 0 label, then the language codes
    @text 11002 quoted              one text; "quoted" wraps its non-empty
                                    cells in double quotes
    JPN <text>                      one line per header language: the code,
    ENU <text>                      one blank, the cell up to the line end
                                    (trailing blanks kept; escapes such as
                                    \\n stay as written)

Checks: every text has every language once, cells hold no TAB/CR/LF, each
cell carries as many %s as its ENU cell, and each cell fits the 511 bytes a
512-byte narrow buffer leaves for it.
"""

import argparse
import re
import sys

MAX_CELL_BYTES = 511


class TableError(Exception):
    pass


def parse(path):
    header = None
    rows = []  # (id, quoted, {code: text}, line number)
    current = None
    with open(path, encoding="utf-8", newline="") as source:
        for number, raw in enumerate(source, 1):
            line = raw.rstrip("\r\n")
            if not line.strip() or line.startswith("#"):
                continue
            where = f"{path}:{number}"
            if line.startswith("@header"):
                header = line.split()[1:]
                if len(header) < 2:
                    raise TableError(f"{where}: header needs a label and languages")
                continue
            if line.startswith("@text"):
                parts = line.split()
                if len(parts) not in (2, 3) or not parts[1].isdigit() or (
                        len(parts) == 3 and parts[2] != "quoted"):
                    raise TableError(f"{where}: expected '@text <id> [quoted]'")
                current = (int(parts[1]), len(parts) == 3, {}, number)
                rows.append(current)
                continue
            match = re.fullmatch(r"([A-Z]{3})(?: (.*))?", line)
            if not match or current is None:
                raise TableError(f"{where}: expected '<CODE> <text>' inside a @text block")
            code, text = match.group(1), match.group(2) or ""
            if code in current[2]:
                raise TableError(f"{where}: {code} given twice for {current[0]}")
            current[2][code] = text
    if header is None:
        raise TableError(f"{path}: no @header line")
    return header, rows


def check(header, rows):
    languages = header[1:]
    seen = set()
    for text_id, quoted, cells, number in rows:
        where = f"text {text_id} (line {number})"
        if text_id in seen:
            raise TableError(f"{where}: ID given twice")
        seen.add(text_id)
        missing = [code for code in languages if code not in cells]
        extra = [code for code in cells if code not in languages]
        if missing or extra:
            raise TableError(f"{where}: missing {missing}, unknown {extra}")
        reference = cells.get("ENU", "")
        for code in languages:
            text = cells[code]
            if any(c in text for c in "\t\r\n"):
                raise TableError(f"{where} {code}: TAB or line break in a cell")
            if reference and text.count("%s") != reference.count("%s"):
                raise TableError(f"{where} {code}: {text.count('%s')} %s, ENU has "
                                 f"{reference.count('%s')}")
            if len(render(text, quoted).encode("utf-8")) > MAX_CELL_BYTES:
                raise TableError(f"{where} {code}: longer than {MAX_CELL_BYTES} bytes")


def render(text, quoted):
    return f'"{text}"' if quoted and text else text


def build(header, rows):
    lines = ["\t".join(header)]
    for text_id, quoted, cells, _ in rows:
        lines.append("\t".join([str(text_id)] + [render(cells[c], quoted) for c in header[1:]]))
    return "\ufeff" + "".join(line + "\r\n" for line in lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("output")
    parser.add_argument("--expect-texts", type=int,
                        help="fail unless the table has exactly this many text lines")
    args = parser.parse_args()
    try:
        header, rows = parse(args.source)
        check(header, rows)
        if args.expect_texts is not None and len(rows) != args.expect_texts:
            raise TableError(f"{len(rows)} texts, expected {args.expect_texts}")
    except (TableError, OSError, UnicodeDecodeError) as error:
        print(f"gloss_table: {error}", file=sys.stderr)
        return 1
    data = build(header, rows).encode("utf-16-le")
    with open(args.output, "wb") as output:
        output.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
