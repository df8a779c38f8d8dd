/*
 * Wraps Qt's event delivery so that an exception thrown by an event handler is logged instead of
 * ending the event loop. Each event passes through notify, which offers key presses to the hooks
 * first and records window activations. That activation record orders the window lists and decides
 * the main window, which key dispatch and activation requests use in turn. Activation and unhide
 * requests go through short single-shot timers that merge bursts, and quitting reaches the
 * delegate through aboutToQuit.
 */
#include "app/orvix_application.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <QAbstractItemView>
#include <QColorDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>
#include <exception>
#include <typeinfo>

#include "app/app_delegate.h"
#include "platform/log.h"

namespace orvix::app {
namespace {

QStringList currentCallStack() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  QStringList lines;
  if (char** symbols = backtrace_symbols(frames, n)) {
    // Starts at 1 because frame 0 is this function itself.
    for (int i = 1; i < n; ++i) lines << QString::fromLocal8Bit(symbols[i]);
    // backtrace_symbols returns one allocated block holding the array and its strings, so a single
    // free releases everything.
    free(symbols);
  }
  return lines;
}

// Falls back to the mangled name when demangling fails, so the log still identifies the type.
QString demangledName(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  const QString text = QString::fromLatin1(status == 0 && demangled ? demangled : name);
  free(demangled);
  return text;
}

// Works only while an exception is being handled, so it must be called from inside a catch block.
QString currentExceptionName() {
  if (const std::type_info* type = abi::__cxa_current_exception_type()) return demangledName(type->name());
  return QStringLiteral("unknown exception");
}

// Dialogs and tool windows count as ordinary; null, child widgets, popups, tool tips and the
// desktop do not.
bool isOrdinaryWindow(const QWidget* w) {
  if (!w || !w->isWindow()) return false;
  const Qt::WindowType type = w->windowType();
  return type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop;
}

}  // namespace

QString exceptionLogText(const QString& where, const QString& className, const QString& name, const QString& reason,
                         const QStringList& callStack) {
  return QStringLiteral("%1 (%2): %3:\n%4\n%5").arg(where, className, name, reason, callStack.join(u'\n'));
}

OrvixApplication::OrvixApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setQuitOnLastWindowClosed(false);  // a tray program: closing the panel ends nothing
  activationTimer_.setSingleShot(true);
  activationTimer_.setInterval(10);
  connect(&activationTimer_, &QTimer::timeout, this, &OrvixApplication::deferredActivate);
  unhideTimer_.setSingleShot(true);
  unhideTimer_.setInterval(10);
  connect(&unhideTimer_, &QTimer::timeout, this, &OrvixApplication::deferredUnhide);
  // The delegate is looked up when the signal fires, so one set after construction is still told,
  // and none at all is allowed.
  connect(this, &QCoreApplication::aboutToQuit, this, [this] {
    if (delegate_) delegate_->applicationWillTerminate();
  });
}

// The panel has no parent, so it is deleted here, while the QApplication base still exists. If it
// is already gone the QPointer is null and the delete does nothing.
OrvixApplication::~OrvixApplication() { delete colorPanel_.data(); }

// After a caught exception the event is reported as not handled (false). The hooks and the
// activation record run inside the same try, so what they throw is logged too.
bool OrvixApplication::notify(QObject* receiver, QEvent* event) {
  const char* where = "notify";
  try {
    if (event->type() == QEvent::KeyPress) {
      where = "sendEvent";
      if (dispatchKeyHooks(static_cast<QKeyEvent*>(event))) return true;
    } else if (event->type() == QEvent::WindowActivate && receiver->isWidgetType()) {
      // Recorded before delivery, so handlers of this event already see the window as the main
      // window.
      noteActivation(static_cast<QWidget*>(receiver));
    }
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    logMessage(LogLevel::Plain,
               exceptionLogText(QString::fromLatin1(where), QString::fromLatin1(receiver->metaObject()->className()),
                                currentExceptionName(), QString::fromLocal8Bit(e.what()), currentCallStack()) +
                   u'\n');
  } catch (...) {
    logMessage(LogLevel::Plain,
               exceptionLogText(QString::fromLatin1(where), QString::fromLatin1(receiver->metaObject()->className()),
                                currentExceptionName(), QString(), currentCallStack()) +
                   u'\n');
  }
  return false;
}

// The first hook to answer true ends the search, and normal dispatch is then skipped. When the
// active window is also the main window, the same object is asked twice, once through each
// function. A missing window or one without the hook casts to null and is passed over.
bool OrvixApplication::dispatchKeyHooks(QKeyEvent* event) {
  QWidget* key = activeWindow();
  if (auto* hook = dynamic_cast<KeyEventHook*>(key); hook && hook->checkKeyWindowEvent(event)) return true;
  QWidget* main = mainWindow();
  if (auto* hook = dynamic_cast<KeyEventHook*>(main); hook && hook->checkMainWindowEvent(event)) return true;
  if (delegate_ && delegate_->checkKeyEvent(event)) return true;
  return false;
}

// A refusing delegate stops the request here; without a delegate nothing can refuse.
void OrvixApplication::terminate(QObject* sender) {
  if (delegate_ && !delegate_->applicationShouldTerminate(sender)) return;
  quit();
}

