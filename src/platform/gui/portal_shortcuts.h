// A global shortcut bound through the desktop portal's GlobalShortcuts
// interface (org.freedesktop.portal.GlobalShortcuts on the session bus),
// which desktops offer where no client may grab keys itself (KDE Plasma's
// portal back end does, under Wayland and X11 alike).
//
//   if (PortalShortcut::isOffered(isWaylandSession(), 5000)) {
//     auto shortcut = std::make_unique<PortalShortcut>("hotkey-101", "Show the panel", "CTRL+space");
//     shortcut->onActivated = [] { ... };   // pressed
//     shortcut->onDeactivated = [] { ... }; // released
//     shortcut->onFailed = [](QString why) { ... };
//     shortcut->bind();
//   }
//
// `bind` creates a session (CreateSession) and binds the one shortcut with
// its preferred trigger (BindShortcuts); each answer comes as the Response
// signal of a request object, so everything after `bind` happens on the
// event loop. The desktop may let the user choose another trigger. The
// session is closed when the object goes. Main thread only.
#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <functional>

namespace orvix {

class PortalShortcut : public QObject {
  Q_OBJECT
 public:
  // Whether the session's desktop portal offers GlobalShortcuts. With
  // `startPortal` false only a portal that runs already is asked (the
  // session bus does not start one for the question).
  static bool isOffered(bool startPortal, int timeoutMs);
  // The portal's trigger text for a key symbol and X modifier bits (Shift
  // 1, Control 4, Alt 8, Super 64): "CTRL+ALT+space"; null when the key
  // symbol has no name.
  static QString triggerFor(uint32_t keysym, uint16_t x11Modifiers);

  PortalShortcut(QString id, QString description, QString trigger, QObject* parent = nullptr);
  ~PortalShortcut() override;

  void bind();
  bool isBound() const { return state_ == State::Bound; }
  QString sessionHandle() const { return session_; }

  std::function<void()> onActivated;
  std::function<void()> onDeactivated;
  // The session or the binding was refused, or the portal went away; the
  // text says why. Called at most once.
  std::function<void(const QString&)> onFailed;

 private slots:
  void createSessionAnswered(const QDBusMessage& response);
  void bindAnswered(const QDBusMessage& response);
  void activated(const QDBusMessage& signal);
  void deactivated(const QDBusMessage& signal);
  void portalOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

 private:
  enum class State { Idle, CreatingSession, Binding, Bound, Failed };
  // Subscribes `slot` to the Response of the request the token names, then
  // calls the method; false (and `fail`) when the call is refused.
  bool request(const QString& method, QVariantList arguments, const char* slot);
  void fail(const QString& why);
  void unsubscribeRequest();

  QString id_;
  QString description_;
  QString trigger_;
  State state_ = State::Idle;
  QString session_;
  QString requestPath_;
  const char* requestSlot_ = nullptr;
};

}  // namespace orvix
