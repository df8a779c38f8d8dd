#include <gtest/gtest.h>

#include "engine/testing/engine_test_support.h"
#include "engine/neural_net.h"

namespace orvix::engine {
namespace {

struct Words {
  std::unique_ptr<NeuralNet> net = NeuralNet::neuralNet();
  Ref<Neuron> a = net->createNeuronWithString(QStringLiteral("a"));
  Ref<Neuron> b = net->createNeuronWithString(QStringLiteral("b"));
  Ref<Neuron> c = net->createNeuronWithString(QStringLiteral("c"));
  // The net goes first: it drops every link, so no linked neuron is ever
  // refused deallocation.
  ~Words() { net.reset(); }
};

QString children(Neuron* n) {
  QString out;
  for (uint64_t i = 0; i < n->childrenPool()->count; ++i)
    out += poolNeuron(*n->childrenPool(), i)->string() + QString::number(poolCounter(*n->childrenPool(), i)) + " ";
  return out.trimmed();
}
QString parents(Neuron* n) {
  QString out;
  for (uint64_t i = 0; i < n->parentsPool()->count; ++i) out += QString::number(poolCounter(*n->parentsPool(), i)) + " ";
  return out.trimmed();
}

TEST(ContainersTest, ModeTable) {
  struct Case {
    const char* sequence;
    uint64_t mode;
    const char* children;
    const char* parentsOfA;
  };
  const Case cases[] = {
      {"abc", 0x0114, "a1 b1 c1", "1"},
      {"aab", 0x0014, "a2 b1", "2"},
      {"aab", 0x001C, "a2 b1", "2"},
      {"aba", 0x0014, "a1 b1 a1", "2"},
      {"aba", 0x001C, "a2 b1", "2"},
      {"aba", 0x0004, "a1 b1 a1", ""},
      {"aba", 0x0010, "", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sequence << " " << std::hex << c.mode);
    Ref<Neuron> context;  // (outlives the net: a container nothing links to would be refused deallocation)
    Words w;
    std::vector<Neuron*> sequence;
    for (const char* p = c.sequence; *p; ++p) sequence.push_back(*p == 'a' ? w.a.get() : *p == 'b' ? w.b.get() : w.c.get());
    context = w.net->createContextWithNeurons(sequence, c.mode, 0);
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->isContainer());
    EXPECT_EQ(children(context.get()), QString::fromLatin1(c.children));
    EXPECT_EQ(parents(w.a.get()), QString::fromLatin1(c.parentsOfA));
    // (distinct children no longer spell the runs: such a context is not found by them)
    if (c.mode & ContextLinkParents && c.mode & ContextLinkChildren && !(c.mode & ContextDistinctChildren)) {
      EXPECT_EQ(w.net->createContextWithNeurons(sequence, c.mode, 0).get(), context.get());  // found again
      EXPECT_TRUE(testing::poolFaults({w.net.get()}).empty());
    }
  }
}

TEST(ContainersTest, SingleNeuronsAndAlwaysNew) {
  Words w;
  std::vector<Neuron*> one{w.a.get()};
  EXPECT_EQ(w.net->createContextWithNeurons(one, 0x0094, 0).get(), w.a.get());
  Ref<Neuron> holder = w.net->createContextWithNeurons(one, 0x0194, 0);
  EXPECT_NE(holder.get(), w.a.get());
  EXPECT_EQ(children(holder.get()), QStringLiteral("a1"));
  std::vector<Neuron*> container{holder.get()};
  EXPECT_EQ(w.net->createContextWithNeurons(container, 0x0014, 0).get(), holder.get());
  std::vector<Neuron*> ab{w.a.get(), w.b.get()};
  EXPECT_EQ(w.net->createContextWithNeurons(ab, 0x0000, 0).get(), w.a.get());
  Ref<Neuron> first = w.net->createContextWithNeurons(ab, 0x0154, 0);
  Ref<Neuron> second = w.net->createContextWithNeurons(ab, 0x0154, 0);
  EXPECT_NE(first.get(), second.get());

  // 70000 copies of one neuron are two runs.
  std::vector<Neuron*> many(70000, w.c.get());
  Ref<Neuron> long_ = w.net->createContextWithNeurons(many, 0x0114, 0);
  EXPECT_EQ(children(long_.get()), QStringLiteral("c65535 c4465"));
}

TEST(ContainersTest, LookupsAndSelfOrganisation) {
  Words w;
  std::vector<Ref<Neuron>> keep;
  Ref<Atomic> a = AtomicString::newWithString(QStringLiteral("a")), b = AtomicString::newWithString(QStringLiteral("b"));
  Ref<Atomic> unknown = AtomicString::newWithString(QStringLiteral("zzz"));
  EXPECT_EQ(w.net->lookupContainerEqualToAtomics({a.get(), b.get()}), nullptr);  // b has no parents
  // Three contexts that all hold a; the one with b third in a's parents.
  keep.push_back(w.net->createContextWithNeurons({w.a.get(), w.c.get()}, 0x0114, 0));
  keep.push_back(w.net->createContextWithNeurons({w.c.get(), w.a.get()}, 0x0114, 0));
  keep.push_back(w.net->createContextWithNeurons({w.a.get(), w.b.get()}, 0x0114, 0));
  EXPECT_EQ(w.net->lookupContainerEqualToAtomics({a.get(), unknown.get()}), nullptr);
  EXPECT_EQ(w.net->lookupContainerEqualToAtomics(std::vector<const Atomic*>{}), nullptr);
  // b is the rarest member: the search walks b's parents, so a's order stays.
  EXPECT_EQ(w.net->lookupContainerEqualToAtomics({a.get(), b.get()}), keep[2].get());
  w.net->setSelfOrganization(1);
  EXPECT_EQ(w.net->lookupContainerEqualToNeurons({w.c.get(), w.a.get()}), keep[1].get());
  // c (two parents) is rarer than a (three): the entry found, c's second, moved to the front.
  EXPECT_EQ(poolNeuron(*w.c->parentsPool(), 0), keep[1].get());
  EXPECT_EQ(poolNeuron(*w.a->parentsPool(), 0), keep[0].get());

  auto containers = w.net->containersWithAtomics({a.get(), a.get()});
  ASSERT_TRUE(containers);
  EXPECT_EQ(containers->size(), 3u);  // each once
  EXPECT_EQ(w.net->joinedContainersWithAtomics({a.get(), b.get()}), std::vector<Neuron*>{keep[2].get()});
  // A value without a neuron belongs to no container.
  EXPECT_TRUE(w.net->joinedContainersWithAtomics({a.get(), unknown.get()}).empty());
  EXPECT_EQ(numberOfAtomicsInContainer(keep[0].get()), 2u);
}

TEST(ContainersTest, ContextsOfValuesCreateMissingNeurons) {
  auto net = NeuralNet::neuralNet();
  Ref<Atomic> x = AtomicString::newWithString(QStringLiteral("x")), y = AtomicString::newWithString(QStringLiteral("y"));
  Ref<Neuron> context = net->createContextWithAtomics({x.get(), y.get(), y.get()}, 0x0114, 0);
  ASSERT_TRUE(context);
  EXPECT_EQ(children(context.get()), QStringLiteral("x1 y2"));
  EXPECT_EQ(net->lookupContainerEqualToAtomics({x.get(), y.get(), y.get()}), context.get());
}

}  // namespace
}  // namespace orvix::engine
