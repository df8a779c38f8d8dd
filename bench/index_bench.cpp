// Index workload: builds an index from a folder of plain-text files the way
// the robot does (reading and decoding each file while the index grows),
// reloads it read-only and runs a fixed set of queries and see-also lookups.
// Prints the figures and one summary line:
//
//   index_bench: files=N text_mb=X build_s=X index_mb=X ratio=X load_s=X query_p50_ms=X query_p95_ms=X
//                seealso_p50_ms=X peak_rss_mb=X build_mb_s=X build_peak_rss_mb=X phrase_p95_ms=X
//                proximity_p95_ms=X proximity_first_p50_ms=X proximity_first_max_ms=X
//
// The first_ figures time each proximity query as the first query after a
// fresh load of the index (a different answer than in the first round is
// reported; with --digests their digests are printed too).
//
// Usage: index_bench [--digests] [--max-files N] [corpus-folder | --debian-doc]
//   corpus-folder  a folder of text files (default: Debian's python3.11-doc
//                  reST sources)
//   --debian-doc   the large corpus: every text file under /usr/share/doc,
//                  gzipped ones decompressed, copied into a temporary folder
//   --max-files N  index only the first N files (in path order)
//   --rounds N     run the queries N times (default 3; more for profiling)
//   --flush-interval N  children entries between two flushes while building
//                  (0: everything stays in memory until the end)
//   --keep-index D build the index in folder D and keep it there
//   --reuse-index D  search the index kept in D instead of building one
//                  (the corpus must be the one it was built from)
//   --no-see-also  skip the see-also lookups
//   --trace-memory print the memory in use every 500 files while building
//                  and the index's files afterwards
//   --build-only   build the index and stop (profiling the build)
//   --only Q       run only the queries whose text contains Q (profiling)
//   --digests      print a digest of every query's and see-also lookup's
//                  record list, to compare two builds of the engine
//
// It checks its own answers and exits with status 1 when a query fails or a
// document's see-also does not find the document itself first.
#include <sys/resource.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "command_line.h"
#include "search/query_terms.h"
#include "storage/data_compression.h"
#include "storage/testing/index_test_support.h"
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

// CPU seconds of this process (user and system): on a shared machine the
// wall time also counts the waits for a core.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// The python3.11-doc sources lie under either name, depending on the
// package version.
QString defaultCorpus() {
  for (const char* dir : {"/usr/share/doc/python3.11/html/_sources", "/usr/share/doc/python3.11-doc/html/_sources"})
    if (QFileInfo(QString::fromLatin1(dir)).isDir()) return QString::fromLatin1(dir);
  return QStringLiteral("/usr/share/doc/python3.11-doc/html/_sources");
}

// Text, for this corpus: no NUL byte in the first 8 KiB.
bool looksLikeText(const QByteArray& bytes) { return !bytes.left(8192).contains('\0') && !bytes.isEmpty(); }

// Copies every text file under /usr/share/doc (gzipped ones decompressed)
// into `into`, keeping the relative paths. Answers the number of files.
size_t copyDebianDocumentation(const QString& into) {
  const QString root = QStringLiteral("/usr/share/doc");
  size_t files = 0;
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    QByteArray bytes = f.readAll();
    QString relative = path.mid(root.size() + 1);
    if (relative.endsWith(QLatin1String(".gz"))) {
      std::optional<QByteArray> inflated = dataByInflatingData(bytes);
      if (!inflated) continue;
      bytes = std::move(*inflated);
      relative.chop(3);
    }
    if (!looksLikeText(bytes)) continue;
    const QString target = into + u'/' + relative;
    QDir().mkpath(QFileInfo(target).path());
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) continue;
    ++files;
  }
  return files;
}

QString readText(const QString& path, uint64_t* bytesRead = nullptr) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  const QByteArray bytes = f.readAll();
  if (bytesRead) *bytesRead += uint64_t(bytes.size());
  return QString::fromUtf8(bytes);
}

// A short digest of an ordered list of lines.
QByteArray digestOf(const QStringList& lines) {
  QCryptographicHash h(QCryptographicHash::Sha1);
  for (const QString& l : lines) {
    h.addData(l.toUtf8());
    h.addData(QByteArrayView("\n", 1));
  }
  return h.result().toHex().left(16);
}

QString scoreText(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return QString::number(bits, 16);
}

enum class Kind { Word, Boolean, Negation, Phrase, Proximity, Wildcard };

}  // namespace

