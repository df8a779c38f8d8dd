// The result rows, the list's commands and the preview pane, over a real
// result data source on the virtual display.
#include <gtest/gtest.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMenu>
#include <QEventLoop>
#include <QTimer>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>

#include "app/findpanel/find_panel.h"
#include "app/findpanel/sibling_adapters.h"
#include "app/resultlist/find_preview.h"
#include "app/resultlist/quick_look.h"
#include "app/resultlist/result_list_parts.h"
#include "app/resultlist/find_view.h"
#include "app/resultlist/snapshot_images.h"
#include "app/results/find_data_source.h"
#include "app/results/find_result.h"
#include "app/settings/settings.h"
#include "services/contracts/download_helper_contract.h"
#include "services/defaults.h"
#include "testing/wait_until.h"
#include "ui/printing/testing/private_cups.h"
#include "ui/tables/beep.h"
#include "testing/wait_until.h"

using namespace orvix;
using namespace orvix::app;

namespace {

using orvix::testing::waitUntilDeliveringEvents;

constexpr uint32_t kDocuments = 0x2, kImages = 0x4000;

class FakeSnapshots : public SnapshotImages {
 public:
  bool isSnapshotURL(const QString& s) const override { return s.startsWith("http"); }
  QImage cachedImageForStringURL(const QString&) override { return {}; }
  void refreshCachedImageForStringURL(const QString& s) override { refreshed << s; }
  QStringList refreshed;
};

struct Opened {
  QUrl url;
  QString application;
  bool deactivate;
  QString search;
};

class ResultListTest : public ::testing::Test {
 protected:
  ResultListTest() : defaults(QStringLiteral("resultlist.test"), dir.path() + "/prefs"), settings(defaults) {
    for (const ResultCategory& c : kResultCategories) settings.setEnabled(true, QString::fromLatin1(c.key));
    source = std::make_unique<FindDataSource>(settings, false);
    source->setIconMaker([this](const FindResult&, const QSize& size) {
      ++iconJobs;
      QImage image(size, QImage::Format_ARGB32);
      image.fill(Qt::red);
      return ui::Image::withQImage(image);
    });
    source->removeAll();
    source->setEnabledTypeMask(0xFFFFFFFF);
    view = std::make_unique<FindView>(*source, settings, snapshots);
    view->resize(360, 400);
    view->setOpener([this](const QUrl& u, const QString& a, bool d, const QString& s) {
      opened.push_back({u, a, d, s});
      return true;
    });
    previousBeep = ui::setBeepHandler([this] { ++beeps; });
  }
  ~ResultListTest() override {
    ui::setBeepHandler(previousBeep);
    view.reset();
    source->waitForIcons();
  }
  QString file(const char* name) {
    const QString path = dir.path() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return path;
  }
  void add(const QList<QVariantMap>& items, const char* category, uint32_t mask) {
    source->appendDictionaries(items, QString::fromLatin1(category), mask);
    source->loadResultsAndScroll(false, {}, {});
  }
  // Sixty documents shown with their detail lines, each name and detail
  // line numbered 01 to 60 in its %1.
  void addNumberedDocumentsWithDetails(const QString& name, const QString& detail) {
    QList<QVariantMap> rows;
    for (int i = 1; i <= 60; ++i) {
      const QByteArray n = name.arg(i, 2, 10, QChar(u'0')).toUtf8();
      rows.append({{"Name", QString::fromUtf8(n)}, {"Path", file(n.constData())}});
    }
    view->setAdditionalDetails(true);
    add(rows, "Documents", kDocuments);
    int i = 0;
    for (const FindResultRef& r : source->resultsForCategory("Documents"))
      r->setInfo(detail.arg(++i, 2, 10, QChar(u'0')));
  }
  FindResultRef first(const char* category) { return source->resultsForCategory(QString::fromLatin1(category)).value(0); }
  QStringList menuItems() {
    std::unique_ptr<QMenu> m(view->menu());
    QStringList out;
    if (!m) return out;
    for (QAction* a : m->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    return out;
  }

  QTemporaryDir dir;
  services::Defaults defaults;
  Settings settings;
  FakeSnapshots snapshots;
  std::unique_ptr<FindDataSource> source;
  std::unique_ptr<FindView> view;
  std::atomic<int> iconJobs{0};
  std::vector<Opened> opened;
  int beeps = 0;
  std::function<void()> previousBeep;
};

// ---- rows ----

TEST(FindRows, HeaderTextAndMetrics) {
  EXPECT_EQ(headerText("Documents", 3), "DOCUMENTS (3)");
  EXPECT_EQ(headerText("2015-2019", 4), "2015-2019 (4)");
  EXPECT_EQ(headerText(QString(), 0), " (0)");
  struct Case { bool icons, details; int height, spacing; };
  for (const Case& c : {Case{true, false, 24, 2}, Case{true, true, 24, 4}, Case{false, true, 24, 4},
                        Case{false, false, 20, 2}}) {
    EXPECT_EQ(rowMetrics(c.icons, c.details).rowHeight, c.height);
    EXPECT_EQ(rowMetrics(c.icons, c.details).spacing, c.spacing);
  }
}

TEST(FindRows, RelevanceBarDashes) {
  // Frame 300 wide at x 10, image 24: R starts at 37 and is 273 wide, so the
  // groove is 262 wide and the bar spans the largest multiple of 4 in it.
  const QRectF frame(10, 0, 300, 28);
  struct Case { double score; size_t dashes; };
  for (const Case& c : {Case{0, 0}, Case{1, 65}, Case{0.5, 33}, Case{0.01, 1}}) {
    const RelevanceBar bar = relevanceBar(frame, 24, c.score);
    EXPECT_EQ(bar.groove, QRectF(39, 25, 262, 1)) << c.score;
    ASSERT_EQ(bar.dashes.size(), c.dashes) << c.score;
    if (!bar.dashes.empty()) {
      EXPECT_EQ(bar.dashes.front(), 39);
      EXPECT_LE(bar.dashes.back() + 3, bar.groove.right());
    }
  }
}

TEST_F(ResultListTest, OneIconJobPerFileResultAndNoneOtherwise) {
  add({{{"Name", "photo.jpg"}, {"Path", file("photo.jpg")}, {"Score", 0.5}}}, "Images", kImages);
  add({{{"Name", "plain.txt"}, {"Path", file("plain.txt")}, {"Score", 0.5}}}, "Documents", kDocuments);
  const FindResultRef photo = first("Images"), plain = first("Documents");
  ASSERT_TRUE(photo && plain);
  FindItemDelegate& rows = view->cellDelegate();
  for (int i = 0; i < 5; ++i) {
    rows.prepareRow(photo);
    rows.prepareRow(plain);
  }
  source->waitForIcons();
  EXPECT_EQ(iconJobs, 1);
  // Delivered: the icon, bordered.
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return rows.prepareRow(photo).borderedImage; })) << "no icon arrived";
  EXPECT_EQ(rows.prepareRow(photo).image.size(), QSize(24, 24));
  EXPECT_FALSE(rows.prepareRow(plain).borderedImage);  // the system icon

  // Icon previews off: 16-point icons and no job.
  add({{{"Name", "other.jpg"}, {"Path", file("other.jpg")}}}, "Images", kImages);
  view->setIconPreviews(false);
  const RowContent other = rows.prepareRow(source->resultsForCategory("Images").last());
  source->waitForIcons();
  EXPECT_EQ(iconJobs, 1);
  EXPECT_EQ(rows.iconSize(), QSize(16, 16));
  EXPECT_FALSE(other.borderedImage);
}

