#!/bin/bash
# Mail in an mbox against the same mail as a Maildir, through the real robot
# and its helpers, beside Recoll's recollindex over the same mbox and the same
# Maildir, alternated in the same minutes (rounds of: ours on the mbox,
# recollindex on the mbox, ours on the Maildir, recollindex on the Maildir,
# each from an empty index). Per run: wall time, processor time (user +
# system of the indexer and every process it waited for) and peak memory
# (GNU time's largest resident set among them). Then, once, our updates
# after 10 new messages and after a compaction that removes 3.
#
#   bench/mail_stores_bench.sh build/bin/orvixvesmorbot [messages] [work folder] [rounds]
#
# Each message has a short text and a base64 attachment (about 40 KB in
# all, as mail with attachments is): 50,000 messages make about 2 GB. The
# work folder (default: a new one under /tmp) is removed at the end; check
# its disk first (about five times the mbox's size is needed). recollindex
# comes from `bash scripts/setup --bench` (recollcmd).
set -euo pipefail
robot=$(realpath -e "$1")
count=${2:-50000}
work=${3:-$(mktemp -d /tmp/mail-bench-XXXXXX)}
rounds=${4:-1}
[ -x /usr/bin/recollindex ] || { echo "mail_stores_bench: recollindex is missing (bash scripts/setup --bench)" >&2; exit 2; }
trap 'rm -rf "$work"' EXIT
# Two home folders, one holding the Thunderbird profile and one the Maildir:
# with messages on the robot reads every store of its home folder.
home=$work/mbox-home
maildir_home=$work/maildir-home
profile=$home/.thunderbird/bench.default
mkdir -p "$profile/Mail/Local Folders" "$maildir_home/Maildir/cur" "$work/base-mbox" "$work/base-maildir"
printf '[Profile0]\nName=bench\nIsRelative=1\nPath=bench.default\n' > "$home/.thunderbird/profiles.ini"

python3 - "$count" "$profile/Mail/Local Folders/Inbox" "$maildir_home/Maildir/cur" <<'EOF'
import base64, random, sys
count, mbox, maildir = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rng = random.Random(7)
words = ["alpha", "budget", "report", "meeting", "project", "invoice", "travel", "review", "draft", "server",
         "release", "garden", "concert", "family", "contract", "schedule", "question", "answer", "market", "school"]
blob = base64.encodebytes(bytes(rng.getrandbits(8) for _ in range(28000)))
with open(mbox, "wb") as out:
    for i in range(count):
        text = " ".join(rng.choice(words) for _ in range(300)) + f" uniq{i}\n"
        msg = (f"Message-ID: <m{i}@bench.example.org>\nFrom: Sender {i % 97} <s{i % 97}@example.org>\n"
               f"To: Reader <reader@example.org>\nSubject: Message {i} about {rng.choice(words)}\n"
               f"Date: Mon, 1 Jan 2024 10:00:00 +0000\nMIME-Version: 1.0\n"
               f"Content-Type: multipart/mixed; boundary=\"b{i}\"\n\n--b{i}\nContent-Type: text/plain\n\n{text}\n"
               f"--b{i}\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
               f"Content-Disposition: attachment; filename=\"data{i}.bin\"\n\n").encode() + blob + f"--b{i}--\n".encode()
        out.write(b"From - Mon Jan  1 10:00:00 2024\nX-Mozilla-Status: 0001\n" + msg + b"\n")
        with open(f"{maildir}/1704103200.M{i}P1.bench:2,S", "wb") as m:
            m.write(msg)
EOF
du -sh "$profile/Mail" "$maildir_home/Maildir"

config() {  # base folder, crawled folder
  rm -rf "$1"
  mkdir -p "$1"
  cat > "$1/default.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>BaseDirectory</key><string>$1/</string>
<key>Folder</key><array><string>$2</string></array><key>IndexMessages</key><true/></dict></plist>
EOF
}
recoll_config() {  # configuration folder, top folder
  rm -rf "$1"
  mkdir -p "$1/conf"
  printf 'topdirs = "%s"\ndbdir = %s\nloglevel = 1\nnoaspell = 1\n' "$2" "$1/db" > "$1/conf/recoll.conf"
}
measure() {  # label, home folder, command… : "label: W s wall, U+S s processor, peak M KB"
  local label=$1 home=$2
  shift 2
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    /usr/bin/time -f "$label: %e s wall, %U+%S s processor, peak %M KB" "$@" > "$work/last.out" 2>&1 || true
  grep -E "^$label:|^(Error|Failed|Truncated|Changed|Command exited)" "$work/last.out" | head -n 20 || true
}
run() {  # label, home folder, base folder, robot words…
  local label=$1 home=$2 base=$3
  shift 3
  measure "$label" "$home" "$robot" "-cfg=$base/default.plist" "$@" -quiet
  grep -h "^Messages of" "$base/Logs/orvixbot.log" | tail -n 1 || true
  echo "  helper starts: $(grep -c 'orvixbotd64 took .* to start' "$work/last.out" || true) slow (over the start wait)"
}
for round in $(seq 1 "$rounds"); do
  echo "round $round (load $(cut -d' ' -f1-3 /proc/loadavg))"
  config "$work/base-mbox" "$profile/Mail"
  run "ours, mbox, first run" "$home" "$work/base-mbox" -query -index
  recoll_config "$work/recoll-mbox" "$profile/Mail/Local Folders"
  measure "recollindex, mbox" "$home" recollindex -c "$work/recoll-mbox/conf" -z
  config "$work/base-maildir" "$maildir_home/Maildir"
  run "ours, Maildir, first run" "$maildir_home" "$work/base-maildir" -query -index
  recoll_config "$work/recoll-maildir" "$maildir_home/Maildir"
  measure "recollindex, Maildir" "$maildir_home" recollindex -c "$work/recoll-maildir/conf" -z
  rm -rf "$work/base-maildir" "$work/recoll-maildir" "$work/recoll-mbox"
done

python3 - "$profile/Mail/Local Folders/Inbox" "$count" <<'EOF'
import sys
with open(sys.argv[1], "ab") as out:
    for i in range(int(sys.argv[2]), int(sys.argv[2]) + 10):
        out.write(f"From - Tue Jan  2 10:00:00 2024\nX-Mozilla-Status: 0001\nMessage-ID: <m{i}@bench.example.org>\n"
                  f"From: New <new@example.org>\nSubject: New message {i}\n\nfresh words uniq{i}\n\n".encode())
EOF
run "mbox update after 10 new messages" "$home" "$work/base-mbox" -query+index

# A compaction: three messages left out, the folder written anew and
# renamed over the old one.
python3 - "$profile/Mail/Local Folders/Inbox" <<'EOF'
import os, sys
path, drop = sys.argv[1], {b"<m10@", b"<m20000@", b"<m30000@"}
with open(path, "rb") as src, open(path + ".compact", "wb") as out:
    message, keep = [], True
    def flush():
        if message and keep: out.writelines(message)
    for line in src:
        if line.startswith(b"From - "):
            flush(); message, keep = [], True
        if line.startswith(b"Message-ID: ") and any(d in line for d in drop): keep = False
        message.append(line)
    flush()
os.replace(path + ".compact", path)
EOF
run "mbox update after a compaction" "$home" "$work/base-mbox" -query+index
