/*
 * Checks the cell's rules without a widget: each test sets state through the setters, steps the
 * counters by hand and compares the frames, image names or geometry that come out. The animation
 * tests loop until a step function returns false, so they pin both the sequence and the number of
 * steps. The last test shares one cell between two threads, to cover the progress value's atomic
 * access.
 */
#include "app/findpanel/find_field_cell.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvix::app {
namespace {

TEST(FindFieldCell, TabUnfoldsThroughOneToFourAndFoldsThroughThreeOneZero) {
  FindFieldCell cell;
  cell.setHovering(true);
  std::vector<uint64_t> frames;
  while (cell.animateHovering()) frames.push_back(cell.hoverCycle());
  // The fifth call returns false and leaves the counter at 4, so it adds no entry.
  EXPECT_EQ(frames, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(cell.modeTabImage(), u"SeeAlsoSwitchTab4");

  frames.clear();
  while (cell.cancelHovering()) frames.push_back(cell.hoverCycle());
  // A fourth call finds frame 0, ends hovering and returns false, so frame 0 appears once.
  EXPECT_EQ(frames, (std::vector<uint64_t>{3, 1, 0}));
  EXPECT_FALSE(cell.isHovering()) << "hovering ends once frame 0 is reached";
  EXPECT_EQ(cell.modeTabImage(), u"SeeAlsoSwitchTab0");
}

TEST(FindFieldCell, SwitchTakesTenStepsAndChangesTheModeIconAtOnce) {
  FindFieldCell cell;
  cell.setDropMode(false);
  cell.setHovering(true);
  // Moves the hover counter off zero, so that the check for 0 after setSwitching proves a reset.
  cell.animateHovering();
  cell.setSwitching(true, true);
  EXPECT_FALSE(cell.isHovering());
  EXPECT_EQ(cell.hoverCycle(), 0u);
  EXPECT_EQ(cell.modeButtonImage(), u"DropZoneAlmostEqualIcon") << "the icon of the mode being switched to";
  int steps = 0;
  while (cell.animateSwitching()) ++steps;
  EXPECT_EQ(steps, 10);
  EXPECT_FALSE(cell.isSwitching());
  // The target mode outlives the switch, so whoever stepped the animation can still read which
  // mode to apply.
  EXPECT_TRUE(cell.switchingMode());
}

TEST(FindFieldCell, SwitchOverlayEdgeGrowsWithTheStepsButNeverBelowItsMinimum) {
  // L = 10, R = 10, w = 300: E = rint(f * 280) + 10, at least 45.
  EXPECT_DOUBLE_EQ(switchOverlayEdge(0, 300, 10, 10), 45);
  // The first step gives 28 + 10 = 38, which is raised to the minimum of 10 + 35 = 45.
  EXPECT_DOUBLE_EQ(switchOverlayEdge(1, 300, 10, 10), 45);
  EXPECT_DOUBLE_EQ(switchOverlayEdge(5, 300, 10, 10), 150);
  // At the last step the edge is w - R, so the right cap fits exactly in the rest of the field.
  EXPECT_DOUBLE_EQ(switchOverlayEdge(10, 300, 10, 10), 290);
}

TEST(FindFieldCell, ActionButtonByModeLiveUpdateAndActivity) {
  struct Case {
    const char* name;
    bool dropMode;
    QString text;
    bool liveUpdate;
    bool active;
    bool pressed;
    QString normal;
    QString pressedImage;
    bool animating;
  };
  // The last row puts text into related mode to show that text alone does not bring up the clear
  // button there. The radar row is pressed yet expects the same name twice, since radar frames
  // have no pressed variant.
  const Case cases[] = {
      {"search mode with text: clear", false, "a", false, true, false, "SearchFieldClear", "SearchFieldClear", false},
      {"clear, pressed", false, "a", false, true, true, "SearchFieldClear", "SearchFieldClearPressed", false},
      {"search mode, nothing to clear", false, "", false, true, false, "", "", false},
      {"related, live update in the background: radar", true, "", true, false, true, "LiveUpdateRadar01",
       "LiveUpdateRadar01", true},
      {"related, live update, active: pause", true, "", true, true, true, "LiveUpdatePause", "LiveUpdatePausePressed",
       false},
      {"related, no live update: activate", true, "x", false, true, false, "LiveUpdateActivate", "LiveUpdateActivate",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FindFieldCell cell;
    cell.setDropMode(c.dropMode);
    cell.setStringValue(c.text);
    cell.setLiveUpdate(c.liveUpdate);
    // A press counts for the action button because a new cell is not hovering; over the mode tab
    // it would not.
    cell.setPressed(c.pressed);
    const ButtonImages images = cell.actionButtonImage(c.active);
    EXPECT_EQ(images.normal, c.normal);
    // For rows that are not pressed this repeats the normal-image check, so their pressed column
    // goes uncompared.
    EXPECT_EQ(c.pressed ? images.pressed : images.normal, c.pressed ? c.pressedImage : c.normal);
    EXPECT_EQ(cell.wasAnimatingLiveUpdate(), c.animating);
  }
}

TEST(FindFieldCell, RadarRunsThroughThirtySixFrames) {
  FindFieldCell cell;
  cell.setDropMode(true);
  cell.setLiveUpdate(true);
  for (int i = 0; i < 35; ++i) cell.advanceAnimationCycle();
  EXPECT_EQ(cell.actionButtonImage(false).normal, u"LiveUpdateRadar36");
  cell.advanceAnimationCycle();
  EXPECT_EQ(cell.actionButtonImage(false).normal, u"LiveUpdateRadar01");
  EXPECT_TRUE(cell.wasAnimatingLiveUpdate());
  // With the application active the choice is the pause image, so the flag left by the radar frame
  // has to go.
  cell.actionButtonImage(true);
  EXPECT_FALSE(cell.wasAnimatingLiveUpdate()) << "each choice clears the flag first";
}

TEST(FindFieldCell, CancelOnlyInSearchModeWithTextOrURL) {
  FindFieldCell cell;
  cell.setDropMode(true);
  cell.setStringValue(QStringLiteral("report.pdf"));
  // Text and URL are both set, so the mode is the one thing left that can refuse clearing.
  cell.setURL(QUrl(QStringLiteral("file:///tmp/report.pdf")));
  EXPECT_FALSE(cell.canCancel()) << "related mode never clears";
  cell.setDropMode(false);
  EXPECT_TRUE(cell.canCancel());
  cell.setURL(QUrl());
  cell.setStringValue(QString());
  EXPECT_FALSE(cell.canCancel());
  EXPECT_FALSE(cell.setURL(QUrl())) << "the same URL again changes nothing";
}

TEST(FindFieldCell, PlaceholderPrefersIndexNotAvailable) {
  FindFieldCell cell;
  // A new cell starts with the index marked unavailable, and that message comes before either
  // mode's text.
  EXPECT_EQ(cell.placeholder(), u"Index not yet available");
  cell.setIndexNotAvailable(false);
  EXPECT_EQ(cell.placeholder(), u"Enter text to find documents with matching content");
  cell.setDropMode(true);
  EXPECT_EQ(cell.placeholder(), u"Drop a document to find related items...");
}

TEST(FindFieldCell, ProgressShowsOnlyForAValidRangeWhileNotEditing) {
  struct Case {
    double min, max, value;
    bool editing;
    bool shows;
  };
  // The range includes both ends: 100 of 0..100 still shows, while 101 and -1 do not.
  const Case cases[] = {
      {0, 0, 0, false, false},     // empty range
      {0, 100, 101, false, false}, // past the maximum
      {0, 100, -1, false, false},
      {0, 100, 50, true, false},   // being edited
      {0, 100, 50, false, true},
      {0, 100, 100, false, true},
  };
  for (const Case& c : cases) {
    FindFieldCell cell;
    cell.setMinValue(c.min);
    cell.setMaxValue(c.max);
    cell.setDoubleValue(c.value);
    EXPECT_EQ(cell.showProgress(c.editing), c.shows) << c.min << ".." << c.max << " at " << c.value;
  }
  FindFieldCell cell;
  // With the minimum at its default of 0, the value 5 would show, so hideProgress has something to
  // undo.
  cell.setMaxValue(10);
  cell.setDoubleValue(5);
  cell.hideProgress();
  EXPECT_EQ(cell.maxValue(), 0);
  EXPECT_EQ(cell.doubleValue(), 0);
}

TEST(FindFieldCell, ProgressBarPieces) {
  // w 305: T = 300; L = R = 8.
  EXPECT_EQ(progressBarPieces(0, 100, 2, 305, 8, 8).kind, ProgressBarPieces::LeftCapOnly);  // B = 6
  // Partial covers widths strictly between L = 8 and T - R = 292; here B is 150.
  EXPECT_EQ(progressBarPieces(0, 100, 50, 305, 8, 8).kind, ProgressBarPieces::Partial);
  EXPECT_DOUBLE_EQ(progressBarPieces(0, 100, 50, 305, 8, 8).barWidth, 150);
  EXPECT_EQ(progressBarPieces(0, 100, 98, 305, 8, 8).kind, ProgressBarPieces::Full);  // B = 294 >= 292
}

TEST(FindFieldCell, TextRectangle) {
  EXPECT_EQ(findFieldTextRect(QRectF(0, 0, 300, 26), true, 16), QRectF(55, 6, 300 - 55 - 16 - 5, 14));
  // An action image width of 0 still keeps 14 points free on the right, plus the gap of 5.
  EXPECT_EQ(findFieldTextRect(QRectF(0, 0, 300, 26), false, 0), QRectF(35, 6, 300 - 35 - 14 - 5, 14));
}

TEST(FindFieldCell, ValueIsReadSafelyWhileAnotherThreadWritesIt) {
  FindFieldCell cell;
  cell.setMaxValue(1e6);
  std::thread writer([&] {
    for (int i = 0; i < 100000; ++i) cell.setDoubleValue(i);
  });
  double last = 0;
  for (int i = 0; i < 100000; ++i) last = std::max(last, cell.doubleValue());
  // After the join the last store is certain to be visible, so the exact value can be checked.
  // While both loops run, a read may return any value stored so far, and the loop just keeps the
  // largest.
  writer.join();
  EXPECT_EQ(cell.doubleValue(), 99999);
  EXPECT_LE(last, 99999);
}

}  // namespace
}  // namespace orvix::app
