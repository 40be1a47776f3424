#!/usr/bin/python3
"""Images built by mkimage from generated trees, read back by independent
readers (pycdlib, xorriso, 7z, isoinfo; bsdtar is reported only), every
file compared byte for byte through the Joliet tree, the ISO 9660 tree
checked against it, and a second session at a high start block read with
the session offset.

usage: image_readers.py MKIMAGE WORKDIR
The environment's MKIMAGE_WRAPPER (e.g. "wine") runs MKIMAGE through it.

Imported as a module (the data-integrity test does), the read_* functions
give a reader's view of an image, (files, dirs, problems) or a listing,
for a caller's own comparison; set WORK first (the readers extract there).
"""
import io
import os
import random
import re
import subprocess
import sys

import pycdlib

MKIMAGE = WORK = None  # from the command line, or set by an importer
WRAPPER = os.environ.get("MKIMAGE_WRAPPER", "").split()
failures = []
ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV, **kw)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_mixed_tree(root):
    rnd = random.Random(2005)
    top = os.path.join(root, "Data")
    for size in (0, 1, 2047, 2048, 2049):
        write(os.path.join(top, "size_%d.bin" % size), rnd.randbytes(size))
    write(os.path.join(top, "big", "several MiB.dat"), rnd.randbytes(5 * 1024 * 1024 + 7))
    write(os.path.join(top, "empty.txt"), b"")
    write(os.path.join(top, "README"), b"no extension\n")
    write(os.path.join(top, "Report 2005 final.txt"), b"spaces in the name\n")
    write(os.path.join(top, ".hidden"), b"hidden file\n")
    write(os.path.join(top, ".config", "settings.ini"), b"[a]\nb=1\n")
    write(os.path.join(top, "Документы", "Отчёт за 2005 год.txt"), "Кириллица\n".encode("utf-8"))
    write(os.path.join(top, "Документы", "Пустой.dat"), b"")
    write(os.path.join(top, "Ünïcödé ñame.txt"), rnd.randbytes(3000))
    write(os.path.join(top, "Ελληνικά", "αβγ.txt"), rnd.randbytes(100))
    write(os.path.join(top, "日本語", "ファイル.bin"), rnd.randbytes(4097))
    deep = top
    for level in range(12):
        deep = os.path.join(deep, "level %02d" % level)
        write(os.path.join(deep, "file%02d.txt" % level), ("depth %d\n" % level).encode())
    for i in range(400):  # several directory blocks in one folder
        write(os.path.join(top, "many", "file number %04d.txt" % i), rnd.randbytes(i % 5 * 700))
    for i in range(150):  # a path table well over one block
        write(os.path.join(top, "folders", "Folder with a long name %03d" % i, "x.txt"), b"%d" % i)
    os.makedirs(os.path.join(top, "empty folder", "empty inside"))  # left out: no files
    return top


def source_files(top):
    """Relative path (as the Joliet tree gives it, '/'-joined, the root
    folder included) -> bytes, for every file below top."""
    files, base = {}, os.path.dirname(top)
    for dirpath, _dirs, names in os.walk(top):
        for n in names:
            full = os.path.join(dirpath, n)
            with open(full, "rb") as f:
                files[os.path.relpath(full, base)] = f.read()
    return files


def extracted_tree(root):
    """Files (relative path -> bytes) and folders (relative paths) below root."""
    files, dirs = {}, set()
    for dirpath, subdirs, names in os.walk(root):
        for d in subdirs:
            dirs.add(os.path.relpath(os.path.join(dirpath, d), root))
        for n in names:
            full = os.path.join(dirpath, n)
            with open(full, "rb") as f:
                files[os.path.relpath(full, root)] = f.read()
    return files, dirs


def extracted_files(root):
    return extracted_tree(root)[0]


