#!/usr/bin/python3
"""Random source trees for the data-integrity test, the same for one seed.

usage: random_tree.py SEED ROOT [--ascii]

Writes two backups below ROOT: s1/ (the first session) and s2/ (what the
same user backs up next time: the same item names, some files changed,
added or gone, plus an item of its own). Prints one line per
listed item, "SESSION<TAB>PATH" (SESSION 1 or 2, PATH the native path of a
folder or a file as a script lists it).

What the trees hold, drawn from the seed: the sizes 0, 1, 2047, 2048, 2049
and block and transfer boundaries, random sizes up to a few MiB and a few
larger files; names in Latin, Cyrillic, Greek, CJK, accented Latin, with
spaces, several dots, no extension, leading dots (hidden), and lengths
around the longest accepted (108 characters for a file, 109 for a folder);
names that collide without regard to case or that map to the same 8.3
name; folders many levels deep, empty files, empty folders, and folders of
hundreds of files. Top-level items may come from different places under
the same last name (their folders merge on the disc) or carry long names
from different folders (their 8.3 names are made separately).

--ascii keeps every name in printable ASCII (a Wine prefix without a
UTF-8 locale of the language maps other names to '?').
"""
import os
import random
import shutil
import sys

LATIN = ["Report", "data", "Backup", "archive", "Zhurnal", "base", "notes", "Документ", "index", "Final",
         "copy", "Invoice", "readme", "Scan", "budget", "Q3", "config", "Lager", "export", "log"]
CYRILLIC = ["Отчёт", "Бухгалтерия", "Журнал операций", "склад", "Прайс-лист", "Касса", "ЗАРПЛАТА",
            "Основные средства", "ёлка", "Щука", "Ъ", "база данных"]
OTHER = ["Ελληνικά", "αβγ δ", "日本語", "ファイル", "中文资料", "Ünïcödé", "ñandú", "Ærø", "İstanbul",
         "Łódź", "ß-straße", "한국어", "עברית", "عربي", "ǅungla", "📁 архив", "𝄞 notes"]
EXTS = ["txt", "dbf", "1cd", "md", "bin", "dat", "ert", "mxl", "xml", "csv", "tar.gz", "", "TXT", "Doc",
        "jpeg", "html", "cdx", "a", "longext"]
PUNCT = " -_()!#$%&'+,=@[]^`{}~."
EXACT_SIZES = [0, 1, 2047, 2048, 2049, 4095, 4096, 32767, 65535, 65536, 65537, 131072 + 1]


def utf16_length(name):
    return len(name.encode("utf-16-le")) // 2


class Tree:
    def __init__(self, rnd, ascii_only):
        self.rnd = rnd
        self.ascii = ascii_only

    def word(self):
        r = self.rnd.random()
        if self.ascii or r < 0.55:
            w = self.rnd.choice(LATIN)
            if self.ascii and not w.isascii():
                w = "Dokument"
        elif r < 0.8:
            w = self.rnd.choice(CYRILLIC)
        else:
            w = self.rnd.choice(OTHER)
        if self.rnd.random() < 0.2:
            w += self.rnd.choice(PUNCT.strip(".")) + str(self.rnd.randrange(1000))
        return w

    def base_name(self):
        parts = [self.word() for _ in range(self.rnd.choice([1, 1, 1, 2, 3]))]
        name = self.rnd.choice([" ", " ", "_", ".", "-"]).join(parts)
        return name.strip(" .") or "x"

    def file_name(self):
        r = self.rnd.random()
        if r < 0.08:
            return "." + self.base_name()            # hidden, no extension of its own
        if r < 0.13:
            return self.base_name()                  # no extension
        ext = self.rnd.choice(EXTS)
        name = self.base_name() + ("." + ext if ext else "")
        return name

    def long_name(self, length, folder):
        """A name of exactly `length` UTF-16 characters (the extension
        included), within the 255 bytes a Linux name may take."""
        ext = "" if folder else self.rnd.choice([".txt", ".dbf", ""])
        if not ext and not folder:
            length -= 1  # the disc name gets a final dot
        body = ""
        while utf16_length(body) < length - len(ext):
            body += self.word() + " "
        body = body.replace(" ", "_") if self.rnd.random() < 0.3 else body
        while utf16_length(body) > length - len(ext):
            body = body[:-1]
        body = body.rstrip(" .")
        while utf16_length(body) < length - len(ext):
            body += "x"
        name = body + ext
        if len(name.encode("utf-8")) > 255:
            return None
        return name

    def size(self):
        r = self.rnd.random()
        if r < 0.25:
            return self.rnd.choice(EXACT_SIZES)
        if r < 0.85:
            return self.rnd.randrange(0, 48 * 1024)
        if r < 0.97:
            return self.rnd.randrange(48 * 1024, 1536 * 1024)
        return self.rnd.randrange(1536 * 1024, 3 * 1024 * 1024)


