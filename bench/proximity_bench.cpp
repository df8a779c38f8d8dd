// Phrase and proximity queries on an index loaded read-only as the
// application loads it (SimpleVesmor in the background, the word-position
// table mapped), each query timed three ways:
//
//   First/Q   the first query after a fresh load (nothing of the index read
//             but what the load reads): what a user waits the first time
//   Cold/Q    the first query after a fresh load with the index files'
//             pages dropped from the page cache before the load
//             (posix_fadvise DONTNEED on each file): a first query after a
//             cold start
//   Second/Q  the same query once more right after that first one
//   Warm/Q    repeats of the query on an index that answered it before
//
// Usage: proximity_bench [benchmark options] [index folder]
//   index folder  an index the robot built (its Index folder, for instance
//                 the python3.11-doc HTML pages' index); without one, an
//                 index of /usr/share/common-licenses is built first
//   (ctest runs it on that index with ORVIX_BENCHMARK_SMOKE: three runs each)
//
// Each benchmark also checks that every run gives the first run's answer
// and fails with an error otherwise: the records and their scores after a
// fresh load, the records on a warm index (the scores of a query whose
// negated partner reaches records may grow from one run to the next).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "command_line.h"
#include "search/query_terms.h"
#include "storage/testing/index_test_support.h"
#include "storage/simple_vesmor.h"

using namespace orvix;

namespace {

QString gIndex;

const char* const kQueries[] = {
    "string NEAR/5 format",       "exception BEFORE/3 raised",     "raised AFTER/2 exception",
    "iterator NEAR/2 NOT generator", "file NEAR/3 \"standard input\"", "\"standard library\"",
    "\"new in version\"",
    // and two that the licence texts answer
    "software NEAR/3 free",       "copyright NEAR/4 \"free software\"",
};

// Drops the index files' pages from the page cache (pages another process
// has mapped stay).
void dropIndexPages() {
  for (const QFileInfo& info : QDir(gIndex).entryInfoList(QDir::Files | QDir::Hidden)) {
    const int fd = ::open(QFile::encodeName(info.absoluteFilePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

std::unique_ptr<storage::SimpleVesmor> load() {
  auto v = std::make_unique<storage::SimpleVesmor>();
  v->setLoadDirectory(gIndex);
  v->loadBrainInBackground();
  v->waitForLoad();
  return v;
}

// The records with their scores, in the order found.
std::vector<std::pair<engine::Neuron*, float>> answer(storage::SimpleVesmor& v, const search::QueryTerms& terms) {
  std::vector<std::pair<engine::Neuron*, float>> out;
  v.lock();
  if (auto r = v.findQueryTerms(terms, 511, false, 3, nullptr))
    for (engine::Neuron* n : *r) out.emplace_back(n, n->stimulation());
  v.unlock();
  return out;
}

// Records are compared by URL across loads (each load has its own neurons).
std::vector<std::pair<QString, float>> byURL(const std::vector<std::pair<engine::Neuron*, float>>& a,
                                             bool scores) {
  std::vector<std::pair<QString, float>> out;
  for (const auto& [n, score] : a) out.emplace_back(storage::asRecord(n)->stringURL(), scores ? score : 0.0f);
  return out;
}

// runsBefore: untimed runs of the query on each fresh load before the timed
// one (0: first, 1: second); -1: one load, every run timed after a first.
// cold: the index's pages are dropped before each load.
void Query(benchmark::State& state, const char* query, int runsBefore, bool cold) {
  const search::QueryTerms terms = search::QueryTerms::queryTermsWithWildcard(QString::fromUtf8(query));
  std::vector<std::pair<QString, float>> expected;
  std::unique_ptr<storage::SimpleVesmor> v;
  if (runsBefore < 0) {
    v = load();
    expected = byURL(answer(*v, terms), false);
  }
  size_t records = 0;
  for (auto _ : state) {
    if (runsBefore >= 0) {
      state.PauseTiming();
      v.reset();
      if (cold) dropIndexPages();
      v = load();
      for (int i = 0; i < runsBefore; ++i) answer(*v, terms);
      state.ResumeTiming();
    }
    const auto got = answer(*v, terms);
    state.PauseTiming();
    const auto urls = byURL(got, runsBefore >= 0);
    if (expected.empty()) expected = urls;
    if (urls != expected) {
      state.SkipWithError("the answer differs from the first run's");
      break;
    }
    records = got.size();
    state.ResumeTiming();
  }
  state.counters["records"] = double(records);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && bench::isHelpOption(argv[1])) {
    fputs("Usage: proximity_bench [--benchmark_... options] [index folder]\n", stdout);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (argc > 1 && bench::isOption(argv[1])) {
    fprintf(stderr, "unknown option %s\nUsage: proximity_bench [--benchmark_... options] [index folder]\n", argv[1]);
    return 2;
  }
  QTemporaryDir built;
  if (argc > 1) {
    gIndex = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  } else {
    storage::IndexBuilder builder;
    if (!builder.open(built.path())) return 1;
    QDir dir(QStringLiteral("/usr/share/common-licenses"));
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
      QFile f(info.absoluteFilePath());
      if (!f.open(QIODevice::ReadOnly)) continue;
      storage::IndexDocument d;
      d.title = info.fileName();
      d.url = info.absoluteFilePath();
      d.text = QString::fromUtf8(f.readAll());
      d.size = uint64_t(d.text.size());
      if (!builder.addRecord(d)) return 1;
    }
    if (!builder.finish()) return 1;
    gIndex = built.path();
  }
  // Under ctest (ORVIX_BENCHMARK_SMOKE) a few runs of each, to see that it works.
  const bool smoke = qEnvironmentVariableIsSet("ORVIX_BENCHMARK_SMOKE");
  for (const char* q : kQueries) {
    for (const auto& [name, runsBefore, cold] :
         {std::tuple{"First/", 0, false}, {"Cold/", 0, true}, {"Second/", 1, false}, {"Warm/", -1, false}}) {
      auto* b = benchmark::RegisterBenchmark((std::string(name) + q).c_str(), Query, q, runsBefore, cold);
      b->Unit(benchmark::kMillisecond);
      if (smoke) b->Iterations(3);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
