#!/usr/bin/env bash
# Our robot beside three established indexers, run interleaved on the same
# machine in the same minutes: recoll (recollindex), Xapian's omindex and
# SQLite FTS5 with bench/fts5_index.py (pdftotext and Python's HTML parser).
#
#   bash bench/peers.sh [--rounds N] [--build DIR] [html] [pdf]
#
# Corpora: html = the Python docs' HTML pages (python3.11-doc), pdf = the
# texlive-doc PDFs (`bash scripts/setup --bench` installs them and the peers).
# Each round runs ours (build/bench/robot_bench --scales 1), then each peer,
# on a hard-linked copy of the corpus's files; per tool: build time of the
# whole process from an empty index, CPU use ((user + system) / wall, with
# every process it started), update time after one edited file (its text
# changed as robot_bench changes it, its date one second later; ours as the application
# runs it, one "-query+index"; the peers' own incremental runs), and
# index size / extracted text (our records' text, the same denominator for
# every tool, from our most complete round; the FTS5 script's own text size
# is shown beside it). Prints
# the medians per corpus and tool, with the load average before and after,
# and last the lines "peers: corpus=C tool=T build_s=X cpu=X update_s=X
# index_mb=X ratio=X".
set -euo pipefail

rounds=3
build_dir="$(cd "$(dirname "$0")/.." && pwd)/build"
corpora=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --build) build_dir="$2"; shift 2 ;;
    html|pdf) corpora+=("$1"); shift ;;
    *) echo "Usage: bash bench/peers.sh [--rounds N] [--build DIR] [html] [pdf]" >&2; exit 2 ;;
  esac
done
[ ${#corpora[@]} -gt 0 ] || corpora=(html pdf)
here="$(cd "$(dirname "$0")" && pwd)"
robot_bench="$build_dir/bench/robot_bench"
for tool in "$robot_bench" /usr/bin/recollindex /usr/bin/omindex /usr/bin/pdftotext /usr/bin/python3; do
  [ -x "$tool" ] || { echo "peers: $tool is missing (cmake --build, bash scripts/setup --bench)" >&2; exit 2; }
done
# The peers' filters are Debian's own: no interpreter or tool from elsewhere.
export PATH=/usr/bin:/bin

work="$(mktemp -d "${TMPDIR:-/tmp}/peers-XXXXXX")"
trap 'rm -rf "$work"' EXIT
results="$work/results"
: > "$results"

folder_of() { case "$1" in html) echo /usr/share/doc/python3.11/html ;; pdf) echo /usr/share/doc/texlive-doc ;; esac; }

# The corpus's files hard-linked into $2 (as robot_bench lays them out); the
# first one in sorted order is a real copy, the file that is edited.
lay_out() {
  local corpus="$1" tree="$2" src first
  src="$(folder_of "$corpus")"
  (cd "$src" && find . -type f -iname "*.$corpus" | LC_ALL=C sort) > "$work/$corpus.files"
  [ -s "$work/$corpus.files" ] || { echo "peers: no $corpus files in $src" >&2; exit 2; }
  while read -r rel; do
    mkdir -p "$tree/$(dirname "$rel")"
    ln "$src/$rel" "$tree/$rel" 2>/dev/null || cp "$src/$rel" "$tree/$rel"
  done < "$work/$corpus.files"
  first="$(head -1 "$work/$corpus.files")"
  rm -f "$tree/$first"
  cp "$src/$first" "$tree/$first"
  chmod u+w "$tree/$first"
  echo "$tree/$first"
}

# Runs a command, prints "wall user sys" of it and every process it waited for.
timed() {
  local TIMEFORMAT='%R %U %S' out
  out="$work/timed.out"
  { time "$@" > "$work/last.log" 2>&1 ; } 2> "$out" || { echo "peers: failed: $*" >&2; tail -5 "$work/last.log" >&2; return 1; }
  tail -1 "$out"
}

edit() {  # as robot_bench edits: a new word before the end of an HTML body, else at the end; a PDF gets the last file's content
  if [ "${1##*.}" = pdf ]; then
    cat "$(folder_of pdf)/$(tail -1 "$work/pdf.files")" > "$1"
  elif grep -qi '</body>' "$1"; then
    python3 - "$1" <<'PY'
import re, sys
p = sys.argv[1]
b = open(p, 'rb').read()
i = b.lower().rfind(b'</body>')
open(p, 'wb').write(b[:i] + b' robotbenchedit ' + b[i:])
PY
  else
    printf '\nrobotbenchedit\n' >> "$1"
  fi
  touch -d "@$(( $(date +%s) + 1 ))" "$1"
}

record() {  # corpus tool build_s cpu update_s index_bytes
  echo "$1 $2 $3 $4 $5 $6" >> "$results"
}

