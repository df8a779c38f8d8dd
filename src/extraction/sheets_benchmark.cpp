// The separated-value tokenizer in MB/s over a generated sheet full of
// doubled quotes before separators (each one starts a look-ahead for a
// closing quote). ORVIX_BENCHMARK_SMOKE=1 shrinks the sheet for ctest.
#include <benchmark/benchmark.h>

#include <QString>
#include <cstdlib>

#include "extraction/sheets.h"

namespace {

using orvix::extraction::valuesSeparatedByTab;

// Sheet size in bytes: 100 MB, 1 MB for the ctest smoke run, or
// ORVIX_SHEET_MB megabytes.
qsizetype sheetBytes() {
  if (const char* mb = std::getenv("ORVIX_SHEET_MB")) return static_cast<qsizetype>(std::atoll(mb)) << 20;
  return std::getenv("ORVIX_BENCHMARK_SMOKE") ? (1 << 20) : (100LL << 20);
}

QString makeSheet(qsizetype bytes) {
  // Quoted fields that hold doubled quotes followed by separators, long
  // lines, and a closing quote only at the end of each line.
  const QString cell = QStringLiteral("\"\"x\"\",");
  QString line = QStringLiteral("\"");
  while (line.size() < 64 * 1024) line += cell;
  line += QStringLiteral("end\"\n");
  QString sheet;
  sheet.reserve(bytes + line.size());
  while (sheet.size() < bytes) sheet += line;
  return sheet;
}

void BM_TokenizeDoubledQuotes(benchmark::State& state) {
  const QString sheet = makeSheet(sheetBytes());
  const qsizetype lines = sheet.count(u'\n');
  for (auto _ : state) {
    uint64_t columns = 0;
    const auto rows = valuesSeparatedByTab(sheet, {.quoted = true, .numberOfColumns = &columns});
    if (rows.size() != lines || columns != 1) state.SkipWithError("wrong rows");
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(state.iterations() * sheet.size());  // UTF-16 units counted as bytes of the file
}
BENCHMARK(BM_TokenizeDoubledQuotes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TokenizePlainCSV(benchmark::State& state) {
  const QString line = QStringLiteral("alpha,\"beta, gamma\",12345,\"say \"\"hi\"\"\",delta\n");
  QString sheet;
  while (sheet.size() < sheetBytes()) sheet += line;
  for (auto _ : state) {
    const auto rows = valuesSeparatedByTab(sheet, {.quoted = true});
    if (rows.isEmpty() || rows.first().size() != 5) state.SkipWithError("wrong fields");
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(state.iterations() * sheet.size());
}
BENCHMARK(BM_TokenizePlainCSV)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
