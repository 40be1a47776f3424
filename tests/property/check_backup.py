#!/usr/bin/python3
"""One session of a backup read back by independent readers and compared
with its sources.

usage: check_backup.py JOB.json

The job (written by the data-integrity test) names
  tag       what is checked, printed with every finding (seed, medium, session)
  image     the recorder's disc.img or an ISO image file
  start     the session's first block (0 for an image file)
  items     the folders and files the script listed, as native paths
  refused   the entries the operation log names as not added (native
            paths, or a bare name for a top-level folder)
  readers   any of xorriso, isoinfo (disc images: both take the start
            block) and 7z, bsdtar, pycdlib (image files)
  work      a scratch folder
  save_extents / check_extents (optional): a file to write the extents of
            every file of the session into (with a digest of the image's
            bytes there), or to check that those bytes are unchanged

What the session must hold: every listed folder in the root under its own
name with everything in it, every listed file in the root; folders of the
same name without regard to ASCII case merged into one; the entries the log
names missing, and only those, each for a reason the log can give (a file
name of 109 UTF-16 characters or more with its final dot, a folder name of
110 or more, or another entry of the same name kept in the folder); folders
left without entries gone, except the listed ones. Every file with its own
name (case kept), size and bytes; nothing else. The ISO 9660 tree: the same
files at the same extents, identifiers valid and unique in each folder.

Exit status 0 when everything agrees; every finding is printed as
"FAIL [tag] ..." with the path concerned.
"""
import collections
import hashlib
import json
import os
import random
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "readers"))
import image_readers as readers  # noqa: E402

FILE_NAME_LIMIT = 109   # UTF-16 characters (with the final dot) from which a file is refused
FOLDER_NAME_LIMIT = 110
MAX_ISO_IDENTIFIER = 31
# What an ISO 9660 identifier written here may hold besides letters and digits:
# the characters Windows puts into 8.3 names and the file separator.
ISO_EXTRA = set("_~!#$%&'()-@^`{}.")

findings = []
TAG = ""


def fail(text):
    findings.append(text)
    print("FAIL [%s] %s" % (TAG, text))


def upper_ascii(s):
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in s)


def utf16_length(name):
    return len(name.encode("utf-16-le")) // 2


def disc_file_name(name):
    # A file without extension is entered with a final dot.
    return name if "." in name else name + "."


def key_of(name, is_file):
    # A file and a folder whose names differ only in ASCII case or in the
    # final dot of a file without extension are one name to a reader.
    return upper_ascii(name)


def latin_view(name):
    # isoinfo shows Joliet names through a code page, and what the code page
    # cannot hold comes out as some byte of it: names are compared with
    # every non-ASCII character as "_" on both sides (two for a character
    # beyond the 16-bit range, which Joliet writes as a surrogate pair).
    return "".join(c if c.isascii() else "__" if ord(c) > 0xFFFF else "_" for c in name)


class Folder:
    def __init__(self, source, name, listed=False):
        self.sources = [source]
        self.names = {name}
        self.listed = listed
        self.children = {}  # key -> Folder or File


class File:
    def __init__(self, source, name):
        self.source, self.name = source, name


# ---- what the session must hold ----

def expected_tree(items, refused):
    root = Folder(None, "")
    pending = []  # refusals to judge once every kept entry is known

    def refused_here(path, name):
        return path in refused or (name in refused and path in top_items)

    def add_folder(parent, path, name, listed):
        if refused_here(path, name):
            refused_seen.add(path if path in refused else name)
            pending.append((parent, path, name, False))
            return
        if not listed and utf16_length(name) >= FOLDER_NAME_LIMIT:
            fail("folder name of %d characters was taken: %s" % (utf16_length(name), path))
        key = key_of(name, False)
        node = parent.children.get(key)
        if isinstance(node, File):
            fail("a folder and a file of one name both kept: %s and %s" % (path, node.source))
            return
        if node is None:
            node = parent.children[key] = Folder(path, name, listed)
        else:
            node.sources.append(path)
            node.names.add(name)
            node.listed = node.listed or listed
        names = sorted(os.listdir(path))
        for n in names:
            p = os.path.join(path, n)
            if os.path.isdir(p):
                add_folder(node, p, n, False)
        for n in names:
            p = os.path.join(path, n)
            if not os.path.isdir(p):
                add_file(node, p, n)

    def add_file(parent, path, name):
        if path in refused:
            refused_seen.add(path)
            pending.append((parent, path, name, True))
            return
        if utf16_length(disc_file_name(name)) >= FILE_NAME_LIMIT:
            fail("file name of %d characters was taken: %s" % (utf16_length(disc_file_name(name)), path))
        key = key_of(name, True)
        if key in parent.children:
            other = parent.children[key]
            fail("two entries of one name kept: %s and %s" % (path, other.source if isinstance(other, File) else other.sources[0]))
            return
        parent.children[key] = File(path, name)

    top_items = set(items)
    refused_seen = set()
    for item in items:
        if os.path.isdir(item):
            add_folder(root, item, os.path.basename(item), True)
    for item in items:
        if not os.path.isdir(item):
            add_file(root, item, os.path.basename(item))

    # Each refusal needs a reason the log can give.
    for parent, path, name, is_file in pending:
        length = utf16_length(disc_file_name(name) if is_file else name)
        too_long = length >= (FILE_NAME_LIMIT if is_file else FOLDER_NAME_LIMIT)
        twin = parent.children.get(key_of(name, is_file))
        if not too_long and twin is None:
            fail("refused without a reason (no other entry of its name, %d characters): %s" % (length, path))
    for r in sorted(refused - refused_seen):
        fail("the log names an entry that is no source of this session: %s" % r)

    def prune(node):
        for key in list(node.children):
            child = node.children[key]
            if isinstance(child, Folder):
                prune(child)
                if not child.children and not child.listed:
                    del node.children[key]
    prune(root)
    return root


