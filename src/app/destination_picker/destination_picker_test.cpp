// The sibling-database lookups and the destination picker over a fake
// sibling client (no such application exists here), and over the null one.
#include "app/destination_picker/destination_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QSignalSpy>

#include "app/results/sibling_database.h"
#include "storage/keyed_data.h"

namespace orvix::app {
namespace {

// Builds an entry in the shape the picker reads, with children under the empty key. Without
// children the key is left out, so the picker reads an empty list and makes no submenu.
QVariantMap group(const char* name, const char* uuid, QVariantList children = {}) {
  QVariantMap g = {{"Name", name}, {"UUID", uuid}};
  if (!children.isEmpty()) g.insert(QString(), children);
  return g;
}

// Gives canned answers. An empty optional stands for no answer at all, which differs from an
// answer that holds nothing, such as the empty vector from lookupPath.
class FakeProxy : public SiblingProxy {
 public:
  // With `modern` false only RecordsSimilarToRecord is refused, which makes the similarity lookup
  // take its older path through similarRecords.
  bool respondsTo(SiblingMessage m) const override { return m != SiblingMessage::RecordsSimilarToRecord || modern; }
  std::optional<std::vector<SiblingDatabase>> databases() override { return dbs; }
  std::optional<std::vector<SiblingRecord>> lookupPath(const QString& path, const SiblingDatabase& db) override {
    // The identifier carries the database's name, so a test can tell which database answered:
    // "One" gives "One-R".
    if (path == u"/found"_qs) return std::vector<SiblingRecord>{{.uuid = db.name + u"-R"_qs, .name = db.name}};
    return std::vector<SiblingRecord>{};
  }
  std::optional<std::optional<SiblingRecord>> recordWithUUID(const QString& uuid) override {
    return std::optional<SiblingRecord>(SiblingRecord{.uuid = uuid});
  }
  std::optional<QByteArray> thumbnail(const SiblingRecord&) override { return std::nullopt; }
  std::optional<bool> existsURL(const QString& url) override { return url == u"https://h.org/p"_qs; }
  std::optional<QList<QVariantMap>> recordsSimilarToRecord(const SiblingRecord&, int count) override {
    EXPECT_EQ(count, 10);
    return QList<QVariantMap>{{{"UUID", "asked"}}, {{"UUID", "other"}}};
  }
  // Returns 12 records, with the asked one at index 3. Leaving that one out gives 11, one more
  // than the limit of 10, so both the exclusion and the limit are exercised. Record 0 alone has
  // the type 'VXnx', although all of them carry a path.
  std::optional<std::vector<SiblingRecord>> similarRecords(const SiblingRecord&) override {
    std::vector<SiblingRecord> records;
    for (int i = 0; i < 12; ++i) {
      records.push_back({.uuid = i == 3 ? u"asked"_qs : QString::number(i), .name = u"n"_qs,
                         .type = i == 0 ? storage::fourCharCode("VXnx") : 0u, .path = u"/p"_qs});
    }
    return records;
  }
  std::optional<QList<QVariantMap>> recordsSimilarToText(const QString&, int) override { return std::nullopt; }
  std::optional<QList<QVariantMap>> findMatchingContents(const QString&, int sorting) override {
    EXPECT_EQ(sorting, 6);
    return QList<QVariantMap>{{{"UUID", "t"}}};
  }
  std::vector<SiblingDatabase> dbs;
  bool modern = true;
};

// Hands out its proxy unless a required message is one the proxy doesn't respond to; then it
// returns null, as for a sibling that lacks the message.
class FakeClient : public SiblingDatabaseClient {
 public:
  bool isAvailable() const override { return true; }
  bool isRunning() const override { return true; }
  SiblingProxy* proxy(std::optional<SiblingMessage> required) override {
    return !required || proxy_.respondsTo(*required) ? &proxy_ : nullptr;
  }
  FakeProxy proxy_;
};

QStringList titles(QMenu* menu) {
  QStringList t;
  for (QAction* a : menu->actions()) t << a->text();
  return t;
}

// The spy is made before the refill starts so that the signal can't be missed, and wait() runs the
// event loop while the worker answers. A failed ASSERT leaves only this function, which is why
// callers wrap it in ASSERT_NO_FATAL_FAILURE.
void waitForDestinations(DestinationPopUpButton& picker) {
  QSignalSpy spy(&picker, &DestinationPopUpButton::destinationsRetrieved);
  picker.populateWithDestinations();
  ASSERT_TRUE(spy.wait(60000));
}

TEST(SiblingLookups, OverAFakeSibling) {
  FakeClient client;
  client.proxy_.dbs = {{.name = u"One"_qs}, {.name = u"Two"_qs}};
  // Both databases would answer for this path, so "One-R" shows that the first match wins.
  EXPECT_EQ(PellagonRecordWithPath(client, u"/found"_qs).value(u"UUID"_qs), u"One-R"_qs);  // the first database
  EXPECT_TRUE(PellagonRecordWithPath(client, u"/elsewhere"_qs).isEmpty());
  EXPECT_TRUE(PellagonRecordWithPath(client, QString()).isEmpty());
  // The fake knows only the address without "#part", so a match proves that the anchor was removed
  // before asking.
  EXPECT_TRUE(lookupURLInPellagon(client, u"https://h.org/p#part"_qs));  // found without the anchor
  EXPECT_FALSE(lookupURLInPellagon(client, u"https://h.org/q"_qs));

  auto similar = lookupContentsSimilarToPellagonRecordWithUUID(client, u"asked"_qs);
  ASSERT_TRUE(similar);
  EXPECT_EQ(similar->size(), 1);  // the asked record left out
  client.proxy_.modern = false;   // the older message: at most 10, built from records
  similar = lookupContentsSimilarToPellagonRecordWithUUID(client, u"asked"_qs);
  ASSERT_TRUE(similar);
  EXPECT_EQ(similar->size(), 10);
  EXPECT_FALSE(similar->first().contains(u"Path"_qs));  // a 'VXnx' record has no path
  EXPECT_TRUE(similar->at(1).contains(u"Path"_qs));
  for (const QVariantMap& d : *similar) EXPECT_NE(d.value(u"UUID"_qs), u"asked"_qs);

  EXPECT_FALSE(lookupContentsInPellagon(client, u"text"_qs));  // no answer: failure
  ASSERT_TRUE(lookupTermInPellagon(client, u"term"_qs));
}

TEST(SiblingLookups, TheNullClientAnswersNothing) {
  SiblingDatabaseClient& client = siblingDatabaseClient();
  EXPECT_FALSE(client.isAvailable());
  EXPECT_FALSE(client.isRunning());
  EXPECT_TRUE(PellagonRecordWithPath(client, u"/a"_qs).isEmpty());
  EXPECT_FALSE(thumbnailForPellagonRecordWithUUID(client, u"U"_qs, QSizeF(32, 24)));
  EXPECT_FALSE(lookupTermInPellagon(client, u"t"_qs));
  EXPECT_TRUE(retrieveDestinations(client).isEmpty());
}

// The databases are given as DB 10, DB 2, Inbox and must come back as Inbox, DB 2, DB 10. Compared
// as plain text, "DB 10" would come before "DB 2", so the numbers must be compared by value. The
// picker appends entries in the order it receives them, so the sorting happens in the retrieval.
TEST(DestinationPicker, InboxFirstThenNamesByValue) {
  FakeClient client;
  client.proxy_.dbs = {
      {.name = u"DB 10"_qs, .treeOfGroups = {{"DB", "db10"}}},
      {.name = u"DB 2"_qs,
       .treeOfGroups = {{"DB", "db2"},
                        {QString(), QVariantList{group("Projects", "g1", {group("2024", "g2", {group("Q1", "g3")})}),
                                                 group("Archive", "g4")}}}},
      {.name = u"Inbox"_qs, .isInbox = true, .treeOfGroups = {{"DB", "inbox"}}},
  };
  DestinationPopUpButton picker(client);
  ASSERT_NO_FATAL_FAILURE(waitForDestinations(picker));
  QMenu* menu = picker.destinationMenu();
  EXPECT_EQ(titles(menu), (QStringList{u"Inbox"_qs, u"DB 2"_qs, u"DB 10"_qs}));
  EXPECT_FALSE(menu->actions()[0]->menu());  // no groups, no submenu
  QMenu* db2 = menu->actions()[1]->menu();
  ASSERT_TRUE(db2);
  EXPECT_EQ(titles(db2), (QStringList{u"Projects"_qs, u"Archive"_qs}));
  // Goes from Projects (g1) to 2024 (g2), whose submenu holds Q1 (g3), three levels below the
  // database.
  QMenu* year = db2->actions()[0]->menu()->actions()[0]->menu();
  ASSERT_TRUE(year);
  EXPECT_EQ(titles(year), QStringList{u"Q1"_qs});
  // Fails only when both the database's icon and the group's icon are null.
  EXPECT_FALSE(menu->actions()[0]->icon().isNull() && db2->actions()[0]->icon().isNull());

  // Choosing a group deep in a submenu shows it and checks it.
  QAction* q1 = year->actions()[0];
  // trigger() emits the signal that the picker's slot is connected to, so sender() is this action
  // and its data, "g3", becomes the choice.
  q1->trigger();
  EXPECT_EQ(picker.selectedUUID(), u"g3"_qs);
  EXPECT_EQ(picker.selectedAction(), q1);
  EXPECT_EQ(picker.text(), u"Q1"_qs);
  EXPECT_TRUE(q1->isChecked());
  // The top-level items carry database identifiers, so none is checked, not even DB 2, which
  // contains the chosen group.
  for (QAction* a : menu->actions()) {
    EXPECT_TRUE(picker.validateMenuItem(a));
    EXPECT_FALSE(a->isChecked());
  }
  // The choice outlives a refill while it exists …
  ASSERT_NO_FATAL_FAILURE(waitForDestinations(picker));
  // The refill destroyed the action q1 points to, so the new item is compared by its identifier
  // and not by pointer.
  ASSERT_TRUE(picker.selectedAction());
  EXPECT_EQ(picker.selectedAction()->data().toString(), u"g3"_qs);
  // … and a vanished choice leaves nothing selected.
  client.proxy_.dbs.erase(client.proxy_.dbs.begin() + 1);
  // The erased entry at index 1 was DB 2, counted in the order given above and not in menu order,
  // and g3 went with it.
  ASSERT_NO_FATAL_FAILURE(waitForDestinations(picker));
  EXPECT_EQ(picker.selectedAction(), nullptr);
  // The identifier stays although no item matches it, so a later refill that brings g3 back would
  // show it again.
  EXPECT_EQ(picker.selectedUUID(), u"g3"_qs);
  picker.setSelectedUUID(QString());
  EXPECT_TRUE(picker.text().isEmpty());
}

// An empty answer still emits destinationsRetrieved; without that the wait would run into its time
// limit.
TEST(DestinationPicker, EmptyWithoutTheSibling) {
  DestinationPopUpButton picker(siblingDatabaseClient());
  ASSERT_NO_FATAL_FAILURE(waitForDestinations(picker));
  EXPECT_TRUE(picker.destinationMenu()->actions().isEmpty());
  EXPECT_EQ(picker.selectedAction(), nullptr);
}

}  // namespace
}  // namespace orvix::app

int main(int argc, char** argv) {
  // Must be set before QApplication is constructed, which reads it to choose the platform plugin;
  // "offscreen" lets the widgets run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
