// Markdown toolkit benchmarks over 1 MB of real Markdown: the Markdown files
// under /usr/share/doc, concatenated in path order (a synthetic text when
// there are none). Throughput counts the corpus's UTF-8 bytes.
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <vector>

#include "formats/markdown/markdown_editing.h"
#include "formats/markdown/markdown_scanning.h"
#include "formats/markdown/markdown_syntax.h"
#include "formats/markdown/wiki_links.h"
#include "text/fast_word_enumerator.h"
#include "text/string_units.h"

namespace orvix::formats {
namespace {

// 1,048,576 bytes. Reading, filling up and cutting all use this one limit.
constexpr qsizetype kCorpusBytes = 1 << 20;

struct Corpus {
  QString text;
  // Kept separately because QString holds UTF-16, so its size is not the byte count that the
  // throughput is based on.
  qsizetype utf8Bytes = 0;
};

const Corpus& corpus() {
  // Built on the first call and shared by all benchmarks after that, so the files are read once
  // per process.
  static const Corpus c = [] {
    QStringList paths;
    QDirIterator it(QStringLiteral("/usr/share/doc"), {QStringLiteral("*.md")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) paths.append(it.next());
    // Directory order is not fixed; sorting gives the same corpus for the same set of files.
    paths.sort();
    QByteArray bytes;
    for (const QString& path : paths) {
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) continue;
      // Asks only for what is still missing. The newline keeps the last line of one file from
      // running into the next, and may push the size one byte over the limit.
      bytes += f.read(kCorpusBytes - bytes.size());
      bytes += '\n';
      if (bytes.size() >= kCorpusBytes) break;
    }
    // Also fills the rest when the files found are too small, not just when there are none.
    while (bytes.size() < kCorpusBytes)
      bytes += "# Heading\n\nSome *text* with a [link](http://example.org/x) and `code`, **bold** words,\n"
               "- [ ] a task {++inserted++} and ~~gone~~ x^2 H~2~O\n\n```\nfenced code\n```\n";
    // The cut may fall inside a multi-byte character, which fromUtf8() then turns into a
    // replacement character.
    bytes.truncate(kCorpusBytes);
    return Corpus{QString::fromUtf8(bytes), kCorpusBytes};
  }();
  return c;
}

void BM_EnumerateWholeText(benchmark::State& state) {
  const QString& s = corpus().text;
  for (auto _ : state) {
    uint64_t units = 0;
    enumerateMarkdownInRange(s, makeRange(0, text::length(s)), 0xFF, [&](const char16_t*, uint64_t, uint64_t len) {
      units += len;
      // Returning false throughout lets the enumeration go on to the end of the text.
      return false;
    });
    // Keeps the compiler from dropping the sum, and with it the work being measured.
    benchmark::DoNotOptimize(units);
  }
  state.SetBytesProcessed(state.iterations() * corpus().utf8Bytes);
}
BENCHMARK(BM_EnumerateWholeText)->Unit(benchmark::kMillisecond);

void BM_SearchableText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(stringByConvertingMarkdownToSearchableTextUsingOptions(corpus().text, 3));
  state.SetBytesProcessed(state.iterations() * corpus().utf8Bytes);
}
BENCHMARK(BM_SearchableText)->Unit(benchmark::kMillisecond);

// 1,000 consecutive ranges covering the text: each primes the state from
// the start, so the cost grows with the ranges' ends.
void BM_ConsecutiveRangeEnumerations(benchmark::State& state) {
  const QString& s = corpus().text;
  const uint64_t n = text::length(s), step = n / 1000;
  for (auto _ : state) {
    uint64_t runs = 0;
    // The last range takes the remainder of the division. With 1,048,576 units the step is 1048,
    // so the last range starts at 1,046,952 and has 1624 units.
    for (uint64_t i = 0; i < 1000; ++i)
      enumerateMarkdownInRange(s, makeRange(i * step, i == 999 ? n - i * step : step), 0xFF,
                               [&](const char16_t*, uint64_t, uint64_t) {
                                 ++runs;
                                 return false;
                               });
    benchmark::DoNotOptimize(runs);
  }
}
BENCHMARK(BM_ConsecutiveRangeEnumerations)->Unit(benchmark::kMillisecond);

void BM_SyntaxEnumeration(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t spans = 0;
    // Measures the CriticMarkup enumeration; the handler only counts the spans it is given.
    enumerateCriticMarkupUsingHandler(corpus().text, [&](const QString&, const MarkdownSpan&) {
      ++spans;
      return false;
    });
    benchmark::DoNotOptimize(spans);
  }
  state.SetBytesProcessed(state.iterations() * corpus().utf8Bytes);
}
BENCHMARK(BM_SyntaxEnumeration)->Unit(benchmark::kMillisecond);

