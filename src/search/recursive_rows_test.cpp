/*
 * Exercises the row walks and the table-parent lookups on small nets built in memory. The fixture
 * makes rows and tables through helpers that hold a reference to each neuron, and the tests
 * compare results by pointer and order. Each walk is tried on plain nesting and then on a cycle,
 * where the expected count shows that an open table is not entered twice.
 */
#include "search/recursive_rows.h"

#include <gtest/gtest.h>

namespace orvix::search {
namespace {

class RecursiveRowsTest : public ::testing::Test {
 protected:
  // The net's member initialiser has run by the time this body executes, so the net can be
  // configured here before a test creates neurons.
  RecursiveRowsTest() { optimizeForDatabases(*net, false, 0, 0.5f, true); }
  // Stores a reference for the length of the test, so the raw pointers handed out stay usable.
  Neuron* keep(Ref<Neuron> n) {
    held.push_back(n);
    return n.get();
  }
  // freeRow makes a table that can itself be added as a row of another table, which the
  // tables-as-rows test needs.
  Neuron* table(const char* name, std::vector<Neuron*> rowList = {}, bool freeRow = false) {
    Neuron* t = keep(freeRow ? createFreeTableRowWithName(*net, QString::fromUtf8(name))
                             : createFreeTableWithName(*net, QString::fromUtf8(name)));
    for (Neuron* r : rowList) EXPECT_TRUE(addRow(t, r));
    return t;
  }
  Neuron* row(std::vector<Neuron*> fields) { return keep(createRow(*net, fields, false)); }
  Neuron* field(const char* text) { return keep(net->createNeuronWithString(QString::fromUtf8(text))); }
  Neuron* plainRow() { return row({field("x")}); }

