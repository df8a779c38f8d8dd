// What a new manual-page typesetter costs the extraction helper. A page
// that may leave settings in mandocd ends its server once typeset
// (ToolServer::serve(…, endAfter)), so the next page gets a new one: a
// process started from the helper, whose memory a fork would copy. This
// benchmark does the helper's part in a process of the helper's size:
//
//   Typeset/kept     the pages through one mandocd, one after another
//   Typeset/restart  the same pages, each ending its server: a start per page
//   Start/spawn      a process that execs /bin/true, started as the runner
//                    starts its tools (platform::spawnProcess), waited for
//   Start/fork       the same started by fork and exec, as they were before
//
// Size: before the benchmarks this process writes --ballast MiB (default
// 10: the largest extraction helper seen over the Chinese manual pages held
// 9.7 MB of its own memory, 34 MB resident) of heap in 64 KiB blocks, and
// between two pages or two starts it writes one byte to each page of it,
// as a helper at work writes to its heap: after a fork every such write is
// a fault until the page is its own again.
// Pages: the first --pages N (default 100; under ctest 8, and 5 starts a
// pass instead of 20) manual pages of the folder (default
// /usr/share/man/man1), in name order, decompressed, that mandocd typesets
// alone (alias pages give nothing). mandocd runs confined as the helper
// runs it.
//
// Cost is processor time, user and system, of this process and its
// children (waited for within the pass: each pass starts and ends its own
// servers), as the robot counts a run by its rusage of its children. Each
// benchmark's cpu_ms counter is that per page or per start. Last line:
//
//   typesetter_restart: pages=N ballast_mb=X kept_ms=X restart_ms=X restart_over_kept=R
//                       spawn_ms=X fork_ms=X fork_over_spawn=R
//
// (kept_ms and restart_ms per page). Each pass checks its answer: under
// restart every page gives the text it gives alone (a server of its own,
// made and ended before the benchmarks); one server gives every page a
// text; every started process exits with 0. A pass that goes wrong fails
// the program (and ctest).
//
//   typesetter_restart_bench [benchmark options] [--pages N] [--ballast MiB] [folder]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "command_line.h"
#include "extraction/tool_runner.h"
#include "platform/spawn.h"

using namespace orvix;
using extraction::ToolOptions;
using extraction::ToolResult;
using extraction::ToolServer;
using extraction::ToolStatus;

