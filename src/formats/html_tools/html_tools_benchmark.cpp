// Throughput of the page rewriters over Debian's Python documentation
// (python3.11-doc), the time to highlight three terms in a 200 KB page and
// the thumbnail scan of a page with 1,000 anchors and images. Run the binary
// by hand for figures; ctest runs each once with a tiny minimum time.
#include "formats/charsets.h"
#include "formats/html_highlighting/hit_highlighting.h"
#include "formats/html_tools/html_cleanup.h"
#include "formats/html_tools/link_rewriting.h"
#include "formats/html_tools/link_thumbnails.h"
#include "formats/html_tools/string_markup.h"

#include <benchmark/benchmark.h>

#include <QDirIterator>
#include <QFile>
#include <cstdlib>

namespace orvix::formats {
namespace {

// The byte count is taken from the files before decoding, so throughput figures refer to the size
// on disk and not to UTF-16 text.
struct Corpus {
  QStringList pages;
  int64_t bytes = 0;
};

// Every page of the documentation, or every 16th under ctest (where only the
// code paths matter, not the figures).
const Corpus& corpus() {
  // A static local is filled once, at the first call, and then shared by the benchmarks that use
  // it.
  static const Corpus c = [] {
    Corpus c;
    // Only the presence of the variable counts: even "0" or an empty value selects the full
    // corpus, and a run by hand without it also takes every 16th page.
    const int step = std::getenv("ORVIX_BENCH_FULL_CORPUS") ? 1 : 16;
    QStringList paths;
    QDirIterator it(QStringLiteral("/usr/share/doc/python3.11/html"), {QStringLiteral("*.html")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) paths.append(it.next());
    // The directory iterator promises no order. Sorting makes the sample repeatable: of 40 paths,
    // a step of 16 takes numbers 0, 16 and 32.
    paths.sort();
    for (qsizetype i = 0; i < paths.size(); i += step) {
      QFile f(paths[i]);
      if (!f.open(QIODevice::ReadOnly)) continue;
      const QByteArray data = f.readAll();
      c.bytes += data.size();
      c.pages.append(stringWithMarkupData(data, QStringLiteral("utf-8"), 4));
    }
    return c;
  }();
  return c;
}

// One iteration rewrites every loaded page once, so the reported time is for the whole corpus. The
// rewrite is passed as a lambda because an overloaded name such as stripScripts could not be
// deduced as a template argument.
template <class Rewrite>
void overCorpus(benchmark::State& state, Rewrite rewrite) {
  // Fetched before the timed loop, so that reading and decoding the files is not measured.
  const Corpus& c = corpus();
  if (c.pages.isEmpty()) {
    state.SkipWithError("python3.11-doc is missing: run scripts/setup");
    return;
  }
  int64_t units = 0;
  for (auto _ : state) {
    for (const QString& page : c.pages) {
      const QString out = rewrite(page);
      units += out.size();
      // Without this the compiler could drop work whose result is not used.
      benchmark::DoNotOptimize(out.constData());
    }
  }
  // Counts input, not output: 3 iterations over 2,000,000 bytes report 6,000,000, however much the
  // rewrite removes.
  state.SetBytesProcessed(state.iterations() * c.bytes);
  if (units == 0) state.SkipWithError("the rewrite produced nothing");
}

void BM_stripScripts(benchmark::State& state) {
  overCorpus(state, [](const QString& p) { return stripScripts(p, StripAllScripts); });
}
BENCHMARK(BM_stripScripts)->Unit(benchmark::kMillisecond);

void BM_stripStyles(benchmark::State& state) {
  overCorpus(state, [](const QString& p) { return stripStyles(p, StripAllStyles); });
}
BENCHMARK(BM_stripStyles)->Unit(benchmark::kMillisecond);

void BM_formattedNote(benchmark::State& state) {
  overCorpus(state, [](const QString& p) { return formattedNote(p); });
}
BENCHMARK(BM_formattedNote)->Unit(benchmark::kMillisecond);

// The first scan of a formatted note alone (no clipping, overlay or HEAD pass).
void BM_stripObjectsAndLinks(benchmark::State& state) {
  overCorpus(state, [](const QString& p) { return stripObjectsAndLinks(p, {.scripts = StripAllScripts}); });
}
BENCHMARK(BM_stripObjectsAndLinks)->Unit(benchmark::kMillisecond);

void BM_singleFile(benchmark::State& state) {
  overCorpus(state, [](const QString& p) { return singleFile(p); });
}
BENCHMARK(BM_singleFile)->Unit(benchmark::kMillisecond);

void BM_stringByAddingMarkup(benchmark::State& state) {
  // The term list is built inside the lambda, so its small cost is timed once per page.
  overCorpus(state, [](const QString& p) {
    return stringByAddingMarkup(p, 0, {QStringLiteral("python"), QStringLiteral("module")}, {.anchored = true});
  });
}
BENCHMARK(BM_stringByAddingMarkup)->Unit(benchmark::kMillisecond);

// A 200 KB page of documentation text.
const QString& page200KB() {
  // Whole pages are joined until 204,800 UTF-16 units are reached, then the surplus is cut, which
  // may fall inside a tag. A smaller corpus gives a shorter page.
  static const QString page = [] {
    QString p;
    for (const QString& c : corpus().pages) {
      p.append(c);
      if (p.size() >= 200 * 1024) break;
    }
    p.truncate(200 * 1024);
    return p;
  }();
  return page;
}

void BM_htmlHighlightStrings(benchmark::State& state) {
  const QString& page = page200KB();
  const QStringList terms{QStringLiteral("python"), QStringLiteral("function"), QStringLiteral("module")};
  for (auto _ : state) {
    // Declared inside the loop, so the check below cannot pass on an anchor left by an earlier
    // iteration.
    QString anchor;
    const QString out =
        htmlHighlightStrings(page, terms, QStringLiteral("<b>"), QStringLiteral("</b>"),
                             {.nonUmlauted = true, .anchored = true, .entities = true, .anchor = &anchor});
    benchmark::DoNotOptimize(out.constData());
    if (anchor != u"_jmp0_") state.SkipWithError("no hit marked");
  }
  // Two bytes per UTF-16 unit; this figure is not directly comparable with those of overCorpus,
  // which count file bytes.
  state.SetBytesProcessed(state.iterations() * page.size() * 2);
}
BENCHMARK(BM_htmlHighlightStrings)->Unit(benchmark::kMillisecond);

void BM_getLinkThumbnails(benchmark::State& state) {
  QString page = QStringLiteral("<html><body>");
  // arg(i) replaces every %1 in the block, so entry 7 links /item/7 and shows /img/thumb7.jpg. The
  // addresses differ between entries, so 1000 separate thumbnails can be expected.
  for (int i = 0; i < 1000; ++i)
    page += QStringLiteral("<div style=\"background:url(bg%1.jpg)\"><a href=\"/item/%1\" title=\"Item %1\">"
                           "<img src=\"/img/thumb%1.jpg\" alt=\"Picture %1 of the list\" width=200 height=150>"
                           "Item number %1</a><img src=\"spacer.gif\"></div>\n")
                .arg(i);
  page += QStringLiteral("</body></html>");
  const web::URL base = web::URL::fromString(QStringLiteral("https://h.org/list.html"));
  for (auto _ : state) {
    // Fresh maps for each iteration keep the size check honest and make every pass insert into
    // empty maps.
    LinkThumbnailMap thumbnails;
    LinkTextMap titles;
    getLinkThumbnails(page, base, {.thumbnails = &thumbnails, .titles = &titles});
    if (thumbnails.size() < 1000) state.SkipWithError("thumbnails missing");
    benchmark::DoNotOptimize(titles.size());
  }
  // An item is one of the 1000 blocks, not one image: each block also holds a background and a
  // spacer picture.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_getLinkThumbnails)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::formats

// Defines main, which runs the benchmarks that the BENCHMARK lines registered during static
// initialisation.
BENCHMARK_MAIN();