def count(node):
    files = folders = size = 0
    for child in node.children.values():
        if isinstance(child, File):
            files += 1
            size += os.path.getsize(child.source)
        else:
            folders += 1
            f, d, s = count(child)
            files, folders, size = files + f, folders + d, size + s
    return files, folders, size


# ---- a reader's view against it ----

def reader_tree(reader, files, dirs):
    """The reader's paths as a tree of keys: key -> [display name, bytes
    (None for a folder), children]."""
    root = {}

    def walk(parts, is_file):
        node = root
        for i, part in enumerate(parts):
            last = i == len(parts) - 1
            name = readers.plain(part)
            key = key_of(name, is_file and last)
            entry = node.get(key)
            if entry is None:
                entry = node[key] = [name, None, {}]
            elif entry[0] != name or (last and is_file):
                # Two entries of one name to a reader, or a file where a folder is.
                fail("%s: two entries of one name: %s" % (reader, "/".join(parts[:i + 1])))
            node = entry[2]
            if last:
                return entry
    for d in sorted(dirs):
        walk(d.split("/"), False)
    for f, data in files.items():
        entry = walk(f.split("/"), True)
        entry[1] = data
    return root


def bsdtar_name(name, is_file):
    # libarchive keeps 206 bytes of a Joliet identifier (103 characters,
    # the version ";1" included) and drops the version.
    shown = utf16_cut(disc_file_name(name) + ";1" if is_file else name, 103)
    return readers.plain(shown.split(";")[0] if is_file else shown)


def utf16_cut(name, n):
    out, used = "", 0
    for c in name:
        used += 2 if ord(c) > 0xFFFF else 1
        if used > n:
            break
        out += c
    return out


def compare_tree(reader, expected, got, path="", shown_as=lambda name, is_file: name, beyond=lambda path: False):
    """The reader's tree against the expected one; shown_as gives the name
    a reader is known to show for a source name, beyond tells the paths a
    reader is known not to give."""
    for key, child in expected.children.items():
        is_file = isinstance(child, File)
        if beyond((path + "/" + (child.name if is_file else sorted(child.names)[0])).lstrip("/")):
            continue
        if is_file:
            key = key_of(shown_as(child.name, True), True)
        else:
            key = key_of(shown_as(sorted(child.names)[0], False), False)
        entry = got.get(key)
        shown = path + "/" + (child.name if isinstance(child, File) else sorted(child.names)[0])
        if entry is None:
            fail("%s: missing %s (source %s)" % (reader, shown.lstrip("/"),
                                                child.source if isinstance(child, File) else child.sources[0]))
            continue
        name, data, children = entry
        if isinstance(child, File):
            if data is None:
                fail("%s: %s is a folder, the source is a file" % (reader, shown))
                continue
            if name != shown_as(child.name, True):
                fail("%s: file shown as %r, source name %r" % (reader, name, child.name))
            with open(child.source, "rb") as f:
                source = f.read()
            if len(data) != len(source):
                fail("%s: size %d instead of %d: %s" % (reader, len(data), len(source), child.source))
            elif data != source:
                at = next(i for i in range(len(data)) if data[i] != source[i])
                fail("%s: bytes differ from offset %d: %s" % (reader, at, child.source))
        else:
            if data is not None:
                fail("%s: %s is a file, the source is a folder" % (reader, shown))
                continue
            if name not in {shown_as(n, False) for n in child.names}:
                fail("%s: folder shown as %r, source names %s" % (reader, name, sorted(child.names)))
            compare_tree(reader, child, children, path + "/" + name, shown_as, beyond)
    known = {key_of(shown_as(c.name, True), True) if isinstance(c, File) else
             key_of(shown_as(sorted(c.names)[0], False), False) for c in expected.children.values()}
    for key, (name, data, _children) in got.items():
        if key not in known:
            fail("%s: unexpected %s %s" % (reader, "file" if data is not None else "folder", (path + "/" + name).lstrip("/")))


