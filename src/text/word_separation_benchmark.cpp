// Throughput of word separation over a real text, and of the wildcard
// matchers over a word list. Each benchmark checks its answer against a
// reference computed outside the timed loop.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <QFile>
#include <QStringList>
#include <vector>

#include "text/character_tables.h"
#include "text/fast_word_enumerator.h"
#include "text/wildcard_match.h"
#include "text/word_separation.h"

namespace orvix::text {

const QString& benchmarkCorpus();       // text_benchmark.cpp
const QString& benchmarkAsianCorpus();  // text_benchmark.cpp

namespace {

// Gets the expected count from the enumerator before timing, then requires it of each pass. With
// separators on, the result also holds the runs between words, so only ranges without the flag are
// counted.
void BM_WordsOfCharacters(benchmark::State& state, bool withSeparators) {
  const QString& text = benchmarkCorpus();
  initSeparatorsAndTables();
  const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
  const uint64_t length = static_cast<uint64_t>(text.size());
  const uint64_t expectedWords = FastWordEnumerator::enumeratorWithString(text)->numberOfWords();
  // Each range covers at least one unit, so there can't be more ranges than units.
  std::vector<Range> ranges(length + 1);
  for (auto _ : state) {
    const uint64_t n = wordsOfCharacters(units, length, {.withSeparators = withSeparators, .minLen = 1}, ranges.data());
    uint64_t words = n;
    if (withSeparators) {
      words = 0;
      // A run is marked by a flag bit in its length: "a, b" gives {0,1}, {1,2|flag}, {3,1}, which
      // is three ranges but two words.
      for (uint64_t i = 0; i < n; ++i) words += !(ranges[i].length & SeparatorRangeFlag);
    }
    if (words != expectedWords) state.SkipWithError("word count differs from the enumerator");
    benchmark::DoNotOptimize(ranges.data());
  }
  // Times two because a UTF-16 unit is two bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length) * 2);
  state.counters["words"] = double(expectedWords);
}
BENCHMARK_CAPTURE(BM_WordsOfCharacters, words, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WordsOfCharacters, with_separators, true)->Unit(benchmark::kMillisecond);

// The index's splitter over Chinese and Japanese text, each CJK run one
// word (off) or its Asian pieces (on, as the robot indexes).
void BM_WordsOfCharactersAsian(benchmark::State& state, bool split) {
  const QString& text = benchmarkAsianCorpus();
  initSeparatorsAndTables();
  const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
  const uint64_t length = static_cast<uint64_t>(text.size());
  // Splitting is given room for two ranges per unit, the bound the unit test also asserts.
  std::vector<Range> ranges(2 * length + 1);
  // A null array makes the splitter only count, giving the baseline for the check below.
  const uint64_t unsplit = wordsOfCharacters(units, length, {.minLen = 1}, nullptr);
  uint64_t words = 0;
  for (auto _ : state) {
    words = wordsOfCharacters(units, length, {.minLen = 1, .splitAsianWords = split}, ranges.data());
    benchmark::DoNotOptimize(ranges.data());
  }
  const uint64_t divided = wordsOfCharacters(units, length, {.minLen = 1, .splitAsianWords = split}, nullptr);
  // Splitting has to give strictly more pieces, so the corpus needs at least one run of several
  // Asian characters: 上海市 is one word unsplit and three pieces split. With splitting off the
  // counts must be equal.
  if (split ? divided <= unsplit : divided != unsplit) state.SkipWithError("word count is not what splitting gives");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length) * 2);
  state.counters["pieces"] = double(words);
}
BENCHMARK_CAPTURE(BM_WordsOfCharactersAsian, split_off, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WordsOfCharactersAsian, split_on, true)->Unit(benchmark::kMillisecond);

std::vector<QString> wordList() {
  std::vector<QString> words;
  QFile f(QStringLiteral("/usr/share/dict/words"));
  if (f.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : f.readAll().split('\n')) {
      // A final newline leaves an empty last piece, which is dropped here.
      if (!line.isEmpty()) words.push_back(QString::fromUtf8(line));
    }
  }
  // Also taken when the file opens but is empty. Neither pattern below matches words such as
  // "word7ing", which have no "a" and a digit before "ing", so the expected hits are then 0.
  if (words.empty()) {
    for (int i = 0; i < 50000; ++i) words.push_back(QStringLiteral("word%1ing").arg(i));
  }
  return words;
}

void BM_UnixWildcardOverWordList(benchmark::State& state, const char* pattern) {
  // Static, so the list is read once and shared by both patterns.
  static const std::vector<QString> words = wordList();
  const QString p = QString::fromLatin1(pattern);
  const char16_t* pu = reinterpret_cast<const char16_t*>(p.utf16());
  uint64_t expected = 0;
  // fnmatch returns 0 on a match and sees UTF-8 bytes, while the matcher sees UTF-16 units. Keep
  // patterns ASCII so that both read the same one.
  for (const QString& w : words) expected += fnmatch(pattern, w.toUtf8().constData(), FNM_NOESCAPE) == 0;
  for (auto _ : state) {
    uint64_t hits = 0;
    for (const QString& w : words) {
      const char16_t* wu = reinterpret_cast<const char16_t*>(w.utf16());
      hits += stringMatchesUnixWildcard(wu, wu + w.size(), pu, pu + p.size());
    }
    if (hits != expected) state.SkipWithError("hits differ from fnmatch");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(words.size()));
}
// Matches "beings", for example: "b", then "e", "ing", nothing, "s".
BENCHMARK_CAPTURE(BM_UnixWildcardOverWordList, infix, "*[aeiou]ing*s")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnixWildcardOverWordList, stars, "*a*e*i*o*")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::text
