// Robot workload: runs the indexing robot (with its extraction helper beside
// it, as the application does) over a corpus as a real process, at one or
// more corpus sizes, and prints one summary line per corpus:
//
//   robot_bench: corpus=NAME files=N text_mb=X build_s=X cpu=X index_mb=X ratio=X storage_mb=X
//                update_s=X update_write_mb=X update_in_place=0|1 [files_4x=N build_4x_s=X update_4x_s=X
//                update_4x_write_mb=X …] update_growth=X peak_rss_mb=X [rss_growth=X]
//
// A corpus is the files of a folder (all, or those with the given
// extensions), hard-linked into a fresh folder; at scale N the folder holds
// N copies of it in sub-folders, and in copies 2 to N every text file (HTML,
// plain text, reST …) carries a paragraph of its own, so that the copies
// are distinct pages rather than one content stored once. For each scale:
// 1. First run: a fresh base folder, a folder-mode configuration naming the
//    corpus folder, then "-query -index -quiet -notify -compressed".
// 2. The first file of the first copy whose record holds text (a file the
//    robot reads; made a real copy, not a link) is edited so that
//    its text changes (a new word put into it; a PDF gets the content of
//    the corpus's last file), its date one second later.
// 3. Automatic run: the configuration also names the edited file's folder as
//    "ChangedFolder", and one "-query+index" process crawls it and updates
//    the index, as the application runs it (its console tells when the
//    crawl ended).
// 4. The updated index's answers (index_query --digest: the benchmark
//    queries and see-also lookups, with scores) are compared with those of
//    a whole build over the same page records; the run fails when they
//    differ.
//
// files = file records in the page storage, text_mb = the size of their text
// fields (the extracted text, UTF-8, MiB), index_mb = the index folder (what
// the application loads), storage_mb = the page storage, ratio = index /
// text, cpu = (user + system) / wall time of the first run with every
// process it started, update_s = the automatic run (crawl and index),
// update_write_mb = what the automatic run wrote to the disk (the robot's and
// its helpers' write_bytes, as getrusage counts them: MB of 10^6 bytes),
// update_in_place = the automatic run updated the index instead of building it
// whole, update_growth = update time at the largest scale / at 1×, peak_rss_mb =
// the robot's largest resident size (its own, not its helpers'), rss_growth =
// that peak at the largest scale / at 1×. The records with and without text
// are printed per kind of file.
//
// The memory mode (--memory, or --touch N for N files instead of 20) runs
// the corpus at its own size: the first run, then N text files spread over
// the corpus (so in many folders) each edited (a word of its own and a few
// common words put in, its date one second later), one "-query+index" with
// every folder of an edited file as "ChangedFolder", and a whole build
// ("-index") from the same page records, whose answers the update must give.
// It prints the robot's own peak resident size in each run:
//
//   robot_bench: memory corpus=NAME files=N touched=N first_rss_mb=X build_rss_mb=X update_rss_mb=X
//                update_over_build=X update_s=X update_in_place=0|1
//
// (build = the whole build from the page records, update_over_build = the
// update's peak / the whole build's).
//
// The sequence mode (--sequence) measures updates over a run of changes, as
// the application runs the robot after each. At each scale (default 1, 4,
// 8 and 16 copies of the corpus, laid out as above): a fresh base folder and
// the first run, then R rounds (--rounds, default 20) that cycle edit, add
// and delete (round 1 edit, 2 add, 3 delete, 4 edit, …):
//   edit: one text file gets a word of its own and a few common words, its
//     date one second later (a different file each time);
//   add: ten copies of pages of the corpus, each with a paragraph of its
//     own, put into one existing folder;
//   delete: ten text files removed;
// the files edited and removed are text files whose records hold text,
// taken in an order spread over every folder and copy. Each round runs one
// "-query+index" with the folders it changed as "ChangedFolder", checks
// that the page storage took the changes, and prints
//
//   robot_bench: sequence corpus=NAME scale=N round=R kind=edit|add|delete update_s=X write_mb=X
//                peak_rss_mb=X index_mb=X in_place=0|1
//
// (update_s = the whole process, write_mb = its and its helpers'
// write_bytes, peak_rss_mb = the robot's own peak, index_mb = the index
// folder after the round, in_place = updated rather than built whole; a
// round built whole also prints the robot's reason). After every K-th
// round (--check-every, default 1) and after the last, the updated index's
// answers are compared with those of a build from nothing of the same
// files (a new base folder and its first run, so a page storage that never
// saw the rounds); a difference ends the run with status 1, names the
// round and says whether a whole build over a copy of the updated page
// storage's records answers as the updated index (the storage's history
// reaches the answers) or not (the update answers otherwise than its
// records). Per scale, then across them:
//
//   robot_bench: sequence-summary corpus=NAME scale=N rounds=R rebuilt=N edit_median_s=X add_median_s=X
//                delete_median_s=X index_mb=X fresh_index_mb=X index_over_fresh=X update_peak_rss_mb=X
//                build_peak_rss_mb=X
//   robot_bench: sequence-growth edit=X add=X delete=X
//
// (rebuilt = rounds that built the index whole, the medians over the rounds
// of each kind, fresh = the last comparison's build from nothing: its index
// folder and its robot's peak, update_peak_rss_mb = the largest peak of the
// rounds; growth = each median at the largest scale / at 1×).
//
// Usage:
//   robot_bench [--scales 1,4] [--only html,htm] [--name NAME] <folder> [configuration lines...]
//   robot_bench [--scales 1,4]   # the Python docs' HTML pages, then the texlive-doc PDFs
//   robot_bench --memory [--touch N] [--only html,htm] [--name NAME] [<folder> [configuration lines...]]
//   robot_bench --sequence [--rounds 20] [--scales 1,4,8,16] [--check-every K] [--only html,htm] [--name NAME]
//               [<folder> [configuration lines...]]   # without a folder: the Python docs' HTML pages
// --robot PATH runs another build's robot (its helper beside it) instead of
// this build's, so that two builds can be compared on one corpus.
// Exits 1 when a run fails, the edited file was not stored again, no index
// was built, a file of a type the configuration indexes got no record, or a kind of file that has a reader got records without text
// (the file not empty; a PDF only when pdftotext finds text in it), an
// updated index answers otherwise than a whole build (a sequence round: than a
// build from nothing), a sequence round's
// change was not stored, or the corpus has too few text files for the
// rounds asked; 2 on bad arguments or a robot without its helper.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <thread>
#include <vector>

#include "command_line.h"
#include "extraction/mime_type_helper.h"
#include "extraction/installation/reader_installation.h"
#include "record_kinds_count.h"
#include "robot/file_types.h"
#include "robot/page_records.h"
#include "robot/robot_configuration.h"
#include "storage/keyed_data.h"
#include "storage/url_storage.h"

using namespace orvix;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

const QString HelperName = QStringLiteral("orvixbotd64");
// The robot run: this build's, or another one's (--robot), to compare two.
QByteArray robotPath = ORVIX_ROBOT_PATH;