constexpr char kUsage[] =
    "Usage: index_bench [--digests] [--max-files N] [--rounds N] [--flush-interval N]\n"
    "                   [--keep-index D | --reuse-index D] [--no-see-also] [--trace-memory]\n"
    "                   [--build-only] [--only Q] [corpus-folder | --debian-doc]\n";

int main(int argc, char** argv) {
  {
    static const char* const known[] = {"--digests",   "--debian-doc", "--trace-memory", "--no-see-also",
                                        "--build-only", nullptr};
    static const char* const withValue[] = {"--flush-interval", "--keep-index", "--reuse-index", "--only",
                                            "--rounds",         "--max-files",  nullptr};
    if (const int status = bench::helpOrUnknownOption(argc, argv, kUsage, known, withValue); status >= 0)
      return status;
  }
  QString corpus;
  bool debianDoc = false, digests = false;
  size_t maxFiles = SIZE_MAX;
  int rounds = 3;
  bool buildOnly = false;
  bool seeAlso = true;
  bool traceMemory = false;
  uint64_t flushInterval = DefaultFlushInterval;
  QString indexFolder;
  bool reuseIndex = false;
  QByteArray only;
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--digests")
      digests = true;
    else if (a == "--debian-doc")
      debianDoc = true;
    else if (a == "--flush-interval" && i + 1 < argc)
      flushInterval = QByteArray(argv[++i]).toULongLong();
    else if ((a == "--keep-index" || a == "--reuse-index") && i + 1 < argc) {
      reuseIndex = a == "--reuse-index";
      indexFolder = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--trace-memory") {
      traceMemory = true;
    } else if (a == "--no-see-also") {
      seeAlso = false;
    } else if (a == "--build-only")
      buildOnly = true;
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, atoi(argv[++i]));
    else if (a == "--max-files" && i + 1 < argc)
      maxFiles = size_t(QByteArray(argv[++i]).toULongLong());
    else
      corpus = QString::fromLocal8Bit(a);
  }
  QTemporaryDir copyDir;
  if (debianDoc) {
    const auto c0 = Clock::now();
    const size_t copied = copyDebianDocumentation(copyDir.path());
    printf("copied %zu text files of /usr/share/doc in %.1f s\n", copied, seconds(c0, Clock::now()));
    corpus = copyDir.path();
  } else if (corpus.isEmpty()) {
    corpus = defaultCorpus();
  }

  std::vector<QString> paths;
  QDirIterator it(corpus, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) paths.push_back(it.next());
  std::sort(paths.begin(), paths.end());
  if (paths.size() > maxFiles) paths.resize(maxFiles);
  if (paths.empty()) {
    fprintf(stderr, "index_bench: no files in %s\n", qPrintable(corpus));
    return 1;
  }
  QTemporaryDir temporary;
  const QString indexPath = indexFolder.isEmpty() ? temporary.path() : indexFolder;
  int failures = 0;

  // Build, reading and decoding every file as the robot does.
  uint64_t textBytes = 0;
  const auto b0 = Clock::now();
  const double cpu0 = cpuSeconds();
  Clock::time_point finishStart = b0;
  if (reuseIndex) {
    for (const QString& path : paths) textBytes += uint64_t(QFileInfo(path).size());
  } else {
    IndexBuilder builder;
    builder.setFlushInterval(flushInterval);
    builder.setWritesIndexCheck(true);  // as the robot does, so the load checks it
    if (!builder.open(indexPath)) {
      fprintf(stderr, "index_bench: cannot create an index in %s\n", qPrintable(indexPath));
      return 1;
    }
    for (const QString& path : paths) {
      IndexDocument d;
      d.title = QFileInfo(path).completeBaseName();
      d.url = path;
      d.text = readText(path, &textBytes);
      d.size = uint64_t(d.text.size());
      if (!builder.addRecord(d)) ++failures;
      if (traceMemory && (&path - paths.data()) % 500 == 0) {
        QFile st(QStringLiteral("/proc/self/status"));
        st.open(QIODevice::ReadOnly);
        for (const QByteArray& line : st.readAll().split('\n'))
          if (line.startsWith("VmRSS") || line.startsWith("VmHWM")) fprintf(stderr, "%zu files, %llu flushes: %s\n", size_t(&path - paths.data()), (unsigned long long)builder.numberOfFlushes(), line.constData());
      }
    }
    finishStart = Clock::now();
    if (!builder.finish()) {
      fprintf(stderr, "index_bench: flushing the index failed\n");
      return 1;
    }
  }
  const double buildS = seconds(b0, Clock::now());
  const double finishS = seconds(finishStart, Clock::now());
  const double buildCpuS = cpuSeconds() - cpu0;
  const double buildPeakMb = peakRssMb();
  const uint64_t indexBytes = folderBytes(indexPath);
  if (traceMemory) {
    QDirIterator files(indexPath, QDir::Files);
    while (files.hasNext()) {
      const QString f = files.next();
      fprintf(stderr, "%s %lld\n", qPrintable(QFileInfo(f).fileName()), (long long)QFileInfo(f).size());
    }
  }
  if (buildOnly) {
    printf("build: %.2f s, %.2f s of CPU, statistics and writing %.2f s, peak memory %.1f MB\n", buildS, buildCpuS,
           finishS, buildPeakMb);
    return failures ? 1 : 0;
  }

  // Load read-only in the background, as the application does.
  const auto l0 = Clock::now();
  SimpleVesmor v;
  v.setIgnoreUmlauts(storage::DefaultIgnoreUmlauts);
  v.setMinWildcardCharacters(1);
  v.setLoadDirectory(indexPath);
  v.loadBrainInBackground();
  v.waitForLoad();
  const double loadS = seconds(l0, Clock::now());
  if (!v.root() || v.numberOfRecords() != paths.size()) {
    fprintf(stderr, "index_bench: loaded %llu of %zu records\n", (unsigned long long)v.numberOfRecords(),
            paths.size());
    return 1;
  }

  // Queries.
  const std::pair<const char*, Kind> queries[] = {
      {"function", Kind::Word},
      {"python", Kind::Word},
      {"zzzunknownword", Kind::Word},
      {"list AND dictionary", Kind::Boolean},
      {"class OR module", Kind::Boolean},
      {"import NOT os", Kind::Negation},
      {"\"standard library\"", Kind::Phrase},
      {"\"for example\"", Kind::Phrase},
      {"string NEAR/5 format", Kind::Proximity},
      {"exception BEFORE/3 raised", Kind::Proximity},
      {"thread*", Kind::Wildcard},
      {"*able", Kind::Wildcard},
      {"uni?ode", Kind::Wildcard},
      {"(socket OR http) AND server", Kind::Boolean},
      {"NOT python", Kind::Negation},
      {"\"new in version\"", Kind::Phrase},
      {"\"the following\" NOT deprecated", Kind::Phrase},
      {"raised AFTER/2 exception", Kind::Proximity},
      {"iterator NEAR/2 NOT generator", Kind::Proximity},
      {"file NEAR/3 \"standard input\"", Kind::Proximity},
      {"e-mail", Kind::Phrase},
  };
  std::vector<double> queryMs, phraseMs, proximityMs;
  std::map<QByteArray, std::vector<double>> perQuery;
  std::vector<QString> queryDigests;
  std::map<QByteArray, QByteArray> warmAnswers;
  uint64_t withPython = 0, withoutPython = 0;
  bool bothPython = only.isEmpty();
  v.lock();
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [q, kind] : queries) {
      if (!only.isEmpty() && !QByteArray(q).contains(only)) continue;
      const search::QueryTerms terms = search::QueryTerms::queryTermsWithWildcard(QString::fromUtf8(q));
      const auto q0 = Clock::now();
      std::optional<search::RecordSet> r = v.findQueryTerms(terms, 511, false, 3, nullptr);
      const double ms = seconds(q0, Clock::now()) * 1000;
      queryMs.push_back(ms);
      perQuery[q].push_back(ms);
      if (kind == Kind::Phrase) phraseMs.push_back(ms);
      if (kind == Kind::Proximity) proximityMs.push_back(ms);
      if (round != 0) continue;
      {
        QStringList urls, scored;
        if (r)
          for (Neuron* n : *r) {
            urls << asRecord(n)->stringURL();
            scored << asRecord(n)->stringURL() + u' ' + scoreText(n->stimulation());
          }
        warmAnswers[q] = QString::number(urls.size()).toLatin1() + " records, list " + digestOf(urls) + ", scores " +
                         digestOf(scored);
      }
      if (QByteArray(q) == "python") withPython = r ? r->size() : 0;
      if (QByteArray(q) == "NOT python") withoutPython = r ? r->size() : 0;
      if (digests) {
        QStringList ordered, scored;
        if (r)
          for (Neuron* n : *r) {
            ordered << asRecord(n)->stringURL();
            scored << asRecord(n)->stringURL() + u' ' + scoreText(n->stimulation());
          }
        queryDigests.push_back(QStringLiteral("query %1: %2 records, list %3, scores %4")
                                   .arg(QString::fromUtf8(q), r ? QString::number(r->size()) : QStringLiteral("nil"),
                                        QString::fromLatin1(digestOf(ordered)),
                                        QString::fromLatin1(digestOf(scored))));
      }
    }
  }

  // A word and its negation split the records between them.
  if (bothPython && withPython + withoutPython != v.numberOfRecords()) {
    fprintf(stderr, "index_bench: python %llu + NOT python %llu != %llu records\n", (unsigned long long)withPython,
            (unsigned long long)withoutPython, (unsigned long long)v.numberOfRecords());
    ++failures;
  }

  // See-also: the texts of twenty documents and their records.
  std::vector<double> seeAlsoMs;
  QStringList seeAlsoTextLines, seeAlsoRecordLines;
  int ownFirst = 0, asked = 0;
  const size_t step = std::max<size_t>(1, paths.size() / 20);
  for (size_t i = 0; seeAlso && i < paths.size(); i += step) {
    const QString text = readText(paths[i]);
    const auto s0 = Clock::now();
    std::optional<search::SignalNeuronArray> related = v.seeAlsoForString(text);
    seeAlsoMs.push_back(seconds(s0, Clock::now()) * 1000);
    ++asked;
    if (related && !related->empty()) {
      // Ties are ordered by address, so the digest sorts by URL.
      QStringList lines;
      for (const auto& s : *related)
        lines << asRecord(s->neuron())->stringURL() + u' ' + scoreText(s->signal());
      lines.sort();
      seeAlsoTextLines << QString::fromLatin1(digestOf(lines));
      search::sortSignalNeuronsByDescendingSignal(*related);
      // A document found first, or a copy of it (the same licence text
      // under many packages).
      VesmorNeuron* first = asRecord(related->front()->neuron());
      if (first && (first->stringURL() == paths[i] || readText(first->stringURL()) == text)) ++ownFirst;
    } else {
      seeAlsoTextLines << QStringLiteral("none");
    }
    if (Neuron* record = v.recordForIndexURL(paths[i])) {
      const auto r0 = Clock::now();
      std::optional<search::RecordSet> near = v.seeAlsoForNeuron(record, 0);
      seeAlsoMs.push_back(seconds(r0, Clock::now()) * 1000);
      QStringList lines;
      if (near)
        for (Neuron* n : *near) lines << asRecord(n)->stringURL() + u' ' + scoreText(n->stimulation());
      lines.sort();
      seeAlsoRecordLines << QString::fromLatin1(digestOf(lines));
    }
  }
  v.unlock();
  // Texts that are (nearly) empty or near copies of another (licence
  // versions) may rank another record first; three in four must find
  // themselves.
  if (seeAlso && ownFirst * 4 < asked * 3) {
    fprintf(stderr, "index_bench: see-also found the document itself first for %d of %d texts\n", ownFirst, asked);
    ++failures;
  }

  // Each phrase and proximity query once more as the first query after a
  // fresh load (nothing of the index read yet but what the load reads): the
  // time a user waits the first time, and the same answer as above.
  std::vector<double> phraseFirstMs, proximityFirstMs;
  std::vector<QString> coldDigests;
  for (const auto& [q, kind] : queries) {
    if (kind != Kind::Phrase && kind != Kind::Proximity) continue;
    if (!only.isEmpty() && !QByteArray(q).contains(only)) continue;
    SimpleVesmor cold;
    cold.setIgnoreUmlauts(storage::DefaultIgnoreUmlauts);
    cold.setMinWildcardCharacters(1);
    cold.setLoadDirectory(indexPath);
    cold.loadBrainInBackground();
    cold.waitForLoad();
    cold.lock();
    const search::QueryTerms terms = search::QueryTerms::queryTermsWithWildcard(QString::fromUtf8(q));
    const auto q0 = Clock::now();
    std::optional<search::RecordSet> r = cold.findQueryTerms(terms, 511, false, 3, nullptr);
    const double ms = seconds(q0, Clock::now()) * 1000;
    (kind == Kind::Phrase ? phraseFirstMs : proximityFirstMs).push_back(ms);
    QStringList urls, scored;
    if (r)
      for (Neuron* n : *r) {
        urls << asRecord(n)->stringURL();
        scored << asRecord(n)->stringURL() + u' ' + scoreText(n->stimulation());
      }
    cold.unlock();
    const QByteArray answer = QString::number(urls.size()).toLatin1() + " records, list " + digestOf(urls) +
                              ", scores " + digestOf(scored);
    if (digests)
      coldDigests.push_back(
          QStringLiteral("first query %1: %2").arg(QString::fromUtf8(q), QString::fromLatin1(answer)));
    if (answer != warmAnswers[q])
      fprintf(stderr, "index_bench: %s answers differently as the first query after a load (%s) than after the "
              "other queries (%s)\n", q, answer.constData(), warmAnswers[q].constData());
    printf("  first after load: %-34s %8.3f ms\n", q, ms);
  }

  const double textMb = double(textBytes) / 1048576.0, indexMb = double(indexBytes) / 1048576.0;
  printf("files: %zu, text: %.2f MB\n", paths.size(), textMb);
  printf("build: %.2f s, %.2f s of CPU (%.1f MB/s of text, reading included; statistics and writing %.2f s), index "
         "on disk: %.2f MB (%.2f x the text), peak memory while building: %.1f MB\n",
         buildS, buildCpuS, textMb / buildS, finishS, indexMb, indexMb / textMb, buildPeakMb);
  printf("load: %.3f s, peak memory: %.1f MB\n", loadS, peakRssMb());
  printf("query latency: median %.3f ms, 95th percentile %.3f ms (%zu queries)\n", percentile(queryMs, 0.5),
         percentile(queryMs, 0.95), queryMs.size());
  for (const auto& [q, kind] : queries)
  {
    if (perQuery[q].empty()) continue;
    printf("  %-34s median %8.3f ms  rounds:", q, percentile(perQuery[q], 0.5));
    for (double x : perQuery[q]) printf(" %.2f", x);
    printf("\n");
  }
  printf("phrases: 95th percentile %.3f ms; proximity: 95th percentile %.3f ms\n", percentile(phraseMs, 0.95),
         percentile(proximityMs, 0.95));
  printf("first query after a load: phrases max %.3f ms, proximity max %.3f ms\n",
         phraseFirstMs.empty() ? 0.0 : *std::max_element(phraseFirstMs.begin(), phraseFirstMs.end()),
         proximityFirstMs.empty() ? 0.0 : *std::max_element(proximityFirstMs.begin(), proximityFirstMs.end()));
  printf("see-also latency: median %.3f ms, 95th percentile %.3f ms (%zu lookups; own record first %d/%d)\n",
         percentile(seeAlsoMs, 0.5), percentile(seeAlsoMs, 0.95), seeAlsoMs.size(), ownFirst, asked);
  if (digests) {
    for (const QString& line : queryDigests) printf("%s\n", qPrintable(line));
    for (const QString& line : coldDigests) printf("%s\n", qPrintable(line));
    printf("see-also of texts: %s\n", digestOf(seeAlsoTextLines).constData());
    printf("see-also of records: %s\n", digestOf(seeAlsoRecordLines).constData());
  }
  printf("index_bench: files=%zu text_mb=%.2f build_s=%.2f index_mb=%.2f ratio=%.2f load_s=%.3f query_p50_ms=%.3f "
         "query_p95_ms=%.3f seealso_p50_ms=%.3f peak_rss_mb=%.1f build_mb_s=%.1f build_peak_rss_mb=%.1f "
         "phrase_p95_ms=%.3f proximity_p95_ms=%.3f proximity_first_p50_ms=%.3f proximity_first_max_ms=%.3f\n",
         paths.size(), textMb, buildS, indexMb, indexMb / textMb, loadS, percentile(queryMs, 0.5),
         percentile(queryMs, 0.95), percentile(seeAlsoMs, 0.5), peakRssMb(), textMb / buildS, buildPeakMb,
         percentile(phraseMs, 0.95), percentile(proximityMs, 0.95), percentile(proximityFirstMs, 0.5),
         proximityFirstMs.empty() ? 0.0 : *std::max_element(proximityFirstMs.begin(), proximityFirstMs.end()));
  return failures ? 1 : 0;
}
