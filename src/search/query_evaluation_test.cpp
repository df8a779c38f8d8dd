/*
 * Builds small indexes with IndexBuilder and checks query evaluation against hand-computed scores,
 * expected record titles and the plain text matcher. The key tests put both counters at their
 * limits, where validateFindQueryTermKeys restarts them and clears old marks. TinyIndex fixes
 * occurrences and children weights by hand so that each score can be worked out on paper. Key
 * counters persist across the queries of one test, because a reused key would meet marks that an
 * earlier query left in the neurons. The last tests check the limit rules and signal
 * normalisations of the see-also search on known weights and short texts.
 */
#include "search/query_evaluation.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "search/kognar_neuron.h"
#include "search/query_matching.h"
#include "search/see_also.h"
// The test index (and with it the index's nets and records) is built the way
// the robot builds it.
#include "storage/testing/index_test_support.h"

namespace orvix::storage {
namespace {

using search::QueryTerms;

// After 0x0F the next value would be 0x10, which ends in hex 0, so the counter moves on to 0x11
// and 0x10 is never handed out.
TEST(SearchKeys, AdvanceAndRestart) {
  uint32_t key = 0x0E;
  std::vector<uint32_t> taken;
  for (int i = 0; i < 4; ++i) taken.push_back(search::takeSearchKey(&key));
  EXPECT_EQ(taken, (std::vector<uint32_t>{0x0E, 0x0F, 0x11, 0x12}));

  IndexBuilder b;
  ASSERT_NE(b.addRecord({.title = "t", .text = "alpha beta"}), nullptr);
  std::vector<engine::NeuralNet*> nets;
  for (uint64_t i = 0; i < VesmorNetCount; ++i) nets.push_back(b.vesmor().net(i));
  engine::Neuron* word = nets[TextNet]->lookupNeuronWithString(QStringLiteral("alpha"));
  ASSERT_NE(word, nullptr);
  // One mark of each kind is planted, a scratch key on a word and a stimulation on the root, so
  // that each case shows which restart clears which mark.
  search::asKognar(word)->tempData.key = 0x12340001;
  b.vesmor().root()->setStimulation(2.0f, 5);
  // Both limits are tested from each side. key2 restarts only when strictly above 0x7FFF0000, so
  // that value itself stays and 0x7FFF0001 becomes 0x10000. key1 restarts once its top bit is set,
  // so 0x7FFFFFFF stays and 0x80000000 becomes 1. Each restart leaves the other kind of mark
  // alone.
  struct {
    uint32_t key1, key2, key1After, key2After;
    bool clearsKeys, clearsStimulation;
  } cases[] = {
      {1, 0x7FFF0000, 1, 0x7FFF0000, false, false},
      {1, 0x7FFF0001, 1, 0x10000, true, false},
      {0x7FFFFFFF, 0x10000, 0x7FFFFFFF, 0x10000, false, false},
      {0x80000000, 0x10000, 1, 0x10000, false, true},
  };
  for (auto& c : cases) {
    uint32_t k1 = c.key1, k2 = c.key2;
    search::validateFindQueryTermKeys(nets, &k1, &k2);
    EXPECT_EQ(k1, c.key1After);
    EXPECT_EQ(k2, c.key2After);
    EXPECT_EQ(search::asKognar(word)->tempData.key == 0, c.clearsKeys);
    EXPECT_EQ(b.vesmor().root()->stimulation() == 0.0f, c.clearsStimulation);
    // Both marks are planted again, since a case that expects a mark to survive would otherwise
    // fail on what the case before it cleared.
    search::asKognar(word)->tempData.key = 0x12340001;
    b.vesmor().root()->setStimulation(2.0f, 5);
  }
}

// A record whose text holds the one-letter word x twice: the word's weight
// is 1 (one occurrence in one table, length 1), the content's children
// weight is set by hand.
class TinyIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = builder_.addRecord({.title = "x", .text = "x x"});
    ASSERT_NE(record_, nullptr);
    Vesmor& v = builder_.vesmor();
    word_ = search::asKognar(v.net(TextNet)->lookupNeuronWithString(QStringLiteral("x")));
    ASSERT_NE(word_, nullptr);
    // The expected scores rest on this word weight of 1. The word has to be swapped in before its
    // parents pool is read, and entry 0 of that pool is the content holding "x x".
    word_->setOccurrences(1, 1);
    engine::swapInIfNeeded(word_);
    content_ = search::asKognar(engine::poolNeuron(*word_->parentsPool(), 0));
    ASSERT_NE(content_, nullptr);
  }