struct RunResult {
  int status = -1;
  double seconds = 0;
  double cpuSeconds = 0;  // user + system of the robot and the processes it waited for
  double peakRssMb = 0;  // the robot's own (VmHWM), not its helpers'
  double writeMb = 0;  // bytes sent to the disk (write_bytes), 10^6
  double markerSeconds = -1;  // when the console first showed the marker line
  double crawlEndSeconds = -1;  // when it showed the crawl's "… added, … updated, … removed" line
};

double childrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The high-water mark of a process's resident size in KiB (0 once it ended).
uint64_t residentHighWaterKb(pid_t pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toULongLong();
  return 0;
}

// With a marker, the robot's console (standard output) is read as it comes
// and the time of the first line starting with the marker is noted.
RunResult runRobot(const QStringList& args, const char* marker = nullptr) {
  std::vector<QByteArray> bytes;
  bytes.push_back(robotPath);
  for (const QString& a : args) bytes.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  RunResult r;
  const double cpu0 = childrenCpuSeconds();
  const auto t0 = Clock::now();
  pid_t pid = 0;
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (marker && pipe(pipeFds) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  }
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeFds[1] >= 0) close(pipeFds[1]);
  if (spawned != 0) return r;
  // The robot's own peak: wait4's maximum would include the helpers it
  // started, so its VmHWM is read until it ends (a peak in its last 20 ms
  // may be missed).
  std::atomic<bool> ended{false};
  std::atomic<uint64_t> highWaterKb{0};
  std::thread sampler([&] {
    while (!ended.load()) {
      highWaterKb = std::max(highWaterKb.load(), residentHighWaterKb(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  if (pipeFds[0] >= 0) {
    QByteArray line;
    char c;
    while (read(pipeFds[0], &c, 1) == 1) {
      if (c != '\n' && c != '\r') {
        line.append(c);
        continue;
      }
      if (r.markerSeconds < 0 && line.startsWith(marker))
        r.markerSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
      if (r.crawlEndSeconds < 0 && line.contains(" updated, ") && line.endsWith(" removed"))
        r.crawlEndSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
      line.clear();
    }
    close(pipeFds[0]);
  }
  // Ended, not yet reaped: the sampler cannot read another process.
  siginfo_t info{};
  waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
  ended = true;
  sampler.join();
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpuSeconds = childrenCpuSeconds() - cpu0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peakRssMb = double(highWaterKb.load()) / 1024.0;
  // Linux counts ru_oublock in 512-byte units of write_bytes.
  r.writeMb = double(usage.ru_oublock) * 512.0 / 1e6;
  return r;
}

uint64_t folderBytes(const QString& dir) {
  uint64_t total = 0;
  QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) total += uint64_t(QFileInfo(it.next()).size());
  return total;
}

bool writeConfiguration(const QString& path, const QStringList& lines) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write((lines.join(u'\n') + u'\n').toUtf8()) > 0;
}

struct Corpus {
  QString name;
  QString folder;
  QStringList extensions;  // lower case; empty: every file
  QStringList configuration;
};

// The configuration of a base folder `base` over the corpus laid out in `tree`.
QStringList configurationLines(const Corpus& corpus, const QString& base, const QString& tree) {
  return QStringList{QStringLiteral("BaseDirectory ") + base, QStringLiteral("Folder ") + tree} + corpus.configuration;
}

// Writes `lines` to `cfg` and makes the first index as the application's
// first run does; a failure is said on standard error (status -1: the
// configuration could not be written).
RunResult firstRun(const QString& cfg, const QStringList& lines) {
  if (!writeConfiguration(cfg, lines)) return RunResult{};
  RunResult first = runRobot({QStringLiteral("-cfg=") + cfg, "-query", "-index", "-quiet", "-notify", "-compressed"});
  if (first.status != 0) fprintf(stderr, "robot_bench: first run failed (status %d)\n", first.status);
  return first;
}

// The automatic run as the application starts it after a change, with the
// changed folders named in the configuration: one "-query+index" process.
// Its console tells when the crawl ended and whether the index was updated
// in place ("Updated the index").
RunResult automaticRun(const QString& cfg) {
  return runRobot({QStringLiteral("-cfg=") + cfg, "-query+index", "-notify", "-compressed"}, "Updated the index");
}

// A whole build ("-index") from the page records, as a comparison.
RunResult wholeBuild(const QString& cfg) {
  return runRobot({QStringLiteral("-cfg=") + cfg, "-index", "-quiet", "-compressed"});
}

// The corpus's files, relative to its folder, sorted; symbolic links and
// unreadable files are left out.
QStringList corpusFiles(const Corpus& corpus) {
  QStringList files;
  QDirIterator it(corpus.folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
  const QDir root(corpus.folder);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    if (!info.isReadable()) continue;
    if (!corpus.extensions.isEmpty() && !corpus.extensions.contains(info.suffix().toLower())) continue;
    files.append(root.relativeFilePath(path));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Whether a paragraph can be added to the file's text by appending to it.
bool takesAParagraph(const QString& path) {
  static const QStringList textual{"html", "htm", "xhtml", "txt", "text", "md", "rst", "py", "c", "h", "cpp", "xml"};
  return textual.contains(QFileInfo(path).suffix().toLower());
}

// Links (or, across file systems, copies) every file into `target`. With a
// `copy` number, every file that takes one gets a paragraph of its own
// ("copy N of <file>") before its HTML body ends, else at its end: copies of
// one page then differ, as the pages of a real corpus do, instead of being
// stored once.
bool linkTree(const QString& source, const QStringList& files, const QString& target, int copy = 0) {
  for (const QString& rel : files) {
    const QString from = source + u'/' + rel, to = target + u'/' + rel;
    if (!QDir().mkpath(QFileInfo(to).path())) return false;
    if (copy > 0 && takesAParagraph(rel)) {
      QFile in(from), out(to);
      if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
      QByteArray bytes = in.readAll();
      const QByteArray paragraph = QStringLiteral(" copy%1 of %2 ").arg(copy).arg(rel).toUtf8();
      const qsizetype body = bytes.toLower().lastIndexOf("</body>");
      if (body >= 0)
        bytes.insert(body, "<p>" + paragraph + "</p>");
      else
        bytes.append("\n" + paragraph + "\n");
      if (out.write(bytes) != bytes.size()) return false;
      continue;
    }
    if (link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0 && !QFile::copy(from, to))
      return false;
  }
  return true;
}

// Lays out `scale` copies of the corpus in `tree` ("copy1" … "copyN"), copies
// 2 to N with a paragraph of their own in every text file.
bool layOutScale(const Corpus& corpus, const QStringList& files, int scale, const QString& tree) {
  for (int k = 1; k <= scale; ++k) {
    if (!linkTree(corpus.folder, files, tree + QStringLiteral("/copy%1").arg(k), k > 1 ? k : 0)) {
      fprintf(stderr, "robot_bench: cannot lay out the corpus in %s\n", tree.toLocal8Bit().constData());
      return false;
    }
  }
  return true;
}

// The first of `files` (in copy 1 of the tree) whose page record holds text:
// a file the robot reads, so that editing it changes the index.
QString firstIndexedFile(const QString& base, const QString& copy, const QStringList& files) {
  storage::URLStorage pages(base + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL,
                            1);
  for (const QString& rel : files) {
    const std::optional<QByteArray> record = pages.dataForURL(copy + u'/' + rel);
    if (record && !storage::stringForKey(*record, robot::PageKey::TEXT).isEmpty()) return rel;
  }
  return QString();
}

struct ScaleResult {
  int scale = 1;
  RunResult first, update;
  uint64_t records = 0, textBytes = 0;
  double indexMb = 0, storageMb = 0;
  bool ok = false;
  QString updatedDigest, fullDigest;
  double updateSeconds() const { return update.seconds; }
  bool inPlace() const { return update.markerSeconds > 0; }
  double crawlSeconds() const { return update.crawlEndSeconds > 0 ? update.crawlEndSeconds : 0; }
};

// Queries of every kind, for the digest of what an index answers.
const char* const DigestQueries[] = {"python",        "socket AND server", "\"regular expression\"",
                                     "thread NEAR/5 lock", "async*",       "NOT python",
                                     "dict OR list",  "robotbenchedit",    "license",
                                     "robotbenchadd"};

// index_query's digest of an index: every query's records with scores and
// the see-also lookups of the first records.
QString indexDigest(const QString& index) {
  QProcess p;
  QStringList args{QStringLiteral("--digest"), index};
  for (const char* q : DigestQueries) args << QString::fromUtf8(q);
  p.start(QStringLiteral(ORVIX_INDEX_QUERY_PATH), args);
  if (!p.waitForFinished(300000)) {
    p.kill();
    p.waitForFinished();
    return QString();
  }
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  return out.startsWith(u"digest: ") ? out.mid(8).section(u' ', 0, 0) : QString();
}

void printKinds(const QMap<QString, bench::KindCount>& kinds) {
  for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
    printf("  %s: %d with text, %d without, %.2f MiB of text\n", it.key().toUtf8().constData(), it->withText,
           it->without, double(it->textBytes) / 1048576.0);
}

// Whether pdftotext finds any text in the PDF (a picture-only PDF has none).
bool pdftotextFindsText(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-q"), path, QStringLiteral("-")});
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return true;  // unknown: counted as text that should be there
  }
  if (p.exitStatus() != QProcess::NormalExit || p.error() == QProcess::FailedToStart) return true;
  return !p.readAllStandardOutput().trimmed().isEmpty();
}

// Records without text whose file is not empty and has a reader: a reader
// that gave nothing. A PDF in which pdftotext finds no text either (a
// picture) is not counted. Prints the first few.
int recordsMissingText(const QMap<QString, bench::KindCount>& kinds) {
  const extraction::MIMETypeHelper helper;
  int missing = 0;
  for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
    for (const QString& path : it->withoutPaths) {
      if (QFileInfo(path).size() == 0 || !helper.supportsFile(path)) continue;
      if (it.key() == u"pdf" && !pdftotextFindsText(path)) {
        printf("  (no text in %s: pdftotext finds none either)\n", path.toLocal8Bit().constData());
        continue;
      }
      if (++missing <= 5) fprintf(stderr, "robot_bench: no text in the record of %s\n", path.toLocal8Bit().constData());
    }
  }
  return missing;
}

ScaleResult runScale(const Corpus& corpus, const QStringList& files, int scale, int* missingText) {
  ScaleResult s;
  s.scale = scale;
  QTemporaryDir work(QDir::tempPath() + QStringLiteral("/robot_bench-XXXXXX"));
  const QString base = work.path() + QStringLiteral("/robot"), tree = work.path() + QStringLiteral("/corpus");
  QDir().mkpath(base);
  if (!layOutScale(corpus, files, scale, tree)) return s;

  const QString cfg = base + QStringLiteral("/default.cfg");
  const QStringList lines = configurationLines(corpus, base, tree);
  s.first = firstRun(cfg, lines);
  if (s.first.status != 0) return s;

  // The edited file is the first one the robot read text from, made a real
  // copy so that the corpus's own file stays as it is.
  const QString editedName = firstIndexedFile(base, tree + QStringLiteral("/copy1"), files);
  if (editedName.isEmpty()) {
    fprintf(stderr, "robot_bench: no file of the corpus got text\n");
    return s;
  }
  const QString edited = tree + QStringLiteral("/copy1/") + editedName;
  QFile::remove(edited);
  if (!QFile::copy(corpus.folder + u'/' + editedName, edited)) return s;
  QFile(edited).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

  // Edit one file so that its text changes: a new word before the end of
  // an HTML body, else at the end; a PDF (whose text bytes added at the end
  // do not change) gets the content of the corpus's last file. Dated one
  // second later so that its date is surely newer.
  {
    QFile f(edited);
    const bool pdf = edited.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    QFile source(pdf ? corpus.folder + u'/' + files.last() : edited);
    if (!source.open(QIODevice::ReadOnly)) return s;
    QByteArray bytes = source.readAll();
    source.close();
    if (!pdf) {
      const qsizetype body = bytes.toLower().lastIndexOf("</body>");
      if (body >= 0)
        bytes.insert(body, " robotbenchedit ");
      else
        bytes.append("\nrobotbenchedit\n");
    }
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return s;
  }
  const time_t later = time(nullptr) + 1;
  utimbuf times{later, later};
  utime(QFile::encodeName(edited).constData(), &times);

  if (!writeConfiguration(cfg, lines + QStringList{QStringLiteral("ChangedFolder ") + QFileInfo(edited).path()}))
    return s;
  s.update = automaticRun(cfg);
  if (s.update.status != 0) {
    fprintf(stderr, "robot_bench: automatic run failed (status %d)\n", s.update.status);
    return s;
  }
  // The updated index must answer as one built whole from the same page
  // records: the digests of the benchmark queries and see-also lookups.
  const QString index = base + QStringLiteral("/Index");
  s.updatedDigest = indexDigest(index);
  QFile::remove(index + QStringLiteral("/Vesmor.build"));  // the next build is whole
  const RunResult whole = wholeBuild(cfg);
  s.fullDigest = whole.status == 0 ? indexDigest(index) : QString();

  const auto kinds = bench::countRecordKinds(base);
  if (!kinds) {
    fprintf(stderr, "robot_bench: no page storage\n");
    return s;
  }
  for (const bench::KindCount& k : *kinds) {
    s.records += uint64_t(k.withText + k.without);
    s.textBytes += k.textBytes;
  }
  s.indexMb = double(folderBytes(base + QStringLiteral("/Index"))) / 1048576.0;
  s.storageMb = double(folderBytes(base + QStringLiteral("/Sites"))) / 1048576.0;

  const double textMb = double(s.textBytes) / 1048576.0;
  printf("%s %d×: first run %.2f s (cpu %.2f), %llu records, %.2f MiB of text, index %.1f MB (%.2f × the text), "
         "page storage %.1f MB\n",
         corpus.name.toUtf8().constData(), scale, s.first.seconds, s.first.cpuSeconds / std::max(1e-9, s.first.seconds),
         (unsigned long long)s.records, textMb, s.indexMb, textMb > 0 ? s.indexMb / textMb : 0.0, s.storageMb);
  printf("%s %d×: update after one edit %.3f s (crawl %.3f s, index %.3f s, %s, %.2f MB written), answers %s a "
         "whole build's\n",
         corpus.name.toUtf8().constData(), scale, s.updateSeconds(), s.crawlSeconds(),
         s.updateSeconds() - s.crawlSeconds(), s.inPlace() ? "in place" : "built whole", s.update.writeMb,
         s.updatedDigest.isEmpty() || s.updatedDigest != s.fullDigest ? "DIFFER FROM" : "equal");
  printf("%s %d×: robot peak resident size %.1f MB in the first run, %.1f MB in the update\n",
         corpus.name.toUtf8().constData(), scale, s.first.peakRssMb, s.update.peakRssMb);
  printKinds(*kinds);
  fflush(stdout);

  storage::URLStorage pages(base + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL,
                            1);
  const std::optional<QByteArray> again = pages.dataForURL(edited);
  const bool restored = again && storage::timeIntervalSinceReferenceDateForKey(*again, robot::PageKey::DATE) >=
                                     double(later) - 978307200.0;
  *missingText += recordsMissingText(*kinds);
  // Every file of a type the configuration indexes must have its record.
  const robot::RobotConfiguration configuration = robot::RobotConfiguration::fromLines(corpus.configuration, QString());
  uint64_t indexable = 0;
  for (const QString& rel : files) {
    const QString path = corpus.folder + u'/' + rel;
    if (robot::typeForUTI(robot::typeIdentifierOfFile(path), path) & configuration.documentTypes) ++indexable;
  }
  if (indexable < uint64_t(files.size()))
    printf("%s: %llu of the corpus's %lld files are of types the configuration does not index\n",
           corpus.name.toUtf8().constData(), (unsigned long long)(uint64_t(files.size()) - indexable),
           (long long)files.size());
  if (s.records < indexable * uint64_t(scale)) {
    fprintf(stderr, "robot_bench: %llu of the corpus's %llu indexed files got a record\n",
            (unsigned long long)s.records, (unsigned long long)indexable * scale);
    return s;
  }
  if (s.indexMb <= 0) {
    fprintf(stderr, "robot_bench: no index was built\n");
    return s;
  }
  if (!restored) {
    fprintf(stderr, "robot_bench: the edited file was not stored again\n");
    return s;
  }
  if (s.updatedDigest.isEmpty() || s.updatedDigest != s.fullDigest) {
    fprintf(stderr, "robot_bench: the updated index answers otherwise than a whole build (%s, %s)\n",
            s.updatedDigest.toLatin1().constData(), s.fullDigest.toLatin1().constData());
    return s;
  }
  s.ok = true;
  return s;
}

// The memory mode: the robot's peak resident size in a whole build and in
// an update of `touched` files of the same index, at the corpus's own size.
struct MemoryResult {
  RunResult first, update, whole;
  uint64_t records = 0;
  int touched = 0;
  bool ok = false;
};

// Up to `count` files of the corpus whose records hold text and whose text
// takes a paragraph, spread evenly over its sorted list (so that they lie
// in many folders, as a day's changes do).
QStringList spreadIndexedFiles(const QString& base, const QString& tree, const QStringList& files, int count) {
  storage::URLStorage pages(base + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL,
                            1);
  QStringList chosen;
  const qsizetype n = files.size();
  for (int i = 0; i < count && n > 0; ++i) {
    for (qsizetype k = qsizetype(i) * n / count; k < n; ++k) {
      const QString& rel = files[k];
      if (chosen.contains(rel) || !takesAParagraph(rel)) continue;
      const std::optional<QByteArray> record = pages.dataForURL(tree + u'/' + rel);
      if (!record || storage::stringForKey(*record, robot::PageKey::TEXT).isEmpty()) continue;
      chosen.append(rel);
      break;
    }
  }
  return chosen;
}

// Replaces the corpus's link by a copy of its own that carries one more
// word, dated one second later.
bool editFile(const QString& source, const QString& edited, int number) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = in.readAll();
  in.close();
  // A word of its own, and common ones whose counts then change (which
  // weighs every text that holds them again).
  const QByteArray word = " robotbenchedit robotbenchedit" + QByteArray::number(number) + " the of and to in is for ";
  const qsizetype body = bytes.toLower().lastIndexOf("</body>");
  if (body >= 0)
    bytes.insert(body, word);
  else
    bytes.append('\n' + word + '\n');
  QFile::remove(edited);
  QFile out(edited);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) return false;
  out.close();
  const time_t later = time(nullptr) + 1;
  utimbuf times{later, later};
  return utime(QFile::encodeName(edited).constData(), &times) == 0;
}

