"""Fails when a program holds direct calls to addresses outside its own image.

A call the optimiser has bound to an unresolved weak symbol (the pure-virtual stub, when it
concluded that no class implements an interface) ends up as a call to a fixed address that maps
to nothing: the program crashes the first time it gets there. Usage: check_calls.py OBJDUMP EXE"""
import re
import subprocess
import sys


def sections(objdump, exe):
    out = subprocess.run([objdump, "-h", exe], capture_output=True, text=True, check=True).stdout
    ranges = []
    for line in out.splitlines():
        f = line.split()
        # Idx Name Size VMA LMA File-off Algn
        if len(f) >= 7 and f[0].isdigit():
            size, vma = int(f[2], 16), int(f[3], 16)
            ranges.append((vma, vma + size))
    return ranges


def main():
    objdump, exe = sys.argv[1], sys.argv[2]
    ranges = sections(objdump, exe)
    if not ranges:
        print("no sections read from", exe)
        return 2
    dis = subprocess.run([objdump, "-d", "--no-show-raw-insn", exe], capture_output=True, text=True,
                         check=True).stdout
    bad = []
    where = "?"
    calls = 0
    for line in dis.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            where = m.group(1)
            continue
        m = re.match(r"^\s*([0-9a-f]+):\s+call\s+([0-9a-f]+)\b", line)
        if not m:
            continue
        calls += 1
        target = int(m.group(2), 16)
        if not any(lo <= target < hi for lo, hi in ranges):
            bad.append("%s in %s calls %#x" % (m.group(1), where, target))
    print("%d direct calls checked in %s" % (calls, exe))
    for b in bad:
        print("call outside the image:", b)
    if calls == 0:
        print("no calls found: the disassembly was not read")
        return 2
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
