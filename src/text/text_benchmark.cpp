// Throughput of the CRC-32 variant and of the word enumerator.
//
// The enumerator runs over a real text: the reST sources of the Python
// documentation (Debian's python3.11-doc), or the directory named by
// ORVIX_BENCH_TEXT_DIR. Each benchmark checks its answer against a reference
// computed outside the timed loop.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <QDirIterator>
#include <QFile>
#include <algorithm>
#include <random>
#include <vector>

#include "text/character_tables.h"
#include "text/crc32.h"
#include "text/fast_word_enumerator.h"

namespace orvix::text {
namespace {

uint32_t zlibVariant(const uint8_t* bytes, size_t count) {
  return static_cast<uint32_t>(::crc32(0xFFFFFFFFUL, bytes, static_cast<uInt>(count)) ^ 0xFFFFFFFFUL);
}

std::vector<uint8_t> randomBytes(size_t n) {
  std::mt19937 rng(42);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

void BM_CRC32Bytes(benchmark::State& state) {
  auto bytes = randomBytes(static_cast<size_t>(state.range(0)));
  const uint32_t expected = zlibVariant(bytes.data(), bytes.size());
  for (auto _ : state) {
    uint32_t crc = CRC32(bytes.data(), bytes.size());
    if (crc != expected) state.SkipWithError("CRC differs from zlib");
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32Bytes)->Arg(8)->Arg(64 * 1024);

void BM_CRC32UniChars(benchmark::State& state, bool mapped) {
  const size_t units = static_cast<size_t>(state.range(0));
  auto raw = randomBytes(units * 2);
  std::vector<char16_t> text(units);
  std::vector<uint8_t> bigEndian(units * 2);
  ConversionTable upper = initUpperCharsTable();
  for (size_t i = 0; i < units; ++i) {
    text[i] = static_cast<char16_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
    char16_t u = mapped ? upper[text[i]] : text[i];
    bigEndian[2 * i] = static_cast<uint8_t>(u >> 8);
    bigEndian[2 * i + 1] = static_cast<uint8_t>(u);
  }
  const uint32_t expected = zlibVariant(bigEndian.data(), bigEndian.size());
  for (auto _ : state) {
    uint32_t crc = mapped ? CRC32UniCharsUsingConversionTable(text.data(), units, upper)
                          : CRC32UniChars(text.data(), units);
    if (crc != expected) state.SkipWithError("CRC differs from zlib");
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(units * 2));
}
BENCHMARK_CAPTURE(BM_CRC32UniChars, plain, false)->Arg(8)->Arg(32 * 1024);
BENCHMARK_CAPTURE(BM_CRC32UniChars, upper_table, true)->Arg(8)->Arg(32 * 1024);

// The corpus as one UTF-16 text (capped at 16 MB of units).
const QString& corpus() {
  static const QString text = [] {
    QString dir = qEnvironmentVariable("ORVIX_BENCH_TEXT_DIR", "/usr/share/doc/python3.11/html/_sources");
    QString all;
    QDirIterator it(dir, {"*.txt", "*.rst"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext() && all.size() < 8 * 1024 * 1024) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
    }
    if (all.isEmpty()) {
      // No corpus installed: a synthetic text keeps the benchmark running.
      for (int i = 0; i < 200000; ++i) all += QStringLiteral("Lorem ipsum, dolor sit amet: %1. ").arg(i);
    }
    return all;
  }();
  return text;
}

uint64_t referenceWordCount(const QString& text, bool wildcard) {
  const uint8_t* seps = wildcard ? defaultWildcardSeparators() : defaultWordSeparators();
  uint64_t words = 0;
  bool inWord = false;
  for (QChar c : text) {
    bool sep = characterIsMember(seps, c.unicode());
    if (!sep && !inWord) ++words;
    inWord = !sep;
  }
  return words;
}

void BM_WordEnumerator(benchmark::State& state, bool caseInsensitive) {
  const QString& text = corpus();
  initSeparatorsAndTables();
  const uint64_t expected = referenceWordCount(text, false);
  for (auto _ : state) {
    auto e = FastWordEnumerator::enumeratorWithString(text, caseInsensitive, false);
    if (!e || e->numberOfWords() != expected) state.SkipWithError("word count differs from reference");
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()) * 2);
  state.counters["words"] = double(expected);
}
BENCHMARK_CAPTURE(BM_WordEnumerator, case_sensitive, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WordEnumerator, case_insensitive, true)->Unit(benchmark::kMillisecond);

void BM_WordEnumeration(benchmark::State& state) {
  const QString& text = corpus();
  auto e = FastWordEnumerator::enumeratorWithString(text);
  const uint64_t expected = referenceWordCount(text, false);
  for (auto _ : state) {
    uint64_t words = e->enumerateWordsInRange(makeRange(0, e->length()),
                                              [](FastWordEnumerator&, uint64_t, uint64_t) { return false; });
    if (words != expected) state.SkipWithError("enumerated words differ from reference");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()) * 2);
}
BENCHMARK(BM_WordEnumeration)->Unit(benchmark::kMillisecond);

// The corpus without its lines that hold CJK units (the Python
// documentation quotes some Japanese): text that splitting leaves alone.
const QString& corpusWithoutCJK() {
  static const QString text = [] {
    QString kept;
    const QString& all = corpus();
    kept.reserve(all.size());
    for (QStringView line : QStringView(all).split(u'\n')) {
      if (std::none_of(line.begin(), line.end(), [](QChar c) { return isCJKUnit(c.unicode()); }))
        kept.append(line).append(u'\n');
    }
    return kept;
  }();
  return text;
}

// The English corpus with Asian splitting on, as the robot and the
// application run: text without CJK units must cost what it did.
void BM_WordEnumeratorSplitOn(benchmark::State& state) {
  const QString& text = corpusWithoutCJK();
  initSeparatorsAndTables();
  const uint64_t expected = referenceWordCount(text, false);
  const bool previous = FastWordEnumerator::splitAsianWords();
  FastWordEnumerator::setSplitAsianWords(true);
  for (auto _ : state) {
    auto e = FastWordEnumerator::enumeratorWithString(text, false, false);
    if (!e || e->numberOfWords() != expected) state.SkipWithError("word count differs from reference");
    benchmark::DoNotOptimize(e);
  }
  FastWordEnumerator::setSplitAsianWords(previous);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()) * 2);
}
BENCHMARK(BM_WordEnumeratorSplitOn)->Unit(benchmark::kMillisecond);

