#!/usr/bin/python3
"""Files above 4 GiB in an image, read back by independent readers.

usage: large_file_readers.py make ROOT            a source tree below ROOT/DATA
       large_file_readers.py check IMAGE FOLDER   the image holds FOLDER at its root

"make" writes a sparse file of 4700 MiB (SIZE_ENV: LARGE_FILE_BYTES) with
marker blocks of random bytes at its start, across the end of its first
section (4 GiB - 2 KiB), across 4 GiB and at its end, beside a small tree.
"check" holds the image against the folder: isoinfo's listings of both
trees give a file above 4 GiB - 1 as consecutive records of sections of
4 GiB - 2 KiB, every record but the last marked as not the last, the
sections one after the other; pycdlib (both trees), 7z, bsdtar and
xorriso give every file back byte for byte (each compared with its source
as it streams, no copy kept); the Linux kernel's reader where a loop
mount is possible. Names in the fixture are 8.3 names, so that the ISO
9660 tree carries them upper-cased.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

import pycdlib

SECTION = 0xFFFFF800
SINGLE = 0xFFFFFFFF
CHUNK = 1 << 20
ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text, flush=True)


def ok(text):
    print("ok  ", text, flush=True)


def marker_offsets(size):
    return [0, SECTION - 1000, (1 << 32) - 500, size - 4096]


def make(root):
    size = int(os.environ.get("LARGE_FILE_BYTES", str(4700 * 1048576)))
    rnd = random.Random(28)
    top = os.path.join(root, "DATA")
    os.makedirs(os.path.join(top, "SUB"), exist_ok=True)
    big = os.path.join(top, "base.zip")
    with open(big, "wb") as f:
        f.truncate(size)
        for offset in marker_offsets(size):
            f.seek(offset)
            f.write(rnd.randbytes(4096))
    for rel, n in (("readme.txt", 1234), ("SUB/notes.txt", 5000), ("SUB/empty.dat", 0)):
        with open(os.path.join(top, rel), "wb") as f:
            f.write(rnd.randbytes(n))
    print(top)


def source_files(folder):
    """Path in the image ('/'-joined, the folder's own name first) -> local path."""
    files, base = {}, os.path.dirname(os.path.abspath(folder))
    for dirpath, _dirs, names in os.walk(folder):
        for n in names:
            full = os.path.join(dirpath, n)
            files[os.path.relpath(full, base).replace(os.sep, "/")] = full
    return files


def same_stream(read, path):
    """Reads the reader's bytes through read(n) and the source's side by
    side: None when they are equal, else where they part."""
    at = 0
    with open(path, "rb") as src:
        while True:
            want = src.read(CHUNK)
            got = b""
            while len(got) < len(want):
                part = read(len(want) - len(got))
                if not part:
                    break
                got += part
            if got != want:
                for i in range(min(len(got), len(want))):
                    if got[i] != want[i]:
                        return "differs at byte %d" % (at + i)
                return "ends at byte %d of %d" % (at + len(got), os.path.getsize(path))
            if not want:
                return None if not read(1) else "longer than its %d bytes" % at
            at += len(want)


def piped(reader, args, expected):
    """Each file through a reader that writes one file to its output."""
    bad = []
    for rel, path in sorted(expected.items()):
        p = subprocess.Popen(args(rel), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=ENV)
        problem = same_stream(p.stdout.read, path)
        p.stdout.close()
        rc = p.wait()
        if problem or rc:
            bad.append("%s: %s, rc %d" % (rel, problem or "same bytes", rc))
    if bad:
        fail("%s: %s" % (reader, "; ".join(bad)))
    else:
        ok("%s: %d files byte for byte" % (reader, len(expected)))


class Hasher:
    """A file object for pycdlib's writes that compares them with the source."""

    def __init__(self, path):
        self.src = open(path, "rb")
        self.at = 0
        self.problem = None

    def write(self, data):
        want = self.src.read(len(data))
        if self.problem is None and want != data:
            self.problem = "differs within bytes %d..%d" % (self.at, self.at + len(data))
        self.at += len(data)
        return len(data)

    def close(self):
        if self.problem is None and self.src.read(1):
            self.problem = "ends at byte %d" % self.at
        self.src.close()
        return self.problem


def check_pycdlib(image, expected):
    iso = pycdlib.PyCdlib()
    try:
        iso.open(image)
    except Exception as e:
        fail("pycdlib cannot open the image: %s" % e)
        return
    for tree in ("joliet_path", "iso_path"):
        bad = []
        for rel, path in sorted(expected.items()):
            name = "/" + rel + ";1"
            if tree == "iso_path":
                name = name.upper()
            try:
                h = Hasher(path)
                iso.get_file_from_iso_fp(h, **{tree: name})
                problem = h.close()
                rec = iso.get_record(**{tree: name})
                size = os.path.getsize(path)
                multi = bool(rec.file_flags & 0x80)
                if multi != (size > SINGLE):
                    problem = (problem or "") + " multi-extent flag %s on its first record" % multi
            except Exception as e:
                problem = "pycdlib: %s" % e
            if problem:
                bad.append("%s: %s" % (name, problem))
        if bad:
            fail("pycdlib %s: %s" % (tree, "; ".join(bad)))
        else:
            ok("pycdlib (%s): %d files byte for byte" % ("Joliet" if tree == "joliet_path" else "ISO 9660",
                                                           len(expected)))
    iso.close()


# isoinfo shows the flags byte as a signed char in a field of two: a set
# bit 7 comes out as "FFFF" and overwrites the "]" after it.
ISOINFO_ENTRY = re.compile(r"^(.)\S*\s+\d+\s+\d+\s+\d+\s+(\d+) .*?\[\s*(\d+)\s+([0-9a-fA-F]+)\]? +(.*) $")


def check_isoinfo(image, expected, joliet):
    """The records isoinfo lists for each file: one, or one per section."""
    args = ["isoinfo", "-l", "-i", image] + (["-J", "-j", "iso8859-1"] if joliet else [])
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV)
    tree = "Joliet" if joliet else "ISO 9660"
    if r.returncode:
        fail("isoinfo -l (%s): rc %d" % (tree, r.returncode))
        return
    records, folder = {}, None
    for line in r.stdout.decode("latin-1").splitlines():
        if line.startswith("Directory listing of "):
            folder = line[len("Directory listing of "):]
            continue
        m = ISOINFO_ENTRY.match(line)
        if m and folder is not None and m.group(1) != "d":
            name = m.group(5)
            name = name[:-2] if name.endswith(";1") else name
            records.setdefault(folder + name, []).append((int(m.group(3)), int(m.group(2)), int(m.group(4), 16)))
    bad = []
    for rel, path in sorted(expected.items()):
        key = "/" + (rel if joliet else rel.upper())
        got = records.get(key, [])
        size = os.path.getsize(path)
        if size <= SINGLE:
            if len(got) != 1 or got[0][1] != size:
                bad.append("%s: records %s for %d bytes" % (key, got, size))
            continue
        count = (size + SECTION - 1) // SECTION
        want_lengths = [SECTION] * (count - 1) + [size - SECTION * (count - 1)]
        if [g[1] for g in got] != want_lengths:
            bad.append("%s: sections %s, expected %s" % (key, [g[1] for g in got], want_lengths))
            continue
        if any(not (g[2] & 0x80) for g in got[:-1]) or got[-1][2] & 0x80:
            bad.append("%s: flags %s, the multi-extent bit on all but the last" % (key, [hex(g[2]) for g in got]))
        for a, b in zip(got, got[1:]):
            if b[0] != a[0] + a[1] // 2048:
                bad.append("%s: section at %d does not follow the one at %d" % (key, b[0], a[0]))
        print("     isoinfo %s %s: %s" % (tree, key, ", ".join("[%d: %d bytes]" % (g[0], g[1]) for g in got)))
    if bad:
        fail("isoinfo -l (%s): %s" % (tree, "; ".join(bad)))
    else:
        ok("isoinfo -l (%s): every file's records, sections consecutive, flags as they must be" % tree)


