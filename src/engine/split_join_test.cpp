/*
 * Builds small containers from single-character neurons, splits and joins them, and compares the
 * resulting child layout and the text spelled by the leaves with what is expected. One neuron per
 * character is kept and reused, so equal stretches in different containers consist of the same
 * children and can be matched. Layout checks show how a container was divided, while leaf checks
 * show that its content stayed the same. The pool check adds that both sides of the links still
 * agree. Fixed cases come first, then random series of splits and joins.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/testing/engine_test_support.h"
#include "engine/neural_net.h"

namespace orvix::engine {
namespace {

struct Letters {
  std::unique_ptr<NeuralNet> net = NeuralNet::neuralNet();
  std::map<QChar, Ref<Neuron>> letters;
  std::vector<Ref<Neuron>> containers;
  Letters() { net->setMinSplitLen(2); }
  // Members are destroyed in reverse order, which would release the references first. The explicit
  // reset makes the net go while both collections still hold theirs.
  ~Letters() { net.reset(); }
  Neuron* letter(QChar c) {
    // The reference points into the map, so the assignment below fills the slot that the lookup
    // has just added for a new character.
    auto& n = letters[c];
    if (!n) n = net->createNeuronWithString(QString(c));
    return n.get();
  }
  Neuron* container(const QString& text) {
    std::vector<Neuron*> sequence;
    for (QChar c : text) sequence.push_back(letter(c));
    // The second "ABC" of the whole-container test must be a neuron of its own, because it is
    // expected to end up with the first one as its child.
    containers.push_back(net->createContextWithNeurons(sequence, ContextLinkChildren | ContextLinkParents | ContextAlwaysCreate, 0));
    return containers.back().get();
  }
};

// The children as letters and sub-containers: "S" for any atomless child.
QString shape(Neuron* c) {
  QString out;
  for (uint64_t i = 0; i < c->childrenPool()->count; ++i) {
    Neuron* e = poolNeuron(*c->childrenPool(), i);
    // A counter of 1 is left out, so a sub-container entered once gives "S" and one repeated three
    // times in a single entry gives "S3".
    out += (e->atomic() ? e->string() : QStringLiteral("S")) + (poolCounter(*c->childrenPool(), i) > 1 ? QString::number(poolCounter(*c->childrenPool(), i)) : QString());
    out += QLatin1Char(' ');
  }
  return out.trimmed();
}

QString leaves(Neuron* c) {
  std::vector<Neuron*> out;
  copyAtomicsOfContainer(c, out);
  QString s;
  for (Neuron* n : out) s += n->string();
  return s;
}

TEST(SplitJoinTest, RepeatedStretchBecomesASplitContainer) {
  Letters l;
  Neuron* c = l.container("ABCDXABCDY");
  l.net->splitContainer(c, false, nullptr, nullptr);
  EXPECT_EQ(shape(c), QStringLiteral("S X S Y"));
  Neuron* s = poolNeuron(*c->childrenPool(), 0);
  EXPECT_EQ(shape(s), QStringLiteral("A B C D"));
  ASSERT_EQ(s->parentsPool()->count, 1u);
  // The two children entries for the stretch count 1 each, but the child names its container in
  // one parents entry holding the sum, 2.
  EXPECT_EQ(poolCounter(*s->parentsPool(), 0), 2u);
  EXPECT_TRUE(s->checkFlags(NeuronSplitContainer));
  EXPECT_TRUE(s->checkFlags(NeuronPartialContainer));
  EXPECT_EQ(leaves(c), QStringLiteral("ABCDXABCDY"));
  EXPECT_TRUE(testing::poolFaults({l.net.get()}).empty());

  Letters r;
  Neuron* abab = r.container("ABABAB");
  r.net->splitContainer(abab, false, nullptr, nullptr);
  // The three AB stretches are adjacent, so they share one children entry with counter 3.
  EXPECT_EQ(shape(abab), QStringLiteral("S3"));
  EXPECT_EQ(leaves(abab), QStringLiteral("ABABAB"));
  EXPECT_TRUE(testing::poolFaults({r.net.get()}).empty());
}

TEST(SplitJoinTest, WholeContainersTakeTheStretchsPlace) {
  Letters l;
  Neuron* p = l.container("ABC");
  Neuron* c = l.container("XABCY");
  // Taken after both containers exist, so an equal number later shows that the split reused the
  // first one.
  uint64_t before = l.net->numberOfMetaNeurons();
  l.net->splitContainer(c, false, nullptr, nullptr);
  EXPECT_EQ(shape(c), QStringLiteral("X S Y"));
  EXPECT_EQ(poolNeuron(*c->childrenPool(), 1), p);
  EXPECT_TRUE(p->checkFlags(NeuronPartialContainer));
  EXPECT_EQ(l.net->numberOfMetaNeurons(), before);  // nothing new

  Neuron* same = l.container("ABC");
  l.net->splitContainer(same, false, nullptr, nullptr);
  EXPECT_EQ(shape(same), QStringLiteral("S"));
  EXPECT_EQ(poolNeuron(*same->childrenPool(), 0), p);
  EXPECT_TRUE(testing::poolFaults({l.net.get()}).empty());

  Letters shortOne;
  // One letter is below the minimum split length of 2 set by the constructor.
  Neuron* ab = shortOne.container("A");
  shortOne.net->splitContainer(ab, false, nullptr, nullptr);
  EXPECT_EQ(shape(ab), QStringLiteral("A"));
}

TEST(SplitJoinTest, JoinPutsBackWhatIsUsedOnce) {
  Letters l;
  Neuron* c = l.container("ABCDXABCDY");
  l.net->splitContainer(c, false, nullptr, nullptr);
  l.net->joinContainersWithHandler(nullptr, nullptr);
  EXPECT_EQ(shape(c), QStringLiteral("S X S Y"));  // used twice: stays
  // One use goes: the other is put back at its index.
  ASSERT_TRUE(c->disconnectChildOfContainerAtIndex(2, 1, false));
  EXPECT_EQ(shape(c), QStringLiteral("S X Y"));
  l.net->joinContainersWithHandler(nullptr, nullptr);
  EXPECT_EQ(shape(c), QStringLiteral("A B C D X Y"));
  EXPECT_EQ(l.net->numberOfSplittedContainers(), 0u);
  EXPECT_TRUE(testing::poolFaults({l.net.get()}).empty());
}

TEST(SplitJoinTest, LeavesSurviveAnySeriesOfSplitsAndJoins) {
  // The seed fixes the numbers drawn, but the map is ordered by address, so which container a
  // number picks may differ between runs.
  std::mt19937 random(11);
  uint64_t partials = 0;
  for (int round = 0; round < 30; ++round) {
    Letters l;
    std::map<Neuron*, QString> expected;
    for (int k = 0; k < 6; ++k) {
      QString text;
      int length = 2 + int(random() % 14);
      // Only A to D occur, in texts of 2 to 15 letters, which makes repeated stretches likely.
      for (int i = 0; i < length; ++i) text += QChar(u'A' + char16_t(random() % 4));
      expected[l.container(text)] = text;
    }
    l.net->setSplitMode(random() % 8);
    l.net->setDynamicSplitLen(float(random() % 3) * 0.25f);
    for (int step = 0; step < 6; ++step) {
      if (random() % 3) {
        auto it = expected.begin();
        std::advance(it, random() % expected.size());
        l.net->splitContainer(it->first, step % 2 == 0, nullptr, nullptr);
        // Adds the current total after each split, so a partial container that survives several
        // steps is counted several times.
        partials += l.net->numberOfPartialContainers();
      } else {
        l.net->joinContainersWithHandler(nullptr, nullptr);
      }
      // Checks all containers, since a join or a shared sub-container can affect others than the
      // one just split.
      for (auto& [container, text] : expected) ASSERT_EQ(leaves(container), text) << "round " << round << " step " << step;
      ASSERT_TRUE(testing::poolFaults({l.net.get()}).empty()) << round;
    }
    l.net->splitContainersWithHandler(nullptr, nullptr);
    l.net->joinContainersWithHandler(nullptr, nullptr);
    for (auto& [container, text] : expected) ASSERT_EQ(leaves(container), text) << round;
  }
  EXPECT_GT(partials, 30u);  // the series really split
}

}  // namespace
}  // namespace orvix::engine
