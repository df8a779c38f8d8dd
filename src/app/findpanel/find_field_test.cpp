/*
 * Drives a real FindField with simulated keys, mouse moves and clicks, and checks both the
 * widget's own state and what a recording delegate was told. Typing and animation need the event
 * loop, so those tests wait for a condition instead of a fixed time, except where they must prove
 * that nothing happened. Tests that need an editable field call setSearchMode first, because the
 * mode otherwise comes from the settings. The focus test builds its own window, as it needs a
 * second widget to hold the focus.
 */
#include "app/findpanel/find_field.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "app/findpanel/testing/findpanel_test_support.h"
#include "testing/wait_until.h"

namespace orvix::app {
namespace {

using orvix::testing::waitUntilDeliveringEvents;
using testing::PrivateSettings;
using testing::RecordingDelegate;

// The settings and the delegate are declared before the field that uses them. Members are
// destroyed in reverse order, so the field goes first and is not left with dangling references.
struct FieldFixture {
  PrivateSettings s;
  RecordingDelegate delegate;
  std::unique_ptr<FindField> field;
  FieldFixture() {
    field = std::make_unique<FindField>(s.settings, &delegate);
    field->resize(320, 26);
  }
};

TEST(FindField, StartsInThePersistedModeAndStoresEveryChange) {
  FieldFixture f;
  f.field->awake();
  EXPECT_TRUE(f.field->isDropMode()) << "\"DropMode\" defaults to YES";
  EXPECT_TRUE(f.field->isReadOnly());
  EXPECT_TRUE(f.field->indexNotAvailable());
  EXPECT_EQ(f.field->placeholderText(), u"Index not yet available");
  EXPECT_EQ(f.field->accessibleName(), u"See also") << "what a screen reader names the field";
  // Loading the stored mode is reported to the delegate too, so the log already has one entry
  // before any change.
  EXPECT_EQ(f.delegate.dropModes, QList<bool>{true});

  f.field->setSearchMode(QStringLiteral("copyright"));
  EXPECT_FALSE(f.field->isDropMode());
  EXPECT_FALSE(f.s.settings.isDropMode());
  EXPECT_EQ(f.field->text(), u"copyright");
  EXPECT_EQ(f.field->accessibleName(), u"Search");
  f.field->setIndexNotAvailable(false);
  EXPECT_EQ(f.field->placeholderText(), u"Enter text to find documents with matching content");

  f.field->setRelatedMode(QUrl::fromLocalFile(QStringLiteral("/tmp/Report 2024.pdf")), QString());
  EXPECT_TRUE(f.s.settings.isDropMode());
  EXPECT_EQ(f.field->text(), u"Report 2024.pdf") << "a file URL shows its last path component";
  f.field->setRelatedMode(QUrl(QStringLiteral("https://example.org/a")), QStringLiteral("Example page"));
  EXPECT_EQ(f.field->text(), u"Example page");
  // One entry for awake and one for each of the three mode calls. The second setRelatedMode is
  // reported although the mode was already related.
  EXPECT_EQ(f.delegate.dropModes, (QList<bool>{true, false, true, true}));
}

TEST(FindField, HeightStaysTwentySix) {
  FieldFixture f;
  f.field->setGeometry(0, 0, 300, 40);
  EXPECT_EQ(f.field->height(), 26);
  // Both a taller and a shorter request end at 26, so the height is fixed rather than merely
  // capped.
  f.field->resize(200, 10);
  EXPECT_EQ(f.field->height(), 26);
}

TEST(FindField, LiveSearchSendsWhileTypingAndOtherwiseOnReturn) {
  FieldFixture f;
  f.field->setSearchMode(QString());
  f.field->show();
  f.field->setFocus();
  QTest::keyClicks(f.field.get(), QStringLiteral("xyz"));
  EXPECT_TRUE(f.delegate.searches.isEmpty()) << "nothing before the pause";
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return f.delegate.searches.size() == 1; }))
      << f.delegate.searches.size() << " searches";
  EXPECT_EQ(f.delegate.searches.first(), u"xyz") << "one search for the whole burst";

  f.s.settings.setLiveSearch(false);
  // The setting was changed behind the field's back, so the field is told to take up the new value
  // before the next keys arrive.
  f.field->updateLiveSearch();
  f.field->clear();
  QTest::keyClicks(f.field.get(), QStringLiteral("abc"));
  QTest::qWait(400);  // longer than the live-search pause (250 ms): a live search would have gone
  // Still the one search from the first burst: neither clear() nor the typing after it sent
  // another.
  EXPECT_EQ(f.delegate.searches.size(), 1);
  QTest::keyClick(f.field.get(), Qt::Key_Return);
  EXPECT_EQ(f.delegate.searches.last(), u"abc");
}

