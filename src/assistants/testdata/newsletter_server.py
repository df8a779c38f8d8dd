#!/usr/bin/python3
"""Loopback HTTPS form handler for the newsletter tests.

Usage: newsletter_server.py CERT KEY LOG
Prints the port it listens on; appends every POST body as one line to LOG.
/ok answers 200, /redirect 302 to /ok, /missing 404, /slow 200 after 0.5 s.
"""
import http.server
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../testing"))
import loopback_http  # noqa: E402

cert, key, log = sys.argv[1:4]


class Handler(loopback_http.Answers, http.server.BaseHTTPRequestHandler):
    def answer(self, code, headers=None):
        self.send(code, content_type="", headers=headers)

    def do_GET(self):
        self.answer(200 if self.path == "/ok" else 404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(log, "ab") as out:
            out.write(self.headers.get("Content-Type", "").encode() + b" " + body + b"\n")
        if self.path == "/redirect":
            self.answer(302, {"Location": "/ok"})
        elif self.path == "/slow":
            time.sleep(0.5)
            self.answer(200)
        else:
            self.answer(200 if self.path == "/ok" else 404)


loopback_http.serve(Handler, tls=(cert, key), until_stdin_closes=False)
