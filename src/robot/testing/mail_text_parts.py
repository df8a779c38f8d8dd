#!/usr/bin/python3
"""Whether each mail message named holds a text part with words.

The independent answer that the mail corpus test compares the robot's
records with, from Python's own mail parser: prints "1 <path>" for a message
with a text part (any text/* part, a part whose type Python cannot read, or
a multipart it could not split) whose decoded content holds a word of two
letters (HTML and enriched text without their tags), "0 <path>" for one
without.
"""
import email
import email.policy
import re
import sys

WORD = re.compile(rb"[A-Za-z]{2}")
TAG = re.compile(rb"<[^>]*>")


def has_text(message):
    for part in message.walk():
        if part.is_multipart():
            continue
        maintype = part.get_content_maintype()  # an unreadable type reads as text/plain
        if maintype not in ("text", "multipart"):
            continue
        payload = part.get_payload(decode=True)
        if payload is None:
            raw = part.get_payload()
            payload = raw.encode("utf-8", "replace") if isinstance(raw, str) else b""
        if part.get_content_subtype() in ("html", "xhtml+xml", "enriched", "richtext"):
            payload = TAG.sub(b" ", payload)
        if WORD.search(payload):
            return True
    return False


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.compat32)
    print("%d %s" % (1 if has_text(message) else 0, path))