def expected_paths(node, view, prefix=""):
    """Every path of the tree as a set of (view(path) upper-cased, is_file,
    size), for readers that show names through a code page."""
    out = collections.Counter()
    for child in node.children.values():
        if isinstance(child, File):
            out[(upper_ascii(view(prefix + "/" + disc_file_name(child.name))), True, os.path.getsize(child.source))] += 1
        else:
            name = sorted(child.names)[0]
            out[(upper_ascii(view(prefix + "/" + name)), False, 0)] += 1
            out.update(expected_paths(child, view, prefix + "/" + name))
    return out


# ---- the ISO 9660 tree ----

def iso_identifier_problem(ident, is_folder):
    if is_folder:
        name = ident
    else:
        if not ident.endswith(";1"):
            return "no version ;1"
        name = ident[:-2]
    if not name:
        return "empty"
    if len(name) > MAX_ISO_IDENTIFIER:
        return "%d characters" % len(name)
    for c in name:
        if not ("A" <= c <= "Z" or "0" <= c <= "9" or c in ISO_EXTRA):
            return "character %r" % c
    if is_folder and ";" in name:
        return "version in a folder name"
    return None


def check_iso_tree(reader, iso_listing, joliet_listing):
    """Identifiers valid and unique per folder; the same files at the same
    extents as the Joliet tree, folder by folder."""
    bad = 0
    for folder, entries in iso_listing.items():
        seen = {}
        for ident, is_folder, _loc, _len in entries:
            problem = iso_identifier_problem(ident, is_folder)
            if problem and bad < 10:
                bad += 1
                fail("%s: ISO 9660 identifier %r in %s: %s" % (reader, ident, folder, problem))
            canonical = ident[:-2] if ident.endswith(";1") else ident
            canonical = canonical[:-1] if canonical.endswith(".") else canonical
            if canonical in seen:
                fail("%s: ISO 9660 name %r twice in %s (%r)" % (reader, ident, folder, seen[canonical]))
            seen[canonical] = ident

    def shape(listing):
        return collections.Counter(
            (frozenset(collections.Counter((loc, length) for _i, d, loc, length in entries if not d).items()),
             sum(1 for e in entries if e[1]))
            for entries in listing.values())
    if shape(iso_listing) != shape(joliet_listing):
        iso_files = sum(1 for es in iso_listing.values() for e in es if not e[1])
        joliet_files = sum(1 for es in joliet_listing.values() for e in es if not e[1])
        fail("%s: the ISO 9660 tree does not give the Joliet tree's folders and extents "
             "(%d folders %d files against %d folders %d files)" %
             (reader, len(iso_listing), iso_files, len(joliet_listing), joliet_files))


# ---- readers ----

def check_isoinfo(job, expected, session):
    image = job["image"]
    joliet, problems = readers.read_isoinfo_listing(image, session, joliet=True)
    iso, problems2 = readers.read_isoinfo_listing(image, session, joliet=False)
    for p in problems + problems2:
        fail(p)
    got = collections.Counter()
    actual = {}
    for folder, entries in joliet.items():
        for ident, is_folder, _loc, length in entries:
            path = folder.rstrip("/") + "/" + (ident[:-2] if ident.endswith(";1") else ident)
            k = (upper_ascii(latin_view(path)), not is_folder, 0 if is_folder else length)
            got[k] += 1
            actual.setdefault(k, path)
    want = expected_paths(expected, latin_view)
    for k in sorted(want - got):
        fail("isoinfo: missing %s %s (size %d)" % ("file" if k[1] else "folder", k[0], k[2]))
    for k in sorted(got - want):
        fail("isoinfo: unexpected %s %s (size %d)" % ("file" if k[1] else "folder", k[0], k[2]))
    check_iso_tree("isoinfo", iso, joliet)
    # A sample of files byte for byte through isoinfo itself.
    sources = {}

    def collect(node, prefix):
        for child in node.children.values():
            if isinstance(child, File):
                p = prefix + "/" + disc_file_name(child.name)
                if p.isascii():
                    sources[(upper_ascii(p), True, os.path.getsize(child.source))] = child.source
            else:
                collect(child, prefix + "/" + sorted(child.names)[0])
    collect(expected, "")
    sample = sorted(k for k in sources if k in actual)
    random.Random(len(sample)).shuffle(sample)
    for k in sample[:12]:
        data = readers.read_isoinfo_file(image, actual[k] + ";1", session)
        with open(sources[k], "rb") as f:
            if data != f.read():
                fail("isoinfo -x: bytes differ: %s" % sources[k])
    return joliet