MemoryResult runMemory(const Corpus& corpus, const QStringList& files, int touch) {
  MemoryResult m;
  QTemporaryDir work(QDir::tempPath() + QStringLiteral("/robot_bench-XXXXXX"));
  const QString base = work.path() + QStringLiteral("/robot"), tree = work.path() + QStringLiteral("/corpus");
  QDir().mkpath(base);
  if (!linkTree(corpus.folder, files, tree)) {
    fprintf(stderr, "robot_bench: cannot lay out the corpus in %s\n", tree.toLocal8Bit().constData());
    return m;
  }
  const QString cfg = base + QStringLiteral("/default.cfg");
  const QStringList lines = configurationLines(corpus, base, tree);
  m.first = firstRun(cfg, lines);
  if (m.first.status != 0) return m;
  const QStringList chosen = spreadIndexedFiles(base, tree, files, touch);
  if (chosen.isEmpty()) {
    fprintf(stderr, "robot_bench: no text file of the corpus got text\n");
    return m;
  }
  QStringList changed;
  for (qsizetype i = 0; i < chosen.size(); ++i) {
    const QString edited = tree + u'/' + chosen[i];
    if (!editFile(corpus.folder + u'/' + chosen[i], edited, int(i))) {
      fprintf(stderr, "robot_bench: cannot edit %s\n", edited.toLocal8Bit().constData());
      return m;
    }
    const QString folder = QFileInfo(edited).path();
    if (!changed.contains(folder)) changed.append(folder);
  }
  m.touched = int(chosen.size());
  QStringList updateLines = lines;
  for (const QString& folder : changed) updateLines.append(QStringLiteral("ChangedFolder ") + folder);
  if (!writeConfiguration(cfg, updateLines)) return m;
  // The update as the application runs it, then a whole build from the same
  // page records, whose answers it must give.
  m.update = automaticRun(cfg);
  if (m.update.status != 0) {
    fprintf(stderr, "robot_bench: automatic run failed (status %d)\n", m.update.status);
    return m;
  }
  const QString index = base + QStringLiteral("/Index");
  const QString updatedDigest = indexDigest(index);
  if (!writeConfiguration(cfg, lines)) return m;
  QFile::remove(index + QStringLiteral("/Vesmor.build"));
  m.whole = wholeBuild(cfg);
  const QString fullDigest = m.whole.status == 0 ? indexDigest(index) : QString();
  if (const auto kinds = bench::countRecordKinds(base))
    for (const bench::KindCount& k : *kinds) m.records += uint64_t(k.withText + k.without);
  printf("%s: %llu records; first run %.2f s, peak %.1f MB; update of %d edited files in %lld folders %.2f s "
         "(%s), peak %.1f MB; whole build %.2f s, peak %.1f MB; answers %s\n",
         corpus.name.toUtf8().constData(), (unsigned long long)m.records, m.first.seconds, m.first.peakRssMb,
         m.touched, (long long)changed.size(), m.update.seconds,
         m.update.markerSeconds > 0 ? "in place" : "built whole", m.update.peakRssMb, m.whole.seconds,
         m.whole.peakRssMb, !updatedDigest.isEmpty() && updatedDigest == fullDigest ? "equal" : "DIFFER");
  fflush(stdout);
  if (m.whole.status != 0) {
    fprintf(stderr, "robot_bench: whole build failed (status %d)\n", m.whole.status);
    return m;
  }
  if (updatedDigest.isEmpty() || updatedDigest != fullDigest) {
    fprintf(stderr, "robot_bench: the updated index answers otherwise than a whole build (%s, %s)\n",
            updatedDigest.toLatin1().constData(), fullDigest.toLatin1().constData());
    return m;
  }
  m.ok = true;
  return m;
}

