/*
 * Checks the firing rules on small nets built by hand, from one signal on one neuron up to whole
 * firing cycles. The first tests set a neuron's value, number and fired mark, deliver a signal and
 * read the outcome back, which lets the single-neuron and pool rules be compared. Later ones link
 * containers into chains: a stimulation put on the top travels down, and the lower neurons show
 * how far it came. Stimulations and marks stay on the neurons between steps, so the starting state
 * must be set again wherever a step may not build on the one before. The last two tests cover the
 * comparison of child pools, then swapping out and garbage collection.
 */
#include "engine/firing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/neural_net.h"
#include "engine/signal_neuron.h"

namespace orvix::engine {
namespace {

// One container with one child, linked with the given counter. The net is declared first because
// members are destroyed in reverse order: both neuron references are gone before the net is.
struct Fixture {
  std::unique_ptr<NeuralNet> net = NeuralNet::neuralNet();
  Ref<Neuron> container = net->createContainer();
  Ref<Neuron> child = net->createNeuronWithString(QStringLiteral("child"));
  Fixture(uint16_t counter = 1) { container->connectChildToContainer(child.get(), counter); }
};

// {operator, v, n, s, k, fired before} → {v, n, fired after}, single and pool delivery.
struct OperatorCase {
  int32_t op;
  float v;
  uint64_t n;
  float s;
  uint64_t k;
  // The single and pool halves differ in three kinds of row: maximum on a number of 0, the
  // clearing outcomes of the logical operators, and operators outside the table.
  float singleV;
  uint64_t singleN;
  bool singleFired;
  float poolV;
  uint64_t poolN;
  bool poolFired;
};

// Each row starts with the fired mark set, so an expected true means the delivery left the mark
// alone and false means it cleared it. A value of 0 alone does not show a clear: the Nor row ends
// at 0 with number 4, while a clearing outcome also sets the number to 0.
TEST(FiringTest, OperatorTable) {
  const OperatorCase cases[] = {
      {SignalNone, 1, 1, 5, 1, 1, 1, true, 1, 1, true},
      {SignalAdd, 1, 1, 2, 7, 3, 8, false, 3, 8, false},
      {SignalSubtract, 1, 1, 2, 1, -1, 2, false, -1, 2, false},
      {SignalMultiply, 2, 1, 3, 1, 6, 2, false, 6, 2, false},
      {SignalDivide, 3, 1, 2, 1, 1.5f, 2, false, 1.5f, 2, false},
      {SignalMaximum, 0, 0, -1, 1, 0, 0, true, -1, 1, false},  // a pool also takes on n = 0
      {SignalMaximum, 1, 2, 4, 1, 4, 3, false, 4, 3, false},
      {SignalMinimum, 1, 2, 4, 1, 1, 2, true, 1, 2, true},
      {SignalMinimum, 0, 0, 4, 1, 4, 1, false, 4, 1, false},
      {SignalAverage, 2, 1, 5, 1, 3.5f, 2, false, 3.5f, 2, false},
      {SignalSet, 2, 9, 5, 7, 5, 7, false, 5, 7, false},
      {SignalAnd, 0, 3, 1, 1, 0, 0, false, 0, 0, true},  // pool: the clear keeps the fired mark
      {SignalAnd, 2, 3, 1, 1, 1, 4, false, 1, 4, false},
      {SignalOr, 0, 3, 0, 1, 0, 0, false, 0, 0, true},
      {SignalXor, 2, 3, -1, 1, -1, 4, false, -1, 4, false},
      {SignalNand, 2, 3, 1, 1, 0, 0, false, 0, 0, true},
      {SignalNor, -1, 3, 0, 1, 0, 4, false, 0, 4, false},
      {SignalXnor, -1, 3, 1, 1, 0, 0, false, 0, 0, true},
      {SignalReset, 2, 3, 1, 1, 0, 0, false, 0, 0, false},
      {50, 2, 3, 1, 1, 2, 3, false, 2, 3, true},  // outside the table: a single neuron loses its mark only
      {0x15, 2, 3, 1, 1, 2, 3, false, 2, 3, true},
  };
  for (const OperatorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "operator " << c.op << " v " << c.v << " s " << c.s);
    // A new net for each row keeps one operator's outcome from leaking into the next.
    Fixture f;
    f.child->setStimulation(c.v, c.n, true);
    stimulateNeuronWithSignal(f.child.get(), c.op, c.k, c.s);
    EXPECT_FLOAT_EQ(f.child->stimulation(), c.singleV);
    EXPECT_EQ(f.child->numberOfStimulations(), c.singleN);
    EXPECT_EQ(f.child->checkFlags(NeuronFired) != 0, c.singleFired);

    // The single delivery has changed the value, number and mark, so the same start is put back
    // before the pool delivery.
    f.child->setStimulation(c.v, c.n, true);
    stimulateDendriformPool(*f.container->childrenPool(), c.op, c.k, false, c.s);
    EXPECT_FLOAT_EQ(f.child->stimulation(), c.poolV);
    EXPECT_EQ(f.child->numberOfStimulations(), c.poolN);
    EXPECT_EQ(f.child->checkFlags(NeuronFired) != 0, c.poolFired);
  }
}

TEST(FiringTest, CounterRelativePoolDelivery) {
  Fixture f(3);
  f.child->setStimulation(2, 1);
  // The link counter 3 turns signal 5 and number 1 into 15 and 3. The scaled signal already stands
  // for the sum of three stimulations, so it is added to v·n = 2·1 as it is and divided by the new
  // number 1 + 3.
  stimulateDendriformPool(*f.container->childrenPool(), SignalAverage, 1, true, 5);
  EXPECT_FLOAT_EQ(f.child->stimulation(), 4.25f);  // (2 + 15) / 4
  EXPECT_EQ(f.child->numberOfStimulations(), 4u);

  f.child->setStimulation(0, 0);
  // Both parts scale by the counter: 0.5·3 = 1.5 for the value and 2·3 = 6 for the number.
  stimulateDendriformPool(*f.container->childrenPool(), SignalAdd, 2, true, 0.5f);
  EXPECT_FLOAT_EQ(f.child->stimulation(), 1.5f);
  EXPECT_EQ(f.child->numberOfStimulations(), 6u);
}

TEST(FiringTest, SingleFiringAndHandlers) {
  Fixture f;
  // The handler's 0 stops the delivery, hence the answer false and the untouched child, yet the
  // container still ends up marked as fired.
  EXPECT_FALSE(f.container->fireTo({.directions = FireToChildren | FireToParents,
                                    .signalHandler = [](Neuron*, float) { return 0.0f; },
                                    .signalOperator = SignalAdd,
                                    .number = 1,
                                    .signal = 1.0f}));
  EXPECT_TRUE(f.container->checkFlags(NeuronFired));
  EXPECT_EQ(f.child->stimulation(), 0.0f);

  // A dendriform handler gets the single-neuron rule: maximum with n = 0 does not take.
  f.child->setStimulation(-1, 0);
  // The container still carries its fired mark from the call above, and a direct fireTo delivers
  // all the same. The answer is true although the child keeps its value: it tells that a signal
  // was sent, not that a receiver took it.
  EXPECT_TRUE(f.container->fireTo({.directions = FireToChildren,
                                   .signalOperator = SignalMaximum,
                                   .number = 1,
                                   .signal = -2.0f,
                                   .dendriformHandler = [](Neuron*, const DendriformEntry*, void*) { return true; }}));
  EXPECT_EQ(f.child->stimulation(), -1.0f);
  // Without a handler the pool rule takes it.
  EXPECT_TRUE(fireNeuronToDendriforms(f.container.get(), {.directions = FireToChildren,
                                                           .signalOperator = SignalMaximum,
                                                           .number = 1,
                                                           .signal = -2.0f}));
  // -2 is below the old -1, so only the rule for a number of 0 can have let it in.
  EXPECT_EQ(f.child->stimulation(), -2.0f);
  EXPECT_EQ(f.child->numberOfStimulations(), 1u);
}

// Continuous firing that adds the signal, keeping the firing neuron's stimulation.
constexpr FiringOptions kAdd{.stimulationMode = StimulationKeep, .decreaseFactor = 1, .signalOperator = SignalAdd};

TEST(FiringTest, WillFireAndContinuousRange) {
  auto net = NeuralNet::neuralNet();
  // top → middle → leaf, each link counter 1.
  Ref<Neuron> top = net->createContainer(), middle = net->createContainer();
  Ref<Neuron> leaf = net->createNeuronWithString(QStringLiteral("leaf"));
  top->connectChildToContainer(middle.get(), 1);
  middle->connectChildToContainer(leaf.get(), 1);

  // Puts all three neurons back to rest and arms only the top, so whatever middle and leaf hold
  // afterwards came from the one firing that follows.
  auto reset = [&] {
    net->resetStimulationAndFiredState(true);
    top->setStimulation(1.0f, 1);
  };
  reset();
  EXPECT_TRUE(top->fireChildrenContinuous(kAdd, 1));
  EXPECT_EQ(middle->stimulation(), 1.0f);
  EXPECT_EQ(leaf->stimulation(), 0.0f);  // range 1: direct children only

  reset();
  top->fireChildrenContinuous(kAdd, 2);
  EXPECT_EQ(leaf->stimulation(), 1.0f);  // middle ended above the threshold 0.5 and fired on

  reset();
  top->setStimulation(0.5f, 1);  // receivers exactly at the threshold do not fire
  // A range of -1 sets no limit on depth, so the leaf's 0 below is due to the threshold and not to
  // the range.
  top->fireChildrenContinuous(kAdd, -1);
  EXPECT_EQ(middle->stimulation(), 0.5f);
  EXPECT_EQ(leaf->stimulation(), 0.0f);
  // With range 0 not even the direct children are reached, and the answer is false.
  EXPECT_FALSE(top->fireChildrenContinuous(kAdd, 0));

  // 100 is far above the threshold, so the blocked flag alone decides the two willFire answers
  // below.
  middle->setStimulation(100.0f, 1, false);
  middle->setFlags(NeuronFireBlocked);
  EXPECT_FALSE(middle->willFire());
  middle->clearFlags(NeuronFireBlocked);
  EXPECT_TRUE(middle->willFire());
}

TEST(FiringTest, ContinuousFiringStopFlagAndDeepChains) {
  auto net = NeuralNet::neuralNet();
  Ref<Neuron> top = net->createContainer();
  Ref<Neuron> a = net->createContainer(), b = net->createContainer();
  top->connectChildToContainer(a.get(), 1);
  top->connectChildToContainer(b.get(), 1);
  top->setStimulation(1.0f, 1);
  // The handlers are plain function pointers, which a lambda with captures cannot become; the
  // counter therefore travels through the context pointer.
  int calls = 0;
  top->fireChildrenContinuous({.neuronHandler =
                                   [](FiringRecord*, uint64_t depth, bool* stop, void* context) {
                                     ++*static_cast<int*>(context);
                                     // The first neuron offered is a direct child at depth 1: the
                                     // top, where the walk starts, is not passed to the handler.
                                     EXPECT_EQ(depth, 1u);
                                     *stop = true;
                                     return false;
                                   },
                               .context = &calls,
                               .stimulationMode = StimulationKeep,
                               .decreaseFactor = 1,
                               .signalOperator = SignalAdd},
                              -1);
  EXPECT_EQ(calls, 1);  // the walk ended after the first target

  // A chain of 100,000 containers fires to its end without exhausting the stack.
  std::vector<Ref<Neuron>> chain{net->createContainer()};
  for (int i = 0; i < 100000; ++i) {
    chain.push_back(net->createContainer());
    // The new container is already at the back, so its parent is the one before it, at size() - 2.
    chain[chain.size() - 2]->connectChildToContainer(chain.back().get(), 1);
  }
  chain.front()->setStimulation(1.0f, 1);
  chain.front()->fireChildrenContinuous(
      {.stimulationMode = StimulationKeep, .decreaseFactor = 1, .signalOperator = SignalSet}, -1);
  // Set hands on the same 1.0 at each link, so the last container holds it only if every one
  // before it fired.
  EXPECT_EQ(chain.back()->stimulation(), 1.0f);
}

TEST(FiringTest, NetCycles) {
  auto net = NeuralNet::neuralNet();
  Ref<Neuron> top = net->createContainer(), middle = net->createContainer();
  Ref<Neuron> leaf = net->createNeuronWithString(QStringLiteral("leaf"));
  top->connectChildToContainer(middle.get(), 1);
  middle->connectChildToContainer(leaf.get(), 1);

  net->resetStimulationAndFiredState(true);
  top->setStimulation(1.0f, 1);
  // A cycle collects its ready neurons before it delivers. Middle gets its signal after the
  // collection of cycle 0, so it could fire in cycle 1 at the earliest, which the limit of 1 rules
  // out.
  net->fireTo({.directions = FireToChildren,
               .stimulationMode = StimulationKeep,
               .decreaseFactor = 1,
               .signalOperator = SignalAdd,
               .maxCycles = 1});
  EXPECT_EQ(middle->stimulation(), 1.0f);
  EXPECT_EQ(leaf->stimulation(), 0.0f);  // one cycle: middle stays unfired

  net->resetStimulationAndFiredState(true);
  top->setStimulation(1.0f, 1);
  std::vector<std::pair<uint64_t, Neuron*>> fired;
  net->fireTo({.directions = FireToChildren,
               .neuronHandler =
                   [](FiringRecord* r, uint64_t cycle, bool*, void* context) {
                     EXPECT_EQ(r->value, 1.0f);  // the record keeps the value the clear removes
                     static_cast<std::vector<std::pair<uint64_t, Neuron*>>*>(context)->emplace_back(cycle, r->neuron);
                     return true;
                   },
               .context = &fired,
               .stimulationMode = StimulationClear,
               .decreaseFactor = 1,
               .signalOperator = SignalAdd});
  // One neuron per cycle, in chain order. The leaf is collected in cycle 2 as well, though it has
  // no children to deliver to.
  EXPECT_EQ(fired, (std::vector<std::pair<uint64_t, Neuron*>>{{0, top.get()}, {1, middle.get()}, {2, leaf.get()}}));
  EXPECT_EQ(top->stimulation(), 0.0f);  // cleared when collected, its record still carried 1.0

  // Add in both directions re-arms container and child each cycle: the
  // cycles still end.
  net->resetStimulationAndFiredState(true);
  top->setStimulation(1.0f, 1);
  // In cycle 0 top sends 1 to middle; in cycle 1 middle sends 1 back, which lifts top to 2 and
  // clears its fired mark, so it is ready again. With maxCycles left at 0, the limit of room + 1
  // cycles ends this.
  net->fireTo({.directions = FireToChildren | FireToParents,
               .stimulationMode = StimulationKeep,
               .decreaseFactor = 1,
               .signalOperator = SignalAdd});
  EXPECT_GT(top->stimulation(), 1.0f);

  // A handler that refuses and stops: nothing fires.
  net->resetStimulationAndFiredState(true);
  top->setStimulation(1.0f, 1);
  net->fireTo({.directions = FireToChildren,
               .neuronHandler =
                   [](FiringRecord*, uint64_t, bool* stop, void*) {
                     *stop = true;
                     return false;
                   },
               .stimulationMode = StimulationKeep,
               .decreaseFactor = 1,
               .signalOperator = SignalAdd});
  // Top was the only stimulated neuron, so dropping its record leaves nothing to deliver.
  EXPECT_EQ(middle->stimulation(), 0.0f);

  // Stimulating a pool with a handler answering 0 changes nothing.
  net->resetStimulationAndFiredState(true);
  Ref<Atomic> value = AtomicString::newWithString(QStringLiteral("leaf"));
  net->stimulateAtomicsOfType(StringType, {value.get()}, [](Neuron*, const Atomic*, void*) { return 0.0f; }, nullptr,
                              SignalAdd);
  EXPECT_EQ(leaf->stimulation(), 0.0f);
  // The same value listed twice stimulates the leaf twice: the first average gives 2 with number
  // 1, the second (2·1 + 2) / 2 = 2 with number 2.
  net->stimulateAtomicsOfType(StringType, {value.get(), value.get()},
                              [](Neuron*, const Atomic*, void*) { return 2.0f; }, nullptr, SignalAverage);
  EXPECT_EQ(leaf->stimulation(), 2.0f);
  EXPECT_EQ(leaf->numberOfStimulations(), 2u);
}

TEST(FiringTest, DendriformPoolAnalogy) {
  auto net = NeuralNet::neuralNet();
  Ref<Neuron> a = net->createContainer(), b = net->createContainer(), c = net->createContainer();
  Ref<Neuron> x = net->createNeuronWithString(QStringLiteral("x")), y = net->createNeuronWithString(QStringLiteral("y"));
  // Only the containers get the flag asked for below; x and y do not.
  for (Neuron* n : {a.get(), b.get(), c.get()}) n->setUserFlags(1);
  a->connectChildToContainer(x.get(), 2);
  a->connectChildToContainer(y.get(), 1);
  b->connectChildToContainer(x.get(), 2);
  b->connectChildToContainer(y.get(), 1);
  c->connectChildToContainer(x.get(), 1);
  for (bool relative : {false, true}) {
    auto result = net->neuronsWithUserFlags(1, 0, relative, a.get(), 0.2f);
    // An assertion rather than an expectation, since the lines below index both results.
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0]->neuron(), b.get());  // identical pool: 1.0, the source itself never listed
    EXPECT_FLOAT_EQ(result[0]->signal(), 1.0f);
    // C shares only x with a. That is one of a's two entries, 0.5, or, counted by a's link
    // counters, 2 of 3.
    EXPECT_FLOAT_EQ(result[1]->signal(), relative ? 2.0f / 3.0f : 0.5f);
  }
}

TEST(FiringTest, SwapOutKeepsChangedNeurons) {
  auto net = NeuralNet::neuralNet();
  Ref<Neuron> top = net->createContainer();
  Ref<Neuron> leaf = net->createNeuronWithString(QStringLiteral("leaf"));
  top->connectChildToContainer(leaf.get(), 1);
  net->swapOut();  // nothing written yet: every neuron is marked changed and stays
  EXPECT_FALSE(top->swappedOut());
  EXPECT_EQ(top->numberOfChildren(), 1u);
  net->garbageCollect();
  // 10·1 % 16 is 10, so the condition holds and the expected size is count + 1: the pool keeps one
  // spare slot after the collection.
  EXPECT_EQ(top->childrenPool()->size, top->childrenPool()->count + (10 * 1 % 16 == 10 ? 1u : 0u));
}

}  // namespace
}  // namespace orvix::engine