def check_reader(name, job, expected):
    image, start = job["image"], job["start"]
    readers.WORK = os.path.join(job["work"], name)
    os.makedirs(readers.WORK, exist_ok=True)
    if name == "xorriso":
        load = ["-load", "sbsector", str(start)] if start else []
        # A name beyond the 16-bit range is written as a surrogate pair, as
        # Windows gives it; xorriso reads it right and says so.
        files, dirs, problems = readers.read_xorriso("stdio:" + image, "session", load=load,
                                                     tolerate=("valid only with character set UTF-16",
                                                               "not suitable for Joliet character set UCS-2"))
    elif name == "7z":
        files, dirs, problems = readers.read_7z(image, "image")
    elif name == "bsdtar":
        files, dirs, problems = readers.read_bsdtar(image, "image")
    elif name == "pycdlib":
        view, problem = readers.read_pycdlib(image)
        if problem:
            fail(problem)
            return
        files, dirs, problems = view["files"], view["dirs"], []
        iso = {("/" + p.strip("/")) if p.strip("/") else "/": entries for p, entries in view["iso"].items()}
        joliet = view["joliet"]
        check_iso_tree("pycdlib", iso, joliet)
    elif name == "isoinfo":
        check_isoinfo(job, expected, start if start else None)
        return
    else:
        fail("no such reader: %s" % name)
        return
    if name == "bsdtar":
        # libarchive gives no path of 1024 bytes or more in UTF-16 and stops
        # reading there ("Pathname is too long").
        beyond = [p for p in expected_paths(expected, lambda n: n) if len(p[0].encode("utf-16-le")) >= 1024 + 2]
        if beyond and any("Pathname is too long" in p for p in problems):
            print("note [%s] bsdtar: not compared, %d paths beyond its limit" % (TAG, len(beyond)))
            return
        for p in problems:
            fail(p)
        compare_tree(name, expected, reader_tree(name, files, dirs), shown_as=bsdtar_name)
    else:
        for p in problems:
            fail(p)
        compare_tree(name, expected, reader_tree(name, files, dirs))


# ---- extents of a session, for a later look at the same blocks ----

def file_extents(job):
    joliet, problems = readers.read_isoinfo_listing(job["image"], job["start"] or None, joliet=True)
    for p in problems:
        fail(p)
    return sorted({(loc, length) for entries in joliet.values() for _i, d, loc, length in entries if not d and length})


def digest(image, loc, length):
    with open(image, "rb") as f:
        f.seek(loc * 2048)
        return hashlib.sha256(f.read(length)).hexdigest()


def main():
    global TAG
    with open(sys.argv[1], encoding="utf-8") as f:
        job = json.load(f)
    TAG = job["tag"]
    refused = set(job.get("refused", []))
    expected = expected_tree(job["items"], refused)
    for name in job["readers"]:
        check_reader(name, job, expected)
    if job.get("save_extents"):
        with open(job["save_extents"], "w") as f:
            json.dump([[loc, length, digest(job["image"], loc, length)] for loc, length in file_extents(job)], f)
    if job.get("check_extents"):
        with open(job["check_extents"]) as f:
            saved = json.load(f)
        changed = [(loc, length) for loc, length, d in saved if digest(job["image"], loc, length) != d]
        for loc, length in changed[:10]:
            fail("the earlier session's file at block %d (%d bytes) changed" % (loc, length))
        if not changed:
            print("ok   [%s] %d files of the earlier session unchanged in place" % (TAG, len(saved)))
    files, folders, size = count(expected)
    if findings:
        print("%d FINDINGS [%s]" % (len(findings), TAG))
        return 1
    print("ok   [%s] %s: %d files (%d bytes), %d folders, %d refused as the log says" %
          (TAG, ",".join(job["readers"]), files, size, folders, len(refused)))
    print("COMPARED files=%d bytes=%d readers=%d" % (files, size, len(job["readers"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