def list_safe(name):
    """A top-level item's name as a list text can carry it: commas and
    line breaks separate items, quotes and semicolons are removed."""
    return "".join("_" if c in ',;"' else c for c in name)


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def variants(tree, name):
    """Names that collide with `name` on the disc: another case of its
    ASCII letters; for a long name a sibling with the same 8.3 start."""
    out = []
    flipped = "".join(c.lower() if c.isupper() and c.isascii() else c.upper() if c.isascii() else c for c in name)
    if flipped != name:
        out.append(flipped)
    stem, dot, ext = name.rpartition(".")
    if dot and stem:
        out.append(stem + " (2)." + ext)
    return out


def fill_folder(tree, path, depth, budget, plan):
    """Files and sub-folders below `path`; `budget` is a list of one byte
    count left for the whole tree."""
    rnd = tree.rnd
    os.makedirs(path, exist_ok=True)
    taken = set()

    def free(name):
        # Linux sees the names as they are; two case variants of one name
        # are wanted on purpose, an exact duplicate is not.
        return name not in taken and name not in (".", "..")

    n_files = rnd.choice([0, 1, 2, 3, 4, 6, 9])
    if plan.pop("many", False):
        n_files = rnd.randrange(250, 600)
    for _ in range(n_files):
        name = tree.file_name()
        if not free(name):
            continue
        taken.add(name)
        size = min(tree.size(), max(0, budget[0]))
        budget[0] -= size
        write_file(os.path.join(path, name), rnd.randbytes(size))
        if rnd.random() < 0.08:
            for v in variants(tree, name)[:1]:
                if free(v):
                    taken.add(v)
                    write_file(os.path.join(path, v), rnd.randbytes(rnd.randrange(3000)))
    # Names around the longest accepted.
    if rnd.random() < 0.3:
        for length in rnd.sample([100, 107, 108, 109, 110, 112], 2):
            name = tree.long_name(length, folder=False)
            if name and free(name):
                taken.add(name)
                write_file(os.path.join(path, name), rnd.randbytes(rnd.randrange(5000)))
    if rnd.random() < 0.15:
        # A run of names sharing their first letters and extension: 8.3 names ~1, ~2, ... ~12.
        stem = rnd.choice(["Quarterly report", "Снимок экрана", "Scan of page"])
        if tree.ascii and not stem.isascii():
            stem = "Snapshot"
        for i in range(rnd.randrange(3, 13)):
            name = "%s %d.txt" % (stem, i)
            if free(name):
                taken.add(name)
                write_file(os.path.join(path, name), rnd.randbytes(rnd.randrange(100)))
    if rnd.random() < 0.05:
        os.makedirs(os.path.join(path, "Empty folder %d" % rnd.randrange(100)), exist_ok=True)
    if rnd.random() < 0.05:
        os.makedirs(os.path.join(path, "empty", "empty inside"), exist_ok=True)

    if depth <= 0:
        return
    n_dirs = rnd.choice([0, 0, 1, 1, 2, 3])
    if plan.get("deep") and depth > 1:
        n_dirs = max(1, n_dirs)
    for i in range(n_dirs):
        r = rnd.random()
        if r < 0.08:
            name = tree.long_name(rnd.choice([100, 108, 109, 110, 111]), folder=True)
        elif r < 0.15:
            name = "." + tree.base_name()
        else:
            name = tree.base_name()
        if not name or not free(name):
            continue
        taken.add(name)
        fill_folder(tree, os.path.join(path, name), depth - 1 if (i == 0 or not plan.get("deep")) else min(depth - 1, 2),
                    budget, plan)
        if rnd.random() < 0.1:
            # The same folder name in another case: merged on the disc.
            for v in variants(tree, name)[:1]:
                if free(v) and not v.endswith(")"):
                    taken.add(v)
                    fill_folder(tree, os.path.join(path, v), 1, budget, {})