// The sequence mode: at each scale, a first run, then rounds of changes
// (edit one file, add ten, delete ten, in turn), each followed by one
// "-query+index" as the application runs it after a change.
enum class RoundKind { Edit, Add, Delete };

const char* roundKindName(RoundKind k) {
  return k == RoundKind::Edit ? "edit" : k == RoundKind::Add ? "add" : "delete";
}

RoundKind roundKind(int round) { return RoundKind((round - 1) % 3); }

struct SequenceRound {
  int round = 0;
  RoundKind kind = RoundKind::Edit;
  RunResult update;
  double indexMb = 0;
  bool inPlace() const { return update.markerSeconds > 0; }
};

struct SequenceResult {
  int scale = 1;
  QList<SequenceRound> rounds;
  RunResult fresh;  // the last comparison's build from nothing
  double freshIndexMb = 0;
  bool ok = false;
  double median(RoundKind kind) const {
    std::vector<double> v;
    for (const SequenceRound& r : rounds)
      if (r.kind == kind) v.push_back(r.update.seconds);
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  }
};

// Whether the robot reads the file as text: a known text extension, else
// what its content says (the licence texts have none).
bool isTextFile(const QString& path) {
  return takesAParagraph(path) || robot::typeIdentifierOfFile(path).startsWith(u"text/");
}

