#!/usr/bin/python3
"""Loopback web server for the robot's crawl tests.

Serves crafted pages (robots instructions, refresh, canonical, feeds, a
dated page, error page, statuses, redirects, cut bodies, pages that name
no charset) and the files of a
folder under /files/. Listens on 127.0.0.1 on a free port, prints the port
on the first line, and counts every request per path (GET /_counts answers
the counts as JSON). The file named by the second argument holds the phase ("1" or "2");
in phase 2 /gone.html answers 404, /busy.html 503 and /cut.html half its
announced length. /credentials.html links to a page of its host and to one
of this server at 127.0.0.2; GET /_authorizations answers the
Authorization headers those three pages were asked with.
"""
import json
import os
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../testing"))
import loopback_http  # noqa: E402

FOLDER = sys.argv[1]
PHASE_FILE = sys.argv[2]
COUNTS = {}
# The Authorization header (empty when none) of each request for the
# credentials pages, by Host header and path.
AUTHORIZATIONS = {}
# The server's second address, started by the first request for
# /credentials.html.
OTHER_HOST = []
LOCK = threading.Lock()


def page(title, body, head=""):
    return ("<!DOCTYPE html><html><head><title>%s</title>%s</head><body>%s</body></html>"
            % (title, head, body)).encode()


def robots(content):
    return '<meta name="robots" content="%s">' % content


PAGES = {
    "/index.html": page("Start &#8212; page", "".join(
        '<p><a href="%s">%s link</a></p>' % (p, p.strip("/").split(".")[0])
        for p in ["/noindex.html", "/nofollow.html", "/noarchive.html", "/allthree.html", "/none.html",
                  "/refresh3.html", "/refresh6.html", "/canonical.html", "/feed.xml", "/errorpage.html",
                  "/gone.html", "/busy.html", "/redirect.html", "/cut.html", "/icon15.html", "/private/secret.html",
                  "http://no-such-host.invalid/lost.html"]) + "<p>quince marmalade</p>",
                        '<link rel="icon" href="/files/fav16.png">'),
    "/noindex.html": page("Noindex", '<p>walrus <a href="/from-noindex.html">on</a></p>', robots("noindex")),
    "/from-noindex.html": page("From noindex", "<p>followed from a noindex page</p>"),
    "/nofollow.html": page("Nofollow", '<p>narwhal <a href="/not-followed.html">off</a></p>',
                           robots("nofollow") + '<meta http-equiv="refresh" content="60; url=/refresh-of-nofollow.html">'),
    "/not-followed.html": page("Not followed", "<p>never</p>"),
    "/refresh-of-nofollow.html": page("Refresh of nofollow", "<p>queued by refresh</p>"),
    "/noarchive.html": page("Noarchive", "<p>ocelot</p>", robots("noarchive")),
    "/allthree.html": page("All three", '<p>pangolin <a href="/from-allthree.html">x</a></p>',
                           robots("noindex, nofollow, noarchive")),
    "/from-allthree.html": page("From all three", "<p>never</p>"),
    "/none.html": page("None", "<p>quokka</p>", robots("none")),
    "/refresh3.html": page("Refresh 3", "<p>soon elsewhere</p>",
                           '<meta http-equiv="refresh" content="3; url=/target3.html">'),
    "/target3.html": page("Target 3", "<p>refresh target three</p>"),
    "/refresh6.html": page("Refresh 6", "<p>stays a while</p>",
                           '<meta http-equiv="refresh" content="6; url=/target6.html">'),
    "/target6.html": page("Target 6", "<p>refresh target six</p>"),
    "/canonical.html": page("Canonical", "<p>copy</p>", '<link rel="canonical" href="/index.html">'),
    "/errorpage.html": page("404 Not Found", "<p>404 Not Found</p>"),
    "/icon15.html": page("Small icon", "<p>tiny icon</p>", '<link rel="icon" href="/files/fav15.png">'),
    "/gone.html": page("Gone later", "<p>gone</p>"),
    "/busy.html": page("Busy later", "<p>busy</p>"),
    "/item1.html": page("Item one", "<p>feed item one</p>"),
    "/apply.html": page("Apply", '<p><a href="/private/secret.html">secret</a> <a href="/item2.html">two</a></p>'),
    "/item2.html": page("Item two", "<p>feed item two</p>"),
}

