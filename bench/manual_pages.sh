#!/usr/bin/env bash
# Processor time per manual page: the robot typesetting Debian's pages
# beside the same pages read as plain text (the reading before pages were
# typeset: their troff source inflated and read as text).
#
#   bash bench/manual_pages.sh [--build DIR] [--before DIR] [--corpus DIR] [--runs N] [--every N]
#
# Corpus: every page under /usr/share/man (all languages; `apt-get install
# manpages manpages-dev manpages-de manpages-fr manpages-ru` and the like
# add more), or the folder given with --corpus, copied as it is ("pages")
# and decompressed into .txt files ("text"), so both runs read the same
# bytes. Each run builds an index from nothing as the application runs the
# robot ("-query -index", with its extraction helper). --before names
# another build folder (an earlier commit's) whose robot reads the pages too.
# The runs alternate, --runs times (default 2), so a change in the
# machine's load falls on each alike. Prints, per run, wall and processor
# seconds of the whole process tree (robot, helpers, typesetters: see
# timed() below), the processor milliseconds per page and the processes
# that were left unwaited for, then the ratio of the medians:
#
#   manual: run=pages wall_s=X cpu_s=X cpu_ms_per_page=X strays=N
#   manual: pages/text cpu=R wall=R
set -euo pipefail

build_dir="$(cd "$(dirname "$0")/.." && pwd)/build"
before_dir=""
corpus="/usr/share/man"
runs=2
every=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build_dir="$2"; shift 2 ;;
    --before) before_dir="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --every) every="$2"; shift 2 ;;
    *) echo "Usage: bash bench/manual_pages.sh [--build DIR] [--before DIR] [--corpus DIR] [--runs N] [--every N]" >&2; exit 2 ;;
  esac
done
robot="$build_dir/bin/orvixvesmorbot"
[ -x "$robot" ] || { echo "manual: $robot is missing" >&2; exit 2; }
if [ -n "$before_dir" ] && [ ! -x "$before_dir/bin/orvixvesmorbot" ]; then
  echo "manual: $before_dir/bin/orvixvesmorbot is missing" >&2
  exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/manual-pages-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The pages as they are (regular files; links are the same pages again),
# and each decompressed into a .txt file; with --every N, every Nth page in
# path order only.
count=$(python3 - "$corpus" "$work" "$every" <<'PY'
import gzip, os, shutil, sys
corpus, work, every = sys.argv[1], sys.argv[2], int(sys.argv[3])
paths = []
for root, dirs, files in os.walk(corpus):
    dirs.sort()
    for name in sorted(files):
        path = os.path.join(root, name)
        if os.path.isfile(path) and not os.path.islink(path):
            paths.append(path)
count = 0
for path in paths[::every]:
    rel = os.path.relpath(path, corpus)
    for folder in ("pages", "text"):
        os.makedirs(os.path.join(work, folder, os.path.dirname(rel)), exist_ok=True)
    shutil.copyfile(path, os.path.join(work, "pages", rel))
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        try:
            data = gzip.decompress(data)
        except Exception:
            pass
    text = rel[:-3] if rel.endswith(".gz") else rel
    with open(os.path.join(work, "text", text + ".txt"), "wb") as f:
        f.write(data)
    count += 1
print(count)
PY
)
[ "$count" -gt 0 ] || { echo "manual: no pages under $corpus" >&2; exit 2; }
echo "manual: corpus=$corpus pages=$count mb=$(du -sm "$work/text" | cut -f1) (uncompressed)"

# Wall and processor seconds of the whole process tree. The robot runs
# under a reaper (PR_SET_CHILD_SUBREAPER) that waits for it and then for
# every process of the tree left behind unwaited for (an orphan comes to
# the nearest reaper): the processor time is user + system of all the
# reaper's children, so every process the robot starts counts, at every
# level, whether or not its starter waited for it. `strays` counts the
# processes that came to the reaper that way (none when every process
# waits for those it starts).
timed() {
  python3 -c '
import ctypes, os, resource, subprocess, sys, time
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(36, 1, 0, 0, 0) != 0:  # PR_SET_CHILD_SUBREAPER
    sys.exit("manual: cannot be the reaper of the robot'"'"'s processes")
start = time.monotonic()
status = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL).wait()
strays = 0
while True:
    try:
        os.waitpid(-1, 0)
    except ChildProcessError:
        break
    strays += 1
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(sys.argv[1], "w") as f:
    f.write("%.2f %.2f %.2f %d\n" % (time.monotonic() - start, usage.ru_utime, usage.ru_stime, strays))
sys.exit(0 if status == 0 else 1)
' "$work/time" "$@" > "$work/out" 2>&1 || { tail -5 "$work/out" >&2; exit 1; }
  read -r wall user sys strays < "$work/time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
}

# One robot run from nothing over `folder`: a data folder of its own.
run_robot() {
  local name="$1" program="$2" folder="$3"
  local home="$work/run-$name"
  rm -rf "$home"
  local data="$home/data/ORVIXvesmor Nollet"
  mkdir -p "$data" "$home/runtime"
  chmod 700 "$home/runtime"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<plist version=\"1.0\"><dict><key>BaseDirectory</key><string>$data</string>"
    echo "<key>Folder</key><array><string>$folder</string></array>"
    echo '<key>IndexDocuments</key><true/></dict></plist>'
  } > "$data/default.plist"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" timed "$program" "-cfg=$data/default.plist" -query -index
  local per=$(awk -v c="$cpu" -v n="$count" 'BEGIN { printf "%.2f", c * 1000 / n }')
  echo "manual: run=$name wall_s=$wall cpu_s=$cpu cpu_ms_per_page=$per strays=$strays"
  echo "$name $wall $cpu" >> "$work/results"
}

for i in $(seq "$runs"); do
  run_robot text "$robot" "$work/text"
  [ -z "$before_dir" ] || run_robot before "$before_dir/bin/orvixvesmorbot" "$work/pages"
  run_robot pages "$robot" "$work/pages"
done

median() {
  awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$work/results" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
for name in pages before; do
  [ "$name" = before ] && [ -z "$before_dir" ] && continue
  echo "manual: $name/text cpu=$(awk -v a="$(median "$name" 3)" -v b="$(median text 3)" 'BEGIN { printf "%.2f", a / b }')" \
    "wall=$(awk -v a="$(median "$name" 2)" -v b="$(median text 2)" 'BEGIN { printf "%.2f", a / b }')"
done
