#!/usr/bin/python3
"""Writes clip.avi, a tiny Motion-JPEG AVI for the video thumbnail test.

Usage: make_clip.py <out.avi>   (needs ImageMagick's `convert` for the frames)

Three 64x48 frames at 10 frames per second: red, green, blue. Made once; the
clip is committed beside this script.
"""
import struct
import subprocess
import sys
import tempfile
import os


def chunk(tag, data):
    pad = b"\0" if len(data) % 2 else b""
    return tag + struct.pack("<I", len(data)) + data + pad


def riff_list(kind, tag, body):
    return kind + struct.pack("<I", len(body) + 4) + tag + body


def main(out):
    width, height, fps = 64, 48, 10
    frames = []
    with tempfile.TemporaryDirectory() as d:
        for i, colour in enumerate(["red", "green", "blue"]):
            name = os.path.join(d, "f%d.jpg" % i)
            subprocess.run(["convert", "-size", "%dx%d" % (width, height), "xc:" + colour,
                            "-quality", "80", name], check=True)
            with open(name, "rb") as f:
                frames.append(f.read())
    biggest = max(len(f) for f in frames)
    avih = struct.pack("<IIIIIIIIIIIIII", 1000000 // fps, biggest * fps, 0, 0x10, len(frames), 0, 1,
                       biggest, width, height, 0, 0, 0, 0)
    strh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"vids", b"MJPG", 0, 0, 0, 0, 1, fps, 0, len(frames),
                       biggest, 0xFFFFFFFF, 0, 0, 0, width, height)
    strf = struct.pack("<IiiHH4sIiiII", 40, width, height, 1, 24, b"MJPG", width * height * 3, 0, 0, 0, 0)
    strl = riff_list(b"LIST", b"strl", chunk(b"strh", strh) + chunk(b"strf", strf))
    hdrl = riff_list(b"LIST", b"hdrl", chunk(b"avih", avih) + strl)
    movi_body = b""
    index = b""
    offset = 4
    for f in frames:
        c = chunk(b"00dc", f)
        index += struct.pack("<4sIII", b"00dc", 0x10, offset, len(f))
        offset += len(c)
        movi_body += c
    movi = riff_list(b"LIST", b"movi", movi_body)
    body = hdrl + movi + chunk(b"idx1", index)
    with open(out, "wb") as f:
        f.write(riff_list(b"RIFF", b"AVI ", body))


if __name__ == "__main__":
    main(sys.argv[1])
