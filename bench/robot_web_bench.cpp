// Web crawl workload: the robot program crawls a manual served by a
// loopback nginx (16 page threads, no crawl delay, robots.txt ignored) and
// prints one summary line:
//
//   robot_web_bench: pages=N queried=N seconds=X pages_per_s=X
//
// pages = records in the page storage, queried = the robot's "pages
// queried" count (pages fetched, stored or not). Usage:
// robot_web_bench <folder> [start path] [levels]; by default the whole
// manual from "/index.html" with 30 levels. Exits 1 when the run fails.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

#include "command_line.h"
#include "storage/keyed_data.h"
#include "storage/url_storage.h"
#include "web/testing/web_test_server.h"

using namespace orvix;

int main(int argc, char** argv) {
  constexpr char usage[] = "Usage: robot_web_bench <folder> [start path] [levels]\n";
  if (const int status = bench::helpOrUnknownOption(argc, argv, usage); status >= 0) return status;
  if (argc < 2) {
    fputs(usage, stderr);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString start = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/index.html");
  const QString levels = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("30");
  web::testing::NginxServer nginx(folder);
  if (!nginx.isRunning()) {
    fprintf(stderr, "robot_web_bench: nginx did not start: %s\n", qPrintable(nginx.errorLog()));
    return 1;
  }
  QTemporaryDir base;
  const QString cfg = base.path() + QStringLiteral("/default.cfg");
  {
    QFile f(cfg);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(QStringLiteral("BaseDirectory %1\nFollowLinksInDirectory %2\nLevels %3\nMaxThreads 16\n")
                .arg(base.path(), nginx.url(start), levels)
                .toUtf8());
  }
  QProcess robot;
  QElapsedTimer timer;
  timer.start();
  robot.start(QStringLiteral(ORVIX_ROBOT_PATH), {QStringLiteral("-cfg=") + cfg, QStringLiteral("-query")});
  if (!robot.waitForFinished(600000) || robot.exitCode() != 0) {
    fprintf(stderr, "robot_web_bench: the robot failed: %s\n", robot.readAllStandardError().constData());
    return 1;
  }
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  int queried = -1;
  const QString out = QString::fromUtf8(robot.readAllStandardOutput());
  for (const QString& l : out.split(QRegularExpression(QStringLiteral("[\\r\\n]")), Qt::SkipEmptyParts))
    if (l.contains(QStringLiteral("pages queried"))) queried = l.section(u' ', 0, 0).toInt();
  storage::URLStorage pages(base.path() + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true,
                            storage::KeyedKey::URL, 1);
  const qsizetype n = pages.existingURLs().size();
  printf("robot_web_bench: pages=%lld queried=%d seconds=%.2f pages_per_s=%.0f\n", (long long)n, queried, seconds,
         double(n) / seconds);
  return n > 0 ? 0 : 1;
}
