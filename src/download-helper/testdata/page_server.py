#!/usr/bin/python3
# Loopback page server for the download helper's tests: serves the files of
# the folder given as first argument; "/stall?id=N" never answers (the
# connection stays open until the test ends); "/cookies" answers a page that
# shows the Cookie header it got; "/agent..." answers a page that shows the
# User-Agent header it got and notes it, "/agents" answers the noted agents,
# one a line, in arrival order; "/to/NAME" redirects (302) to "/NAME";
# "/slow/NAME?seconds=S" answers the file NAME after S seconds, and with
# "&head=1" sends its head and its bytes up to the mark "<!--rest-->" at
# once and the rest after S seconds. With "--tls CERT KEY" after the
# folder it serves HTTPS with that certificate. Prints its port, ends when
# standard input closes.
import functools
import os
import sys
import threading
import time
from http.server import SimpleHTTPRequestHandler
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../testing"))
import loopback_http  # noqa: E402


AGENTS = []
AGENTS_LOCK = threading.Lock()


class Handler(loopback_http.Answers, SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/to/"):
            self.send(302, b"", "text/plain", {"Location": self.path[3:]})
            return
        if self.path.startswith("/agents"):
            with AGENTS_LOCK:
                body = "".join("%s %s\n" % entry for entry in AGENTS).encode()
            self.send(200, body, "text/plain")
            return
        if self.path.startswith("/agent"):
            agent = self.headers.get("User-Agent", "")
            with AGENTS_LOCK:
                AGENTS.append((self.path, agent))
            body = ("<html><head><title>Agent</title></head><body><p>agent: [%s]</p></body></html>"
                    % agent).encode()
            self.send(200, body, "text/html")
            return
        if self.path.startswith("/slow/"):
            self.answer_slowly()
            return
        if self.path.startswith("/stall"):
            time.sleep(600)
            return
        if self.path.startswith("/cookies"):
            body = ("<html><head><title>Cookies</title></head><body><p>cookies: [%s]</p></body></html>"
                    % self.headers.get("Cookie", "")).encode()
            self.send(200, body, "text/html")
            return
        super().do_GET()

    def answer_slowly(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        seconds = float(query.get("seconds", "0"))
        with open(os.path.join(self.directory, os.path.basename(url.path)), "rb") as f:
            body = f.read()
        if query.get("head") != "1":
            time.sleep(seconds)
            self.send(200, body, "text/html; charset=utf-8")
            return
        head, mark, rest = body.partition(b"<!--rest-->")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(head + mark)
        self.wfile.flush()
        time.sleep(seconds)
        self.wfile.write(rest)


def main():
    handler = functools.partial(Handler, directory=sys.argv[1])
    loopback_http.serve(handler, tls=loopback_http.tls_arguments(sys.argv, 2))


if __name__ == "__main__":
    main()
