/*
 * Tests the extras list from single rows up to the whole assistant. The row and table tests drive
 * the widgets directly with hand-built items. The assistant tests go through a fixture that
 * supplies temporary defaults, a fake data source and a counted answer to the removal question.
 * The fake holds completions back until a test releases them, so the busy state in between can be
 * checked. Items are shared pointers: a test keeps its own reference and sees what the assistant
 * changes in them. Stored defaults and source items have to be set before the assistant is made,
 * because it loads them at that point.
 */
#include "assistants/extras_assistant.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include "assistants/extra_rows.h"
#include "assistants/testing/tool_tips.h"
#include "services/defaults.h"

namespace orvix::assistants {
namespace {

// Fields not set here keep their defaults. Extras made without a category all land in "script",
// which gives a single category and thus no switcher.
VXExtraItemRef extra(const QString& id, const QString& title, const QString& category = u"script"_qs) {
  auto item = std::make_shared<VXExtraItem>();
  item->identifier = id;
  item->title = title;
  item->category = category;
  return item;
}

// Reads the explicit hidden flag. isVisible() would be false for any child of a window that was
// never shown, and these rows are not shown.
bool shown(QWidget* w) { return !w->isHidden(); }

using testing::shownToolTip;

// Walks a table of item states and compares the exact meta text, button title and spinner. An
// empty expected string stands for a hidden widget, so visibility is checked first and the text
// only when there should be one.
TEST(ExtraRows, MetaLineAndActionButton) {
  const QDateTime date(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);
  struct Case {
    const char* name;
    std::function<void(VXExtraItem&)> setup;
    bool busy;
    QString meta;    // exact HTML, or "" for a hidden line
    QString button;  // "" for no button
  };
  const QString green = u"<span style=\"color:#28A745\">Installed</span>"_qs;
  const QString orange = u"<span style=\"color:#FF9500\">Update available</span>"_qs;
  // Starts with the separator so that it can be appended to the state text. 2500 bytes read "2.5
  // kB" in decimal units. The date takes the same local time and locale route as the display, so
  // the expectation holds in other time zones.
  const QString details = u" \u00B7 2.5 kB \u00B7 "_qs + QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
  const Case cases[] = {
      {"bare", [](VXExtraItem&) {}, false, u""_qs, u"Install"_qs},
      {"installed", [](VXExtraItem& i) { i.installed = true; }, false, green, u"Remove"_qs},
      {"installed with details",
       [&](VXExtraItem& i) {
         i.installed = true;
         i.byteCount = 2500;
         i.date = date;
       },
       false, green + details, u"Remove"_qs},
      {"not removable",
       [](VXExtraItem& i) {
         i.installed = true;
         i.removable = false;
       },
       false, green, u""_qs},
      {"update",
       [](VXExtraItem& i) {
         i.installed = true;
         i.removable = false;
         // A pending update replaces the "Installed" text and brings a button even though the item
         // is not removable; the case before, without an update, has none.
         i.updateAvailable = true;
       },
       false, orange, u"Update"_qs},
      {"own action title",
       [](VXExtraItem& i) {
         i.installed = true;
         // An item's own title takes the place of the "Remove" that an installed extra would get.
         i.actionTitle = u"Open"_qs;
       },
       false, green, u"Open"_qs},
      {"busy", [](VXExtraItem&) {}, true, u""_qs, u""_qs},
      {"place", [](VXExtraItem& i) { i.installLocation = u"Menu"_qs; }, false, u"in Menu"_qs, u"Install"_qs},
      // The feed's location is text in the rich-text label, installed or not.
      {"place with markup", [](VXExtraItem& i) { i.installLocation = u"<b>Menu</b> & <img src=x>"_qs; }, false,
       u"in &lt;b&gt;Menu&lt;/b&gt; &amp; &lt;img src=x&gt;"_qs, u"Install"_qs},
      {"installed place with markup",
       [](VXExtraItem& i) {
         i.installed = true;
         i.installLocation = u"<b>Menu</b>"_qs;
       },
       false, green + u" \u00B7 in &lt;b&gt;Menu&lt;/b&gt;"_qs, u"Remove"_qs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VXExtraItemRef item = extra(u"a"_qs, u"A"_qs);
    c.setup(*item);
    // A fresh row per case, so nothing shown for one state can carry over into the next.
    VXExtraRowView row;
    row.setItem(item);
    row.setBusy(c.busy);
    EXPECT_EQ(shown(row.metaLabel()), !c.meta.isEmpty());
    if (!c.meta.isEmpty()) {
      EXPECT_EQ(row.metaLabel()->text(), c.meta);
    }
    EXPECT_EQ(shown(row.actionButton()), !c.button.isEmpty());
    if (!c.button.isEmpty()) {
      EXPECT_EQ(row.actionButton()->text(), c.button);
    }
    EXPECT_EQ(shown(row.spinner()), c.busy);
  }
}

// Unknown categories fall back to their identifier as title and to a general symbol, while a null
// category gives an empty title. A symbol set on the item goes before the one of its category.
TEST(ExtraRows, CategoriesDescriptionsAndClicks) {
  EXPECT_EQ(titleForExtraCategory(u"rule"_qs), u"Smart Rules"_qs);
  EXPECT_EQ(titleForExtraCategory(u"gadget"_qs), u"gadget"_qs);
  EXPECT_EQ(titleForExtraCategory(QString()), u""_qs);
  EXPECT_EQ(symbolForExtraCategory(u"gadget"_qs), u"shippingbox"_qs);
  VXExtraItemRef item = extra(u"a"_qs, u"A"_qs, u"gadget"_qs);
  item->symbolName = u"star"_qs;
  EXPECT_EQ(extraItemSymbolName(*item), u"star"_qs);
  EXPECT_EQ(item->description(), u"<VXExtraItem A (gadget)>"_qs);

  // 300 characters: 150 w, a space and 149 x. The label keeps the full text, but the tool tip is
  // shortened at the space, so the second word is dropped whole instead of being cut.
  item->itemDescription = QString(150, u'w') + u' ' + QString(149, u'x');
  VXExtraRowView row;
  VXExtraItemRef clicked;
  row.setActionHandler([&](const VXExtraItemRef& i) { clicked = i; });
  row.setItem(item);
  EXPECT_EQ(row.descriptionLabel()->text(), item->itemDescription);
  EXPECT_EQ(shownToolTip(row.descriptionLabel()->toolTip()), QString(150, u'w') + QChar(0x2026));
  // Never between the halves of a pair.
  const QString grin = QString::fromUcs4(U"\U0001F600", 1);
  // Each emoji takes two UTF-16 units. The "a" shifts the pairs to odd positions: with 119 of them
  // the text has 239 units, and a 240th would be the first half of the next pair.
  item->itemDescription = u'a' + grin.repeated(200);
  row.setItem(item);
  EXPECT_EQ(shownToolTip(row.descriptionLabel()->toolTip()), u'a' + grin.repeated(119) + QChar(0x2026));
  row.actionButton()->click();
  EXPECT_EQ(clicked, item);
}

// Qt renders a tool tip as rich text when the string looks like markup. The samples cover bare
// comparison signs, inline tags, an entity that must stay undecoded and a complete paragraph; the
// reader has to see each as it was written.
TEST(ExtraRows, DescriptionToolTipShowsTheFeedTextLiterally) {
  const QString descriptions[] = {
      u"Keeps a < b and c > d"_qs,
      u"<b>Bold</b> & <i>italic</i>"_qs,
      u"AT&T &amp; partners"_qs,
      u"<p>Tagged paragraph</p>"_qs,
  };
  for (const QString& description : descriptions) {
    SCOPED_TRACE(description.toStdString());
    VXExtraItemRef item = extra(u"a"_qs, u"A"_qs);
    item->itemDescription = description;
    VXExtraRowView row;
    row.setItem(item);
    EXPECT_EQ(shownToolTip(row.descriptionLabel()->toolTip()), description);
  }
}

TEST(ExtraRows, TableKeys) {
  VXExtrasTableView table;
  table.setRowCount(2);
  int returns = 0, deletes = 0;
  table.setReturnHandler([&] { ++returns; });
  // Neither handler is due without a selected row: Delete has none set yet, and the Return that
  // follows must not count.
  QTest::keyClick(&table, Qt::Key_Delete);  // no selection: the table's own handling
  QTest::keyClick(&table, Qt::Key_Return);
  EXPECT_EQ(returns, 0);
  table.selectRow(1);
  // Backspace works as a delete key too. The current row staying at 1 shows that the key had no
  // other effect on the table.
  QTest::keyClick(&table, Qt::Key_Backspace);  // selected, no handler: swallowed
  EXPECT_EQ(table.currentRow(), 1);
  table.setDeleteHandler([&] { ++deletes; });
  QTest::keyClick(&table, Qt::Key_Delete);
  // The keypad's Enter shares the Return handler. The total of one confirms that the earlier
  // Return without a selection did not reach it.
  QTest::keyClick(&table, Qt::Key_Enter);
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(returns, 1);
}

// Counts the requests and queues their completions instead of calling them, so a test can look at
// the assistant while work is still running. Every queued request later succeeds; installs report
// the path "/x/installed".
class Source : public VXExtrasAssistantDataSource {
 public:
  VXExtraItems items;
  QList<std::function<void()>> pending;  // completions the test runs
  int installs = 0, removals = 0;
  VXExtraItems itemsForExtrasAssistant(VXExtrasAssistant*) override { return items; }
  void extrasAssistantInstallItem(VXExtrasAssistant*, const VXExtraItemRef&,
                                  std::function<void(bool, const QString&)> completion) override {
    ++installs;
    pending.append([completion] { completion(true, u"/x/installed"_qs); });
  }
  void extrasAssistantRemoveItem(VXExtrasAssistant*, const VXExtraItemRef&, std::function<void(bool)> completion) override {
    ++removals;
    pending.append([completion] { completion(true); });
  }
  void finishAll() {
    // Works on a copy and empties the queue first. A completion that starts another request then
    // appends to the new queue and does not disturb this loop.
    const auto all = pending;
    pending.clear();
    for (const auto& f : all) f();
  }
};

// The assistant gets plain pointers to defaults_ and source_. Tests hold it in a local variable,
// so it is destroyed before these members.
class ExtrasAssistantTest : public ::testing::Test {
 protected:
  // Each test gets its own folder and therefore starts without stored category, selection or sort
  // key.
  void SetUp() override { defaults_ = std::make_unique<services::Defaults>(u"test"_qs, folder_.path()); }
  // Setting the data source loads the items, so the list is ready on return. The replaced
  // confirmation avoids a modal dialog that would block the test; it counts the questions and
  // answers with confirmAnswer_.
  std::unique_ptr<VXExtrasAssistant> make() {
    auto assistant = std::make_unique<VXExtrasAssistant>(QString(), defaults_.get());
    assistant->setRemovalConfirmation([this](const QString&, const QString&) {
      ++confirmations_;
      return confirmAnswer_;
    });
    assistant->setDataSource(&source_);
    return assistant;
  }
  // The titles in list order, which lets one comparison check both filter and sorting.
  QStringList titles(const VXExtrasAssistant& a) const {
    QStringList t;
    for (const VXExtraItemRef& i : a.visibleItems()) t.append(i->title);
    return t;
  }

  QTemporaryDir folder_;
  std::unique_ptr<services::Defaults> defaults_;
  Source source_;
  int confirmations_ = 0;
  bool confirmAnswer_ = true;
};

TEST_F(ExtrasAssistantTest, SearchPiecesMatchTitlesTextsAndCategoryTitles) {
  VXExtraItemRef rule = extra(u"r"_qs, u"Tidy"_qs, u"rule"_qs);
  VXExtraItemRef script = extra(u"s"_qs, u"Café Ordner"_qs, u"script"_qs);
  script->installLocation = u"Menu"_qs;
  source_.items = {rule, script};
  auto assistant = make();
  // "smart" occurs only in the category title "Smart Rules", not in the item's title or its
  // category identifier. The next query fails because one matching piece is not enough.
  EXPECT_TRUE(assistant->itemMatchesQuery(*rule, u"smart rul"_qs));
  EXPECT_FALSE(assistant->itemMatchesQuery(*rule, u"smart zzz"_qs));
  // Extra blanks and the newline merely separate pieces; they are not searched for.
  assistant->searchField()->setText(u"  smart\n rul "_qs);
  EXPECT_EQ(titles(*assistant), QStringList{u"Tidy"_qs});
  // The pieces may match in different texts: "cafe" in the title, with case and accent ignored,
  // and "menu" in the install location.
  assistant->searchField()->setText(u"CAFE menu"_qs);
  EXPECT_EQ(titles(*assistant), QStringList{u"Café Ordner"_qs});
  assistant->searchField()->setText(u"nothing"_qs);
  EXPECT_TRUE(assistant->visibleItems().isEmpty());
  EXPECT_EQ(assistant->emptyLabel()->text(), u"No extras match your search."_qs);
  EXPECT_TRUE(shown(assistant->emptyLabel()));
  // The search text is still in the field here. Having no items at all takes precedence over
  // having no matches when the message is chosen.
  source_.items.clear();
  assistant->reloadItems();
  EXPECT_EQ(assistant->emptyLabel()->text(), u"No extras are available for this application yet."_qs);
}

TEST_F(ExtrasAssistantTest, SortingAndTheSortMenu) {
  // Stored before make(), so the assistant starts with Size.
  defaults_->setInteger(2, u"VXExtrasAssistantSortKey"_qs);
  // A plain string comparison would put "Item 10" first and "Ítem 3" last. With case and accent
  // ignored and digits read as numbers, the order is 2, 3, 10.
  VXExtraItems items = {extra(u"1"_qs, u"Item 10"_qs), extra(u"2"_qs, u"item 2"_qs), extra(u"3"_qs, u"Ítem 3"_qs)};
  VXExtraItemRef big = extra(u"4"_qs, u"Big"_qs, u"rule"_qs), small = extra(u"5"_qs, u"Small"_qs, u"rule"_qs),
                 dated = extra(u"6"_qs, u"Dated"_qs, u"rule"_qs);
  big->byteCount = 9000;
  small->byteCount = 10;
  dated->date = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
  // Passed in an order that matches none of the expected results, so a sort that does nothing
  // would show.
  source_.items = items + VXExtraItems{small, dated, big};
  auto assistant = make();
  ASSERT_TRUE(shown(assistant->categoryControl()));
  // The tab indexes used below follow this list: 0 is "All", 1 script, 2 rule.
  ASSERT_EQ(assistant->categories(), (QStringList{QString(), u"script"_qs, u"rule"_qs}));
  assistant->categoryControl()->setCurrentIndex(1);
  // The script extras have neither size nor date. The menu is disabled and shows Name (1), while
  // the stored Size key stays in force for the next category.
  EXPECT_FALSE(assistant->sortButton()->isEnabled());
  EXPECT_EQ(assistant->sortButton()->currentIndex(), 1);
  EXPECT_EQ(titles(*assistant), (QStringList{u"item 2"_qs, u"Ítem 3"_qs, u"Item 10"_qs}));
  EXPECT_EQ(defaults_->stringForKey(u"VXExtrasAssistantCategory"_qs), u"script"_qs);
  assistant->categoryControl()->setCurrentIndex(2);
  EXPECT_TRUE(assistant->sortButton()->isEnabled());
  EXPECT_EQ(assistant->sortButton()->currentIndex(), 2);
  // By size: 9000, 10, then the extra without a size.
  EXPECT_EQ(titles(*assistant), (QStringList{u"Big"_qs, u"Small"_qs, u"Dated"_qs}));
  // setCurrentIndex() does not emit activated(), which stands for a choice by the user, so the
  // signal is sent by hand.
  emit assistant->sortButton()->activated(0);
  // Extras without a date come after the dated one, by title and not in source order, where Small
  // precedes Big.
  EXPECT_EQ(titles(*assistant), (QStringList{u"Dated"_qs, u"Big"_qs, u"Small"_qs}));
  EXPECT_EQ(defaults_->integerForKey(u"VXExtrasAssistantSortKey"_qs), 0);
  assistant->categoryControl()->setCurrentIndex(0);
  // Choosing "All" removes the stored value rather than saving an empty one.
  EXPECT_FALSE(defaults_->hasValue(u"VXExtrasAssistantCategory"_qs));

  // One category only: no switcher; a stored key out of range reads 0.
  defaults_->setInteger(-4, u"VXExtrasAssistantSortKey"_qs);
  source_.items = items;
  auto single = make();
  EXPECT_FALSE(shown(single->categoryControl()));
  EXPECT_EQ(single->sortKey(), 0);
}

// The saved category has to be applied before the selection, since rows are counted in the
// filtered list. With "rule" chosen, B is row 0 and C row 1, so selecting row 1 stores "c".
TEST_F(ExtrasAssistantTest, SavedCategoryAndSelectionApplyOnce) {
  defaults_->setString(u"rule"_qs, u"VXExtrasAssistantCategory"_qs);
  defaults_->setString(u"b"_qs, u"VXExtrasAssistantSelection"_qs);
  source_.items = {extra(u"a"_qs, u"A"_qs, u"script"_qs), extra(u"b"_qs, u"B"_qs, u"rule"_qs),
                   extra(u"c"_qs, u"C"_qs, u"rule"_qs)};
  auto assistant = make();
  EXPECT_EQ(assistant->selectedCategory(), u"rule"_qs);
  ASSERT_EQ(assistant->selectedItems().size(), 1);
  EXPECT_EQ(assistant->selectedItems().first()->identifier, u"b"_qs);
  assistant->tableView()->selectRow(1);
  EXPECT_EQ(defaults_->stringForKey(u"VXExtrasAssistantSelection"_qs), u"c"_qs);
  assistant->showAssistantWithCategory(u"script"_qs);  // shown, not stored
  EXPECT_EQ(assistant->selectedCategory(), u"script"_qs);
  EXPECT_EQ(defaults_->stringForKey(u"VXExtrasAssistantCategory"_qs), u"rule"_qs);
  assistant->closeAssistant();
}

// Return picks its action from the item's state: an installed extra is removed, one with an update
// is installed again. In either case the item changes only once the completion has run.
TEST_F(ExtrasAssistantTest, ReturnInstallsUpdatesAndRemovesAtOnce) {
  VXExtraItemRef installed = extra(u"a"_qs, u"A"_qs);
  installed->installed = true;
  installed->installedPath = u"/x/a"_qs;
  VXExtraItemRef outdated = extra(u"b"_qs, u"B"_qs);
  outdated->installed = true;
  outdated->updateAvailable = true;
  source_.items = {installed, outdated};
  auto assistant = make();
  assistant->tableView()->selectRow(0);
  confirmAnswer_ = false;  // were a question asked, the removal would not happen
  QTest::keyClick(assistant->tableView(), Qt::Key_Return);
  EXPECT_EQ(confirmations_, 0);
  EXPECT_EQ(source_.removals, 1);
  // Busy lasts from the request to its completion; the item's flag and path are checked after
  // finishAll().
  EXPECT_TRUE(assistant->isBusy(u"a"_qs));
  source_.finishAll();
  EXPECT_FALSE(installed->installed);
  EXPECT_TRUE(installed->installedPath.isEmpty());
  EXPECT_FALSE(assistant->isBusy(u"a"_qs));

  assistant->tableView()->selectRow(1);
  QTest::keyClick(assistant->tableView(), Qt::Key_Return);
  QTest::keyClick(assistant->tableView(), Qt::Key_Return);  // already running: nothing more
  EXPECT_EQ(source_.installs, 1);
  // The same view is read again after the completion, so the refresh has to update the row in
  // place. Replacing the view would leave this pointer dangling.
  auto* row = qobject_cast<VXExtraRowView*>(assistant->tableView()->cellWidget(1, 0));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->busy());
  source_.finishAll();
  EXPECT_FALSE(row->busy());
  EXPECT_FALSE(outdated->updateAvailable);
  EXPECT_EQ(outdated->installedPath, u"/x/installed"_qs);

  // Delete, the menu's "Remove" and the row's own button remove at once too.
  struct Way {
    const char* name;
    std::function<void()> act;
  };
  for (const Way& way : {Way{"Delete", [&] { QTest::keyClick(assistant->tableView(), Qt::Key_Delete); }},
                         Way{"menu Remove", [&] { assistant->removeSelectionAction(); }},
                         Way{"row button", [&] {
                               auto* view = qobject_cast<VXExtraRowView*>(assistant->tableView()->cellWidget(1, 0));
                               // ASSERT_NE returns from this lambda only, not from the test; the
                               // removal count below then fails as well.
                               ASSERT_NE(view, nullptr);
                               view->actionButton()->click();
                             }}}) {
    SCOPED_TRACE(way.name);
    // The previous round left the extra uninstalled. The fields are set on the shared item without
    // a reload, so each way has to act on the item's current state.
    outdated->installed = true;
    outdated->updateAvailable = false;
    outdated->installedPath = u"/x/b"_qs;
    assistant->tableView()->selectRow(1);
    // Without a clicked row the actions fall back to the selection.
    assistant->setClickedRow(-1);
    const int before = source_.removals;
    way.act();
    EXPECT_EQ(source_.removals, before + 1);
    source_.finishAll();
    EXPECT_FALSE(outdated->installed);
  }
  EXPECT_EQ(confirmations_, 0);
}

TEST_F(ExtrasAssistantTest, ClickedRowContextMenuAndTyping) {
  VXExtraItemRef a = extra(u"a"_qs, u"A"_qs), b = extra(u"b"_qs, u"B"_qs), c = extra(u"c"_qs, u"C"_qs, u"rule"_qs);
  a->installed = true;
  a->installedPath = u"/x/a"_qs;
  source_.items = {a, b, c};
  auto assistant = make();
  assistant->tableView()->selectRow(0);
  // A clicked row outside the selection stands alone: B is the target although A is selected. A
  // click inside the selection keeps the selection.
  assistant->setClickedRow(1);
  EXPECT_EQ(assistant->actionableItems(), VXExtraItems{b});
  assistant->setClickedRow(0);
  EXPECT_EQ(assistant->actionableItems(), VXExtraItems{a});

  // Fills a new menu per call and writes separators as "-", so one list comparison covers entries,
  // order and grouping.
  auto menuTitles = [&] {
    QMenu menu;
    assistant->menuNeedsUpdate(&menu);
    QStringList t;
    for (QAction* action : menu.actions()) t.append(action->isSeparator() ? u"-"_qs : action->text());
    return t;
  };
  assistant->setClickedRow(-1);
  assistant->categoryControl()->setCurrentIndex(1);  // Scripts
  // A is still selected after the switch and is installed, hence "Reinstall" and "Remove". Both
  // bulk entries appear because the list holds B to install and A to remove.
  EXPECT_EQ(menuTitles(), (QStringList{u"Reinstall"_qs, u"Remove"_qs, u"-"_qs, u"Reveal in File Manager"_qs, u"-"_qs,
                                       u"Install All Scripts"_qs, u"Remove All Scripts"_qs}));
  assistant->searchField()->setText(u"a"_qs);
  assistant->tableView()->selectRow(0);
  // The search leaves just A, which is already installed, so the install entry goes. With a search
  // active the remaining title no longer names the category. mid(4) skips the entries for the
  // selection.
  EXPECT_EQ(menuTitles().mid(4), (QStringList{u"-"_qs, u"Remove All"_qs}));

  // One question covers the whole list, and the removals are limited to what is listed, here A.
  assistant->removeAllListed();
  EXPECT_EQ(confirmations_, 1);
  EXPECT_EQ(source_.removals, 1);

  assistant->searchField()->clear();
  // The key press goes to the table but ends up in the search field, which filters at once.
  // "Scripts" contains no "b", so A drops out.
  QTest::keyClicks(assistant->tableView(), u"b"_qs);
  EXPECT_EQ(assistant->searchField()->text(), u"b"_qs);
  EXPECT_EQ(assistant->visibleItems(), VXExtraItems{b});
}

}  // namespace
}  // namespace orvix::assistants
