/*
 * Divides a cell's frame among its parts and picks colours for them. Badges and info strings are
 * cut from the right and the icon slice from the left; each layout returns the remaining frame,
 * which can be passed to the next one. A badge or info string that does not fit leaves that frame
 * untouched and `drawn` false. For text, interiorTextStyle chooses a style number that
 * cellTextColor turns into a colour.
 */
#include "ui/widgets/cell_geometry.h"

#include <cmath>

#include "ui/widgets/interface_style.h"
#include "ui/widgets/string_drawing.h"

namespace orvix::ui {

QRectF narrowed(const QRectF& frame, double d) { return QRectF(frame.x(), frame.y(), frame.width() - d, frame.height()); }

BadgeLayout badgeLayout(const QRectF& frame, uint64_t count, const QSizeF& textSize, bool bezeled) {
  BadgeLayout layout;
  layout.remaining = frame;
  if (count == 0) return layout;
  if (bezeled) {
    double w = std::ceil(textSize.width()) + 10;
    const double h = std::ceil(textSize.height());
    // Keeps the pill from being narrower than it is high. Text of 40.2 × 14.5 gives 51 × 15; a
    // single digit usually ends at the minimum of 20.
    if (w < h) w = h;
    w = std::max(w, 20.0);
    // Strictly wider: a frame of exactly 20 shows no 20-point badge, and the title keeps the whole
    // width.
    if (frame.width() > w) {
      layout.drawn = true;
      layout.badge = QRectF(frame.x() + frame.width() - w, frame.y() + (frame.height() - h) / 2, w, h);
      layout.remaining = narrowed(frame, w + 3);
    }
    return layout;
  }
  // g is the text plus its right margin; the left margin is added below. Text 12.5 wide in a frame
  // of 100 gives g = 17, the text at x = 83 and 79 points remaining.
  const double g = std::ceil(textSize.width()) + 4;
  if (frame.width() > g + 4) {
    layout.drawn = true;
    layout.badge = QRectF(frame.x() + frame.width() - g, frame.y(), std::ceil(textSize.width()), frame.height());
    layout.remaining = narrowed(frame, g + 4);
  }
  return layout;
}

QSizeF badgeSize(uint64_t count, const QSizeF& textSize, bool bezeled) {
  if (count == 0) return QSizeF();
  if (bezeled) {
    double w = textSize.width() + 10;
    if (textSize.height() > w) w = textSize.height();
    w = std::max(w, 20.0);
    return QSizeF(w + 3, textSize.height());
  }
  // Goes through infoSize, which rounds up, so only the bezeled size can stay fractional.
  return infoSize(textSize, 4, 4);
}

InfoLayout infoLayout(const QRectF& frame, double textWidth, double left, double right) {
  InfoLayout layout;
  layout.remaining = frame;
  const double w = std::ceil(textWidth);
  const double total = left + w + right;
  if (frame.width() > total) {
    layout.drawn = true;
    // Placed from the right edge; `left` only takes space from the title. With a frame of 100,
    // text 20.3 and offsets 4 and 6, the text starts at 73 and 69 points remain.
    layout.text = QRectF(frame.x() + frame.width() - (right + w), frame.y(), w, frame.height());
    layout.remaining = narrowed(frame, total);
  }
  return layout;
}

QSizeF infoSize(const QSizeF& textSize, double left, double right) {
  // In effect only the width decides: text with a width but no height still takes up horizontal
  // space.
  if (textSize.isEmpty() && textSize.width() <= 0) return QSizeF();
  return QSizeF(left + right + std::ceil(textSize.width()), std::ceil(textSize.height()));
}

ImageSliceLayout imageSliceLayout(const QRectF& frame, double inset, double boundsWidth, const QSizeF& imageSize,
                                  bool flipped) {
  ImageSliceLayout layout;
  const double sliceWidth = inset + boundsWidth;
  layout.slice = QRectF(frame.x(), frame.y(), sliceWidth, frame.height());
  layout.remaining = QRectF(frame.x() + sliceWidth, frame.y(), frame.width() - sliceWidth, frame.height());
  // Flipped, a 16-point image in a 20-point frame starts at (20 - 16) / 2 = 2; unflipped, its top
  // edge is at (20 + 16) / 2 = 18. Rounding keeps the offsets whole.
  const double hPrime = flipped ? -imageSize.height() : imageSize.height();
  layout.imageTop = QPointF(layout.slice.x() + inset + std::floor((boundsWidth - imageSize.width()) / 2),
                            layout.slice.y() + std::ceil((hPrime + frame.height()) / 2));
  return layout;
}

QRectF titlePillRect(const QRectF& frame, const QSizeF& textSize, bool stroked) {
  double h = std::ceil(textSize.height());
  if (!stroked) h += 2;
  const double room = frame.width() - 2;
  // The height wins over the available room, so in a very narrow frame the pill is still at least
  // as wide as it is high.
  const double width = std::max(h, std::min(room, std::ceil(textSize.width()) + 10));
  return QRectF(frame.x() + 2, frame.y() + (frame.height() - h) / 2, width, h);
}

int segmentForPoint(const QPointF& point, const QRectF& frame, const std::vector<double>& widths) {
  if (!frame.contains(point) && !(point.x() >= frame.left() && point.x() <= frame.right() &&
                                  point.y() >= frame.top() && point.y() <= frame.bottom()))
    return -1;
  const double x = point.x() - frame.x();
  double s = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    if (s <= x && x <= s + widths[i]) return int(i);
    s += widths[i] + 1;
  }
  return -1;
}