def compare(reader, expected, got):
    missing = sorted(set(expected) - set(got))
    extra = sorted(set(got) - set(expected))
    if missing:
        fail("%s: missing %d files, e.g. %s" % (reader, len(missing), missing[:3]))
    if extra:
        fail("%s: unexpected %d files, e.g. %s" % (reader, len(extra), extra[:3]))
    wrong = [p for p in expected if p in got and got[p] != expected[p]]
    if wrong:
        fail("%s: %d files differ, e.g. %s" % (reader, len(wrong), wrong[:3]))
    if not (missing or extra or wrong):
        print("ok   %s: %d files byte for byte" % (reader, len(expected)))


def plain(name):
    # Version ";1" off; a file entered without extension carries a final
    # dot in the image.
    if name.endswith(";1"):
        name = name[:-2]
    return name[:-1] if name.endswith(".") else name


def read_pycdlib(image):
    """Both trees of an image through pycdlib: a dict with "files" (Joliet
    path with plain names -> bytes), "dirs" (Joliet folder paths),
    "extents" ((location, length) -> Joliet path), and "iso" and "joliet"
    (folder path -> [(identifier, is_folder, location, length)] of each
    tree), or None and the reader's complaint."""
    iso = pycdlib.PyCdlib()
    try:
        iso.open(image)
    except Exception as e:  # the reader's refusal is the finding
        return None, "pycdlib: %s" % e
    view = {"files": {}, "dirs": set(), "extents": {}, "iso": {}, "joliet": {}}
    try:
        for path, dirs, files in iso.walk(joliet_path="/"):
            entries = view["joliet"].setdefault(path, [])
            for d in dirs:
                view["dirs"].add("/".join(plain(p) for p in (path.rstrip("/") + "/" + d).lstrip("/").split("/")))
                rec = iso.get_record(joliet_path=(path.rstrip("/") + "/" + d))
                entries.append((d, True, rec.extent_location(), rec.get_data_length()))
            for f in files:
                jpath = (path.rstrip("/") + "/" + f).lstrip("/")
                rec = iso.get_record(joliet_path="/" + jpath)
                buf = io.BytesIO()
                iso.get_file_from_iso_fp(buf, joliet_path="/" + jpath)
                rel = "/".join(plain(p) for p in jpath.split("/"))
                view["files"][rel] = buf.getvalue()
                view["extents"][(rec.extent_location(), rec.get_data_length())] = rel
                entries.append((f, False, rec.extent_location(), rec.get_data_length()))
        for path, dirs, files in iso.walk(iso_path="/"):
            entries = view["iso"].setdefault(path, [])
            for name, folder in [(d, True) for d in dirs] + [(f, False) for f in files]:
                rec = iso.get_record(iso_path=(path.rstrip("/") + "/" + name))
                entries.append((name, folder, rec.extent_location(), rec.get_data_length()))
    except Exception as e:
        iso.close()
        return None, "pycdlib: %s" % e
    iso.close()
    return view, None


def check_pycdlib(image, expected, offset_blocks=0):
    view, problem = read_pycdlib(image)
    if problem:
        fail(problem)
        return
    compare("pycdlib (Joliet)", expected, view["files"])
    # The ISO 9660 tree gives the same files under their short names.
    iso_files = 0
    for path, entries in view["iso"].items():
        for f, folder, location, length in entries:
            if folder:
                continue
            iso_files += 1
            if length and (location, length) not in view["extents"]:
                fail("pycdlib: ISO file %s/%s has no Joliet twin" % (path, f))
    if iso_files != len(expected):
        fail("pycdlib: ISO tree has %d files, Joliet %d" % (iso_files, len(expected)))
    else:
        print("ok   pycdlib (ISO 9660): %d files, each the same extent as in Joliet" % iso_files)