  // Runs the query x over the given nets and returns the score left on the record. The counters
  // are members and move on with each call, so a second call sees the first call's score as stale.
  // minCharacters is lowered to 1 because the default of 3 literals would not suit a one-letter
  // word.
  float score(std::vector<engine::NeuralNet*> nets, float childrenWeight) {
    content_->setCachedGlobalWeightOfChildren(childrenWeight);
    search::QueryEvaluation q;
    q.minCharacters = 1;
    auto r = search::findQueryTerm(nets, QueryTerms::queryTermsWithWildcard("x"), true, q, &key1_, &key2_);
    EXPECT_TRUE(r && r->size() == 1 && r->front() == record_);
    return record_->stimulation();
  }

  IndexBuilder builder_;
  VesmorNeuron* record_ = nullptr;
  search::KognarNeuron* word_ = nullptr;
  search::KognarNeuron* content_ = nullptr;
  uint32_t key1_ = 1, key2_ = 0x10000;
};

// The same match is scored by one formula when a single net is searched and by another when two
// are, even though the added net is not the one holding the text. With a children weight of 0 the
// result must stay finite: 2.0 for one net and 1.0 for two.
TEST_F(TinyIndex, ScoresByNumberOfNets) {
  engine::NeuralNet* text = builder_.vesmor().net(TextNet);
  engine::NeuralNet* other = builder_.vesmor().net(DescriptionNet);
  EXPECT_FLOAT_EQ(score({text}, 4.0f), 1.0f);          // (2 × 1.0)² / 4.0
  EXPECT_FLOAT_EQ(score({text}, 4.0f), 1.0f);          // a stale score is replaced, not added to
  EXPECT_FLOAT_EQ(score({other, text}, 4.0f), 0.5f);   // 2 × 1.0 / 4.0
  EXPECT_FLOAT_EQ(score({text}, 0.0f), 2.0f);
  EXPECT_FLOAT_EQ(score({other, text}, 0.0f), 1.0f);
}

TEST_F(TinyIndex, StimulatingTheWordsOfAQuery) {
  engine::NeuralNet* text = builder_.vesmor().net(TextNet);
  content_->setCachedGlobalWeightOfChildren(4.0f);
  // Stimulating adds to the parents' values and counts, so word, content and record must start
  // from zero for the exact values below to hold.
  for (Neuron* n : {static_cast<Neuron*>(word_), static_cast<Neuron*>(content_), static_cast<Neuron*>(record_)})
    n->setStimulation(0, 0);
  // With a handler supplied no counting key is needed: the word's value is the handler's answer,
  // 2.0, in place of a global weight.
  search::stimulateWithQueryTerms(
      *text, QueryTerms::queryTermsWithWildcard("x"),
      {.comparison = 3, .minCharacters = 1, .wordFlags = 0x800, .handler = [](Neuron*) { return 2.0f; }});
  EXPECT_FLOAT_EQ(word_->stimulation(), 2.0f);
  EXPECT_FLOAT_EQ(content_->stimulation(), 1.0f);  // a word has no children weight: + 1
  EXPECT_EQ(content_->numberOfStimulations(), 1u);
  EXPECT_FLOAT_EQ(record_->stimulation(), 1.0f);   // (1 × 2 × 2.0) / 4.0, and the walk stops at the record

  // An empty map gives nullopt rather than an empty result, while a set of strings comes back as a
  // list under the same key.
  QHash<QString, QSet<QString>> related;
  EXPECT_FALSE(search::relatedStringsForQueryTerms(related));
  related.insert("colour", {"color"});
  auto lists = search::relatedStringsForQueryTerms(related);
  ASSERT_TRUE(lists);
  EXPECT_EQ(lists->value("colour"), QStringList{"color"});
}

TEST_F(TinyIndex, KeysAcrossTheirWrap) {
  engine::NeuralNet* text = builder_.vesmor().net(TextNet);
  std::vector<engine::NeuralNet*> all;
  for (uint64_t i = 0; i < VesmorNetCount; ++i) all.push_back(builder_.vesmor().net(i));
  // The first pair starts just below both limits: one proximity step takes key2 from 0x7FFEFFFF to
  // 0x7FFFFFFF, past its limit, and key1 goes from 0x7FFFFFFF to 0x80000001, which is negative as
  // signed. In the second pair key2 is already over, so the first validation restarts it at once.
  for (auto [k1, k2] : {std::pair<uint32_t, uint32_t>{0x7FFFFFFE, 0x7FFEFFFF}, {0x7FFFFFFF, 0x7FFF0001}}) {
    key1_ = k1;
    key2_ = k2;
    for (int round = 0; round < 3; ++round) {
      // Validation comes before the queries of each round, as a caller has to do it, and gets
      // every net of the index although only the text net is searched. A mark surviving a restart
      // could pass for one of the new query, so the score must stay 1.0 in each round.
      search::validateFindQueryTermKeys(all, &key1_, &key2_);
      EXPECT_FLOAT_EQ(score({text}, 4.0f), 1.0f) << std::hex << key1_;
      search::QueryEvaluation q;
      q.minCharacters = 1;
      q.allRows = nullptr;
      auto pair = search::findQueryTerm({text}, QueryTerms::queryTermsWithWildcard("x NEAR/1 x"), true, q, &key1_,
                                        &key2_);
      ASSERT_TRUE(pair);
      EXPECT_EQ(pair->size(), 1u);
    }
  }
}