run_ours() {
  local corpus="$1" line config=()
  [ "$corpus" = pdf ] && config=("IndexPDF 1")
  # A failed self-check (a record without text) is shown; its figures still count.
  "$robot_bench" --scales 1 --only "$corpus" --name "$corpus" "$(folder_of "$corpus")" "${config[@]}" > "$work/ours.log" 2>&1 ||
    { echo "peers: robot_bench's check failed:" >&2; grep '^robot_bench: [^c]' "$work/ours.log" >&2 || true; }
  line="$(grep '^robot_bench: corpus=' "$work/ours.log" | tail -1)"
  [ -n "$line" ] || { echo "peers: robot_bench failed" >&2; tail -5 "$work/ours.log" >&2; return 1; }
  val() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<< "$line"; }
  echo "$(val text_mb)" >> "$work/$corpus.text_mb"
  record "$corpus" ours "$(val build_s)" "$(val cpu)" "$(val update_s)" \
    "$(awk -v m="$(val index_mb)" 'BEGIN { printf "%.0f", m * 1048576 }')"
}

run_peer() {  # corpus tool tree edited
  local corpus="$1" tool="$2" tree="$3" edited="$4" dir="$work/$2-$1" b u build update
  rm -rf "$dir"
  mkdir -p "$dir"
  case "$tool" in
    recoll)
      mkdir -p "$dir/conf"
      printf 'topdirs = %s\ndbdir = %s\nloglevel = 1\nnoaspell = 1\n' "$tree" "$dir/db" > "$dir/conf/recoll.conf"
      build=(recollindex -c "$dir/conf" -z); update=(recollindex -c "$dir/conf") ; index="$dir/db" ;;
    omindex)
      build=(omindex --db "$dir/db" --url / "$tree"); update=("${build[@]}"); index="$dir/db" ;;
    fts5)
      build=(python3 "$here/fts5_index.py" "$dir/fts5.db" "$tree"); update=("${build[@]}"); index="$dir/fts5.db" ;;
  esac
  b="$(timed "${build[@]}")" || return 1
  [ "$tool" = fts5 ] && sed -n 's/.*text_bytes=\([0-9]*\).*/\1/p' "$work/last.log" > "$work/$corpus.fts5_text"
  edit "$edited"
  u="$(timed "${update[@]}")" || return 1
  read -r bw bu bs <<< "$b"
  read -r uw _ _ <<< "$u"
  record "$corpus" "$tool" "$bw" "$(awk -v w="$bw" -v u="$bu" -v s="$bs" 'BEGIN { printf "%.2f", (u + s) / w }')" \
    "$uw" "$(du -sb "$index" | cut -f1)"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "peers: load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
for corpus in "${corpora[@]}"; do
  tree="$work/tree-$corpus"
  edited="$(lay_out "$corpus" "$tree")"
  for r in $(seq 1 "$rounds"); do
    for tool in ours recoll omindex fts5; do
      # A failed run (a full disk, a crash) is reported and left out of the medians.
      if [ "$tool" = ours ]; then ok=run_ours; else ok=run_peer; fi
      if $ok "$corpus" "$tool" "$tree" "$edited"; then
        echo "peers: round $r $(tail -1 "$results") (load $(cut -d' ' -f1 /proc/loadavg))"
      else
        echo "peers: round $r $corpus $tool failed, left out"
      fi
    done
  done
done
echo "peers: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

for corpus in "${corpora[@]}"; do
  # The largest of our rounds' text: a round in which the helper gave up on a
  # file has less (robot_bench says so above).
  text_mb="$(sort -g "$work/$corpus.text_mb" | tail -1)"
  fts5_mb="$(awk -v b="$(cat "$work/$corpus.fts5_text" 2>/dev/null || echo 0)" 'BEGIN { printf "%.2f", b / 1048576 }')"
  echo "peers: $corpus: extracted text $text_mb MiB (ours), $fts5_mb MiB (fts5 script)"
  awk -v o="$text_mb" -v f="$fts5_mb" 'BEGIN { exit !(o < 0.9 * f) }' &&
    echo "peers: $corpus: warning: our text is short of the FTS5 script's in every round: files got no text (see above), the ratios are too high"
  for tool in ours recoll omindex fts5; do
    sel() { awk -v c="$corpus" -v t="$tool" -v k="$1" '$1 == c && $2 == t { print $k }' "$results" | median; }
    build="$(sel 3)"; cpu="$(sel 4)"; update="$(sel 5)"; bytes="$(sel 6)"
    awk -v c="$corpus" -v t="$tool" -v b="$build" -v p="$cpu" -v u="$update" -v i="$bytes" -v x="$text_mb" \
      'BEGIN { printf "peers: corpus=%s tool=%s build_s=%.2f cpu=%.2f update_s=%.3f index_mb=%.2f ratio=%.2f\n",
               c, t, b, p, u, i / 1048576, (i / 1048576) / x }'
  done
done
