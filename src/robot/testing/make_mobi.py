#!/usr/bin/env python3
"""Writes a small uncompressed Mobipocket book: make_mobi.py OUT TITLE TEXT.

A Palm database with a record 0 (PalmDOC and MOBI headers, the full name)
and one text record of HTML; the metadata beyond the name is added by
libmobi's mobimeta in the test."""
import struct
import sys
import time

out, title, text = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
html = b"<html><head></head><body><p>" + text + b"</p></body></html>"

header_length = 232
mobi = bytearray(header_length)
struct.pack_into(">4sIIII", mobi, 0, b"MOBI", header_length, 2, 65001, 0x4D4F4249)
struct.pack_into(">I", mobi, 0x14, 6)  # file version
for offset in range(0x18, 0x40, 4):  # orthographic and other indexes: none
    struct.pack_into(">I", mobi, offset, 0xFFFFFFFF)
full_name_offset = 16 + header_length
struct.pack_into(">III", mobi, 0x40, 2, full_name_offset, len(title))  # first non-book record, name
struct.pack_into(">I", mobi, 0x4C, 0x409)  # locale: English
struct.pack_into(">I", mobi, 0x58, 6)  # minimum reader version
struct.pack_into(">I", mobi, 0x5C, 0xFFFFFFFF)  # first image record: none
struct.pack_into(">I", mobi, 0x70, 0)  # no EXTH (mobimeta adds it)
struct.pack_into(">HH", mobi, 0xB0, 1, 1)  # first and last content record
for offset in (0xB8, 0xC0, 0xC8, 0xD0, 0xD8):
    struct.pack_into(">I", mobi, offset, 0xFFFFFFFF)
palmdoc = struct.pack(">HHIHHHH", 1, 0, len(html), 1, 4096, 0, 0)
record0 = palmdoc + bytes(mobi) + title + b"\0" * (4 - len(title) % 4 + 4)
records = [record0, html, b"\xe9\x8e\x0d\x0a"]  # the last: the end-of-file marker

count = len(records)
offset = 78 + 8 * count + 2
now = int(time.time()) + 2082844800
pdb = struct.pack(">32sHHIIIIII4s4sIIH", b"mobi-fixture", 0, 0, now, now, 0, 0, 0, 0, b"BOOK", b"MOBI", 2 * count - 1, 0, count)
for i, record in enumerate(records):
    pdb += struct.pack(">II", offset, 2 * i)
    offset += len(record)
pdb += b"\0\0" + b"".join(records)
with open(out, "wb") as f:
    f.write(pdb)
