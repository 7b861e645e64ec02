#!/usr/bin/env python3
"""Packs a table file and its blob file into one fuzzer input.

usage: make_seed.py TABLE.DB [TABLE.MB] OUTPUT
       make_seed.py --tree DIR OUTDIR
The input starts with the table's length (4 bytes, little-endian), then the table, then
the blob file, as the fuzz targets expect. With --tree, every table below DIR (a .db file
in any letter case) becomes one input in OUTDIR, with the .mb beside it when there is one,
named after its path below DIR.
"""
import os
import struct
import sys


def pack(db_path, mb_path=None):
    with open(db_path, "rb") as f:
        db = f.read()
    mb = b""
    if mb_path:
        with open(mb_path, "rb") as f:
            mb = f.read()
    return struct.pack("<I", len(db)) + db + mb


def pack_tree(top, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    count = 0
    for folder, _, names in sorted(os.walk(top)):
        by_lower = {name.lower(): name for name in names}
        for name in sorted(names):
            base, ext = os.path.splitext(name)
            if ext.lower() != ".db":
                continue
            mb = by_lower.get(base.lower() + ".mb")
            relative = os.path.relpath(os.path.join(folder, name), top)
            seed = "sample-" + relative.replace(os.sep, "-")
            with open(os.path.join(out_dir, seed), "wb") as out:
                out.write(pack(os.path.join(folder, name), mb and os.path.join(folder, mb)))
            count += 1
    return count


def main(argv):
    if len(argv) == 4 and argv[1] == "--tree":
        count = pack_tree(argv[2], argv[3])
        print(f"{count} tables packed into {argv[3]}")
        return 0 if count else 1
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[-1], "wb") as out:
        out.write(pack(argv[1], argv[2] if len(argv) == 4 else None))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
