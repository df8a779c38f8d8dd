// The size rules of the welcome window and its page dots, as plain
// arithmetic so that they can be checked without a screen.
#pragma once
#include <QList>
#include <QRectF>
#include <QSize>
#include <QSizeF>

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

}  // namespace orvix::assistants
