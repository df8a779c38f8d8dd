/*
 * Tests databases, tables and rows on a small net built anew for each test. The tests build
 * containers from values, change them through one table or database, then check both directions of
 * a link: the entries a container lists and the parents a child counts. Much of the checking
 * concerns sharing, since one row or table may sit in several places, and that decides whether a
 * change happens in place, on a copy or not at all. Reference ownership matters throughout:
 * neurons kept by the fixture outlive their removal from a table, while the tests of dismantling
 * hold their references locally and drop them on purpose.
 */
#include "search/database_tables.h"

#include <gtest/gtest.h>

#include "engine/testing/engine_test_support.h"
#include "search/neuron_text.h"
#include "search/text_atomizing.h"

namespace orvix::search {
namespace {

// The helpers return raw pointers, which stay valid for the whole test because held keeps a
// reference to each neuron made through them.
class TablesTest : public ::testing::Test {
 protected:
  // The member initializer has already built the net here, so these settings are in place before a
  // test creates its first neuron.
  TablesTest() { optimizeForDatabases(*net, false, 0, 0.5f, true); }
  Neuron* keep(Ref<Neuron> n) {
    held.push_back(n);
    return n.get();
  }
  Neuron* table(const char* name) { return keep(createFreeTableWithName(*net, QString::fromUtf8(name))); }
  Neuron* value(const char* text) { return keep(net->createNeuronWithString(QString::fromUtf8(text))); }
  // With lookup on, two calls with the same fields give the same neuron; tests that change a row
  // in place pass false to get one of their own.
  Neuron* row(std::vector<Neuron*> f, bool lookup = true) { return keep(createRow(*net, f, lookup)); }
  std::vector<std::string> faults() { return engine::testing::poolFaults({net.get()}); }