namespace {

const char kUsage[] =
    "Usage: typesetter_restart_bench [--benchmark_... options] [--pages N] [--ballast MiB] [folder]\n";
const QString kMandocd = QStringLiteral("/usr/sbin/mandocd");

struct Page {
  QString path;
  QByteArray source;
  QByteArray alone;  // its text from a server of its own
};
std::vector<Page> gPages;

// The helper's size: written blocks of heap.
std::vector<std::unique_ptr<char[]>> gBallast;
constexpr size_t kBlock = 64 * 1024;

// One byte written to each page of the ballast.
void workOnTheHeap() {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  for (const std::unique_ptr<char[]>& block : gBallast)
    for (size_t at = 0; at < kBlock; at += page) ++block[at];
  benchmark::ClobberMemory();
}

double processorSeconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// The helper's typesetter: confined to its own programs, libraries and data.
ToolServer* newTypesetter() {
  ToolOptions options;
  options.readablePaths = {"/usr/bin", "/bin", "/usr/lib", "/lib", "/usr/lib64", "/lib64", "/usr/share/groff",
                           "/etc/groff", "/usr/share/locale", "/etc/ld.so.cache", "/etc/localtime", kMandocd};
  return new ToolServer(kMandocd, {QStringLiteral("-T"), QStringLiteral("utf8")}, options);
}

// A page's bytes, gzip or plain; empty when it cannot be read.
QByteArray pageSource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  if (!bytes.startsWith("\x1f\x8b")) return bytes;
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return {};
  QByteArray out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
  stream.avail_in = uInt(bytes.size());
  int status = Z_OK;
  while (status == Z_OK && out.size() < (64 << 20)) {
    char buffer[65536];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : QByteArray();
}

bool gFailed = false;
void fail(benchmark::State& state, const std::string& why) {
  gFailed = true;
  state.SkipWithError(why.c_str());
}

// Processor seconds and units (pages or starts) of each benchmark, for the
// last line.
struct Tally {
  double seconds = 0;
  double units = 0;
  double perUnitMs() const { return units > 0 ? seconds / units * 1000 : 0; }
};
std::map<std::string, Tally> gTally;

void Typeset(benchmark::State& state, bool restart) {
  Tally& tally = gTally[restart ? "restart" : "kept"];
  for (auto _ : state) {
    std::vector<QByteArray> texts;
    texts.reserve(gPages.size());
    const double before = processorSeconds();
    {
      const std::unique_ptr<ToolServer> server(newTypesetter());
      for (const Page& page : gPages) {
        const ToolResult r = server->serve(page.source, restart);
        texts.push_back(r.status == ToolStatus::Finished ? r.output : QByteArray());
        workOnTheHeap();
      }
    }  // the server ends and is waited for
    const double used = processorSeconds() - before;
    tally.seconds += used;
    tally.units += double(gPages.size());
    state.counters["cpu_ms"] = benchmark::Counter(used * 1000 / double(gPages.size()), benchmark::Counter::kAvgIterations);
    for (size_t i = 0; i < gPages.size(); ++i) {
      if (texts[i].isEmpty()) return fail(state, "no text for " + gPages[i].path.toStdString());
      if (restart && texts[i] != gPages[i].alone)
        return fail(state, "not the text it gives alone: " + gPages[i].path.toStdString());
    }
  }
  state.counters["pages"] = double(gPages.size());
}

// Starts of /bin/true, each waited for; `spawn` as the runner starts its
// tools, else by fork.
int gStarts = 20;  // a pass of Start

void Start(benchmark::State& state, bool spawn) {
  Tally& tally = gTally[spawn ? "spawn" : "fork"];
  const int starts = gStarts;
  char program[] = "/bin/true";
  char* const argv[] = {program, nullptr};
  for (auto _ : state) {
    const double before = processorSeconds();
    for (int i = 0; i < starts; ++i) {
      pid_t pid;
      if (spawn) {
        pid = platform::spawnProcess([&] {
          ::execv(argv[0], argv);
          ::_exit(127);
        });
      } else {
        pid = ::fork();
        if (pid == 0) {
          ::execv(argv[0], argv);
          ::_exit(127);
        }
      }
      if (pid < 0) return fail(state, std::string("no process: ") + std::strerror(errno));
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(state, "/bin/true did not exit with 0");
      workOnTheHeap();
    }
    const double used = processorSeconds() - before;
    tally.seconds += used;
    tally.units += starts;
    state.counters["cpu_ms"] = benchmark::Counter(used * 1000 / starts, benchmark::Counter::kAvgIterations);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (bench::isHelpOption(argv[i])) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);  // takes its own options out
  const bool smoke = qEnvironmentVariableIsSet("ORVIX_BENCHMARK_SMOKE");
  int pageCount = smoke ? 8 : 100;
  if (smoke) gStarts = 5;
  long ballastMiB = 10;
  QString folder = QStringLiteral("/usr/share/man/man1");
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) {
      pageCount = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--ballast") == 0 && i + 1 < argc) {
      ballastMiB = std::atol(argv[++i]);
    } else if (bench::isOption(argv[i])) {
      std::fprintf(stderr, "unknown option %s\n%s", argv[i], kUsage);
      return 2;
    } else {
      folder = QString::fromLocal8Bit(argv[i]);
    }
  }
  if (!QFileInfo(kMandocd).isExecutable()) {
    std::fprintf(stderr, "typesetter_restart_bench: %s is missing (scripts/setup)\n", qPrintable(kMandocd));
    return 1;
  }

  // The pages, each typeset alone once.
  QStringList paths;
  for (QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories); it.hasNext();)
    paths << it.next();
  paths.sort();
  for (const QString& path : paths) {
    if (int(gPages.size()) >= pageCount) break;
    Page page{path, pageSource(path), {}};
    if (page.source.isEmpty()) continue;
    const std::unique_ptr<ToolServer> own(newTypesetter());
    const ToolResult r = own->serve(page.source);
    if (r.status != ToolStatus::Finished || r.output.isEmpty()) continue;
    page.alone = r.output;
    gPages.push_back(std::move(page));
  }
  if (gPages.empty()) {
    std::fprintf(stderr, "typesetter_restart_bench: no page of %s gives a text\n", qPrintable(folder));
    return 1;
  }

  for (long i = 0; i < ballastMiB * (1 << 20) / long(kBlock); ++i) {
    gBallast.emplace_back(new char[kBlock]);
    std::memset(gBallast.back().get(), int(i), kBlock);
  }

  for (const bool restart : {false, true}) {
    auto* b = benchmark::RegisterBenchmark(restart ? "Typeset/restart" : "Typeset/kept", Typeset, restart);
    b->Unit(benchmark::kMillisecond);
    if (smoke) b->Iterations(1);
  }
  for (const bool spawn : {true, false}) {
    auto* b = benchmark::RegisterBenchmark(spawn ? "Start/spawn" : "Start/fork", Start, spawn);
    b->Unit(benchmark::kMillisecond);
    if (smoke) b->Iterations(1);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto ms = [](const char* name) { return gTally[name].perUnitMs(); };
  const auto ratio = [&](const char* a, const char* b) { return ms(b) > 0 ? ms(a) / ms(b) : 0.0; };
  std::printf(
      "typesetter_restart: pages=%zu ballast_mb=%ld kept_ms=%.2f restart_ms=%.2f restart_over_kept=%.3f "
      "spawn_ms=%.2f fork_ms=%.2f fork_over_spawn=%.2f\n",
      gPages.size(), ballastMiB, ms("kept"), ms("restart"), ratio("restart", "kept"), ms("spawn"), ms("fork"),
      ratio("fork", "spawn"));
  return gFailed ? 1 : 0;
}