// The text files of every copy in `tree` (relative to it) whose records hold
// text, in an order that spreads neighbours over the whole corpus: the
// sorted list walked with a stride near its size × 0.618, prime to it, so
// that any run of them lies in many folders and copies.
QStringList spreadTextFiles(const QString& base, const QString& tree, const QStringList& files, int scale) {
  storage::URLStorage pages(base + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL,
                            1);
  QStringList sorted;
  for (int k = 1; k <= scale; ++k)
    for (const QString& rel : files) {
      const QString name = QStringLiteral("copy%1/").arg(k) + rel, path = tree + u'/' + name;
      if (!isTextFile(path)) continue;
      const std::optional<QByteArray> record = pages.dataForURL(path);
      if (record && !storage::stringForKey(*record, robot::PageKey::TEXT).isEmpty()) sorted.append(name);
    }
  const qsizetype n = sorted.size();
  if (n < 3) return sorted;
  qsizetype step = std::max<qsizetype>(1, qsizetype(double(n) * 0.618));
  while (std::gcd(step, n) != 1) ++step;
  QStringList spread;
  spread.reserve(n);
  for (qsizetype j = 0; j < n; ++j) spread.append(sorted[(j * step) % n]);
  return spread;
}

// The name of the `number`th file added beside `rel`: its base name with a
// tag, its extension kept so that its type stays.
QString addedName(const QString& rel, int round, int number) {
  const QFileInfo info(rel);
  const QString tag = QStringLiteral("-robotbench-add%1-%2").arg(round).arg(number);
  if (takesAParagraph(rel)) return info.completeBaseName() + tag + u'.' + info.suffix();
  return info.fileName() + tag;
}

// Writes a copy of `source` with a paragraph of its own (so distinct
// content) to `target`.
bool writeAddedFile(const QString& source, const QString& target, int round, int number) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = in.readAll();
  in.close();
  const QByteArray paragraph = " robotbenchadd robotbenchadd" + QByteArray::number(round) + "x" +
                               QByteArray::number(number) + " added in round " + QByteArray::number(round) + " ";
  const qsizetype body = bytes.toLower().lastIndexOf("</body>");
  if (body >= 0)
    bytes.insert(body, "<p>" + paragraph + "</p>");
  else
    bytes.append('\n' + paragraph + '\n');
  QFile out(target);
  return out.open(QIODevice::WriteOnly | QIODevice::NewOnly) && out.write(bytes) == bytes.size() && out.flush();
}

// The robot's log in a base folder (its last lines tell why an index run
// built the index whole).
QString whyBuiltWhole(const QString& base) {
  QDirIterator it(base, {QStringLiteral("orvixbot.log")}, QDir::Files, QDirIterator::Subdirectories);
  if (!it.hasNext()) return QString();
  QFile log(it.next());
  if (!log.open(QIODevice::ReadOnly)) return QString();
  const QByteArray bytes = log.readAll();
  const qsizetype at = bytes.lastIndexOf("Building the whole index: ");
  if (at < 0) return QString();
  return QString::fromUtf8(bytes.mid(at + 26, bytes.indexOf('\n', at) - at - 26));
}

// A build of the corpus tree as it is now: `digest` of its answers, its
// index's size and its run.
struct FreshBuild {
  RunResult run;
  QString digest;
  double indexMb = 0;
};

// A build from nothing in `scratch`: a new base folder, whose page storage
// the first run fills from the same files, so that it holds the records in
// the order a crawl stores them, not the order the updates left.
FreshBuild buildFromNothing(const Corpus& corpus, const QString& scratch, const QString& tree) {
  FreshBuild f;
  QDir(scratch).removeRecursively();
  QDir().mkpath(scratch);
  f.run = firstRun(scratch + QStringLiteral("/default.cfg"), configurationLines(corpus, scratch, tree));
  if (f.run.status != 0) return f;
  f.digest = indexDigest(scratch + QStringLiteral("/Index"));
  f.indexMb = double(folderBytes(scratch + QStringLiteral("/Index"))) / 1048576.0;
  return f;
}