TEST(FindField, InsertedCompletionIsSelectedAndSentAtOnceWithLiveSearch) {
  FieldFixture f;
  f.field->setSearchMode(QString());
  f.field->show();
  f.field->setFocus();
  QTest::keyClicks(f.field.get(), QStringLiteral("lic"));
  // A single letter asks with "l?*", which needs at least one more character to match; longer
  // prefixes just add the star. The patterns hold the typed letters alone, not the completed tail.
  EXPECT_EQ(f.delegate.wildcards, (QStringList{QStringLiteral("l?*"), QStringLiteral("li*"), QStringLiteral("lic*")}));
  EXPECT_EQ(f.field->text(), u"license") << "the added part in lower case";
  EXPECT_EQ(f.field->selectedText(), u"ense");
  // Stops the test here if nothing was sent, since calling last() on an empty list is not allowed.
  ASSERT_FALSE(f.delegate.searches.isEmpty());
  EXPECT_EQ(f.delegate.searches.last(), u"license");
  // Deleting does not complete again.
  QTest::keyClick(f.field.get(), Qt::Key_Backspace);
  // Backspace removes the selected "ense" and leaves what was typed. Completing again at this
  // point would put the tail straight back and make it impossible to delete.
  EXPECT_EQ(f.field->text(), u"lic");
  EXPECT_EQ(f.delegate.wildcards.size(), 3);
}

TEST(FindField, ClearingWorksOnlyInSearchModeWithSomethingToClear) {
  FieldFixture f;
  // The field shows a file name here, so there is text on display and the mode is what blocks
  // clearing.
  f.field->setRelatedMode(QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")), QString());
  f.field->cancelOperation();
  EXPECT_EQ(f.delegate.clears, 0) << "related mode cannot be cleared";
  f.field->setSearchMode(QString());
  f.field->cancelOperation();
  EXPECT_EQ(f.delegate.clears, 0) << "nothing to clear";
  f.field->setSearchMode(QStringLiteral("term"));
  EXPECT_TRUE(f.field->canCancel());
  f.field->cancelOperation();
  EXPECT_EQ(f.delegate.clears, 1);
  EXPECT_TRUE(f.field->text().isEmpty());
}

TEST(FindField, ClickingTheTabSwitchesTheModeInTenSteps) {
  FieldFixture f;
  f.field->setSearchMode(QStringLiteral("term"));
  f.field->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.field.get(), 60000));
  // x = 10 lies in the mode tab, which takes the leftmost 32 points. The same spot is used for the
  // press and the release, so the click counts as one on the tab.
  QTest::mouseMove(f.field.get(), QPoint(10, 13));
  // Waits until the tab is fully unfolded at frame 4, so that the click does not land in the
  // middle of the hover animation.
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return f.field->cell().hoverCycle() == 4; }))
      << "hover cycle " << f.field->cell().hoverCycle();
  QTest::mousePress(f.field.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 13));
  EXPECT_TRUE(f.field->cell().isPressed());
  QTest::mouseRelease(f.field.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 13));
  // The switch is under way right after the release, but the mode is checked only once the ten
  // steps have run.
  EXPECT_TRUE(f.field->cell().isSwitching());
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return !f.field->cell().isSwitching(); })) << "the switch never ends";
  EXPECT_TRUE(f.field->isDropMode());
  // The old search term must not carry over, because in related mode the text names an item and
  // none has been chosen yet.
  EXPECT_TRUE(f.field->text().isEmpty()) << "the switch ends in related mode with no URL";
  EXPECT_TRUE(f.field->URL().isEmpty());
}

