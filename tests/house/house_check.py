#!/usr/bin/env python3
"""The house rules of the product's source folders, read from the files.

  house_check.py [REPO_ROOT]

Reads every product file (frame/ service/ device/ image/ recording/
launcher/ platform/, their tests/ folders aside) and reports, as
FILE:LINE: TEXT, each

  - include from a folder to one it may not reach: the folders stand in the
    order platform < device < image < recording < service < frame/com;
    frame/ (com aside) lies above platform and below service; launcher/
    reaches platform only; no product file reaches outside the product;
  - circle of includes between files;
  - <windows.h> outside platform/win32, frame/com and launcher/;
  - file, class, struct, union, enum, namespace or alias whose name carries
    one of the unit names the product left behind (string literals and
    comments do not count: a registered window class keeps its text);
  - name of a test stand-in or hook (*ForTests, StandIn*) in the code:
    those live in tests/standins;
  - link of one folder's library (ark_<folder> in CMakeLists.txt) to a
    folder it may not include: the build must not declare an arrow the
    code may not have.

Offences listed in KNOWN are printed as known and do not fail the check;
each names the change that removes it. Exit status 0 when nothing else is
found, 1 otherwise.
"""

import os
import re
import sys

PRODUCT_FOLDERS = ("frame", "service", "device", "image", "recording", "launcher", "platform")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".rc", ".inc")

# What each folder may include, its own files among them.
MAY_INCLUDE = {
    "platform": {"platform"},
    "device": {"platform", "device"},
    "image": {"platform", "device", "image"},
    "recording": {"platform", "device", "image", "recording"},
    "frame": {"platform", "frame"},
    "service": {"platform", "device", "image", "recording", "frame", "service"},
    "frame/com": {"platform", "device", "image", "recording", "frame", "service", "frame/com"},
    "launcher": {"platform", "launcher"},
}

# <windows.h> is written in these folders only.
WINDOWS_H_FOLDERS = ("platform/win32/", "frame/com/", "launcher/")

# Unit names that only an old description of the product explains.
OLD_NAMES = ("zoZovEvu", "VARIZedazu", "Tdatamod", "mcdb", "mbCDBC", "mbASPI", "mbSPTI", "mbConst",
             "mbISOLib", "mbStreamEx", "mbCache", "uMain", "TfMain", "TThWrite", "TCacheThread", "TFPList",
             "TEjectCD", "datamodule", "FPList", "ObjClass", "AddInLib", "TDEntry", "TFEntry")

# Names of test stand-ins and hooks: they live in tests/standins, never in
# the product (the libraries the DLL links carry none).
TEST_HOOK = re.compile(r"\b(\w*(?:ForTests|StandIn)\w*)\b")

# Offences present on main while the moves that remove them are under way:
# (file, text of the offence) -> what removes it. Empty when the house is
# clean.
KNOWN = {
}


def folder_of(rel):
    """The house folder of a repository path, or None outside the product."""
    parts = rel.split("/")
    if parts[0] not in PRODUCT_FOLDERS or "tests" in parts[:-1]:
        return None
    if parts[0] == "frame" and len(parts) > 2 and parts[1] == "com":
        return "frame/com"
    return parts[0]