def first_session(tree, root):
    rnd = tree.rnd
    items = []
    deep = rnd.random() < 0.4
    # One or two folders with the bulk of the data.
    for k in range(rnd.choice([1, 2])):
        name = list_safe(tree.base_name()) if k else rnd.choice(["DATA", "Бухгалтерия 2005", "1Cv77 base", "Backup.2005"])
        if tree.ascii and not name.isascii():
            name = "Buhgalteria 2005"
        folder = os.path.join(root, "from%d" % k, name)
        plan = {"many": rnd.random() < 0.5, "deep": deep}
        fill_folder(tree, folder, rnd.randrange(12, 20) if deep else rnd.randrange(2, 6), [rnd.randrange(2, 9) << 20],
                    plan)
        items.append(folder)
    # A larger file beyond the read-ahead cache.
    if rnd.random() < 0.6:
        big = os.path.join(items[0], "large %d.bin" % rnd.randrange(100))
        write_file(big, rnd.randbytes(rnd.randrange(4, 9) << 20 | rnd.randrange(2048)))
    # Another folder of the same last name from elsewhere: merged on the disc.
    if rnd.random() < 0.35:
        last = os.path.basename(items[0])
        other = os.path.join(root, "elsewhere", last.upper() if rnd.random() < 0.5 else last)
        fill_folder(tree, other, 1, [1 << 20], {})
        items.append(other)
    # Files listed by themselves, some from different folders with names
    # whose 8.3 forms are made apart and come out the same.
    for k in range(rnd.choice([0, 1, 2, 3])):
        name = rnd.choice(["Report for 2005.txt", "Report for 2006.txt", "Отчёт.txt", "1Cv7.MD", "README",
                           "Журнал операций.dbf", "notes.txt", "NOTES.TXT"])
        if tree.ascii and not name.isascii():
            name = "Zhurnal %d.dbf" % k
        path = os.path.join(root, "file%d" % k, name)
        write_file(path, rnd.randbytes(tree.size()))
        items.append(path)
    rnd.shuffle(items)
    return items


def second_session(tree, root1, root2, items1):
    """The next backup: the same items copied and changed, and one more."""
    rnd = tree.rnd
    items = []
    for item in items1:
        target = os.path.join(root2, os.path.relpath(item, root1))
        if os.path.isdir(item):
            shutil.copytree(item, target)
            for dirpath, _dirs, names in os.walk(target):
                for n in names:
                    p = os.path.join(dirpath, n)
                    r = rnd.random()
                    if r < 0.1:
                        os.remove(p)
                    elif r < 0.25:
                        write_file(p, rnd.randbytes(tree.size()))
                    elif r < 0.3:
                        with open(p, "ab") as f:
                            f.write(b"appended")
            fill_folder(tree, os.path.join(target, "new %d" % rnd.randrange(1000)), 2, [1 << 20], {})
        else:
            write_file(target, rnd.randbytes(tree.size()))
        items.append(target)
    extra = os.path.join(root2, "added", list_safe(tree.base_name()))
    fill_folder(tree, extra, 2, [2 << 20], {})
    items.append(extra)
    return items


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    ascii_only = "--ascii" in sys.argv
    seed, root = int(args[0]), args[1]
    tree = Tree(random.Random(seed), ascii_only)
    if os.path.exists(root):
        shutil.rmtree(root)
    root1, root2 = os.path.join(root, "s1"), os.path.join(root, "s2")
    items1 = first_session(tree, root1)
    items2 = second_session(tree, root1, root2, items1)
    for session, items in ((1, items1), (2, items2)):
        for item in items:
            print("%d\t%s" % (session, item))


if __name__ == "__main__":
    main()
