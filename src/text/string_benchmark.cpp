// Throughput of the per-word and per-page string work of indexing and of the
// document readers. Each benchmark checks its answer outside or inside the
// timed loop.
//
// Words come from Debian's wamerican list (/usr/share/dict/words), running
// text from /usr/share/common-licenses; both fall back to synthetic text.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "services/dates.h"
#include "text/amounts_isbn.h"
#include "text/character_tables.h"
#include "text/document_dates.h"
#include "text/normalization.h"
#include "text/string_cleaning.h"

namespace orvix::text {
namespace {

// Read once, on the first call; the benchmark calls it before its timed loop, so the file access
// is not measured.
const QStringList& words() {
  static const QStringList list = [] {
    QFile file(QStringLiteral("/usr/share/dict/words"));
    QStringList w;
    if (file.open(QIODevice::ReadOnly)) w = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Every synthetic word contains an "ö", so with this list all 50000 words have to be folded.
    if (w.isEmpty())
      for (int i = 0; i < 50000; ++i) w.append(QStringLiteral("wörd%1").arg(i));
    return w;
  }();
  return list;
}

const QString& page() {
  static const QString text = [] {
    QString all;
    QDir dir(QStringLiteral("/usr/share/common-licenses"));
    for (const QString& name : dir.entryList(QDir::Files)) {
      QFile f(dir.filePath(name));
      if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
    }
    // The substitute has double blanks, tabs and line ends, so that collapsing white space still
    // has work to do.
    if (all.isEmpty()) all = QStringLiteral("Some  text\twith   blanks.\n").repeated(10000);
    return all;
  }();
  return text;
}

// Folding every word: words without diacritics must come back as the very
// same string (no allocation), the others folded.
void BM_NonUmlautedWords(benchmark::State& state) {
  const QStringList& list = words();
  // The expected count is taken straight from the table, without calling the function under test.
  const ConversionTable fold = initUmlautsCharsTable();
  int64_t expectedChanged = 0;
  for (const QString& w : list)
    for (QChar c : w)
      if (fold[c.unicode()] != c.unicode()) {
        // Counts words, not characters: the first changed character settles the word.
        ++expectedChanged;
        break;
      }
  for (auto _ : state) {
    int64_t changed = 0;
    for (const QString& w : list) {
      const QString folded = nonUmlautedString(w);
      // Compares buffer addresses, not text. QString shares its data implicitly, so an equal
      // address shows that the word came back without a copy.
      if (folded.constData() != w.constData()) ++changed;
      benchmark::DoNotOptimize(folded);
    }
    if (changed != expectedChanged) state.SkipWithError("wrong number of folded words");
  }
  // Items are words, so the reported rate is words per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * list.size());
  state.counters["folded"] = static_cast<double>(expectedChanged);
}
BENCHMARK(BM_NonUmlautedWords)->Unit(benchmark::kMillisecond);

// form 0 asks for the decomposed text and 2 for the composed one. The input is always prepared in
// the opposite form, and both texts are made before timing starts.
void BM_NormalizePage(benchmark::State& state, int form) {
  const QString decomposed = normalizedString(page(), 0);
  const QString composed = normalizedString(page(), 2);
  const QString& input = form == 0 ? composed : decomposed;  // the work is always a real conversion
  const QString& expected = form == 0 ? decomposed : composed;
  for (auto _ : state) {
    const QString out = normalizedString(input, form);
    if (out != expected) state.SkipWithError("normalisation differs");
    benchmark::DoNotOptimize(out);
  }
  // size() counts UTF-16 units of two bytes each, hence the factor 2.
  state.SetBytesProcessed(int64_t(state.iterations()) * input.size() * 2);
}
BENCHMARK_CAPTURE(BM_NormalizePage, nfd, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NormalizePage, nfc, 2)->Unit(benchmark::kMillisecond);

void BM_CollapseWhiteSpace(benchmark::State& state) {
  const QString& input = page();
  for (auto _ : state) {
    const QString out = stringByRemovingMultipleWhiteSpaces(input);
    // This check runs inside the timed loop, so its two scans of the result are part of the
    // measured time.
    if (out.contains(QStringLiteral("  ")) || out.contains(u'\n')) state.SkipWithError("runs left");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * input.size() * 2);
}
BENCHMARK(BM_CollapseWhiteSpace)->Unit(benchmark::kMillisecond);

// About 1 MB of invoice-like OCR text with one date that dominates and a
// marked total.
const QString& invoices() {
  static const QString text = [] {
    QString all;
    // The limit counts UTF-16 units; 512 * 1024 of them take 1 MiB.
    for (int i = 0; all.size() < 512 * 1024; ++i) {
      all += QStringLiteral("Invoice No. %1 of 24.10.2013, customer 4711\n").arg(i);
      // The letters l and O stand among the digits, as in misread scans: "lOO" for 100 and
      // "2O13-O9-3O" for a date.
      all += QStringLiteral("Item %1 lOO pcs  12,5O EUR  order 2O13-O9-3O\n").arg(i % 97);
      all += QStringLiteral("Delivery 1.2.2013 to Main Street 5, page %1/99\n").arg(i % 99);
    }
    // The marked total is the last line, after all the other numbers, and is the answer
    // BM_DocumentAmount expects.
    all += QStringLiteral("Total 99.999,99 EUR\n");
    return all;
  }();
  return text;
}

void BM_DocumentDate(benchmark::State& state) {
  // The date printed in every "Invoice No." line, at midnight; it has to win over the delivery and
  // order dates that occur just as often.
  const Date expected = services::dateWithYear({2013, 10, 24, 0, 0, 0});
  for (auto _ : state) {
    const Date d = documentDateByValidatingSeparation(invoices(), true);
    if (d != expected) state.SkipWithError("wrong document date");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * invoices().size() * 2);
}
BENCHMARK(BM_DocumentDate)->Unit(benchmark::kMillisecond);

void BM_DocumentAmount(benchmark::State& state) {
  for (auto _ : state) {
    const QString amount = documentAmount(invoices());
    // The amount is compared as text in the form the page prints it, with a dot for thousands and
    // a comma for decimals.
    if (amount != QStringLiteral("99.999,99")) state.SkipWithError("wrong amount");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * invoices().size() * 2);
}
BENCHMARK(BM_DocumentAmount)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::text

// Stands outside the namespaces because it defines main().
BENCHMARK_MAIN();
