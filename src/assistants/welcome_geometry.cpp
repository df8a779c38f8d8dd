/*
 * Turns the deck's wishes, measured slide heights and screen height into the sizes, positions and
 * colours the slide view, page dots and window use. The functions keep no state, so the order that
 * matters is the caller's: slides are measured at welcomeWindowWidth, then their heights go to
 * welcomeWindowSize, which derives the same width again. The margins, gap and 0.46 share used here
 * recur in applyWrappingForWidth and must change together with it.
 */
#include "assistants/welcome_geometry.h"

#include <algorithm>
#include <cmath>

namespace orvix::assistants {

int welcomeWindowWidth(double preferredWidth) {
  if (preferredWidth <= 0) return 760;
  return static_cast<int>(std::clamp(preferredWidth, 560.0, 980.0));
}

QSize welcomeWindowSize(QSizeF preferredSize, const QList<double>& slideHeights, double screenVisibleHeight) {
  double height = preferredSize.height();
  if (height <= 0) {
    height = 0;
    for (double slide : slideHeights) height = std::max(height, slide);
  }
  height = std::min(height, 620.0);
  if (screenVisibleHeight > 0) height = std::min(height, 0.72 * screenVisibleHeight - 64);
  // The minimum comes last, so it beats a small screen: 500 visible gives 296, raised to 340.
  // Rounding up keeps a fractional slide height from being cut.
  const int area = static_cast<int>(std::ceil(std::max(340.0, height)));
  return QSize(welcomeWindowWidth(preferredSize.width()), area + WelcomeBarHeight);
}

double pageIndicatorWidth(qint64 pages) { return pages >= 2 ? 7.0 * pages + 9.0 * (pages - 1) : 0; }

QRectF pageIndicatorRect(const QRectF& bounds, qint64 pages, qint64 page) {
  // The step of 16 is dot plus gap; three dots in a width of 39 start at 0, 16 and 32.
  const double left = bounds.left() + bounds.width() / 2 - pageIndicatorWidth(pages) / 2 + 16.0 * page;
  const double top = bounds.top() + bounds.height() / 2 - 3.5;
  return QRectF(left, top, 7, 7);
}

double welcomeSlideWrapWidth(double slideWidth, bool splitWithArtwork, double maximumTextWidth) {
  const double available = slideWidth - 96;
  // Split at 760: 664 − 34 − 305.44 = 324.56, floored to 324.
  const double wrap = splitWithArtwork ? available - 34 - 0.46 * available : std::min(maximumTextWidth, available);
  return std::max(0.0, std::floor(wrap));
}

double welcomeArtworkHeight(double slideWidth, bool splitWithArtwork, double maximumHeight, double aspect) {
  const double available = slideWidth - 96;
  const double room = splitWithArtwork ? 0.46 * available : available;
  // An aspect of 0 or less counts as square, which avoids dividing by zero.
  return std::max(0.0, std::floor(std::min(maximumHeight, room / (aspect > 0 ? aspect : 1))));
}

double welcomeMaximumTextWidth(VXWelcomeSlideLayout layout) {
  return layout == VXWelcomeSlideLayout::Features ? 600 : 480;
}

QLinearGradient welcomeTintWash(const QRectF& bounds, const QColor& tint) {
  QLinearGradient gradient(bounds.topLeft(), QPointF(bounds.left(), bounds.top() + 0.62 * bounds.height()));
  const auto at = [&](double alpha) {
    QColor color = tint;
    color.setAlphaF(static_cast<float>(alpha));
    return color;
  };
  gradient.setColorAt(0, at(0.13));
  // Stops are fractions of the gradient's own length, so this one lies about 0.34 down the slide.
  gradient.setColorAt(0.55, at(0.05));
  gradient.setColorAt(1, at(0));
  return gradient;
}

WelcomeArtworkShadow welcomeArtworkShadow(VXWelcomeImageStyle style, bool dark) {
  // Zero opacity makes updateChrome switch the effect off.
  const double opacity = style == VXWelcomeImageStyle::Plain ? 0 : dark ? 0.34 : 0.16;
  return dark ? WelcomeArtworkShadow{opacity, 10, QPointF(0, 2)} : WelcomeArtworkShadow{opacity, 16, QPointF(0, 5)};
}

}  // namespace orvix::assistants