void OrvixApplication::activateIgnoringOtherApps(bool ignoringOtherApps) {
  if (ignoringOtherApps) {
    activationTimer_.start();  // restarts a pending one: a burst activates once
    return;
  }
  // An immediate activation replaces a pending delayed one, which would otherwise activate a
  // second time.
  activationTimer_.stop();
  skipNextActivation_ = false;
  if (QWidget* w = mainWindow()) w->activateWindow();
  ++activations_;
}

// The skip flag lasts for one firing: it suppresses this activation and is then cleared. Requests
// at 0, 4 and 8 ms lead to a single call at about 18 ms.
void OrvixApplication::deferredActivate() {
  if (!skipNextActivation_) {
    if (QWidget* w = mainWindow()) {
      w->raise();
      w->activateWindow();
    }
    ++activations_;
  }
  skipNextActivation_ = false;
}

void OrvixApplication::unhideWithoutActivation() { unhideTimer_.start(); }

void OrvixApplication::deferredUnhide() {
  if (skipNextActivation_) return;
  ++unhides_;
}

QColorDialog* OrvixApplication::orderFrontColorPanel() {
  if (!colorPanel_) {
    colorPanel_ = new QColorDialog;
    // Closing the panel must only hide it, so that the next call shows the same object again.
    colorPanel_->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  colorPanel_->setOption(QColorDialog::ShowAlphaChannel, true);
  colorPanel_->setOption(QColorDialog::NoButtons, true);  // a panel that follows the selection
  colorPanel_->show();
  colorPanel_->raise();
  return colorPanel_;
}

// A refused request uses up no number: 1, then 0 while locked, then 2 after unlocking. A null
// window alerts nothing but still gets a number.
int64_t OrvixApplication::requestUserAttention(QWidget* window) {
  if (attentionLockCount_ > 0) return 0;
  if (window) alert(window);
  return ++attentionRequests_;
}

void OrvixApplication::noteActivation(QWidget* window) {
  if (!isOrdinaryWindow(window)) return;
  // Dropping destroyed windows and the window's old entry keeps each window in the list once. With
  // A, B, C recorded, activating C gives C, A, B.
  activationOrder_.removeIf([window](const QPointer<QWidget>& w) { return w.isNull() || w == window; });
  activationOrder_.prepend(window);
}

// Windows that were activated come first, most recent first; visible ones never recorded follow in
// Qt's own order, which says nothing about stacking.
std::optional<QList<QWidget*>> OrvixApplication::orderedWindows() const {
  QList<QWidget*> ordered;
  for (const QPointer<QWidget>& w : activationOrder_)
    if (w && w->isVisible()) ordered << w.data();
  for (QWidget* w : topLevelWidgets())
    if (isOrdinaryWindow(w) && w->isVisible() && !ordered.contains(w)) ordered << w;
  if (ordered.isEmpty()) return std::nullopt;
  return ordered;
}

// Hidden windows are included, unlike in orderedWindowsOfKind. The flag is set before the kind is
// tested, which separates "no windows" (nullopt) from "none of this kind" (empty list).
std::optional<QList<QWidget*>> OrvixApplication::windowsOfKind(const QMetaObject& kind) const {
  QList<QWidget*> windows;
  bool any = false;
  for (QWidget* w : topLevelWidgets()) {
    if (!isOrdinaryWindow(w)) continue;
    any = true;
    if (w->metaObject()->inherits(&kind)) windows << w;
  }
  if (!any) return std::nullopt;
  return windows;
}

std::optional<QList<QWidget*>> OrvixApplication::orderedWindowsOfKind(const QMetaObject& kind) const {
  const std::optional<QList<QWidget*>> ordered = orderedWindows();
  if (!ordered) return std::nullopt;
  QList<QWidget*> windows;
  for (QWidget* w : *ordered)
    if (w->metaObject()->inherits(&kind)) windows << w;
  return windows;
}

int OrvixApplication::numberOfWindowsOfKind(const QMetaObject& kind) const {
  const std::optional<QList<QWidget*>> windows = windowsOfKind(kind);
  return windows ? int(windows->size()) : 0;
}

// A single window of the kind is returned even when hidden. With several, only visible ones
// qualify, so two hidden windows give nullptr.
QWidget* OrvixApplication::frontMostWindowOfKind(const QMetaObject& kind) const {
  const std::optional<QList<QWidget*>> windows = windowsOfKind(kind);
  if (!windows || windows->isEmpty()) return nullptr;
  if (windows->size() == 1) return windows->front();
  const std::optional<QList<QWidget*>> ordered = orderedWindowsOfKind(kind);
  return ordered && !ordered->isEmpty() ? ordered->front() : nullptr;
}

// Hidden windows are skipped but stay in the record, so one shown again regains its place without
// a new activation. A window never activated is not found here.
QWidget* OrvixApplication::mainWindow() const {
  for (const QPointer<QWidget>& w : activationOrder_)
    if (w && w->isVisible()) return w.data();
  return nullptr;
}

QWidget* OrvixApplication::firstResponderWindow() const {
  QWidget* key = activeWindow();
  if (key && !qobject_cast<QMenu*>(key) && !activePopupWidget()) return key;
  return mainWindow();
}

// A completion list is recognised as a visible item view that is itself a popup window, so an open
// QMenu does not count.
bool OrvixApplication::isTextCompletionWindowVisible() const {
  for (QWidget* w : topLevelWidgets())
    if (w->isVisible() && w->windowType() == Qt::Popup && qobject_cast<QAbstractItemView*>(w)) return true;
  return false;
}

}  // namespace orvix::app
