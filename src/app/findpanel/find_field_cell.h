// The find field's state and the rules that pick what it draws, apart from
// any widget so they can be checked without a display: the two modes, the
// mode tab's hover and switch animations (frame counters), the clear and
// live-update button, the placeholder, the text rectangle, the progress
// bar's pieces and the switch overlay's edge.
//
// Main thread only, except `doubleValue`, which the index loader's thread
// may read while the main thread applies its setters.
#pragma once

#include <QRectF>
#include <QString>
#include <QUrl>
#include <atomic>
#include <cstdint>

namespace orvix::app {

inline constexpr double kFindFieldHeight = 26;
inline constexpr double kHotZoneWidth = 32;  // the mode tab's part of the field
inline constexpr int kRadarFrames = 36;
inline constexpr int kSwitchSteps = 10;

// An image name for the normal and the pressed state (empty: none).
struct ButtonImages {
  QString normal;
  QString pressed;
};

// The pieces of the progress bar for a track of width T = w - 5.
struct ProgressBarPieces {
  enum Kind { LeftCapOnly, Full, Partial } kind = LeftCapOnly;
  double barWidth = 0;    // B
  double trackWidth = 0;  // T
  // Partial bars end in the stretch image until B reaches T - R.
};
ProgressBarPieces progressBarPieces(double minValue, double maxValue, double value, double fieldWidth,
                                    double leftCapWidth, double rightCapWidth);

// The switch overlay's edge: rint(f × (w - R - L)) + L, f = switchCycle / 10,
// but no less than L + 35.
double switchOverlayEdge(uint64_t switchCycle, double width, double leftCapWidth, double rightCapWidth);

// The text rectangle of a field frame: inset 55 with a document image, 35
// without; height 14, vertically centred; the action image (or 14 points)
// and 5 more kept free on the right.
QRectF findFieldTextRect(const QRectF& frame, bool hasDocumentImage, double actionImageWidth);

class FindFieldCell {
 public:
  FindFieldCell() = default;

  // ---- modes ----
  bool isDropMode() const { return dropMode_; }
  // Stores the mode and clears hovering and the hover frame.
  void setDropMode(bool yes);
  bool isEditable() const { return !dropMode_; }
  // Search mode: the clear button shows while there is text or a URL.
  bool canCancel() const { return !dropMode_ && (!url_.isEmpty() || !string_.isEmpty()); }
  void setStringValue(const QString& s) { string_ = s; }
  const QString& stringValue() const { return string_; }
  const QUrl& url() const { return url_; }
  // False when the same URL is set again.
  bool setURL(const QUrl& url);

  bool liveUpdate() const { return liveUpdate_; }
  void setLiveUpdate(bool yes) { liveUpdate_ = yes; }
  bool indexNotAvailable() const { return indexNotAvailable_; }
  void setIndexNotAvailable(bool yes) { indexNotAvailable_ = yes; }
  QString placeholder() const;

  // ---- the mode tab ----
  bool isHovering() const { return hovering_; }
  // Also clears switching and both frame counters.
  void setHovering(bool yes);
  bool isPressed() const { return pressed_; }
  void setPressed(bool yes) { pressed_ = yes; }
  // Pressed and not on the mode tab.
  bool actionPressed() const { return pressed_ && !hovering_; }
  uint64_t hoverCycle() const { return hoverCycle_; }
  // One unfolding step (frames 1 to 4); false when there is none to take.
  bool animateHovering();
  // One folding step (4, 3, 1, 0); at 0 hovering ends. False when done.
  bool cancelHovering();

  bool isSwitching() const { return switching_; }
  bool switchingMode() const { return switchingMode_; }
  uint64_t switchCycle() const { return switchCycle_; }
  // Starts (or stops) a switch towards `toDropMode`; clears hovering and
  // both counters.
  void setSwitching(bool yes, bool toDropMode);
  // One of the 10 switch steps; false (and switching ends) when all are
  // taken.
  bool animateSwitching();

  // ---- images ----
  // The tab image by mode and frame; the pressed image while hovering and
  // pressed.
  QString modeTabImage() const;
  QString modeButtonImage() const;
  QString frameImagePrefix() const;  // "SearchField" or "DropZone"
  // The action button: clear, live-update radar, pause or activate. Clears
  // wasAnimatingLiveUpdate first; a radar frame sets it.
  ButtonImages actionButtonImage(bool applicationActive);
  bool wasAnimatingLiveUpdate() const { return wasAnimatingLiveUpdate_; }
  uint64_t animationCycle() const { return animationCycle_; }
  void advanceAnimationCycle() { ++animationCycle_; }

  // ---- progress ----
  double minValue() const { return min_; }
  double maxValue() const { return max_; }
  double doubleValue() const { return value_.load(std::memory_order_relaxed); }
  void setMinValue(double v) { min_ = v; }
  void setMaxValue(double v) { max_ = v; }
  void setDoubleValue(double v) { value_.store(v, std::memory_order_relaxed); }
  void incrementBy(double d) { setDoubleValue(doubleValue() + d); }
  void hideProgress();
  // min < max, value within the range, and nobody editing the field.
  bool showProgress(bool editing) const;

 private:
  QString string_;
  QUrl url_;
  bool wasAnimatingLiveUpdate_ = false;
  bool switching_ = false;
  bool switchingMode_ = false;
  uint64_t animationCycle_ = 0;
  uint64_t hoverCycle_ = 0;
  uint64_t switchCycle_ = 0;
  double min_ = 0, max_ = 0;
  std::atomic<double> value_{0};
  bool liveUpdate_ = false;
  bool indexNotAvailable_ = true;
  bool dropMode_ = false;
  bool hovering_ = false;
  bool pressed_ = false;
};

}  // namespace orvix::app