def product_files(root):
    found = []
    for top in PRODUCT_FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if d != "tests")
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    found.append(os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/"))
    return found


def strip_comments(text, strings_too):
    """The text with comments (and, when asked, string and character
    literals) blanked out; line breaks stay, so line numbers hold."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]) if strings_too else text[i:j])
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(re.sub(r"[^\n]", " ", text[i:j]) if strings_too else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^">\n]+)[">]', re.M)
TYPE_NAME = re.compile(
    r"\b(?:class|struct|union|enum(?:[ \t]+(?:class|struct))?|namespace|using)[ \t\n]+"
    r"(?:__attribute__[ \t]*\(\(.*?\)\)[ \t\n]*|alignas[ \t]*\([^)]*\)[ \t\n]*)*([A-Za-z_]\w*)")
TYPEDEF_NAME = re.compile(r"\btypedef\b(?:[^;{}]|\{[^{}]*\})*?\b([A-Za-z_]\w*)[ \t\n]*(?:\[[^\]]*\][ \t\n]*)*;")


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def old_name_in(name):
    low = name.lower()
    for old in OLD_NAMES:
        if old.lower() in low:
            return old
    return None


class House:
    def __init__(self, root):
        self.root = root
        self.files = product_files(root)
        self.offences = []  # (file, line, text)
        self.edges = {}     # file -> [(included file, line)]

    def offend(self, rel, line, text):
        self.offences.append((rel, line, text))

    def resolve(self, rel, target):
        """The repository path a quoted include names: beside the file
        first, then from the repository root; None when neither exists."""
        here = os.path.dirname(rel)
        for candidate in (os.path.normpath(os.path.join(here, target)), os.path.normpath(target)):
            candidate = candidate.replace(os.sep, "/")
            if not candidate.startswith("..") and os.path.isfile(os.path.join(self.root, candidate)):
                return candidate
        return None

    def check_file(self, rel):
        with open(os.path.join(self.root, rel), encoding="utf-8", errors="replace") as f:
            raw = f.read()
        text = strip_comments(raw, strings_too=False)
        folder = folder_of(rel)
        stem = os.path.basename(rel).split(".")[0]
        old = old_name_in(stem)
        if old:
            self.offend(rel, 1, "file name %s carries the old unit name %s" % (os.path.basename(rel), old))
        self.edges[rel] = []
        for m in INCLUDE.finditer(text):
            line = line_of(text, m.start())
            quoted, target = m.group(1) == '"', m.group(2).strip()
            if target.replace("\\", "/").lower().split("/")[-1] == "windows.h" and not rel.startswith(WINDOWS_H_FOLDERS):
                self.offend(rel, line, "includes <windows.h> outside platform/win32, frame/com and launcher/")
            if not quoted:
                continue
            resolved = self.resolve(rel, target)
            named = resolved or os.path.normpath(target).replace(os.sep, "/")
            if resolved:
                self.edges[rel].append((resolved, line))
            if resolved is None and "/" not in named:
                continue  # a generated or system header in quotes
            to = folder_of(named)
            if to is None:
                self.offend(rel, line, "includes %s, outside the product" % named)
            elif to not in MAY_INCLUDE[folder]:
                self.offend(rel, line, "includes %s: %s may include only %s" %
                            (named, folder, ", ".join(sorted(MAY_INCLUDE[folder]))))
        code = strip_comments(raw, strings_too=True)
        for pattern in (TYPE_NAME, TYPEDEF_NAME):
            for m in pattern.finditer(code):
                old = old_name_in(m.group(1))
                if old:
                    self.offend(rel, line_of(code, m.start(1)),
                                "type or namespace %s carries the old unit name %s" % (m.group(1), old))
        for m in TEST_HOOK.finditer(code):
            self.offend(rel, line_of(code, m.start(1)),
                        "%s is a test stand-in or hook: it belongs in tests/standins" % m.group(1))

    def check_circles(self):
        """Every strongly connected group of files (Tarjan), shown as one
        circle through it."""
        index, low, on_stack, stack, groups = {}, {}, set(), [], []
        counter = [0]

        def visit(v):
            index[v] = low[v] = counter[0]
            counter[0] += 1
            stack.append(v)
            on_stack.add(v)
            for w, _ in self.edges.get(v, ()):
                if w not in index:
                    visit(w)
                    low[v] = min(low[v], low[w])
                elif w in on_stack:
                    low[v] = min(low[v], index[w])
            if low[v] == index[v]:
                group = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    group.append(w)
                    if w == v:
                        break
                if len(group) > 1 or any(w == v for w, _ in self.edges.get(v, ())):
                    groups.append(set(group))

        sys.setrecursionlimit(max(10000, 4 * len(self.edges)))
        for v in sorted(self.edges):
            if v not in index:
                visit(v)
        for group in groups:
            start = min(group)
            path = self.circle_path(start, group)
            steps = " -> ".join("%s:%d" % (f, line) for f, line in path)
            self.offend(start, path[0][1], "circle of includes: %s -> %s" % (steps, start))

    def circle_path(self, start, group):
        """A shortest way from start back to start inside the group, as
        (file, line of its include of the next file)."""
        previous = {start: None}
        queue = [start]
        while queue:
            v = queue.pop(0)
            for w, line in sorted(self.edges.get(v, ())):
                if w not in group:
                    continue
                if w == start:
                    path = [(v, line)]
                    while previous[path[0][0]] is not None:
                        path.insert(0, previous[path[0][0]])
                    return path
                if w not in previous:
                    previous[w] = (v, line)
                    queue.append(w)
        return [(start, 0)]

    def check_links(self):
        path = os.path.join(self.root, "CMakeLists.txt")
        if not os.path.isfile(path):
            return
        with open(path, encoding="utf-8", errors="replace") as f:
            text = "".join(re.sub(r"#.*", "", line) for line in f)
        for m in re.finditer(r"\btarget_link_libraries\s*\(\s*ark_(\w+)([^)]*)\)", text):
            folder = m.group(1)
            if folder not in MAY_INCLUDE:
                continue
            for link in re.finditer(r"\bark_(\w+)", m.group(2)):
                if link.group(1) in MAY_INCLUDE and link.group(1) not in MAY_INCLUDE[folder]:
                    self.offend("CMakeLists.txt", line_of(text, m.start(2) + link.start()),
                                "ark_%s links ark_%s: %s may include only %s" %
                                (folder, link.group(1), folder, ", ".join(sorted(MAY_INCLUDE[folder]))))

    def run(self):
        for rel in self.files:
            self.check_file(rel)
        self.check_circles()
        self.check_links()
        return self.offences


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    house = House(root)
    offences = house.run()
    if not house.files:
        print("house: no product files under %s" % root)
        return 1
    failed = 0
    seen_known = set()
    for rel, line, text in sorted(offences):
        reason = KNOWN.get((rel, text))
        if reason:
            seen_known.add((rel, text))
            print("%s:%d: known: %s (removed by: %s)" % (rel, line, text, reason))
        else:
            failed += 1
            print("%s:%d: %s" % (rel, line, text))
    for rel, text in sorted(set(KNOWN) - seen_known):
        print("%s: no longer found, drop its mark from KNOWN: %s" % (rel, text))
    print("house: %d files, %d offences, %d known" % (len(house.files), failed, len(seen_known)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
