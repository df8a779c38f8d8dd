#!/usr/bin/env python3
# Loopback page server for the download helper's tests: serves the files of
# the folder given as first argument; "/stall?id=N" never answers (the
# connection stays open until the test ends); "/cookies" answers a page that
# shows the Cookie header it got. With "--tls CERT KEY" after the
# folder it serves HTTPS with that certificate. Prints its port, ends when
# standard input closes.
import functools
import ssl
import sys
import threading
import time
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer


class Handler(SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/stall"):
            time.sleep(600)
            return
        if self.path.startswith("/cookies"):
            body = ("<html><head><title>Cookies</title></head><body><p>cookies: [%s]</p></body></html>"
                    % self.headers.get("Cookie", "")).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()


def main():
    handler = functools.partial(Handler, directory=sys.argv[1])
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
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
