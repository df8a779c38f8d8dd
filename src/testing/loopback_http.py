"""What the loopback HTTP servers of the tests share.

A server script puts this folder on its import path and builds on it:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "<up>/testing"))
    import loopback_http

    class Handler(loopback_http.Answers, BaseHTTPRequestHandler):
        def do_GET(self):
            self.send(200, b"hello")

    loopback_http.serve(Handler, tls=loopback_http.tls_arguments(sys.argv, 2))

`serve` listens on 127.0.0.1 on a free port, prints the port on the first
line of standard output, and serves (a thread for each request) until
standard input closes: the test that started it ends it by closing the pipe
or by ending itself.
"""
import ssl
import sys
import threading
from http.server import ThreadingHTTPServer


class Answers:
    """A mix-in for a request handler: no request log on standard error, and
    one way to answer with a whole body."""

    # The type of a body when an answer names none.
    default_content_type = "text/html; charset=utf-8"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", content_type=None, headers=None):
        """Answers `status` with `body` (none for HEAD) and its length."""
        self.send_response(status)
        content_type = self.default_content_type if content_type is None else content_type
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


def tls_arguments(argv, index):
    """(CERT, KEY) when argv holds "--tls CERT KEY" at `index`, else None."""
    if len(argv) >= index + 3 and argv[index] == "--tls":
        return argv[index + 1], argv[index + 2]
    return None


def serve(handler, tls=None, until_stdin_closes=True):
    """Serves `handler` on a free loopback port, over TLS with the
    (certificate, key) files of `tls` when given. Returns when standard input
    closes; with `until_stdin_closes` false, serves until killed."""
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    if not until_stdin_closes:
        server.serve_forever()
        return
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()