// Every character of a title shows: an underscore sits where the
// relevance bar runs when the title is centred in the whole row, so a row
// with "_thread.html" must differ from one with " thread.html", in each of
// the four row layouts; the second line never overlaps the title.
TEST_F(ResultListTest, TitlesKeepEveryCharacterAboveTheRelevanceBar) {
  struct Layout { bool icons, details; };
  for (const Layout& l : {Layout{true, false}, Layout{false, false}, Layout{true, true}, Layout{false, true}}) {
    SCOPED_TRACE(::testing::Message() << "icons " << l.icons << ", details " << l.details);
    view->setIconPreviews(l.icons);
    view->setAdditionalDetails(l.details);
    FindItemDelegate& rows = view->cellDelegate();
    const int height = rows.rowHeight();
    EXPECT_GE(height, rowMetrics(l.icons, l.details).rowHeight);
    auto draw = [&](const QString& title) {
      RowContent row;
      row.title = title;
      row.image = QImage(16, 16, QImage::Format_ARGB32);
      row.image.fill(Qt::gray);
      row.score = 1;
      if (l.details) row.secondary = QStringLiteral("_details_ gy");
      QImage image(360, height, QImage::Format_ARGB32);
      image.fill(Qt::black);
      QPainter p(&image);
      rows.paintResult(&p, image.rect(), row, false, false);
      return image;
    };
    EXPECT_NE(draw(QStringLiteral("_thread.html")), draw(QStringLiteral(" thread.html")));
    // The text lines lie above the bar, one under the other.
    QFont titleFont, smallFont;
    titleFont.setPointSizeF(12);
    smallFont.setPointSizeF(10);
    const ResultRowText text = resultRowText(QRectF(0, 0, 300, height), QFontMetricsF(titleFont).height(),
                                             l.details ? QFontMetricsF(smallFont).height() : 0);
    EXPECT_LE(text.title.bottom(), height - kRelevanceBarRoom);
    if (l.details) {
      EXPECT_GE(text.secondary.top(), text.title.bottom());
      EXPECT_LE(text.secondary.bottom(), height - kRelevanceBarRoom);
    }
  }
}

TEST_F(ResultListTest, InformationLineOnlyWithAdditionalDetails) {
  add({{{"Name", "a"}, {"URL", "https://example.org/a"}, {"Location", "Somewhere"}}}, "Web", kWebTypeMask);
  const FindResultRef r = first("Web");
  r->setInfo("details");
  view->setAdditionalDetails(false);
  EXPECT_TRUE(view->cellDelegate().prepareRow(r).secondary.isNull());
  view->setAdditionalDetails(true);
  EXPECT_EQ(view->cellDelegate().prepareRow(r).secondary, "details");
}

// ---- the list ----

TEST_F(ResultListTest, ContextMenusByKindOfResult) {
  add({{{"Name", "f"}, {"Path", file("f.txt")}}}, "Documents", kDocuments);
  add({{{"Name", "w"}, {"URL", "https://example.org/"}}}, "Web", kWebTypeMask);
  add({{{"Name", "c"}, {"URL", "addressbook://ABC"}}}, "Contacts", 0x400);
  const QStringList common{"openResult:", "openWith"};
  struct Case { const char* category; QStringList items; };
  const Case cases[] = {
      {"Documents", common + QStringList{"-", "reveal:", "-", "copy:", "-", "print:"}},
      {"Web", common + QStringList{"-", "copy:", "-", "print:"}},  // no reading list, no sibling database here
      {"Contacts", common + QStringList{"-", "copy:", "-", "print:"}},
  };
  for (const Case& c : cases) {
    view->selectItem({QString(), first(c.category)});
    EXPECT_EQ(menuItems(), c.items) << c.category;
    // The menu speaks of this desktop's programs and places.
    std::unique_ptr<QMenu> m(view->menu());
    for (QAction* a : m->actions())
      for (const char* foreign : {"Finder", "Dock", "Spotlight", "Safari", "Quick Look", "System Preferences"})
        EXPECT_FALSE(a->text().contains(QLatin1String(foreign))) << a->text().toStdString();
    if (c.items.contains("reveal:")) {
      EXPECT_EQ(m->findChild<QAction*>("reveal:")->text(), QStringLiteral("Show in File Manager"));
    }
    EXPECT_EQ(m->findChild<QAction*>("print:")->text(), QStringLiteral("Print…"));
    EXPECT_EQ(m->findChild<QAction*>("print:")->shortcut(), QKeySequence(QKeySequence::Print));
  }
  // No selection: Open, Reveal and Copy are disabled, Open With and Print are not.
  view->deselectAll();
  view->selectItem({QString(), first("Documents")});
  std::unique_ptr<QMenu> m(view->menu());
  view->deselectAll();
  for (QAction* a : m->actions()) {
    if (a->isSeparator()) continue;
    EXPECT_EQ(view->validateMenuItem(a), a->objectName() == "openWith" || a->objectName() == "print:")
        << a->objectName().toStdString();
  }
  // A header has no menu.
  view->selectItem({"Documents", nullptr});
  EXPECT_EQ(view->menu(), nullptr);
}