def read_xorriso(image, tag, before=(), load=(), tolerate=()):
    """The tree xorriso extracts: (files, dirs, problems)."""
    out = os.path.join(WORK, "xorriso-" + tag)
    r = run(["xorriso", "-osirrox", "on", *before, "-indev", image, *load, "-extract", "/", out])
    text = r.stdout.decode("utf-8", "replace")
    complaints = [l for l in text.splitlines() if any(w in l for w in ("FAILURE", "SORRY", "WARNING", "MISHAP"))
                  and not any(t in l for t in tolerate)]
    problems = ["xorriso %s: rc %d %s" % (tag, r.returncode, complaints[:3])] if r.returncode or complaints else []
    run(["chmod", "-R", "u+w", out])  # xorriso extracts read-only folders
    files, dirs = extracted_tree(out)
    return files, dirs, problems


def check_xorriso(image, expected, tag, before=(), load=(), tolerate=()):
    files, _dirs, problems = read_xorriso(image, tag, before, load, tolerate)
    for p in problems:
        fail(p)
    compare("xorriso " + tag, expected, files)


def read_7z(image, tag):
    """The tree 7z extracts (its Joliet tree): (files, dirs, problems)."""
    out = os.path.join(WORK, "7z-" + tag)
    r = run(["7z", "x", "-y", "-o" + out, image])
    text = r.stdout.decode("utf-8", "replace")
    problems = []
    if r.returncode or "ERROR" in text or "WARNING" in text:
        problems.append("7z %s: rc %d %s" % (tag, r.returncode, text[-300:]))
    files, dirs = extracted_tree(out)
    return files, dirs, problems


def check_7z(image, expected, tag):
    files, _dirs, problems = read_7z(image, tag)
    for p in problems:
        fail(p)
    compare("7z " + tag, expected, files)


def check_isoinfo(image, expected, tag, session=None):
    args = ["isoinfo", "-J", "-j", "iso8859-1", "-f", "-i", image]
    if session is not None:
        args[1:1] = ["-T", str(session)]
    r = run(args)
    listed = [l for l in r.stdout.decode("latin-1").splitlines() if l]
    if r.returncode:
        fail("isoinfo %s: rc %d" % (tag, r.returncode))
        return
    ascii_expected = {p: d for p, d in expected.items() if p.isascii()}
    got = {}
    for line in listed:
        rel = "/".join(plain(p) for p in line.lstrip("/").split("/"))
        if rel in ascii_expected:
            x = run(["isoinfo", "-J", "-j", "iso8859-1", "-i", image, "-x", line] +
                    (["-T", str(session)] if session is not None else []))
            got[rel] = x.stdout
    compare("isoinfo -J %s (names in Latin)" % tag, ascii_expected, got)


def read_bsdtar(image, tag):
    """The tree bsdtar extracts, names as it gives them (a name entered
    without extension keeps its final dot): (files, dirs, problems)."""
    out = os.path.join(WORK, "bsdtar-" + tag)
    os.makedirs(out)
    r = run(["bsdtar", "-xf", image, "-C", out])
    problems = ["bsdtar %s: rc %d %s" % (tag, r.returncode, r.stdout[-300:])] if r.returncode else []
    files, dirs = extracted_tree(out)
    return files, dirs, problems


ISOINFO_ENTRY = re.compile(r"^(.)\S*\s+\d+\s+\d+\s+\d+\s+(\d+) .*?\[\s*(\d+)\s+([0-9a-fA-F]+)\]  (.*) $")


def read_isoinfo_listing(image, session=None, joliet=False, charset="cp1251"):
    """isoinfo's directory listing (-l) of one tree: folder path ->
    [(identifier, is_folder, location, length)] without "." and "..", and
    problems. Joliet names come in `charset`; what it cannot hold, isoinfo
    shows as "_"."""
    args = ["isoinfo", "-l", "-i", image]
    if joliet:
        args += ["-J", "-j", charset]
    if session is not None:
        args += ["-T", str(session)]
    r = run(args)
    listing, folder, problems = {}, None, []
    if r.returncode:
        problems.append("isoinfo -l%s: rc %d" % (" -J" if joliet else "", r.returncode))
    for line in r.stdout.decode(charset if joliet else "latin-1", "replace").splitlines():
        if line.startswith("Directory listing of "):
            folder = line[len("Directory listing of "):]
            listing.setdefault(folder, [])
            continue
        m = ISOINFO_ENTRY.match(line)
        if m and folder is not None:
            name = m.group(5)
            if name in (".", ".."):
                continue
            listing[folder].append((name, m.group(1) == "d", int(m.group(3)), int(m.group(2))))
        elif line.strip():
            problems.append("isoinfo: unexpected line %r" % line[:120])
    return listing, problems


