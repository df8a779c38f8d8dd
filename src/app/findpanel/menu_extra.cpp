/*
 * Opens, places and closes panels that drop from a tray status item, and paints the gradient band
 * at a panel's top. shouldOpenWindow reads the item's anchor, picks a screen and hands both to
 * alignWindowOnScreen, which uses the formulas of panel_geometry; then it highlights the item and
 * shows the panel. closeWindow undoes the highlight and starts a timed fade. A panel reopened
 * during that fade needs willOpenWindow, which shouldOpenWindow does not call itself. Anchors and
 * frames are in system coordinates, y up.
 */
#include "app/findpanel/menu_extra.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

#include "app/findpanel/window_states.h"

#include <algorithm>

namespace orvix::app {

MenuExtraHeaderView::MenuExtraHeaderView(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background, so paintEvent must cover the whole rectangle; the gradient
  // does.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void MenuExtraHeaderView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor window = palette().color(QPalette::Window).toRgb();
  // A grey has hue -1, which fromHsvF accepts, so neutral palettes need no special case.
  const float hue = window.hsvHueF(), saturation = window.hsvSaturationF(), value = window.valueF();
  QLinearGradient gradient(0, 0, 0, height());  // top to bottom
  // fromHsvF rejects values outside 0 to 1, hence the clamps: 0.98 gives 1.0, not 1.035.
  gradient.setColorAt(0, QColor::fromHsvF(hue, saturation, std::min(1.0f, value + 0.055f)));
  gradient.setColorAt(1, QColor::fromHsvF(hue, saturation, std::max(0.0f, value - 0.055f)));
  painter.fillRect(rect(), gradient);
  painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

void MenuExtraHeaderView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) update();
}

MenuExtraPanel::MenuExtraPanel(QWidget* parent) : ui::BorderlessPanel(parent) {
  setWindowFlag(Qt::Tool, true);
  setWindowLevel(this, kAttachedLevel);
}

QScreen* screenAtSystemPoint(const QPointF& point) {
  // A zero-size rectangle has a single corner, so flipping the y axis cannot shift the point by a
  // height.
  const QRectF qt = ui::toQtGlobal(QRectF(point, QSizeF(0, 0)));
  return QGuiApplication::screenAt(qt.topLeft().toPoint());
}

PlacementScreen placementScreen(const QScreen* screen) {
  PlacementScreen result;
  if (!screen) return result;
  result.exists = true;
  result.frame = ui::screenFrame(screen);
  result.visibleFrame = ui::screenVisibleFrame(screen);
  return result;
}

void alignWindowOnScreen(const MenuExtraStatusItem& item, QWidget* window, double fraction, const QScreen* screen) {
  if (!window) return;
  const StatusAnchor anchor = item.statusAnchor();
  const PlacementScreen placement = placementScreen(screen);
  const QSizeF size = window->size();
  // The height is measured down to the anchor's lower edge, so a hanging panel's top meets the
  // status item itself, not a fixed bar.
  QPointF origin = alignedWindowOrigin(anchor, size, fraction, placement, menuBarHeightForAnchor(anchor, placement));
  if (placement.exists) {
    // A pointer near a screen edge must not push the panel off the screen.
    origin = ui::limitFrame(QRectF(origin, size), placement.visibleFrame).topLeft();
  }
  ui::setWindowFrame(window, QRectF(origin, size));
}

bool alignWindow(const MenuExtraStatusItem& item, QWidget* window, double fraction) {
  if (!window || !window->screen()) return false;
  alignWindowOnScreen(item, window, fraction, window->screen());
  return true;
}

void willOpenWindow(QWidget* window, QWidget* firstResponder, QAbstractItemView* table) {
  if (!window) return;
  // The fade goes first; left running, it would lower the opacity again after it is set to 1.
  ui::WindowFader::of(window)->cancelTimedFading();
  window->setWindowOpacity(1.0);
  if (firstResponder) firstResponder->setFocus(Qt::PopupFocusReason);
  // A view without a model has no selection model.
  if (table && table->selectionModel() && table->selectionModel()->hasSelection()) table->clearSelection();
}

bool shouldOpenWindow(MenuExtraStatusItem& item, MenuExtraPanel* window, bool activate, const QPixmap& alternateImage,
                      double fraction) {
  if (!window) return false;
  const StatusAnchor anchor = item.statusAnchor();
  const QRectF button = anchor.statusWindow;
  QScreen* screen = item.isOnScreen() ? screenAtSystemPoint(button.center()) : nullptr;
  if (!screen) {
    // An item in no tray may still have a usable pointer position, so its screen is preferred to
    // the primary one.
    screen = screenAtSystemPoint(button.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return false;
    window->willOpenWindowOnMainScreen(screen);
  }
  alignWindowOnScreen(item, window, fraction, screen);
  item.highlightUsingAlternateImage(alternateImage);
  window->willOpenWindowOnScreen(screen);
  // Qt reads this attribute in show(), and the panel is reused, so both cases set it afresh before
  // showing.
  if (activate) window->setAttribute(Qt::WA_ShowWithoutActivating, false);
  else window->setAttribute(Qt::WA_ShowWithoutActivating, true);
  window->show();
  window->raise();
  setStickyOnAllDesktops(window);
  if (activate) window->activateWindow();
  return true;
}

void closeWindow(MenuExtraStatusItem& item, QWidget* window) {
  // The highlight goes at once, even with no window to fade.
  item.unhighlight();
  if (window) ui::WindowFader::of(window)->timedFadeOut(0.1);
}

}  // namespace orvix::app
