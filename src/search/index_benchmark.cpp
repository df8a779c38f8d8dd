// Building an index from text: atomizing words into a net, the counting pass
// of the word statistics, and telling the language of a text.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include "search/database_tables.h"
#include "search/kognar_neuron.h"
#include "search/language_filter.h"
#include "search/text_atomizing.h"
#include "text/character_tables.h"
#include "text/word_separation.h"

namespace orvix::search {
namespace {

// One bit used twice: fill passes it to atomizeText among the flags, and BM_CalculateOccurrences
// makes it the symbol flag of KognarNeuron.
constexpr uint16_t Word = 0x800;

// The licence texts of the system, one string each.
const QStringList& licences() {
  // Built on the first call and then shared. Each benchmark gets here before its timing loop
  // starts, so disk reads and UTF-8 decoding stay out of the measured time.
  static const QStringList texts = [] {
    QStringList all;
    QDir folder(QStringLiteral("/usr/share/common-licenses"));
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
      QFile f(folder.filePath(name));
      if (f.open(QIODevice::ReadOnly)) all << QString::fromUtf8(f.readAll());
    }
    return all;
  }();
  return texts;
}

uint64_t numberOfWords() {
  uint64_t n = 0;
  for (const QString& t : licences()) n += text::numberOfWordsUsingDefaultSeparation(t);
  return n;
}

std::unique_ptr<NeuralNet> indexNet() {
  text::initSeparatorsAndTables();
  auto net = NeuralNet::neuralNet();
  // The neuron classes are set before any text is atomized: the statistics reach neurons through
  // asKognar, which answers null for other classes.
  net->setAtomicClass(KognarNeuron::neuronClass());
  net->setContainerClass(KognarNeuron::neuronClass());
  net->setConversionTable(text::initUpperCharsTable());
  net->setAtomizeWords2Strings(true);
  initHashForStrings(*net);
  return net;
}

// Every licence as a record row of one table.
void fill(NeuralNet& net, std::vector<Ref<Neuron>>& keep) {
  Ref<Neuron> root = createFreeTableWithName(net, QStringLiteral("Root"));
  keep.push_back(root);
  for (const QString& t : licences()) {
    Ref<Neuron> doc = atomizeText(net, t, text::defaultSentenceSeparators(), {.flags = {0, Word, 1}});
    Ref<Neuron> row = createRow(net, {doc.get()}, false);
    addRow(root.get(), row.get());
  }
}

void BM_AtomizeLicenceTexts(benchmark::State& state) {
  uint64_t words = numberOfWords();
  for (auto _ : state) {
    auto net = indexNet();
    std::vector<Ref<Neuron>> keep;
    fill(*net, keep);
    if (!lookupWord(*net, QStringLiteral("license"))) state.SkipWithError("a word is missing");
    state.PauseTiming();
    // Teardown is kept out of the timing, and the references are released while their net still
    // exists.
    keep.clear();
    net.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * words));
}
BENCHMARK(BM_AtomizeLicenceTexts)->Unit(benchmark::kMillisecond);

void BM_CalculateOccurrences(benchmark::State& state) {
  KognarNeuron::setSymbolFlags(Word);
  auto net = indexNet();
  std::vector<Ref<Neuron>> keep;
  fill(*net, keep);
  auto* license = asKognar(lookupWord(*net, QStringLiteral("license")));
  uint32_t expected = 0;
  for (auto _ : state) {
    // Without both resets countIfNeeded would return at once from the second round on, since the
    // neurons would already hold counts.
    resetOccurrencesOfStrings(*net);
    resetOccurrences(*net);
    calculateOccurrences(*net);
    // The first round sets the number that later rounds must repeat. The in-parents count is
    // expected to be 1 however many licences hold the word, since fill makes a single table and a
    // flagged ancestor is stamped once per key.
    if (expected == 0) expected = license->occurrencesGlobal();
    if (license->occurrencesGlobal() != expected || license->occurrencesInParents() != 1)
      state.SkipWithError("counts differ between passes");
  }
  state.SetItemsProcessed(int64_t(state.iterations() * numberOfStringNeurons(*net)));
  // The symbol flags are shared by the whole process, so they go back to 0 for whatever runs next.
  KognarNeuron::setSymbolFlags(0);
}
BENCHMARK(BM_CalculateOccurrences)->Unit(benchmark::kMillisecond);

void BM_LanguageOfText(benchmark::State& state) {
  LanguageFilter filter(QStringLiteral(ORVIX_SOURCE_DIR "/resources/StopWords"), true);
  uint64_t bytes = 0;
  // QString stores 16-bit units: a text of 1000 units counts as 2000 bytes, whatever its size as
  // UTF-8 on disk.
  for (const QString& t : licences()) bytes += uint64_t(t.size()) * 2;
  for (auto _ : state) {
    for (const QString& t : licences())
      if (filter.languageOfText(t) != QLatin1String("EN")) state.SkipWithError("not told as English");
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_LanguageOfText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::search

BENCHMARK_MAIN();
