/*
 * Checks the result set joins on a plain struct in place of engine neurons, which works because
 * the joins reach marks and keys through ResultSetTraits. Sets are written as strings of letters,
 * each letter standing for one shared node, so order and repeats can be read off the expected
 * string. The tests cover the operator joins, the union that returns one of its two inputs, and
 * the unions driven by search keys.
 */
#include "search/result_set_joins.h"

#include <gtest/gtest.h>

#include <string>

namespace orvix::search {
namespace {

// A stand-in for a neuron: a name, the join mark and the search key.
struct Node {
  char name;
  uint64_t user = 0xDEAD;  // stale marks from an earlier join
  uint64_t number = 0;
};

}  // namespace

// The specialisation must sit in the namespace of the primary template, so the unnamed namespace
// is closed before it and reopened after.
template <>
struct ResultSetTraits<Node> {
  static uint64_t mark(const Node* n) { return n->user; }
  static void setMark(Node* n, uint64_t m) { n->user = m; }
  static uint64_t searchKey(const Node* n) { return n->number; }
  static void setSearchKey(Node* n, uint64_t k) { n->number = k; }
};

namespace {

class ResultSetJoinsTest : public testing::Test {
 protected:
  // Sets in a test point into this one array, so a mark or key written through one set is seen
  // through the others.
  Node nodes[26];
  ResultSetJoinsTest() {
    for (int i = 0; i < 26; ++i) nodes[i].name = static_cast<char>('a' + i);
  }
  ResultSet<Node> set(const std::string& names) {
    ResultSet<Node> s;
    // Accepts lower-case letters only, as the letter is the index. A repeated letter pushes the
    // same pointer twice, which is how repeats are tested.
    for (char c : names) s.push_back(&nodes[c - 'a']);
    return s;
  }
  static std::string names(const ResultSet<Node>& s) {
    std::string out;
    for (const Node* n : s) out += n->name;
    return out;
  }
};

TEST_F(ResultSetJoinsTest, OperatorJoins) {
  // For aab XOR bcc the marks become a 1, b 3, c 2. The first a is kept and its mark cleared, so
  // the second is dropped; b is in both and goes; c is appended twice, giving acc. Repeats thus
  // survive from the argument but not from the receiver.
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
  // The nodes are not reset between cases, so each join starts on the marks left by the one
  // before.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.receiver << " op " << c.op << " not " << c.notFlag << " "
                                    << (c.argument ? c.argument : "(null)"));
    ResultSet<Node> r = set(c.receiver);
    ResultSet<Node> a = c.argument ? set(c.argument) : ResultSet<Node>();
    // Null and an empty set are passed as different arguments, since the table expects both to be
    // handled.
    const uint64_t count = joinWithNeuronArray(r, c.argument ? &a : nullptr, c.op, c.notFlag);
    EXPECT_EQ(names(r), c.result);
    EXPECT_EQ(count, r.size());
  }
}

TEST_F(ResultSetJoinsTest, UnionWithoutRepeats) {
  ResultSet<Node> r = set("a"), a = set("bac");
  ResultSet<Node>* unused = nullptr;
  ResultSet<Node>* result = joinWithNeuronArray(&r, &a, &unused);
  // The argument is larger, so it holds the union and the receiver comes back as unused; a is
  // already in it, so nothing is appended.
  EXPECT_EQ(result, &a);
  EXPECT_EQ(unused, &r);
  EXPECT_EQ(names(a), "bac");

  ResultSet<Node> r2 = set("ab"), a2 = set("cd");
  // At equal size the receiver wins and takes c and d.
  EXPECT_EQ(joinWithNeuronArray(&r2, &a2, &unused), &r2);
  EXPECT_EQ(names(r2), "abcd");
  EXPECT_EQ(unused, &a2);

  ResultSet<Node> empty;
  EXPECT_EQ(joinWithNeuronArray(&r2, &empty, &unused), &r2);
  EXPECT_EQ(unused, &empty);
  EXPECT_EQ(joinWithNeuronArray(&empty, &r2, &unused), &r2);
  // The template argument is spelled out because T cannot be deduced from nullptr.
  EXPECT_EQ(joinWithNeuronArray<Node>(&r2, nullptr, nullptr), &r2);

  ResultSet<Node> r3 = set("ab"), a3 = set("bc");
  EXPECT_EQ(joinWithNeuronArrayAny(&r3, &a3, true), &r3);
  EXPECT_EQ(names(r3), "abc");
  ResultSet<Node> r4 = set("ab"), a4 = set("bc");
  EXPECT_EQ(joinWithNeuronArrayAny(&r4, &a4, false), &r4);
  EXPECT_EQ(names(r4), "b");
  EXPECT_EQ(joinWithNeuronArrayAny<Node>(&r4, nullptr, false), &r4);
}

TEST_F(ResultSetJoinsTest, KeyBasedUnions) {
  nodes['y' - 'a'].number = 7;
  ResultSet<Node> r = set("a"), previous = set("xy");
  joinWithPreviousNeuronArray(r, &previous, 7);
  // x has key 0 and is appended; y carries 7 and is taken as already present.
  EXPECT_EQ(names(r), "ax");
  ResultSet<Node> empty;
  joinWithPreviousNeuronArray(empty, &previous, 7);
  // An empty receiver copies without looking at keys, so y stays in.
  EXPECT_EQ(names(empty), "xy");

  ResultSet<Node> s = set("ab"), other = set("bcd");
  nodes['d' - 'a'].number = 9;
  joinWithStimulatedNeuronArray(s, &other, 9);
  EXPECT_EQ(names(s), "abc");  // b got the key from the receiver, d had it
  EXPECT_EQ(nodes[0].number, 9u);
  ResultSet<Node> none;
  joinWithStimulatedNeuronArray(none, &other, 5);
  EXPECT_EQ(names(none), "bcd");
  EXPECT_EQ(nodes['c' - 'a'].number, 0u);  // no key set on a copy
}

}  // namespace
}  // namespace orvix::search
