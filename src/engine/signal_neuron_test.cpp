/*
 * Checks the arithmetic of signal neurons, the array functions and the conversions to and from
 * context pools. The operator test works on signal neurons without a neuron, while the others use
 * a fixture that creates real neurons in a net. Because stimulation is stored in those neurons,
 * steps within a test build on each other: normalising one array changes what a later conversion
 * reads.
 */
#include "engine/signal_neuron.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/neural_net.h"

namespace orvix::search {
namespace {

using engine::NeuralNet;

// A row starts a neuron at signal s and number c, applies x and n, and expects s2 and c2. The last
// two rows use codes that select no operation, 0x15 for its low bits and 0x100 for its size, and
// expect no change.
TEST(SignalNeuronTest, Operators) {
  struct Row {
    uint32_t op;
    float s;
    uint64_t c;
    float x;
    uint64_t n;
    float s2;
    uint64_t c2;
  } rows[] = {
      {SignalAdd, 1, 1, 2, 1, 3, 2},        {SignalSubtract, 1, 1, 2, 1, -1, 2},  {SignalMultiply, 2, 1, 3, 1, 6, 2},
      {SignalDivide, 3, 1, 2, 1, 1.5, 2},   {SignalMaximum, 1, 1, 2, 1, 2, 2},    {SignalMaximum, 3, 1, 2, 1, 3, 1},
      {SignalMinimum, 1, 1, 2, 1, 1, 1},    {SignalMinimum, 3, 1, 2, 1, 2, 2},    {SignalAverage, 1, 1, 3, 1, 2, 2},
      {SignalSet, 1, 5, 2, 1, 2, 1},        {SignalAnd, 1, 1, -1, 1, 0, 0},       {SignalAnd, 1, 1, 2, 1, 2, 2},
      {SignalOr, 0, 1, 2, 1, 2, 2},         {SignalOr, 0, 1, 0, 1, 0, 0},         {SignalXor, 1, 1, 2, 1, 0, 0},
      {SignalXor, 0, 1, 2, 1, 2, 2},        {SignalNotAnd, 1, 1, 2, 1, 0, 0},     {SignalNotAnd, 0, 1, 2, 1, 2, 2},
      {SignalNotOr, 0, 1, -2, 1, -2, 2},    {SignalNotOr, 1, 1, 0, 1, 0, 0},      {SignalEquivalence, 1, 1, 2, 1, 2, 2},
      {SignalEquivalence, 0, 1, 2, 1, 0, 0}, {SignalClear, 5, 5, 1, 1, 0, 0},     {0x15, 1, 1, 9, 9, 1, 1},
      {0x100, 1, 1, 9, 9, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.op);
    auto s = SignalNeuron::signalNeuron(nullptr, row.s, row.c);
    s->stimulateWithSignal(row.x, row.op, row.n);
    EXPECT_FLOAT_EQ(s->signal(), row.s2);
    EXPECT_EQ(s->number(), row.c2);
  }
  // The death test matches the text of the failed assertion, which contains the word false.
  EXPECT_DEATH(SignalNeuron::signalNeuron(nullptr, 1)->stimulateWithSignal(1, SignalNone, 1), "false");
  auto negative = SignalNeuron::signalNeuron(nullptr, -8);
  negative->makeNonLinearSignal();
  EXPECT_TRUE(std::isnan(negative->signal()));
  auto cube = SignalNeuron::signalNeuron(nullptr, 8);
  cube->makeNonLinearSignal();
  EXPECT_FLOAT_EQ(cube->signal(), 2.0f);
}

class SignalArrayTest : public ::testing::Test {
 protected:
  // Declared before neurons, so it is destroyed after them: the references are released while the
  // net still exists.
  std::unique_ptr<NeuralNet> net = NeuralNet::neuralNet();
  std::vector<Ref<Neuron>> neurons;
  // Creates neurons on demand up to index i and answers the same neuron for the same index, so
  // tests can compare pointers.
  Neuron* neuron(int i) {
    while (int(neurons.size()) <= i) neurons.push_back(net->createNeuronWithSigned(int64_t(neurons.size())));
    return neurons[i].get();
  }
  // Pairs the score at position i with neuron(i) and number 1. Two arrays made by one test
  // therefore share neurons.
  SignalNeuronArray array(std::initializer_list<float> scores) {
    SignalNeuronArray out;
    int i = 0;
    for (float s : scores) addNeuron(out, neuron(i++), s);
    return out;
  }
};

TEST_F(SignalArrayTest, FiguresAndLimits) {
  EXPECT_EQ(maxSignal(array({})), 0.0f);
  EXPECT_EQ(maxSignal(array({-1, -2})), 0.0f);
  EXPECT_EQ(averageSignal(array({5}), false), 0.0f);
  EXPECT_EQ(averageSignal(array({5}), true), 5.0f);
  EXPECT_FLOAT_EQ(averageSignal(array({9, 1, 3}), false), 2.0f);
  // The ratios 4/2 and 2/1 add up to 4, times the leading 4, over 3 elements.
  EXPECT_FLOAT_EQ(evaluateQualityOfSignals(array({4, 2, 1}), true), 4 * (2 + 2) / 3.0f);
  // With a maximum of 0 the division is skipped, so the signals stay 0 instead of becoming NaN.
  auto zeros = array({0, 0});
  normalizeSignalNeurons(zeros);
  EXPECT_EQ(zeros[0]->signal(), 0.0f);
  auto some = array({2, 4});
  divSignalNeurons(some, 0);
  divSignalNeurons(some, -1);
  EXPECT_EQ(some[1]->signal(), 4.0f);
  normalizeSignalNeurons(some);
  EXPECT_EQ(some[0]->signal(), 0.5f);

  struct Row {
    float limit;
    uint64_t min, max, kept;
  } rows[] = {{0.4f, 0, 0, 2}, {0.4f, 3, 0, 3}, {0.4f, 0, 1, 1}, {0, 0, 2, 2}, {0, 0, 0, 3}};
  for (auto row : rows) {
    // Built anew for every row, because limiting sorts and shrinks it. Sorted, the signals are
    // 0.9, 0.5, 0.1: a limit of 0.4 keeps two, minCount 3 protects the third, and maxCount 1
    // leaves one.
    auto a = array({0.1f, 0.9f, 0.5f});
    limitSignalNeuronsToSignal(a, row.limit, row.min, row.max);
    EXPECT_EQ(a.size(), row.kept) << row.limit << " " << row.min << " " << row.max;
    EXPECT_EQ(a[0]->signal(), 0.9f);
  }
}

TEST_F(SignalArrayTest, StimulatedNeurons) {
  auto scores = array({0.3f, 0.9f, 0.6f});
  std::vector<Neuron*> stimulated = neuronsFromSignalNeurons(scores, true);
  EXPECT_EQ(stimulationOf(stimulated[1]), 0.9f);
  EXPECT_EQ(stimulated[1]->temporary.stimulation.number, 1u);
  FastArray<Neuron> fast(stimulated);
  sortStimulatedNeuronsDescending(fast);
  EXPECT_EQ(fast[0], neuron(1));
  // Divides by the leading 0.9, so the stimulations become 1, about 0.67 and about 0.33.
  normalizeSortedStimulatedNeurons(fast.getObjectsPtr(), fast.count());
  EXPECT_FLOAT_EQ(stimulationOf(neuron(0)), 0.3f / 0.9f);
  // With k = 1 just the first slot is certain, so nothing else is compared.
  sortStimulatedNeuronsAscendingCount(fast, 1);
  EXPECT_EQ(fast[0], neuron(0));
  // Sorts again by itself, then cuts the 0.33 that lies below 0.5.
  limitStimulatedNeuronsToSignal(fast, 0.5f, 0, 0);
  EXPECT_EQ(fast.count(), 2u);
  auto back = signalNeuronsWithStimulatedNeurons(&stimulated);
  ASSERT_TRUE(back);
  // stimulated kept its original order while fast was sorted, so index 1 is still neuron(1), now
  // at 0.9 / 0.9.
  EXPECT_FLOAT_EQ((*back)[1]->signal(), 1.0f);
  EXPECT_FALSE(signalNeuronsWithStimulatedNeurons(nullptr));

  FastArray<Neuron> repeats;
  for (int i : {0, 1, 0, 2, 1}) repeats.addObject(neuron(i));
  EXPECT_EQ(joinNeurons(repeats), 3u);
  EXPECT_EQ(repeats.objects(), (std::vector<Neuron*>{neuron(0), neuron(1), neuron(2)}));
}

TEST_F(SignalArrayTest, ContextPools) {
  engine::ContextPool pool;
  // Allocated with malloc because the conversion below is told to free the pool.
  auto* raw = static_cast<Neuron**>(std::malloc(3 * sizeof(Neuron*)));
  raw[0] = neuron(0), raw[1] = neuron(1), raw[2] = neuron(0);
  pool.pool = raw;
  pool.count = pool.capacity = 3;
  auto scores = signalNeuronsWithContextPool(&pool, true);
  ASSERT_EQ(scores->size(), 2u);
  EXPECT_EQ((*scores)[0]->neuron(), neuron(0));
  EXPECT_EQ((*scores)[0]->number(), 2u);
  EXPECT_EQ((*scores)[1]->number(), 1u);
  EXPECT_EQ(pool.pool, nullptr);

  SignalNeuronArray xy;
  addNeuron(xy, neuron(0), 0, 2);
  addNeuron(xy, neuron(1), 0, 5);
  ASSERT_TRUE(getContextPool(xy, &pool));
  EXPECT_TRUE(pool.pairs);
  EXPECT_EQ(pool.total, 7u);
  auto* pairs = static_cast<engine::ContextPoolPair*>(pool.pool);
  // The pairs come out in reverse, so the last element added is first.
  EXPECT_EQ(pairs[0].neuron, neuron(1));
  EXPECT_EQ(pairs[0].number, 5u);
  auto again = signalNeuronsWithContextPool(&pool, true);
  EXPECT_EQ((*again)[0]->number(), 5u);
  EXPECT_FALSE(getContextPool({}, &pool));
}

// A pool kept by its caller (free NO) comes back entry for entry as it went in,
// while the scores still count each distinct neuron once in first-seen order.
TEST_F(SignalArrayTest, AContextPoolThatIsKeptIsLeftAsItWas) {
  const std::vector<Neuron*> entries{neuron(0), neuron(1), neuron(0), neuron(2)};
  engine::ContextPool pool;
  auto* raw = static_cast<Neuron**>(std::malloc(entries.size() * sizeof(Neuron*)));
  std::copy(entries.begin(), entries.end(), raw);
  pool.pool = raw;
  pool.count = pool.capacity = pool.total = entries.size();
  auto scores = signalNeuronsWithContextPool(&pool, false);
  ASSERT_TRUE(scores);
  ASSERT_EQ(scores->size(), 3u);
  EXPECT_EQ((*scores)[0]->neuron(), neuron(0));
  EXPECT_EQ((*scores)[0]->number(), 2u);
  EXPECT_EQ((*scores)[1]->neuron(), neuron(1));
  EXPECT_EQ((*scores)[2]->neuron(), neuron(2));
  EXPECT_EQ((*scores)[2]->number(), 1u);
  ASSERT_EQ(pool.pool, raw);
  EXPECT_EQ(std::vector<Neuron*>(raw, raw + pool.count), entries);
  EXPECT_EQ(pool.capacity, 4u);
  EXPECT_EQ(pool.total, 4u);
  // A second pass over the same pool gives the same scores.
  auto again = signalNeuronsWithContextPool(&pool, true);
  ASSERT_EQ(again->size(), 3u);
  // Still 2 and not 4, because the conversion clears the user words before it counts.
  EXPECT_EQ((*again)[0]->number(), 2u);
  EXPECT_EQ(pool.pool, nullptr);
  EXPECT_EQ(pool.count, 0u);
}

}  // namespace
}  // namespace orvix::search
