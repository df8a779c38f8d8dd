#!/usr/bin/env python3
# Loopback HTTPS server for the support tests: serves the files of the folder
# given as first argument, whatever the query. A file "<name>.status" beside
# a file holds the HTTP status to answer it with; "<name>.delay" the seconds
# to wait before answering. Requests are counted per path in "requests.log"
# of the folder. With "--tls CERT KEY" it speaks HTTPS. Prints its port, ends
# when standard input closes.
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

ROOT = sys.argv[1]
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = unquote(urlsplit(self.path).path).lstrip("/")
        with LOCK:
            with open(os.path.join(ROOT, "requests.log"), "a") as log:
                log.write(path + "\n")
        file = os.path.normpath(os.path.join(ROOT, path))
        if not file.startswith(ROOT) or not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Type", "text/html")
            body = b"<html><body>Not found</body></html>"
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        status = 200
        if os.path.exists(file + ".status"):
            status = int(open(file + ".status").read().strip())
        if os.path.exists(file + ".delay"):
            time.sleep(float(open(file + ".delay").read().strip()))
        body = open(file, "rb").read()
        self.send_response(status)
        kind = "text/html" if file.endswith(".html") else "application/octet-stream"
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) >= 5 and sys.argv[2] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
