/*
 * Checks that scores stay with their neurons through creation, copies, joins, removals, growth and
 * sorts. The fixture builds a net with three word neurons, and the tests turn an array into one
 * line of text, so a single comparison covers order, neurons and scores. Where a test must tell
 * the two sources apart, the neurons' own stimulations are set to values that differ from the
 * scores. Arrays within a test share these neurons, so a join or setStimulation on one array
 * changes stimulations that a later step may read.
 */
#include "search/stimulated_neuron_array.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/neural_net.h"
#include "engine/signal_neuron.h"

namespace orvix::search {
namespace {

using engine::NeuralNet;

class StimulatedNeuronArrayTest : public ::testing::Test {
 protected:
  // Keeps a reference in `held`, because the arrays under test do not retain their elements.
  Neuron* word(const char* text) {
    Ref<Neuron> n = net->createNeuronWithString(QString::fromLatin1(text));
    held.push_back(n);
    return n.get();
  }
  // The constructor takes one score for all elements, so the separate scores are written
  // afterwards through the score pointer, in list order.
  StimulatedNeuronArray scored(std::initializer_list<std::pair<Neuron*, float>> elements) {
    std::vector<Neuron*> neurons;
    for (auto& e : elements) neurons.push_back(e.first);
    StimulatedNeuronArray array(neurons, 0.0f);
    uint64_t i = 0;
    for (auto& e : elements) array.getStimulationsPtr()[i++] = e.second;
    return array;
  }
  // "a 1 b 2.5" for the elements and their scores.
  static std::string listing(const StimulatedNeuronArray& array) {
    std::string text;
    for (uint64_t i = 0; i < array.count(); ++i) {
      if (!text.empty()) text += ' ';
      // QString::number drops trailing zeros, so 1.0f reads "1" and 2.5f reads "2.5".
      text += array[i]->string().toStdString() + ' ' + QString::number(array.stimulationAtIndex(i)).toStdString();
    }
    return text;
  }

