/*
 * Helpers for top-level windows, with frames measured from the bottom of the primary screen and y
 * growing upwards. windowFrame and setWindowFrame convert to and from Qt's downward y, and the
 * sizing, moving and saving functions build on them. A window's autosave name is a property on the
 * window itself: setFrameAutosaveName restores the frame stored under it, and WindowController
 * stores the frame again when the window moves. WindowFader changes opacity in timer steps. The
 * remaining functions find sheets, classify windows and actions, end edits, cycle the keyboard
 * focus and number windows.
 */
#include "ui/widgets/windows.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QDateTimeEdit>
#include <QPalette>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <cmath>
#include <set>

#include "ui/imaging/colors.h"
#include "ui/widgets/interface_style.h"

namespace orvix::ui {

// --- Coordinates -------------------------------------------------------------------------------------

double primaryScreenHeight() {
  // QScreen needs a QGuiApplication, so a program with only a core application, or none, gets 0.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return 0;
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() : 0;
}

// Flips y and moves the origin from the frame's bottom edge to its top edge. With a primary height
// of 1080, a frame at y = 100 that is 200 high gets the Qt y 1080 - 100 - 200 = 780. The same
// formula undoes itself, which is why fromQtGlobal looks identical.
QRectF toQtGlobal(const QRectF& frame, double primaryHeight) {
  return QRectF(frame.x(), primaryHeight - frame.y() - frame.height(), frame.width(), frame.height());
}

QRectF fromQtGlobal(const QRectF& rect, double primaryHeight) {
  return QRectF(rect.x(), primaryHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

QRectF screenFrame(const QScreen* screen) { return screen ? fromQtGlobal(QRectF(screen->geometry())) : QRectF(); }
QRectF screenVisibleFrame(const QScreen* screen) {
  return screen ? fromQtGlobal(QRectF(screen->availableGeometry())) : QRectF();
}

// geometry() leaves out the window manager's decoration, so frames here describe the content area,
// both when read and when set.
QRectF windowFrame(const QWidget* window) { return window ? fromQtGlobal(QRectF(window->geometry())) : QRectF(); }

void setWindowFrame(QWidget* window, const QRectF& frame) {
  if (!window) return;
  // toRect rounds to whole pixels, so a fractional frame may read back slightly different.
  window->setGeometry(toQtGlobal(frame).toRect());
}

// --- Frame arithmetic ------------------------------------------------------------------------------------

QRectF limitFrame(const QRectF& rect, const QRectF& bounds) {
  // Moves the rectangle without resizing it. Right and top are corrected first and left and bottom
  // last, so a rectangle larger than the bounds ends up at their left and bottom edges: x = 50 and
  // width 120 in bounds 0 to 100 goes to -20, then to 0.
  QRectF r = rect;
  const double right = r.x() + r.width(), boundsRight = bounds.x() + bounds.width();
  if (right > boundsRight) r.moveLeft(r.x() - (right - boundsRight));
  const double top = r.y() + r.height(), boundsTop = bounds.y() + bounds.height();
  if (top > boundsTop) r.moveTop(r.y() - (top - boundsTop));
  if (r.x() < bounds.x()) r.moveLeft(bounds.x());
  if (r.y() < bounds.y()) r.moveTop(bounds.y());
  return r;
}

QRectF frameForDefaultSize(const QRectF& current, const QSizeF& minimum, const QSizeF& requested) {
  const double height = std::max(minimum.height(), requested.height());
  const double width = std::max(minimum.width(), requested.width());
  // Lowers the origin by the growth in height so that the top edge stays put: y = 300 and height
  // 400 grown to 600 gives y = 100, top still 700. The clamp to 0 below gives this up when the
  // window would reach under the screen's bottom.
  double y = current.y() - (height - current.height());
  if (y < 0) y = 0;
  return QRectF(current.x(), y, width, height);
}

QSizeF relativeScreenDefaultSize(const QSizeF& fractions, const QSizeF& visibleSize, const QSizeF& minimum) {
  const double w = std::round(fractions.width() * visibleSize.width());
  const double h = std::round(fractions.height() * visibleSize.height());
  return QSizeF(std::max(w, minimum.width()), std::max(h, minimum.height()));
}

// --- Saved frames ------------------------------------------------------------------------------------------

QString savedFrameKey(const QString& name) { return u"NSWindow Frame "_qs + name; }

std::optional<QRectF> rectFromString(const QString& string) {
  // Matches only the numbers, so whatever stands between them is ignored: "{{10, 20}, {300, 400}}"
  // and "10 20 300 400" give the same rectangle. Numbers after the fourth are ignored too.
  static const QRegularExpression number(u"[-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?"_qs);
  double values[4];
  int found = 0;
  auto it = number.globalMatch(string);
  while (found < 4 && it.hasNext()) values[found++] = it.next().captured().toDouble();
  if (found < 4) return std::nullopt;
  return QRectF(values[0], values[1], values[2], values[3]);
}

QString stringFromRect(const QRectF& rect) {
  // Fifteen significant digits keep a value such as 0.1 short, and rectFromString can read the
  // result back.
  auto text = [](double v) { return QString::number(v, 'g', 15); };
  return text(rect.x()) + u' ' + text(rect.y()) + u' ' + text(rect.width()) + u' ' + text(rect.height());
}

bool existsSavedFrameWithName(const QString& name, services::Defaults& defaults) {
  if (name.isEmpty()) return false;
  // A value of another type under the key does not count as a saved frame.
  return defaults.objectForKey(savedFrameKey(name)).typeId() == QMetaType::QString;
}

QRectF savedFrameWithName(const QString& name, services::Defaults& defaults) {
  if (!existsSavedFrameWithName(name, defaults)) return QRectF();
  const std::optional<QRectF> rect = rectFromString(defaults.stringForKey(savedFrameKey(name)));
  // A stored size that is zero or negative is treated like no saved frame; callers recognise that
  // by the empty rectangle.
  if (!rect || !(rect->width() > 0) || !(rect->height() > 0)) return QRectF();
  return *rect;
}

QString frameAutosaveName(const QWidget* window) {
  return window ? window->property("orvixFrameAutosaveName").toString() : QString();
}

void saveFrameUsingName(const QWidget* window, const QString& name, services::Defaults& defaults) {
  if (!window || name.isEmpty()) return;
  defaults.setString(stringFromRect(windowFrame(window)), savedFrameKey(name));
}

bool setFrameUsingName(QWidget* window, const QString& name, services::Defaults& defaults) {
  const QRectF frame = savedFrameWithName(name, defaults);
  // The window is left untouched unless a usable frame was found, so the caller can fall back to a
  // default size.
  if (!window || frame.isEmpty()) return false;
  setWindowFrame(window, frame);
  return true;
}

void setFrameAutosaveName(QWidget* window, const QString& name, services::Defaults& defaults) {
  if (!window) return;
  // The name is set before the frame is restored, so a move caused by the restore is saved under
  // the new name, not the old one.
  window->setProperty("orvixFrameAutosaveName", name);
  if (!name.isEmpty()) setFrameUsingName(window, name, defaults);
}

bool existsSavedFrame(const QWidget* window, services::Defaults& defaults) {
  return existsSavedFrameWithName(frameAutosaveName(window), defaults);
}

QRectF savedFrame(const QWidget* window, services::Defaults& defaults) {
  return savedFrameWithName(frameAutosaveName(window), defaults);
}

// Applies the stored frame to the window; it writes nothing to the defaults itself.
void setSavedFrame(QWidget* window, services::Defaults& defaults) {
  const QString name = frameAutosaveName(window);
  if (!name.isEmpty() && existsSavedFrameWithName(name, defaults)) setFrameUsingName(window, name, defaults);
}

// Stores the window's present frame under the name, in place of what was there. Unlike
// setFrameAutosaveName, it does not move the window to the stored frame.
void updateFrameAutosaveName(QWidget* window, const QString& name, services::Defaults& defaults) {
  if (!window || name.isNull()) return;
  defaults.removeObjectForKey(savedFrameKey(name));
  window->setProperty("orvixFrameAutosaveName", name);
  saveFrameUsingName(window, name, defaults);
}

// A saved frame under the window's current name takes precedence: the size is then not applied and
// the result is false.
bool setFrameDefaultSize(QWidget* window, const QSizeF& size, services::Defaults& defaults) {
  if (!window || existsSavedFrame(window, defaults)) return false;
  setWindowFrame(window, frameForDefaultSize(windowFrame(window), QSizeF(window->minimumSize()), size));
  return true;
}

void setFrameAutosaveName(QWidget* window, const QString& name, const QSizeF& defaultSize,
                          services::Defaults& defaults) {
  if (!window) return;
  // This asks about the name the window has before the call. The default size comes first and the
  // new name second, so a frame saved under the new name overrides the default.
  if (!existsSavedFrame(window, defaults))
    setWindowFrame(window, frameForDefaultSize(windowFrame(window), QSizeF(window->minimumSize()), defaultSize));
  setFrameAutosaveName(window, name, defaults);
}

namespace {
QSizeF visibleSizeOf(const QWidget* window) {
  const QScreen* screen = window ? window->screen() : nullptr;
  // With no screen the size is zero, so relativeScreenDefaultSize falls back to the minimum.
  return screen ? QSizeF(screen->availableGeometry().size()) : QSizeF(0, 0);
}
}  // namespace

bool setFrameRelativeScreenDefaultSize(QWidget* window, const QSizeF& fractions, const QSizeF& minimum,
                                       services::Defaults& defaults) {
  return setFrameDefaultSize(window, relativeScreenDefaultSize(fractions, visibleSizeOf(window), minimum), defaults);
}

void setFrameAutosaveNameRelativeScreenDefaultSize(QWidget* window, const QString& name, const QSizeF& fractions,
                                                   const QSizeF& minimum, services::Defaults& defaults) {
  setFrameAutosaveName(window, name, relativeScreenDefaultSize(fractions, visibleSizeOf(window), minimum), defaults);
}

QRectF limitFrameToFrame(const QWidget* window, const QRectF& bounds) { return limitFrame(windowFrame(window), bounds); }

void moveOrigin(QWidget* window, double dx, double dy) {
  if (!window || (dx == 0 && dy == 0)) return;
  // A positive dy moves the window up, since y grows upwards here.
  setWindowFrame(window, windowFrame(window).translated(dx, dy));
}

void resizeDelta(QWidget* window, double dx, double dy) {
  if (!window || (dx == 0 && dy == 0)) return;
  const QRectF frame = windowFrame(window);
  // The origin is the bottom left corner, so that corner stays and the window grows to the right
  // and upwards.
  setWindowFrame(window, QRectF(frame.x(), frame.y(), frame.width() + dx, frame.height() + dy));
}

void moveToScreen(QWidget* window, QScreen* screen) {
  if (!window || !screen || window->isFullScreen()) return;
  const QRectF frame = windowFrame(window);
  const QRectF constrained = limitFrame(frame, screenVisibleFrame(screen));
  // Writing only a changed frame avoids needless geometry changes for a window that already fits.
  if (constrained != frame) setWindowFrame(window, constrained);
}

// --- Sheets ---------------------------------------------------------------------------------------------------

QWidget* attachedSheet(const QWidget* window) {
  if (!window) return nullptr;
  // A dialog is a QObject child of its parent window although it is a window itself, so the direct
  // children are enough. The first visible window-modal one counts as the sheet.
  for (QObject* child : window->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && widget->isWindow() && widget->isVisible() && widget->windowModality() == Qt::WindowModal)
      return widget;
  }
  return nullptr;
}

bool hasSheet(const QWidget* window) { return attachedSheet(window) != nullptr; }

void closeSheet(QWidget* window) {
  if (QWidget* sheet = attachedSheet(window)) sheet->close();
}

void endModalWindowWithReturnCode(QWidget* window, int code) {
  // Only a dialog can carry the code, which done() stores as its result; another window is just
  // closed and the code is dropped.
  if (auto* dialog = qobject_cast<QDialog*>(window)) {
    dialog->done(code);
    return;
  }
  if (window) window->close();
}

// --- Classification ----------------------------------------------------------------------------------------------

bool isToolTipPanel(const QWidget* window) {
  return window && (window->windowType() == Qt::ToolTip || window->property("orvixToolTipPanel").toBool());
}

bool isPopover(const QWidget* window) { return window && window->windowType() == Qt::Popup; }

bool isUndoAction(const QString& action) { return action == u"undo:" || action == u"redo:"; }

bool isWindowAction(const QString& action) {
  static const QStringList actions{
      u"makeKeyAndOrderFront:"_qs, u"toggleFullScreen:"_qs,        u"performClose:"_qs,
      u"closeAll:"_qs,             u"performZoom:"_qs,             u"zoomAll:"_qs,
      u"performMiniaturize:"_qs,   u"miniaturizeAll:"_qs,          u"arrangeInFront:"_qs,
      u"alternateArrangeInFront:"_qs, u"selectNextTab:"_qs,        u"selectPreviousTab:"_qs,
      u"moveTabToNewWindow:"_qs,   u"mergeAllWindows:"_qs,         u"toggleTabBar:"_qs,
      u"toggleTabOverview:"_qs,    u"_tileLeft:"_qs,               u"_tileRight:"_qs,
      u"_zoomLeft:"_qs,            u"_zoomRight:"_qs,              u"_removeTileFromFullScreen:"_qs,
      u"_maximizeTileToFillScreen:"_qs, u"_changeWindowTileLocation:"_qs, u"_toggleIPad:"_qs,
      u"_removeWindowFromStageManagerSet:"_qs};
  return actions.contains(action);
}

bool isDarkAppearance(const QWidget* window) {
  // The property makes a single window dark whatever the application's style is.
  if (window && window->property("orvixHeadsUp").toBool()) return true;
  return colorsUseDarkInterfaceStyle();
}

bool isDrawer(const QWidget*) { return false; }

namespace {

// An item view's state is for its subclasses; this one only reads it.
struct ItemViewState : QAbstractItemView {
  static bool isEditing(const QAbstractItemView* view) {
    // state() is protected. Naming it through the subclass is allowed, and the resulting member
    // pointer can be applied to a view of any class, so no ItemViewState object is ever made.
    return (view->*&ItemViewState::state)() == QAbstractItemView::EditingState;
  }
};

}  // namespace

void endEditingForControl(QWidget* control) {
  if (!control) return;
  // Drops queued signal and slot calls still waiting for the control, so that they do not run
  // after the edit has ended. This happens even when the control has no focus.
  QCoreApplication::removePostedEvents(control, QEvent::MetaCall);
  QWidget* editor = control->window()->focusWidget();
  // An editor is often a child of the control, such as a cell editor in a view, so focus inside
  // the control counts as well. Focus elsewhere in the window is left alone.
  if (!editor || (editor != control && !control->isAncestorOf(editor))) return;
  if (auto* view = qobject_cast<QAbstractItemView*>(control)) {
    if (!ItemViewState::isEditing(view) || editor == view) return;
    QAbstractItemDelegate* delegate = view->itemDelegateForIndex(view->currentIndex());
    if (!delegate) return;
    // The commit must come before the close, because it takes the value from the editor that the
    // close discards. NoHint keeps the view from opening an editor in a neighbouring cell.
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    return;
  }
  // Widgets that finish on losing focus, such as QLineEdit, finish their edit here.
  editor->clearFocus();
}

QPointF mouseLocationInView(const QWidget* view) {
  if (!view) return QPointF();
  return QPointF(view->mapFromGlobal(QCursor::pos()));
}

bool isMouseLocationInsideView(const QWidget* view) {
  if (!view) return false;
  const QPointF p = mouseLocationInView(view);
  // All four edges count as inside: for a view 100 wide, both x = 0 and x = 100 pass.
  return p.x() >= 0 && p.y() >= 0 && p.x() <= view->width() && p.y() <= view->height();
}

void disableDrawing(QWidget* window) {
  // This is a flag and not a counter: a single enableDrawing undoes several calls.
  if (window) window->setUpdatesEnabled(false);
}

void enableDrawing(QWidget* window) {
  if (!window) return;
  window->setUpdatesEnabled(true);
  if (window->isVisible()) window->update();
}

void prepareFieldEditor(QWidget* editor, bool dark) {
  if (!editor) return;
  const QColor color = dark ? QColor(Qt::white) : controlTextColor().toQColor();
  QPalette palette = editor->palette();
  // Setting a palette triggers a change event and a repaint, so an editor that already has the
  // colour is skipped.
  if (palette.color(QPalette::Text) == color) return;
  palette.setColor(QPalette::Text, color);
  editor->setPalette(palette);
}

// --- Keyboard cycling ------------------------------------------------------------------------------------------------

unsigned isCycleEvent(const QKeyEvent& event, const QWidget* focus) {
  unsigned m = 0;
  const Qt::KeyboardModifiers mods = event.modifiers();
  if (mods & Qt::ShiftModifier) m |= kShiftMask;
  if (mods & Qt::ControlModifier) m |= kControlMask;
  if (mods & Qt::AltModifier) m |= kOptionMask;
  if (mods & Qt::MetaModifier) m |= kCommandMask;
  // The masks are compared for equality, so Control+Alt+Tab is not a cycle event. Qt reports Tab
  // with Shift as Key_Backtab, hence the separate branch below.
  if (event.key() == Qt::Key_Tab && m == kControlMask) return kControlMask;
  if (event.key() == Qt::Key_Backtab) {
    if (m == (kControlMask | kShiftMask)) return kControlMask | kShiftMask;
    // QDateTimeEdit uses Shift+Tab to step back through its own sections, so the key is left to
    // it.
    if (m == kShiftMask && !qobject_cast<const QDateTimeEdit*>(focus)) return kShiftMask;
  }
  return 0;
}

bool responderIsView(const QWidget* responder, const QWidget* view) {
  if (!responder || !view) return false;
  return responder == view || view->isAncestorOf(responder);
}

QWidget* responderCycleThroughViews(const QWidget* responder, const QList<QWidget*>& views, bool forward) {
  // Null and disabled views are left out before the search, so the neighbour is always an enabled
  // view. A responder inside a left-out view is not found by way of that view.
  QList<QWidget*> kept;
  for (QWidget* view : views)
    if (view && view->isEnabled()) kept.append(view);
  for (int i = 0; i < kept.size(); ++i) {
    if (!responderIsView(responder, kept[i])) continue;
    // Adding size - 1 steps back without a negative operand: with 3 views, index 0 goes to (0 + 3
    // - 1) % 3 = 2. A single view is its own neighbour.
    const int next = forward ? (i + 1) % kept.size() : (i + kept.size() - 1) % kept.size();
    return kept[next];
  }
  return nullptr;
}

QWidget* cycleThroughViews(const QWidget* window, const QList<QWidget*>& views, unsigned flags) {
  const bool forward = (flags & kShiftMask) == 0;
  const QWidget* focus = window ? window->focusWidget() : nullptr;
  if (QWidget* found = responderCycleThroughViews(focus, views, forward)) return found;
  if (views.isEmpty()) return nullptr;
  // When the focus is in none of the enabled views, cycling starts at the end of the list that
  // suits the direction.
  return forward ? views.first() : views.last();
}

// --- Fades ---------------------------------------------------------------------------------------------------------------

std::optional<double> fadeStep(double duration, double from, double to) {
  // For a full fade the distance is 1, so the step is kFadeTick / duration and opacity gets from 0
  // to 1 in about `duration` seconds. Zero distance or duration gives no step, which also avoids
  // the division by zero.
  const double k = std::fabs(to - from) * duration;
  if (!(k > 0)) return std::nullopt;
  return kFadeTick / k;
}

WindowFader* WindowFader::of(QWidget* window) {
  if (!window) return nullptr;
  // One fader per window is reused, so a new fade can stop the one in progress instead of two
  // timers setting the same opacity. The window owns the fader as its child.
  if (auto* fader = window->findChild<WindowFader*>(QString(), Qt::FindDirectChildrenOnly)) return fader;
  return new WindowFader(window);
}

WindowFader::WindowFader(QWidget* window) : QObject(window), window_(window) {
  timer_.setInterval(int(kFadeTick * 1000));
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &WindowFader::tick);
}

// The opacity stays where the fade had brought it, and fadeFinished is not emitted.
void WindowFader::cancelTimedFading() { timer_.stop(); }

void WindowFader::start(double step, double target, bool increase, bool hideAtEnd) {
  step_ = step;
  target_ = target;
  // The window keeps its opacity in 1/255 steps: follow the exact value here.
  alpha_ = window_->windowOpacity();
  increase_ = increase;
  hideAtEnd_ = hideAtEnd;
  timer_.start();
}

void WindowFader::timedFadeIn(double duration, double target) {
  cancelTimedFading();
  // The window is shown even when there is nothing to fade. In that case it keeps its present
  // opacity, no timer starts and no fadeFinished follows.
  window_->show();
  window_->raise();
  const double current = window_->windowOpacity();
  const double k = (target - current) * duration;
  if (!(k > 0)) return;
  start(kFadeTick / k, target, true, false);
}

void WindowFader::timedFadeOut(double duration, double target) {
  cancelTimedFading();
  const double current = window_->windowOpacity();
  const double k = (current - target) * duration;
  // With nothing to fade, the end of the fade happens at once: the window is hidden and the signal
  // goes out before this call returns.
  if (!(k > 0)) {
    window_->hide();
    emit fadeFinished();
    return;
  }
  start(kFadeTick / k, target, false, true);
}

// Unlike timedFadeIn, this neither shows nor raises the window; fadeOut likewise leaves it visible
// at the end.
void WindowFader::fadeIn(double duration, double target) {
  cancelTimedFading();
  const double k = (target - window_->windowOpacity()) * duration;
  if (!(k > 0)) return;
  start(kFadeTick / k, target, true, false);
}

void WindowFader::fadeOut(double duration, double target) {
  cancelTimedFading();
  const double k = (window_->windowOpacity() - target) * duration;
  if (!(k > 0)) return;
  start(kFadeTick / k, target, false, false);
}

void WindowFader::tick() {
  const double current = alpha_;
  if (increase_) {
    // The clamp makes the last step land on the target exactly: 0.95 with a step of 0.1 goes to
    // 1.0 and not 1.05. The end test below relies on this.
    const double alpha = std::min(target_, current + step_);
    alpha_ = alpha;
    window_->setWindowOpacity(alpha);
    if (!(target_ > alpha)) {
      timer_.stop();
      emit fadeFinished();
    }
  } else {
    const double alpha = std::max(target_, current - step_);
    alpha_ = alpha;
    window_->setWindowOpacity(alpha);
    if (!(target_ < alpha)) {
      // Stopping the timer before the signal lets a listener start a new fade from its slot, and
      // hiding first means it finds the window already hidden.
      timer_.stop();
      if (hideAtEnd_) window_->hide();
      emit fadeFinished();
    }
  }
}

// --- Window indexes ------------------------------------------------------------------------------------------------------------

int indexForWindow(const QWidget* window) {
  // Finds the lowest number not used by another top-level window of the same class: with 0, 1 and
  // 3 taken, the result is 2. The number is only returned; it counts as taken once it is in a
  // window's windowIndex property.
  if (!window) return 0;
  auto hasController = [](const QWidget* w) {
    return w->findChild<WindowController*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
  };
  const bool controlled = hasController(window);
  std::set<int> used;
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (other == window || other->metaObject() != window->metaObject()) continue;
    // A window with a controller competes only with others that have one; a window without one
    // competes with both kinds.
    if (controlled && !hasController(other)) continue;
    bool ok = false;
    const int index = other->property("windowIndex").toInt(&ok);
    // A window without the property fails the conversion and takes no number.
    if (ok && index >= 0) used.insert(index);
  }
  int index = 0;
  while (used.count(index)) ++index;
  return index;
}

// --- Windows ------------------------------------------------------------------------------------------------------------------

BorderlessPanel::BorderlessPanel(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {}

WindowController::WindowController(QWidget* window, services::Defaults& defaults)
    : QObject(window), window_(window), defaults_(defaults) {
  if (!window) return;
  const QString name = frameAutosaveName(window);
  // The frame is restored before the filter is installed, so move events delivered during the
  // restore do not reach eventFilter.
  if (!name.isEmpty()) setFrameUsingName(window, name, defaults_);
  window->installEventFilter(this);
}

bool WindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    if (event->type() == QEvent::Move) {
      const QString name = frameAutosaveName(window_);
      // The frame is saved before the signal, so a listener finds the new one in the defaults. A
      // resize only sends the signal.
      if (!name.isEmpty()) saveFrameUsingName(window_, name, defaults_);
      emit windowDidChangeFrame();
    } else if (event->type() == QEvent::Resize) {
      emit windowDidChangeFrame();
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace orvix::ui