FEED = b"""<?xml version="1.0"?>
<rss version="2.0"><channel><title>Feed</title>
<item><title>One</title><link>/item1.html</link><description>first yak</description></item>
<item><title>Two</title><link>/item2.html</link><description>second yak</description></item>
</channel></rss>"""

# Feeds whose second item has only its full content as its body: an Atom
# entry with <content> and an RSS item with content:encoded; the Atom feed's
# third entry has both a summary and its full content. /feeds.html links to
# them and to two pages that declare their date, one ahead of now.
ATOM = b"""<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>Atom feed</title>
<entry><title>Summary entry</title><link href="/atom/one.html"/>
<summary>this is the summary of the heron that was seen at the river</summary></entry>
<entry><title>Content entry</title><link href="/atom/two.html"/>
<content type="html">&lt;p&gt;only the content names the marmoset, which is one of the animals
that we have&lt;/p&gt;</content></entry>
<entry><title>Summed-up entry</title><link href="/atom/three.html"/>
<summary>this is the short summary of the third entry</summary>
<content type="html">&lt;p&gt;only the full content names the armadillo, which is one of the animals
that we have&lt;/p&gt;</content></entry>
</feed>"""

ENCODED = b"""<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/"><channel><title>Encoded feed</title>
<item><title>Described</title><link>/encoded/one.html</link>
<description>this is the description of the ibis that was seen at the lake</description></item>
<item><title>Encoded</title><link>/encoded/two.html</link>
<content:encoded><![CDATA[<p>only the encoded content names the tapir, which is one of the animals
that we have</p>]]></content:encoded></item>
</channel></rss>"""

PAGES["/feeds.html"] = page("Feeds", '<p><a href="/atom.xml">atom</a> <a href="/encoded.xml">encoded</a> '
                            '<a href="/dated.html">dated</a> <a href="/future.html">future</a></p>')
PAGES["/dated.html"] = page("Dated", "<p>This is the page that was written on the fourth of May, and it is "
                            "one of the pages with a date of their own.</p>",
                            '<meta name="date" content="2019-05-04T10:00:00Z">')
PAGES["/future.html"] = page("Future", "<p>This is the page that says it was written in the year 2100, which is "
                             "a date that is still to come.</p>",
                             '<meta name="date" content="2100-01-01T00:00:00Z">')

# Pages that name their charset nowhere (no charset in the Content-Type, no
# META): one in Windows-1252, one in UTF-8 with a stray byte; /charsets.html
# links to both.
UNDECLARED = {
    "/undeclared-1252.html": page("\u00dcberblick", "<p>Das Caf\u00e9 in K\u00f6ln an der Stra\u00dfe hei\u00dft "
                                  "wendrivalt.</p>").decode().encode("cp1252"),
    "/undeclared-utf8.html": page("\u00dcbersicht", "<p>Gr\u00fc\u00dfe aus K\u00f6ln vom ploddervink.</p>")
    .replace(b" vom ", b" \xff vom "),
}
PAGES["/charsets.html"] = page("Charsets", '<p><a href="/undeclared-1252.html">western</a> '
                               '<a href="/undeclared-utf8.html">stray</a></p>')

CUT = page("Cut", "<p>%s</p>" % ("zebra " * 400))

# Answers that try the crawl's limits: an endless chunked body, a small gzip
# body that expands to 256 MiB, a body announced as 1 GiB, and a server that
# sends one byte a second.
HOSTILE = page("Hostile", "".join('<p><a href="%s">%s</a></p>' % (p, p) for p in
                                  ["/chunked", "/bomb", "/oversized", "/slow"]))
BOMB = []


def bomb():
    with LOCK:
        if not BOMB:
            packer = zlib.compressobj(9, zlib.DEFLATED, 31)
            zeros = bytes(1024 * 1024)
            BOMB.append(b"".join([packer.compress(zeros) for _ in range(256)]) + packer.flush())
        return BOMB[0]


