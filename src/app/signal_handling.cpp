#include "app/signal_handling.h"

#include <pthread.h>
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
  ApplicationSignalReceiver(std::function<void(int)> terminate, bool held)
      : terminate_(std::move(terminate)), held_(held) {}
  // On the routing's dispatcher thread: hand the signal to the main thread.
  // While terminations are held (the application is starting), the first
  // one is kept for acceptTerminations().
  void signal(int signalNumber) override {
    {
      std::lock_guard lock(mutex_);
      if (held_) {
        if (isTerminationSignal(signalNumber) && heldSignal_ == 0) heldSignal_ = signalNumber;
        if (isTerminationSignal(signalNumber)) return;
      }
    }
    post(signalNumber);
  }
  // On the main thread, its event loop about to run.
  // True when terminations were held until now.
  bool accept() {
    int held = 0;
    {
      std::lock_guard lock(mutex_);
      if (!held_) return false;
      held_ = false;
      held = heldSignal_;
    }
    if (held != 0) post(held);
    return true;
  }

 private:
  void post(int signalNumber) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, [this, signalNumber] { handle(signalNumber); }, Qt::QueuedConnection);
  }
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
  std::mutex mutex_;
  bool held_;
  int heldSignal_ = 0;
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

void installSignalHandlers(std::function<void(int)> terminate, Terminations terminations) {
  static std::once_flag once;
  std::call_once(once, [&] {
    // Lives for the process.
    gReceiver = new ApplicationSignalReceiver(std::move(terminate), terminations == Terminations::HeldUntilAccepted);
    storage::setProcessSignalReceiver(gReceiver);
    storage::installSignalRouting();
    storage::routeSignals({SIGXCPU, SIGXFSZ, SIGCONT});
    // A start that ends early (another instance runs) is no exit of the
    // application: held terminations mark exits only once accepted.
    if (terminations == Terminations::AtOnce) std::atexit(logApplicationExit);
  });
}

bool signalHandlersInstalled() { return gReceiver != nullptr; }

void acceptTerminations() {
  if (gReceiver && gReceiver->accept()) std::atexit(logApplicationExit);
}

void blockTerminationSignals(bool block) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) sigaddset(&set, s);
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void removeSignalHandlers() {
  if (gReceiver) storage::setProcessSignalReceiver(nullptr);
}

}  // namespace orvix::app