TEST(FindField, ClickingTheLiveUpdateSwitchAsksTheController) {
  FieldFixture f;
  f.field->setRelatedMode(QUrl(), QString());
  f.field->setLiveUpdate(true);
  f.field->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.field.get(), 60000));
  // The button's place is asked of the field instead of being written out, so the test does not
  // depend on its layout.
  const QPoint button = f.field->actionButtonRect().center().toPoint();
  QTest::mouseClick(f.field.get(), Qt::LeftButton, Qt::NoModifier, button);
  // Live update was on, so the click asks the delegate for the opposite, false.
  EXPECT_EQ(f.delegate.liveUpdates, QList<bool>{false});
}

TEST(FindField, RadarStepsOnlyInRelatedModeWithoutProgress) {
  FieldFixture f;
  f.field->setSearchMode(QString());
  f.field->animateLiveUpdate();
  EXPECT_EQ(f.field->cell().animationCycle(), 0u);
  f.field->setRelatedMode(QUrl(), QString());
  f.field->animateLiveUpdate();
  EXPECT_EQ(f.field->cell().animationCycle(), 1u);
  // Range 0 to 10 with value 5 makes the progress show, and the next radar step must then leave
  // the counter at 1.
  f.field->reset(0, 10, 5);
  f.field->animateLiveUpdate();
  EXPECT_EQ(f.field->cell().animationCycle(), 1u) << "no radar while the progress shows";
  EXPECT_FALSE(f.field->handleEvents());
}

TEST(FindField, ProgressSettersFromAWorkerThreadArriveOnTheMainThread) {
  FieldFixture f;
  f.field->reset(0, 1000, 0);
  QThread* worker = QThread::create([&] {
    for (int i = 0; i < 1000; ++i) {
      f.field->incrementBy(1.0);
      (void)f.field->doubleValue();  // read unsynchronised by the loader
    }
  });
  worker->start();
  while (!worker->isFinished()) QCoreApplication::processEvents();
  // A thread can report itself finished while it is still winding down, and deleting a running
  // QThread aborts the program, so the wait comes before the delete.
  worker->wait();
  delete worker;
  // Handles increments that may still be queued when the loop above ends; without it the sum could
  // fall short of 1000.
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(f.field->doubleValue(), 1000);
  // 1000 is exactly the maximum, and the range includes its upper end, so the progress still
  // shows.
  EXPECT_TRUE(f.field->showProgress());
  f.field->hideProgress();
  EXPECT_FALSE(f.field->showProgress());
}

TEST(FindField, TakesNoDropsButOtherEditorsKeepTheirs) {
  FieldFixture f;
  // A plain editor serves as the control: refusing drops must be the find field's own doing, not a
  // change to line edits in general.
  QLineEdit other;
  EXPECT_FALSE(f.field->acceptDrops());
  EXPECT_TRUE(other.acceptDrops());
}