TEST_F(ResultListTest, KeysAndDoubleClicksOpen) {
  add({{{"Name", "f"}, {"Path", file("f.txt")}}}, "Documents", kDocuments);
  add({{{"Name", "w"}, {"URL", "https://example.org/"}}}, "Web", kWebTypeMask);
  source->setSearchString("query");
  view->selectItem({QString(), first("Documents")});
  struct Case { int key; Qt::KeyboardModifiers mods; bool deactivate; };
  for (const Case& c : {Case{Qt::Key_Return, Qt::NoModifier, true}, Case{Qt::Key_Enter, Qt::NoModifier, true},
                        Case{Qt::Key_Right, Qt::NoModifier, true}, Case{Qt::Key_Return, Qt::ControlModifier, false},
                        Case{Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, true}}) {
    opened.clear();
    QTest::keyClick(view.get(), Qt::Key(c.key), c.mods);
    ASSERT_EQ(opened.size(), 1u) << c.key;
    EXPECT_EQ(opened[0].url, QUrl::fromLocalFile(first("Documents")->path()));
    EXPECT_EQ(opened[0].deactivate, c.deactivate) << c.key;
    EXPECT_EQ(opened[0].search, "query");  // documents are opened with the search string
  }
  // Web pages in "Web" are not among the kinds that take the search string.
  opened.clear();
  view->selectItem({QString(), first("Web")});
  view->openResult();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].search.isNull());
  // A double click on a header beeps and opens nothing.
  opened.clear();
  view->show();
  const QRect header = view->visualRect(view->indexForItem({"Documents", nullptr}));
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, header.topLeft() + QPoint(20, 4));
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(opened.empty());
}

TEST_F(ResultListTest, CollapsedGroupStaysCollapsedAcrossDisplayToggles) {
  add({{{"Name", "f"}, {"Path", file("f.txt")}}}, "Documents", kDocuments);
  add({{{"Name", "i"}, {"Path", file("i.jpg")}}}, "Images", kImages);
  ASSERT_TRUE(view->isGroupExpanded("Documents"));
  view->showHide("Documents");
  EXPECT_FALSE(view->isGroupExpanded("Documents"));
  EXPECT_FALSE(defaults.boolForKey("Documents Expanded", true));
  view->setIconPreviews(!view->iconPreviews());
  view->setAdditionalDetails(!view->additionalDetails());
  source->reloadResults();
  EXPECT_FALSE(view->isGroupExpanded("Documents"));
  EXPECT_TRUE(view->isGroupExpanded("Images"));
  EXPECT_FALSE(view->hasRowForItem({QString(), first("Documents")}));
}

// The Show/Hide title shows in white under the pointer, in white 0.8 while
// the button is held, and the release toggles the group.
TEST_F(ResultListTest, ShowHideTitleDimsWhileHeld) {
  add({{{"Name", "f"}, {"Path", file("f.txt")}}}, "Documents", kDocuments);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 60000));
  const QRect button = view->showHideRectForGroup("Documents");
  ASSERT_FALSE(button.isEmpty());
  const auto brightestTitlePixel = [&] {
    const QImage image = view->viewport()->grab(button.adjusted(2, 2, -2, -2)).toImage();
    int brightest = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) brightest = std::max(brightest, qGray(image.pixel(x, y)));
    return brightest;
  };
  QTest::mouseMove(view->viewport(), button.center());
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return brightestTitlePixel() == 255; }))
      << "brightest " << brightestTitlePixel();
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, button.center());
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return brightestTitlePixel() == 204; }))
      << "brightest " << brightestTitlePixel();
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, button.center());
  EXPECT_FALSE(view->isGroupExpanded("Documents"));
  QTest::mouseMove(view->viewport(), view->showHideRectForGroup("Documents").center());
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return brightestTitlePixel() == 255; }))
      << "brightest " << brightestTitlePixel();
}

TEST_F(ResultListTest, SnapshotSignalRedrawsWebRowsOnlyWithIconPreviews) {
  ASSERT_TRUE(view->connectSnapshotNotifications());
  add({{{"Name", "w"}, {"URL", "https://example.org/"}}}, "Web", kWebTypeMask);
  auto emitSnapshot = [](const QString& url) {
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(download_helper::NotificationObjectPath),
                                                     QString::fromLatin1(download_helper::NotificationInterface),
                                                     QString::fromLatin1(download_helper::SnapshotDidDownloadNotification));
    signal << url;
    QDBusConnection::sessionBus().send(signal);
  };
  view->setIconPreviews(true);
  emitSnapshot("https://example.org/");
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return view->snapshotRedraws() == 1; }))
      << view->snapshotRedraws() << " redraws";
  emitSnapshot("https://elsewhere.org/");
  view->setIconPreviews(false);
  emitSnapshot("https://example.org/");
  // The bus answers a call after it has passed on the signals sent before
  // it; their deliveries are then posted here.
  ASSERT_TRUE(QDBusConnection::sessionBus().interface()->call(QStringLiteral("GetId")).type() ==
              QDBusMessage::ReplyMessage);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->snapshotRedraws(), 1);
}

