#!/usr/bin/python3
"""Peer for the link reader's corpus test: the HREF of every A and AREA
start tag of each page, in document order, as Python's html.parser reads
them, without those whose REL contains "nofollow". Prints "\f<path>" before each page's links, one link per line."""
import html.parser
import sys


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []

    def handle_starttag(self, tag, attrs):
        if tag in ("a", "area"):
            values = dict(attrs)
            if "nofollow" in (values.get("rel") or "").lower():
                return
            if values.get("href") is not None:
                self.links.append(values["href"])

    handle_startendtag = handle_starttag


for path in sys.argv[1:]:
    parser = Links()
    with open(path, encoding="utf-8", errors="replace") as f:
        parser.feed(f.read())
    parser.close()
    sys.stdout.write("\f" + path + "\n")
    for link in parser.links:
        sys.stdout.write(link.replace("\n", " ") + "\n")
