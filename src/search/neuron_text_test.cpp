/*
 * Checks the text functions on small hand-built nets whose expected strings and counts can be
 * worked out from the child counters. The fixture's net keeps words as strings, which sends text
 * and copyOfText through the leaf walk; separate nets cover character leaves and foreign neurons.
 * The helpers return raw pointers and park the owning references in the fixture, so a test can
 * nest containers freely.
 */
#include "search/neuron_text.h"

#include <gtest/gtest.h>

#include "engine/analogy.h"
#include "engine/atomic_string.h"

namespace orvix::search {
namespace {

// The flag by which the tests tell words from separator runs.
constexpr uint16_t Word = 0x800;

class NeuronTextTest : public ::testing::Test {
 protected:
  // Must be on for text and copyOfText to differ; without it both return the engine's string.
  NeuronTextTest() { net->setAtomizeWords2Strings(true); }
  // Pass 0 for flags to get a neuron that the flag filter ignores, such as a separator run. The
  // returned pointer stays valid because held keeps a reference.
  Neuron* word(const QString& text, uint16_t flags = Word) {
    Ref<Neuron> n = net->createNeuronWithString(text);
    if (flags) n->setUserFlags(flags);
    held.push_back(n);
    return n.get();
  }
  // The argument in chooses the net of the container only; its children may come from other nets.
  Neuron* container(std::initializer_list<std::pair<Neuron*, uint64_t>> children, NeuralNet* in = nullptr) {
    Ref<Neuron> c = (in ? in : net.get())->createContainer();
    for (auto& [child, count] : children) c->connectChildToContainer(child, count);
    held.push_back(c);
    return c.get();
  }