class Handler(loopback_http.Answers, BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body, ctype="text/html; charset=utf-8", headers=(), length=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        for k, v in headers:
            self.send_header(k, v)
        if length is not None:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        if length is not None:
            self.close_connection = True

    def hostile(self, path):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Connection", "close")
        if path == "/chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(1024 ** 3 if path == "/oversized" else 100000))
        self.end_headers()
        self.close_connection = True
        piece = b"<p>" + b"x" * 65529 + b"</p>\n"
        try:
            if path == "/slow":
                for _ in range(100000):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(1)
            else:
                for _ in range(16384):  # 1 GiB
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if path == "/chunked" else piece)
        except OSError:
            pass  # the robot gave up

    def do_GET(self):
        path = self.path.split("?")[0]
        with LOCK:
            COUNTS[path] = COUNTS.get(path, 0) + 1
        try:
            with open(PHASE_FILE) as f:
                phase = f.read().strip()
        except OSError:
            phase = "1"
        if path == "/_counts":
            return self.answer(200, json.dumps(COUNTS).encode(), "application/json")
        if path == "/_authorizations":
            return self.answer(200, json.dumps(AUTHORIZATIONS).encode(), "application/json")
        if path in ("/credentials.html", "/same-host.html", "/other-host.html"):
            with LOCK:
                AUTHORIZATIONS[self.headers.get("Host", "") + path] = self.headers.get("Authorization", "")
        if path == "/credentials.html":
            # One link to this host, one to another host of the same scheme
            # and port: this server listening on 127.0.0.2 too.
            port = self.server.server_address[1]
            with LOCK:
                if not OTHER_HOST:
                    OTHER_HOST.append(ThreadingHTTPServer(("127.0.0.2", port), Handler))
                    threading.Thread(target=OTHER_HOST[0].serve_forever, daemon=True).start()
            return self.answer(200, page("Credentials", '<p><a href="/same-host.html">same</a> '
                                         '<a href="http://127.0.0.2:%d/other-host.html">other</a></p>' % port))
        if path in ("/same-host.html", "/other-host.html"):
            return self.answer(200, page("Linked", "<p>linked page</p>"))
        if path == "/robots.txt":
            return self.answer(200, b"User-agent: *\nDisallow: /private/\n", "text/plain")
        if path == "/feed.xml":
            return self.answer(200, FEED, "application/rss+xml")
        if path == "/atom.xml":
            return self.answer(200, ATOM, "application/atom+xml")
        if path == "/encoded.xml":
            return self.answer(200, ENCODED, "application/rss+xml")
        if path == "/redirect.html":
            return self.answer(302, b"", headers=[("Location", "/index.html")])
        if phase == "2" and path == "/gone.html":
            return self.answer(404, page("Not here", "<p>missing</p>"))
        if phase == "2" and path == "/busy.html":
            return self.answer(503, page("Busy", "<p>try later</p>"))
        if path == "/cut.html":
            if phase == "2":
                return self.answer(200, CUT[: len(CUT) // 2], length=len(CUT))
            return self.answer(200, CUT)
        if path in PAGES:
            return self.answer(200, PAGES[path])
        if path in UNDECLARED:
            return self.answer(200, UNDECLARED[path], "text/html")
        if path == "/hostile.html":
            return self.answer(200, HOSTILE)
        if path in ("/chunked", "/oversized", "/slow"):
            return self.hostile(path)
        if path == "/bomb":
            return self.answer(200, bomb(), headers=[("Content-Encoding", "gzip")])
        if path.startswith("/files/"):
            name = os.path.basename(path)
            full = os.path.join(FOLDER, name)
            if os.path.isfile(full):
                with open(full, "rb") as f:
                    data = f.read()
                ctype = "image/png" if name.endswith(".png") else "image/jpeg" if name.endswith(".jpg") else \
                    "application/postscript" if name.endswith(".ps") else \
                    "application/pdf" if name.endswith(".pdf") else "text/html; charset=utf-8"
                return self.answer(200, data, ctype)
        return self.answer(404, page("Not found", "<p>no such page</p>"))


def main():
    # Ends with its parent: a closed standard input stops it.
    loopback_http.serve(Handler)


if __name__ == "__main__":
    main()