TEST_F(ResultListTest, PanelShowsTheListAndThePreview) {
  DataSourceResultSource results(source.get());
  FindPanelDelegate nothing;
  findpanel::FindPanel panel(settings, &nothing, &results);
  ResultListParts parts(*source, settings);
  parts.install(&panel);
  EXPECT_EQ(panel.resultList(), &parts.view());
  EXPECT_EQ(panel.preview(), &parts.preview());
  panel.loadResultsAndScroll(false, "No results", false, QString());
  EXPECT_EQ(parts.preview().error(), "No results");
  source->appendDictionaries({{{"Name", "f"}, {"Path", file("f.txt")}}, {{"Name", "g"}, {"Path", file("g.txt")}}},
                             "Documents", kDocuments);
  panel.loadResultsAndScroll(false, "No results", false, QString());
  EXPECT_EQ(parts.preview().error(), "No result selected");
  EXPECT_EQ(parts.view().numberOfRows(), 3);  // the header and two results
  // The first result is selected, and reaches the preview after the delay.
  ASSERT_TRUE(waitUntilDeliveringEvents([&] {
    return parts.preview().result() != nullptr || parts.preview().pendingResult() != nullptr;
  })) << "no result reached the preview";
}

// The panel's document URLs are the installed list's selection, and they
// reach Quick Look when the focus is outside the list.
TEST_F(ResultListTest, PanelAnswersTheListsSelectedURLs) {
  DataSourceResultSource results(source.get());
  FindPanelDelegate nothing;
  findpanel::FindPanel panel(settings, &nothing, &results);
  ResultListParts parts(*source, settings);
  parts.install(&panel);
  source->appendDictionaries({{{"Name", "f"}, {"Path", file("f.txt")}}, {{"Name", "g"}, {"Path", file("g.txt")}}},
                             "Documents", kDocuments);
  panel.loadResultsAndScroll(false, "No results", false, QString());
  const FindResultList docs = source->resultsForCategory("Documents");
  ASSERT_EQ(docs.size(), 2);
  FindView& view = parts.view();
  const QUrl f = QUrl::fromLocalFile(docs[0]->path()), g = QUrl::fromLocalFile(docs[1]->path());
  ASSERT_NE(f, g);
  view.selectItem({QString(), docs[1]});
  EXPECT_EQ(panel.documentURLs(), QList<QUrl>{g});
  panel.findField()->setFocus();
  EXPECT_EQ(QuickLookController::documentURLsForWindow(&panel), QList<QUrl>{g});
  // Both results and the header: the header is skipped.
  view.selectionModel()->select(QItemSelection(view.indexForItem({QString(), docs[0]}), view.indexForItem({QString(), docs[1]})),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view.selectionModel()->select(view.indexForItem({"Documents", nullptr}),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QList<QUrl> both = panel.documentURLs();
  std::sort(both.begin(), both.end());
  QList<QUrl> expected{f, g};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(both, expected);
  view.selectionModel()->select(view.indexForItem({"Documents", nullptr}),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_TRUE(panel.documentURLs().isEmpty());  // the header alone
  view.deselectAll();
  EXPECT_TRUE(panel.documentURLs().isEmpty());
}

// Escape (and the space bar) close an open previewer and leave the panel
// open, wherever the panel's focus is; the next Escape closes the panel.
TEST_F(ResultListTest, EscapeClosesThePreviewerBeforeThePanel) {
  DataSourceResultSource results(source.get());
  FindPanelDelegate nothing;
  findpanel::FindPanel panel(settings, &nothing, &results);
  ResultListParts parts(*source, settings);
  parts.install(&panel);
  source->appendDictionaries({{{"Name", "f"}, {"Path", file("f.txt")}}}, "Documents", kDocuments);
  panel.loadResultsAndScroll(false, "No results", false, QString());
  FindView& view = parts.view();
  view.selectItem({QString(), first("Documents")});
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 60000));
  QuickLookController& quickLook = QuickLookController::sharedController();
  struct Case {
    QWidget* focus;
    Qt::Key closeKey;
  };
  for (const Case& c : {Case{&view, Qt::Key_Escape}, Case{panel.findField(), Qt::Key_Escape}, Case{&view, Qt::Key_Space}}) {
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Space);
    ASSERT_TRUE(quickLook.isOpen());
    EXPECT_EQ(quickLook.documentURLs(), QList<QUrl>{QUrl::fromLocalFile(first("Documents")->path())});
    c.focus->setFocus();
    QTest::keyClick(c.focus, c.closeKey);
    EXPECT_FALSE(quickLook.isOpen()) << c.closeKey;
    QTest::qWait(200);  // longer than the panel's fade-out
    EXPECT_TRUE(panel.isVisible()) << c.closeKey;
  }
  // With the previewer closed, Escape closes the panel as before.
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_Escape);
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return !panel.isVisible(); })) << "the panel stays open";
}

// ---- printing ----

// The visible print dialog among the top-level windows, if any.
QPrintDialog* shownPrintDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QPrintDialog*>(w); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

// Ctrl+P in the result list, and the context menu's "Print…", open the print
// dialog on the panel, which stays open under it although it hides when
// another window takes the focus.
TEST_F(ResultListTest, CtrlPAndTheMenuItemOpenThePrintDialog) {
  DataSourceResultSource results(source.get());
  FindPanelDelegate nothing;
  settings.setAutoHideAttached(true);
  findpanel::FindPanel panel(settings, &nothing, &results);
  ResultListParts parts(*source, settings);
  parts.install(&panel);
  source->appendDictionaries({{{"Name", "f"}, {"Path", file("f.txt")}}}, "Documents", kDocuments);
  panel.loadResultsAndScroll(false, "No results", false, QString());
  FindView& view = parts.view();
  view.selectItem({QString(), first("Documents")});
  panel.setAttached(true);  // attached to the tray, where it hides on losing the focus
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 60000));
  ASSERT_TRUE(panel.autoHide());
  panel.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&panel, 60000));
  for (const char* how : {"Ctrl+P", "menu"}) {
    SCOPED_TRACE(how);
    view.setFocus();
    if (std::string(how) == "Ctrl+P") {
      QTest::keyClick(&view, Qt::Key_P, Qt::ControlModifier);
    } else {
      std::unique_ptr<QMenu> m(view.menu());
      ASSERT_TRUE(m);
      QAction* item = m->findChild<QAction*>("print:");
      ASSERT_TRUE(item);
      item->trigger();
    }
    ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([] { return shownPrintDialog() != nullptr; }));
    QPrintDialog* dialog = shownPrintDialog();
    EXPECT_EQ(dialog->parentWidget(), &panel);
    QTest::qWait(200);  // longer than the panel's fade-out
    EXPECT_TRUE(panel.isVisible());
    dialog->reject();
    ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([] { return shownPrintDialog() == nullptr; }));
  }
}

