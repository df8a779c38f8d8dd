#include "app/signal_handling.h"

#include <signal.h>
#include <string.h>

#include <QCoreApplication>
#include <QPointer>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/log.h"
#include "storage/vesmor_settings.h"

namespace orvix::app {
namespace {

bool isTerminationSignal(int s) { return s == SIGTERM || s == SIGINT || s == SIGQUIT || s == SIGHUP; }

void logApplicationExit() { logInfo("Application will exit."); }

class ApplicationSignalReceiver : public storage::SignalReceiver {
 public:
  explicit ApplicationSignalReceiver(std::function<void(int)> terminate) : terminate_(std::move(terminate)) {}
  // On the routing's dispatcher thread: hand the signal to the main thread.
  void signal(int signalNumber) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, [this, signalNumber] { handle(signalNumber); }, Qt::QueuedConnection);
  }

 private:
  void handle(int signalNumber) {
    if (!isTerminationSignal(signalNumber)) {
      logReceivedSignal(signalNumber, false);
      return;
    }
    logReceivedSignal(signalNumber, true);
    if (terminating_) return;
    terminating_ = true;
    if (terminate_) terminate_(signalNumber);
  }

  std::function<void(int)> terminate_;
  bool terminating_ = false;
};

ApplicationSignalReceiver* gReceiver = nullptr;

}  // namespace

const char* signalName(int signalNumber) {
  switch (signalNumber) {
    case SIGHUP: case SIGINT: case SIGQUIT: case SIGILL: case SIGTRAP: case SIGABRT: case SIGFPE:
    case SIGKILL: case SIGBUS: case SIGSEGV: case SIGTERM: case SIGSTOP: case SIGCONT: case SIGXCPU:
    case SIGXFSZ: {
      // sigabbrev_np gives the name without its "SIG" prefix.
      static thread_local char name[16];
      const char* abbreviation = sigabbrev_np(signalNumber);
      if (!abbreviation) return nullptr;
      snprintf(name, sizeof name, "SIG%s", abbreviation);
      return name;
    }
    default:
      return nullptr;
  }
}

QString receivedSignalLine(int signalNumber, bool exiting) {
  const char* name = signalName(signalNumber);
  QString line = QStringLiteral("WARNING: Received signal %1").arg(signalNumber);
  if (name) line += QStringLiteral(" (%1)").arg(QLatin1String(name));
  line += exiting ? QStringLiteral(". Exiting now.\n") : QStringLiteral(".\n");
  return line;
}

void logReceivedSignal(int signalNumber, bool exiting) {
  logMessage(LogLevel::Plain, receivedSignalLine(signalNumber, exiting));
}

void installSignalHandlers(std::function<void(int)> terminate) {
  static std::once_flag once;
  std::call_once(once, [&] {
    gReceiver = new ApplicationSignalReceiver(std::move(terminate));  // lives for the process
    storage::setProcessSignalReceiver(gReceiver);
    storage::installSignalRouting();
    storage::routeSignals({SIGXCPU, SIGXFSZ, SIGCONT});
    std::atexit(logApplicationExit);
  });
}

bool signalHandlersInstalled() { return gReceiver != nullptr; }

void removeSignalHandlers() {
  if (gReceiver) storage::setProcessSignalReceiver(nullptr);
}

}  // namespace orvix::app
