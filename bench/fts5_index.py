#!/usr/bin/python3
"""The SQLite FTS5 peer of bench/peers.sh: extracts the text of every HTML
page (Python's own HTML parser, scripts and styles left out) and PDF
(pdftotext) under a folder, on a pool of one worker per processor, and keeps
it in an unstemmed FTS5 table (unicode61) beside a table of file dates.

  fts5_index.py <database> <folder>

The first run builds the database; a later run re-reads only the files whose
size or date changed, adds new ones and drops removed ones. Prints
"fts5: files=N changed=N text_bytes=N" (text_bytes: all extracted text,
UTF-8)."""
import concurrent.futures
import html.parser
import os
import sqlite3
import subprocess
import sys


class _Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts, self.title, self._skip, self._in_title = [], [], 0, False

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self._skip += 1
        elif tag == "title":
            self._in_title = True

    def handle_endtag(self, tag):
        if tag in ("script", "style") and self._skip:
            self._skip -= 1
        elif tag == "title":
            self._in_title = False

    def handle_data(self, data):
        if self._in_title:
            self.title.append(data)
        elif not self._skip:
            self.parts.append(data)


def extract(path):
    """(path, title, text) of one file; empty text for other kinds."""
    lower = path.lower()
    if lower.endswith((".html", ".htm")):
        with open(path, "rb") as f:
            raw = f.read()
        parser = _Text()
        parser.feed(raw.decode("utf-8", "replace"))
        parser.close()
        return path, " ".join(parser.title).strip(), " ".join(" ".join(parser.parts).split())
    if lower.endswith(".pdf"):
        out = subprocess.run(["pdftotext", "-q", "-enc", "UTF-8", path, "-"], capture_output=True)
        return path, os.path.basename(path), out.stdout.decode("utf-8", "replace")
    return path, os.path.basename(path), ""


def main():
    database, folder = sys.argv[1], sys.argv[2]
    db = sqlite3.connect(database)
    db.execute("CREATE TABLE IF NOT EXISTS files(path TEXT PRIMARY KEY, size INTEGER, mtime INTEGER, id INTEGER)")
    db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS docs USING fts5(title, body, tokenize='unicode61')")
    known = {p: (s, m, i) for p, s, m, i in db.execute("SELECT path, size, mtime, id FROM files")}
    seen, changed = set(), []
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if not name.lower().endswith((".html", ".htm", ".pdf")) or os.path.islink(path):
                continue
            st = os.stat(path)
            seen.add(path)
            old = known.get(path)
            if old is None or old[0] != st.st_size or old[1] != st.st_mtime_ns:
                changed.append((path, st.st_size, st.st_mtime_ns))
    text_bytes = 0
    with db:
        for path in set(known) - seen:
            db.execute("DELETE FROM docs WHERE rowid = ?", (known[path][2],))
            db.execute("DELETE FROM files WHERE path = ?", (path,))
        facts = {p: (s, m) for p, s, m in changed}
        with concurrent.futures.ProcessPoolExecutor(os.cpu_count()) as pool:
            for path, title, text in pool.map(extract, [p for p, _, _ in changed], chunksize=4):
                if path in known:
                    db.execute("DELETE FROM docs WHERE rowid = ?", (known[path][2],))
                    db.execute("DELETE FROM files WHERE path = ?", (path,))
                rowid = db.execute("INSERT INTO docs(title, body) VALUES (?, ?)", (title, text)).lastrowid
                db.execute("INSERT INTO files VALUES (?, ?, ?, ?)", (path, facts[path][0], facts[path][1], rowid))
                text_bytes += len(text.encode("utf-8"))
    db.close()
    print(f"fts5: files={len(seen)} changed={len(changed)} text_bytes={text_bytes}")


if __name__ == "__main__":
    main()