double segmentWidth(const std::vector<double>& widths) {
  if (widths.empty()) return 0;
  // The empty case must return first, as size() - 1 is unsigned and would wrap around.
  double sum = double(widths.size() - 1);
  for (double w : widths) sum += w;
  return sum;
}

QRectF indicatorRect(const QRectF& rect, double value) {
  // Written as a negation so that NaN also gives the empty rect.
  if (!(value >= 0 && value < 1)) return QRectF();
  return QRectF(rect.x(), rect.y(), std::max(value, double(0.05f)) * rect.width(), rect.height());
}

QColor indicatorRowColor(int row, int height) {
  const double half = (height - 1) / 2.0;
  double t = 0;
  // Rises to 1 in the middle and falls back: five rows give 0, 0.5, 1, 0.5, 0.
  if (half > 0) t = (row <= half ? row : height - 1 - row) / half;
  return QColor::fromRgbF(float(200 / 255.0 - t * 72 / 255.0), float(200 / 255.0 - t * 13 / 255.0), 1.0f);
}

QRectF progressFillRect(const QRectF& track, double value) {
  if (!(value >= 0 && value < 1)) return QRectF();
  return QRectF(track.x(), track.y(), rintEven(std::max(value, 0.05) * track.width()), track.height());
}

QRectF progressBarFillRect(const QRectF& track, double value) {
  // Values above 1 are clamped to a full bar here, whereas progressFillRect returns an empty rect
  // from 1 upwards.
  if (!(value > 0)) return QRectF();
  return QRectF(track.x(), track.y(), std::max(track.height(), rintEven(std::min(value, 1.0) * track.width())),
                track.height());
}

int interiorTextStyle(const InteriorState& state, bool colorIsNil) {
  // Selection colours apply only to a highlighted cell in a view on the screen.
  if (!state.hasView || !state.highlighted || !state.screen) return 2;
  if (state.emphasized || state.firstResponderInKeyWindow) return 0;
  return colorIsNil ? 1 : 2;
}

Color cellTextColor(const Color& color, const TextColorState& state) {
  // The dark appearance swaps the two selection colours between styles 0 and 1.
  if (state.style == 0) return state.dark ? selectedControlTextColor() : alternateSelectedControlTextColor();
  if (state.style == 1) return state.dark ? alternateSelectedControlTextColor() : selectedControlTextColor();
  const bool isControlText = color.isValid() && color == controlTextColor();
  // Control text is excluded so that, even where it equals black, it gets the softer 0.88 white
  // below and not pure white.
  const bool isBlack = color.isValid() && color.isRGBAEqualToColor(blackColor()) && !isControlText;
  if (!isControlText && !isBlack) return color;
  // Tested before `dark`, so output off the screen stays black even under a dark appearance.
  if (!state.screen) return blackColor();
  if (!state.dark || state.toolTipWindow) return color;
  return isControlText ? Color::calibratedWhite(0.88) : whiteColor();
}

}  // namespace orvix::ui
