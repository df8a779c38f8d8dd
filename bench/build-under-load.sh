#!/usr/bin/env bash
# Builds the index of a folder from nothing once on a quiet machine and then
# several times beside busy loops (one shell loop per busy processor), and
# compares the indexes by `index_query --digest` (every benchmark query and
# see-also lookup with its scores): a build on a busy machine must equal the
# quiet one. Besides the digest it compares each record's stored text
# (SHA-1 per URL, from the page storage through `index_query --texts`) and
# names the files whose text differs.
#
#   bash bench/build-under-load.sh [--runs N] [--loops N] [--build DIR] FOLDER [CONFIG LINE...]
#   bash bench/build-under-load.sh /usr/share/doc/texlive-doc "IndexPDF 1"
#
# Prints one line per build:
#   load: folder=F run=quiet|K loops=N load=X status=S records=N digest=D same=yes|no
# and exits 1 when a loaded build differs from the quiet one. The loops are
# this script's own children and end with it.
set -euo pipefail

runs=3
loops=24
build_dir="$(cd "$(dirname "$0")/.." && pwd)/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --loops) loops="$2"; shift 2 ;;
    --build) build_dir="$2"; shift 2 ;;
    -*) echo "Usage: bash bench/build-under-load.sh [--runs N] [--loops N] [--build DIR] FOLDER [CONFIG LINE...]" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "Usage: bash bench/build-under-load.sh [--runs N] [--loops N] [--build DIR] FOLDER [CONFIG LINE...]" >&2; exit 2; }
folder="$(cd "$1" && pwd)"
shift
robot="$build_dir/bin/orvixvesmorbot"
query="$build_dir/bench/index_query"
for tool in "$robot" "$build_dir/bin/orvixbotd64" "$query"; do
  [ -x "$tool" ] || { echo "build-under-load: $tool is missing (cmake --build build --target orvixvesmorbot orvixbotd64 index_query)" >&2; exit 2; }
done

work="$(mktemp -d)"
loop_pids=()
stop_loops() {
  for pid in "${loop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loop_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  loop_pids=()
}
trap 'stop_loops; rm -rf "$work"' EXIT

# One build from nothing into its own base folder; prints its digest line.
build() {
  local base="$1"
  mkdir -p "$base"
  printf '%s\n' "BaseDirectory $base" "Folder $folder" "${config[@]}" >"$base/default.cfg"
  set +e
  "$robot" "-cfg=$base/default.cfg" -query -index -quiet -compressed 2>"$base/robot.err"
  status=$?
  set -e
  local index
  index="$(dirname "$(find "$base" -name Vesmor.meta -not -path '*~*' -print -quit)")"
  digest="$("$query" --digest "$index" 2>/dev/null | sed -n 's/^digest: \([0-9a-f]*\).*(\(.*\))$/\1 \2/p')"
  "$query" --texts "$base" >"$base/texts.txt" 2>/dev/null || true
}

config=("$@")
build "$work/quiet"
quiet_digest="${digest%% *}"
echo "load: folder=$folder run=quiet loops=0 load=$(cut -d' ' -f1 /proc/loadavg) status=$status records=$(wc -l <"$work/quiet/texts.txt") digest=$quiet_digest same=yes"
failed=0
for run in $(seq "$runs"); do
  for _ in $(seq "$loops"); do
    (while :; do :; done) &
    loop_pids+=("$!")
  done
  sleep 2
  load="$(cut -d' ' -f1 /proc/loadavg)"
  build "$work/run$run"
  stop_loops
  same=yes
  if [ "${digest%% *}" != "$quiet_digest" ] || ! cmp -s "$work/quiet/texts.txt" "$work/run$run/texts.txt"; then
    same=no
    failed=1
    diff "$work/quiet/texts.txt" "$work/run$run/texts.txt" | head -20 || true
    grep -E "^(Failed|Error|Warning)" "$work/run$run/robot.err" | head -20 || true
  fi
  echo "load: folder=$folder run=$run loops=$loops load=$load status=$status records=$(wc -l <"$work/run$run/texts.txt") digest=${digest%% *} same=$same"
done
exit "$failed"
