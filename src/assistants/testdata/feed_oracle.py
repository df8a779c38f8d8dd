#!/usr/bin/python3
# Reads a feed with feedparser and prints its items' identity fields as JSON:
# the independent reading the support feed's items are compared with.
# Debian's feedparser 6.0 has no JSON Feed reader; a JSON Feed is read with
# the json module by the JSON Feed 1.1 field names.
import json
import sys

import feedparser

data = open(sys.argv[1], "rb").read()
items = []
if data.lstrip().startswith(b"{"):
    for entry in json.loads(data)["items"]:
        items.append({"title": entry.get("title", ""), "link": entry.get("url", ""),
                      "guid": entry.get("id", ""), "tags": entry.get("tags", [])})
else:
    for entry in feedparser.parse(data).entries:
        items.append({"title": entry.get("title", ""), "link": entry.get("link", ""),
                      "guid": entry.get("id", ""),
                      "tags": [t.get("term", "") for t in entry.get("tags", [])]})
print(json.dumps(items))