  // Declared before held: members are destroyed in reverse order, so the references to this net's
  // neurons are released while the net still exists.
  std::unique_ptr<NeuralNet> net = NeuralNet::neuralNet();
  std::vector<Ref<Neuron>> held;
};

TEST_F(NeuronTextTest, TextOfContainers) {
  // 'a', the separator run ", " (no word flag) and 'b', as atomized with separators.
  Neuron* a = word(u"a"_qs);
  Neuron* b = word(u"b"_qs);
  Neuron* comma = word(u", "_qs, 0);
  Neuron* sentence = container({{a, 1}, {comma, 1}, {b, 1}});
  EXPECT_EQ(text(sentence), u"a, b"_qs);
  EXPECT_EQ(copyOfText(sentence), u"a, b"_qs);
  // The comma run has no flag and drops out, and the separator also follows the last word, hence
  // the trailing space.
  EXPECT_EQ(stringOfChildrenWithUserFlags(sentence, Word, u" "_qs), u"a b "_qs);
  EXPECT_EQ(stringOfChildrenWithUserFlags(sentence, 0x1, u" "_qs), u""_qs);
  // A flagged neuron answers for itself, so no separator is added.
  EXPECT_EQ(stringOfChildrenWithUserFlags(a, Word, u" "_qs), u"a"_qs);
  // Even one-letter words are string values here, so asking for characters finds nothing.
  EXPECT_EQ(stringOfAtomicsOfType(sentence, engine::CharacterType), u""_qs);
  EXPECT_EQ(stringOfAtomicsOfType(sentence, engine::StringType), u"a, b"_qs);
  EXPECT_EQ(stringOfAtomicsOfType(a, engine::CharacterType), u""_qs);
  EXPECT_TRUE(isEqualToString(sentence, u"a, b"_qs));
  EXPECT_FALSE(isEqualToString(sentence, u"A, b"_qs));
  EXPECT_TRUE(isAtomicTypeOfString(sentence));
  EXPECT_TRUE(isAtomicTypeOfString(a));

  // Counters repeat; other values come in as their strings in the copies only.
  Neuron* x = word(u"x"_qs);
  Ref<Neuron> number = net->createNeuronWithUnsigned(42);
  Neuron* nested = container({{x, 3}, {sentence, 2}, {number.get(), 1}});
  EXPECT_EQ(counterChildrenAsStrings(nested), (QStringList{u"x"_qs, u"x"_qs, u"x"_qs, u"a, b"_qs, u"a, b"_qs, u"42"_qs}));
  EXPECT_EQ(childrenAsStrings(nested), (QStringList{u"x"_qs, u"a, b"_qs, u"42"_qs}));
  // Three times "x", then "a, b" twice; the number is not a string leaf and is missing.
  EXPECT_EQ(text(nested), u"xxxa, ba, b"_qs);
  EXPECT_EQ(copyOfText(nested), u"xxxa, ba, b42"_qs);
  // 3 * 1 for "x", 2 * 4 for "a, b" and 0 for the number. The buffer below is sized by this count.
  EXPECT_EQ(numberOfCharactersInContainer(nested), 11u);
  EXPECT_EQ(countOfCharacters(a), 1u);
  std::vector<char16_t> units(11);
  ASSERT_EQ(getCharacters(nested, units.data()), 11u);
  EXPECT_EQ(QString(reinterpret_cast<const QChar*>(units.data()), 11), u"xxxa, ba, b"_qs);

  // Words kept as characters: the engine's string of the container.
  auto chars = NeuralNet::neuralNet();
  Ref<Neuron> h = chars->createNeuronWithCharacter(u'h');
  Ref<Neuron> i = chars->createNeuronWithCharacter(u'i');
  Neuron* hi = container({{h.get(), 1}, {i.get(), 2}}, chars.get());
  EXPECT_EQ(text(hi), u"hii"_qs);
  EXPECT_EQ(lengthOfNeuron(hi), 3u);
  EXPECT_EQ(text(nullptr), QString());
}

TEST_F(NeuronTextTest, StimulatedLeavesAndNets) {
  Neuron* a = word(u"one"_qs);
  Neuron* b = word(u"two"_qs);
  Neuron* c = container({{a, 1}, {b, 1}});
  EXPECT_EQ(stringWithStimulatedChildrenSeparator(c, u"|"_qs), u"onetwo"_qs);  // none stimulated
  // The container refers to this same neuron, so the mark shows without rebuilding anything.
  b->temporary.stimulation.number = 1;
  EXPECT_EQ(stringWithStimulatedChildrenSeparator(c, u"|"_qs), u"two|"_qs);
  b->temporary.stimulation.number = 0;

  auto other = NeuralNet::neuralNet();
  Ref<Neuron> foreign = other->createNeuronWithString(u"far"_qs);
  Neuron* inner = container({{foreign.get(), 1}, {a, 1}}, other.get());  // skipped with its leaves
  // Only the two direct occurrences of a and the one of b count. The a within inner would add a
  // third "one" if foreign containers were descended.
  Neuron* mixed = container({{a, 2}, {foreign.get(), 1}, {inner, 1}, {b, 1}});
  EXPECT_EQ(stringOfAtomicsInNeuralNet(mixed, net.get()), u"oneonetwo"_qs);
  std::vector<Neuron*> leaves(3);
  // The caller provides three places because the counter of a is 2.
  EXPECT_EQ(getNeuronsInNeuralNet(mixed, net.get(), leaves.data()), leaves.data() + 3);
  EXPECT_EQ(leaves, (std::vector<Neuron*>{a, a, b}));
  EXPECT_EQ(stringOfAtomicsInNeuralNet(foreign.get(), net.get()), u""_qs);
}

TEST_F(NeuronTextTest, Analogy) {
  Neuron* house = word(u"house"_qs);
  Neuron* houses = word(u"houses"_qs);
  Neuron* one = container({{house, 1}});
  Neuron* two = container({{house, 1}, {houses, 1}});
  EXPECT_EQ(analogyToString(house, nullptr, 0), 0.0f);
  EXPECT_EQ(analogyToString(house, one, 0), 0.0f);  // value types differ
  EXPECT_FLOAT_EQ(analogyToString(house, house, engine::AnalogyPrefix), 1.0f);
  // Expects the engine's own result rather than a number, so it pins which function is called and
  // with which options, not the formula.
  EXPECT_FLOAT_EQ(analogyToString(house, houses, engine::AnalogyPrefix),
                  engine::analogyOfAtomicStrings(static_cast<const engine::AtomicString*>(house->atomic()),
                                                 static_cast<const engine::AtomicString*>(houses->atomic()),
                                                 engine::AnalogyPrefix));
  EXPECT_GT(analogyToString(two, two, engine::AnalogyPrefix), 0.99f);
  // Equality (16) refuses different lengths before comparing.
  EXPECT_EQ(isAnalogyToString(house, houses, engine::AnalogyFolded, 0.0f), -1.0f);
  // The receiver has one leaf value and the other container two children, so equality is refused.
  EXPECT_EQ(isAnalogyToString(one, two, engine::AnalogyFolded, 0.0f), -1.0f);
  EXPECT_FLOAT_EQ(isAnalogyToString(two, two, engine::AnalogyFolded, 0.5f), 1.0f);
  // Without options the length ratio must reach the threshold.
  EXPECT_EQ(isAnalogyToString(one, two, 0, 0.6f), -1.0f);
  // Different value types give 0 and not -1, although 0 is below the threshold.
  EXPECT_EQ(isAnalogyToString(house, one, 0, 0.1f), 0.0f);
}

TEST_F(NeuronTextTest, RelevanceOrder) {
  SignalNeuronArray array;
  // Equal signals force the comparison of texts, and the neurons are added in the reverse of the
  // expected order. By plain character order "file10" would come first, since '1' sorts before
  // '9'.
  addNeuron(array, word(u"file10"_qs), 0.5f);
  addNeuron(array, word(u"file9"_qs), 0.5f);
  // Last by text but highest by signal, which shows that the signal takes precedence.
  addNeuron(array, word(u"zeta"_qs), 0.9f);
  sortSignalNeuronsByRelevance(array);
  QStringList order;
  for (auto& s : array) order << text(s->neuron());
  EXPECT_EQ(order, (QStringList{u"zeta"_qs, u"file9"_qs, u"file10"_qs}));
}

}  // namespace
}  // namespace orvix::search
