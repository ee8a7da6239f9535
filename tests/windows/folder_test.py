#!/usr/bin/python3
"""The folder a Windows user runs: every program in it and in its zip, each importing only DLLs that Windows 10 and
11 ship (read with objdump -p), and each telling the loader to look for those in System32 alone (the dependent-load
flags of its load configuration).

usage: folder_test.py --objdump OBJDUMP --folder DIR --zip ZIP PROGRAM.exe...
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import zipfile

# DLLs of Windows itself, in System32 on every Windows 10 and 11: what the programs may import.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "cfgmgr32.dll", "comctl32.dll", "crypt32.dll", "dwmapi.dll", "gdi32.dll",
    "iphlpapi.dll", "kernel32.dll", "msvcrt.dll", "mswsock.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "secur32.dll",
    "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "userenv.dll", "uxtheme.dll", "version.dll",
    "winhttp.dll", "winmm.dll", "winusb.dll", "wldap32.dll", "ws2_32.dll", "normaliz.dll", "dnsapi.dll", "rpcrt4.dll",
}
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800


def fail(what, *context):
    print("FAILED:", what, *context, sep="\n  ", file=sys.stderr)
    sys.exit(1)


def imported_dlls(objdump, program):
    out = subprocess.run([objdump, "-p", program], capture_output=True, text=True, check=True).stdout
    return [name.lower() for name in re.findall(r"DLL Name: (\S+)", out)]


def dependent_load_flags(program):
    """The DependentLoadFlags of the program's load configuration; None when it has none."""
    with open(program, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        fail("not a 64-bit program", program)
    load_config_rva, load_config_size = struct.unpack_from("<II", image, optional + 112 + 10 * 8)
    if load_config_rva == 0:
        return None
    table = optional + optional_size
    for i in range(sections):
        _, virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<8sIIII", image, table + 40 * i)
        if virtual_address <= load_config_rva < virtual_address + max(virtual_size, raw_size):
            at = raw_pointer + load_config_rva - virtual_address
            size = struct.unpack_from("<I", image, at)[0]
            return struct.unpack_from("<H", image, at + 78)[0] if size >= 80 else None
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    present = sorted(os.listdir(args.folder))
    if sorted(args.programs) != present:
        fail("the folder holds the programs and nothing else", present, args.programs)
    with zipfile.ZipFile(args.zip) as archive:
        zipped = sorted(name for name in archive.namelist() if not name.endswith("/"))
    if zipped != ["Tovix/" + name for name in present]:
        fail("the zip holds the folder", zipped)
    for name in present:
        program = os.path.join(args.folder, name)
        foreign = [dll for dll in imported_dlls(args.objdump, program) if dll not in SYSTEM_DLLS]
        if foreign:
            fail(f"{name} imports only DLLs Windows ships", foreign)
        if dependent_load_flags(program) != LOAD_LIBRARY_SEARCH_SYSTEM32:
            fail(f"{name} has its imports looked for in System32 alone", dependent_load_flags(program))
        print(f"ok: {name}: {', '.join(imported_dlls(args.objdump, program))}; imports from System32 alone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