// The printout holds every row, also those scrolled out of sight, on as
// many pages as they take.
TEST_F(ResultListTest, PrintsEveryRowNotOnlyTheVisibleOnes) {
  QList<QVariantMap> rows;
  for (int i = 1; i <= 60; ++i) {
    const QByteArray name = QStringLiteral("Row%1.txt").arg(i, 2, 10, QChar(u'0')).toUtf8();
    rows.append({{"Name", QString::fromUtf8(name)}, {"Path", file(name.constData())}});
  }
  add(rows, "Documents", kDocuments);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 60000));
  ASSERT_LT(view->viewport()->height(), 61 * view->rowHeight());  // most rows are out of sight
  view->selectItem({QString(), first("Documents")});
  const QByteArray pdf = ui::dataWithPrintedPDF(view.get());
  ASSERT_FALSE(pdf.isEmpty());
  const QString path = dir.path() + "/results.pdf";
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(pdf);
  out.close();
  QProcess text;
  text.start("pdftotext", {"-layout", path, "-"});
  ASSERT_TRUE(text.waitForFinished(60000));
  const QString printed = QString::fromUtf8(text.readAllStandardOutput());
  EXPECT_TRUE(printed.contains("DOCUMENTS (60)")) << printed.toStdString();
  for (const char* title : {"Row01.txt", "Row30.txt", "Row60.txt"}) EXPECT_TRUE(printed.contains(title)) << title;
  EXPECT_GE(printed.count(u'\f'), 2) << "one page per form feed";
}

// Prints the list as a user does: Ctrl+P, the print dialog's file name
// field, then Print; true once the file has been written. Without a path,
// to the printer the dialog offers; true once the dialog has closed.
bool printThroughTheDialog(QWidget* view, const QString& path) {
  view->activateWindow();
  view->setFocus();
  QTest::keyClick(view, Qt::Key_P, Qt::ControlModifier);
  if (!orvix::testing::waitUntilProcessingEvents([] { return shownPrintDialog() != nullptr; })) return false;
  QPrintDialog* dialog = shownPrintDialog();
  EXPECT_EQ(dialog->printer()->resolution(), 1200);
  if (!path.isEmpty()) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
    EXPECT_TRUE(name) << "the dialog has no file name field";
    if (!name) return false;
    name->setText(path);
  }
  // Pressed from the event loop, as a click is (the dialog deletes itself
  // once the loop it was accepted in has the control again).
  QEventLoop loop;
  QTimer::singleShot(0, dialog, [dialog, &loop] {
    dialog->accept();
    loop.quit();
  });
  loop.exec();
  return path.isEmpty() || orvix::testing::waitUntilProcessingEvents([&] { return QFileInfo(path).size() > 0; });
}

// A printout people can read: Ctrl+P's print job, on the printer at its own
// resolution (1200 dpi), puts every row's name and detail line on the pages
// as text, each whole.
TEST_F(ResultListTest, APrintedListHoldsEveryRowsNameAndDetailLine) {
  addNumberedDocumentsWithDetails(QStringLiteral("Zephyrnote%1.txt"), QStringLiteral("Shelf%1West"));
  view->prepareViews();
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 60000));
  const QString path = dir.path() + "/printed.pdf";
  ASSERT_TRUE(printThroughTheDialog(view.get(), path));
  QProcess text;
  text.start("pdftotext", {path, "-"});
  ASSERT_TRUE(text.waitForFinished(60000));
  const QString printed = QString::fromUtf8(text.readAllStandardOutput());
  EXPECT_GE(printed.count(u'\f'), 2) << "one page per form feed";
  int missing = 0;
  for (const FindResultRef& r : source->resultsForCategory("Documents")) {
    SCOPED_TRACE(r->displayName().toStdString());
    ASSERT_FALSE(r->info().isEmpty());
    const bool both = printed.contains(r->displayName()) && printed.contains(r->info());
    EXPECT_TRUE(both || ++missing > 3) << r->info().toStdString() << " in\n" << printed.toStdString();
  }
  EXPECT_EQ(missing, 0) << "rows whose name or detail line is not in the printout";
}

// A printout reads as its words were typed: the PDF's text, as a search of
// the printed file or a copy from it reads it, holds "fi" and "fl" as the
// two letters each, in every row, and no ligature character (U+FB00 to
// U+FB06) in their place.
TEST_F(ResultListTest, APrintedListReadsAsItsWordsWereTyped) {
  addNumberedDocumentsWithDetails(QStringLiteral("rowfill%1.txt"), QStringLiteral("Profile%1 shelf"));
  view->prepareViews();
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 60000));
  const QString path = dir.path() + "/typed.pdf";
  ASSERT_TRUE(printThroughTheDialog(view.get(), path));
  QProcess text;
  text.start("pdftotext", {path, "-"});
  ASSERT_TRUE(text.waitForFinished(60000));
  const QString printed = QString::fromUtf8(text.readAllStandardOutput());
  static const QRegularExpression ligature(QStringLiteral("[\\x{FB00}-\\x{FB06}]"));
  EXPECT_EQ(printed.count(ligature), 0) << "ligatures in the printed text:\n" << printed.left(400).toStdString();
  EXPECT_EQ(printed.count(QLatin1String("rowfill")), 60) << printed.left(400).toStdString();
  EXPECT_EQ(printed.count(QLatin1String("Profile")), 60) << printed.left(400).toStdString();
}