// A whole build ("-index") over the same page records as `base`, in
// `scratch` (a copy of the base without its index, so that the updated
// index goes on being updated).
FreshBuild wholeBuildOfRecords(const Corpus& corpus, const QString& base, const QString& scratch,
                               const QString& tree) {
  FreshBuild f;
  QDir(scratch).removeRecursively();
  QDir().mkpath(scratch);
  const QFileInfoList entries =
      QDir(base).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& e : entries) {
    if (e.fileName() == u"Index" || e.fileName() == u"Index~" || e.fileName() == u"default.cfg") continue;
    QProcess cp;
    cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("--"), e.filePath(), scratch});
    if (!cp.waitForFinished(-1) || cp.exitStatus() != QProcess::NormalExit || cp.exitCode() != 0) {
      fprintf(stderr, "robot_bench: cannot copy %s for the whole build\n", e.filePath().toLocal8Bit().constData());
      return f;
    }
  }
  const QString cfg = scratch + QStringLiteral("/default.cfg");
  if (!writeConfiguration(cfg, configurationLines(corpus, scratch, tree))) return f;
  f.run = wholeBuild(cfg);
  if (f.run.status != 0) return f;
  f.digest = indexDigest(scratch + QStringLiteral("/Index"));
  f.indexMb = double(folderBytes(scratch + QStringLiteral("/Index"))) / 1048576.0;
  return f;
}

// One round's changes in the tree; answers the folders they touched, or an
// empty list (said on standard error) when they could not be made.
// `next` walks `spread` (every file edited or deleted once at most).
QStringList makeChanges(const Corpus& corpus, const QString& tree, const QStringList& spread, qsizetype& next,
                        int round, QStringList& added, QStringList& removed, QString& edited) {
  QStringList folders;
  auto note = [&](const QString& path) {
    const QString folder = QFileInfo(path).path();
    if (!folders.contains(folder)) folders.append(folder);
  };
  switch (roundKind(round)) {
    case RoundKind::Edit: {
      edited = tree + u'/' + spread[next++];
      if (!editFile(edited, edited, round)) {
        fprintf(stderr, "robot_bench: cannot edit %s\n", edited.toLocal8Bit().constData());
        return {};
      }
      note(edited);
      break;
    }
    case RoundKind::Add: {
      // Ten copies of pages spread over the corpus (from the corpus itself,
      // each with a paragraph of its own) into the folder of the next file.
      const QString folder = QFileInfo(tree + u'/' + spread[next]).path();
      for (int i = 0; i < 10; ++i) {
        const QString& from = spread[(next + 1 + qsizetype(round) * 10 + i) % spread.size()];
        const QString target = folder + u'/' + addedName(from, round, i);
        if (!writeAddedFile(corpus.folder + u'/' + from.section(u'/', 1), target, round, i)) {
          fprintf(stderr, "robot_bench: cannot add %s\n", target.toLocal8Bit().constData());
          return {};
        }
        added.append(target);
      }
      note(added.last());
      break;
    }
    case RoundKind::Delete:
      for (int i = 0; i < 10; ++i) {
        const QString path = tree + u'/' + spread[next++];
        if (!QFile::remove(path)) {
          fprintf(stderr, "robot_bench: cannot remove %s\n", path.toLocal8Bit().constData());
          return {};
        }
        removed.append(path);
        note(path);
      }
      break;
  }
  return folders;
}

// Whether the page storage took the round's changes: the edited file
// stored again (dated at or after `since`), the added ones with text, the
// removed ones gone. Says what it missed on standard error.
bool changesStored(const QString& base, const QStringList& added, const QStringList& removed, const QString& edited,
                   time_t since, int round) {
  storage::URLStorage pages(base + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL,
                            1);
  auto missed = [round](const char* what, const QString& path) {
    fprintf(stderr, "robot_bench: round %d: %s %s\n", round, what, path.toLocal8Bit().constData());
    return false;
  };
  if (!edited.isEmpty()) {
    const std::optional<QByteArray> record = pages.dataForURL(edited);
    if (!record ||
        storage::timeIntervalSinceReferenceDateForKey(*record, robot::PageKey::DATE) < double(since) - 978307200.0)
      return missed("the edited file was not stored again:", edited);
  }
  for (const QString& path : added) {
    const std::optional<QByteArray> record = pages.dataForURL(path);
    if (!record || storage::stringForKey(*record, robot::PageKey::TEXT).isEmpty())
      return missed("no record with text for the added file", path);
  }
  for (const QString& path : removed)
    if (pages.dataForURL(path)) return missed("the record of the removed file is still stored:", path);
  return true;
}

