// Throughput of the markup primitives.
//
// BM_ScanPythonDocs scans the HTML pages of Debian's python3.11-doc (or the
// folder in ORVIX_BENCH_HTML_DIR) with a handler that tests every tag name
// and reads the HREF of every start tag, as the link readers do; bytes are the
// pages' UTF-8 bytes. BM_UnclosedScripts shows that 10^3..10^5 SCRIPT start
// tags without end tags cost linear time. The entity and link benchmarks
// measure the per-reference and per-link costs.
#include "formats/entity_conversion.h"
#include "formats/link_normalization.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"

#include <QDirIterator>
#include <QFile>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

using namespace orvix;
using namespace orvix::formats;

namespace {

// The size is taken before decoding; pages hold UTF-16, whose own length would give a different
// throughput.
struct Corpus {
  std::vector<QString> pages;
  int64_t bytes = 0;
};

// The function-local static is filled by the first call and then shared, so disk reads and
// decoding stay out of the timed loop. A file that cannot be opened is skipped, and a folder
// without pages gives an empty corpus, which the benchmark must test for.
const Corpus& pythonDocs() {
  static const Corpus corpus = [] {
    Corpus c;
    const char* env = std::getenv("ORVIX_BENCH_HTML_DIR");
    const QString folder = env ? QString::fromLocal8Bit(env) : QStringLiteral("/usr/share/doc/python3.11/html");
    QDirIterator it(folder, {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QByteArray bytes = file.readAll();
      c.bytes += bytes.size();
      c.pages.push_back(QString::fromUtf8(bytes));
    }
    return c;
  }();
  return corpus;
}

void BM_ScanPythonDocs(benchmark::State& state) {
  const Corpus& corpus = pythonDocs();
  if (corpus.pages.empty()) {
    state.SkipWithError("no HTML pages: install python3.11-doc or set ORVIX_BENCH_HTML_DIR");
    return;
  }
  uint64_t tags = 0, links = 0, anchors = 0;
  for (auto _ : state) {
    // Reset per iteration, so the counters after the loop describe one pass over the corpus,
    // whatever the iteration count.
    tags = links = anchors = 0;
    for (const QString& page : corpus.pages) {
      GetTagsOfString(page, [&](const MarkupTag& item) {
        const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
        if (kind == TagKindEnd) return false;
        ++tags;
        // Every name is looked at; every start tag has its HREF read.
        anchors += tagNameIs(u, nameStart, nameLength, "A");
        // The name test drops comments and other nameless items, the '/' test drops end tags.
        if (nameStart != NotFound && u[tagStart + 1] != u'/') {
          const Range href = rangeOfAttributeOfTagCharacters(u, Range{tagStart, tagLength}, "HREF");
          links += href.found();
        }
        return false;
      });
    }
    // Each pass overwrites the previous counts; handing them to DoNotOptimize keeps the compiler
    // from dropping the lookups of a pass.
    benchmark::DoNotOptimize(links);
    benchmark::DoNotOptimize(anchors);
  }
  // A scan that reports almost nothing would look fast, so counts that are too small turn the run
  // into an error.
  if (tags < 1000 || links < 100) state.SkipWithError("the corpus gave too few tags or links");
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
  state.counters["pages"] = double(corpus.pages.size());
  state.counters["tags"] = double(tags);
  state.counters["links"] = double(links);
}
BENCHMARK(BM_ScanPythonDocs)->Unit(benchmark::kMillisecond);

void BM_UnclosedScripts(benchmark::State& state) {
  QString page;
  for (int64_t i = 0; i < state.range(0); ++i) page += QStringLiteral("<script>x<style>y");
  uint64_t reports = 0;
  for (auto _ : state) {
    reports = 0;
    GetTagsOfString(page, [&](const MarkupTag& tag) {
      reports += tag.kind == TagKindScript || tag.kind == TagKindStyle;
      return false;
    });
  }
  // One repetition of the text holds a SCRIPT and a STYLE start tag, so range 1000 must give 2000
  // reports per pass.
  if (reports != uint64_t(2 * state.range(0))) state.SkipWithError("wrong number of reports");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UnclosedScripts)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

void BM_EntityConversion(benchmark::State& state) {
  QString text;
  // Ten units remain of one repetition: the letters a to e and one character for each of the five
  // references, hence 10 * 10000 below.
  for (int i = 0; i < 10000; ++i) text += QStringLiteral("a&nbsp;b&eacute;c&#233;d&euro;e&thetasym;");
  const int64_t references = 5 * 10000;
  std::vector<char16_t> buffer(size_t(text.size()));
  for (auto _ : state) {
    // The conversion writes over its own input, so the text is restored before each pass; the copy
    // is part of the measured time.
    std::memcpy(buffer.data(), text.constData(), buffer.size() * 2);
    const uint64_t n = convertEntities2Characters(buffer.data(), buffer.data(), 0, buffer.size());
    if (n != uint64_t(10 * 10000)) state.SkipWithError("wrong conversion");
  }
  state.SetItemsProcessed(state.iterations() * references);
}
BENCHMARK(BM_EntityConversion);

void BM_NormalizeLinks(benchmark::State& state) {
  std::vector<QString> links;
  for (int i = 0; i < 10000; ++i)
    links.push_back(QStringLiteral(" \"https://example.org/a/b%1.html?x=1&amp;y=%2\"\n").arg(i).arg(i * 7));
  uint64_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const QString& link : links) {
      const QString normalized = normalizedStringURL(link);
      // A link counts when it normalizes to a non-null string and filterLink returns false for it;
      // the check after the loop wants all 10000.
      kept += !normalized.isNull() && !filterLink(normalized);
    }
  }
  if (kept != links.size()) state.SkipWithError("links lost");
  state.SetItemsProcessed(state.iterations() * int64_t(links.size()));
}
BENCHMARK(BM_NormalizeLinks);

}  // namespace

BENCHMARK_MAIN();
