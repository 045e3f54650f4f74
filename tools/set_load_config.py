#!/usr/bin/env python3
"""Points a 64-bit PE image's load-configuration data directory at its _load_config_used
object, with the size that the object's first field gives. Linkers that do not fill
the directory themselves leave it empty; run after each link.

usage: set_load_config.py IMAGE NM
"""
import struct
import subprocess
import sys

LOAD_CONFIG_ENTRY = 10
SYMBOL = "_load_config_used"


def main():
    image, nm = sys.argv[1], sys.argv[2]
    symbols = subprocess.run([nm, image], check=True, capture_output=True, text=True).stdout
    va = next((int(line.split()[0], 16) for line in symbols.splitlines()
               if line.split()[-1:] == [SYMBOL]), None)
    if va is None:
        sys.exit(f"{image}: no {SYMBOL}")
    with open(image, "r+b") as f:
        data = bytearray(f.read())
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"{image}: not a PE image")
        sections = struct.unpack_from("<H", data, pe + 6)[0]
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            sys.exit(f"{image}: not a 64-bit image")
        image_base = struct.unpack_from("<Q", data, optional + 24)[0]
        directories = struct.unpack_from("<I", data, optional + 108)[0]
        if directories <= LOAD_CONFIG_ENTRY:
            sys.exit(f"{image}: no room for the load-configuration directory")
        rva = va - image_base
        table = optional + optional_size
        offset = None
        for i in range(sections):
            s = table + 40 * i
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", data, s + 8)
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                offset = raw_offset + rva - virtual_address
        if offset is None:
            sys.exit(f"{image}: {SYMBOL} lies in no section")
        size = struct.unpack_from("<I", data, offset)[0]
        struct.pack_into("<II", data, optional + 112 + 8 * LOAD_CONFIG_ENTRY, rva, size)
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    main()
