/*
 * Checks the result-set joins by running the same typed tests over two kinds of element: a plain
 * struct and real record neurons from an in-memory index. The fixture turns a string such as "cab"
 * into a set of elements and turns a result back into a string, so each expectation covers
 * membership, order and repeats together. The joins reach an element's mark and search key through
 * ResultSetTraits, and the elements start with leftover marks so that a join relying on clean ones
 * would fail.
 */
#include "search/result_set_joins.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "search/neuron_result_sets.h"
#include "storage/testing/index_test_support.h"
#include "storage/vesmor_neuron.h"

namespace orvix::search {
namespace {

// A stand-in for a neuron: a name, the join mark and the search key.
struct Node {
  char name;
  uint64_t user = 0xDEAD;  // stale marks from an earlier join
  uint64_t number = 0;
};

}  // namespace

// A specialization has to stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed before it and reopened after it. It must also come before the first join on
// Node is instantiated.
template <>
struct ResultSetTraits<Node> {
  static uint64_t mark(const Node* n) { return n->user; }
  static void setMark(Node* n, uint64_t m) { n->user = m; }
  static uint64_t searchKey(const Node* n) { return n->number; }
  static void setSearchKey(Node* n, uint64_t k) { n->number = k; }
};

namespace {

// Elements named 'a'..'z' of one kind, with their marks and keys.
struct StandIns {
  using T = Node;
  Node nodes[26];
  StandIns() {
    for (int i = 0; i < 26; ++i) nodes[i].name = static_cast<char>('a' + i);
  }
  Node* at(char c) { return &nodes[c - 'a']; }
  static char nameOf(const Node* n) { return n->name; }
};

// Record neurons of an in-memory index, titled 'a'..'z', with stale marks.
struct RecordNeurons {
  using T = engine::Neuron;
  storage::IndexBuilder builder;
  engine::Neuron* records[26] = {};
  RecordNeurons() {
    for (int i = 0; i < 26; ++i) {
      records[i] = builder.addRecord({.title = QString(QChar('a' + i)), .text = QStringLiteral("word")});
      // Overwrites whatever building the index left, so both universes start from the same mark
      // and key.
      records[i]->temporary.stimulation.user = 0xDEAD;
      records[i]->temporary.stimulation.number = 0;
    }
  }
  engine::Neuron* at(char c) { return records[c - 'a']; }
  static char nameOf(const engine::Neuron* n) {
    return char(static_cast<const storage::VesmorNeuron*>(n)->title().at(0).unicode());
  }
};

template <typename Universe>
class ResultSetJoinsTest : public testing::Test {
 protected:
  using T = typename Universe::T;
  Universe u;
  // A repeated letter pushes the same pointer again: "aab" holds one element twice, not two equal
  // ones. Letters must lie in 'a' to 'z', since at() indexes the array without a check.
  ResultSet<T> set(const std::string& names) {
    ResultSet<T> s;
    for (char c : names) s.push_back(u.at(c));
    return s;
  }
  static std::string names(const ResultSet<T>& s) {
    std::string out;
    for (const T* n : s) out += Universe::nameOf(n);
    return out;
  }
  // Returns a reference, so a test can both plant a key and read what a join wrote. The branch is
  // chosen at compile time because Node has no temporary member and a neuron has no number member
  // of its own.
  uint64_t& key(char c) {
    if constexpr (std::is_same_v<T, Node>) {
      return u.at(c)->number;
    } else {
      return u.at(c)->temporary.stimulation.number;
    }
  }
};

using Universes = testing::Types<StandIns, RecordNeurons>;
TYPED_TEST_SUITE(ResultSetJoinsTest, Universes);

// Repeats are treated differently per operator. For "aab" XOR "bcc" the shared b drops out, the
// receiver's double a comes out once and the argument's double c stays, giving "acc". For "a" OR
// "bab" the argument's a is already present and both b's are appended, giving "abb".
TYPED_TEST(ResultSetJoinsTest, OperatorJoins) {
  using T = typename TestFixture::T;
  struct {
    const char* receiver;
    const char* argument;  // null: no argument
    int32_t op;
    bool notFlag;
    const char* result;
  } cases[] = {
      {"abc", "ca", QueryAnd, false, "ca"},    // the smaller side's order
      {"abc", "cax", QueryAnd, false, "ac"},   // same size: the receiver's
      {"aba", "b", QueryAnd, true, "aa"},      // AND NOT keeps repeats
      {"ab", "", QueryAnd, false, ""},
      {"ab", nullptr, QueryAnd, false, ""},
      {"ab", "", QueryAnd, true, "ab"},
      {"aab", "bcc", QueryXor, false, "acc"},
      {"ab", "b", QueryXor, true, "b"},        // XOR with not is AND
      {"ab", "", QueryXor, false, "ab"},
      {"a", "bab", QueryOr, false, "abb"},
      {"a", "bab", QueryOr, true, "a"},
      {"", "bab", QueryOr, false, "bab"},      // an empty receiver copies
      {"ab", "cd", QueryOpt, false, "ab"},
      {"ab", "cd", QueryOpt, true, "ab"},
      {"abc", "cb", QueryNear, false, "cb"},   // proximity codes intersect like AND
      {"abc", "cb", QueryNext, false, "cb"},
      {"abc", "cb", QueryNone, false, "cb"},
  };
  // The rows share the fixture's elements, so a later row runs on whatever marks the earlier joins
  // left.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.receiver << " op " << c.op << " not " << c.notFlag << " "
                                    << (c.argument ? c.argument : "(null)"));
    ResultSet<T> r = this->set(c.receiver);
    ResultSet<T> a = c.argument ? this->set(c.argument) : ResultSet<T>();
    // A null argument is passed as a null pointer, not as an empty set, so the two cases are
    // tested apart. The join rewrites r in place and returns its new size.
    const uint64_t count = joinWithNeuronArray(r, c.argument ? &a : nullptr, c.op, c.notFlag);
    EXPECT_EQ(this->names(r), c.result);
    EXPECT_EQ(count, r.size());
  }
}