  std::unique_ptr<NeuralNet> net = NeuralNet::neuralNet();
  // Declared after net, so these references are released before the net is destroyed.
  std::vector<Ref<Neuron>> held;
};

TEST_F(RecursiveRowsTest, TablesAsRows) {
  std::vector<Neuron*> a{plainRow(), plainRow(), plainRow()}, b{plainRow(), plainRow(), plainRow()};
  Neuron* last = plainRow();
  Neuron* nestedA = table("A", a, true);
  Neuron* nestedB = table("B", b, true);
  Neuron* top = table("Top", {nestedA, nestedB, last});
  // Three rows of A, three of B and last make 7; the two nested tables are not counted themselves.
  EXPECT_EQ(numberOfRecursiveRows(top), 7u);
  EXPECT_EQ(recursiveRows(top), (std::vector<Neuron*>{a[0], a[1], a[2], b[0], b[1], b[2], last}));
  auto notLast = [](Neuron* r, void* l) { return r != l; };
  EXPECT_EQ(numberOfRecursiveRowsUsingHandler(top, notLast, last), 6u);
  EXPECT_EQ(numberOfRecursiveRowsUsingHandler(top, nullptr, nullptr), 0u);
  // A null array must simply be ignored.
  addRecursiveRowsToFastArray(top, nullptr);
  EXPECT_EQ(numberOfRecursiveRows(last), 0u);  // not a table

  // Two free table rows holding each other: the walk ends, entering neither
  // table again below itself (A gives a, b; B gives b, a; then last).
  ASSERT_TRUE(addRow(nestedB, nestedA));
  ASSERT_TRUE(addRow(nestedA, nestedB));
  // Each nested table now yields six rows, its own three and the other's three, so 6 + 6 + 1 = 13.
  EXPECT_EQ(numberOfRecursiveRows(top), 13u);
}

TEST_F(RecursiveRowsTest, TablesAmongFields) {
  Neuron* s1 = plainRow();
  Neuron* s2 = plainRow();
  Neuron* sub = table("Sub", {s1, s2});
  Neuron* ignored = table("Ignored", {plainRow()});
  Neuron* r1 = plainRow();
  Neuron* r2 = row({field("y"), sub, ignored});  // only the first table field counts
  Neuron* r3 = plainRow();
  Neuron* top = table("Top", {r1, r2, r3});
  // r1, r2, s1, s2 and r3; the row inside Ignored is missing because Sub comes first among r2's
  // fields.
  EXPECT_EQ(numberOfRecursiveRowsUsingTableFlags(top), 5u);
  FastArray<Neuron> pre, post;
  addRecursiveRowsUsingTableFlagsToFastArray(top, &pre, true);
  addRecursiveRowsUsingTableFlagsToFastArray(top, &post, false);
  EXPECT_EQ(pre.objects(), (std::vector<Neuron*>{r1, r2, s1, s2, r3}));
  EXPECT_EQ(post.objects(), (std::vector<Neuron*>{r1, s1, s2, r2, r3}));
  EXPECT_EQ(recursiveRowsUsingTableFlags(top), post.objects());

  struct Asked {
    std::vector<Neuron*> rows;
  } asked;
  // Refusing each row keeps the search from ending early, so the recorded list shows the full
  // order of asking.
  auto never = [](Neuron* r, void* c) {
    static_cast<Asked*>(c)->rows.push_back(r);
    return false;
  };
  EXPECT_FALSE(hasRecursiveRowUsingTableFlagsAndHandler(top, never, &asked));
  EXPECT_EQ(asked.rows, (std::vector<Neuron*>{r1, s1, s2, r2, r3}));  // each reachable row once
  auto isS2 = [](Neuron* r, void* s) { return r == s; };
  EXPECT_TRUE(hasRecursiveRowUsingTableFlagsAndHandler(top, isS2, s2));
  EXPECT_EQ(numberOfRecursiveRowsUsingTableFlagsAndHandler(top, isS2, s2), 1u);
  auto stop = [](Neuron*, void*) { return false; };
  // s2 is reachable only through r2's table, so refusing the descent hides it although handler
  // would accept it.
  EXPECT_EQ(numberOfRecursiveRowsUsingTableFlagsAndHandler(top, isS2, stop, s2), 0u);  // never descends
  EXPECT_FALSE(hasRecursiveRowUsingTableFlagsAndHandler(top, isS2, stop, s2));
  EXPECT_EQ(numberOfRecursiveRowsUsingTableFlagsAndHandler(top, nullptr, nullptr), 0u);

  // A row whose table field leads back to an enclosing table: counted once, not entered again.
  Neuron* back = row({top});
  ASSERT_TRUE(addRow(sub, back));
  // The five earlier rows plus back. Its field leads to top, which is still open, so nothing is
  // added below it.
  EXPECT_EQ(numberOfRecursiveRowsUsingTableFlags(top), 6u);
}

TEST_F(RecursiveRowsTest, TableAtAColumn) {
  Neuron* s1 = plainRow();
  Neuron* s2 = plainRow();
  Neuron* sub = table("Sub", {s1, s2});
  Neuron* r1 = plainRow();
  Neuron* r2 = row({field("y"), sub});
  Neuron* top = table("Top", {r1, r2});
  // self holds top at column 1 and becomes an entry of top, which closes the cycle.
  Neuron* self = row({field("z"), top});
  ASSERT_TRUE(addRow(top, self));
  EXPECT_EQ(numberOfRecursiveRowsWithColumn(top, 1, true), 5u);   // r1, r2 + 2, self
  EXPECT_EQ(numberOfRecursiveRowsWithColumn(top, 1, false), 3u);  // r1, the 2 of sub, self 0
  // self is absent here although the count above includes it: collecting skips an entry whose
  // table is already open.
  EXPECT_EQ(recursiveRowsWithColumn(top, 1, true), (std::vector<Neuron*>{r1, r2, s1, s2}));
  EXPECT_EQ(recursiveRowsWithColumn(top, 1, false), (std::vector<Neuron*>{r1, s1, s2}));
  // A column beyond every row's fields: each row once, with either flag.
  EXPECT_EQ(numberOfRecursiveRowsWithColumn(top, 9, true), 3u);
  // Sub is not reached at column 9, so its two rows are missing and just r1, r2 and self remain.
  EXPECT_EQ(numberOfRecursiveRowsWithColumn(top, 9, false), 3u);
}

TEST_F(RecursiveRowsTest, TableParents) {
  Neuron* child = plainRow();
  Neuron* inner = table("Inner", {child});
  Neuron* holder1 = row({inner});
  Neuron* holder2 = row({field("w"), inner});
  Neuron* other = table("Other", {child});  // without parents: no table parent
  (void)other;
  // Holders come in the order they were created around Inner; the position of Inner among their
  // fields plays no part.
  EXPECT_EQ(tableParents(child), (std::vector<Neuron*>{holder1, holder2}));
  EXPECT_EQ(firstTableParent(child), holder1);
  EXPECT_EQ(fastTableParents(child)->count(), 2u);
  // A field is not a row, so there is no value at all rather than an empty array.
  EXPECT_FALSE(fastTableParents(field("v")).has_value());
  std::vector<Neuron*> seen;
  auto all = [](Neuron* r, void* s) {
    static_cast<std::vector<Neuron*>*>(s)->push_back(r);
    return true;
  };
  EXPECT_TRUE(hasTableParentUsingHandler(child, all, &seen));
  EXPECT_EQ(seen, std::vector<Neuron*>{holder1});  // stops at the first YES of the table
  // Counting asks both holders, with no early stop.
  EXPECT_EQ(numberOfTableParentsUsingHandler(child, all, &seen), 2u);
  EXPECT_FALSE(hasTableParentUsingHandler(child, nullptr, nullptr));
}

}  // namespace
}  // namespace orvix::search
