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
  const int area = static_cast<int>(std::ceil(std::max(340.0, height)));
  return QSize(welcomeWindowWidth(preferredSize.width()), area + WelcomeBarHeight);
}

double pageIndicatorWidth(qint64 pages) { return pages >= 2 ? 7.0 * pages + 9.0 * (pages - 1) : 0; }

QRectF pageIndicatorRect(const QRectF& bounds, qint64 pages, qint64 page) {
  const double left = bounds.left() + bounds.width() / 2 - pageIndicatorWidth(pages) / 2 + 16.0 * page;
  const double top = bounds.top() + bounds.height() / 2 - 3.5;
  return QRectF(left, top, 7, 7);
}

}  // namespace orvix::assistants