// The list printed on a CUPS printer as a user prints it (Ctrl+P, the
// dialog on the default printer, Print): the queue (one of a
// scheduler of the test's own, whose device keeps each job as a file) gets
// a PDF with every row's name and detail line as text, as typed ("fi" and
// "fl" as their two letters).
TEST_F(ResultListTest, ACupsPrinterGetsEveryRowAsText) {
  ui::testing::PrivateCups cups;
  ASSERT_TRUE(cups.start()) << cups.log().toStdString();
  ASSERT_TRUE(cups.addQueue(QStringLiteral("OrvixPaper"), true)) << cups.log().toStdString();
  addNumberedDocumentsWithDetails(QStringLiteral("Queuedfile%1.txt"), QStringLiteral("Queueflow%1"));
  view->prepareViews();
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 60000));
  ASSERT_TRUE(printThroughTheDialog(view.get(), QString()));
  ASSERT_TRUE(cups.waitForJobs(1)) << cups.log().toStdString();
  const ui::testing::PrivateCups::Job job = cups.jobs().first();
  EXPECT_TRUE(job.document.startsWith("%PDF")) << job.document.left(40).toStdString();
  QProcess text;
  text.start("pdftotext", {job.path, "-"});
  ASSERT_TRUE(text.waitForFinished(60000));
  const QString printed = QString::fromUtf8(text.readAllStandardOutput());
  EXPECT_TRUE(printed.contains("DOCUMENTS (60)")) << printed.left(400).toStdString();
  EXPECT_GE(printed.count(u'\f'), 2) << "one page per form feed";
  QStringList missing;
  for (const FindResultRef& r : source->resultsForCategory("Documents"))
    if (!printed.contains(r->displayName()) || !printed.contains(r->info())) missing << r->displayName();
  EXPECT_TRUE(missing.isEmpty()) << "rows not in the printout: " << missing.join(", ").toStdString() << "\n"
                                 << printed.left(400).toStdString();
}

// The printout is in print colours, dark text on white paper, not the
// panel's white on dark grey: on the first page as pdftoppm renders it,
// few pixels are dark (the text and the icons), and the text's are black.
// Afterwards the list on the screen keeps its own colours.
TEST_F(ResultListTest, APrintedListIsDarkTextOnWhitePaper) {
  QList<QVariantMap> rows;
  for (int i = 1; i <= 60; ++i) {
    const QByteArray name = QStringLiteral("Paperrow%1.txt").arg(i, 2, 10, QChar(u'0')).toUtf8();
    rows.append({{"Name", QString::fromUtf8(name)}, {"Path", file(name.constData())}});
  }
  view->setAdditionalDetails(true);
  add(rows, "Documents", kDocuments);
  for (const FindResultRef& r : source->resultsForCategory("Documents")) r->setInfo(QStringLiteral("Detail line"));
  view->prepareViews();
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 60000));
  const QString path = dir.path() + "/paper.pdf";
  ASSERT_TRUE(printThroughTheDialog(view.get(), path));
  QProcess render;
  render.start("pdftoppm", {"-r", "72", "-gray", "-f", "1", "-l", "1", "-singlefile", path, dir.path() + "/page"});
  ASSERT_TRUE(render.waitForFinished(60000));
  ASSERT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
  const QImage page(dir.path() + "/page.pgm");
  ASSERT_FALSE(page.isNull());
  qint64 dark = 0;
  int darkest = 255;
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      const int grey = qGray(page.pixel(x, y));
      darkest = std::min(darkest, grey);
      if (grey < 128) ++dark;
    }
  }
  const double darkShare = double(dark) / (double(page.width()) * page.height());
  EXPECT_LT(darkShare, 0.15) << "the page is mostly dark: " << darkShare;
  EXPECT_GT(darkShare, 0.001) << "no dark text on the page: " << darkShare;
  EXPECT_LT(darkest, 64);
  QProcess text;
  text.start("pdftotext", {path, "-"});
  ASSERT_TRUE(text.waitForFinished(60000));
  EXPECT_TRUE(QString::fromUtf8(text.readAllStandardOutput()).contains("Paperrow01.txt"));

  // Each kind of text is drawn dark where the page has it: the words'
  // boxes (pdftotext, in points) on the first page rendered at 144 dpi.
  QProcess boxes;
  boxes.start("pdftotext", {"-bbox", "-f", "1", "-l", "1", path, "-"});
  ASSERT_TRUE(boxes.waitForFinished(60000));
  const QString layout = QString::fromUtf8(boxes.readAllStandardOutput());
  QProcess fine;
  fine.start("pdftoppm", {"-r", "144", "-gray", "-f", "1", "-l", "1", "-singlefile", path, dir.path() + "/fine"});
  ASSERT_TRUE(fine.waitForFinished(60000));
  const QImage finePage(dir.path() + "/fine.pgm");
  ASSERT_FALSE(finePage.isNull());
  const QRegularExpression word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  const struct {
    const char* kind;
    QRegularExpression text;
  } kinds[] = {
      {"title", QRegularExpression("^Paperrow\\d\\d\\.txt$")},
      {"detail line", QRegularExpression("^Detail$")},
      {"header", QRegularExpression("^DOCUMENTS$")},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.kind);
    int words = 0, darkWords = 0;
    for (const QRegularExpressionMatch& m : word.globalMatch(layout)) {
      if (!kind.text.match(m.captured(5)).hasMatch()) continue;
      ++words;
      const QRect box = QRectF(QPointF(m.captured(1).toDouble() * 2, m.captured(2).toDouble() * 2),
                               QPointF(m.captured(3).toDouble() * 2, m.captured(4).toDouble() * 2))
                            .toAlignedRect()
                            .intersected(finePage.rect());
      int darkInBox = 0;
      for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
          if (qGray(finePage.pixel(x, y)) < 128) ++darkInBox;
      if (darkInBox * 50 >= box.width() * box.height()) ++darkWords;  // at least 2% of the box
    }
    EXPECT_GT(words, 0) << "no such words on the first page:\n" << layout.toStdString();
    EXPECT_EQ(darkWords, words) << "words drawn light on the paper";
  }
  // The screen keeps the panel's look.
  const QImage screen = view->viewport()->grab().toImage();
  EXPECT_EQ(screen.pixelColor(screen.width() - 2, 2).rgb(), kRowBackground.rgb());
}

// ---- the preview ----

