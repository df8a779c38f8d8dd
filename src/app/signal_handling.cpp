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

// The exit status the termination signal that ends the application asks
// for (read after the event loop has ended).
std::atomic<int> gTerminationStatus{0};

class ApplicationSignalReceiver : public storage::SignalReceiver {
 public:
  ApplicationSignalReceiver(std::function<void(int)> terminate, bool held)
      : terminate_(std::move(terminate)), held_(held) {}
  // On the routing's dispatcher thread: what the signal does is decided as
  // it comes (before or after the shared index), and it is handed to the
  // main thread. While terminations are held (the application is
  // starting), the first one is kept for acceptTerminations().
  void signal(int signalNumber) override {
    int status = 0;
    {
      std::lock_guard lock(mutex_);
      if (isTerminationSignal(signalNumber)) {
        // A terminal closed under the running application must not end it.
        if (indexWasSet_ && signalNumber == SIGHUP) return;
        status = indexWasSet_ ? 0 : 1;
        if (held_) {
          if (heldSignal_ == 0) heldSignal_ = signalNumber, heldStatus_ = status;
          return;
        }
      }
    }
    post(signalNumber, status);
  }
  // On the main thread, its event loop about to run.
  // True when terminations were held until now.
  bool accept() {
    int held = 0, status = 0;
    {
      std::lock_guard lock(mutex_);
      if (!held_) return false;
      held_ = false;
      held = heldSignal_;
      status = heldStatus_;
    }
    if (held != 0) post(held, status);
    return true;
  }
  void indexWasSet() {
    std::lock_guard lock(mutex_);
    indexWasSet_ = true;
  }

 private:
  void post(int signalNumber, int status) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, [this, signalNumber, status] { handle(signalNumber, status); },
                              Qt::QueuedConnection);
  }
  // A termination before the shared index says so and ends the process
  // with status 1; one after it ends it quietly with status 0. Either way
  // the application ends in order.
  void handle(int signalNumber, int status) {
    if (!isTerminationSignal(signalNumber)) {
      logReceivedSignal(signalNumber, false);
      return;
    }
    if (status != 0) logReceivedSignal(signalNumber, true);
    if (terminating_) return;
    terminating_ = true;
    gTerminationStatus = status;
    if (terminate_) terminate_(signalNumber);
  }

  std::function<void(int)> terminate_;
  bool terminating_ = false;
  std::mutex mutex_;
  bool held_;
  bool indexWasSet_ = false;
  int heldSignal_ = 0;
  int heldStatus_ = 0;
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

void sharedVesmorWasSet() {
  if (!gReceiver) return;
  // The signals caught so far came before the index.
  storage::deliverCaughtSignals();
  gReceiver->indexWasSet();
}

int terminationStatus() { return gTerminationStatus.load(); }

void removeSignalHandlers() {
  if (gReceiver) storage::setProcessSignalReceiver(nullptr);
}

}  // namespace orvix::app
