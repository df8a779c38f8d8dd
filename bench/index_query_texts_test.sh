#!/usr/bin/env bash
# `index_query --texts` prints each record's URL as it is stored: the real
# robot indexes files whose names hold "%2F", "%1" and "%25", and each line
# must name its file exactly.
#
#   bench/index_query_texts_test.sh <orvixvesmorbot> <index_query>
set -u
robot="$1"
query="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/base"
names=("report%2F2024.txt" "a%1b%2c%3.txt" "100%25 sure.txt" "plain.txt")
for name in "${names[@]}"; do
  printf 'The quarterly report of %s lists xylophone figures.\n' "$name" >"$work/files/$name"
done
printf '%s\n' "BaseDirectory $work/base" "Folder $work/files" >"$work/base/default.cfg"
"$robot" "-cfg=$work/base/default.cfg" -query -index -quiet 2>"$work/robot.err"
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the robot ended with status $status"; cat "$work/robot.err"; exit 1
fi
"$query" --texts "$work/base" >"$work/texts.txt"
status=$?
if [ "$status" -ne 0 ]; then echo "FAIL: index_query --texts ended with status $status"; exit 1; fi
failed=0
for name in "${names[@]}"; do
  # "URL length SHA-1": the URL is everything before the last two fields.
  if ! awk -v want="$work/files/$name" '{ url = $0; sub(/ [0-9]+ [0-9a-f]+$/, "", url); if (url == want) found = 1 }
                                        END { exit !found }' "$work/texts.txt"; then
    echo "FAIL: no line names $work/files/$name"; failed=1
  fi
done
if [ "$failed" -ne 0 ]; then echo "index_query --texts printed:"; cat "$work/texts.txt"; fi
exit $failed
