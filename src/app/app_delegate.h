// OrvixAppDelegate: the application delegate's base. It keeps the crash
// flag "isRunning" in the defaults store (set while the application runs,
// removed by a normal termination, so a flag found at launch means the last
// run did not end in order), writes the launch line, installs the signal
// handling once, and logs every termination request, which it always
// grants.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include "app/collaborators.h"
#include "app/orvix_application.h"

namespace orvix::services {
class Defaults;
}

namespace orvix::app {

class OrvixAppDelegate : public QObject, public KeyEventHook {
  Q_OBJECT
 public:
  explicit OrvixAppDelegate(services::Defaults& defaults, QObject* parent = nullptr);
  ~OrvixAppDelegate() override;

  services::Defaults& defaults() const { return defaults_; }
  void setHotKeyService(HotKeyService* service) { hotKey_ = service ? service : &noHotKey_; }
  HotKeyService* hotKeyService() const { return hotKey_; }

  // The launch steps: crash flag, launch line, signal handling (once per
  // process), the start-up assistants (none yet), the hot-key handler.
  virtual void applicationDidFinishLaunching();
  bool applicationWasRunning() const { return wasRunning_; }
  // Applications are installed by the package manager on Linux: nothing to
  // offer, and the crash flag is left alone.
  void moveToApplicationsFolderIfNecessary() {}
  // Logs the request ("INFO: Application should terminate. Sender: %@" for
  // a sender that is not a window, the reason when one is given) and always
  // answers true.
  virtual bool applicationShouldTerminate(QObject* sender, const QString& reason = QString());
  // The termination steps: the crash flag removed, the hot-key handler
  // removed.
  virtual void applicationWillTerminate();
  // The displays changed: every visible window is moved back onto its
  // screen. Called on every added, removed or resized screen.
  void applicationDidChangeScreenParameters();

  // The launch line's wording.
  static QString launchLine(qint64 pid, const QString& deviceIdentifier);

 private:
  services::Defaults& defaults_;
  HotKeyService noHotKey_;
  HotKeyService* hotKey_ = &noHotKey_;
  bool wasRunning_ = false;
};

}  // namespace orvix::app