  // Must stay declared before held: members are destroyed in reverse order, so the references go
  // while the net still exists.
  std::unique_ptr<NeuralNet> net = NeuralNet::neuralNet();
  std::vector<Ref<Neuron>> held;
};

TEST_F(TablesTest, DatabasesAndNames) {
  Neuron* empty = keep(createDatabase(*net, {}, u"Empty"_qs));
  ASSERT_TRUE(empty);
  // The single child is the name in entry 0, which is why the table count below is 0.
  EXPECT_EQ(empty->numberOfChildren(), 1u);
  EXPECT_EQ(numberOfDatabaseTables(empty), 0u);
  EXPECT_TRUE(databaseTables(empty).empty());

  // Counted before the refused call, to show that a rejected table list leaves no half-built
  // database container in the net.
  uint64_t containers = net->numberOfMetaNeurons();
  Neuron* word = value("word");
  EXPECT_EQ(createDatabase(*net, {word}, u"Bad"_qs), nullptr);
  EXPECT_EQ(net->numberOfMetaNeurons(), containers);
  EXPECT_EQ(createDatabase(*net, {}, QString()), nullptr);

  Neuron* root = table("Root");
  Neuron* first = keep(createDatabase(*net, {root}, u"Vesmor"_qs));
  // Names need not be unique: this makes a second database of the same name, and lookup by name
  // keeps answering the first.
  Neuron* second = keep(createDatabase(*net, {}, u"Vesmor"_qs));
  EXPECT_EQ(databaseWithName(*net, u"Vesmor"_qs), first);
  EXPECT_EQ(databaseWithName(*net, u"vesmor"_qs), nullptr);
  EXPECT_EQ(databaseWithName(*net, u"vesmor"_qs, true), first);
  EXPECT_EQ(nameOfDatabase(second), u"Vesmor"_qs);
  EXPECT_EQ(tableWithName(first, u"root"_qs, true), root);
  EXPECT_EQ(tableWithName(first, u"root"_qs), nullptr);
  // Empty and the two named Vesmor; the two refused creations do not count.
  EXPECT_EQ(numberOfDatabases(*net), 3u);
  EXPECT_EQ(databaseWithID(*net, first->ID()), first);
  // The ID exists but belongs to a database, so the lookup checks the kind as well as the number.
  EXPECT_EQ(tableWithID(*net, first->ID()), nullptr);

  // A name of several words is a container; only its summed length is compared.
  Neuron* named = table("Annual report 2026");
  EXPECT_TRUE(named->firstChild()->isContainer());
  EXPECT_TRUE(nameOfTableIsEqualToString(named, u"Annual report 2026"_qs));
  EXPECT_FALSE(nameOfTableIsEqualToString(named, u"Annual report"_qs));
  EXPECT_EQ(nameOfTable(named), u"Annual report 2026"_qs);

  // Renaming: the same name changes nothing; a new one drops the old name container.
  EXPECT_TRUE(setNameOfTable(named, u"Annual report 2026"_qs));
  EXPECT_EQ(named->numberOfChildren(), 1u);
  EXPECT_TRUE(setNameOfTable(named, u"Summary"_qs));
  EXPECT_EQ(named->numberOfChildren(), 1u);
  EXPECT_EQ(nameOfTable(named), u"Summary"_qs);
  EXPECT_EQ(lookupString(*net, u"Annual report 2026"_qs), nullptr);  // dismantled
  EXPECT_TRUE(insertNameOfTable(named, u"Front"_qs));
  EXPECT_EQ(nameOfTable(named), u"Front"_qs);
  // Inserting a name shifts the entries: Front is entry 0, so Summary moves to entry 1, which is
  // row position 0, although it carries no row mark.
  EXPECT_EQ(search::text(rowAtPos(named, 0)), u"Summary"_qs);  // the old name is row 0 now
  EXPECT_FALSE(setNameOfDatabase(named, u"x"_qs));      // not a database
  EXPECT_TRUE(faults().empty());
}

TEST_F(TablesTest, TablesInDatabases) {
  Neuron* t = table("T");
  Neuron* db = keep(createDatabase(*net, {}, u"D"_qs));
  Neuron* other = keep(createDatabase(*net, {}, u"E"_qs));
  EXPECT_TRUE(addTable(db, t));
  // Adding the same table twice is allowed and takes two positions; lookups by table answer the
  // lower one.
  EXPECT_TRUE(addTable(db, t));
  EXPECT_EQ(numberOfDatabaseTables(db), 2u);
  EXPECT_EQ(positionOfTable(db, t), 0u);
  EXPECT_EQ(positionInDatabase(t), 0u);
  EXPECT_EQ(database(t), db);  // the parents side keeps one entry, counter 2
  // Removes one of two links, so the parents counter drops from 2 to 1 and the table still belongs
  // to db.
  EXPECT_TRUE(removeTableAtPos(db, 1));
  EXPECT_EQ(numberOfDatabaseTables(db), 1u);
  EXPECT_EQ(database(t), db);
  EXPECT_EQ(positionOfTable(other, t), NotFound);
  EXPECT_TRUE(addTable(other, t));
  // With two different databases there is no single owner to answer for, hence NotFound; the
  // "first" variant still picks db.
  EXPECT_EQ(positionInDatabase(t), NotFound);
  EXPECT_EQ(positionInFirstDatabase(t), 0u);
  EXPECT_EQ(databasesOfTable(t), (std::vector<Neuron*>{db, other}));
  EXPECT_FALSE(removeTableAtPos(db, 5));
  EXPECT_TRUE(removeFromDatabases(t));
  EXPECT_TRUE(databasesOfTable(t).empty());
  EXPECT_TRUE(faults().empty());
}

TEST_F(TablesTest, RowsInTables) {
  Neuron* t = table("T");
  Neuron* a = value("a");
  Neuron* r = row({a});
  ASSERT_TRUE(isRow(r));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(addRow(t, r));
  EXPECT_EQ(numberOfRows(t), 3u);
  EXPECT_FALSE(addRow(t, a));  // no row mark
  // One call takes out all three entries of the row, so the second call below finds nothing and
  // answers false.
  EXPECT_TRUE(removeRow(t, r, false));
  EXPECT_EQ(numberOfRows(t), 0u);
  EXPECT_FALSE(removeRow(t, r, false));

  Neuron* s = row({value("b")});
  EXPECT_TRUE(addRow(t, r));
  // Traced: the table holds r, inserting s at 0 gives s, r, and setting position 0 to r gives r,
  // r. Position 5 is refused because it lies past the end of a two-row table.
  EXPECT_TRUE(insertRow(t, s, 0));
  EXPECT_EQ(rows(t), (std::vector<Neuron*>{s, r}));
  EXPECT_FALSE(insertRow(t, s, 5));
  EXPECT_TRUE(setRow(t, r, 0));
  EXPECT_EQ(rows(t), (std::vector<Neuron*>{r, r}));
  EXPECT_EQ(positionOfRow(t, r), 0u);
  EXPECT_EQ(tableOfRow(r), t);  // one parents entry with counter 2
  // Shared counts links, not tables: two entries in the same table already make the sum 2, so
  // in-place field changes would be refused.
  EXPECT_TRUE(isSharedRow(r));
  EXPECT_EQ(firstTable(r), t);
  EXPECT_EQ(positionInFirstTable(r), 0u);

  auto any = [](Neuron*, void*) { return true; };
  // A null handler is answered differently by the two forms: an empty vector here, no value at all
  // from the fast list.
  EXPECT_TRUE(rowsUsingHandler(*net, nullptr, nullptr).empty());
  EXPECT_FALSE(fastRowsUsingHandler(*net, nullptr, nullptr).has_value());
  // Entries are counted, so r counts twice. The net-wide search below walks neurons instead, where
  // s is still a row because the fixture holds it.
  EXPECT_EQ(numberOfRowsUsingHandler(t, any, nullptr), 2u);
  EXPECT_EQ(rowUsingHandler(*net, any, nullptr), r);
  EXPECT_TRUE(removeAllRows(t));
  EXPECT_EQ(numberOfRows(t), 0u);
  EXPECT_TRUE(faults().empty());
}

TEST_F(TablesTest, RemovingWithAndWithoutCascade) {
  Neuron* t = table("T");
  Neuron* field = value("field");
  // Not made through row(), because a reference in held would outlive the assignment of null
  // below.
  Ref<Neuron> kept = createRow(*net, {field, value("other")});
  ASSERT_TRUE(addRow(t, kept.get()));
  Neuron* rowPointer = kept.get();
  kept = nullptr;  // only the links hold the row now
  // Without cascade the row loses its table but keeps its fields, so it can be found in the net
  // and added again.
  EXPECT_TRUE(removeRowAtPos(t, 0, false));
  EXPECT_EQ(field->numberOfParents(), 1u);  // survives as a free row
  EXPECT_EQ(rows(*net), std::vector<Neuron*>{rowPointer});
  ASSERT_TRUE(addRow(t, rowPointer));
  EXPECT_TRUE(removeRowAtPos(t, 0, true));
  EXPECT_EQ(field->numberOfParents(), 0u);  // dismantled: its fields lost their links
  EXPECT_TRUE(rows(*net).empty());
  EXPECT_TRUE(faults().empty());
}

TEST_F(TablesTest, DestroyingBalancesReferences) {
  // The counter is static, covering neurons beyond this net, so the test compares against a
  // starting value rather than an absolute number.
  uint64_t before = Neuron::numberOfNeurons();
  {
    // Local references instead of keep(): they must be gone at the closing brace for the final
    // count to balance.
    Ref<Neuron> t1 = createFreeTableWithName(*net, u"Root folder"_qs);
    Ref<Neuron> t2 = createFreeTableWithName(*net, u"Other"_qs);
    for (int i = 0; i < 5; ++i) {
      Ref<Neuron> f = net->createNeuronWithUnsigned(i);
      Ref<Neuron> title = atomizeString(*net, QStringLiteral("title number %1").arg(i), {});
      Ref<Neuron> r = createRow(*net, {f.get(), title.get()});
      addRow(t1.get(), r.get());
      // Rows 1 and 3 land in both tables, so destroying the database meets rows that the other
      // table also links.
      if (i % 2) addRow(t2.get(), r.get());
    }
    // Widens a two-field row to four columns, which brings the net's empty field into being; that
    // is the one extra neuron counted at the end.
    validateNumberOfFields(rowAtPos(t1.get(), 0), 4);
    Ref<Neuron> db = createDatabase(*net, {t1.get(), t2.get()}, u"Vesmor"_qs);
    EXPECT_TRUE(faults().empty());
    destroyDatabase(db.get());
    EXPECT_TRUE(faults().empty());
  }
  // Only the empty field, which the net keeps, is left.
  EXPECT_EQ(Neuron::numberOfNeurons(), before + 1);
  EXPECT_EQ(net->numberOfNeurons(), 1u);
}

TEST_F(TablesTest, FieldsAndColumns) {
  Neuron* a = value("a");
  Neuron* b = value("b");
  Neuron* r = row({a, a, a, b});
  EXPECT_EQ(r, row({a, a, a, b}));  // identical rows are shared
  EXPECT_NE(r, row({a, a, a, b}, false));
  // Equal neighbours share one entry with a counter: a three times and b once make 2 entries for 4
  // fields. Column 2 still falls in the run of a, column 3 in b.
  EXPECT_EQ(r->numberOfChildren(), 2u);
  EXPECT_EQ(numberOfFields(r), 4u);
  EXPECT_EQ(fieldAtColumn(r, 2), a);
  EXPECT_EQ(fieldAtColumn(r, 3), b);
  EXPECT_EQ(fieldAtColumn(r, 4), nullptr);

  Neuron* two = row({a, b}, false);
  Neuron* c = value("c");
  EXPECT_FALSE(setField(two, c, 5, false));
  EXPECT_EQ(numberOfFields(two), 2u);
  // The row has columns 0 and 1, so columns 2 to 4 are filled and c lands at 5. The refused call
  // above left the row as it was.
  EXPECT_TRUE(setField(two, c, 5));
  Neuron* empty = emptyField(*net);
  EXPECT_EQ(fields(two), (std::vector<Neuron*>{a, b, empty, empty, empty, c}));
  EXPECT_EQ(two->numberOfChildren(), 4u);  // the three empty fields are one entry
  EXPECT_EQ(textAtColumn(two, 2), u""_qs);
  EXPECT_EQ(nonEmptyFieldAtColumn(two, 2), nullptr);
  // The filler is a real neuron and can be searched for by identity, though the non-empty accessor
  // hides it. Both rows of a, a, a, b have a in column 2 and do not match.
  EXPECT_EQ(rowsWithColumnIsIdenticalToNeuron(*net, 2, empty), std::vector<Neuron*>{two});

  // Only ever widens: asking for 3 of 6 columns fails, and asking for the present 6 succeeds
  // without a change.
  EXPECT_FALSE(validateNumberOfFields(two, 3));
  EXPECT_TRUE(validateNumberOfFields(two, 6));
  Neuron* one = row({a}, false);
  EXPECT_TRUE(validateNumberOfFields(one, 3));
  EXPECT_EQ(fields(one), (std::vector<Neuron*>{a, empty, empty}));
  EXPECT_TRUE(validateNumberOfFields(one, 4));
  EXPECT_EQ(one->numberOfChildren(), 2u);  // merged into the last entry
  EXPECT_TRUE(setFields(one, {b, c}));
  EXPECT_EQ(fields(one), (std::vector<Neuron*>{b, c}));
  EXPECT_FALSE(setFields(one, {}));
  // Parents are counted per entry, not per column, so r counts once although a fills three of its
  // columns.
  EXPECT_EQ(a->numberOfParents(), 3u);  // r, its twin and two; one let go of a
  EXPECT_TRUE(faults().empty());
}

TEST_F(TablesTest, SharedRowsAreCopiedOnWrite) {
  Neuron* t1 = table("One");
  Neuron* t2 = table("Two");
  Neuron* a = value("a");
  Neuron* b = value("b");
  Neuron* c = value("c");
  Neuron* shared = row({a, b});
  addRow(t1, row({c}));
  addRow(t1, shared);
  addRow(t2, shared);
  EXPECT_TRUE(isSharedRow(shared));
  // Refused because both tables would see the change; setFieldInAllRows below is the explicit way
  // to accept that.
  EXPECT_FALSE(setField(shared, c, 1));
  EXPECT_TRUE(setField(shared, b, 1));  // already there: nothing to change
  EXPECT_TRUE(setFieldInAllRows(shared, c, 1));
  EXPECT_EQ(fieldAtRow(t1, 1, 1), c);
  EXPECT_EQ(fieldAtRow(t2, 0, 1), c);

  // Through one table: that table gets a changed copy at the same place.
  EXPECT_TRUE(setFieldAtRow(t1, b, 1, 1));
  Neuron* copy = rowAtPos(t1, 1);
  EXPECT_NE(copy, shared);
  EXPECT_EQ(fields(copy), (std::vector<Neuron*>{a, b}));
  EXPECT_EQ(rowAtPos(t2, 0), shared);
  EXPECT_EQ(fields(shared), (std::vector<Neuron*>{a, c}));
  // A copy equal to an existing row is that row.
  Neuron* existing = row({c, c});
  // Turns copy from a, b into c, b. Adding it to t2 next makes it shared, so the following change
  // to c, c cannot happen in place and resolves to existing.
  EXPECT_TRUE(setFieldAtRow(t1, c, 1, 0));  // copy is unshared: changed in place
  addRow(t2, copy);
  EXPECT_TRUE(setFieldAtRow(t2, c, 1, 1));
  EXPECT_EQ(rowAtPos(t2, 1), existing);
  EXPECT_EQ(fieldsAtColumn(t2, 1), (std::vector<Neuron*>{c, c}));
  EXPECT_TRUE(setFieldsOfRow(t1, {a}, 0));
  EXPECT_FALSE(setFieldAtRow(t1, a, 9, 0));
  EXPECT_TRUE(faults().empty());
}

TEST_F(TablesTest, TypedValuesAndMatching) {
  Ref<Neuron> d = net->createNeuronWithDouble(1.25);
  Ref<Neuron> f = net->createNeuronWithFloat(0.5f);
  Ref<Neuron> u = net->createNeuronWithUnsigned(~0ull);
  Ref<Neuron> ch = net->createNeuronWithCharacter(u'x');
  Ref<Neuron> p = net->createNeuronWithPoint(2, 3);
  Ref<Neuron> blob = net->createNeuronWithData(QByteArray("blob"));
  Ref<Neuron> word = net->createNeuronWithString(u"Word"_qs);
  Neuron* r = row({d.get(), f.get(), u.get(), ch.get(), p.get(), blob.get(), word.get()});
  EXPECT_EQ(floatAtColumn(r, 0), 1.25f);
  EXPECT_EQ(doubleAtColumn(r, 1), 0.5);
  // The same 64 bits read as signed: all ones is -1.
  EXPECT_EQ(signedAtColumn(r, 2), -1);
  EXPECT_EQ(unsignedAtColumn(r, 2), ~0ull);
  EXPECT_EQ(characterAtColumn(r, 3), u'x');
  EXPECT_FALSE(boolAtColumn(r, 3));
  EXPECT_EQ(pointAtColumn(r, 4), (Point{2, 3}));
  // Point and size read the same pair of numbers, so a point neuron answers both.
  EXPECT_EQ(sizeAtColumn(r, 4), (Size{2, 3}));
  EXPECT_EQ(pointAtColumn(r, 40), Point{});
  EXPECT_EQ(blobAtColumn(r, 5), QByteArray("blob"));
  EXPECT_EQ(stringWithBlobAtColumn(r, 5, 4), u"blob"_qs);
  EXPECT_EQ(textAtColumn(r, 6), u"Word"_qs);

  Neuron* t = table("T");
  addRow(t, r);
  EXPECT_EQ(rowWithColumnIsIdenticalToString(t, 6, u"Word"_qs), r);
  EXPECT_EQ(rowWithColumnIsIdenticalToString(t, 6, u"word"_qs), nullptr);
  // Column 5 holds data whose bytes spell the word, yet only string fields match a string.
  EXPECT_EQ(rowWithColumnIsIdenticalToString(t, 5, u"blob"_qs), nullptr);
  EXPECT_EQ(numberOfRowsWithColumnIsIdenticalToNeuron(t, 3, ch.get()), 1u);
  // A separate atomic that is in no net: the match goes by value, where the identical variants
  // need the very neuron.
  Ref<engine::AtomicDouble> same = engine::AtomicDouble::make(1.25);
  EXPECT_EQ(rowWithColumnIsEqualToAtomic(*net, 0, same.get()), r);
  // A null string gives no list at all, which callers can tell from a search that found nothing.
  EXPECT_FALSE(rowsWithColumnIsIdenticalToString(*net, 0, QString()).has_value());

  // A row mark alone is not enough to be copied: with no fields there is nothing to build a row
  // from.
  Ref<Neuron> bare = net->createContainer();
  bare->setUserFlags(RowMark);
  EXPECT_EQ(duplicateRow(bare.get()), nullptr);
  // Unlike createRow with lookup, duplicating gives a new neuron even though an equal row exists.
  Ref<Neuron> twin = duplicateRow(r);
  EXPECT_NE(twin.get(), r);
  EXPECT_EQ(fields(twin.get()), fields(r));
  destroyRow(twin.get());
  // Only r still links the word, so destroying the twin released its own links and left the shared
  // fields alone.
  EXPECT_EQ(word->numberOfParents(), 1u);
}

}  // namespace
}  // namespace orvix::search
