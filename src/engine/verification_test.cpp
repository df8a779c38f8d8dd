/*
 * Checks that the two ends of a link agree: the container's children pool and the child's parents
 * pool must carry the same counter. Each test links neurons normally, damages one pool by hand,
 * and then looks at what the verify calls report and what the repair or correcting call leaves
 * behind.
 */
#include "engine/verification.h"

#include <gtest/gtest.h>

#include "engine/testing/engine_test_support.h"
#include "engine/neural_net.h"

namespace orvix::engine {
namespace {

// The net is declared first because the two neurons are made from it; members are destroyed in
// reverse, so both references go before the net does.
struct Linked {
  std::unique_ptr<NeuralNet> net = NeuralNet::neuralNet();
  Ref<Neuron> container = net->createContainer();
  Ref<Neuron> child = net->createNeuronWithString(QStringLiteral("child"));
  explicit Linked(uint64_t counter) { container->connectChildToContainer(child.get(), counter); }
  DendriformPool& parents() { return *child->mutableParentsPool(); }
  std::vector<NeuralNet*> nets() { return {net.get()}; }
};

// Adds an entry on the child's side only, so the parent's children pool knows nothing of it. The
// terminator is written after the count has grown, since it belongs behind the new last entry, and
// the parent's incoming count is raised to match.
void appendParent(Neuron* child, Neuron* parent, uint16_t counter) {
  DendriformPool& pool = *child->mutableParentsPool();
  if (pool.count == pool.size) allocPoolCapacity(pool, roundedPoolCapacity(pool.count + 8));
  setPoolEntry(pool, pool.count++, parent, counter);
  writePoolTerminator(pool);
  parent->addIncomingLink();
}

TEST(VerificationTest, ConsistentLinksAndAMissingCounter) {
  Linked l(3);
  EXPECT_TRUE(verifyPoolsOfNeurons(l.nets(), true, false).empty());
  EXPECT_EQ(l.net->verifyDendriformPools(VerifyAll), 0u);
  EXPECT_EQ(l.net->verifyNeuralNetAndDendriformPools(true, true), 0u);

  // The container still says 3 for this child. Repair takes the container's side as right, so the
  // 2 becomes 3 again.
  setPoolCounter(l.parents(), 0, 2);
  auto bad = verifyPoolsOfNeurons(l.nets(), true, false);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0], l.child.get());
  EXPECT_TRUE(l.net->repairNeuralNetAndDendriformPools(true));
  EXPECT_EQ(poolCounter(l.parents(), 0), 3u);
  EXPECT_TRUE(l.child->checkFlags(NeuronDendriformsChanged));
  EXPECT_TRUE(testing::poolFaults(l.nets()).empty());
}

TEST(VerificationTest, SplitParentEntriesBalanceOut) {
  Linked l(3);
  setPoolCounter(l.parents(), 0, 1);
  // 1 + 2 equals the container's 3: sums per parent are compared, not single entries.
  appendParent(l.child.get(), l.container.get(), 2);
  for (Neuron* n : verifyPoolsOfNeurons(l.nets(), false, false)) EXPECT_NE(n, l.child.get());
  EXPECT_TRUE(repairPoolsOfNeurons(l.nets(), false, nullptr));
  ASSERT_EQ(l.parents().count, 2u);  // both entries stay
  EXPECT_EQ(poolCounter(l.parents(), 0) + poolCounter(l.parents(), 1), 3u);
  EXPECT_EQ(l.container->numberOfIncomingDendriforms(), 2u);  // the incoming count follows the entries
}

TEST(VerificationTest, RepairRemovesAStrayParentAndAddsMissingOnes) {
  Linked l(70000);  // two entries on each side: 65535 and 4465
  Ref<Neuron> stranger = l.net->createContainer();
  appendParent(l.child.get(), stranger.get(), 1);
  // The child loses its two entries for the container.
  removePoolEntry(l.parents(), 0);
  removePoolEntry(l.parents(), 0);
  // Removing pool entries leaves the container's incoming count alone, so it is lowered once for
  // each of the two entries.
  l.container->removeIncomingLink();
  l.container->removeIncomingLink();

  class Counting final : public ProgressIndicator {
   public:
    void reset(double, double maximum, double) override { this->maximum = maximum; }
    void incrementBy(double delta) override { done += delta; }
    // Starting at -1 makes the final comparison with done fail if reset is never called.
    double maximum = -1, done = 0;
  } progress;
  EXPECT_TRUE(repairPoolsOfNeurons(l.nets(), true, &progress));
  EXPECT_EQ(stranger->numberOfIncomingDendriforms(), 0u);
  ASSERT_EQ(l.parents().count, 2u);
  EXPECT_EQ(poolNeuron(l.parents(), 0), l.container.get());
  EXPECT_EQ(poolCounter(l.parents(), 0), 65535u);
  EXPECT_EQ(poolCounter(l.parents(), 1), 4465u);
  EXPECT_EQ(progress.done, progress.maximum);
  EXPECT_TRUE(testing::poolFaults(l.nets()).empty());
  EXPECT_TRUE(verifyPoolsOfNeurons(l.nets(), true, false).empty());
}

TEST(VerificationTest, PoolCountBeyondItsEntries) {
  auto net = NeuralNet::neuralNet();
  Ref<Neuron> container = net->createContainer();
  std::vector<Ref<Neuron>> words;
  for (int i = 0; i < 4; ++i) {
    words.push_back(net->createNeuronWithSigned(i));
    container->connectChildToContainer(words.back().get(), 1);
  }
  DendriformPool& children = *container->mutableChildrenPool();
  // Clears everything behind the four real entries, up to 8 bytes past the last slot, so that the
  // fifth entry claimed below is all zero.
  std::memset(children.head + 4 * DendriformEntrySize, 0, (children.size - 4) * DendriformEntrySize + 8);
  children.count = 5;
  EXPECT_EQ(net->verifyDendriformPools(VerifyAll), 1u);
  EXPECT_EQ(net->verifyDendriformPools(VerifyChanged, MetaType), 1u);
  // With the last argument true the call also corrects the pool: the count goes from 5 back to 4.
  verifyPoolsOfNeurons({net.get()}, true, true);
  EXPECT_EQ(children.count, 4u);
  EXPECT_EQ(net->verifyDendriformPools(VerifyAll), 0u);
}

}  // namespace
}  // namespace orvix::engine