// Evaluates operators over short texts whose titles equal their text, so a found title shows at
// once which text matched. The same query then runs through the text matcher, which has to agree
// although it works on characters and windows instead of neurons. The two counters are shared by
// all cases and never set back.
TEST(PhrasesAndProximity, WordByWordInsideEachText) {
  IndexBuilder b;
  const char* texts[] = {"a b",       "b a b",     "a x b",
                         "very very good",
                         "a x x b",   "b x a",     "good very",
                         "package one two three four five option", "option one two three four package"};
  for (const char* t : texts) ASSERT_NE(b.addRecord({.title = t, .text = t}), nullptr);
  ASSERT_TRUE(b.finish());
  engine::NeuralNet* text = b.vesmor().net(TextNet);
  uint32_t key1 = 1, key2 = 0x10000;
  // Titles are listed in sorted order, because the found titles are sorted before comparison and
  // these lists are not.
  struct {
    const char* query;
    QStringList records;
  } cases[] = {
      {"\"a b\"", {"a b", "b a b"}},
      {"\"very very good\"", {"very very good"}},
      {"\"very good\"", {"very very good"}},
      {"a NEAR/2 b", {"a b", "a x b", "b a b", "b x a"}},
      {"a BEFORE/2 b", {"a b", "a x b", "b a b"}},
      {"a AFTER/2 b", {"b a b", "b x a"}},
      {"a NEAR/2 NOT b", {"a x x b"}},  // the run "x x" spans two positions
      {"a NEAR/1 b", {"a b", "b a b"}},
      // NEAR/d: at most d slots apart, so five words between are six slots
      // (where a NEAR/5 that allows five words between would take both).
      {"package NEAR/5 option", {"option one two three four package"}},
      {"package NEAR/6 option", {"option one two three four package", "package one two three four five option"}},
      {"a b", {"a b", "a x b", "a x x b", "b a b", "b x a"}},
      {"a OR NOT b", {"a b", "a x b", "a x x b", "b a b", "b x a"}},  // the records of a unchanged
      {"a XOR good", {"a b", "a x b", "a x x b", "b a b", "b x a", "good very", "very very good"}},
      {"a XOR b", {}},
      {"\"a zzz b\"", {}},
  };
  for (auto& c : cases) {
    search::QueryEvaluation q;
    q.minCharacters = 1;
    auto r = search::findQueryTerm({text}, QueryTerms::queryTermsWithWildcard(c.query), true, q, &key1, &key2);
    QStringList found;
    // A nil result counts as no records here: a phrase that stops at an unknown word, such as zzz,
    // may answer nil instead of an empty set.
    if (r)
      for (Neuron* n : *r) found << asRecord(n)->title();
    found.sort();
    EXPECT_EQ(found, c.records) << c.query;
    // The text matcher agrees.
    QStringList matched;
    for (const char* t : texts)
      if (search::matchesStringUsingComparison(QueryTerms::queryTermsWithWildcard(c.query), t, 3)) matched << t;
    matched.sort();
    // The two differ by design for this query. The matcher takes NOT b as true for any text
    // without b, so it also accepts "very very good", while the evaluation leaves the records of a
    // unchanged.
    if (QByteArray(c.query) != "a OR NOT b") {
      EXPECT_EQ(matched, c.records) << c.query;
    }
  }
  // NOT alone needs the record list; without it the answer is nil.
  search::QueryEvaluation q;
  EXPECT_FALSE(search::findQueryTerm({text}, QueryTerms::queryTermsWithWildcard("NOT a"), true, q, &key1, &key2));
}

}  // namespace
}  // namespace orvix::storage

