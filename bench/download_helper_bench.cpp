// The download helper's workloads, against the real `orvixgetd` with private
// XDG folders and a loopback page server:
//
//   BM_ColdFirstPDF      start of a fresh helper to its first PDF answer
//                        (one long page), the helper ended after each run;
//   BM_QueueLoopbackPages  N pages (50; 8 under ORVIX_BENCHMARK_SMOKE) sent to
//                        the background snapshot queue of a running helper,
//                        until every one is stored.
//
// Counters: helper_peak_mb is the helper process's own peak resident set
// (VmHWM); tree_peak_mb the largest sum of resident sets of the helper and
// the engine's processes below it, sampled every 50 ms. Run by hand:
//
//   build/bench/download_helper_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

#include "services/contracts/download_helper_contract.h"
#include "services/helper_transport.h"

using namespace orvix;
using services::HelperConnection;
namespace rq = download_helper::request;

namespace {

// Kilobytes of a "Vm…:" line of /proc/<pid>/status; 0 when absent.
qint64 statusKB(qint64 pid, const char* field) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n')) {
    // A line such as "VmRSS:\t  2048 kB" loses its field name, then the blanks at both ends, and
    // the part before the next space gives 2048.
    if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
  }
  return 0;
}

// The resident set of a process and all its descendants, in kilobytes.
qint64 treeRSS(qint64 root) {
  // Keyed by parent, each value a child, so that one pass over /proc is enough to walk the whole
  // tree below. Processes come and go during the pass; one whose stat file cannot be opened any
  // more is left out.
  std::multimap<qint64, qint64> children;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    if (!ok) continue;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray stat = f.readAll();
    // The command name stands in parentheses and may itself hold spaces or a ')', so the fields
    // are counted from the last ')'. From "42 (a b) S 7 ..." this leaves "S 7 ...", where field 0
    // is the state and field 1 the parent, 7.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() > 1) children.emplace(fields[1].toLongLong(), pid);
  }
  qint64 total = 0;
  // The root is counted first, then each process taken from the list adds its own children to it.
  // Pages that several processes share count once for each of them, and a process that has ended
  // meanwhile adds 0.
  QList<qint64> pending{root};
  while (!pending.isEmpty()) {
    const qint64 pid = pending.takeLast();
    total += statusKB(pid, "VmRSS:");
    auto [from, to] = children.equal_range(pid);
    for (auto it = from; it != to; ++it) pending.append(it->second);
  }
  return total;
}

// Private folders, the pages and the loopback server, for the whole run.
class Environment {
 public:
  // The variables set here reach the helpers because a child process inherits this environment, so
  // an Environment must exist before the first Helper. The pages are written before the server
  // that gets their folder starts.
  explicit Environment(int pages) {
    for (const char* sub : {"cache", "config", "runtime", "pages"}) QDir(root_.path()).mkpath(QLatin1String(sub));
    // The XDG rules ask for a runtime folder that its owner alone can enter.
    QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CACHE_HOME", path("cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", path("runtime").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine's own sandbox cannot run as root.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QFile longPage(QDir(path("pages")).filePath(QStringLiteral("long.html")));
    longPage.open(QIODevice::WriteOnly);
    longPage.write("<html><head><title>Long</title></head><body style='margin:0'>"
                   "<div style='height:3000px;background:#3060c0;color:white'>Long page text</div></body></html>");
    for (int i = 0; i < pages; ++i) {
      QFile f(QDir(path("pages")).filePath(QStringLiteral("p%1.html").arg(i)));
      f.open(QIODevice::WriteOnly);
      QByteArray body = "<html><head><title>Page " + QByteArray::number(i) + "</title></head><body>";
      // Each paragraph gets a colour of its own, six hex digits counted up from 102030: page 1,
      // paragraph 2 adds 997 + 2 and gives 102417.
      for (int p = 0; p < 30; ++p) body += "<p style='color:#" + QByteArray::number(0x102030 + i * 997 + p, 16).right(6) +
                                           "'>Paragraph " + QByteArray::number(p) + " of page " + QByteArray::number(i) +
                                           ", with a few words to lay out.</p>";
      f.write(body + "</body></html>");
    }
    // The system's Python, not a version-manager shim that starts slowly.
    server_.start(QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                         : QStringLiteral("python3"),
                  {QStringLiteral(ORVIX_SOURCE_DIR "/src/download-helper/testdata/page_server.py"), path("pages")});
    // The server's first output line is its port. When nothing comes within 30 s, or the line is
    // no number, port_ becomes 0 and ok() answers false.
    server_.waitForReadyRead(30000);
    port_ = server_.readLine().trimmed().toInt();
  }
  // Closing the write channel gives the server the end of its standard input. If it still runs 3 s
  // later it is killed and waited for, before root_, declared ahead of server_ and so destroyed
  // after it, removes the folder.
  ~Environment() {
    server_.closeWriteChannel();
    if (!server_.waitForFinished(3000)) server_.kill(), server_.waitForFinished(3000);
  }
  QString path(const char* sub) const { return QDir(root_.path()).filePath(QLatin1String(sub)); }
  QString url(const QString& page) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(page); }
  bool ok() const { return port_ > 0; }

 private:
  QTemporaryDir root_;
  QProcess server_;
  int port_ = 0;
};

