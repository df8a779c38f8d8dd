/*
 * Checks the help actions, the help menu and the two panels without a real browser or mail
 * program. A recorder takes the mailto, https and file links handed to QDesktopServices, a
 * replaced beep handler counts refusals, and a fake port answers for the assistants. Menu tests
 * read a menu back as a list of action names, so an item's place is checked together with its
 * presence. Link handlers, the beep handler, the help book folder and the launch panel outlive a
 * single object, so a test that sets one also puts it back.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "app/support/help_actions.h"
#include "app/support/help_menu.h"
#include "app/support/launch_panel.h"
#include "platform/notification_center.h"
#include "services/defaults.h"
#include "ui/menus/menu_extensions.h"
#include "ui/tables/beep.h"

namespace orvix::app {
namespace {

// Records what the desktop is asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // QDesktopServices finds the slot by its name "open" through the meta-object, so open() has to
  // stay a slot with that name and a QUrl argument.
  UrlRecorder() {
    for (const char* scheme : {"mailto", "https", "file"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
  }
  // The handlers are registered for the whole process. Taking them away with the recorder lets the
  // next test register its own and keeps later links from going to a finished test.
  ~UrlRecorder() override {
    for (const char* scheme : {"mailto", "https", "file"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

// An unescaped "&" would start a new mailto field and cut the subject down to "Tom ". The expected
// "Tom%20%26%20Jerry" proves that it stays part of the subject.
TEST(HelpActions, LinksOpenThroughTheDesktopAndTheFeedbackSubjectIsEscaped) {
  UrlRecorder recorder;
  EXPECT_FALSE(launchStringURL(QStringLiteral("not a URL")));
  EXPECT_FALSE(launchStringURL(QString()));
  EXPECT_TRUE(recorder.urls.isEmpty());

  ASSERT_TRUE(launchFeedbackURL(QStringLiteral("mailto:feedback@halvenor.com?subject=%@"), QStringLiteral("Tom & Jerry")));
  ASSERT_EQ(recorder.urls.size(), 1);
  // FullyEncoded is needed because QUrl's default text form shows "%20" as a space again, which
  // would hide whether the escaping was done.
  const QString encoded = recorder.urls[0].toString(QUrl::FullyEncoded);
  EXPECT_TRUE(encoded.startsWith(QLatin1String("mailto:feedback@halvenor.com?subject=Tom%20%26%20Jerry"))) << encoded.toStdString();
  EXPECT_FALSE(encoded.contains(QLatin1Char(' ')));

  QTemporaryDir folder;
  services::Defaults defaults(QStringLiteral("test.help"), folder.path());
  // setString takes the value first and the key second. The domain stored under MakerDomain
  // becomes the www and forum hosts of the links expected below.
  defaults.setString(QStringLiteral("halvenor.com"), QStringLiteral("MakerDomain"));
  HelpActions help(nullptr, &defaults);
  help.support();
  help.downloads();
  help.forum();
  help.feedback();
  // Five is the feedback link opened above plus the four actions just run. ASSERT stops the test
  // here, so the indexes below cannot run past the list.
  ASSERT_EQ(recorder.urls.size(), 5);
  EXPECT_EQ(recorder.urls[1], QUrl(QStringLiteral("https://www.halvenor.com/support/")));
  EXPECT_EQ(recorder.urls[2], QUrl(QStringLiteral("https://www.halvenor.com/download/")));
  EXPECT_EQ(recorder.urls[3], QUrl(QStringLiteral("https://forum.halvenor.com/")));
  EXPECT_TRUE(recorder.urls[4].toString().startsWith(QLatin1String("mailto:feedback@halvenor.com?subject=")))
      << recorder.urls[4].toString().toStdString();
}

// An installation that names no maker's site opens none of its pages and
// composes no mail to it: the web and mail items beep instead.
TEST(HelpActions, WithoutTheMakersDomainNoWebPageOpensAndNoMailIsComposed) {
  UrlRecorder recorder;
  int beeps = 0;
  // The handler refers to the local counter, so the previous handler has to be back before this
  // function returns.
  const auto previousBeep = ui::setBeepHandler([&beeps] { ++beeps; });
  QTemporaryDir folder;
  services::Defaults defaults(QStringLiteral("test.help"), folder.path());
  HelpActions help(nullptr, &defaults);
  EXPECT_FALSE(help.hasMakerSite());
  help.website();
  help.support();
  help.forum();
  help.downloads();
  help.frequentlyAskedQuestions();
  help.feedback();
  help.bugreport();
  ui::setBeepHandler(previousBeep);
  EXPECT_TRUE(recorder.urls.isEmpty());
  // One beep for each of the seven actions above; hasMakerSite() only answers and does not beep.
  EXPECT_EQ(beeps, 7);
}

TEST(HelpActions, HelpOpensTheLocalPagesAtTheAnchor) {
  UrlRecorder recorder;
  QTemporaryDir book;
  QFile page(book.filePath(QStringLiteral("index.html")));
  // An empty index.html is enough: the start page only has to exist, and a page without the anchor
  // still opens as the start page.
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.close();
  setHelpBookFolder(book.path());
  int beeps = 0;
  auto previous = ui::setBeepHandler([&] { ++beeps; });
  HelpActions help;
  help.openHelpAnchor(QStringLiteral("preferences-general"));
  help.openHelpAnchor(QString());  // the start page, no beep
  // The second argument names the book folder. An empty one means no book, so this call answers
  // false and causes the single beep counted below.
  EXPECT_FALSE(help.openHelpAnchor(QStringLiteral("x"), QString()));
  ui::setBeepHandler(previous);
  // Resets the folder before the QTemporaryDir removes it, so that later tests are not left with a
  // book that is gone.
  setHelpBookFolder(QString());
  ASSERT_EQ(recorder.urls.size(), 2);
  EXPECT_EQ(recorder.urls[0].fragment(), QStringLiteral("preferences-general"));
  EXPECT_EQ(recorder.urls[0].toLocalFile(), book.filePath(QStringLiteral("index.html")));
  EXPECT_TRUE(recorder.urls[1].fragment().isEmpty());
  EXPECT_EQ(beeps, 1);
}

TEST(HelpActions, AnAnchorOpensThePageThatHoldsIt) {
  UrlRecorder recorder;
  QTemporaryDir book;
  // b.html is written before a.html on purpose: "shared" is in both, and finding it in a.html
  // shows that the name decides and not the order of creation.
  const QList<std::pair<const char*, const char*>> pages{
      {"index.html", "<h1 id=\"start\">Help</h1>"},
      {"b.html", "<h2 id=\"shared\">B</h2><a name=\"named\"></a>"},
      {"a.html", "<h2 data-id=\"named\" id=\"shared\">A</h2>"}};
  // Each QFile closes at the end of its round, which puts the text on disk before the searches
  // below read it.
  for (const auto& [name, text] : pages) {
    QFile page(book.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(text);
  }
  // In name order after the start page; "data-id" is no anchor.
  EXPECT_EQ(helpPageForAnchor(book.path(), QStringLiteral("start")), book.filePath(QStringLiteral("index.html")));
  EXPECT_EQ(helpPageForAnchor(book.path(), QStringLiteral("shared")), book.filePath(QStringLiteral("a.html")));
  // a.html comes first by name and holds data-id="named", so it would win if that attribute
  // counted. The answer b.html also shows that the name attribute of a link element counts as an
  // anchor.
  EXPECT_EQ(helpPageForAnchor(book.path(), QStringLiteral("named")), book.filePath(QStringLiteral("b.html")));
  EXPECT_TRUE(helpPageForAnchor(book.path(), QStringLiteral("missing")).isEmpty());
  // Read as a regular expression, "sha.*" would find "shared"; an empty answer shows that the
  // anchor is matched as literal text.
  EXPECT_TRUE(helpPageForAnchor(book.path(), QStringLiteral("sha.*")).isEmpty());  // no pattern

  int beeps = 0;
  auto previous = ui::setBeepHandler([&] { ++beeps; });
  HelpActions help;
  EXPECT_TRUE(help.openHelpAnchor(QStringLiteral("named"), book.path()));
  // An anchor that no page holds still counts as success and does not beep. Only the folder
  // without a book, two lines on, answers false and gives the one beep.
  EXPECT_TRUE(help.openHelpAnchor(QStringLiteral("missing"), book.path()));  // the start page
  QTemporaryDir empty;
  EXPECT_FALSE(help.openHelpAnchor(QStringLiteral("named"), empty.path()));  // no book there
  ui::setBeepHandler(previous);
  ASSERT_EQ(recorder.urls.size(), 2);
  EXPECT_EQ(recorder.urls[0].toLocalFile(), book.filePath(QStringLiteral("b.html")));
  EXPECT_EQ(recorder.urls[0].fragment(), QStringLiteral("named"));
  EXPECT_EQ(recorder.urls[1].toLocalFile(), book.filePath(QStringLiteral("index.html")));
  EXPECT_EQ(beeps, 1);
}

// The answers are plain public fields, so a test can change one and post the feed notification to
// see the menu follow. Extras start out false, which keeps "installExtras" out of the first
// layout.
class FakeAssistants : public SupportAssistantsPort {
 public:
  bool enabled = true, articles = true, extras = false, deck = true, features = true;
  bool isEnabled() const override { return enabled; }
  bool hasArticles() const override { return articles; }
  bool hasExtras() const override { return extras; }
  bool hasWelcomeDeck() const override { return deck; }
  bool hasWhatsNewFeatures() const override { return features; }
};

// Separators become "-", so one list comparison covers the items, their order and the division
// between the groups.
QStringList actionsOf(const QMenu& menu) {
  QStringList out;
  for (QAction* a : menu.actions()) out << (a->isSeparator() ? QStringLiteral("-") : QString::fromLatin1(ui::actionOf(a)));
  return out;
}

// The five items as they stand before HelpMenu touches them. The titles simply repeat the action
// names, because the tests compare actions.
std::unique_ptr<QMenu> helpMenu() {
  auto menu = std::make_unique<QMenu>();
  for (const char* action : {"showHelp", "tutorials", "welcome", "feedback", "forum"})
    ui::addItem(menu.get(), QString::fromLatin1(action), action);
  return menu;
}

TEST(HelpMenu, SupportItemsFollowTheAssistantsAndTheFeed) {
  FakeAssistants assistants;
  auto menu = helpMenu();
  HelpMenu help(nullptr, &assistants);
  help.initHelpMenu(menu.get());
  help.initWelcomeMenuItems(menu.get());
  // "tutorials" and "welcome" have given way to the assistants' group and its separator, while
  // "bugreport" follows "feedback" and "frequentlyAskedQuestions" follows "forum".
  EXPECT_EQ(actionsOf(*menu), (QStringList{"showHelp", "welcomeAssistant", "whatsNew", "academy", "-", "feedback",
                                            "bugreport", "forum", "frequentlyAskedQuestions"}));
  // A feed without articles drops "Tips & Tutorials"; articles bring it back.
  assistants.articles = false;
  // The menu is read straight after the post with no event loop in between, so the observer has to
  // have updated it by the time post() returns.
  NotificationCenter::defaultCenter().post(QString::fromLatin1(SupportFeedItemsDidChangeNotification));
  EXPECT_FALSE(actionsOf(*menu).contains(QStringLiteral("academy")));
  assistants.articles = true;
  assistants.extras = true;
  NotificationCenter::defaultCenter().post(QString::fromLatin1(SupportFeedItemsDidChangeNotification));
  // mid(2, 3) takes the items at indexes 2, 3 and 4, just after "showHelp" and "welcomeAssistant".
  EXPECT_EQ(actionsOf(*menu).mid(2, 3), (QStringList{"whatsNew", "installExtras", "academy"}));
}

TEST(HelpMenu, WithoutAssistantsTheMenuKeepsItsOwnItems) {
  FakeAssistants assistants;
  assistants.enabled = false;
  auto menu = helpMenu();
  HelpMenu help(nullptr, &assistants);
  help.initWelcomeMenuItems(menu.get());
  EXPECT_EQ(actionsOf(*menu), (QStringList{"showHelp", "tutorials", "welcome", "feedback", "forum"}));
  // A null port has to behave like a disabled one: the second HelpMenu works on the same menu and
  // still leaves its five items.
  HelpMenu none(nullptr, nullptr);
  none.initWelcomeMenuItems(menu.get());
  EXPECT_EQ(menu->actions().size(), 5);
}

// The methods are slots so that they can be called by name. There is no performWelcomeDeckAction
// here, so the call falls through to the support action of the given name.
class DeckDelegate : public QObject {
  Q_OBJECT
 public:
  int extras = 0;
 public slots:
  void installExtras() { ++extras; }
  void notASupportAction() {}
};

TEST(HelpMenu, DeckActionsRunOnlySupportActions) {
  DeckDelegate delegate;
  HelpMenu help(&delegate, nullptr);
  EXPECT_TRUE(help.performWelcomeDeckAction(QStringLiteral("installExtras")));
  EXPECT_EQ(delegate.extras, 1);
  // The delegate has this slot, yet it is refused because its name is not a support action; a deck
  // cannot call whatever the delegate offers.
  EXPECT_FALSE(help.performWelcomeDeckAction(QStringLiteral("notASupportAction")));
  EXPECT_FALSE(help.performWelcomeDeckAction(QStringLiteral("academy")));  // support action it lacks
}

// "Quit Finder Pro" contains "Finder" too; replacing it again would give "Quit Finder Pro Pro".
TEST(HelpMenu, RenamingLeavesTitlesThatAlreadyHoldTheNewName) {
  QMenu menu;
  QMenu* sub = menu.addMenu(QStringLiteral("About Finder"));
  sub->addAction(QStringLiteral("Hide Finder"));
  menu.addAction(QStringLiteral("Quit Finder Pro"));
  HelpMenu::updateMenu(&menu, QStringLiteral("Finder"), QStringLiteral("Finder Pro"));
  EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("About Finder Pro"));
  EXPECT_EQ(sub->actions()[0]->text(), QStringLiteral("Hide Finder Pro"));
  EXPECT_EQ(menu.actions()[1]->text(), QStringLiteral("Quit Finder Pro"));
}

// A height of 22 less 6 above and below leaves a track of 10, so the radius is 5 and the narrowest
// bar drawn is 10 wide.
TEST(LaunchPanel, TheBarIsDrawnFromTheFractionAndHidesWhenNarrowerThanItsRounding) {
  const QRectF bounds(0, 0, 200, 22);
  EXPECT_EQ(LaunchProgressIndicator::trackRect(bounds), QRectF(0, 6, 200, 10));
  EXPECT_EQ(LaunchProgressIndicator::barRect(bounds, 0, 100, 50), QRectF(0, 6, 100, 10));
  EXPECT_TRUE(LaunchProgressIndicator::barRect(bounds, 0, 200, 9).isEmpty());   // 9 points
  EXPECT_EQ(LaunchProgressIndicator::barRect(bounds, 0, 200, 10).width(), 10);  // twice the radius
  // With the range taken as 1, value 6 lies (6 - 5) / 1 = 1 along it, the full 200, and value 5
  // lies at 0.
  EXPECT_EQ(LaunchProgressIndicator::barRect(bounds, 5, 5, 6).width(), 200);    // range 0 counts as 1
  EXPECT_TRUE(LaunchProgressIndicator::barRect(bounds, 5, 5, 5).isEmpty());
}

TEST(LaunchPanel, VersionTextTakesOnlyItsOnePlaceholder) {
  EXPECT_EQ(versionText(QStringLiteral("Version %@"), QStringLiteral("2.1")), QStringLiteral("Version 2.1"));
  EXPECT_EQ(versionText(QStringLiteral("Versión %@"), QStringLiteral("2.1")), QStringLiteral("Versión 2.1"));
  // Two placeholders are as unusable as none: both formats fall back to the English text, and "%s"
  // is not filled in.
  EXPECT_EQ(versionText(QStringLiteral("Version %@ %@ %s"), QStringLiteral("2.1")), QStringLiteral("Version 2.1"));
  EXPECT_EQ(versionText(QStringLiteral("Version %s"), QStringLiteral("2.1")), QStringLiteral("Version 2.1"));
}

TEST(LaunchPanel, ProgressTextNilKeepsThePreviousAndOnePanelAtATime) {
  LaunchPanel* panel = LaunchPanel::loadNibNamed(QImage());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(LaunchPanel::loadNibNamed(QImage()), panel);
  panel->setProgressInfo(QStringLiteral("Checking for updates..."));
  panel->setProgressInfo(QString());
  EXPECT_EQ(panel->progressInfo(), QStringLiteral("Checking for updates..."));
  panel->close();
  // close() only posts the deletion. No event loop runs here, so the posted event is delivered by
  // hand before the shared pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(LaunchPanel::sharedInstance(), nullptr);
}

}  // namespace
}  // namespace orvix::app

#include "help_test.moc"