TYPED_TEST(ResultSetJoinsTest, UnionWithoutRepeats) {
  using T = typename TestFixture::T;
  ResultSet<T> r = this->set("a"), a = this->set("bac");
  ResultSet<T>* unused = nullptr;
  // The larger set is extended and returned, and the other one is handed back through the third
  // parameter. Here "bac" already contains a, so it comes back unchanged; with equal sizes, as
  // below, the receiver is kept.
  ResultSet<T>* result = joinWithNeuronArray(&r, &a, &unused);
  EXPECT_EQ(result, &a);
  EXPECT_EQ(unused, &r);
  EXPECT_EQ(this->names(a), "bac");

  ResultSet<T> r2 = this->set("ab"), a2 = this->set("cd");
  EXPECT_EQ(joinWithNeuronArray(&r2, &a2, &unused), &r2);
  EXPECT_EQ(this->names(r2), "abcd");
  EXPECT_EQ(unused, &a2);

  ResultSet<T> empty;
  EXPECT_EQ(joinWithNeuronArray(&r2, &empty, &unused), &r2);
  EXPECT_EQ(unused, &empty);
  // The non-empty side is returned whichever position it has.
  EXPECT_EQ(joinWithNeuronArray(&empty, &r2, &unused), &r2);
  EXPECT_EQ(joinWithNeuronArray<T>(&r2, nullptr, nullptr), &r2);

  ResultSet<T> r3 = this->set("ab"), a3 = this->set("bc");
  // The flag selects the operation: true gives the union "abc", false the intersection "b".
  EXPECT_EQ(joinWithNeuronArrayAny(&r3, &a3, true), &r3);
  EXPECT_EQ(this->names(r3), "abc");
  ResultSet<T> r4 = this->set("ab"), a4 = this->set("bc");
  EXPECT_EQ(joinWithNeuronArrayAny(&r4, &a4, false), &r4);
  EXPECT_EQ(this->names(r4), "b");
  EXPECT_EQ(joinWithNeuronArrayAny<T>(&r4, nullptr, false), &r4);
}

TYPED_TEST(ResultSetJoinsTest, KeyBasedUnions) {
  using T = typename TestFixture::T;
  this->key('y') = 7;
  ResultSet<T> r = this->set("a"), previous = this->set("xy");
  // Elements of the previous set whose key equals the given one are skipped: y carries 7 and is
  // left out, x carries 0 and is added. An empty receiver takes the whole set, y included.
  joinWithPreviousNeuronArray(r, &previous, 7);
  EXPECT_EQ(this->names(r), "ax");
  ResultSet<T> empty;
  joinWithPreviousNeuronArray(empty, &previous, 7);
  EXPECT_EQ(this->names(empty), "xy");

  ResultSet<T> s = this->set("ab"), other = this->set("bcd");
  this->key('d') = 9;
  // The receiver's elements are given key 9 first, then the elements of the other set that lack it
  // are appended. That leaves c as the one addition.
  joinWithStimulatedNeuronArray(s, &other, 9);
  EXPECT_EQ(this->names(s), "abc");  // b got the key from the receiver, d had it
  EXPECT_EQ(this->key('a'), 9u);
  ResultSet<T> none;
  joinWithStimulatedNeuronArray(none, &other, 5);
  EXPECT_EQ(this->names(none), "bcd");
  EXPECT_EQ(this->key('c'), 0u);  // no key set on a copy
}

}  // namespace
}  // namespace orvix::search
