#!/usr/bin/env bash
# Chinese, Japanese and Korean words on Debian's Chinese and Japanese manual
# pages: our robot beside recollindex (Recoll), and the files grep finds.
#
#   bash bench/asian_words.sh [--build DIR] [--before DIR] [--corpus DIR] [WORD...]
#
# Corpus: every page of manpages-ja and manpages-zh (/usr/share/man/ja,
# zh_CN, zh_TW; `bash scripts/setup --bench` installs them), decompressed
# into a fresh folder as .txt files, so every tool reads the same text; or
# the folder given with --corpus. Each indexer builds its index from nothing
# in a folder of its own (ours as the application runs it, "-query -index",
# with its extraction helper; recollindex with a private configuration).
# --before names another build folder (an earlier commit's) whose robot
# builds its index too, right before ours. Prints the build time (wall and
# CPU seconds of the whole process tree) and the index size of each, then
# per word the number of files that `grep -rlF` finds (the files that hold
# it), that `recollq` answers and that ours answers (build/bench/index_query
# --urls, which reads a query as `orvixvesmornollet --search` does; its
# "no result set" counts 0), one line per word:
#
#   asian: tool=T build_s=X cpu_s=X index_mb=X
#   asian: word=W grep=N recoll=N ours=N
set -euo pipefail

build_dir="$(cd "$(dirname "$0")/.." && pwd)/build"
before_dir=""
corpus=""
words=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build_dir="$2"; shift 2 ;;
    --before) before_dir="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    -*) echo "Usage: bash bench/asian_words.sh [--build DIR] [--before DIR] [--corpus DIR] [WORD...]" >&2; exit 2 ;;
    *) words+=("$1"); shift ;;
  esac
done
[ ${#words[@]} -gt 0 ] || words=(上海 南京 成都 杭州 臺北 서울 대한민국 目录 软件包 ディレクトリ 環境変数)
robot="$build_dir/bin/orvixvesmorbot"
index_query="$build_dir/bench/index_query"
for tool in "$robot" "$index_query" /usr/bin/recollindex /usr/bin/recollq; do
  [ -x "$tool" ] || { echo "asian: $tool is missing (cmake --build, bash scripts/setup --bench)" >&2; exit 2; }
done
if [ -n "$before_dir" ] && [ ! -x "$before_dir/bin/orvixvesmorbot" ]; then
  echo "asian: $before_dir/bin/orvixvesmorbot is missing" >&2
  exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/asian-words-XXXXXX")"
trap 'rm -rf "$work"' EXIT

if [ -z "$corpus" ]; then
  corpus="$work/corpus"
  found=0
  for lang in ja zh_CN zh_TW; do
    [ -d "/usr/share/man/$lang" ] || continue
    while IFS= read -r -d '' page; do
      rel="${page#/usr/share/man/}"
      out="$corpus/${rel%.gz}.txt"
      mkdir -p "$(dirname "$out")"
      zcat -f "$page" > "$out"
      found=$((found + 1))
    done < <(find "/usr/share/man/$lang" -type f -print0)
  done
  [ "$found" -gt 0 ] || { echo "asian: no Chinese or Japanese manual pages (bash scripts/setup --bench)" >&2; exit 2; }
fi
corpus="$(cd "$corpus" && pwd)"
echo "asian: corpus=$corpus files=$(find "$corpus" -type f | wc -l) mb=$(du -sm "$corpus" | cut -f1)"

# Wall and CPU seconds (user + system of the process and its children).
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" > "$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
  read -r wall user sys < "$work/time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
}

mb() { du -sb "$1" | awk '{ printf "%.1f", $1 / 1048576 }'; }

# A robot as the application has it run: a data folder of its own under
# $work/NAME, documents on; its index stays there.
run_robot() {
  local name="$1" program="$2"
  local home="$work/$name"
  local data="$home/data/ORVIXvesmor Nollet"
  mkdir -p "$data" "$home/runtime"
  chmod 700 "$home/runtime"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<plist version=\"1.0\"><dict><key>BaseDirectory</key><string>$data</string>"
    echo "<key>Folder</key><array><string>$corpus</string></array>"
    echo '<key>IndexDocuments</key><true/></dict></plist>'
  } > "$data/default.plist"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" timed "$program" "-cfg=$data/default.plist" -query -index
  echo "asian: tool=$name build_s=$wall cpu_s=$cpu index_mb=$(mb "$data/Index")"
}
[ -z "$before_dir" ] || run_robot before "$before_dir/bin/orvixvesmorbot"
run_robot ours "$robot"
index="$work/ours/data/ORVIXvesmor Nollet/Index"

# Recoll with a private configuration folder.
conf="$work/recoll"
mkdir -p "$conf"
printf 'topdirs = %s\n' "$corpus" > "$conf/recoll.conf"
timed /usr/bin/recollindex -c "$conf"
echo "asian: tool=recoll build_s=$wall cpu_s=$cpu index_mb=$(mb "$conf/xapiandb")"

for word in "${words[@]}"; do
  g=$({ grep -rlF -- "$word" "$corpus" || true; } | wc -l)
  r=$({ /usr/bin/recollq -c "$conf" -b -n 1000000 "$word" 2>/dev/null || true; } | grep -c '^file://' || true)
  o=$({ "$index_query" --urls "$index" "$word" || true; } | grep -vc '^"' || true)
  echo "asian: word=$word grep=$g recoll=$r ours=$o"
done
