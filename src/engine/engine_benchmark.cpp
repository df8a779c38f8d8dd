#include <benchmark/benchmark.h>

#include "engine/analogy.h"
#include "engine/atomic_string.h"
#include "engine/fast_array.h"
#include "engine/hash_tables.h"

namespace orvix::engine {
namespace {

std::vector<QString> syntheticWords(int n) {
  std::vector<QString> words;
  words.reserve(n);
  for (int i = 0; i < n; ++i) words.push_back(QStringLiteral("word%1x").arg(i * 7919));
  return words;
}

void BM_StringAtomicLookup(benchmark::State& state) {
  auto words = syntheticWords(int(state.range(0)));
  auto table = text::initUpperCharsTable();
  NonUniqueHashTable<AtomicString> strings;
  std::vector<Ref<AtomicString>> atomics;
  for (auto& w : words) {
    atomics.push_back(AtomicString::newWithString(w, table));
    strings.addObjectToNonUniqueHash(atomics.back().get(), atomics.back()->hash());
  }
  size_t i = 0;
  for (auto _ : state) {
    const QString& w = words[i++ % words.size()];
    AtomicString* found = strings.lookupNeuronWithString(w, table);
    if (!found) state.SkipWithError("word not found");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringAtomicLookup)->Arg(100000);

void BM_StringAnalogyPoolWalk(benchmark::State& state) {
  auto words = syntheticWords(10000);
  std::vector<Ref<AtomicString>> atomics;
  for (auto& w : words) atomics.push_back(AtomicString::newWithString(w));
  auto pattern = AtomicString::newWithString(QStringLiteral("word7"));
  for (auto _ : state) {
    int hits = 0;
    for (auto& a : atomics) hits += pattern->isAnalogyToAtomic(a.get(), state.range(0), 0.5f) > 0;
    if (hits == 0) state.SkipWithError("no word matched");
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(atomics.size()));
}
BENCHMARK(BM_StringAnalogyPoolWalk)->Arg(AnalogyPrefix)->Arg(AnalogyPrefix | AnalogyUnordered)->Arg(AnalogyExact | AnalogyPrefix);

int byValue(int* const* a, int* const* b) { return **a - **b; }

void BM_FastArrayTopK(benchmark::State& state) {
  std::vector<int> values(100000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = int((i * 2654435761u) % 1000003);
  for (auto _ : state) {
    FastArray<int> array;
    for (auto& v : values) array.addObject(&v);
    array.sortUsingFunction(byValue, uint64_t(state.range(0)));
    if (*array[0] != 0) state.SkipWithError("smallest value not first");
  }
}
BENCHMARK(BM_FastArrayTopK)->Arg(10)->Arg(50);

}  // namespace
}  // namespace orvix::engine

BENCHMARK_MAIN();
