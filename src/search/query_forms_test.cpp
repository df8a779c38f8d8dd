// The forms of a query and the records each answers, evaluated over an
// index's text net both ways the evaluation checks a phrase or a proximity:
// from the contents' children, and from a table of word positions (as the
// application's index supplies one). The text matcher answers alike.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/neuron.h"
#include "search/query_evaluation.h"
#include "search/query_matching.h"
// The index is built the way the robot builds it.
#include "storage/testing/index_test_support.h"

namespace orvix::storage {
namespace {

using search::QueryTerms;

// Word positions read from the content itself: each child of the content,
// repeated by its counter, is one slot.
class ChildrenPositions final : public search::WordPositionSource {
 public:
  bool selectContent(Neuron* content) override {
    slots_.clear();
    engine::swapInIfNeeded(content);
    const engine::DendriformPool* pool = content->childrenPool();
    if (!pool) return false;
    for (uint32_t i = 0; i < pool->count; ++i)
      for (uint16_t r = 0; r < engine::poolCounter(*pool, i); ++r) slots_.push_back(engine::poolNeuron(*pool, i));
    ++selections_;
    return true;
  }
  uint32_t numberOfSlots() override { return uint32_t(slots_.size()); }
  bool appendPositionsOfWord(const Neuron* word, std::vector<uint32_t>& out) override {
    for (uint32_t i = 0; i < slots_.size(); ++i)
      if (slots_[i] == word) out.push_back(i);
    return true;
  }
  int selections() const { return selections_; }

 private:
  std::vector<const Neuron*> slots_;
  int selections_ = 0;
};

// alpha and beta stand 1, 2, 3 and 4 slots apart (two words between are
// three slots), in either order.
const char* const Texts[] = {
    "alpha beta",           "alpha one beta",       "alpha one two beta",   "alpha one two three beta",
    "beta one two alpha",   "beta one two three alpha", "gamma delta",     "alpha gamma",
    "beta gamma delta",
};

TEST(QueryForms, EachFormAnswersItsRecordsFromContentsAndFromPositions) {
  IndexBuilder b;
  for (const char* t : Texts) ASSERT_NE(b.addRecord({.title = t, .text = t}), nullptr);
  ASSERT_TRUE(b.finish());
  engine::NeuralNet* text = b.vesmor().net(TextNet);
  ASSERT_TRUE(text->indexed());

  const struct {
    const char* query;
    QStringList records;
  } cases[] = {
      // AND, OR, NOT
      {"alpha AND beta",
       {"alpha beta", "alpha one beta", "alpha one two beta", "alpha one two three beta", "beta one two alpha",
        "beta one two three alpha"}},
      {"gamma OR delta", {"alpha gamma", "beta gamma delta", "gamma delta"}},
      {"alpha AND NOT beta", {"alpha gamma"}},
      {"gamma AND NOT alpha", {"beta gamma delta", "gamma delta"}},
      // AND NOT of a single term inside a group
      {"(alpha AND NOT one) OR delta", {"alpha beta", "alpha gamma", "beta gamma delta", "gamma delta"}},
      {"gamma (delta AND NOT beta)", {"gamma delta"}},
      {"delta OR (alpha AND NOT beta)", {"alpha gamma", "beta gamma delta", "gamma delta"}},
      {"(gamma OR two) AND NOT beta", {"alpha gamma", "gamma delta"}},
      {"(beta AND NOT gamma) AND NOT three", {"alpha beta", "alpha one beta", "alpha one two beta", "beta one two alpha"}},
      {"beta AND NOT (gamma OR one)", {"alpha beta"}},
      // NEAR, BEFORE and AFTER at n - 1, n and n + 1 slots (n = 3)
      {"alpha NEAR/3 beta", {"alpha beta", "alpha one beta", "alpha one two beta", "beta one two alpha"}},
      {"beta NEAR/3 alpha", {"alpha beta", "alpha one beta", "alpha one two beta", "beta one two alpha"}},
      {"alpha NEAR/2 beta", {"alpha beta", "alpha one beta"}},
      {"alpha BEFORE/3 beta", {"alpha beta", "alpha one beta", "alpha one two beta"}},
      {"alpha AFTER/3 beta", {"beta one two alpha"}},
      {"alpha AFTER/4 beta", {"beta one two alpha", "beta one two three alpha"}},
      {"alpha NEAR/3 NOT beta", {"alpha gamma", "alpha one two three beta", "beta one two three alpha"}},
      {"(alpha NEAR/3 beta) AND NOT two", {"alpha beta", "alpha one beta"}},
      // phrases and wildcards
      {"\"one two beta\"", {"alpha one two beta"}},
      {"\"one two\"", {"alpha one two beta", "alpha one two three beta", "beta one two alpha", "beta one two three alpha"}},
      {"\"two one\"", {}},
      {"gam*", {"alpha gamma", "beta gamma delta", "gamma delta"}},
      {"al* AND NOT be*", {"alpha gamma"}},
      {"del* OR thr*", {"alpha one two three beta", "beta gamma delta", "beta one two three alpha", "gamma delta"}},
  };
  // The search keys go on from one evaluation to the next, as the
  // application's do: a key used again would find the marks of an earlier
  // evaluation.
  uint32_t key1 = 1, key2 = 0x10000;
  for (const bool byPositions : {false, true}) {
    SCOPED_TRACE(byPositions ? "from a table of word positions" : "from the contents");
    ChildrenPositions positions;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.query);
      search::QueryEvaluation q;
      q.minCharacters = 1;
      if (byPositions) q.positions = &positions;
      const QueryTerms terms = QueryTerms::queryTermsWithWildcard(QString::fromUtf8(c.query));
      const std::optional<search::RecordSet> r = search::findQueryTerm({text}, terms, true, q, &key1, &key2);
      QStringList found;
      if (r)
        for (Neuron* n : *r) found << asRecord(n)->title();
      found.sort();
      QStringList expected = c.records;
      expected.sort();
      EXPECT_EQ(found.join(u'|').toStdString(), expected.join(u'|').toStdString());
      if (!byPositions) {
        QStringList matched;
        for (const char* t : Texts)
          if (search::matchesStringUsingComparison(terms, QString::fromUtf8(t), 3)) matched << QString::fromUtf8(t);
        matched.sort();
        EXPECT_EQ(matched.join(u'|').toStdString(), expected.join(u'|').toStdString()) << "the text matcher";
      }
    }
    if (byPositions) {
      EXPECT_GT(positions.selections(), 0) << "the positions were never read";
    }
  }
}

}  // namespace
}  // namespace orvix::storage