def check_xorriso(image, folder, expected, work):
    out = os.path.join(work, "xorriso-out")
    shutil.rmtree(out, ignore_errors=True)
    name = os.path.basename(os.path.abspath(folder))
    r = subprocess.run(["xorriso", "-osirrox", "on", "-indev", image, "-extract", "/" + name, out],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV)
    text = r.stdout.decode("utf-8", "replace")
    complaints = [l for l in text.splitlines() if any(w in l for w in ("FAILURE", "SORRY", "MISHAP"))]
    bad = ["rc %d %s" % (r.returncode, complaints[:3])] if r.returncode or complaints else []
    for rel, path in sorted(expected.items()):
        got = os.path.join(out, rel.split("/", 1)[1])
        if not os.path.exists(got):
            bad.append("%s missing" % rel)
            continue
        with open(got, "rb") as f:
            problem = same_stream(f.read, path)
        if problem:
            bad.append("%s: %s" % (rel, problem))
        if os.path.getsize(path) > (1 << 30):
            os.remove(got)  # no second copy of a large file left on the disk
    subprocess.run(["chmod", "-R", "u+w", out])
    shutil.rmtree(out, ignore_errors=True)
    if bad:
        fail("xorriso: %s" % "; ".join(bad))
    else:
        ok("xorriso: %d files byte for byte" % len(expected))


def check_kernel(image, expected, work):
    mnt = os.path.join(work, "mnt")
    os.makedirs(mnt, exist_ok=True)
    r = subprocess.run(["mount", "-o", "loop,ro", image, mnt], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode:
        print("skip  the Linux kernel's reader: no loop mount here (%s)" %
              r.stdout.decode("utf-8", "replace").strip().splitlines()[0], flush=True)
        return
    try:
        bad = []
        for rel, path in sorted(expected.items()):
            got = os.path.join(mnt, rel.split("/", 1)[1])
            with open(got, "rb") as f:
                problem = same_stream(f.read, path)
            if problem:
                bad.append("%s: %s" % (rel, problem))
        if bad:
            fail("Linux kernel: %s" % "; ".join(bad))
        else:
            ok("Linux kernel (loop mount): %d files byte for byte" % len(expected))
    finally:
        subprocess.run(["umount", mnt])


def check(image, folder):
    expected = source_files(folder)
    if not any(os.path.getsize(p) > SINGLE for p in expected.values()):
        fail("the folder has no file above 4 GiB - 1")
    work = tempfile.mkdtemp(prefix="large-readers.", dir=os.path.dirname(os.path.abspath(image)))
    try:
        check_isoinfo(image, expected, joliet=False)
        check_isoinfo(image, expected, joliet=True)
        check_pycdlib(image, expected)
        piped("7z", lambda rel: ["7z", "x", "-so", image, rel], expected)
        piped("bsdtar", lambda rel: ["bsdtar", "-xOf", image, rel], expected)
        check_xorriso(image, folder, expected, work)
        check_kernel(image, expected, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d FAILURES" % len(failures))
        return 1
    print("ALL READERS AGREE")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
        sys.exit(0)
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