// Related mode names an item: the field takes no keyboard focus (a click or
// Tab), none of its text is selected, and the pointer is an arrow over it,
// as it is while the progress shows or the field is disabled. Search mode
// edits text.
TEST(FindField, RelatedModeTakesNoFocusAndSelectsNothing) {
  PrivateSettings s;
  RecordingDelegate delegate;
  QWidget window;
  auto* other = new QLineEdit(&window);
  other->setGeometry(0, 0, 100, 26);
  // The window owns both editors. The settings and the delegate are declared before it and so
  // outlive the field.
  auto* field = new FindField(s.settings, &delegate, &window);
  field->setGeometry(0, 30, 320, 26);
  window.resize(320, 60);
  window.show();
  window.activateWindow();  // no window manager activates it
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60000));
  // x = 40 is just right of the 32-point mode tab, so the drag below starts over the text and not
  // on the tab.
  const QPoint middle(160, 13), left(40, 13), right(300, 13);

  field->setRelatedMode(QUrl::fromLocalFile(QStringLiteral("/tmp/Quarterly report.pdf")), QString());
  other->setFocus();
  QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, middle);
  EXPECT_FALSE(field->hasFocus()) << "a click gives related mode no focus";
  QTest::keyClick(other, Qt::Key_Tab);
  EXPECT_FALSE(field->hasFocus()) << "nor does Tab";
  // Double-click, drag and selectAll are separate ways to select text, and each has to leave the
  // selection empty.
  QTest::mouseDClick(field, Qt::LeftButton, Qt::NoModifier, middle);
  QTest::mousePress(field, Qt::LeftButton, Qt::NoModifier, left);
  QTest::mouseMove(field, right);
  QTest::mouseRelease(field, Qt::LeftButton, Qt::NoModifier, right);
  EXPECT_FALSE(field->hasSelectedText()) << field->selectedText().toStdString();
  field->selectAll();
  EXPECT_FALSE(field->hasSelectedText()) << "nothing of the item's name is selected";
  EXPECT_EQ(field->cursor().shape(), Qt::ArrowCursor);

  field->setSearchMode(QStringLiteral("term"));
  EXPECT_EQ(field->cursor().shape(), Qt::IBeamCursor);
  QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, middle);
  EXPECT_TRUE(field->hasFocus());
  // A double-click selects the word under the pointer, so it has to land on the short text, a few
  // points past the left margin, not in the empty middle.
  QTest::mouseDClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(field->textMargins().left() + 6, 13));
  EXPECT_EQ(field->selectedText(), u"term");
  other->setFocus();  // progress shows while nothing is typed in the field
  field->reset(0, 10, 5);
  EXPECT_EQ(field->cursor().shape(), Qt::ArrowCursor) << "while the progress shows";
  field->hideProgress();
  EXPECT_EQ(field->cursor().shape(), Qt::IBeamCursor);
  field->setEnabled(false);
  EXPECT_EQ(field->cursor().shape(), Qt::ArrowCursor) << "while disabled";
  field->setEnabled(true);
  EXPECT_EQ(field->cursor().shape(), Qt::IBeamCursor);

  // Switched to related mode while it has the focus, it gives the focus up.
  field->setFocus();
  // Without this check the final one would also pass if the field had failed to get the focus in
  // the first place.
  ASSERT_TRUE(field->hasFocus());
  field->setRelatedMode(QUrl(), QString());
  EXPECT_FALSE(field->hasFocus());
}

TEST(FindField, LateFaviconForAnotherPageIsDropped) {
  FieldFixture f;
  f.field->setRelatedMode(QUrl(QStringLiteral("https://b.example/")), QString());
  // Related mode with a page URL sets which page an icon must belong to; the image held now is the
  // reference for "unchanged".
  const QImage before = f.field->documentIcon();
  QImage red(32, 32, QImage::Format_ARGB32);
  red.fill(Qt::red);
  f.field->setDocumentIcon(QUrl(QStringLiteral("https://a.example/")), red);
  EXPECT_EQ(f.field->documentIcon(), before);
  f.field->setDocumentIcon(QUrl(QStringLiteral("https://b.example/")), red);
  EXPECT_EQ(f.field->documentIcon().size(), QSize(16, 16));
  // The 32-pixel image was scaled down to 16, so (8, 8) is near its centre, where a solid fill
  // keeps its exact colour.
  EXPECT_EQ(f.field->documentIcon().pixelColor(8, 8), QColor(Qt::red));
}

}  // namespace
}  // namespace orvix::app
