#!/usr/bin/python3
"""Scripted HTTP answers for the transport tests, on 127.0.0.1 only.

Usage: scripted_server.py <folder>
Prints the port on the first line of standard output, then serves until
standard input closes (the test ends) or it is killed.

<folder>/robots/<host>.txt is served as /robots.txt for requests whose Host
header names that host (without the port), after the seconds in
<host>.delay and with the content type in <host>.type when those exist;
every /robots.txt request is counted, see /count.

<folder>/pages/<name>.html is served as /page?name=<name>; every request for
it is counted as "agent:<name>:<User-Agent header>".
"""
import gzip
import json
import os
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlsplit

import brotli

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../testing"))
import loopback_http  # noqa: E402

FOLDER = sys.argv[1]
COUNTS = {}
LOCK = threading.Lock()


def count(name):
    with LOCK:
        COUNTS[name] = COUNTS.get(name, 0) + 1


class Handler(loopback_http.Answers, BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    default_content_type = "text/plain; charset=utf-8"

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        url = urlsplit(self.path)
        if url.path == "/redirect":
            query = {k: v[0] for k, v in parse_qs(url.query).items()}
            self.send(int(query.get("status", "302")), b"redirect body", headers={"Location": query["to"]})
            return
        self.send(200, json.dumps({"method": "POST", "body": body.decode("latin-1"),
                                   "type": self.headers.get("Content-Type")}).encode())

    def do_GET(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        path = url.path
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0]
        if path == "/robots.txt":
            count("robots:" + host)
            name = os.path.join(FOLDER, "robots", host + ".txt")
            delay = os.path.join(FOLDER, "robots", host + ".delay")
            if os.path.exists(delay):
                with open(delay) as f:
                    time.sleep(float(f.read()))
            kind = os.path.join(FOLDER, "robots", host + ".type")
            content_type = "text/plain"
            if os.path.exists(kind):
                with open(kind) as f:
                    content_type = f.read().strip()
            if os.path.exists(name):
                with open(name, "rb") as f:
                    self.send(200, f.read(), content_type=content_type)
            else:
                self.send(404, b"no robots here", content_type="text/html")
        elif path == "/page":
            name = os.path.basename(query.get("name", ""))
            count("agent:%s:%s" % (name, self.headers.get("User-Agent") or ""))
            page = os.path.join(FOLDER, "pages", name + ".html")
            if name and os.path.exists(page):
                with open(page, "rb") as f:
                    self.send(200, f.read(), content_type="text/html; charset=utf-8")
            else:
                self.send(404, b"no such page", content_type="text/html")
        elif path == "/count":
            with LOCK:
                self.send(200, json.dumps(COUNTS).encode(), content_type="application/json")
        elif path == "/text":
            charset = query.get("charset")
            text = query.get("text", "hello")
            body = text.encode(charset or "utf-8")
            self.send(200, body, content_type="text/plain" + ("; charset=" + charset if charset else ""))
        elif path == "/headers":
            self.send(200, json.dumps({k.lower(): v for k, v in self.headers.items()}).encode(),
                      content_type="application/json")
        elif path.startswith("/chain/"):
            n = int(path.rsplit("/", 1)[1])
            if n > 0:
                self.send(302, b"moved", headers={"Location": "/chain/%d" % (n - 1)})
            else:
                self.send(200, b"end of chain")
        elif path == "/flip":
            # Redirects to itself the first time, answers the second time.
            count("flip:" + query["id"])
            with LOCK:
                first = COUNTS["flip:" + query["id"]] == 1
            if first:
                self.send(302, b"again", headers={"Location": self.path})
            else:
                self.send(200, b"flipped")
        elif path == "/redirect":
            headers = {"Location": query["to"]}
            if "cookie" in query:
                headers["Set-Cookie"] = query["cookie"] + "; Path=/"
            self.send(int(query.get("status", "302")), b"redirect body", headers=headers)
        elif path == "/cached":
            # A cacheable page: "cc" is its Cache-Control, "validators" 0
            # leaves out ETag and Last-Modified. Full answers and 304s are
            # counted as "full:<id>" and "304:<id>".
            page_id = query.get("id", "")
            headers = {}
            if query.get("cc"):
                headers["Cache-Control"] = query["cc"]
            validators = query.get("validators", "1") == "1"
            if validators:
                headers["ETag"] = '"v1-%s"' % page_id
                headers["Last-Modified"] = "Mon, 01 Jan 2024 00:00:00 GMT"
            if validators and (self.headers.get("If-None-Match") == headers["ETag"] or
                               self.headers.get("If-Modified-Since") == headers["Last-Modified"]):
                count("304:" + page_id)
                self.send_response(304)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.end_headers()
                return
            count("full:" + page_id)
            self.send(200, ("cached page " + page_id).encode(), content_type="text/html", headers=headers)
        elif path == "/setcookie":
            attrs = query.get("attrs", "Path=/")
            self.send(200, b"cookie set",
                      headers={"Set-Cookie": "%s=%s; %s" % (query["name"], query["value"], attrs)})
        elif path == "/status":
            code = int(query["code"])
            self.send(code, ("page with status %d" % code).encode(), content_type="text/html")
        elif path == "/type":
            self.send(200, b"typed body " * 10, content_type=query["type"])
        elif path == "/gzip":
            self.send(200, gzip.compress(b"gzip body " * 100), headers={"Content-Encoding": "gzip"})
        elif path == "/deflate":
            self.send(200, zlib.compress(b"deflate body " * 100), headers={"Content-Encoding": "deflate"})
        elif path == "/br":
            self.send(200, brotli.compress(b"brotli body " * 100), headers={"Content-Encoding": "br"})
        elif path == "/accept-encoding":
            self.send(200, (self.headers.get("Accept-Encoding") or "").encode())
        elif path == "/cut":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "10000")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            self.close_connection = True
        elif path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                for _ in range(2000):  # at most 100 s
                    self.wfile.write(b"5\r\nbytes\r\n")
                    self.wfile.flush()
                    time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"y" * 10)
            self.wfile.flush()
            time.sleep(float(query.get("seconds", "5")))
            self.close_connection = True
        else:
            self.send(404, b"unknown path", content_type="text/html")


def main():
    loopback_http.serve(Handler)


if __name__ == "__main__":
    main()
