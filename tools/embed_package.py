#!/usr/bin/env python3
"""Turns an update package folder into the updater's resource store.

Writes, into --out-dir:
  FwUpDate.ini       the descriptor: the package's own sections followed by a
                     [RESOURCE] section with the sizes of the embedded items
  ContentsList.bin   the contents list (UTF-16LE with BOM, CR LF lines)
  contents/...       generated contents files (when the package asks for them)
  <name>.S           one .incbin per item, each checked against its size
  <name>.cpp         the item table and the function that returns the store

Only the Python standard library is used.
"""

import argparse
import configparser
import os
import struct
import sys

RESOURCE_TYPE = "BIN"
ID_INI = 204
ID_CONTENTS_LIST = 250
# [RESOURCE] keys in the order the updater reads them, with their items.
RESOURCE_KEYS = [
    ("IdBinStringTable", 206),
    ("IdBinWizard1Jpeg", 161),
    ("IdBinWizard2Jpeg", 159),
    ("IdBinWizard3Jpeg", 160),
    ("IdBinKesGlossDll", 207),
    ("IdBinNembraCancelDll", 165),
]
STRINGS = [(401, "Apprication Error(0x%08x)")]
FIRST_CONTENTS_ID = 251
MASK64 = (1 << 64) - 1


def fail(message):
    sys.stderr.write("embed_package: error: %s\n" % message)
    sys.exit(1)


def write_if_changed(path, data):
    """Keeps the time stamp of an unchanged file so nothing rebuilds for it."""
    try:
        with open(path, "rb") as existing:
            if existing.read() == data:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def check_recorder_path(path):
    """A contents path is written below the work folder and the recorder's root."""
    parts = path.replace("/", "\\").split("\\")
    if (not path or path[0] in "\\/" or ":" in path or ".." in parts or "" in parts
            or any(c in path for c in "\r\n")):
        fail("contents path %r must be relative, without '..', drive or empty parts" % path)


