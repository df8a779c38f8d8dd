#!/usr/bin/python3
"""Loopback pages for the download-helper client and scripting tests.

Usage: loopback_server.py
Prints the port on the first line of standard output, then serves on
127.0.0.1 until standard input closes. Also answers requests made through it
as an HTTP proxy (absolute request URLs), so that tests can reach made-up
host names.

  /page.html           a small HTML page
  /slow?seconds=S      the page after S seconds
  /headers             the request headers as JSON
  /json                a JSON object; /notjson a text that is none
  /redirect?to=PATH    302 to PATH
  /latin1              Latin-1 text without a charset
  /auth                the Authorization header (or "none")
  /cached?id=ID        a page to revalidate every time (ETag, no-cache)
  /rendered            a page whose script writes its text and a link, with
                       a frame and an image
  /moved-by-script?to=PATH  a page whose script goes on to PATH; with
                       "&after=MS" it goes on MS milliseconds after its load
                       has ended
  /count               requests counted: "full:ID", "304:ID", "image"
  /dated?status=N      a page answered with status N (200) and a Last-Modified
"""
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../testing"))
import loopback_http  # noqa: E402

COUNTS = {}
LOCK = threading.Lock()


def count(name):
    with LOCK:
        COUNTS[name] = COUNTS.get(name, 0) + 1


RENDERED = b"""<!DOCTYPE html><html><head><title>Rendered</title></head><body>
<img src="/image.png" alt="">
<iframe src="/frame.html"></iframe>
<script>
var p = document.createElement('p'); p.id = 'made'; p.textContent = 'Made by script';
document.body.appendChild(p);
var a = document.createElement('a'); a.href = '/page.html?from=script'; a.textContent = 'next';
document.body.appendChild(a);
</script></body></html>"""

FRAME = b"<html><body><p>Frame text</p><a href='/frame-link.html'>in frame</a></body></html>"

PAGE = b"<html><head><title>Loopback</title></head><body><p>Loopback page text</p></body></html>"


class Handler(loopback_http.Answers, BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.send(200, json.dumps({"method": "POST", "body": body.decode("latin-1")}).encode(), "application/json")

    def do_GET(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        path = url.path
        if path == "/page.html":
            self.send(200, PAGE)
        elif path == "/slow":
            time.sleep(float(query.get("seconds", "2")))
            self.send(200, PAGE)
        elif path == "/headers":
            headers = {k.lower(): v for k, v in self.headers.items()}
            headers["request-line"] = self.requestline
            self.send(200, json.dumps(headers).encode(), "application/json")
        elif path == "/json":
            self.send(200, b'{"title": "A paper", "year": 2020}', "application/json")
        elif path == "/notjson":
            self.send(200, b"this is no JSON {", "text/plain")
        elif path == "/redirect":
            self.send(302, b"moved", headers={"Location": query["to"]})
        elif path == "/latin1":
            self.send(200, "<html><body>caf\u00e9</body></html>".encode("latin-1"), "text/html")
        elif path == "/cached":
            page_id = query.get("id", "")
            etag = '"v-%s"' % page_id
            headers = {"ETag": etag, "Cache-Control": "no-cache"}
            if self.headers.get("If-None-Match") == etag:
                count("304:" + page_id)
                self.send_response(304)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.end_headers()
                return
            count("full:" + page_id)
            self.send(200, ("cached page " + page_id).encode(), headers=headers)
        elif path == "/rendered":
            self.send(200, RENDERED)
        elif path == "/frame.html":
            self.send(200, FRAME)
        elif path == "/image.png":
            count("image")
            self.send(404, b"", "image/png")
        elif path == "/moved-by-script":
            target = json.dumps(query["to"])
            if "after" in query:
                self.send(200, ("<html><body><p>Before the move</p><script>addEventListener('load', function () {"
                                " setTimeout(function () { location.replace(%s); }, %d); });</script></body></html>"
                                % (target, int(query["after"]))).encode())
            else:
                self.send(200, ("<html><body><script>location.replace(%s);</script></body></html>" % target).encode())
        elif path == "/dated":
            self.send(int(query.get("status", "200")), b"<html><body><p>Dated page</p></body></html>",
                      headers={"Last-Modified": "Tue, 15 Nov 1994 08:12:31 GMT"})
        elif path == "/count":
            with LOCK:
                self.send(200, json.dumps(COUNTS).encode(), "application/json")
        elif path == "/auth":
            self.send(200, (self.headers.get("Authorization") or "none").encode(), "text/plain")
        else:
            self.send(404, b"unknown path")


def main():
    loopback_http.serve(Handler)


if __name__ == "__main__":
    main()
