// Thumbnails of every page and a find over one PDF, in pages per second,
// beside pdftotext on the same file. The file is ORVIX_PDF_BENCH_FILE, else
// the first manual under /usr/share/doc/texlive-doc (`scripts/setup
// --bench`), else a test fixture; ORVIX_BENCHMARK_SMOKE=1 (ctest) takes the
// fixture.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdlib>

#include "extraction/pdf_toolkit/pdf_document.h"

namespace {

using namespace orvix::extraction::pdf;

// The path is worked out once, on the first call, and kept in the static, so the benchmarks all
// measure the same file. ORVIX_BENCHMARK_SMOKE counts as soon as it is set, whatever its value,
// and then wins over ORVIX_PDF_BENCH_FILE.
QString benchFile() {
  static const QString file = [] {
    if (!std::getenv("ORVIX_BENCHMARK_SMOKE")) {
      if (const char* f = std::getenv("ORVIX_PDF_BENCH_FILE")) return QString::fromLocal8Bit(f);
      QDirIterator it(QStringLiteral("/usr/share/doc/texlive-doc"), {QStringLiteral("*.pdf")}, QDir::Files,
                      QDirIterator::Subdirectories);
      QStringList all;
      while (it.hasNext()) all << it.next();
      // Directory iteration has no fixed order; sorting makes "first" the same file on each run.
      // An absent or empty folder falls through to the fixture.
      all.sort();
      if (!all.isEmpty()) return all.first();
    }
    return QStringLiteral(ORVIX_PDF_FIXTURES "/tasn1-pages.pdf");
  }();
  return file;
}

// The error text is dropped; the callers test for null and report the benchmark as failed.
std::shared_ptr<XPDFDocument> open() {
  orvix::Error error;
  return XPDFDocument::withFile(benchFile(), &error);
}

void BM_PDFThumbnails(benchmark::State& state) {
  auto doc = open();
  if (!doc) return state.SkipWithError("no PDF");
  int64_t pages = 0;
  for (auto _ : state) {
    for (XPDFPage* p : doc->pages()) {
      benchmark::DoNotOptimize(p->thumbnailWithMaxSize(128));
      ++pages;
    }
  }
  state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

class Counter : public PDFFindDelegate {
 public:
  // The hits only show that the search really ran; the rate is counted in pages.
  void didMatchString(const PDFSelection&) override { ++hits; }
  int64_t hits = 0;
};

void BM_PDFFind(benchmark::State& state) {
  auto doc = open();
  if (!doc) return state.SkipWithError("no PDF");
  Counter counter;
  doc->setFindDelegate(&counter);
  int64_t pages = 0;
  for (auto _ : state) {
    doc->beginFindOccurrencesOfStrings({QStringLiteral("the")}, {.anchored = true});
    while (doc->isFinding()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    pages += doc->pageCount();
  }
  if (counter.hits == 0) state.SkipWithError("no hit");
  state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

void BM_PDFFindPdftotext(benchmark::State& state) {
  int64_t pages = 0;
  for (auto _ : state) {
    QProcess p;
    // With -bbox each page becomes a page element on standard output, which the count below relies
    // on.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), benchFile(), QStringLiteral("-")});
    // The limit is five minutes, in milliseconds. A program that cannot be started also returns
    // false here.
    if (!p.waitForFinished(300000)) return state.SkipWithError("pdftotext did not finish");
    pages += p.readAllStandardOutput().count("<page ");
  }
  if (pages == 0) state.SkipWithError("pdftotext read nothing (poppler-utils missing?)");
  state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

// One pass each. Wall-clock time is needed because waiting for events or for a child process uses
// hardly any CPU time here.
BENCHMARK(BM_PDFThumbnails)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PDFFind)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PDFFindPdftotext)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The application object must exist before the benchmarks run, as the find processes its events.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