def read_isoinfo_file(image, path, session=None, charset="cp1251"):
    """One file's bytes by its Joliet path as the listing names it."""
    args = ["isoinfo", "-J", "-j", charset, "-i", image, "-x", path.encode(charset)]
    if session is not None:
        args += ["-T", str(session)]
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=ENV).stdout


def check_bsdtar(image, expected, tag):
    files, _dirs, problems = read_bsdtar(image, tag)
    for p in problems:
        fail(p)
    # bsdtar keeps the final dot of a name entered without extension.
    got = {"/".join(plain(p) for p in k.split("/")): v for k, v in files.items()}
    compare("bsdtar " + tag, expected, got)


def build(args, tag):
    image = os.path.join(WORK, tag + ".iso")
    r = run([*WRAPPER, MKIMAGE, *args, "-o", image])
    print(r.stdout.decode("utf-8", "replace").strip())
    if r.returncode:
        fail("mkimage %s: rc %d" % (tag, r.returncode))
    return image


def main():
    top = make_mixed_tree(os.path.join(WORK, "src"))
    expected = source_files(top)

    image = build([top, "-V", "Backup 1"], "mixed")
    check_pycdlib(image, expected)
    check_xorriso(image, expected, "mixed")
    check_7z(image, expected, "mixed")
    check_isoinfo(image, expected, "mixed")
    check_bsdtar(image, expected, "mixed")

    # Without Joliet: the ISO 9660 tree alone, read through its short names.
    image = build([top, "--no-joliet"], "nojoliet")
    iso = pycdlib.PyCdlib()
    iso.open(image)
    if iso.has_joliet():
        fail("no-joliet image has a Joliet tree")
    count = sum(len(files) for _p, _d, files in iso.walk(iso_path="/"))
    iso.close()
    if count != len(expected):
        fail("no-joliet image: %d files in the ISO tree, %d expected" % (count, len(expected)))
    else:
        print("ok   pycdlib no-Joliet: %d files" % count)
    r = run(["isoinfo", "-d", "-i", image])
    if r.returncode or b"Joliet with" in r.stdout:
        fail("isoinfo -d no-joliet: %s" % r.stdout[-200:])

    # A second session starting at block 12000: read with the session
    # offset, and through a copy of its descriptors at block 0 (what the
    # write thread puts on overwritable media).
    start = 12000
    session = build([top, "-V", "Session 2", "--start", str(start)], "session")
    data = open(session, "rb").read()
    disc = os.path.join(WORK, "disc.img")
    with open(disc, "wb") as f:
        f.seek(start * 2048)
        f.write(data)
    check_isoinfo(disc, expected, "session@12000", session=start)
    check_xorriso(session, expected, "session displaced by 12000", before=["-displacement", "-%d" % start],
                  # The session alone in a file: its volume size counts from block 0 of the disc.
                  tolerate=("larger than readable size", "inspection of System Area", "outside 32 bit range"))
    header = os.path.join(WORK, "disc-header.img")
    with open(header, "wb") as f:
        f.write(data[:19 * 2048])
        f.seek(start * 2048)
        f.write(data)
    check_xorriso(header, expected, "session@12000", load=["-load", "sbsector", str(start)])
    check_pycdlib(header, expected)
    check_7z(header, expected, "session-header")

    if failures:
        print("%d FAILURES" % len(failures))
        return 1
    print("ALL READERS AGREE")
    return 0


if __name__ == "__main__":
    MKIMAGE, WORK = sys.argv[1], sys.argv[2]
    sys.exit(main())
