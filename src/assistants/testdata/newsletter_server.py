#!/usr/bin/env python3
"""Loopback HTTPS form handler for the newsletter tests.

Usage: newsletter_server.py CERT KEY LOG
Prints the port it listens on; appends every POST body as one line to LOG.
/ok answers 200, /redirect 302 to /ok, /missing 404, /slow 200 after 0.5 s.
"""
import http.server
import ssl
import sys
import time

cert, key, log = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, code, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        self.answer(200 if self.path == "/ok" else 404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(log, "ab") as out:
            out.write(self.headers.get("Content-Type", "").encode() + b" " + body + b"\n")
        if self.path == "/redirect":
            self.answer(302, [("Location", "/ok")])
        elif self.path == "/slow":
            time.sleep(0.5)
            self.answer(200)
        else:
            self.answer(200 if self.path == "/ok" else 404)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