namespace orvix::storage {
namespace {

TEST(SeeAlsoLimits, DerivedFromTheSpreadOfTheWeights) {
  // Sorts the weights first because the rules pick them by index, so an index is a rank counted
  // from the smallest; the sum, minimum and maximum are derived from the same list.
  auto limits = [](std::vector<float> w, int mode, float given = 0) {
    std::sort(w.begin(), w.end());
    double sumNW = 0;
    for (float x : w) sumNW += x;
    return search::deriveLimit({.weights = w,
                                .sumN = double(w.size()),
                                .sumNW = sumNW,
                                .min = w.empty() ? 1e12f : w.front(),
                                .max = w.empty() ? 0 : w.back()},
                               mode, given);
  };
  // Median rule: (6.25 + 1 + 6.25) / 3 under the root.
  EXPECT_NEAR(limits({1, 2, 3, 4}, 0).limit, 2.1213f, 1e-4);
  std::vector<float> forty, twenty, ten;
  for (int i = 1; i <= 40; ++i) forty.push_back(float(i));
  for (int i = 1; i <= 20; ++i) twenty.push_back(float(i));
  for (int i = 1; i <= 10; ++i) ten.push_back(float(i));
  // With the weights 1 to 40, index 32 holds 33, which beats the mean of 20.5. This mode sets no
  // upper bound, hence FLT_MAX.
  EXPECT_FLOAT_EQ(limits(forty, 1).limit, 33.0f);  // max(weight at index 32, mean 20.5)
  EXPECT_EQ(limits(forty, 1).upper, FLT_MAX);
  // Mode 1 under 33 weights: the square-mean rule with the weight at index 8.
  EXPECT_NEAR(limits(ten, 1).limit, float(std::sqrt((5.5 * 5.5 + 1 + 81) / 3)), 1e-4);
  EXPECT_FLOAT_EQ(limits(twenty, 2).limit, 3.0f);  // index 2
  EXPECT_FLOAT_EQ(limits(twenty, 2).upper, 19.0f);  // index 18
  // A given limit replaces the derived 3.0, but the upper bound is still taken from the weights.
  EXPECT_FLOAT_EQ(limits(twenty, 2, 1e-6f).limit, 1e-6f);  // given, not derived, yet bounded
  EXPECT_FLOAT_EQ(limits(twenty, 2, 1e-6f).upper, 19.0f);
  // With equal weights the root rule yields 2, which is both minimum and maximum, so the limit
  // falls back to 0.
  EXPECT_FLOAT_EQ(limits({2, 2}, 0).limit, 0.0f);  // not strictly between min and max
}

TEST(SeeAlsoLimits, TextsAndNormalisations) {
  IndexBuilder b;
  VesmorNeuron* r1 = b.addRecord({.title = "1", .text = "apple banana cherry"});
  VesmorNeuron* r2 = b.addRecord({.title = "2", .text = "banana date elder fig"});
  ASSERT_TRUE(r1 && r2 && b.finish());
  engine::NeuralNet& text = *b.vesmor().net(TextNet);
  engine::NeuralNet& inter = *b.vesmor().net(InterNet);
  uint64_t reference = 0;
  float maxSignal = 0;
  // Neither word is in the index, yet the reference is 2: it counts the words of the text whether
  // or not they are found. No record fires, so the maximum signal is 0.
  search::RecordSet none = search::stimulateAndFireText(
      "zzz yyy", text, inter, {.mode = 1, .reference = &reference, .maxSignal = &maxSignal, .nonLinear = true});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(reference, 2u);
  EXPECT_EQ(maxSignal, 0.0f);
  // The words of both texts add up to a reference of 3. The first record holds all three words and
  // the second only banana, so the first must lead.
  search::RecordSet rows = search::stimulateAndFireTexts({{&text, "apple cherry"}, {&text, "banana"}}, inter,
                                                         {.reference = &reference, .maxSignal = &maxSignal});
  EXPECT_EQ(reference, 3u);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), r1);
  auto symbols = [](Neuron*, void*) -> uint64_t { return 3; };
  // The leading row serves as its own reference, so the first signal must come out as exactly 1.0.
  // Without a symbol handler the function gives no result, as the check below shows.
  auto normalised = search::normalizedSignalNeuronsWithReferenceRow(rows, r1, symbols, nullptr, false);
  ASSERT_TRUE(normalised && !normalised->empty());
  EXPECT_FLOAT_EQ((*normalised)[0]->signal(), 1.0f);
  EXPECT_FALSE(search::normalizedSignalNeuronsWithReferenceRow(rows, r1, nullptr, nullptr, false));
  // Each row's weight is its own stimulation, so every row must be normalised to 1.0.
  auto weights = [](Neuron* row, void*) -> float { return row->stimulation(); };
  auto byWeight = search::normalizedSignalNeuronsWithGlobalWeights(rows, weights, nullptr, false);
  ASSERT_TRUE(byWeight);
  for (const auto& s : *byWeight) EXPECT_FLOAT_EQ(s->signal(), 1.0f);
}

}  // namespace
}  // namespace orvix::storage
