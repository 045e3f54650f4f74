#!/usr/bin/env python3
"""Checks what the setup program's image asks of the Windows loader: a load-configuration
directory whose DependentLoadFlags keep the libraries of its imports to the system
directory, and an import table that names only KERNEL32 and the C runtime (everything
else is loaded later, on first use).

usage: check_image.py IMAGE OBJDUMP
"""
import re
import struct
import subprocess
import sys

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll"}


def main():
    image, objdump = sys.argv[1], sys.argv[2]
    failures = []
    dump = subprocess.run([objdump, "-p", image], check=True, capture_output=True, text=True).stdout

    entry = re.search(r"^Entry a ([0-9a-f]+) ([0-9a-f]+) Load Configuration Directory$", dump, re.M)
    if not entry or int(entry.group(1), 16) == 0 or int(entry.group(2), 16) == 0:
        failures.append("no load-configuration directory: " + (entry.group(0) if entry else "no entry"))
    else:
        rva, size = int(entry.group(1), 16), int(entry.group(2), 16)
        data = open(image, "rb").read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        sections = struct.unpack_from("<H", data, pe + 6)[0]
        table = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
        offset = None
        for i in range(sections):
            vsize, vaddr, rsize, roff = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            if vaddr <= rva < vaddr + max(vsize, rsize):
                offset = roff + rva - vaddr
        if offset is None:
            failures.append(f"load-configuration directory at {rva:#x} lies in no section")
        else:
            declared = struct.unpack_from("<I", data, offset)[0]
            flags = struct.unpack_from("<H", data, offset + 78)[0]
            print(f"load configuration: rva {rva:#x}, size {size}, declared size {declared}, "
                  f"DependentLoadFlags {flags:#06x}")
            if declared != size or size < 80:
                failures.append(f"directory size {size}, structure size {declared}")
            if flags != LOAD_LIBRARY_SEARCH_SYSTEM32:
                failures.append(f"DependentLoadFlags {flags:#06x}, not LOAD_LIBRARY_SEARCH_SYSTEM32")

    imports = re.findall(r"^\s*DLL Name: (\S+)$", dump, re.M)
    print("imports:", ", ".join(imports))
    extra = [name for name in imports if name.lower() not in ALLOWED_IMPORTS]
    if extra:
        failures.append("the import table names " + ", ".join(extra))
    if not any(name.lower() == "kernel32.dll" for name in imports):
        failures.append("no KERNEL32 import: objdump output not understood")

    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
