// Block file and URL store throughput: 100,000 page-sized blocks written and
// read back. Each benchmark checks what it read.

#include <QTemporaryDir>
#include <cstdlib>
#include <stdexcept>
#include <benchmark/benchmark.h>

#include "storage/block_storage.h"
#include "storage/keyed_data.h"
#include "storage/url_storage.h"

namespace orvix::storage {
namespace {

// Times appending to and reading from block files, filling and querying URL stores, and finding
// one string in a keyed record. Test pages carry their own number in their first bytes, so a
// reader can tell a lost or misplaced block from the expected one. The main function registers
// each benchmark with its sizes, which come back through state.range. Work before the loop over
// state is untimed setup. Wrong results are reported through SkipWithError, while writeBlocks
// throws.
constexpr int kPageSize = 4096;

// A page-like text block whose first bytes carry its number.
QByteArray pageBlock(int i) {
  // Built once, on the first call: 57 copies of the 73-byte sentence make 4161 bytes, which are
  // then cut to 4096.
  static const QByteArray text = [] {
    QByteArray t;
    while (t.size() < kPageSize) t += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod. ";
    return t.left(kPageSize);
  }();
  QByteArray block = text;
  const QByteArray number = QByteArray::number(i).rightJustified(8, '0');
  // Replacing eight bytes with eight keeps the block at kPageSize, so 42 becomes "00000042". The
  // write detaches block from the shared static text, which stays unnumbered.
  block.replace(0, number.size(), number);
  return block;
}

// A failed append or sync throws, so no benchmark goes on to measure a partly written file.
void writeBlocks(const QString& path, int count, bool compressed) {
  auto store = BlockStorage::blockStorageForUpdatingAtPath(path);
  store->setBlockSize(512);
  store->setCompressed(compressed);
  for (int i = 0; i < count; ++i) {
    if (!store->appendBlock(pageBlock(i))) throw std::runtime_error("append failed");
  }
  if (!store->synchronizeFile()) throw std::runtime_error("sync failed");
}

void BM_WriteBlocks(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool compressed = state.range(1) != 0;
  for (auto _ : state) {
    // A new folder per iteration means appending starts without an existing file. Creating and
    // removing the folder is part of the measured time.
    QTemporaryDir dir;
    writeBlocks(dir.filePath("w.storage"), count, compressed);
  }
  // Counts page bytes before compression, so compressed and plain runs compare directly: 2,000
  // blocks are 8,192,000 bytes.
  state.SetBytesProcessed(state.iterations() * int64_t(count) * kPageSize);
}

void BM_ReadBlocks(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool compressed = state.range(1) != 0;
  QTemporaryDir dir;
  const QString path = dir.filePath("r.storage");
  writeBlocks(path, count, compressed);
  for (auto _ : state) {
    auto store = BlockStorage::blockStorageForReadingAtPath(path);
    int n = 0;
    bool error = false;
    while (auto block = store->mutableCopyOfNextAvailableBlock(nullptr, &error)) {
      // toInt reads base ten, so the leading zeros are harmless: "00000042" gives 42.
      if (block->size() != kPageSize || block->left(8).toInt() != n) state.SkipWithError("wrong block read back");
      ++n;
    }
    // The loop above ends at the first empty result, so the count is what exposes a file that
    // stops early.
    if (n != count || error) state.SkipWithError("blocks missing");
  }
  state.SetBytesProcessed(state.iterations() * int64_t(count) * kPageSize);
}

void BM_URLStoreAddAndRead(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    QTemporaryDir dir;
    URLStorage store(dir.path(), "Pages", true, 0, 1);
    for (int i = 0; i < count; ++i) store.addData(pageBlock(i), QStringLiteral("http://example.org/page/%1").arg(i));
    if (!store.flush()) state.SkipWithError("flush failed");
    for (int i = 0; i < count; ++i) {
      auto block = store.dataForURL(QStringLiteral("http://example.org/page/%1").arg(i));
      if (!block || block->left(8).toInt() != i) state.SkipWithError("wrong block for URL");
    }
  }
  // Doubled because each page is stored once and read back once.
  state.SetBytesProcessed(state.iterations() * int64_t(count) * kPageSize * 2);
}

// A page record of `size` bytes: many small fields, the looked-up string last.
QByteArray keyedRecord(int size) {
  QByteArray d;
  // Filler stops within 64 bytes of the target: for 2048, once d holds at least 1984. The final
  // size is therefore approximate, and the caller counts record.size() instead.
  for (uint32_t i = 0; d.size() < size - 64; ++i) {
    addUnsignedLongLong(d, i, fourCharCode("NUMB") + (i % 16));
    addString(d, QStringLiteral("field value %1").arg(i), fourCharCode("FLDS"));
  }
  addString(d, QStringLiteral("http://example.org/last"), KeyedKey::URL);
  return d;
}

void BM_KeyedStringForKey(benchmark::State& state) {
  const QByteArray record = keyedRecord(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    QString url = stringForKey(record, KeyedKey::URL);
    if (url.size() != 23) state.SkipWithError("wrong string");
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(state.iterations() * record.size());
}

void BM_URLIndexFlush(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int format = static_cast<int>(state.range(1));
  QTemporaryDir dir;
  URLStorage store(dir.path(), "Index", false, 0, format);
  // Filling happens outside the timed loop with one-byte values, leaving flush as the main cost
  // measured. The URLs are distinct, so the store must report exactly count entries.
  for (int i = 0; i < count; ++i) store.addData("x", QStringLiteral("http://example.org/page/%1").arg(i));
  for (auto _ : state) {
    if (!store.flush() || store.count() != uint64_t(count)) state.SkipWithError("index lost entries");
  }
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace
}  // namespace orvix::storage

// ctest's short run (ORVIX_BENCHMARK_SMOKE set) uses 2,000 blocks so that the
// self-checks stay cheap; a direct run measures 100,000.
int main(int argc, char** argv) {
  using namespace orvix::storage;
  // Only the variable's presence matters; even a value of 0 selects the short run.
  const int64_t blocks = std::getenv("ORVIX_BENCHMARK_SMOKE") ? 2000 : 100000;
  // The second argument is the compression switch, read as state.range(1).
  benchmark::RegisterBenchmark("BM_WriteBlocks", BM_WriteBlocks)
      ->Args({blocks, 0})->Args({blocks, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("BM_ReadBlocks", BM_ReadBlocks)
      ->Args({blocks, 0})->Args({blocks, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("BM_URLStoreAddAndRead", BM_URLStoreAddAndRead)
      ->Arg(blocks / 5)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("BM_KeyedStringForKey", BM_KeyedStringForKey)->Arg(2048)->Arg(65536);
  benchmark::RegisterBenchmark("BM_URLIndexFlush", BM_URLIndexFlush)
      ->Args({blocks, 0})->Args({blocks, 1})->Args({blocks, 2})->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
