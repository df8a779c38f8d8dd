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
"""
import json
import os
import sys
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../testing"))
import loopback_http  # noqa: E402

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
        elif path == "/auth":
            self.send(200, (self.headers.get("Authorization") or "none").encode(), "text/plain")
        else:
            self.send(404, b"unknown path")


def main():
    loopback_http.serve(Handler)


if __name__ == "__main__":
    main()
