#!/usr/bin/python3
"""Checks plug-in binaries: each exports `main` and nothing else, and a DLL imports only system DLLs
(the C++ runtime is linked in)."""
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}


def elf_exports(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True).stdout
    return sorted(line.split()[-1] for line in out.splitlines() if line.strip())


def pe_info(path):
    out = subprocess.run(["i686-w64-mingw32-objdump", "-p", path], check=True, capture_output=True,
                         text=True).stdout
    imports = sorted(m.lower() for m in re.findall(r"DLL Name: (\S+)", out))
    exports = []
    table = out.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) == 2:
        for line in table[1].splitlines()[1:]:
            m = re.match(r"\s+\[\s*\d+\]\s+(\S+)", line)
            if not m:
                break
            exports.append(m.group(1))
    return sorted(exports), imports


def main():
    failed = 0
    for path in sys.argv[1:]:
        if path.endswith(".dll"):
            exports, imports = pe_info(path)
            foreign = [d for d in imports if d not in SYSTEM_DLLS and not d.startswith("api-ms-win-")]
            ok = exports == ["main"] and not foreign
            detail = f"exports {exports}, imports {imports}"
        else:
            exports = elf_exports(path)
            ok = exports == ["main"]
            detail = f"exports {exports}"
        print(f"{'ok  ' if ok else 'FAIL'} {path}: {detail}")
        failed += not ok
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
