#include "search/kognar_neuron.h"

#include <gtest/gtest.h>

#include <cmath>

#include "search/neuron_text.h"

namespace orvix::search {
namespace {

constexpr uint16_t Database = 0x2, Table = 0x3, Row = 0x8, Word = 0x800;

// Nets of KognarNeurons with words as strings; words carry the symbol flag.
class KognarTest : public ::testing::Test {
 protected:
  void SetUp() override { KognarNeuron::setSymbolFlags(Word); }
  void TearDown() override { KognarNeuron::setSymbolFlags(0); }

  std::unique_ptr<NeuralNet> makeNet() {
    auto net = NeuralNet::neuralNet();
    net->setAtomicClass(KognarNeuron::neuronClass());
    net->setContainerClass(KognarNeuron::neuronClass());
    net->setAtomizeWords2Strings(true);
    return net;
  }
  KognarNeuron* word(NeuralNet& net, const char* text) {
    Ref<Neuron> n = net.createNeuronWithString(QString::fromLatin1(text));
    n->setUserFlags(Word);
    held.push_back(n);
    return asKognar(n.get());
  }
  // A container of (child, counter) entries, with user flags.
  KognarNeuron* container(NeuralNet& net, std::initializer_list<std::pair<Neuron*, uint64_t>> children,
                          uint16_t flags = 0) {
    Ref<Neuron> c = net.createContainer();
    for (auto& [child, count] : children) c->connectChildToContainer(child, count);
    if (flags) c->setUserFlags(flags);
    held.push_back(c);
    return asKognar(c.get());
  }

