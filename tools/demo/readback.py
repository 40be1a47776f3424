#!/usr/bin/env python3
"""Reads one ISO 9660 session of a disc image or image file back with
independent readers and compares every file with the sources.

  readback.py IMAGE START_BLOCK SOURCE_ITEM...

Each SOURCE_ITEM (a folder or a file) is expected in the root of the
session under its own name, a folder with everything in it. The session is
read with xorriso (loaded at its start block) and with isoinfo (its Joliet
tree, -T START_BLOCK); both must give every file back byte for byte.
Exit status 0 when all is equal; the differences are printed otherwise.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def expected_files(items):
    files = {}
    for item in items:
        item = item.rstrip("/")
        base = os.path.basename(item)
        if os.path.isdir(item):
            for root, _dirs, names in os.walk(item):
                for name in names:
                    full = os.path.join(root, name)
                    files[os.path.join(base, os.path.relpath(full, item))] = full
        else:
            files[base] = item
    return files


def same(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def check_xorriso(image, start, files, problems):
    out = tempfile.mkdtemp(prefix="readback-xorriso-")
    try:
        cmd = ["xorriso", "-abort_on", "FAILURE", "-indev", image]
        if start:
            cmd += ["-load", "sbsector", str(start)]
        cmd += ["-osirrox", "on", "-extract", "/", out]
        r = subprocess.run(cmd, capture_output=True, text=True, errors="replace")
        if r.returncode != 0:
            problems.append("xorriso failed: " + r.stderr[-500:])
            return
        for rel, src in files.items():
            got = os.path.join(out, rel)
            if not os.path.isfile(got):
                problems.append("xorriso: missing " + rel)
            elif not same(got, src):
                problems.append("xorriso: differs " + rel)
    finally:
        subprocess.run(["chmod", "-R", "u+w", out])
        shutil.rmtree(out, ignore_errors=True)


def check_isoinfo(image, start, files, problems):
    session = ["-T", str(start)] if start else []
    r = subprocess.run(["isoinfo", "-i", image] + session + ["-j", "cp1251", "-J", "-f"], capture_output=True)
    if r.returncode != 0:
        problems.append("isoinfo failed: " + r.stderr.decode("cp1251", "replace")[-500:])
        return
    listing = set(r.stdout.decode("cp1251").splitlines())
    for rel, src in files.items():
        path = "/" + rel.replace(os.sep, "/")
        # Joliet names carry the version ";1"; a name without a dot gets one.
        listed = next((c for c in (path, path + ";1", path + ".;1") if c in listing), None)
        if listed is None:
            problems.append("isoinfo: missing " + rel)
            continue
        x = subprocess.run(["isoinfo", "-i", image] + session + ["-j", "cp1251", "-J", "-x", listed.encode("cp1251")],
                           capture_output=True)
        with open(src, "rb") as f:
            if x.stdout != f.read():
                problems.append("isoinfo: differs " + rel)


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    image, start, items = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    files = expected_files(items)
    problems = []
    check_xorriso(image, start, files, problems)
    check_isoinfo(image, start, files, problems)
    for p in problems:
        print(p)
    print("%d files compared at block %d: %s" % (len(files), start, "equal" if not problems else "DIFFERENT"))
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