// One helper process with a memory sampler.
class Helper {
 public:
  // The process id is read here and copied into the sampling thread, which therefore never touches
  // the QProcess. The thread starts in the constructor's body, when the atomics declared after
  // sampler_ are already initialised.
  Helper() {
    process_.setProgram(QStringLiteral(ORVIX_DOWNLOAD_HELPER));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    process_.waitForStarted();
    const qint64 pid = process_.processId();
    sampler_ = std::thread([this, pid] {
      while (!done_) {
        // This thread alone writes the peaks, so reading, comparing and storing need not be one
        // atomic step. A tree peak that falls between two samples is missed, while VmHWM is the
        // kernel's own maximum and lacks only what comes after the last sample.
        treePeakKB_ = std::max<qint64>(treePeakKB_, treeRSS(pid));
        helperPeakKB_ = std::max<qint64>(helperPeakKB_, statusKB(pid, "VmHWM:"));
        QThread::msleep(50);
      }
    });
  }
  // The sampler is joined first, since destroying a thread that is still joinable ends the
  // program. Then the helper is asked to terminate and gets 10 s before it is killed.
  ~Helper() {
    done_ = true;
    sampler_.join();
    if (connection_) connection_->send(rq::Terminate);
    if (!process_.waitForFinished(10000)) process_.kill(), process_.waitForFinished(3000);
  }
  // Tries to connect every 10 ms, as the helper needs some time before it accepts a connection.
  // The connection is kept for later calls; the answer is null after 30 s or once the process no
  // longer counts as running. The Helper owns what is returned.
  HelperConnection* connection() {
    QElapsedTimer t;
    t.start();
    while (!connection_ && t.elapsed() < 30000 && process_.state() == QProcess::Running) {
      connection_ = HelperConnection::connectToHelper(download_helper::DownloadHelperContract);
      if (!connection_) QThread::msleep(10);
    }
    return connection_.get();
  }
  double helperPeakMB() const { return double(helperPeakKB_) / 1024; }
  double treePeakMB() const { return double(treePeakKB_) / 1024; }

 private:
  QProcess process_;
  std::unique_ptr<HelperConnection> connection_;
  std::thread sampler_;
  std::atomic<bool> done_{false};
  std::atomic<qint64> helperPeakKB_{0}, treePeakKB_{0};
};

// Points to main's Environment while the benchmarks run, as the benchmark functions receive
// nothing but their state.
Environment* env = nullptr;
int pageCount = 50;
bool failed = false;  // a run that went wrong fails the program (and ctest)

// SkipWithError only records the error and does not leave the benchmark function, so callers
// return right after this. The flag makes main end with status 1.
void fail(benchmark::State& state, const QString& why) {
  failed = true;
  state.SkipWithError(why.toUtf8().constData());
}