class PreviewTest : public ResultListTest {
 protected:
  PreviewTest() : preview(*source, snapshots) {
    preview.setFindView(view.get());
    preview.resize(780, 290);
    preview.setThumbnailMaker([this](const FindResult&, const QSizeF& size) {
      ++thumbnails;
      gate.acquire();
      QImage image(size.toSize(), QImage::Format_ARGB32);
      image.fill(Qt::blue);
      return ui::Image::withQImage(image);
    });
  }
  ~PreviewTest() override {
    gate.release(100);
    preview.waitForThumbnails();
  }
  FindPreview preview;
  QSemaphore gate;
  std::atomic<int> thumbnails{0};
};

TEST_F(PreviewTest, QuickSelectionsShowOnlyTheLast) {
  add({{{"Name", "a"}, {"Path", file("a.txt")}}, {{"Name", "b"}, {"Path", file("b.txt")}},
       {{"Name", "c"}, {"Path", file("c.txt")}}},
      "Documents", kDocuments);
  const FindResultList rs = source->resultsForCategory("Documents");
  ASSERT_EQ(rs.size(), 3);
  for (const FindResultRef& r : rs) preview.setResult(r);
  preview.setResult(rs[2]);  // reselecting during the wait starts nothing
  EXPECT_EQ(preview.pendingResult(), rs[2]);
  gate.release(3);
  preview.waitForThumbnails();
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return preview.result() == rs[2]; }))
      << "the last selection never showed";
  QCoreApplication::processEvents();  // the jobs have ended: late deliveries for a and b are posted, and ignored
  EXPECT_EQ(preview.result(), rs[2]);
  EXPECT_EQ(thumbnails, 3);
  EXPECT_FALSE(preview.isIcon());
  EXPECT_EQ(preview.title(), rs[2]->name());
  // A non-file result shows at once; nil shows the message.
  add({{{"Name", "w"}, {"URL", "https://example.org/"}}}, "Web", kWebTypeMask);
  preview.setResult(first("Web"));
  EXPECT_EQ(preview.result(), first("Web"));
  preview.setResult(nullptr);
  EXPECT_EQ(preview.result(), nullptr);
}

TEST_F(PreviewTest, SelectionReachesPreviewAfterTheDelay) {
  add({{{"Name", "w1"}, {"URL", "https://a.org/"}}, {{"Name", "w2"}, {"URL", "https://b.org/"}}}, "Web", kWebTypeMask);
  view->setPreview(&preview);
  const FindResultList rs = source->resultsForCategory("Web");
  view->selectItem({QString(), rs[0]});
  view->selectItem({QString(), rs[1]});
  EXPECT_TRUE(view->isSelectionUpdatePending());
  EXPECT_NE(preview.result(), rs[1]);
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return preview.result() == rs[1]; }))
      << "the selection never reached the preview";
  // A locked selection does not reach the preview.
  view->lockSelection();
  view->selectItem({QString(), rs[0]});
  EXPECT_FALSE(view->isSelectionUpdatePending());  // nothing would reach it after the delay
  QCoreApplication::processEvents();
  EXPECT_EQ(preview.result(), rs[1]);
  view->unlockSelection();
  view->updateSelection();
  EXPECT_EQ(preview.result(), rs[0]);
}

TEST(PreviewLayout, TitleSizeGrowsWithWidth) {
  auto narrow = [](int) { return 10.0; };
  auto wide = [](int size) { return size > 13 ? 1000.0 : 10.0; };
  struct Case { double width; int size; int fallback; };
  for (const Case& c : {Case{300, 13, 13}, Case{780, 18, 13}, Case{1260, 23, 13}, Case{301, 14, 13}}) {
    EXPECT_EQ(previewTitleFontSize(c.width, narrow, 100), c.size) << c.width;
    EXPECT_EQ(previewTitleFontSize(c.width, wide, 100), c.fallback) << c.width;
  }
}

// A word a little wider than the column steps the title down a point at a
// time, to 11 at the least; a word too wide even at 11 keeps the size (and
// is cut).
TEST(PreviewLayout, ATitleStepsDownToKeepAWordWhole) {
  auto titleWide = [](int) { return 1000.0; };
  struct Case { double wordAt13; int size; } cases[] = {{100, 13}, {101, 12}, {109, 12}, {110, 11}, {119, 11}, {120, 13}};
  for (const Case& c : cases) {
    // The word is `wordAt13` wide at 13 points, in proportion at other sizes.
    auto word = [&c](int size) { return std::floor(c.wordAt13 / 13 * size); };
    EXPECT_EQ(previewTitleFontSize(480, titleWide, 100, word), c.size) << c.wordAt13;
  }
  // From a larger size the title first falls back to 13, then steps down.
  EXPECT_EQ(previewTitleFontSize(1260, titleWide, 100, [](int size) { return size >= 12 ? 101.0 : 90.0; }), 11);
}

TEST(PreviewLayout, DetailLinesStopFortyPointsAboveTheBottom) {
  // Pen at 200; title 20 high (24 with the gap); lines of one 12-point text
  // line (16 each) and a three-line one (40).
  const PreviewTextLayout l =
      layoutPreviewText(200, 186, 300, 20, {12, 12, 12, 12, 12, 12, 12, 12, 36, 12}, 12);
  EXPECT_EQ(l.title, QRectF(186, 176, 300, 24));
  // 176 - 16 * 8 = 48: eight lines fit; the ninth (16 high, pen 32) keeps
  // floor((32 - 40 + 16) / 12) = 0 lines, so it and the rest are dropped.
  ASSERT_EQ(l.lines.size(), 8);
  EXPECT_EQ(l.lines.last(), QRectF(186, 48, 300, 16));
  for (const QRectF& r : l.lines) EXPECT_GE(r.y(), 40);
  // A line that ends below 40 is cut to the whole lines above 40.
  const PreviewTextLayout cut = layoutPreviewText(100, 186, 300, 0, {40}, 12);
  ASSERT_EQ(cut.lines.size(), 1);  // 44 high from 100 to 56: whole
  const PreviewTextLayout cut2 = layoutPreviewText(70, 186, 300, 0, {40}, 12);
  ASSERT_EQ(cut2.lines.size(), 1);  // pen 26: floor((26 - 40 + 44) / 12) = 2 lines
  EXPECT_EQ(cut2.lines[0], QRectF(186, 70 - 24, 300, 24));
}

