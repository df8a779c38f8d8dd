// Opening without bringing the opened application forward, on X11: the
// launch gets a startup-notification id (the freedesktop.org
// startup-notification protocol) whose time stamp is just older than the
// user's last input, announced to the window manager with a "new:" message
// on the root window and handed to the application as DESKTOP_STARTUP_ID.
// Window managers with focus-stealing prevention then keep the new window
// behind the one the user works in (toolkits put the id on their first
// window, GTK also takes the time stamp as the window's user time).
//
// Without an X11 display (native Wayland, no display) there is no id and
// the launch is a plain one.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace orvix::services {

class BehindLaunch {
 public:
  // Announces a launch of the named application, whose executable's file
  // name and desktop entry's StartupWMClass (either may be empty) let window
  // managers match windows of programs that do not put the id on them; null
  // without a display.
  static std::unique_ptr<BehindLaunch> begin(const QString& applicationName, const QString& binaryName = QString(),
                                             const QString& windowClass = QString());
  ~BehindLaunch();
  BehindLaunch(const BehindLaunch&) = delete;
  BehindLaunch& operator=(const BehindLaunch&) = delete;

  // The id for DESKTOP_STARTUP_ID ("…_TIME<time stamp>").
  const QByteArray& startupId() const { return id_; }
  // The time stamp the id carries (X server milliseconds).
  uint32_t timestamp() const { return timestamp_; }
  // Ends the announcement when the launch failed (the "remove:" message).
  void failed();

 private:
  BehindLaunch() = default;
  QByteArray id_;
  uint32_t timestamp_ = 0;
  int screen_ = 0;
};

}  // namespace orvix::services
