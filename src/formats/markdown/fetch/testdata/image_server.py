#!/usr/bin/python3
"""Images for the Markdown embedding test, on 127.0.0.1 only.

Prints the port on the first line of standard output and serves until
standard input closes. /small.png is a 1x1 PNG, /big.png a body of 64 KiB,
/stall.png sends its head and then nothing for a minute, /missing.png is 404.
"""
import os
import sys
import time
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../testing"))
import loopback_http  # noqa: E402

PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000005000155d0b1f90000000049454e44ae426082")


class Handler(loopback_http.Answers, BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/small.png":
            body = PNG
        elif self.path == "/big.png":
            body = b"\0" * 65536
        elif self.path == "/stall.png":
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"\x89PNG")
            self.wfile.flush()
            time.sleep(60)
            return
        else:
            self.send(404, content_type="")
            return
        self.send(200, body, "image/png")


loopback_http.serve(Handler)
os._exit(0)  # the stalled answer's thread must not hold the exit
