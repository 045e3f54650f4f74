#!/usr/bin/env python3
"""Packs a folder into the payload archive that the setup program embeds.

The archive is a plain zip: every file deflated (method 8), names with backslashes,
no folder entries, no data descriptors, extra fields or comments, the entries' data
one after another from the first byte, then the central directory, then the end
record as the last 22 bytes. Entries are ordered folder by folder: at each level the
subfolders first, then the files, each by name. A fixed time stamp keeps the output
the same for the same files.
"""

import argparse
import os
import struct
import sys
import zlib

DOS_TIME = 0  # 00:00:00
DOS_DATE = (0 << 9) | (1 << 5) | 1  # 1980-01-01
VERSION = 20  # 2.0: deflate
FLAG_UTF8 = 1 << 11
METHOD_DEFLATE = 8
ATTR_ARCHIVE = 0x20


def ordered_files(root, prefix=()):
    """(relative parts, path) of every file below root, subfolders first, by name."""
    names = sorted(os.listdir(root), key=lambda n: n.encode("utf-8"))
    folders = [n for n in names if os.path.isdir(os.path.join(root, n))]
    files = [n for n in names if not os.path.isdir(os.path.join(root, n))]
    for name in folders:
        yield from ordered_files(os.path.join(root, name), prefix + (name,))
    for name in files:
        yield prefix + (name,), os.path.join(root, name)


def deflate_file(path, level):
    """(crc, packed bytes, unpacked size) of a file, read in pieces."""
    compressor = zlib.compressobj(level, zlib.DEFLATED, -15, 9)
    crc, size, packed = 0, 0, []
    with open(path, "rb") as f:
        while True:
            piece = f.read(1 << 20)
            if not piece:
                break
            crc = zlib.crc32(piece, crc)
            size += len(piece)
            packed.append(compressor.compress(piece))
    packed.append(compressor.flush())
    return crc, b"".join(packed), size


def pack(folder, output, level):
    entries = []
    tmp = output + ".tmp"
    with open(tmp, "wb") as out:
        for parts, path in ordered_files(folder):
            name = "\\".join(parts).encode("utf-8")
            flags = FLAG_UTF8 if any(b >= 0x80 for b in name) else 0
            crc, packed, size = deflate_file(path, level)
            offset = out.tell()
            if size > 0xFFFFFFFF or offset > 0xFFFFFFFF or len(packed) > 0xFFFFFFFF:
                sys.exit("make_payload_zip: archive too large for a zip without zip64")
            out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, VERSION, flags, METHOD_DEFLATE,
                                  DOS_TIME, DOS_DATE, crc, len(packed), size, len(name), 0))
            out.write(name)
            out.write(packed)
            entries.append((name, flags, crc, len(packed), size, offset))
        if len(entries) > 0xFFFF:
            sys.exit("make_payload_zip: too many entries for a zip without zip64")
        directory = out.tell()
        for name, flags, crc, packed_size, size, offset in entries:
            out.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, VERSION, VERSION, flags,
                                  METHOD_DEFLATE, DOS_TIME, DOS_DATE, crc, packed_size, size,
                                  len(name), 0, 0, 0, 0, ATTR_ARCHIVE, offset))
            out.write(name)
        directory_size = out.tell() - directory
        if directory > 0xFFFFFFFF or directory_size > 0xFFFFFFFF:
            sys.exit("make_payload_zip: archive too large for a zip without zip64")
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                              directory_size, directory, 0))
    os.replace(tmp, output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="folder whose files become the entries")
    parser.add_argument("output", help="archive to write")
    parser.add_argument("--level", type=int, default=9, choices=range(0, 10),
                        help="deflate level (default 9)")
    args = parser.parse_args()
    if not os.path.isdir(args.folder):
        sys.exit(f"make_payload_zip: not a folder: {args.folder}")
    pack(args.folder, args.output, args.level)


if __name__ == "__main__":
    main()
