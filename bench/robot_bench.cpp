// Robot workload: runs the indexing robot over a folder the way the
// application does, as a real process, and prints one summary line:
//
//   robot_bench: files=N text_mb=X build_s=X index_mb=X ratio=X update_s=X peak_rss_mb=X
//
// 1. First run: a fresh base folder, a folder-mode configuration naming the
//    folder (and a small scratch folder the benchmark owns), then
//    "-query -index -quiet -notify -compressed".
// 2. One file of the scratch folder is touched.
// 3. Automatic run: the configuration also names the scratch folder as
//    "ChangedFolder"; the crawl ("-query") and the rebuild ("-index") are
//    run and timed apart (the application runs them as one "-query+index").
//
// files = records in the page storage after the first run, text_mb = their
// sizes, index_mb = the index folder (nets and meta file), ratio = index /
// text; the rebuild also gives the index build's records per second and the
// time of its finalising (occurrences, weights, flush and swap); update_s = crawl
// plus rebuild of the automatic run, peak_rss_mb = the robot's largest
// resident size. Usage: robot_bench <folder> [configuration lines...].
// Exits 1 when a run fails or the touched file was not stored again.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <utime.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <vector>

#include "robot/page_records.h"
#include "storage/keyed_data.h"
#include "storage/url_storage.h"

using namespace orvix;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

struct RunResult {
  int status = -1;
  double seconds = 0;
  double peakRssMb = 0;
  double markerSeconds = -1;  // when the console first showed the marker line
};

// With a marker, the robot's console (standard output) is read as it comes
// and the time of the first line starting with the marker is noted.
RunResult runRobot(const QStringList& args, const char* marker = nullptr) {
  std::vector<QByteArray> bytes;
  bytes.push_back(QByteArray(ORVIX_ROBOT_PATH));
  for (const QString& a : args) bytes.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  RunResult r;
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
      line.clear();
    }
    close(pipeFds[0]);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peakRssMb = double(usage.ru_maxrss) / 1024.0;
  return r;
}

uint64_t folderBytes(const QString& dir) {
  uint64_t total = 0;
  QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) total += uint64_t(QFileInfo(it.next()).size());
  return total;
}

bool writeConfiguration(const QString& path, const QStringList& lines) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write((lines.join(u'\n') + u'\n').toUtf8()) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "Usage: robot_bench <folder> [configuration lines...]\n");
    return 2;
  }
  const QString folder = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  QStringList extra;
  for (int i = 2; i < argc; ++i) extra.append(QString::fromLocal8Bit(argv[i]));
  if (!QFileInfo(folder).isDir()) {
    fprintf(stderr, "robot_bench: %s is no folder\n", argv[1]);
    return 2;
  }
  QTemporaryDir base(QDir::tempPath() + QStringLiteral("/robot_bench-XXXXXX"));
  const QString scratch = base.path() + QStringLiteral("/scratch");
  QDir().mkpath(scratch);
  const QString touched = scratch + QStringLiteral("/touched.html");
  {
    QFile f(touched);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write("<html><head><title>Touched</title></head><body>A page the benchmark touches.</body></html>\n") <= 0)
      return 2;
  }
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  QStringList lines = {QStringLiteral("BaseDirectory ") + base.path(), QStringLiteral("Folder ") + folder,
                       QStringLiteral("Folder ") + scratch};
  lines += extra;
  if (!writeConfiguration(cfg, lines)) return 2;
  const QString option = QStringLiteral("-cfg=") + cfg;

  const RunResult first = runRobot({option, "-query", "-index", "-quiet", "-notify", "-compressed"});
  if (first.status != 0) {
    fprintf(stderr, "robot_bench: first run failed (status %d)\n", first.status);
    return 1;
  }

  // Touch one file: one second later, so that its date is surely newer.
  const time_t later = time(nullptr) + 1;
  utimbuf times{later, later};
  utime(QFile::encodeName(touched).constData(), &times);

  if (!writeConfiguration(cfg, lines + QStringList{QStringLiteral("ChangedFolder ") + scratch})) return 2;
  const RunResult crawl = runRobot({option, "-query", "-quiet", "-notify", "-compressed"});
  // The rebuild shows its console, so that the start of the finalising
  // (occurrences, weights, flush, swap) is seen.
  const RunResult rebuild = runRobot({option, "-index", "-notify", "-compressed"}, "Precalculating occurrences");
  if (crawl.status != 0 || rebuild.status != 0) {
    fprintf(stderr, "robot_bench: automatic run failed (status %d, %d)\n", crawl.status, rebuild.status);
    return 1;
  }

  storage::URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true,
                            storage::KeyedKey::URL, 1);
  uint64_t records = 0, textBytes = 0, failed = 0;
  for (const QString& url : pages.existingURLs()) {
    const std::optional<QByteArray> r = pages.dataForURL(url);
    if (!r) continue;
    ++records;
    textBytes += robot::recordSize(*r);
    if (!storage::containsStringForKey(*r, robot::PageKey::TEXT)) ++failed;
  }
  const std::optional<QByteArray> again = pages.dataForURL(touched);
  const bool restored = again && storage::timeIntervalSinceReferenceDateForKey(*again, robot::PageKey::DATE) >=
                                     double(later) - 978307200.0;
  const double textMb = double(textBytes) / 1048576.0;
  const double indexMb = double(folderBytes(base.path() + QStringLiteral("/Index"))) / 1048576.0;
  const double storageMb = double(folderBytes(base.path() + QStringLiteral("/Sites"))) / 1048576.0;
  printf("first run: %.2f s, %llu records (%llu without text), page storage %.1f MB\n", first.seconds,
         (unsigned long long)records, (unsigned long long)failed, storageMb);
  printf("automatic run: crawl %.3f s, rebuild %.3f s (first run / automatic run = %.1f)\n", crawl.seconds,
         rebuild.seconds, first.seconds / std::max(1e-9, crawl.seconds + rebuild.seconds));
  const double walk = rebuild.markerSeconds > 0 ? rebuild.markerSeconds : rebuild.seconds;
  printf("index build: %.0f records/s (%.3f s to the finalising), finalise %.3f s\n", double(records) / walk, walk,
         rebuild.markerSeconds > 0 ? rebuild.seconds - rebuild.markerSeconds : 0.0);
  printf("robot_bench: files=%llu text_mb=%.1f build_s=%.2f index_mb=%.1f ratio=%.2f update_s=%.3f peak_rss_mb=%.1f\n",
         (unsigned long long)records, textMb, first.seconds, indexMb, textMb > 0 ? indexMb / textMb : 0.0,
         crawl.seconds + rebuild.seconds, std::max({first.peakRssMb, crawl.peakRssMb, rebuild.peakRssMb}));
  if (indexMb <= 0) {
    fprintf(stderr, "robot_bench: no index was built\n");
    return 1;
  }
  if (!restored) {
    fprintf(stderr, "robot_bench: the touched file was not stored again\n");
    return 1;
  }
  return 0;
}
