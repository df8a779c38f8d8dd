// PDF text in pages per second, ours against pdftotext (poppler-utils) on
// the same files in the same run. The corpus is every PDF under
// ORVIX_PDF_CORPUS, else under /usr/share/doc/texlive-doc (installed by
// `scripts/setup --bench`), else the test fixtures; ORVIX_BENCHMARK_SMOKE=1
// (ctest) takes the fixtures. Each run checks that both read some text.
#include <benchmark/benchmark.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdlib>

#include "extraction/pdf_text/pdf_text.h"

namespace {

using namespace orvix::extraction;

QStringList corpus() {
  static const QStringList files = [] {
    QString folder = QStringLiteral(ORVIX_PDF_FIXTURES);
    if (!std::getenv("ORVIX_BENCHMARK_SMOKE")) {
      if (const char* c = std::getenv("ORVIX_PDF_CORPUS"))
        folder = QString::fromLocal8Bit(c);
      else if (QFileInfo(QStringLiteral("/usr/share/doc/texlive-doc")).isDir())
        folder = QStringLiteral("/usr/share/doc/texlive-doc");
    }
    QStringList out;
    QDirIterator it(folder, {QStringLiteral("*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out.append(it.next());
    out.sort();
    const int limit = std::getenv("ORVIX_PDF_FILES") ? std::atoi(std::getenv("ORVIX_PDF_FILES")) : 200;
    if (out.size() > limit) out = out.mid(0, limit);
    return out;
  }();
  return files;
}

void BM_PDFTextOurs(benchmark::State& state) {
  const QStringList files = corpus();
  int64_t pages = 0, chars = 0;
  for (auto _ : state) {
    for (const QString& path : files) {
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) continue;
      std::unique_ptr<PDFDocument> doc = PDFDocument::withData(f.readAll());
      if (!doc) continue;
      pages += int64_t(doc->pageCount());
      chars += fixedAndNormalizedStringIncludingAnnotations(*doc, true).size();
    }
  }
  if (chars == 0) state.SkipWithError("no text read");
  state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
  state.counters["files"] = double(files.size());
}

void BM_PDFTextPdftotext(benchmark::State& state) {
  const QStringList files = corpus();
  int64_t pages = 0, bytes = 0;
  for (auto _ : state) {
    for (const QString& path : files) {
      QProcess p;
      p.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
      if (!p.waitForFinished(120000)) continue;
      const QByteArray out = p.readAllStandardOutput();
      bytes += out.size();
      pages += out.count('\f');  // one form feed after every page
    }
  }
  if (bytes == 0) state.SkipWithError("pdftotext read nothing (poppler-utils missing?)");
  state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PDFTextOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PDFTextPdftotext)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