class SplitMix64:
    """Small, fixed generator: the same seed gives the same bytes everywhere."""

    def __init__(self, seed):
        self.state = seed & MASK64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def below(self, bound):
        return self.next() % bound

    def bytes(self, count):
        words = [self.next() for _ in range((count + 7) // 8)]
        return struct.pack("<%dQ" % len(words), *words)[:count]


def generated_contents(recipe_path, out_dir):
    """Contents files described by a [GENERATED] section: pseudo-random bytes."""
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    if not parser.read(recipe_path, encoding="utf-8") or not parser.has_section("GENERATED"):
        fail("%s has no [GENERATED] section" % recipe_path)
    recipe = parser["GENERATED"]
    try:
        count = int(recipe["Count"])
        first_id = int(recipe.get("FirstId", str(FIRST_CONTENTS_ID)))
        folder = recipe["Folder"]
        name = recipe["Name"]
        min_size = int(recipe["MinSize"])
        max_size = int(recipe["MaxSize"])
        granule = int(recipe.get("SizeStep", "1"))
        seed = int(recipe["Seed"], 0)
    except (KeyError, ValueError) as error:
        fail("%s: bad or missing key %s" % (recipe_path, error))
    if count < 0 or first_id < 1 or first_id + count > 65536 or not 0 < min_size <= max_size or granule < 1:
        fail("%s: values out of range" % recipe_path)

    sizes = SplitMix64(seed)
    items = []
    for number in range(1, count + 1):
        steps = (max_size - min_size) // granule + 1
        size = min_size + sizes.below(steps) * granule
        path = folder + (name % number)
        check_recorder_path(path)
        data = SplitMix64(seed ^ (number * 0x100000001B3)).bytes(size)
        local = os.path.join(out_dir, "contents", *path.split("\\"))
        write_if_changed(local, data)
        items.append((first_id + number - 1, size, path, local))
    return items


def folder_contents(contents_dir):
    """Every file below the folder, numbered in path order."""
    paths = []
    for root, dirs, files in os.walk(contents_dir):
        dirs.sort()
        for file_name in files:
            local = os.path.join(root, file_name)
            relative = os.path.relpath(local, contents_dir).replace(os.sep, "\\")
            paths.append((relative, local))
    paths.sort()
    if FIRST_CONTENTS_ID + len(paths) > 65536:
        fail("too many contents files")
    items = []
    for index, (relative, local) in enumerate(paths):
        check_recorder_path(relative)
        items.append((FIRST_CONTENTS_ID + index, os.path.getsize(local), relative, local))
    return items


def contents_list(items):
    text = "".join("%d %d %s\r\n" % (res_id, size, path) for res_id, size, path, _ in items)
    return b"\xff\xfe" + text.encode("utf-16-le")


def descriptor(source_path, sizes):
    """The package's sections as written, any [RESOURCE] of its own replaced."""
    with open(source_path, "rb") as source:
        raw = source.read()
    lines = raw.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
    kept = []
    in_resource = False
    for line in lines:
        stripped = line.strip()
        if stripped.startswith(b"["):
            in_resource = stripped[1:].split(b"]")[0].strip().upper() == b"RESOURCE"
        if not in_resource:
            kept.append(line)
    while kept and not kept[-1].strip():
        kept.pop()
    out = b"".join(line + b"\r\n" for line in kept)
    out += b"[RESOURCE]\r\n"
    for key, res_id in RESOURCE_KEYS:
        out += b"%s=%d\r\n" % (key.encode(), sizes.get(res_id, 0))
    return out


def asm_string(path):
    return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--descriptor", required=True)
    parser.add_argument("--item", action="append", default=[], metavar="ID=FILE")
    parser.add_argument("--contents-generator")
    parser.add_argument("--contents-dir")
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--name", required=True, help="base name of the .S and .cpp files")
    parser.add_argument("--symbol-prefix", required=True)
    parser.add_argument("--function", default="MakePackageResources")
    args = parser.parse_args()

    out_dir = os.path.abspath(args.out_dir)
    os.makedirs(out_dir, exist_ok=True)

    items = {}
    for item in args.item:
        res_id, _, path = item.partition("=")
        if not os.path.isfile(path):
            fail("item %s: %s does not exist" % (res_id, path))
        items[int(res_id)] = os.path.abspath(path)

    if args.contents_generator:
        contents = generated_contents(args.contents_generator, out_dir)
    elif args.contents_dir:
        contents = folder_contents(args.contents_dir)
    else:
        contents = None

    sizes = {res_id: os.path.getsize(path) for res_id, path in items.items()}
    ini_path = os.path.join(out_dir, "FwUpDate.ini")
    write_if_changed(ini_path, descriptor(args.descriptor, sizes))
    items[ID_INI] = ini_path
    if contents is not None:
        list_path = os.path.join(out_dir, "ContentsList.bin")
        write_if_changed(list_path, contents_list(contents))
        items[ID_CONTENTS_LIST] = list_path
        for res_id, _, _, local in contents:
            if res_id in items:
                fail("contents item %d collides with another item" % res_id)
            items[res_id] = os.path.abspath(local)

    prefix = args.symbol_prefix
    asm = ["/* Generated by tools/embed_package.py; do not edit. */",
           '\t.section .rodata.%s,"a"' % prefix]
    table = []
    for res_id in sorted(items):
        path = items[res_id]
        size = os.path.getsize(path)
        symbol = "%s_%s_%d" % (prefix, RESOURCE_TYPE, res_id)
        asm += ["\t.balign 16",
                "\t.globl %s" % symbol,
                "\t.hidden %s" % symbol,
                "%s:" % symbol,
                "\t.incbin %s" % asm_string(path),
                "%s_end:" % symbol,
                # The table below states the size; a file changed behind the
                # generator's back stops the build instead of lying.
                "\t.if (%s_end - %s) != %d" % (symbol, symbol, size),
                '\t.error "%s changed size since the table was generated"' % os.path.basename(path),
                "\t.endif"]
        table.append((res_id, symbol, size))
    asm.append('\t.section .note.GNU-stack,"",@progbits')
    asm_data = ("\n".join(asm) + "\n").encode()

    cpp = ["// Generated by tools/embed_package.py; do not edit.",
           '#include "platform/linux/EmbeddedResources.h"',
           "",
           "#include <iterator>",
           "",
           'extern "C" {']
    cpp += ["extern const uint8_t %s[];" % symbol for _, symbol, _ in table]
    cpp += ["}", "", "namespace {", "", "const kfw::EmbeddedResourceItem kItems[] = {"]
    cpp += ['    {"%s", %d, %s, %du},' % (RESOURCE_TYPE, res_id, symbol, size) for res_id, symbol, size in table]
    cpp += ["};", "", "const kfw::EmbeddedStringItem kStrings[] = {"]
    cpp += ['    {%d, "%s"},' % (res_id, text) for res_id, text in STRINGS]
    cpp += ["};", "", "} // namespace", "", "namespace kfw {", "",
            "EmbeddedResources %s()" % args.function,
            "{",
            "    return EmbeddedResources(kItems, std::size(kItems), kStrings, std::size(kStrings));",
            "}", "", "} // namespace kfw", ""]
    cpp_data = "\n".join(cpp).encode()

    # Always rewritten: the assembler must run again whenever an input changed.
    with open(os.path.join(out_dir, args.name + ".S"), "wb") as out:
        out.write(asm_data)
    write_if_changed(os.path.join(out_dir, args.name + ".cpp"), cpp_data)


if __name__ == "__main__":
    main()
