#!/usr/bin/python3
"""One session of a disc image read by independent readers, against a folder.

usage: session_readers.py IMAGE START EXPECTED_FOLDER

The session whose system area starts at block START (0: the one block 16
describes) must give back exactly the files and folders of EXPECTED_FOLDER,
byte for byte, to each of: isoinfo (its Joliet tree, -T START), xorriso
(loaded at START), 7z and pycdlib (both trees of pycdlib). 7z and pycdlib
read the session of block 16: they are given a copy of the image whose
blocks 16-18 are the session's own descriptors, the way an overwritable
disc shows its newest volume; the extents are the image's own.
Exit status 0 when every reader agrees; each difference is printed.
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile

import pycdlib

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text, flush=True)


def tree(folder):
    """'/'-joined relative path -> bytes (None for a folder)."""
    out = {}
    for root, dirs, names in os.walk(folder):
        for d in dirs:
            out[os.path.relpath(os.path.join(root, d), folder)] = None
        for n in names:
            with open(os.path.join(root, n), "rb") as f:
                out[os.path.relpath(os.path.join(root, n), folder)] = f.read()
    return out


def compare(reader, expected, got):
    for path in sorted(set(expected) | set(got)):
        if path not in got:
            fail("%s: missing %s" % (reader, path))
        elif path not in expected:
            fail("%s: not expected %s" % (reader, path))
        elif expected[path] != got[path]:
            fail("%s: differs %s" % (reader, path))
    if not [f for f in failures if f.startswith(reader + ":")]:
        print("ok  ", reader, len(got), "entries", flush=True)


def run(cmd):
    return subprocess.run(cmd, capture_output=True)


def by_isoinfo(image, start, scratch):
    base = ["isoinfo", "-i", image] + (["-T", str(start)] if start else []) + ["-j", "cp1251", "-J"]
    listing = run(base + ["-l"])
    if listing.returncode != 0:
        fail("isoinfo failed: " + listing.stderr.decode(errors="replace")[-300:])
        return {}
    got, folder = {}, "/"
    for line in listing.stdout.decode("cp1251", errors="replace").split("\n"):
        if line.startswith("Directory listing of "):
            folder = line[len("Directory listing of "):].strip()
            continue
        if "]  " not in line:
            continue
        name = line.split("]  ", 1)[1].rstrip(" ")
        if name in (".", ".."):
            continue
        listed = folder + name
        rel = listed.lstrip("/")
        if line.startswith("d"):
            got[rel] = None
            continue
        rel = rel.split(";")[0]
        if rel.endswith("."):
            rel = rel[:-1]
        got[rel] = run(base + ["-x", listed.encode("cp1251")]).stdout
    return got


def by_xorriso(image, start, scratch):
    out = os.path.join(scratch, "xorriso")
    cmd = ["xorriso", "-abort_on", "FAILURE"] + (["-load", "sbsector", str(start)] if start else [])
    r = run(cmd + ["-indev", image, "-osirrox", "on", "-extract", "/", out])
    if r.returncode != 0:
        fail("xorriso failed: " + r.stderr.decode(errors="replace")[-300:])
        return {}
    run(["chmod", "-R", "u+w", out])
    return tree(out)


def view_of(image, start, scratch):
    if not start:
        return image
    view = os.path.join(scratch, "view.iso")
    run(["cp", "--sparse=always", image, view])
    with open(image, "rb") as src, open(view, "r+b") as dst:
        src.seek((start + 16) * 2048)
        dst.seek(16 * 2048)
        dst.write(src.read(3 * 2048))
    return view


def by_7z(view, scratch):
    out = os.path.join(scratch, "7z")
    r = run(["7z", "x", "-y", "-o" + out, view])
    if r.returncode != 0:
        fail("7z failed: " + r.stdout.decode(errors="replace")[-300:])
        return {}
    return tree(out)


def by_pycdlib(view, joliet):
    iso = pycdlib.PyCdlib()
    iso.open(view)
    got = {}
    key = "joliet_path" if joliet else "iso_path"
    for root, dirs, files in iso.walk(**{key: "/"}):
        for d in dirs:
            got[(root.rstrip("/") + "/" + d).lstrip("/")] = None
        for f in files:
            name = (root.rstrip("/") + "/" + f).lstrip("/")
            rel = name.split(";")[0]
            if rel.endswith("."):
                rel = rel[:-1]
            data = io.BytesIO()
            iso.get_file_from_iso_fp(data, **{key: "/" + name})
            got[rel] = data.getvalue()
    iso.close()
    return got


def main():
    image, start, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    expected = tree(folder)
    scratch = tempfile.mkdtemp(prefix="session-readers-")
    try:
        compare("isoinfo", expected, by_isoinfo(image, start, scratch))
        compare("xorriso", expected, by_xorriso(image, start, scratch))
        view = view_of(image, start, scratch)
        compare("7z", expected, by_7z(view, scratch))
        compare("pycdlib", expected, by_pycdlib(view, True))
        # The ISO 9660 tree names every file too (its own names), with the same bytes.
        iso_tree = by_pycdlib(view, False)
        if sorted(v for v in iso_tree.values() if v is not None) != sorted(
                v for v in expected.values() if v is not None):
            fail("pycdlib: the ISO 9660 tree holds other bytes than the Joliet tree")
        else:
            print("ok   pycdlib ISO 9660 tree", len(iso_tree), "entries", flush=True)
    finally:
        run(["chmod", "-R", "u+w", scratch])
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
