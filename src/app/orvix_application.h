// OrvixApplication: the application object of the tray program. An event
// handler that throws is logged and the event loop goes on; key presses are
// offered to the active window, the main window and the delegate before
// normal dispatch; activation requests within 10 ms activate once; attention
// requests can be suppressed; and the toolkit's window lists live here.
//
//   OrvixApplication app(argc, argv);
//   app.setDelegate(&findDelegate);
//   return app.exec();
//
// Main thread only.
#pragma once

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <optional>

class QColorDialog;
class QKeyEvent;
class QWidget;

namespace orvix::app {

class OrvixAppDelegate;

// Optional key hooks: a window (or the delegate) that implements this
// interface sees key presses first and answers true when it consumed one.
class KeyEventHook {
 public:
  virtual ~KeyEventHook() = default;
  virtual bool checkKeyWindowEvent(QKeyEvent*) { return false; }   // the active window
  virtual bool checkMainWindowEvent(QKeyEvent*) { return false; }  // the main window
  virtual bool checkKeyEvent(QKeyEvent*) { return false; }         // the delegate
};

// "%@ (%@): %@:\n%@\n%@": where the exception was caught, the receiver's
// class, the exception's type, its message and the call stack (one line per
// frame). Logged for exceptions caught in event handlers.
QString exceptionLogText(const QString& where, const QString& className, const QString& name,
                         const QString& reason, const QStringList& callStack);

class OrvixApplication : public QApplication {
  Q_OBJECT
 public:
  OrvixApplication(int& argc, char** argv);
  ~OrvixApplication() override;
  static OrvixApplication* instance() { return qobject_cast<OrvixApplication*>(QCoreApplication::instance()); }

  OrvixAppDelegate* delegate() const { return delegate_; }
  void setDelegate(OrvixAppDelegate* delegate) { delegate_ = delegate; }

  // Exceptions from event handlers are caught here, logged and dropped.
  bool notify(QObject* receiver, QEvent* event) override;

  // ---- termination ----
  // Asks the delegate (which logs the request and always agrees), then ends
  // the event loop; the delegate's termination steps run on aboutToQuit.
  void terminate(QObject* sender);

  // ---- activation ----
  // true: activates once, 0.01 s after the last of a burst of requests;
  // false: at once, clearing the skip flag.
  void activateIgnoringOtherApps(bool ignoringOtherApps);
  void skipNextActivation() { skipNextActivation_ = true; }
  bool willSkipNextActivation() const { return skipNextActivation_; }
  // Shows the hidden windows without activating them, 0.01 s later.
  void unhideWithoutActivation();
  // Counts of successful activations and unhides (tests, diagnostics).
  int activationCount() const { return activations_; }
  int unhideCount() const { return unhides_; }

  // ---- attention requests ----
  void lockUserAttentions() { ++attentionLockCount_; }
  void unlockUserAttentions() {
    if (attentionLockCount_ > 0) --attentionLockCount_;
  }
  unsigned attentionLockCount() const { return attentionLockCount_; }
  // Alerts the window (taskbar hint); answers 0 and does nothing while
  // locked, else a positive request number.
  int64_t requestUserAttention(QWidget* window);

  // ---- the shared colour panel, with its opacity control ----
  QColorDialog* orderFrontColorPanel();

  // ---- services send types and remote views ----
  // The platform's services menu and remote views do not exist on Linux.
  static bool servicesAvailable() { return false; }

  // ---- window lists ----
  // The application's visible top-level windows, front to back (the most
  // recently activated first); nullopt when there are none.
  std::optional<QList<QWidget*>> orderedWindows() const;
  // Windows of a kind (instances of `kind` or its subclasses), in the
  // application's window order / front to back: nullopt when the
  // application has no windows at all, empty when none is of the kind.
  std::optional<QList<QWidget*>> windowsOfKind(const QMetaObject& kind) const;
  std::optional<QList<QWidget*>> orderedWindowsOfKind(const QMetaObject& kind) const;
  int numberOfWindowsOfKind(const QMetaObject& kind) const;
  // The only window of the kind; among several, the frontmost visible one.
  QWidget* frontMostWindowOfKind(const QMetaObject& kind) const;
  // The active window unless a menu is open (then the main window).
  QWidget* firstResponderWindow() const;
  // The most recently active window that is not a popup or tool tip.
  QWidget* mainWindow() const;
  // Whether a completion popup of a text field is open.
  bool isTextCompletionWindowVisible() const;

 private:
  void deferredActivate();
  void deferredUnhide();
  bool dispatchKeyHooks(QKeyEvent* event);
  void noteActivation(QWidget* window);

  OrvixAppDelegate* delegate_ = nullptr;
  QTimer activationTimer_, unhideTimer_;
  bool skipNextActivation_ = false;
  unsigned attentionLockCount_ = 0;
  int64_t attentionRequests_ = 0;
  int activations_ = 0, unhides_ = 0;
  QList<QPointer<QWidget>> activationOrder_;  // most recent first
  QPointer<QColorDialog> colorPanel_;
};

}  // namespace orvix::app