SequenceResult runSequence(const Corpus& corpus, const QStringList& files, int scale, int rounds, int checkEvery) {
  SequenceResult s;
  s.scale = scale;
  QTemporaryDir work(QDir::tempPath() + QStringLiteral("/robot_bench-XXXXXX"));
  const QString base = work.path() + QStringLiteral("/robot"), tree = work.path() + QStringLiteral("/corpus");
  const QString scratch = work.path() + QStringLiteral("/fresh");
  QDir().mkpath(base);
  if (!layOutScale(corpus, files, scale, tree)) return s;
  const QString cfg = base + QStringLiteral("/default.cfg");
  const QStringList lines = configurationLines(corpus, base, tree);
  const RunResult first = firstRun(cfg, lines);
  if (first.status != 0) return s;
  const QByteArray name = corpus.name.toUtf8();
  printf("%s %d×: first run %.2f s, peak %.1f MB, index %.1f MB\n", name.constData(), scale, first.seconds,
         first.peakRssMb, double(folderBytes(base + QStringLiteral("/Index"))) / 1048576.0);
  fflush(stdout);

  const QStringList spread = spreadTextFiles(base, tree, files, scale);
  qsizetype needed = 0;
  for (int r = 1; r <= rounds; ++r)
    needed += roundKind(r) == RoundKind::Edit ? 1 : roundKind(r) == RoundKind::Delete ? 10 : 0;
  if (spread.size() < std::max<qsizetype>(needed + 1, 3)) {
    fprintf(stderr, "robot_bench: %d rounds edit or remove %lld text files; the corpus at %d× has %lld with text\n",
            rounds, (long long)needed, scale, (long long)spread.size());
    return s;
  }
  qsizetype next = 0;
  for (int round = 1; round <= rounds; ++round) {
    SequenceRound r;
    r.round = round;
    r.kind = roundKind(round);
    QStringList added, removed;
    QString edited;
    const time_t since = time(nullptr);
    const QStringList folders = makeChanges(corpus, tree, spread, next, round, added, removed, edited);
    if (folders.isEmpty()) return s;
    QStringList updateLines = lines;
    for (const QString& folder : folders) updateLines.append(QStringLiteral("ChangedFolder ") + folder);
    if (!writeConfiguration(cfg, updateLines)) return s;
    r.update = automaticRun(cfg);
    if (r.update.status != 0) {
      fprintf(stderr, "robot_bench: round %d: automatic run failed (status %d)\n", round, r.update.status);
      return s;
    }
    r.indexMb = double(folderBytes(base + QStringLiteral("/Index"))) / 1048576.0;
    s.rounds.append(r);
    printf("robot_bench: sequence corpus=%s scale=%d round=%d kind=%s update_s=%.3f write_mb=%.2f peak_rss_mb=%.1f "
           "index_mb=%.2f in_place=%d\n",
           name.constData(), scale, round, roundKindName(r.kind), r.update.seconds, r.update.writeMb,
           r.update.peakRssMb, r.indexMb, r.inPlace() ? 1 : 0);
    if (!r.inPlace()) printf("  (round %d built the index whole: %s)\n", round, whyBuiltWhole(base).toUtf8().constData());
    fflush(stdout);
    if (!changesStored(base, added, removed, edited, since, round)) return s;
    if (round % checkEvery != 0 && round != rounds) continue;
    // The updated index must answer as a build from nothing of the same
    // files does. When it does not, a whole build of the updated page
    // storage's own records tells an update that answers otherwise than
    // its records (equal to neither) from a page storage whose history
    // reaches the answers (equal to the updated index).
    const QString updatedDigest = indexDigest(base + QStringLiteral("/Index"));
    const FreshBuild fresh = buildFromNothing(corpus, scratch, tree);
    if (fresh.run.status != 0) {
      fprintf(stderr, "robot_bench: round %d: the build from nothing to compare with failed (status %d)\n", round,
              fresh.run.status);
      return s;
    }
    if (updatedDigest.isEmpty() || updatedDigest != fresh.digest) {
      // Both builds and the updated base stay for a look
      // (index_query --see-also shows the lists that differ).
      const QString ofRecords = work.path() + QStringLiteral("/records");
      const FreshBuild records = wholeBuildOfRecords(corpus, base, ofRecords, tree);
      work.setAutoRemove(false);
      const char* why = records.digest.isEmpty()           ? "the whole build of its records failed"
                        : records.digest == updatedDigest ? "a whole build of its page records answers as it does"
                        : records.digest == fresh.digest
                            ? "a whole build of its page records answers as the build from nothing"
                            : "a whole build of its page records answers as neither";
      fprintf(stderr,
              "robot_bench: round %d (%s) at %d×: the updated index answers otherwise than a build from nothing "
              "(%s, %s); %s (%s); kept: %s (updated), %s (from nothing), %s (its records)\n",
              round, roundKindName(r.kind), scale, updatedDigest.toLatin1().constData(),
              fresh.digest.toLatin1().constData(), why, records.digest.toLatin1().constData(),
              base.toLocal8Bit().constData(), scratch.toLocal8Bit().constData(), ofRecords.toLocal8Bit().constData());
      return s;
    }
    QDir(scratch).removeRecursively();
    s.fresh = fresh.run;
    s.freshIndexMb = fresh.indexMb;
  }
  s.ok = true;
  return s;
}

QString sequenceSummary(const Corpus& corpus, const SequenceResult& s) {
  int rebuilt = 0;
  double peak = 0;
  for (const SequenceRound& r : s.rounds) {
    rebuilt += r.inPlace() ? 0 : 1;
    peak = std::max(peak, r.update.peakRssMb);
  }
  const double indexMb = s.rounds.isEmpty() ? 0 : s.rounds.last().indexMb;
  return QStringLiteral("robot_bench: sequence-summary corpus=%1 scale=%2 rounds=%3 rebuilt=%4 edit_median_s=%5 "
                        "add_median_s=%6 delete_median_s=%7 index_mb=%8 fresh_index_mb=%9 index_over_fresh=%10 "
                        "update_peak_rss_mb=%11 build_peak_rss_mb=%12")
      .arg(corpus.name)
      .arg(s.scale)
      .arg(s.rounds.size())
      .arg(rebuilt)
      .arg(s.median(RoundKind::Edit), 0, 'f', 3)
      .arg(s.median(RoundKind::Add), 0, 'f', 3)
      .arg(s.median(RoundKind::Delete), 0, 'f', 3)
      .arg(indexMb, 0, 'f', 2)
      .arg(s.freshIndexMb, 0, 'f', 2)
      .arg(indexMb / std::max(1e-9, s.freshIndexMb), 0, 'f', 2)
      .arg(peak, 0, 'f', 1)
      .arg(s.fresh.peakRssMb, 0, 'f', 1);
}

}  // namespace

constexpr char kUsage[] =
    "Usage: robot_bench [--scales 1,4] [--only EXT,...] [--name NAME] [folder [configuration lines...]]\n"
    "       robot_bench --memory [--touch N] [--only EXT,...] [--name NAME] [folder [configuration lines...]]\n"
    "       robot_bench --sequence [--rounds 20] [--scales 1,4,8,16] [--check-every K] [--only EXT,...]\n"
    "                   [--name NAME] [folder [configuration lines...]]\n"
    "       (any of them with --robot PATH: another build's robot)\n";

