/*
 * Drives the article window through its public accessors and compares lists, labels, generated
 * HTML and recorded calls. The fixture hands the assistant a temporary settings store, a fake
 * source and a usage-event recorder; a test fills the source, calls setDataSource, then selects
 * rows, types or clicks as a user would. Slide answers are held back by the fake and released by
 * the test, so late and failed loads can be played out in a chosen order. Plain TESTs cover the
 * HTML helpers and the web view without the window. Where a real page is involved, the test turns
 * the event loop until the web engine has answered.
 */
#include "assistants/support/academy_assistant.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineSettings>

#include "assistants/assistant_usage.h"
#include "assistants/testing/tool_tips.h"
#include "assistants/welcome_window.h"
#include "download-helper/page_engine/web_view_extensions.h"
#include "services/defaults.h"

namespace orvix::assistants {
namespace {

using testing::shownToolTip;
using testing::shownButtonText;

// Stands in for the article feed and records what the assistant asks of it. It answers nothing by
// itself: a slide request stays pending until the test calls the stored completion.
class FakeSource : public VXAcademyAssistantDataSource {
 public:
  QList<VXAcademyItem> items;
  // In the order asked, one entry per load call. Old entries stay, so last() is the request of the
  // article selected most recently.
  QList<std::pair<QString, VXAcademySlidesCompletion>> slideRequests;
  QList<QUrl> opened;
  QStringList read;

