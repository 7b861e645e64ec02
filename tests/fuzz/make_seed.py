#!/usr/bin/env python3
"""Packs a table file and its blob file into one fuzzer input.

usage: make_seed.py TABLE.DB [TABLE.MB] OUTPUT
The input starts with the table's length (4 bytes, little-endian), then the table, then
the blob file, as fuzz_paradox_reader expects.
"""
import struct
import sys


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    db = open(argv[1], "rb").read()
    mb = open(argv[2], "rb").read() if len(argv) == 4 else b""
    with open(argv[-1], "wb") as out:
        out.write(struct.pack("<I", len(db)) + db + mb)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