int main(int argc, char** argv) {
  {
    static const char* const known[] = {"--memory", "--sequence", nullptr};
    static const char* const withValue[] = {"--scales", "--only",   "--name",        "--touch",
                                            "--robot",  "--rounds", "--check-every", nullptr};
    if (const int status = bench::helpOrUnknownOption(argc, argv, kUsage, known, withValue); status >= 0)
      return status;
  }
  QCoreApplication app(argc, argv);
  // Helpers of this run's own: every robot of a user shares the extraction
  // helper's name in one runtime folder, so a robot running at the same
  // time (another benchmark, the application's) would serve or take ours.
  QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/robot_bench-runtime-XXXXXX"));
  if (runtime.isValid()) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  // The same readers as the robot's, to tell which files should have text.
  extraction::installExtractionReaders();
  QList<int> scales{1, 4};
  QStringList only;
  QString name;
  QStringList positional;
  int touch = 0;  // the memory mode: files edited for its update
  bool sequence = false, scalesGiven = false;
  int rounds = 20, checkEvery = 1;  // the sequence mode
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == u"--memory") {
      touch = 20;
    } else if (a == u"--sequence") {
      sequence = true;
    } else if ((a == u"--scales" || a == u"--only" || a == u"--name" || a == u"--touch" || a == u"--robot" ||
                a == u"--rounds" || a == u"--check-every") &&
               i + 1 < argc) {
      const QString v = QString::fromLocal8Bit(argv[++i]);
      if (a == u"--rounds" || a == u"--check-every") {
        bool number = false;
        const int n = v.toInt(&number);
        (a == u"--rounds" ? rounds : checkEvery) = number && n > 0 ? n : -1;
      } else if (a == u"--robot") {
        robotPath = QFile::encodeName(QFileInfo(v).absoluteFilePath());
      } else if (a == u"--touch") {
        touch = v.toInt();
        if (touch <= 0) touch = -1;
      } else if (a == u"--name") {
        name = v;
      } else if (a == u"--only") {
        only = v.toLower().split(u',', Qt::SkipEmptyParts);
      } else {
        scalesGiven = true;
        scales.clear();
        for (const QString& n : v.split(u',', Qt::SkipEmptyParts)) scales.append(n.toInt());
      }
    } else {
      positional.append(a);
    }
  }
  if (sequence && !scalesGiven) scales = {1, 4, 8, 16};
  std::sort(scales.begin(), scales.end());
  if (scales.isEmpty() || scales.first() != 1 || scales.last() > 64 || touch < 0 || rounds < 0 || checkEvery < 0 ||
      (sequence && touch != 0)) {
    fputs(kUsage, stderr);
    return 2;
  }
  const QString helper = QFileInfo(QFile::decodeName(robotPath)).absolutePath() + u'/' + HelperName;
  if (!QFileInfo(helper).isExecutable()) {
    fprintf(stderr, "robot_bench: no extraction helper beside the robot (%s)\n", helper.toLocal8Bit().constData());
    return 2;
  }

  QList<Corpus> corpora;
  if (positional.isEmpty()) {
    corpora.append({QStringLiteral("html"), QStringLiteral("/usr/share/doc/python3.11/html"),
                    {QStringLiteral("html")}, {}});
    if (!sequence)
      corpora.append({QStringLiteral("pdf"), QStringLiteral("/usr/share/doc/texlive-doc"), {QStringLiteral("pdf")},
                    {QStringLiteral("IndexPDF 1")}});
  } else {
    const QString folder = QFileInfo(positional.first()).absoluteFilePath();
    corpora.append({name.isEmpty() ? QFileInfo(folder).fileName() : name, folder, only, positional.mid(1)});
  }

  bool failed = false;
  QStringList summaries;
  for (const Corpus& corpus : corpora) {
    const QStringList files = QFileInfo(corpus.folder).isDir() ? corpusFiles(corpus) : QStringList();
    if (files.isEmpty()) {
      fprintf(stderr, "robot_bench: %s has no files of the corpus%s\n", corpus.folder.toLocal8Bit().constData(),
              corpus.name == u"pdf" ? " (bash scripts/setup --bench installs it)" : "");
      return 2;
    }
    if (sequence) {
      QList<SequenceResult> results;
      for (int scale : scales) {
        results.append(runSequence(corpus, files, scale, rounds, checkEvery));
        if (!results.last().ok) {
          failed = true;
          break;
        }
        printf("%s\n", sequenceSummary(corpus, results.last()).toUtf8().constData());
        fflush(stdout);
      }
      if (!failed && results.size() > 1) {
        const SequenceResult &one = results.first(), &top = results.last();
        auto growth = [&](RoundKind k) { return top.median(k) / std::max(1e-9, one.median(k)); };
        summaries.append(QStringLiteral("robot_bench: sequence-growth edit=%1 add=%2 delete=%3")
                             .arg(growth(RoundKind::Edit), 0, 'f', 2)
                             .arg(growth(RoundKind::Add), 0, 'f', 2)
                             .arg(growth(RoundKind::Delete), 0, 'f', 2));
      }
      continue;
    }
    if (touch > 0) {
      const MemoryResult m = runMemory(corpus, files, touch);
      if (!m.ok) {
        failed = true;
        continue;
      }
      summaries.append(QStringLiteral("robot_bench: memory corpus=%1 files=%2 touched=%3 first_rss_mb=%4 "
                                      "build_rss_mb=%5 update_rss_mb=%6 update_over_build=%7 update_s=%8 "
                                      "update_in_place=%9")
                           .arg(corpus.name)
                           .arg(m.records)
                           .arg(m.touched)
                           .arg(m.first.peakRssMb, 0, 'f', 1)
                           .arg(m.whole.peakRssMb, 0, 'f', 1)
                           .arg(m.update.peakRssMb, 0, 'f', 1)
                           .arg(m.update.peakRssMb / std::max(1e-9, m.whole.peakRssMb), 0, 'f', 2)
                           .arg(m.update.seconds, 0, 'f', 2)
                           .arg(m.update.markerSeconds > 0 ? 1 : 0));
      continue;
    }
    int missingText = 0;
    QList<ScaleResult> results;
    for (int scale : scales) {
      results.append(runScale(corpus, files, scale, &missingText));
      if (!results.last().ok) {
        failed = true;
        break;
      }
    }
    if (missingText > 0) {
      fprintf(stderr, "robot_bench: %d records of files with a reader have no text\n", missingText);
      failed = true;
    }
    if (results.isEmpty() || !results.first().ok) continue;
    const ScaleResult& one = results.first();
    const double textMb = double(one.textBytes) / 1048576.0;
    double peak = 0;
    for (const ScaleResult& r : results)
      peak = std::max({peak, r.first.peakRssMb, r.update.peakRssMb});
    QString line =
        QStringLiteral("robot_bench: corpus=%1 files=%2 text_mb=%3 build_s=%4 cpu=%5 index_mb=%6 ratio=%7 storage_mb=%8 "
                       "update_s=%9")
            .arg(corpus.name)
            .arg(one.records)
            .arg(textMb, 0, 'f', 2)
            .arg(one.first.seconds, 0, 'f', 2)
            .arg(one.first.cpuSeconds / std::max(1e-9, one.first.seconds), 0, 'f', 2)
            .arg(one.indexMb, 0, 'f', 2)
            .arg(textMb > 0 ? one.indexMb / textMb : 0.0, 0, 'f', 2)
            .arg(one.storageMb, 0, 'f', 2)
            .arg(one.updateSeconds(), 0, 'f', 3);
    line += QStringLiteral(" update_write_mb=%1 update_in_place=%2").arg(one.update.writeMb, 0, 'f', 2).arg(one.inPlace() ? 1 : 0);
    for (qsizetype i = 1; i < results.size(); ++i) {
      const ScaleResult& r = results[i];
      if (!r.ok) continue;
      line += QStringLiteral(" files_%1x=%2 build_%1x_s=%3 update_%1x_s=%4 update_%1x_write_mb=%5")
                  .arg(r.scale)
                  .arg(r.records)
                  .arg(r.first.seconds, 0, 'f', 2)
                  .arg(r.updateSeconds(), 0, 'f', 3)
                  .arg(r.update.writeMb, 0, 'f', 2);
    }
    if (results.size() > 1 && results.last().ok)
      line += QStringLiteral(" update_growth=%1").arg(results.last().updateSeconds() / std::max(1e-9, one.updateSeconds()), 0, 'f', 2);
    line += QStringLiteral(" peak_rss_mb=%1").arg(peak, 0, 'f', 1);
    if (results.size() > 1 && results.last().ok) {
      auto peakOf = [](const ScaleResult& r) { return std::max(r.first.peakRssMb, r.update.peakRssMb); };
      line += QStringLiteral(" rss_growth=%1").arg(peakOf(results.last()) / std::max(1e-9, peakOf(one)), 0, 'f', 2);
    }
    summaries.append(line);
  }
  // The summary lines come last, one per corpus.
  for (const QString& l : summaries) printf("%s\n", l.toUtf8().constData());
  return failed ? 1 : 0;
}
