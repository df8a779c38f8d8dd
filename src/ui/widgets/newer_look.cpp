/*
 * Keeps the switch and the margins of the newer look as process-wide values and computes where a
 * row of buttons would go under it. realignedButtonFrames takes its margins as arguments and reads
 * none of those values, so its result does not depend on the switch. The operations on views and
 * menus have empty bodies.
 */
#include "ui/widgets/newer_look.h"

#include <algorithm>
#include <numeric>

namespace orvix::ui {

namespace {
bool gEnabled = false;
double gEdgeMargin = 20.0, gButtonGap = 12.0, gBottomMargin = 20.0;
// No Linux desktop has the look the flag stands for.
constexpr bool kSystemHasNewerLook = false;
}  // namespace

bool isLiquidGlassEnabled() { return gEnabled; }
void setLiquidGlassEnabled(bool enabled) { gEnabled = enabled && kSystemHasNewerLook; }
double liquidGlassEdgeMargin() { return gEdgeMargin; }
void setLiquidGlassEdgeMargin(double margin) { gEdgeMargin = margin; }
double liquidGlassButtonGap() { return gButtonGap; }
void setLiquidGlassButtonGap(double gap) { gButtonGap = gap; }
double liquidGlassBottomMargin() { return gBottomMargin; }
void setLiquidGlassBottomMargin(double margin) { gBottomMargin = margin; }

std::vector<QRectF> realignedButtonFrames(double boundsWidth, const std::vector<AlignedButton>& buttons,
                                          double edgeMargin, double gap) {
  std::vector<QRectF> frames;
  for (const AlignedButton& b : buttons) frames.push_back(b.frame);
  if (buttons.size() < 2) return frames;
  // Rightmost first; of two at the same x the later one goes first.
  std::vector<size_t> order(buttons.size());
  std::iota(order.begin(), order.end(), 0);
  // stable_sort keeps ties in their incoming order, so this reversal is what puts the later button
  // first.
  std::reverse(order.begin(), order.end());
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buttons[a].frame.x() > buttons[b].frame.x(); });
  double right = boundsWidth - edgeMargin;
  for (size_t i : order) {
    // The match is exact: a button with a flexible width or two flexible margins is skipped and
    // reserves no room. For a view 400 wide, margin 20 and gap 12, buttons 80 and 90 wide land at
    // x = 300 and 198.
    if ((buttons[i].horizontalMask & 7u) != FlexibleLeftMargin) continue;
    frames[i].moveLeft(right - frames[i].width());
    right = frames[i].x() - gap;
  }
  double left = edgeMargin;
  // The same order walked backwards places the leftmost button first.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const size_t i = *it;
    if ((buttons[i].horizontalMask & 7u) != FlexibleRightMargin) continue;
    frames[i].moveLeft(left);
    left += frames[i].width() + gap;
  }
  return frames;
}

void realignLiquidGlassButtons(QWidget*) {}
void reduceWidthByLiquidGlassGap(QWidget*) {}
void moveRightByLiquidGlassGap(QWidget*) {}
void awakeLiquidGlassLabel(QWidget*) {}

ImageRef liquidGlassSymbolNamed(const QString&) { return nullptr; }

void updateWithLiquidGlassSymbols(QMenu*, const QList<QPair<QString, QString>>&) {}

}  // namespace orvix::ui
