// The size rules of the welcome window and its page dots, as plain
// arithmetic so that they can be checked without a screen.
#pragma once
#include <QColor>
#include <QLinearGradient>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include "assistants/welcome_deck.h"

namespace orvix::assistants {

inline constexpr int WelcomeBarHeight = 64;

// The content width: the deck's preferred width clamped to 560..980, or 760
// when the deck leaves it open (0 or less).
int welcomeWindowWidth(double preferredWidth);

// The content size: width as above; the slide area is the deck's preferred
// height (else the tallest slide), at most 620 and, with a screen, at most
// 0.72 × its visible height − 64, and at least 340; plus the 64-point bar.
QSize welcomeWindowSize(QSizeF preferredSize, const QList<double>& slideHeights, double screenVisibleHeight);

// Page dots: 7 × 7, 9 apart. The intrinsic width for n pages (0 below 2).
double pageIndicatorWidth(qint64 pages);
// The dot of page i in bounds (y grows downwards).
QRectF pageIndicatorRect(const QRectF& bounds, qint64 pages, qint64 page);

// The width slide text wraps at in a slide w wide: 48-point margins leave
// A = w − 96; beside a picture (split layout, 0.46 A wide, 34 apart) the
// rest of A, else A capped at the readable measure. Whole points, never
// negative.
double welcomeSlideWrapWidth(double slideWidth, bool splitWithArtwork, double maximumTextWidth);
// The height of slide artwork in a slide w wide: the style's maximum
// height, lowered so that the picture (width / height = aspect) fits the
// room it has (0.46 A beside the text, A above it); whole points.
double welcomeArtworkHeight(double slideWidth, bool splitWithArtwork, double maximumHeight, double aspect);
// The readable measure: 600 points in the features layout, else 480.
double welcomeMaximumTextWidth(VXWelcomeSlideLayout layout);

// The soft wash of the tint over the upper 0.62 of a slide: alpha 0.13 at the
// top, 0.05 at 55 %, nothing at its lower end.
QLinearGradient welcomeTintWash(const QRectF& bounds, const QColor& tint);

// The shadow under slide artwork: black, lighter and wider in light mode,
// none for the plain style. Offset in screen coordinates (y downwards).
struct WelcomeArtworkShadow {
  double opacity;
  double radius;
  QPointF offset;
};
WelcomeArtworkShadow welcomeArtworkShadow(VXWelcomeImageStyle style, bool dark);

}  // namespace orvix::assistants
