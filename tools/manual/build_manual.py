#!/usr/bin/python3
"""Builds the manual's compiled HTML help file from its Markdown source.

  build_manual.py SOURCE_DIR OUT_DIR

SOURCE_DIR/docs/ru/manual.md is the one source: a line "[[пример: NAME]]"
stands for the example module docs/ru/examples/NAME, which goes into the
page as it is (the same file the tests run). OUT_DIR receives the page
(manual.html, UTF-8), the help project (manual.hhp, toc.hhc) and, compiled
by chmcmd, "AKDS_1C manuals.chm", the file the disc's start window opens.
Runs with the system interpreter (Debian's python3-markdown).
"""
import html
import os
import re
import subprocess
import sys

import markdown
from markdown.extensions.toc import slugify_unicode

CHM_NAME = "AKDS_1C manuals.chm"
TITLE = "Arkadisk:1С — руководство пользователя"
EXAMPLE = re.compile(r"^\[\[пример: ([\w.-]+)\]\]$", re.M)


def page_markdown(source_dir):
    """The manual's text with a placeholder paragraph for each example, and
    the examples' HTML: a module goes in as it is, tabs included (Markdown
    would turn a code block's tabs into spaces)."""
    with open(os.path.join(source_dir, "docs/ru/manual.md"), encoding="utf-8") as f:
        text = f.read()
    blocks = []

    def example(match):
        path = os.path.join(source_dir, "docs/ru/examples", match.group(1))
        with open(path, encoding="utf-8") as f:
            body = f.read().rstrip("\n")
        blocks.append("<p>Файл <code>%s</code>:</p>\n<pre>%s</pre>" % (match.group(1), html.escape(body, quote=False)))
        return "EXAMPLEBLOCK%d" % (len(blocks) - 1)

    return EXAMPLE.sub(example, text), blocks


def main():
    source_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    md = markdown.Markdown(extensions=["tables", "fenced_code", "toc"],
                           extension_configs={"toc": {"slugify": slugify_unicode}})
    text, blocks = page_markdown(source_dir)
    body = md.convert(text)
    for i, block in enumerate(blocks):
        body = body.replace("<p>EXAMPLEBLOCK%d</p>" % i, block)
    with open(os.path.join(out_dir, "manual.html"), "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE html>\n<html lang="ru"><head><meta http-equiv="Content-Type" '
                'content="text/html; charset=utf-8"><title>' + html.escape(TITLE) + "</title>"
                "<style>body{font-family:Tahoma,Arial,sans-serif;font-size:10pt}"
                "table{border-collapse:collapse}td,th{border:1px solid #999;padding:2px 6px}"
                "pre{background:#f4f4f4;padding:6px}</style></head><body>\n" + body + "\n</body></html>\n")

    # The contents: one entry per section heading, in the code page of
    # Russian Windows, which the help viewer reads the contents file in.
    entries = []

    def walk(tokens):
        for token in tokens:
            entries.append((token["name"], token["id"]))
            walk(token.get("children", []))

    walk(md.toc_tokens)
    items = "".join('<LI><OBJECT type="text/sitemap"><param name="Name" value="%s">'
                    '<param name="Local" value="manual.html#%s"></OBJECT>\n'
                    % (html.escape(html.unescape(name)), ident) for name, ident in entries)
    with open(os.path.join(out_dir, "toc.hhc"), "w", encoding="cp1251", errors="replace") as f:
        f.write("<HTML><HEAD></HEAD><BODY>\n<UL>\n" + items + "</UL>\n</BODY></HTML>\n")
    with open(os.path.join(out_dir, "manual.hhp"), "w", encoding="cp1251") as f:
        f.write("[OPTIONS]\nCompatibility=1.1 or later\nCompiled file=%s\nContents file=toc.hhc\n"
                "Default topic=manual.html\nDisplay compile progress=No\nLanguage=0x419 Russian\n"
                "Title=%s\n\n[FILES]\nmanual.html\n" % (CHM_NAME, TITLE))
    r = subprocess.run(["chmcmd", "manual.hhp"], cwd=out_dir, capture_output=True, text=True, errors="replace")
    chm = os.path.join(out_dir, CHM_NAME)
    if r.returncode != 0 or not os.path.isfile(chm):
        sys.stderr.write(r.stdout + r.stderr + "\nchmcmd did not make " + chm + "\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