TEST(PreviewLayout, ATitleTooLongForThePaneKeepsTheWholeLinesAboveForty) {
  // Pen at 200, a title of twelve 17-point lines (204 + 4): 156 points of
  // room above 40 hold nine whole lines, drawn from the pen down; no detail
  // line follows.
  const PreviewTextLayout l = layoutPreviewText(200, 186, 300, 204, {12, 12}, 12, 17);
  EXPECT_EQ(l.titleLines, 9);
  EXPECT_EQ(l.title, QRectF(186, 200 - 9 * 17 - 4, 300, 9 * 17 + 4));
  EXPECT_GE(l.title.y(), 40);
  EXPECT_TRUE(l.lines.isEmpty());
  // Room for less than a line: no title at all rather than a part of one.
  const PreviewTextLayout none = layoutPreviewText(55, 186, 300, 34, {12}, 12, 17);
  EXPECT_EQ(none.titleLines, 0);
  EXPECT_TRUE(none.title.isEmpty());
  // A title that fits is whole, whatever its line height.
  EXPECT_EQ(layoutPreviewText(200, 186, 300, 34, {}, 12, 17).titleLines, -1);
}

// Titles and detail lines break only where Unicode allows a line break: a
// word is never split over two lines, and a word wider than a line stands
// alone, cut and ended with an ellipsis, before the next word's line.
TEST(PreviewLayout, LinesBreakOnlyWhereUnicodeAllows) {
  QFont font;
  font.setPointSizeF(13);
  font.setBold(true);
  const QFontMetricsF m(font);
  const double width = m.horizontalAdvance(QStringLiteral("documentation_ab"));
  const auto lines = [&](const QString& text) { return breakIntoLines(text, font, width); };
  struct Case {
    QString text;
    QStringList lines;
  } cases[] = {
      {QStringLiteral("the documentation final"), {QStringLiteral("the "), QStringLiteral("documentation "), QStringLiteral("final")}},
      // Own line breaks stay.
      {QStringLiteral("a\nb"), {QStringLiteral("a"), QStringLiteral("b")}},
      // A name with "_" that fits on the next line moves there whole.
      {QStringLiteral("File: under_score.html"), {QStringLiteral("File: "), QStringLiteral("under_score.html")}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines(c.text), c.lines) << c.text.toStdString();
  // Too wide for a line: cut with "…", and only that word.
  struct Wide {
    QString text, word;
    QStringList before, after;
  } wide[] = {
      {QStringLiteral("minutes_documentation_final end"), QStringLiteral("minutes_documentation_final"), {}, {QStringLiteral("end")}},
      {QStringLiteral("a ") + QString(60, u'x') + QStringLiteral(" end"), QString(60, u'x'), {QStringLiteral("a ")}, {QStringLiteral("end")}},
      {QStringLiteral("File: 1717400000.M1P1.host.example:2,S"), QStringLiteral("1717400000.M1P1.host.example:2,S"),
       {QStringLiteral("File: ")}, {}},
  };
  for (const Wide& c : wide) {
    SCOPED_TRACE(c.text.toStdString());
    const QStringList got = lines(c.text);
    ASSERT_EQ(got.size(), c.before.size() + 1 + c.after.size()) << got.join(u'|').toStdString();
    EXPECT_EQ(got.mid(0, c.before.size()), c.before);
    const QString cut = got[c.before.size()];
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)) && cut.size() > 4 && c.word.startsWith(cut.chopped(1))) << cut.toStdString();
    EXPECT_LE(m.horizontalAdvance(cut), width);
    EXPECT_EQ(got.mid(c.before.size() + 1), c.after);
  }
}

TEST(PreviewLayout, AWrappedValueKeepsItsLinesAndPushesTheNextDown) {
  // A one-line value, one that wraps to two lines (24), another one-line
  // value: the wrapped one gets its own 28 points, whatever came before it,
  // and no two rectangles overlap.
  const PreviewTextLayout l = layoutPreviewText(200, 186, 300, 20, {12, 24, 12}, 12);
  ASSERT_EQ(l.lines.size(), 3);
  EXPECT_EQ(l.lines[0], QRectF(186, 160, 300, 16));
  EXPECT_EQ(l.lines[1], QRectF(186, 132, 300, 28));
  EXPECT_EQ(l.lines[2], QRectF(186, 116, 300, 16));
  QList<QRectF> all = l.lines;
  all << l.title;
  for (qsizetype i = 0; i < all.size(); ++i)
    for (qsizetype j = i + 1; j < all.size(); ++j) EXPECT_FALSE(all[i].intersects(all[j])) << i << " " << j;
  // Without a title, the first line is as high as its own text too.
  EXPECT_EQ(layoutPreviewText(100, 186, 300, 0, {24}, 12).lines.value(0), QRectF(186, 72, 300, 28));
}

TEST(PreviewLines, FileFolderLocationAndRecipients) {
  PreviewFacts f;
  f.url = "/home/user/Reports/Annual.pdf";
  f.title = "Annual.pdf";
  EXPECT_EQ(previewDetailLines(f), QStringList{"Folder: Reports"});  // the name ends the title
  f.title = "The annual report";
  EXPECT_EQ(previewDetailLines(f), (QStringList{"File: Annual.pdf", "Folder: Reports"}));
  f.location = "Archive";
  f.recipients = "Ann\nBob";
  f.keywords = "red green";
  f.size = 1500;
  EXPECT_EQ(previewDetailLines(f), (QStringList{QString::fromUtf8("→ Ann\n→ Bob"), "Keywords: red, green",
                                                "Location: Archive", "Size: 1.5 KB"}));
  PreviewFacts web;
  web.url = "https://www.example.org/page";
  web.fileURL = "data:text/plain,x";
  web.mail = "";
  web.resultDate = "12 Jun 2024";
  EXPECT_EQ(previewDetailLines(web), (QStringList{"example.org/page", "Date: 12 Jun 2024"}));
}

}  // namespace
