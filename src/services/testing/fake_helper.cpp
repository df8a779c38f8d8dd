// A helper program for the services tests. ORVIX_FAKE_HELPER_MODE chooses
// what it does:
//   (unset) or "serve": registers ORVIX_FAKE_HELPER_NAME (default: the
//            contract's name) and serves the fake contract;
//   "never": starts but never registers, and waits for its lifeline;
//   "slow":  registers only after 3 s (a helper on a busy machine);
//   "exit":  ends at once with status 1;
//   "busy":  serves, and answers stillBusy with true for its first 3 calls.
#include <QByteArray>
#include <QCborValue>
#include <QThread>

#include <csignal>
#include <unistd.h>

#include "services/helper_transport.h"
#include "services/testing/fake_helper_contract.h"

using namespace orvix;
using namespace orvix::services;

int main() {
  const QByteArray mode = qgetenv(testing::FakeHelperModeVariable);
  const QString name = qEnvironmentVariable(testing::FakeHelperNameVariable);
  const int lifeline = HelperServer::helperLifelineFromEnvironment();
  if (mode == "never") {
    char byte;
    while (lifeline >= 0 && ::read(lifeline, &byte, 1) != 0) {
    }
    if (lifeline < 0) ::pause();
    return 0;
  }
  if (mode == "exit") return 1;
  if (mode == "slow") QThread::msleep(3000);
  HelperServer server(testing::FakeHelperContract, name);
  Error error;
  if (!server.listen(&error)) return helperExitCodeForError(error);
  server.setLifeline(lifeline);
  int busyAnswers = mode == "busy" ? 3 : 0;
  return server.run([&](const HelperRequest& r) {
    if (r.name == QLatin1String("ping")) return HelperReply::value(QStringLiteral("pong"));
    if (r.name == QLatin1String("echo")) return HelperReply::value(r.args);
    if (r.name == QLatin1String("bytes")) {
      return HelperReply::value(QByteArray(static_cast<qsizetype>(r.args.toInteger()), 'x'));
    }
    if (r.name == QLatin1String("sleep")) {
      QThread::msleep(static_cast<unsigned long>(r.args.toDouble() * 1000));
      return HelperReply::value(true);
    }
    if (r.name == QLatin1String("die")) ::_exit(9);
    if (r.name == QLatin1String("pid")) return HelperReply::value(static_cast<qint64>(::getpid()));
    if (r.name == QLatin1String("stillBusy")) return HelperReply::value(busyAnswers-- > 0);
    if (r.name == QLatin1String("terminate")) return HelperReply::stop();
    return HelperReply::failure(QStringLiteral("unexpected"));
  });
}