// The clock starts before the Helper is constructed, so the time covers the process start, the
// connection attempts and the PDF. The Helper lives inside the loop: its destructor ends the
// process after the time has been taken, and the next run starts cold.
void BM_ColdFirstPDF(benchmark::State& state) {
  double helperPeak = 0, treePeak = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    Helper helper;
    HelperConnection* c = helper.connection();
    if (!c) {
      fail(state, QStringLiteral("the helper did not start"));
      return;
    }
    Result<QCborValue> pdf = c->call(rq::DownloadPDF, QCborArray{env->url(QStringLiteral("long.html")), QCborValue(nullptr),
                                                                 QCborValue(nullptr), false, false, 1024});
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    if (!pdf || !pdf->toMap()[QLatin1String("result")].toByteArray().startsWith("%PDF")) {
      fail(state, QStringLiteral("no PDF"));
      return;
    }
    // The sampler sleeps 50 ms between samples, so this pause lets it see the memory the PDF took
    // before the peaks are read.
    QThread::msleep(100);
    helperPeak = std::max(helperPeak, helper.helperPeakMB());
    treePeak = std::max(treePeak, helper.treePeakMB());
  }
  state.counters["helper_peak_mb"] = helperPeak;
  state.counters["tree_peak_mb"] = treePeak;
}
BENCHMARK(BM_ColdFirstPDF)->UseManualTime()->Unit(benchmark::kMillisecond);

// One helper serves all the rounds, and it must answer a ping before the first one, so its start
// is not part of the time.
void BM_QueueLoopbackPages(benchmark::State& state) {
  Helper helper;
  HelperConnection* c = helper.connection();
  if (!c || !c->call(rq::Ping)) {
    fail(state, QStringLiteral("the helper did not start"));
    return;
  }
  int round = 0;
  for (auto _ : state) {
    QCborArray urls;
    // The round number in the query gives every round new addresses ("p0.html?r=0", then
    // "p0.html?r=1"). Otherwise the snapshots of an earlier round would pass for this round's.
    for (int i = 0; i < pageCount; ++i) urls.append(env->url(QStringLiteral("p%1.html?r=%2").arg(i).arg(round)));
    ++round;
    QElapsedTimer clock;
    clock.start();
    for (const QCborValue& u : urls) c->send(rq::DownloadSnapshotInBackground, QCborArray{u, QCborArray{160, 120}});
    // Starting from the full count makes the loop ask at least once. It asks every 20 ms, which
    // also limits how finely the time is resolved. A failed call or 300 s end the wait, and the
    // count of stored pages below then decides.
    qint64 queued = pageCount;
    while (queued > 0 && clock.elapsed() < 300000) {
      QThread::msleep(20);
      Result<QCborValue> n = c->call(rq::NumberOfQueuedBackgroundSnapshots, QCborArray{QCborValue(urls)});
      if (!n) break;
      queued = n->toInteger();
    }
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    // An empty queue does not say that each page was stored, so every address is asked for once
    // the time is taken. A failed call counts as not stored.
    int stored = 0;
    for (const QCborValue& u : urls) {
      Result<QCborValue> exists = c->call(rq::ExistsSnapshot, QCborArray{u});
      stored += exists && exists->toBool() ? 1 : 0;
    }
    if (stored != pageCount) {
      fail(state, QStringLiteral("%1 of %2 pages stored").arg(stored).arg(pageCount));
      return;
    }
  }
  state.counters["pages"] = pageCount;
  state.counters["helper_peak_mb"] = helper.helperPeakMB();
  state.counters["tree_peak_mb"] = helper.treePeakMB();
}
BENCHMARK(BM_QueueLoopbackPages)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // This must come before the Environment, which writes as many pages as the queue benchmark will
  // request.
  if (qEnvironmentVariableIsSet("ORVIX_BENCHMARK_SMOKE")) pageCount = 8;
  Environment environment(pageCount);
  if (!environment.ok()) {
    fprintf(stderr, "download_helper_bench: the page server did not start\n");
    return 1;
  }
  env = &environment;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  env = nullptr;
  return failed ? 1 : 0;
}
