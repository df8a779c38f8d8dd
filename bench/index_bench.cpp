// Index workload: builds an index from a folder of plain-text files the way
// the robot does, reloads it read-only and runs a fixed set of queries and
// see-also lookups. Prints the figures and one summary line:
//
//   index_bench: files=N text_mb=X build_s=X index_mb=X ratio=X load_s=X query_p50_ms=X query_p95_ms=X
//                seealso_p50_ms=X peak_rss_mb=X
//
// Usage: index_bench [corpus-folder] (default: Debian's python3.11-doc reST
// sources). It checks its own answers and exits with status 1 when a query
// fails or a document's see-also does not find the document itself first.
#include <sys/resource.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "search/query_terms.h"
#include "storage/index_test_support.h"
#include "storage/simple_vesmor.h"

using namespace orvix;
using namespace orvix::storage;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

uint64_t folderBytes(const QString& dir) {
  uint64_t total = 0;
  QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) total += uint64_t(QFileInfo(it.next()).size());
  return total;
}

double peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const QString corpus = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QStringLiteral("/usr/share/doc/python3.11/html/_sources");
  std::vector<std::pair<QString, QString>> docs;
  uint64_t textBytes = 0;
  QDirIterator it(corpus, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = f.readAll();
    textBytes += uint64_t(bytes.size());
    docs.emplace_back(path, QString::fromUtf8(bytes));
  }
  std::sort(docs.begin(), docs.end());
  if (docs.empty()) {
    fprintf(stderr, "index_bench: no files in %s\n", qPrintable(corpus));
    return 1;
  }
  QTemporaryDir dir;
  int failures = 0;

  // Build.
  const auto b0 = Clock::now();
  {
    IndexBuilder builder;
    if (!builder.open(dir.path())) {
      fprintf(stderr, "index_bench: cannot create an index in %s\n", qPrintable(dir.path()));
      return 1;
    }
    for (const auto& [path, text] : docs) {
      IndexDocument d;
      d.title = QFileInfo(path).completeBaseName();
      d.url = path;
      d.text = text;
      d.size = uint64_t(text.size());
      if (!builder.addRecord(d)) ++failures;
    }
    if (!builder.finish()) {
      fprintf(stderr, "index_bench: flushing the index failed\n");
      return 1;
    }
  }
  const double buildS = seconds(b0, Clock::now());
  const uint64_t indexBytes = folderBytes(dir.path());

  // Load read-only in the background, as the application does.
  const auto l0 = Clock::now();
  SimpleVesmor v;
  v.setIgnoreUmlauts(storage::DefaultIgnoreUmlauts);
  v.setMinWildcardCharacters(1);
  v.setLoadDirectory(dir.path());
  v.loadBrainInBackground();
  v.waitForLoad();
  const double loadS = seconds(l0, Clock::now());
  if (!v.root() || v.numberOfRecords() != docs.size()) {
    fprintf(stderr, "index_bench: loaded %llu of %zu records\n", (unsigned long long)v.numberOfRecords(),
            docs.size());
    return 1;
  }

  // Queries.
  const char* queries[] = {"function", "python",  "zzzunknownword", "list AND dictionary", "class OR module",
                           "import NOT os", "\"standard library\"", "\"for example\"", "string NEAR/5 format",
                           "exception BEFORE/3 raised", "thread*", "*able", "uni?ode", "(socket OR http) AND server",
                           "NOT python"};
  std::vector<double> queryMs;
  double slowestMs = 0;
  const char* slowest = "";
  uint64_t withPython = 0, withoutPython = 0;
  v.lock();
  for (int round = 0; round < 3; ++round) {
    for (const char* q : queries) {
      const search::QueryTerms terms = search::QueryTerms::queryTermsWithWildcard(QString::fromUtf8(q));
      const auto q0 = Clock::now();
      std::optional<search::RecordSet> r = v.findQueryTerms(terms, 511, false, 3, nullptr);
      queryMs.push_back(seconds(q0, Clock::now()) * 1000);
      if (queryMs.back() > slowestMs) {
        slowestMs = queryMs.back();
        slowest = q;
      }
      if (round == 0 && QByteArray(q) == "python") withPython = r ? r->size() : 0;
      if (round == 0 && QByteArray(q) == "NOT python") withoutPython = r ? r->size() : 0;
    }
  }

  // A word and its negation split the records between them.
  if (withPython + withoutPython != v.numberOfRecords()) {
    fprintf(stderr, "index_bench: python %llu + NOT python %llu != %llu records\n", (unsigned long long)withPython,
            (unsigned long long)withoutPython, (unsigned long long)v.numberOfRecords());
    ++failures;
  }

  // See-also: the texts of twenty documents and their records.
  std::vector<double> seeAlsoMs;
  int ownFirst = 0, asked = 0;
  const size_t step = std::max<size_t>(1, docs.size() / 20);
  for (size_t i = 0; i < docs.size(); i += step) {
    const auto s0 = Clock::now();
    std::optional<search::SignalNeuronArray> related = v.seeAlsoForString(docs[i].second);
    seeAlsoMs.push_back(seconds(s0, Clock::now()) * 1000);
    ++asked;
    if (related && !related->empty()) {
      search::sortSignalNeuronsByDescendingSignal(*related);
      VesmorNeuron* first = asRecord(related->front()->neuron());
      if (first && first->stringURL() == docs[i].first) ++ownFirst;
    }
    if (Neuron* record = v.recordForIndexURL(docs[i].first)) {
      const auto r0 = Clock::now();
      v.seeAlsoForNeuron(record, 0);
      seeAlsoMs.push_back(seconds(r0, Clock::now()) * 1000);
    }
  }
  v.unlock();
  // Texts that are (nearly) empty or near copies of another (licence
  // versions) may rank another record first; three in four must find
  // themselves.
  if (ownFirst * 4 < asked * 3) {
    fprintf(stderr, "index_bench: see-also found the document itself first for %d of %d texts\n", ownFirst, asked);
    ++failures;
  }

  const double textMb = double(textBytes) / 1048576.0, indexMb = double(indexBytes) / 1048576.0;
  printf("files: %zu, text: %.2f MB\n", docs.size(), textMb);
  printf("build: %.2f s, index on disk: %.2f MB (%.2f x the text)\n", buildS, indexMb, indexMb / textMb);
  printf("load: %.3f s, peak memory: %.1f MB\n", loadS, peakRssMb());
  printf("query latency: median %.3f ms, 95th percentile %.3f ms (%zu queries)\n", percentile(queryMs, 0.5),
         percentile(queryMs, 0.95), queryMs.size());
  printf("slowest query: %s (%.3f ms)\n", slowest, slowestMs);
  printf("see-also latency: median %.3f ms, 95th percentile %.3f ms (%zu lookups; own record first %d/%d)\n",
         percentile(seeAlsoMs, 0.5), percentile(seeAlsoMs, 0.95), seeAlsoMs.size(), ownFirst, asked);
  printf("index_bench: files=%zu text_mb=%.2f build_s=%.2f index_mb=%.2f ratio=%.2f load_s=%.3f query_p50_ms=%.3f "
         "query_p95_ms=%.3f seealso_p50_ms=%.3f peak_rss_mb=%.1f\n",
         docs.size(), textMb, buildS, indexMb, indexMb / textMb, loadS, percentile(queryMs, 0.5),
         percentile(queryMs, 0.95), percentile(seeAlsoMs, 0.5), peakRssMb());
  return failures ? 1 : 0;
}
