/*
 * Tests pools, walks and semantic searches on small nets whose scores can be worked out by hand.
 * Net builds words and containers and keeps references to them; user flags decide which neurons a
 * walk accepts, and names turns a pool into strings that show its order and counts. Pools are
 * freed before the same variable is filled again.
 */
#include "engine/context_pools.h"

#include <QStringList>
#include <gtest/gtest.h>

#include "engine/neural_net.h"
#include "engine/signal_neuron.h"

namespace orvix::engine {
namespace {

struct Net {
  std::unique_ptr<NeuralNet> net = NeuralNet::neuralNet();
  std::vector<Ref<Neuron>> keep;
  // Members are destroyed in reverse order, which would release `keep` first. The explicit reset
  // ends the net while the references are still held.
  ~Net() { net.reset(); }
  Neuron* word(const char* text, uint16_t flags = 1) {
    keep.push_back(net->createNeuronWithString(QString::fromLatin1(text)));
    keep.back()->setUserFlags(flags);
    return keep.back().get();
  }
  // Words carry flag 1 by default and containers get none, so a walk with flag 1 collects words
  // and passes through containers.
  Neuron* container(std::vector<std::pair<Neuron*, uint64_t>> children, uint16_t flags = 0) {
    keep.push_back(net->createContainer());
    for (auto& [child, count] : children) keep.back()->connectChildToContainer(child, count);
    if (flags) keep.back()->setUserFlags(flags);
    return keep.back().get();
  }
};

// A pair prints as name and number, such as X3; a plain pool gives one name per occurrence, in
// pool order.
QStringList names(const ContextPool& pool) {
  QStringList out;
  for (uint64_t i = 0; i < pool.count; ++i) {
    if (pool.pairs) {
      auto& e = static_cast<ContextPoolPair*>(pool.pool)[i];
      out << e.neuron->string() + QString::number(e.number);
    } else {
      out << static_cast<Neuron**>(pool.pool)[i]->string();
    }
  }
  return out;
}

TEST(ContextPoolsTest, PoolsAndTheirAnalogy) {
  Net n;
  Neuron *x = n.word("X"), *y = n.word("Y"), *z = n.word("Z");
  Neuron* list[] = {x, y, x, z, x};
  ContextPool pool;
  EXPECT_EQ(createContextPool(&pool, list, 5), 3u);
  EXPECT_EQ(list[0], x);
  EXPECT_EQ(list[1], y);
  EXPECT_EQ(list[2], z);
  EXPECT_EQ(names(pool), QStringList({"X3", "Y1", "Z1"}));
  EXPECT_EQ(pool.total, 5u);
  freeContextPool(&pool);

  ContextPool a, b;
  newContextPool(&a, true);
  newContextPool(&b, true);
  // X has 3 of 4 in a and 1 of 2 in b, and nothing else is shared: min(0.75, 0.5) = 0.5. Each pool
  // has its own stamp and is filled completely before the other.
  addResultToContextPool(&a, x, 1, 3);
  addResultToContextPool(&a, y, 1, 1);
  addResultToContextPool(&b, x, 2, 1);
  addResultToContextPool(&b, z, 2, 1);
  EXPECT_FLOAT_EQ(analogyBetweenContextPool(&a, &b, nullptr), 0.5f);
  ContextPool p, q;
  newContextPool(&p, false);
  newContextPool(&q, false);
  // Both hold x twice and y once in different order: 2/3 + 1/3 = 1.0, so order has no influence.
  for (Neuron* m : {x, y, x}) add1ResultToContextPool(&p, m, 1);
  for (Neuron* m : {x, x, y}) add1ResultToContextPool(&q, m, 2);
  EXPECT_FLOAT_EQ(analogyBetweenContextPool(&p, &q, nullptr), 1.0f);
  EXPECT_EQ(analogyBetweenContextPool(&p, &a, nullptr), 0.0f);  // mixed kinds
  for (ContextPool* c : {&a, &b, &p, &q}) freeContextPool(c);
}

TEST(ContextPoolsTest, ChildrenParentsAndNeighbours) {
  Net n;
  Neuron* g = n.word("G");
  Neuron* c = n.container({{g, 2}}, 0x4);
  Neuron* top = n.container({{c, 3}});
  ContextPool pool;
  ASSERT_TRUE(getContextPoolOfChildren(top, &pool, uint64_t(1), true));
  EXPECT_EQ(pool.total, 6u);  // 3 × 2 occurrences of G
  freeContextPool(&pool);
  ASSERT_TRUE(getContextPoolOfChildren(top, &pool, uint64_t(1), false));  // C not accepted: walked into
  EXPECT_EQ(pool.total, 6u);
  freeContextPool(&pool);
  // Flags 0x5 accept both C (0x4) and G (1). The walk stops at C, leaving its 3 occurrences
  // instead of G's 6.
  ASSERT_TRUE(getContextPoolOfChildren(top, &pool, uint64_t(0x5), false));  // C accepted: no deeper
  EXPECT_EQ(pool.total, 3u);
  EXPECT_EQ(static_cast<Neuron**>(pool.pool)[0], c);
  freeContextPool(&pool);
  EXPECT_FLOAT_EQ(semanticAnalogyOfChildren(top, uint64_t(1), true, top, nullptr), 1.0f);
  // No child has flag 0x10, so the context is empty and scores 0 even against itself.
  EXPECT_EQ(semanticAnalogyOfChildren(top, uint64_t(0x10), true, top, nullptr), 0.0f);
  EXPECT_FLOAT_EQ(semanticAnalogyOfParents(g, uint64_t(0x4), true, g, nullptr), 1.0f);

  Net s;
  Neuron *a = s.word("A"), *b = s.word("B"), *r = s.word("R"), *cc = s.word("C"), *d = s.word("D", 2),
         *e = s.word("E");
  s.container({{a, 1}, {b, 1}, {r, 1}, {cc, 1}, {d, 1}, {e, 1}});
  struct Case {
    bool forward;
    uint64_t flags;
    QStringList expected;
  };
  // With flags 3 the left side comes first, nearest first, then the right. With flags 1, D (flag
  // 2) is passed over without using up the distance, so E takes its place.
  for (const Case& k : {Case{false, 3, {"B", "A", "C", "D"}}, Case{true, 3, {"C", "D"}}, Case{true, 1, {"C", "E"}}}) {
    ASSERT_TRUE(getContextPoolOfNeuronsInRange(r, &pool, 1, 2, k.forward, k.flags));
    EXPECT_EQ(names(pool), k.expected);
    freeContextPool(&pool);
  }
  Neuron* lonely = s.word("L");
  EXPECT_FALSE(getContextPoolOfNeuronsInRange(lonely, &pool, 1, 2, false, 3));
  EXPECT_EQ(semanticAnalogyToNeuron(lonely, r, 1, 2, 3, nullptr), 0.0f);
  EXPECT_FLOAT_EQ(semanticAnalogyToNeuron(r, r, 1, 2, 3, nullptr), 1.0f);
}

TEST(ContextPoolsTest, SemanticSearches) {
  Net n;
  Neuron *a = n.word("a"), *b = n.word("b"), *c = n.word("c");
  Neuron* target = n.container({{a, 1}, {b, 1}}, 0x8);
  Neuron* same = n.container({{b, 1}, {a, 1}}, 0x8);
  Neuron* half = n.container({{a, 1}, {c, 1}}, 0x8);
  n.container({{c, 2}}, 0x8);
  // `same` holds the target's words in another order and scores 1.0; `half` shares only a,
  // min(1/2, 1/2) = 0.5, above the 0.4 limit. The container with only c shares nothing and drops
  // out.
  auto result = n.net->containersWithUserFlags(0x8, 1, true, target, {.above = 0.4f});
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0]->neuron(), target);
  EXPECT_EQ(result[1]->neuron(), same);
  EXPECT_FLOAT_EQ(result[1]->signal(), 1.0f);
  EXPECT_EQ(result[2]->neuron(), half);
  EXPECT_FLOAT_EQ(result[2]->signal(), 0.5f);
  EXPECT_TRUE(n.net->containersWithUserFlags(0x8, 0, true, target, {.above = 0.4f}).empty());
  // Words by the containers above them: a and b share both, c one of a's.
  auto words = n.net->neuronsWithUserFlags(uint64_t(1), uint64_t(0x8), true, a, {.above = 0.3f});
  // a lies in three flagged containers and b in two of them, so b scores min(1/3, 1/2) twice,
  // about 0.67.
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words[0]->neuron(), a);
  EXPECT_EQ(words[1]->neuron(), b);

  // Neighbours inside given texts: x and y stand between the same words.
  Neuron *x = n.word("x"), *y = n.word("y"), *p = n.word("p"), *q = n.word("q");
  Neuron* t1 = n.container({{p, 1}, {x, 1}, {q, 1}});
  Neuron* t2 = n.container({{p, 1}, {y, 1}, {q, 1}});
  // At distance 1 both x and y have the context p, q, so y scores 1/2 + 1/2 = 1.0. p and q have
  // only x and y beside them, share nothing with that context and stay out.
  auto near = n.net->neuronsWithSemanticAnalogyToNeuron(x, {t1, t2}, 1, 1, {.above = 0.5f});
  ASSERT_TRUE(near);
  ASSERT_EQ(near->size(), 2u);
  EXPECT_EQ((*near)[0]->neuron(), x);
  EXPECT_EQ((*near)[1]->neuron(), y);
  EXPECT_FLOAT_EQ((*near)[1]->signal(), 1.0f);
  EXPECT_FALSE(n.net->neuronsWithSemanticAnalogyToNeuron(x, std::vector<Neuron*>{}, 1, 1, {.above = 0.5f}));
}

}  // namespace
}  // namespace orvix::engine