// Chinese and Japanese running text: the manual pages of Debian's ja and
// zh folders (gzip-compressed roff, as they are), else sentences repeated.
const QString& asianCorpus() {
  static const QString text = [] {
    QString all;
    for (const char* dir : {"/usr/share/man/ja", "/usr/share/man/zh_CN", "/usr/share/man/zh_TW"}) {
      QDirIterator it(QString::fromLatin1(dir), {"*.gz"}, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext() && all.size() < 2 * 1024 * 1024) {
        gzFile f = gzopen(QFile::encodeName(it.next()).constData(), "rb");
        if (!f) continue;
        QByteArray bytes;
        char buffer[65536];
        for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
        gzclose(f);
        all += QString::fromUtf8(bytes);
      }
    }
    if (all.size() < 100000) {
      for (int i = 0; i < 20000; ++i)
        all += QStringLiteral("東京都に桜が咲いた。北京是中国的首都。日本語のテキスト%1件を処理します。").arg(i);
    }
    return all;
  }();
  return text;
}

uint64_t countWordsOfEnumerator(const QString& text) {
  auto e = FastWordEnumerator::enumeratorWithString(text);
  return e ? e->numberOfWords() : 0;
}

// The enumerator over Chinese and Japanese text, Asian splitting off (one
// word per run, as before it was switched on) and on.
void BM_WordEnumeratorAsian(benchmark::State& state, bool split) {
  const QString& text = asianCorpus();
  initSeparatorsAndTables();
  const bool previous = FastWordEnumerator::splitAsianWords();
  FastWordEnumerator::setSplitAsianWords(split);
  const uint64_t unsplit = referenceWordCount(text, false);
  for (auto _ : state) {
    const uint64_t words = countWordsOfEnumerator(text);
    if (split ? words <= unsplit : words != unsplit) state.SkipWithError("word count is not what splitting gives");
  }
  state.counters["words"] = double(countWordsOfEnumerator(text));
  FastWordEnumerator::setSplitAsianWords(previous);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()) * 2);
}
BENCHMARK_CAPTURE(BM_WordEnumeratorAsian, split_off, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WordEnumeratorAsian, split_on, true)->Unit(benchmark::kMillisecond);

}  // namespace

// The corpora, for the benchmarks in other files of this binary.
const QString& benchmarkCorpus() { return corpus(); }
const QString& benchmarkAsianCorpus() { return asianCorpus(); }

}  // namespace orvix::text

BENCHMARK_MAIN();
