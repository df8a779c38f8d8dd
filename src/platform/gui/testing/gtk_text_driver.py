#!/usr/bin/python3
"""Puts a text into the first editable text view of a GTK demo window over
the accessibility bus, focuses it and selects all of it, then prints what
the Python AT-SPI bindings read back as the selection (the cross-check of
the reader under test).

usage: gtk_text_driver.py PID WINDOW-NAME TEXT [--refocus]

With --refocus the focus first goes to the window's other editable text
view, so that the text view's focus is a change the application reports
even where it had the focus already.
"""
import sys
import time

import pyatspi


def find_texts(node, found, depth=0):
    if depth > 30:
        return found
    try:
        ifaces = node.get_interfaces()
        state = node.getState()
    except Exception:
        return found
    if 'EditableText' in ifaces and state.contains(pyatspi.STATE_EDITABLE):
        found.append(node)
        return found
    for child in node:
        find_texts(child, found, depth + 1)
    return found


def find_text(node):
    texts = find_texts(node, [])
    return texts[0] if texts else None


def main():
    pid, window_name, text = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    refocus = '--refocus' in sys.argv[4:]
    deadline = time.time() + 60
    target = None
    window_found = None
    while target is None and time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is None or app.get_process_id() != pid:
                    continue
            except Exception:
                continue
            for window in app:
                if window is not None and window.name == window_name:
                    target = find_text(window)
                    window_found = window
        if target is None:
            time.sleep(0.2)
    if target is None:
        print('no text view', flush=True)
        return 1
    target.queryEditableText().setTextContents(text)
    if refocus:
        others = [t for t in find_texts(window_found, []) if t != target]
        if others:
            others[0].queryComponent().grabFocus()
            time.sleep(0.2)
    target.queryComponent().grabFocus()
    accessible_text = target.queryText()
    accessible_text.setSelection(0, 0, accessible_text.characterCount) if accessible_text.getNSelections() else \
        accessible_text.addSelection(0, accessible_text.characterCount)
    start, end = accessible_text.getSelection(0)
    print('selected ' + accessible_text.getText(start, end), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
