/*
 * Works out what the find field draws from a handful of flags and frame counters. A caller steps
 * the hover or switch animation, then asks for image names, the placeholder or whether progress
 * shows, each computed afresh from the current state. Hovering and switching exclude each other:
 * setting either clears the other's flag and zeroes both counters. A finished switch does not
 * change the mode, so the caller has to apply it with setDropMode.
 */
#include "app/findpanel/find_field_cell.h"

#include <algorithm>
#include <cmath>

namespace orvix::app {

ProgressBarPieces progressBarPieces(double minValue, double maxValue, double value, double fieldWidth,
                                    double leftCapWidth, double rightCapWidth) {
  ProgressBarPieces pieces;
  pieces.trackWidth = fieldWidth - 5;
  const double range = maxValue - minValue;
  // An empty or reversed range yields width 0 instead of a division by zero, and so the left cap
  // alone. Nothing is clamped here; showProgress is the test that keeps values outside the range
  // from being shown.
  pieces.barWidth = range > 0 ? (value - minValue) / range * pieces.trackWidth : 0;
  if (pieces.barWidth <= leftCapWidth) pieces.kind = ProgressBarPieces::LeftCapOnly;
  else if (pieces.barWidth >= pieces.trackWidth - rightCapWidth) pieces.kind = ProgressBarPieces::Full;
  else pieces.kind = ProgressBarPieces::Partial;
  return pieces;
}

double switchOverlayEdge(uint64_t switchCycle, double width, double leftCapWidth, double rightCapWidth) {
  // The cast keeps the division from being an integer one, which would hold f at 0 until the last
  // step.
  const double f = double(switchCycle) / kSwitchSteps;
  const double edge = std::rint(f * (width - rightCapWidth - leftCapWidth)) + leftCapWidth;
  return std::max(edge, leftCapWidth + 35);
}

QRectF findFieldTextRect(const QRectF& frame, bool hasDocumentImage, double actionImageWidth) {
  const double inset = hasDocumentImage ? 55 : 35;
  const double action = actionImageWidth > 0 ? actionImageWidth : 14;
  return {frame.x() + inset, frame.y() + std::floor((frame.height() - 14) / 2),
          frame.width() - inset - action - 5, 14};
}

void FindFieldCell::setDropMode(bool yes) {
  dropMode_ = yes;
  hovering_ = false;
  hoverCycle_ = 0;
}

bool FindFieldCell::setURL(const QUrl& url) {
  if (url == url_) return false;
  url_ = url;
  return true;
}

QString FindFieldCell::placeholder() const {
  if (indexNotAvailable_) return QStringLiteral("Index not yet available");
  return dropMode_ ? QStringLiteral("Drop a document to find related items...")
                   : QStringLiteral("Enter text to find documents with matching content");
}

void FindFieldCell::setHovering(bool yes) {
  hovering_ = yes;
  switching_ = false;
  switchCycle_ = 0;
  hoverCycle_ = 0;
}

bool FindFieldCell::animateHovering() {
  if (!hovering_ || hoverCycle_ > 3) return false;
  ++hoverCycle_;
  return true;
}

bool FindFieldCell::cancelHovering() {
  if (!hovering_) return false;
  if (hoverCycle_ == 0) {
    hovering_ = false;
    return false;
  }
  // Folding skips frame 2. Reaching frame 0 still returns true so that it gets drawn; the call
  // after that ends hovering.
  hoverCycle_ = hoverCycle_ == 3 ? 1 : hoverCycle_ - 1;
  return true;
}

void FindFieldCell::setSwitching(bool yes, bool toDropMode) {
  switching_ = yes;
  switchingMode_ = toDropMode;
  hovering_ = false;
  hoverCycle_ = 0;
  switchCycle_ = 0;
}

bool FindFieldCell::animateSwitching() {
  if (!switching_) return false;
  // Cycles 0 to 9 each advance, giving ten true results. The eleventh call ends the switch and
  // leaves the counter at 10 until a setter resets it.
  if (switchCycle_ <= 9) {
    ++switchCycle_;
    return true;
  }
  switching_ = false;
  return false;
}

QString FindFieldCell::modeTabImage() const {
  const QString family = dropMode_ ? QStringLiteral("LookUp") : QStringLiteral("SeeAlso");
  if (hovering_ && pressed_) return family + QStringLiteral("SwitchTab4Pressed");
  const uint64_t frame = hovering_ && hoverCycle_ < 5 ? hoverCycle_ : 0;
  return QStringLiteral("%1SwitchTab%2").arg(family).arg(frame);
}

QString FindFieldCell::modeButtonImage() const {
  const bool related = switching_ ? switchingMode_ : dropMode_;
  return related ? QStringLiteral("DropZoneAlmostEqualIcon") : QStringLiteral("SearchFieldLoupeIcon");
}

QString FindFieldCell::frameImagePrefix() const {
  return dropMode_ ? QStringLiteral("DropZone") : QStringLiteral("SearchField");
}

ButtonImages FindFieldCell::actionButtonImage(bool applicationActive) {
  wasAnimatingLiveUpdate_ = false;
  const bool pressed = actionPressed();
  auto pick = [pressed](const QString& name) {
    return ButtonImages{name, pressed ? name + QStringLiteral("Pressed") : name};
  };
  if (canCancel()) return pick(QStringLiteral("SearchFieldClear"));
  // Search mode with nothing to clear has no button, so the code below deals with related mode
  // alone.
  if (!dropMode_) return {};
  if (liveUpdate_ && !applicationActive) {
    wasAnimatingLiveUpdate_ = true;
    // Frames are numbered from 01 with two digits: cycle 35 gives 36, and cycle 36 wraps to 01.
    const QString radar = QStringLiteral("LiveUpdateRadar%1").arg(animationCycle_ % kRadarFrames + 1, 2, 10, QLatin1Char('0'));
    return {radar, radar};
  }
  return pick(liveUpdate_ ? QStringLiteral("LiveUpdatePause") : QStringLiteral("LiveUpdateActivate"));
}

void FindFieldCell::hideProgress() {
  // Equal bounds fail the min < max test in showProgress, which is what hides the bar.
  min_ = 0;
  max_ = 0;
  setDoubleValue(0);
}

bool FindFieldCell::showProgress(bool editing) const {
  const double v = doubleValue();
  return min_ < max_ && min_ <= v && v <= max_ && !editing;
}

}  // namespace orvix::app
