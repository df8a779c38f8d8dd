/*
 * Times word lookup in a hash table and in a net, analogy matching over a word list, the creation
 * of a net full of words, and a sort by value. Inputs come from syntheticWords or a fixed formula,
 * so runs are comparable. The lookup and matching benchmarks keep their data in statics that the
 * first call fills. Each benchmark checks its result and reports an error rather than timing a
 * failed operation.
 */
#include <benchmark/benchmark.h>

#include "engine/analogy.h"
#include "engine/atomic_string.h"
#include "engine/fast_array.h"
#include "engine/hash_tables.h"
#include "engine/neural_net.h"

#include <malloc.h>

#include <map>
#include <memory>

namespace orvix::engine {
namespace {

std::vector<QString> makeWords(int n) {
  std::vector<QString> words;
  words.reserve(n);
  for (int i = 0; i < n; ++i) words.push_back(QStringLiteral("word%1x").arg(i * 7919));
  return words;
}

// Word lists are built once per size: the benchmark library calls each
// benchmark several times while it settles the iteration count.
const std::vector<QString>& syntheticWords(int n) {
  // A std::map keeps its elements in place when others are added, so a returned reference stays
  // valid after another size is built.
  static std::map<int, std::vector<QString>> lists;
  auto it = lists.find(n);
  if (it == lists.end()) it = lists.emplace(n, makeWords(n)).first;
  return it->second;
}

void BM_StringAtomicLookup(benchmark::State& state) {
  const auto& words = syntheticWords(int(state.range(0)));
  auto table = text::initUpperCharsTable();
  // Filled on the first call from that call's size and then kept. This fits the single Arg
  // registered below; another size would still meet the first table.
  static NonUniqueHashTable<AtomicString> strings;
  static std::vector<Ref<AtomicString>> atomics;
  if (atomics.empty()) {
    for (auto& w : words) {
      atomics.push_back(AtomicString::newWithString(w, table));
      strings.addObjectToNonUniqueHash(atomics.back().get(), atomics.back()->hash());
    }
  }
  size_t i = 0;
  // The index wraps around the list, so successive lookups ask for different words. DoNotOptimize
  // keeps the compiler from dropping a result that is otherwise unused.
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
  const auto& words = syntheticWords(10000);
  static std::vector<Ref<AtomicString>> atomics;
  if (atomics.empty())
    for (auto& w : words) atomics.push_back(AtomicString::newWithString(w));
  auto pattern = AtomicString::newWithString(QStringLiteral("word7"));
  for (auto _ : state) {
    int hits = 0;
    // One iteration compares the pattern with the whole list, which is why the item count is
    // multiplied by the list size: the rate is per comparison, not per pass.
    for (auto& a : atomics) hits += pattern->isAnalogyToAtomic(a.get(), state.range(0), 0.5f) > 0;
    if (hits == 0) state.SkipWithError("no word matched");
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(atomics.size()));
}
BENCHMARK(BM_StringAnalogyPoolWalk)->Arg(AnalogyPrefix)->Arg(AnalogyPrefix | AnalogyUnordered)->Arg(AnalogyExact | AnalogyPrefix);

// Lookup-or-create of distinct words in a net with the upper-case table and
// a string hash: the indexing path of every word occurrence.
void BM_NetCreateWords(benchmark::State& state) {
  const auto& words = syntheticWords(int(state.range(0)));
  double bytesPerNeuron = 0;
  for (auto _ : state) {
    // Taken after the word list exists, so its strings are not counted. The difference covers the
    // net's own structures too, spread over the words.
    size_t before = mallinfo2().uordblks;
    auto net = NeuralNet::neuralNet();
    net->setConversionTable(text::initUpperCharsTable());
    net->initHashForType(StringType, 0);
    net->setRetain(true, StringType);
    for (const QString& w : words)
      if (!net->createNeuronWithString(w)) state.SkipWithError("creation failed");
    if (net->numberOfAtomicsOfType(StringType) != words.size()) state.SkipWithError("wrong neuron count");
    bytesPerNeuron = double(mallinfo2().uordblks - before) / double(words.size());
    // Destroying the net is left out of the time, but it must happen in each iteration so that the
    // next one starts with an empty net.
    state.PauseTiming();
    net.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(words.size()));
  state.counters["bytes_per_neuron"] = bytesPerNeuron;
}
BENCHMARK(BM_NetCreateWords)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Lookup of existing words (lower case, found through the table).
void BM_NetLookupWords(benchmark::State& state) {
  const auto& words = syntheticWords(int(state.range(0)));
  static std::unique_ptr<NeuralNet> net;
  static std::vector<QString> lower;
  // Building the net is far dearer than a lookup, so it happens once, outside the timed loop. The
  // lower-case copies are made here too, which keeps toLower out of the measurement.
  if (!net) {
    net = NeuralNet::neuralNet();
    net->setConversionTable(text::initUpperCharsTable());
    net->initHashForType(StringType, 0);
    net->setRetain(true, StringType);
    for (const QString& w : words) net->createNeuronWithString(w);
    for (const QString& w : words) lower.push_back(w.toLower());
  }
  size_t i = 0;
  for (auto _ : state) {
    const QString& w = lower[i++ % lower.size()];
    Neuron* n = net->lookupNeuronWithCharacters(reinterpret_cast<const char16_t*>(w.utf16()), uint64_t(w.size()));
    if (!n) state.SkipWithError("word not found");
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NetLookupWords)->Arg(1000000);

// The array stores pointers, so the comparator receives pointers to those and dereferences twice.
// The values lie between 0 and 1000002, so the subtraction can't overflow.
int byValue(int* const* a, int* const* b) { return **a - **b; }

void BM_FastArrayTopK(benchmark::State& state) {
  std::vector<int> values(100000);
  // Scatters the values in a repeatable way; index 0 gives 0, the smallest possible value, which
  // the check after the sort relies on.
  for (size_t i = 0; i < values.size(); ++i) values[i] = int((i * 2654435761u) % 1000003);
  for (auto _ : state) {
    // Filling the array is part of the measured time, as each iteration needs an unsorted one. It
    // points into `values`, which must not be resized meanwhile.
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