  // The order of these members matters: word() uses both net and held, so they must be built
  // before a, b and c. On destruction the references go before the net does.
  std::unique_ptr<NeuralNet> net = NeuralNet::neuralNet();
  std::vector<Ref<Neuron>> held;
  Neuron* a = word("a");
  Neuron* b = word("b");
  Neuron* c = word("c");
};

TEST_F(StimulatedNeuronArrayTest, CreationAndScores) {
  StimulatedNeuronArray same({a, b}, 0.5f);
  EXPECT_EQ(listing(same), "a 0.5 b 0.5");
  EXPECT_EQ(same.stimulationAtIndex(2), 0.0f);  // at the count
  // From a plain array the neurons' stimulations are taken; from a scored one its scores.
  a->temporary.stimulation.value = 1;
  b->temporary.stimulation.value = 2;
  FastArray<Neuron> plain(std::vector<Neuron*>{a, b});
  StimulatedNeuronArray fromPlain(plain);
  // Changes the neuron after its stimulation was taken, so a 9 in the listing below would show
  // that the neuron was read instead of the array's score.
  a->temporary.stimulation.value = 9;
  // The cast picks the constructor for a base array; without it the copy constructor would be
  // called.
  StimulatedNeuronArray fromScored(static_cast<const FastArray<Neuron>&>(fromPlain));
  EXPECT_EQ(listing(fromScored), "a 1 b 2");
  // Copies have their own buffers.
  StimulatedNeuronArray copy(fromScored);
  copy.getStimulationsPtr()[0] = 7;
  EXPECT_EQ(fromScored.stimulationAtIndex(0), 1.0f);
  // Assignment must also replace the 7 written just before.
  copy = fromPlain;
  EXPECT_EQ(listing(copy), "a 1 b 2");

  copy.setStimulation();
  EXPECT_EQ(a->temporary.stimulation.value, 1.0f);
  a->temporary.stimulation.value = 4;
  // Takes the new 4 for a, while b still has the 2 that setStimulation wrote.
  copy.getStimulation();
  EXPECT_EQ(listing(copy), "a 4 b 2");
  // The greatest score is 4, so 4 and 2 become 1 and 0.5.
  copy.normalizeStimulations();
  EXPECT_EQ(listing(copy), "a 1 b 0.5");
  // With a greatest score of 0 nothing is divided, and the scores stay 0 instead of turning into
  // NaN.
  StimulatedNeuronArray zero({a, b}, 0.0f);
  zero.normalizeStimulations();
  EXPECT_EQ(listing(zero), "a 0 b 0");
}

TEST_F(StimulatedNeuronArrayTest, Joins) {
  StimulatedNeuronArray u = scored({{a, 1}, {b, 2}});
  StimulatedNeuronArray other = scored({{b, 0.5}, {c, 3}});
  // b is in both arrays and gets 2 + 0.5 = 2.5; a and c keep their single scores.
  EXPECT_EQ(u.joinWithStimulatedNeuronArray(&other, true), 3u);
  EXPECT_EQ(listing(u), "a 1 b 2.5 c 3");

  StimulatedNeuronArray i = scored({{a, 1}, {b, 2}});
  StimulatedNeuronArray bcb = scored({{b, 0.5}, {c, 3}, {b, 1}});
  // b occurs twice in the other array and both scores count: 2 + 0.5 + 1 = 3.5.
  EXPECT_EQ(i.joinWithStimulatedNeuronArray(&bcb, false), 1u);
  EXPECT_EQ(listing(i), "b 3.5");
  // A neuron repeated in the receiver keeps both places with the merged score.
  StimulatedNeuronArray twice = scored({{a, 1}, {b, 1}, {a, 1}});
  StimulatedNeuronArray justA = scored({{a, 2}});
  EXPECT_EQ(twice.joinWithStimulatedNeuronArray(&justA, false), 2u);
  EXPECT_EQ(listing(twice), "a 3 a 3");
  StimulatedNeuronArray empty;
  // An intersection with an empty or null array empties the receiver, unlike a union, which would
  // leave it as it was.
  EXPECT_EQ(i.joinWithStimulatedNeuronArray(&empty, false), 0u);
  StimulatedNeuronArray k = scored({{a, 1}});
  EXPECT_EQ(k.joinWithStimulatedNeuronArray(nullptr, false), 0u);

  StimulatedNeuronArray repeats = scored({{a, 1}, {b, 1}, {a, 2}});
  EXPECT_EQ(repeats.joinStimulatedNeurons(), 2u);
  EXPECT_EQ(listing(repeats), "a 3 b 1");
  // The join also leaves the sum 1 + 2 on the neuron itself.
  EXPECT_EQ(a->temporary.stimulation.value, 3.0f);
}

TEST_F(StimulatedNeuronArrayTest, AppendRemoveAndGrowth) {
  StimulatedNeuronArray array = scored({{a, 1}, {b, 2}, {c, 3}});
  FastArray<Neuron> none;
  EXPECT_FALSE(array.removeNeuronsFromArray(&none));
  EXPECT_FALSE(array.removeNeuronsFromArray(nullptr));
  EXPECT_FALSE(array.appendStimulatedNeuronArray(&none));
  FastArray<Neuron> justB = FastArray<Neuron>::arrayWithObject(b);
  EXPECT_TRUE(array.removeNeuronsFromArray(&justB));
  EXPECT_EQ(listing(array), "a 1 c 3");
  array.removeObjectAtIndex(0);
  // One element is left, so index 5 is past the end and the call changes nothing.
  array.removeObjectAtIndex(5);
  EXPECT_EQ(listing(array), "c 3");
  // A plain array appends with its neurons' current stimulations.
  b->temporary.stimulation.value = 6;
  EXPECT_TRUE(array.addObjectsFromArray(&justB));
  EXPECT_EQ(listing(array), "c 3 b 6");
  // Appending itself, repeatedly, beyond the first capacity keeps scores with neurons.
  for (int round = 0; round < 5; ++round) array.appendStimulatedNeuronArray(&array);
  // Two elements doubled five times make 64. The assertion stops the test here if the count is
  // off, before the loop compares 64 places.
  ASSERT_EQ(array.count(), 64u);
  for (uint64_t i = 0; i < array.count(); ++i)
    EXPECT_EQ(array.stimulationAtIndex(i), array[i] == c ? 3.0f : 6.0f) << i;
  // Each neuron stands in 32 places: 32 * 3 = 96 and 32 * 6 = 192, both exact in a float.
  EXPECT_EQ(array.joinStimulatedNeurons(), 2u);
  EXPECT_EQ(listing(array), "c 96 b 192");
}

TEST_F(StimulatedNeuronArrayTest, SortsMoveScoresWithNeurons) {
  StimulatedNeuronArray array = scored({{a, 1}, {b, 2}, {c, 1}});
  array.sortByStimulationsDescending();
  // a and c tie at 1 and keep their former order.
  EXPECT_EQ(listing(array), "b 2 a 1 c 1");
  // By the neurons' own stimulations, which differ from the scores here.
  a->temporary.stimulation.value = 5;
  b->temporary.stimulation.value = 0;
  c->temporary.stimulation.value = 3;
  sortStimulatedNeuronsDescending(array);
  // The order follows the stimulations 5, 3, 0, while the printed scores 1, 1, 2 are still those
  // given at the start.
  EXPECT_EQ(listing(array), "a 1 c 1 b 2");
  sortStimulatedNeuronsAscending(array);
  EXPECT_EQ(listing(array), "b 2 c 1 a 1");
  // An entry comparison sees the scores and the previous places.
  array.sortUsingFunction(
      [](const StimulatedNeuronEntry* x, const StimulatedNeuronEntry* y) {
        // Previous indices are distinct, so sorting by them downwards reverses the array: b, c, a
        // becomes a, c, b.
        return x->previousIndex > y->previousIndex ? -1 : 1;
      },
      uint64_t(0));
  EXPECT_EQ(listing(array), "a 1 c 1 b 2");
}

// The count forms of the stimulation sorts sort the whole array, whatever
// the count, and the scores go with their neurons.
TEST_F(StimulatedNeuronArrayTest, CountSortsMoveScoresAndSortEverything) {
  a->temporary.stimulation.value = 5;
  b->temporary.stimulation.value = 0;
  c->temporary.stimulation.value = 3;
  // The counts cover none, part, exactly all and more than the three elements; each direction
  // expects the same listing for all four.
  const struct {
    bool descending;
    uint64_t count;
    const char* sorted;
  } cases[] = {
      {true, 0, "a 4 c 1 b 2"},  {true, 1, "a 4 c 1 b 2"},  {true, 3, "a 4 c 1 b 2"},  {true, 10, "a 4 c 1 b 2"},
      {false, 0, "b 2 c 1 a 4"}, {false, 1, "b 2 c 1 a 4"}, {false, 3, "b 2 c 1 a 4"}, {false, 10, "b 2 c 1 a 4"},
  };
  for (const auto& row : cases) {
    // Built anew for each row, so no row starts from an order that an earlier one has sorted.
    StimulatedNeuronArray array = scored({{c, 1}, {a, 4}, {b, 2}});
    if (row.descending)
      sortStimulatedNeuronsDescendingCount(array, row.count);
    else
      sortStimulatedNeuronsAscendingCount(array, row.count);
    EXPECT_EQ(listing(array), row.sorted) << (row.descending ? "descending" : "ascending") << " count " << row.count;
  }
}

}  // namespace
}  // namespace orvix::search
