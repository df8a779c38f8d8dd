#!/usr/bin/env bash
# Each benchmark tool given answers --help with its usage and status 0, and
# an unknown option with status 2, creating nothing in the working folder.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0
for tool in "$@"; do
  name=$(basename "$tool")
  out=$("$tool" --help 2>/dev/null); status=$?
  if [ "$status" -ne 0 ] || [[ "$out" != Usage:* ]]; then
    echo "FAIL: $name --help: status $status, output: $out"; failed=1
  fi
  "$tool" --no-such-option >/dev/null 2>&1; status=$?
  if [ "$status" -ne 2 ]; then echo "FAIL: $name --no-such-option: status $status"; failed=1; fi
  if [ -n "$(ls -A "$work")" ]; then
    echo "FAIL: $name left in the working folder: $(ls -A "$work")"; failed=1
    rm -rf "${work:?}"/* "${work:?}"/.[!.]* 2>/dev/null
  fi
done
exit $failed
