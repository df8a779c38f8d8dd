#!/usr/bin/python3
# Loopback HTTPS server for the support tests: serves the files of the folder
# given as first argument, whatever the query. A file "<name>.status" beside
# a file holds the HTTP status to answer it with; "<name>.delay" the seconds
# to wait before answering. Requests are counted per path in "requests.log"
# of the folder. With "--tls CERT KEY" it speaks HTTPS. Prints its port, ends
# when standard input closes.
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import unquote, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../testing"))
import loopback_http  # noqa: E402

ROOT = sys.argv[1]
LOCK = threading.Lock()


class Handler(loopback_http.Answers, BaseHTTPRequestHandler):
    def do_GET(self):
        path = unquote(urlsplit(self.path).path).lstrip("/")
        with LOCK:
            with open(os.path.join(ROOT, "requests.log"), "a") as log:
                log.write(path + "\n")
        file = os.path.normpath(os.path.join(ROOT, path))
        if not file.startswith(ROOT) or not os.path.isfile(file):
            self.send(404, b"<html><body>Not found</body></html>", "text/html")
            return
        status = 200
        if os.path.exists(file + ".status"):
            status = int(open(file + ".status").read().strip())
        if os.path.exists(file + ".delay"):
            time.sleep(float(open(file + ".delay").read().strip()))
        kind = "text/html" if file.endswith(".html") else "application/octet-stream"
        self.send(status, open(file, "rb").read(), kind)


def main():
    loopback_http.serve(Handler, tls=loopback_http.tls_arguments(sys.argv, 2))


if __name__ == "__main__":
    main()