  std::vector<Ref<Neuron>> held;
};

TEST_F(KognarTest, SerializesTwelveBytes) {
  auto net = makeNet();
  KognarNeuron* k = container(*net, {});
  uint8_t bytes[12];
  ASSERT_EQ(k->serializeTo(bytes), 12u);
  const uint8_t fresh[12] = {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(bytes, fresh, 12));
  // The net record carries them in an extension record after the neuron record.
  std::vector<uint8_t> record(k->persistentSize());
  ASSERT_EQ(k->copyPersistentDataTo(record.data(), 0), 38u);
  EXPECT_EQ(0, memcmp(record.data() + 26, fresh, 12));

  const uint8_t stored[12] = {0, 0, 0, 9, 0, 0, 0, 3, 0x3F, 0x80, 0, 0};
  EXPECT_EQ(k->deserializeBytes(stored, 11, nullptr, 0), 0u);  // too short: nothing changes
  EXPECT_EQ(k->deserializeBytes(nullptr, 12, nullptr, 0), 0u);
  EXPECT_EQ(k->occurrencesGlobal(), NotCounted);
  EXPECT_EQ(k->deserializeBytes(stored, 12, nullptr, 0), 12u);
  EXPECT_EQ(k->occurrencesGlobal(), 9u);
  EXPECT_EQ(k->occurrencesInParents(), 3u);
  EXPECT_EQ(k->cachedGlobalWeightOfChildren(), 1.0f);
  ASSERT_EQ(k->serializeTo(bytes), 12u);
  EXPECT_EQ(0, memcmp(bytes, stored, 12));
  EXPECT_EQ(KognarNeuron::neuronClass()->willDeserializeBytes(stored, 12, nullptr, 0), 12u);
  EXPECT_EQ(KognarNeuron::neuronClass()->extraBytesForDeserialization(stored, 12, nullptr, 0), 0u);
}

TEST_F(KognarTest, KeysNeverEndInZero) {
  std::vector<uint32_t> keys{1};
  while (keys.size() < 32) keys.push_back(nextSymbolKey(keys.back()));
  std::vector<uint32_t> expected;
  for (uint32_t k = 1; expected.size() < 32; ++k)
    if (k % 16) expected.push_back(k);
  EXPECT_EQ(keys, expected);  // 1 … 15, 17 … 31, 33, 34
}

TEST_F(KognarTest, WeightFormulas) {
  struct Case {
    uint32_t n, g, p;
    uint64_t length;
    double position;
    float local, global;
  } cases[] = {
      {1, 9, 3, 4, 0.25, 0.9036f, 0.8774f},  // r = 1/24, d ≈ 0.8165
      {1, 9, 3, 4, 0.0, 0.9036f * 1.5f, 0.8774f},
      {1, 9, 3, 4, 1.0, 0.9036f * 0.5f, 0.8774f},
      {5, 5, 1, 4, 0.25, 2.0f, 1.3375f},  // present in one record only: sqrt(L / sqrt(P))
      {9, 5, 1, 4, 0.25, 2.0f, 1.3375f},
      {1, 0, 3, 4, 0.25, 0.0f, 0.0f},
      {1, 9, 0, 4, 0.25, 0.0f, 0.0f},
      {0, 9, 3, 4, 0.25, 0.0f, 0.8774f},
      {1, 9, 3, 0, 0.25, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.g << " " << c.p << " " << c.length << " " << c.position);
    EXPECT_NEAR(KognarNeuron::localSymbolWeight(c.n, c.position, c.g, c.p, c.length), c.local, 1e-4);
    EXPECT_NEAR(KognarNeuron::globalSymbolWeightOccurrencesGlobal(c.g, c.p, c.length), c.global, 1e-4);
  }
  EXPECT_NEAR(KognarNeuron::localSymbolWeight(1, 9, 3, 4), 0.9036f, 1e-4);
}

// A word twice in one sentence of a record's text, in a table of a
// database: G = 2, P = 1; the same word in a record of a second table: P = 2.
TEST_F(KognarTest, CountsUpToFlaggedAncestors) {
  auto records = makeNet();
  auto texts = makeNet();
  KognarNeuron* apple = word(*texts, "apple");
  KognarNeuron* pie = word(*texts, "pie");
  KognarNeuron* sentence = container(*texts, {{apple, 2}, {pie, 1}});
  KognarNeuron* text1 = container(*texts, {{sentence, 1}});
  KognarNeuron* row1 = container(*records, {{text1, 1}}, Row);
  KognarNeuron* table1 = container(*records, {{row1, 1}}, Table);
  container(*records, {{table1, 1}}, Database);

  uint32_t g = 0, p = 0;
  apple->symbolOccurrencesGlobal(&g, &p, 1);
  EXPECT_EQ(g, 2u);
  EXPECT_EQ(p, 1u);
  EXPECT_EQ(table1->occurrencesGlobal(), 1u);  // the table's multiplicity, stored on the way

  KognarNeuron* text2 = container(*texts, {{apple, 1}});
  KognarNeuron* row2 = container(*records, {{text2, 1}}, Row);
  container(*records, {{row2, 1}}, Table);
  EXPECT_EQ(apple->symbolOccurrencesGlobal(2), 2u);  // counted: kept until reset
  apple->resetOccurrences();
  apple->symbolOccurrencesGlobal(&g, &p, 2);
  EXPECT_EQ(g, 3u);
  EXPECT_EQ(p, 2u);
  // A lazily counted word gives the weights of the formulas.
  uint32_t gg = 0, pp = 0;
  uint64_t length = 0;
  EXPECT_NEAR(pie->localSymbolWeight(1, &gg, &pp, &length, 3), 1.7320508f, 1e-5);  // n = G: sqrt(3 / sqrt(1))
  EXPECT_EQ(length, 3u);

  // Symbols of a container: counter products, words of other nets ignored.
  KognarNeuron* outside = word(*records, "outside");
  KognarNeuron* paragraph = container(*texts, {{sentence, 2}, {apple, 1}, {outside, 1}});
  EXPECT_EQ(paragraph->numberOfSymbols(), 7u);
  std::vector<Neuron*> symbols(7);
  EXPECT_EQ(paragraph->getSymbols(symbols.data()), symbols.data() + 7);
  EXPECT_EQ(symbols, (std::vector<Neuron*>{apple, apple, pie, apple, apple, pie, apple}));
}

TEST_F(KognarTest, PassesOverSeveralNetsLeaveNoWordUnweighted) {
  auto build = [&](std::unique_ptr<NeuralNet>& records, std::unique_ptr<NeuralNet>& titles,
                   std::unique_ptr<NeuralNet>& texts) {
    records = makeNet();
    titles = makeNet();
    texts = makeNet();
    KognarNeuron* title = container(*titles, {{word(*titles, "report"), 1}});
    word(*texts, "stray");  // a word of no record takes the first key of its net
    KognarNeuron* body = container(*texts, {{word(*texts, "numbers"), 1}});
    KognarNeuron* row = container(*records, {{title, 1}, {body, 1}}, Row);
    container(*records, {{container(*records, {{row, 1}}, Table), 1}}, Database);
  };
  auto weights = [](NeuralNet& net) {
    std::vector<float> w;
    for (Neuron* n : net.atomicsOfType(engine::StringType))
      if (n->numberOfParents()) w.push_back(asKognar(n)->globalSymbolWeightKey(0));
    return w;
  };
  std::unique_ptr<NeuralNet> records, titles, texts;
  // Restarting the keys at 1 for every net meets the key the shared table
  // kept from the first net (the title container's key 2): the second net's
  // word, counted with key 2, is never counted for the table.
  build(records, titles, texts);
  calculateOccurrences(*titles, 1);
  calculateOccurrences(*texts, 1);
  EXPECT_EQ(weights(*texts), std::vector<float>{0.0f});
  // One key sequence over the passes weighs every word.
  build(records, titles, texts);
  calculateOccurrences(*titles);
  calculateOccurrences(*texts);
  for (NeuralNet* net : {titles.get(), texts.get()})
    for (float w : weights(*net)) EXPECT_GT(w, 0.0f);
}

TEST_F(KognarTest, ChildrenWeights) {
  auto records = makeNet();
  auto texts = makeNet();
  KognarNeuron* apple = word(*texts, "apple");
  KognarNeuron* pie = word(*texts, "pie");
  Ref<Neuron> plain = texts->createNeuronWithString(QStringLiteral("and"));  // no symbol flag
  KognarNeuron* sentence = container(*texts, {{apple, 1}, {plain.get(), 1}, {pie, 2}});
  container(*records, {{container(*records, {{sentence, 1}}, Table), 1}}, Database);
  calculateOccurrences(*texts);

  float expectedSymbols = KognarNeuron::globalSymbolWeightOccurrencesGlobal(1, 1, 5) +
                          KognarNeuron::globalSymbolWeightOccurrencesGlobal(2, 1, 3);
  uint32_t key = 100;
  EXPECT_FLOAT_EQ(sentence->globalWeight(&key), expectedSymbols);
  EXPECT_FLOAT_EQ(sentence->cachedGlobalWeightOfChildren(), expectedSymbols);
  // An indexed net weighs every child.
  texts->setIndexed(true);
  calculateGlobalWeightOfChildren(*texts);
  EXPECT_FLOAT_EQ(sentence->cachedGlobalWeightOfChildren(),
                  expectedSymbols + KognarNeuron::globalSymbolWeightOccurrencesGlobal(1, 1, 3));
  resetGlobalWeightOfChildren(*texts);
  EXPECT_EQ(sentence->cachedGlobalWeightOfChildren(), 0.0f);
  // Approximations use the number of parents entries instead of the counts.
  EXPECT_FLOAT_EQ(sentence->approximatedGlobalWeightOfNotIndexedChildren(),
                  std::sqrt(5.0f) + std::sqrt(3.0f));
  EXPECT_FLOAT_EQ(sentence->approximatedGlobalWeightOfChildren(),
                  std::sqrt(5.0f) + std::sqrt(3.0f) + std::sqrt(3.0f));
  // A value neuron without the symbol flag weighs nothing.
  EXPECT_EQ(asKognar(plain.get())->globalWeight(&key), 0.0f);
}

TEST_F(KognarTest, Resets) {
  auto net = makeNet();
  KognarNeuron* a = word(*net, "alpha");
  KognarNeuron* inner = container(*net, {{a, 1}});
  auto other = makeNet();
  KognarNeuron* foreign = word(*other, "beta");
  KognarNeuron* outer = container(*net, {{inner, 1}, {foreign, 1}});
  for (KognarNeuron* k : {a, inner, foreign, outer}) k->setOccurrences(4, 1);
  outer->resetOccurrencesContinuousInNeuralNet(net.get());
  EXPECT_EQ(a->occurrencesGlobal(), NotCounted);
  EXPECT_EQ(foreign->occurrencesGlobal(), 4u);  // another net: not descended
  outer->resetOccurrences(true);
  EXPECT_EQ(foreign->occurrencesGlobal(), NotCounted);
  EXPECT_EQ(a->occurrencesInParents(), 1u);  // kept until recounted

  a->setOccurrences(4, 1);
  resetOccurrencesOfStrings(*net);
  EXPECT_EQ(a->occurrencesGlobal(), NotCounted);
  inner->setOccurrences(4, 1);
  resetOccurrences(*net);
  EXPECT_EQ(inner->occurrencesGlobal(), NotCounted);

  a->temporary.stimulation.value = 2;
  a->temporary.stimulation.number = 7;
  a->tempData.key = 5;
  resetStimulationAndTempKeysOfStrings(*net);
  EXPECT_EQ(a->temporary.stimulation.value, 0.0f);
  EXPECT_EQ(a->temporary.stimulation.number, 0u);
  EXPECT_EQ(a->tempData.key, 0u);
  inner->tempData.number = ~0ull;
  resetTempKeys(*net);
  EXPECT_EQ(inner->tempData.number, 0xFFFFFFFF00000000ull);
  resetTempNumbers(*net);
  EXPECT_EQ(inner->tempData.number, 0u);
  // Neurons of other classes take the resets without effect.
  Ref<Neuron> plainNeuron = NeuralNet::neuralNet()->createContainer();
  resetOccurrences(plainNeuron.get(), true);
}

TEST_F(KognarTest, NearDuplicateContainers) {
  auto net = makeNet();
  KognarNeuron* a = word(*net, "alpha");
  KognarNeuron* b = word(*net, "beta");
  KognarNeuron* c = word(*net, "gamma");
  KognarNeuron* d = word(*net, "delta");
  KognarNeuron* first = container(*net, {{a, 1}, {b, 1}, {c, 1}});
  KognarNeuron* second = container(*net, {{a, 1}, {b, 1}, {d, 1}});  // shares 2 of 3
  container(*net, {{second, 1}}, Table);
  auto check = [&](float threshold, uint64_t range, uint64_t flags) {
    resetTempNeurons(*net);
    return first->existsContainerWithAnalogyAbove(threshold, range, flags);
  };
  EXPECT_TRUE(check(0.6f, 0, 0));
  EXPECT_FALSE(check(0.7f, 0, 0));
  EXPECT_FALSE(check(0.6f, 0, Table));  // the candidate lacks the flags
  EXPECT_TRUE(check(0.6f, 1, Table));   // its table (1 level up) has them: 2 shared of 3
  EXPECT_FALSE(container(*net, {})->existsContainerWithAnalogyAbove(0.1f));
}

}  // namespace
}  // namespace orvix::search