// 1,000 hits of one term spread over the searchable runs of the corpus (at
// spaces of long runs, so that none lands in code, links or metadata).
void BM_HitMarking(benchmark::State& state) {
  // Prepared once, before the timed loop, so that choosing places and inserting the term are not
  // measured.
  static const QString text = [] {
    QString t = corpus().text;
    std::vector<qsizetype> spaces;
    enumerateMarkdownInRange(t, makeRange(0, text::length(t)), 3, [&](const char16_t* u, uint64_t loc, uint64_t len) {
      if (len < 40) return false;
      // Takes at most one space per run, at least 10 units from either end. A run of 40 units at
      // 100 is searched from 110 to 129.
      for (uint64_t k = loc + 10; k + 10 < loc + len; ++k)
        if (u[k] == u' ' && u[k - 1] != u'\\') {
          spaces.push_back(qsizetype(k));
          break;
        }
      return false;
    });
    // Spreads the hits over the text: 3500 spaces give a step of 3, and the loop stops at 1000
    // hits. The minimum of 1 keeps the loop moving when there are fewer than 1000 spaces.
    const size_t step = std::max<size_t>(1, spaces.size() / 1000);
    std::vector<qsizetype> chosen;
    for (size_t i = 0; i < spaces.size() && chosen.size() < 1000; i += step) chosen.push_back(spaces[i]);
    // Inserting from the back leaves the offsets still to be used valid.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) t.insert(*it, QStringLiteral(" zqxhit"));
    return t;
  }();
  uint64_t count = 0;
  for (auto _ : state) benchmark::DoNotOptimize(stringByAddingMarkup(text, 0, {QStringLiteral("zqxhit")}, false, true, &count));
  // The call writes count anew through the pointer, so this reports the hits of a single pass and
  // not a total.
  state.counters["hits"] = double(count);
}
BENCHMARK(BM_HitMarking)->Unit(benchmark::kMillisecond);

// 10,000 document names against the corpus.
void BM_WikiLinksTenThousandNames(benchmark::State& state) {
  QStringList names;
  auto words = text::FastWordEnumerator::enumeratorWithString(corpus().text);
  words->enumerateWordsInRange(makeRange(0, words->length()), [&](text::FastWordEnumerator& e, uint64_t loc, uint64_t len) {
    // Up to 5000 names are words of the corpus itself, longer than 3 units, so there is something
    // to find. Repeated words are not removed.
    if (len > 3 && names.size() < 5000) names.append(e.substringWithRange(makeRange(loc, len)));
    return names.size() >= 5000;
  });
  // Made-up names fill the list to 10,000, however few words the corpus gave.
  for (int i = 0; names.size() < 10000; ++i) names.append(QStringLiteral("Document Name %1").arg(i));
  const QString& s = corpus().text;
  for (auto _ : state) {
    uint64_t found = 0;
    enumerateWikiLinks(s, names, WikiLinkIgnoreCase | WikiLinkMarkdown | WikiLinkSquareBrackets,
                       makeRange(0, text::length(s)),
                       [&](text::FastWordEnumerator&, uint64_t, uint64_t, int) { ++found; });
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * corpus().utf8Bytes);
}
BENCHMARK(BM_WikiLinksTenThousandNames)->Unit(benchmark::kMillisecond);

// The e-mail pattern on a 1 MB token of letters and dots: it must end within
// the match limit.
void BM_EmailPatternHostileToken(benchmark::State& state) {
  // The eight-unit piece is added 131,072 times, which gives exactly 1,048,576 units without a
  // blank. The "@" then ends the text with no host after it, so the long run cannot be completed
  // to an address.
  QString token;
  while (token.size() < (1 << 20)) token.append(QStringLiteral("abcdefg."));
  token.append(u'@');
  for (auto _ : state) {
    uint64_t found = 0;
    enumerateLinksWithScheme(token, QStringLiteral("mailto"), [&](const QString&, uint64_t, uint64_t) { ++found; });
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_EmailPatternHostileToken)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::formats

BENCHMARK_MAIN();