  // Returns a copy, so a later change to items reaches the assistant only when it asks again;
  // tests call reloadItems for that.
  QList<VXAcademyItem> itemsForAcademyAssistant(VXAcademyAssistant*) override { return items; }
  void academyAssistantDidReadItem(VXAcademyAssistant*, const VXAcademyItem& item) override {
    read.append(item.identifier);
  }
  // Without this a tutorial would show its body and no slide request would be recorded.
  bool canLoadSlides() const override { return true; }
  void academyAssistantLoadSlides(VXAcademyAssistant*, const VXAcademyItem& item,
                                  VXAcademySlidesCompletion completion) override {
    slideRequests.append({item.identifier, std::move(completion)});
  }
  bool academyAssistantOpenURL(VXAcademyAssistant*, const QUrl& url) override {
    opened.append(url);
    // Reports the URL as handled, which keeps the assistant from opening a browser on the machine
    // running the tests.
    return true;
  }
};

class RecordedEvents : public VXAssistantUsageEvents {
 public:
  QStringList events;
  void addEvent(const QString& name) override { events.append(name); }
  void addEvent(const QString& name, const QString& details, qint64 count) override {
    // Flattens an event into one string, so tests can compare whole lists: the first view of "A
    // tip" becomes "supportassistant.tip A tip 1".
    events.append(QStringLiteral("%1 %2 %3").arg(name, details).arg(count));
  }
};

// Sets no date, so such items belong to the undated group and sort by title; tests pick titles to
// fix the row numbers. Items start unread so that marking them read can be observed.
VXAcademyItem makeItem(const QString& id, const QString& title, const QString& category) {
  VXAcademyItem item;
  item.identifier = id;
  item.title = title;
  item.category = category;
  item.unread = true;
  return item;
}

// Titles count from 1 while slide indexes count from 0, so index 0 shows "Slide 1". The slides
// have no picture, and their text opens with a paragraph, so the title becomes the heading.
QList<VXAcademySlide> slides(int count) {
  QList<VXAcademySlide> list;
  for (int i = 0; i < count; ++i)
    list.append({QStringLiteral("Slide %1").arg(i + 1), QUrl(), QStringLiteral("<p>Body %1</p>").arg(i + 1)});
  return list;
}

// Holds what an assistant depends on. The assistant keeps a reference to the defaults and a
// pointer to the source, so both must outlive it; assistant_ is declared last for the same reason,
// since members are destroyed in reverse order.
class AcademyAssistantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the store a temporary folder, so saved categories and selections neither come from the
    // user's settings nor carry over to the next test.
    defaults_ = std::make_unique<services::Defaults>(QStringLiteral("academy.test"), folder_.path());
    setAssistantUsageEvents(&events_);
  }
  void TearDown() override {
    // The assistant goes first, while the recorder, store and source still exist. Only then is the
    // recorder unregistered, so that no pointer to events_ outlives the fixture.
    assistant_.reset();
    setAssistantUsageEvents(nullptr);
  }
  // Creates the assistant on first use, so a test can put values into defaults_ beforehand. The
  // helpers below use assistant_ directly and need one earlier call of this method.
  VXAcademyAssistant& assistant() {
    if (!assistant_) {
      assistant_ = std::make_unique<VXAcademyAssistant>(QString(), defaults_.get());
    }
    return *assistant_;
  }
  // Waits until the reader has loaded the last page handed to it.
  bool waitForReader() {
    // The spy counts only signals emitted from here on. Call this right after the step that loads
    // a page, with no turn of the event loop in between, or the signal may already have passed.
    QSignalSpy spy(assistant_.get(), &VXAcademyAssistant::readerLoadFinished);
    return spy.wait(60000);
  }
  QString pageTitle() { return assistant_->readerWebView()->page()->title(); }
  // Makes the asynchronous runJavaScript look synchronous: the callback stores the value and sets
  // done, while qWaitFor keeps processing events so that the callback can arrive.
  QVariant evaluate(const QString& script) {
    QVariant result;
    bool done = false;
    assistant_->readerWebView()->page()->runJavaScript(script, [&](const QVariant& value) {
      result = value;
      done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    return result;
  }
  QStringList visibleTitles() {
    QStringList titles;
    for (const VXAcademyItem& item : assistant_->visibleItems()) titles.append(item.title);
    return titles;
  }

  QTemporaryDir folder_;
  std::unique_ptr<services::Defaults> defaults_;
  RecordedEvents events_;
  FakeSource source_;
  std::unique_ptr<VXAcademyAssistant> assistant_;
};

TEST_F(AcademyAssistantTest, SearchMatchesEveryWordIgnoringAccentsAndSortsUndatedLast) {
  VXAcademyItem cafe = makeItem(u"1"_qs, u"Café menus"_qs, u"tips"_qs);
  cafe.setSummary(u"Find the résumé"_qs);
  cafe.date = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
  VXAcademyItem resume = makeItem(u"2"_qs, u"resume search"_qs, u"tutorial"_qs);
  // The only place where this item contains "cafe", so its match for that word proves that tags
  // are searched.
  resume.tags = {u"Cafe"_qs};
  resume.date = QDateTime::fromSecsSinceEpoch(2000, Qt::UTC);
  VXAcademyItem undatedB = makeItem(u"3"_qs, u"beta"_qs, u"tips"_qs);
  VXAcademyItem undatedA = makeItem(u"4"_qs, u"Alpha"_qs, u"tips"_qs);
  VXAcademyItem mailOnly = makeItem(u"5"_qs, u"Mail"_qs, u"tips"_qs);
  mailOnly.setSummary(u"resume"_qs);
  // Deliberately not in the expected order, so the list has to be sorted to pass.
  source_.items = {undatedB, cafe, undatedA, resume, mailOnly};
  assistant().setDataSource(&source_);

  // The dates 2000 and 1000 come first, newest leading, then the undated items by title. Ignoring
  // case puts "beta" before "Mail"; comparing character codes would put the capital M first.
  EXPECT_EQ(visibleTitles(), (QStringList{u"resume search"_qs, u"Café menus"_qs, u"Alpha"_qs, u"beta"_qs, u"Mail"_qs}));
  struct Case {
    QString text;
    QStringList titles;
  };
  // Words may match in different fields. For "RÉSUMÉ  cafe" the café item has one word in its
  // title and the other in its summary, and the second item has them in its title and a tag.
  // "Mail" has only "resume", so it drops out.
  const Case cases[] = {
      {u"RÉSUMÉ  cafe"_qs, {u"resume search"_qs, u"Café menus"_qs}},  // two blanks; accents both ways; tag match
      {u"  café\t"_qs, {u"resume search"_qs, u"Café menus"_qs}},
      {u"resume mail"_qs, {u"Mail"_qs}},
      {u"nothing"_qs, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    assistant().searchField()->setText(c.text);
    // Read straight after setText with no event processing, so filtering has to happen within the
    // text change itself.
    EXPECT_EQ(visibleTitles(), c.titles);
  }
  // The last case matched nothing and its text is still in the search field.
  EXPECT_FALSE(assistant().emptyListLabel()->isHidden());
  EXPECT_EQ(assistant().emptyListLabel()->text(), u"No articles match your search."_qs);

  source_.items.clear();
  assistant().reloadItems();
  // The search text is still set, yet the message now speaks of missing articles: an empty source
  // takes precedence over a search without matches.
  EXPECT_EQ(assistant().emptyListLabel()->text(), u"No tips or tutorials are available yet."_qs);
}

TEST_F(AcademyAssistantTest, CategoryControlOffersTheCategoriesPresent) {
  // The tabs keep a fixed order, Tips before Tutorials, although the tutorial comes first here.
  // The category "other" gets no tab and is reachable only under All.
  source_.items = {makeItem(u"t"_qs, u"T"_qs, u"tutorial"_qs), makeItem(u"a"_qs, u"A"_qs, u"tips"_qs),
                   makeItem(u"x"_qs, u"X"_qs, u"other"_qs)};
  defaults_->setString(u"screencast"_qs, u"VXAcademyAssistantCategory"_qs);  // no longer offered
  assistant().setDataSource(&source_);
  QTabBar* control = assistant().categoryControl();
  ASSERT_EQ(control->count(), 3);
  EXPECT_EQ(control->tabText(0), u"All"_qs);
  EXPECT_EQ(control->tabText(1), u"Tips"_qs);
  EXPECT_EQ(control->tabText(2), u"Tutorials"_qs);
  EXPECT_FALSE(control->isHidden());
  // The saved category has no tab among these items, so the control falls back to All instead of
  // filtering the list down to nothing.
  EXPECT_EQ(control->currentIndex(), 0);
  EXPECT_EQ(assistant().visibleItems().size(), 3);

  control->setCurrentIndex(2);  // as a click does
  EXPECT_EQ(visibleTitles(), QStringList{u"T"_qs});
  // The category's own identifier is stored, not the tab's label "Tutorials".
  EXPECT_EQ(defaults_->stringForKey(u"VXAcademyAssistantCategory"_qs), u"tutorial"_qs);
  control->setCurrentIndex(0);
  // All is stored as the absence of a value, matching the null entry 0 of categories_.
  EXPECT_FALSE(defaults_->hasValue(u"VXAcademyAssistantCategory"_qs));

  // With the tutorial gone, Tips is the only category left that has a tab. A choice between it and
  // All is not offered, and the list still shows both items.
  source_.items = {makeItem(u"a"_qs, u"A"_qs, u"tips"_qs), makeItem(u"x"_qs, u"X"_qs, u"other"_qs)};
  assistant().reloadItems();
  EXPECT_TRUE(control->isHidden());
  EXPECT_EQ(assistant().visibleItems().size(), 2);
}

TEST_F(AcademyAssistantTest, SlidesArriveLateAndStaleAnswersAreDropped) {
  VXAcademyItem withSummary = makeItem(u"tut1"_qs, u"First"_qs, u"tutorial"_qs);
  withSummary.hasSlides = true;
  withSummary.setSummary(u"A summary"_qs);
  VXAcademyItem bare = makeItem(u"tut2"_qs, u"Second"_qs, u"tutorial"_qs);
  bare.hasSlides = true;
  source_.items = {withSummary, bare};
  assistant().setDataSource(&source_);

  assistant().tableView()->setCurrentRow(0);  // "First" (sorted by title)
  ASSERT_EQ(source_.slideRequests.size(), 1);
  // While slides are pending the summary fills the reader; the second article has none and shows
  // the loading text instead.
  EXPECT_TRUE(assistant().readerHTML().contains(u"<p>A summary</p>"_qs));
  assistant().tableView()->setCurrentRow(1);
  EXPECT_TRUE(assistant().readerHTML().contains(u"<p>Loading…</p>"_qs));
  ASSERT_EQ(source_.slideRequests.size(), 2);

  // The first article's slides arrive after the user moved on: dropped.
  source_.slideRequests[0].second(slides(3));
  // The answer belongs to tut1 while tut2 is in the reader, so no slide state changes and tut2
  // goes on waiting for its own.
  EXPECT_EQ(assistant().slideCount(), 0);
  EXPECT_TRUE(assistant().nextSlideButton()->isHidden());

  // Fourteen slides still get dots; the fifteen further down get the counter.
  source_.slideRequests[1].second(slides(14));
  EXPECT_EQ(assistant().slideCount(), 14);
  EXPECT_TRUE(assistant().readerHTML().contains(u"<h2>Slide 1</h2><p>Body 1</p>"_qs));
  EXPECT_FALSE(assistant().slideIndicator()->isHidden());
  EXPECT_EQ(assistant().slideIndicator()->numberOfPages(), 14);
  EXPECT_TRUE(assistant().slideCounter()->isHidden());
  EXPECT_TRUE(assistant().previousSlideButton()->isHidden());
  EXPECT_FALSE(assistant().nextSlideButton()->isHidden());

  // Index 13 is the last of 14 slides, so Next disappears, just as Previous was hidden at index 0.
  assistant().goToSlideIndex(13);
  EXPECT_TRUE(assistant().nextSlideButton()->isHidden());
  EXPECT_FALSE(assistant().previousSlideButton()->isHidden());
  // Previous is a flat text button, like the welcome window's Back.
  EXPECT_TRUE(assistant().previousSlideButton()->isFlat());
  EXPECT_TRUE(assistant().previousSlideButton()->icon().isNull()) << "a picture stands before Previous's title";
  assistant().goToSlideIndex(14);  // out of range: ignored
  EXPECT_EQ(assistant().slideIndex(), 13);

  // 15 slides: a counter instead of dots.
  assistant().tableView()->setCurrentRow(0);
  // Selecting the row again asked anew, so the answer has to go to the newest request; the first
  // one for this article is stale.
  source_.slideRequests.last().second(slides(15));
  EXPECT_TRUE(assistant().slideIndicator()->isHidden());
  EXPECT_EQ(assistant().slideIndicator()->numberOfPages(), 0);
  EXPECT_FALSE(assistant().slideCounter()->isHidden());
  EXPECT_EQ(assistant().slideCounter()->text(), u"Slide 1 of 15"_qs);

  // No slides: the failure text.
  assistant().tableView()->setCurrentRow(1);
  // No value means the load failed. The text replaces the loading message, and the navigation left
  // from the 15 slides is hidden.
  source_.slideRequests.last().second(std::nullopt);
  EXPECT_TRUE(assistant().readerHTML().contains(u"<p>This tutorial could not be loaded.</p>"_qs));
  EXPECT_TRUE(assistant().nextSlideButton()->isHidden());
}

TEST(AcademySlideFragment, AddsATitleHeadingOnlyWhenTheTextOpensWithoutOne) {
  struct Case {
    QString text;
    bool heading;
  };
  // Leading blanks, upper-case tags, attributes and nested div, section or article elements are
  // skipped before looking for a heading. A paragraph ends the search, so the late h3 does not
  // count, and neither does one inside header, which is not among the skipped elements.
  const Case cases[] = {
      {u"<p>Body</p>"_qs, true},
      {u"<div class=\"x\"><h3>Own</h3></div>"_qs, false},
      {u" \n<SECTION><article id=a> <H2>Own</H2>"_qs, false},
      {u"<h1>Own</h1>"_qs, false},
      {u"<div><p>no</p><h3>late</h3></div>"_qs, true},
      {u"<header><h3>Own</h3></header>"_qs, true},
      {QString(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const QString fragment = academySlideFragment({u"Title & more"_qs, QUrl(), c.text});
    EXPECT_EQ(fragment.contains(u"<h2>Title &amp; more</h2>"_qs), c.heading);
  }
  // An empty title yields no h2 at all. The blank and quotes in the picture's URL come out as %20
  // and %22, so they cannot end the src attribute early.
  const QString withImage =
      academySlideFragment({QString(), QUrl(u"https://example.org/t/a \"b\".png"_qs), u"<p>x</p>"_qs});
  EXPECT_EQ(withImage,
            u"<div class=\"slide\"><div class=\"art\"><img src=\"https://example.org/t/a%20%22b%22.png\" alt=\"\"></div>"
            "<div class=\"text\"><p>x</p></div></div>"_qs);
}

TEST(AcademyReaderPage, VideoFragmentsAndLinkColour) {
  struct Case {
    QString url;
    bool file;
  };
  // The ending of the path decides, ignoring case and the query: "clip.m4v?x=1" is a file.
  // "clip.mov/page" is not, because its path ends in "page".
  const Case cases[] = {
      {u"https://example.org/clip.MOV"_qs, true},
      {u"https://example.org/clip.m4v?x=1"_qs, true},
      {u"https://example.org/clip.mp4"_qs, true},
      {u"https://player.example.org/video/42?dnt=1"_qs, false},
      {u"https://example.org/clip.mov/page"_qs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    const QString fragment = academyVideoFragment(QUrl(c.url), true);
    EXPECT_EQ(fragment.contains(u"<video src="_qs), c.file);
    EXPECT_EQ(fragment.contains(u"<iframe src="_qs), !c.file);
    EXPECT_TRUE(fragment.startsWith(u"<div class=\"video alone\">"_qs));
  }
  EXPECT_TRUE(academyVideoFragment(QUrl(u"https://e.org/v"_qs), false).startsWith(u"<div class=\"video\">"_qs));
  // The components scale to 128, 64 and 255, which are 80, 40 and FF in hexadecimal.
  EXPECT_EQ(academyLinkColor(QColor::fromRgbF(0.5f, 0.25f, 1.0f)), u"#8040FF"_qs);
  const QString page = academyReaderPage(u"<p>x</p>"_qs, QColor(1, 2, 3));
  EXPECT_TRUE(page.startsWith(u"<!DOCTYPE html>"_qs));
  // Small components keep their leading zero; without it the colour would be too short to be valid
  // CSS.
  EXPECT_TRUE(page.contains(u"a { color: #010203; text-decoration: none; }"_qs));
  EXPECT_TRUE(page.contains(u"<body><p>x</p></body>"_qs));
}

TEST_F(AcademyAssistantTest, VideoFilesRunNoScriptsPlayersDoAndLinksOpenOutside) {
  // The script makes execution visible from outside: the page title becomes "ran" only if scripts
  // are allowed. The link has an id so that the test can click it from JavaScript.
  const QString script = u"<script>document.title = 'ran';</script><a id=\"l\" href=\"https://example.org/more\">more</a>"_qs;
  VXAcademyItem file = makeItem(u"v1"_qs, u"A file"_qs, u"screencast"_qs);
  // Both videos use loopback URLs because the checks concern the generated markup and the script
  // setting, not playback.
  file.videoURL = QUrl(u"http://127.0.0.1:9/clip.MOV"_qs);
  file.htmlBody = script;
  VXAcademyItem player = makeItem(u"v2"_qs, u"B player"_qs, u"screencast"_qs);
  player.videoURL = QUrl(u"http://127.0.0.1:9/video/42"_qs);
  player.htmlBody = script;
  source_.items = {file, player};
  assistant().setDataSource(&source_);
  assistant().resize(900, 600);
  assistant().show();

  assistant().tableView()->setCurrentRow(0);
  EXPECT_TRUE(assistant().readerHTML().contains(u"<video src=\"http://127.0.0.1:9/clip.MOV\""_qs));
  EXPECT_FALSE(assistant().readerAllowsScripts());
  ASSERT_TRUE(waitForReader());
  EXPECT_NE(pageTitle(), u"ran"_qs);
  EXPECT_FALSE(assistant().readerWebView()->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));

  assistant().tableView()->setCurrentRow(1);
  EXPECT_TRUE(assistant().readerHTML().contains(u"<iframe src=\"http://127.0.0.1:9/video/42\""_qs));
  EXPECT_TRUE(assistant().readerAllowsScripts());
  ASSERT_TRUE(waitForReader());
  // The title reaches the view separately from the load signal, so it is polled rather than read
  // once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return pageTitle() == u"ran"_qs; }, 60000));

  // A clicked link goes to the opener; the reader keeps its page.
  evaluate(u"document.getElementById('l').click()"_qs);
  // The click travels from the page's process to the navigation handler, so its arrival is awaited
  // too.
  EXPECT_TRUE(QTest::qWaitFor([&] { return source_.opened.size() == 1; }, 60000));
  EXPECT_EQ(source_.opened.first(), QUrl(u"https://example.org/more"_qs));
  QTest::qWait(200);  // time for the reader to start a navigation, had it one
  EXPECT_EQ(pageTitle(), u"ran"_qs);
  EXPECT_FALSE(assistant().readerWebView()->url().toString().contains(u"example.org/more"_qs));

  // Closing the window stops the video: the reader is emptied.
  assistant().closeAssistant();
  EXPECT_FALSE(assistant().readerHTML().contains(u"<iframe"_qs));
  EXPECT_TRUE(assistant().readerHTML().contains(u"<body></body>"_qs));
}

TEST_F(AcademyAssistantTest, ReadingMarksOnceAndReportsOncePerShowing) {
  source_.items = {makeItem(u"tip"_qs, u"A tip"_qs, u"tips"_qs), makeItem(u"tut"_qs, u"B tutorial"_qs, u"tutorial"_qs),
                   makeItem(u"odd"_qs, u"C other"_qs, u"other"_qs)};
  assistant().setDataSource(&source_);
  assistant().showAssistant();  // selects row 0: the tip
  EXPECT_EQ(events_.events,
            (QStringList{u"supportassistant.open"_qs, u"supportassistant.tip A tip 1"_qs}));
  // Reading changes the assistant's copy of the item; the one in source_.items stays unread.
  EXPECT_FALSE(assistant().visibleItems()[0].unread);
  auto* row = qobject_cast<VXAcademyRowView*>(
      assistant().tableView()->itemWidget(assistant().tableView()->item(0)));
  ASSERT_NE(row, nullptr);
  // The dot turns transparent in the existing row rather than being removed.
  EXPECT_EQ(row->unreadDotColor(), QColor(Qt::transparent));

  assistant().tableView()->setCurrentRow(1);
  assistant().tableView()->setCurrentRow(2);
  assistant().tableView()->setCurrentRow(0);
  // Returning to the tip adds no second event. The item of category "other" adds none either,
  // though the source is still told that it was read.
  EXPECT_EQ(events_.events, (QStringList{u"supportassistant.open"_qs, u"supportassistant.tip A tip 1"_qs,
                                         u"supportassistant.tutorial B tutorial 1"_qs}));
  EXPECT_EQ(source_.read, (QStringList{u"tip"_qs, u"tut"_qs, u"odd"_qs}));
  EXPECT_EQ(defaults_->stringForKey(u"VXAcademyAssistantSelection"_qs), u"tip"_qs);

  assistant().closeAssistant();
  events_.events.clear();
  assistant().showAssistant();  // the selection stays on the tip; the sets start afresh
  assistant().tableView()->setCurrentRow(1);
  assistant().tableView()->setCurrentRow(0);
  // Reopening alone reports no tip, because the selection did not change. The tip counts again
  // once the user leaves it and comes back.
  EXPECT_EQ(events_.events, (QStringList{u"supportassistant.open"_qs, u"supportassistant.tutorial B tutorial 1"_qs,
                                         u"supportassistant.tip A tip 1"_qs}));
}

TEST_F(AcademyAssistantTest, RestoresTheSavedArticleOnceAndShowsTagsAndButtons) {
  VXAcademyItem tip = makeItem(u"https://example.org/tips/1"_qs, u"Tip"_qs, u"tips"_qs);
  tip.url = QUrl(tip.identifier);
  // Tags are the feed's text; their tool tips show them literally.
  const QStringList marked = {u"Keeps a < b and c > d"_qs, u"<b>Bold</b> & <i>italic</i>"_qs,
                              u"AT&T &amp; partners"_qs, u"<p>Tagged paragraph</p>"_qs};
  tip.tags = QStringList{u"Search"_qs, QString(), u"Mail"_qs} + marked;
  // Noon UTC keeps the day at March 5 whether it is shown in UTC or in a local zone less than
  // twelve hours away.
  tip.date = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
  VXAcademyItem other = makeItem(u"o"_qs, u"Other"_qs, u"tips"_qs);
  source_.items = {other, tip};
  // Must be saved before the source is set: the selection is restored during that call, before any
  // window is shown.
  defaults_->setString(tip.identifier, u"VXAcademyAssistantSelection"_qs);
  assistant().setDataSource(&source_);
  ASSERT_NE(assistant().selectedItem(), nullptr);
  EXPECT_EQ(assistant().selectedItem()->identifier, tip.identifier);
  EXPECT_EQ(assistant().readerTitle()->text(), u"Tip"_qs);
  EXPECT_EQ(assistant().readerMeta()->text(), u"Tips \u00B7 March 5, 2026"_qs);
  EXPECT_FALSE(assistant().readerButton()->isHidden());
  EXPECT_EQ(assistant().readerButton()->text(), u"Read on the Web"_qs);
  const QList<QPushButton*> tags = assistant().readerTagButtons();
  // Seven tags went in and six buttons come out, since the empty tag gets none. That puts "Mail"
  // at index 1 and the marked tags from index 2 on.
  ASSERT_EQ(tags.size(), 2 + marked.size());
  EXPECT_EQ(shownToolTip(tags[1]->toolTip()), u"Search for “Mail”"_qs);
  for (qsizetype i = 0; i < marked.size(); ++i) {
    // Qt takes "&" in a button's text as a mnemonic mark and may render a tool tip that looks like
    // HTML as rich text. Unescaped tags would lose characters in both places, so the displayed
    // text is compared with the tag as given.
    EXPECT_EQ(shownButtonText(tags[2 + i]->text()), marked[i]);
    EXPECT_EQ(shownToolTip(tags[2 + i]->toolTip()), u"Search for “"_qs + marked[i] + u"”"_qs);
  }

  // A tag puts itself into the search field.
  tags[1]->click();
  EXPECT_EQ(assistant().searchField()->text(), u"Mail"_qs);
  EXPECT_EQ(visibleTitles(), QStringList{u"Tip"_qs});

  assistant().readerButton()->click();
  // The button takes the same route as a clicked link, so the source sees the URL first.
  EXPECT_EQ(source_.opened, QList<QUrl>{tip.url});
}

TEST(AcademyReaderPage, OnlyWebAndMailLinksLeaveForTheDesktop) {
  EXPECT_TRUE(academyURLMayOpenOutside(QUrl(u"https://example.org/a"_qs)));
  // The scheme is matched regardless of case.
  EXPECT_TRUE(academyURLMayOpenOutside(QUrl(u"HTTP://example.org/a"_qs)));
  EXPECT_TRUE(academyURLMayOpenOutside(QUrl(u"mailto:help@example.org"_qs)));
  EXPECT_FALSE(academyURLMayOpenOutside(QUrl(u"file:///usr/bin/xterm"_qs)));
  EXPECT_FALSE(academyURLMayOpenOutside(QUrl(u"smb://host/share"_qs)));
}

// The reader view offers the web views' history steps, page zoom and
// printing, acting on its page.
TEST(AcademyWebView, OffersHistoryStepsPageZoomAndPrinting) {
  VXAcademyWebView view;
  for (const char* name : {"goBack:", "goForward:", "zoomIn:", "zoomOut:", "zoomToActualSize:", "print:"}) {
    SCOPED_TRACE(name);
    QAction* action = view.findChild<QAction*>(QLatin1String(name));
    ASSERT_NE(action, nullptr);
    // Being a child is not enough: a shortcut works only for an action that has been added to a
    // widget.
    EXPECT_TRUE(view.actions().contains(action));
  }
  view.findChild<QAction*>(QStringLiteral("zoomIn:"))->trigger();
  // One step up from the initial factor of 1; the tight tolerance pins the size of the step.
  EXPECT_NEAR(view.page()->zoomFactor(), 1.1892070770263672, 1e-9);
  EXPECT_EQ(view.findChild<QAction*>(QStringLiteral("print:"))->shortcut(), QKeySequence(QKeySequence::Print));
}

// Taking out the page's four unwanted actions leaves separator, Copy, two separators, Select All,
// separator. Dropping the leading and trailing separators and merging the pair gives the three
// entries expected.
TEST(AcademyWebView, ContextMenuLosesNavigationAndTidiesSeparators) {
  QWebEnginePage page;
  QMenu menu;
  menu.addSeparator();
  menu.addAction(page.action(QWebEnginePage::Back));
  menu.addAction(page.action(QWebEnginePage::Copy));
  menu.addSeparator();
  menu.addAction(page.action(QWebEnginePage::OpenLinkInNewWindow));
  menu.addSeparator();
  menu.addAction(page.action(QWebEnginePage::DownloadImageToDisk));
  menu.addAction(page.action(QWebEnginePage::SelectAll));
  menu.addAction(page.action(QWebEnginePage::Reload));
  menu.addSeparator();
  // Takes the page as well as the menu, because entries are recognised as that page's own actions.
  VXAcademyWebView::pruneContextMenu(&menu, &page);
  QList<QAction*> expected{page.action(QWebEnginePage::Copy)};
  const QList<QAction*> actions = menu.actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0], page.action(QWebEnginePage::Copy));
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2], page.action(QWebEnginePage::SelectAll));
}

}  // namespace
}  // namespace orvix::assistants
