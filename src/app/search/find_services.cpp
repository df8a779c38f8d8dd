#include "app/search/find_services.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <limits>

#include "app/base/find_controller_interface.h"
#include "app/support_paths.h"
#include "platform/log.h"

namespace orvix::app {

namespace {

QString refusedPath(const QString& path) {
  const qsizetype bytes = QFile::encodeName(path).size();
  if (bytes > kMaximumServicePath)
    return QStringLiteral("a path of %1 bytes is longer than the %2 a path may have").arg(bytes).arg(kMaximumServicePath);
  return QString();
}

}  // namespace

QString refusedServiceText(const QString& text) {
  if (text.size() > kMaximumServiceText)
    return QStringLiteral("a text of %1 characters is longer than the %2 taken").arg(text.size()).arg(kMaximumServiceText);
  return QString();
}

QString refusedServiceItem(const QString& item) {
  // Checked before anything else looks at it (a long path is slow to
  // resolve).
  if (item.size() > kMaximumServiceText) return refusedServiceText(item);
  return item.startsWith(QLatin1Char('/')) ? refusedPath(item) : QString();
}

QString refusedServicePaths(const QStringList& paths) {
  if (paths.size() > kMaximumServicePaths)
    return QStringLiteral("%1 paths are more than the %2 taken").arg(paths.size()).arg(kMaximumServicePaths);
  for (const QString& path : paths) {
    if (path.size() > kMaximumServicePath) return refusedPath(path.left(kMaximumServicePath + 1));
    if (const QString refused = refusedPath(path); !refused.isEmpty()) return refused;
  }
  return QString();
}

FindServices::FindServices(IFindController& controller, std::function<void()> beep, QObject* parent)
    : QDBusVirtualObject(parent), controller_(&controller), beep_(std::move(beep)) {}

FindServices::FindServices(std::function<void()> beep, QObject* parent)
    : QDBusVirtualObject(parent), beep_(std::move(beep)) {}

FindServices::~FindServices() {
  for (HeldCall& call : held_)
    call.connection.send(call.message.createErrorReply(
        QDBusError::Failed, QStringLiteral("%1: the application quit before its index had loaded").arg(call.message.member())));
}

void FindServices::setController(IFindController* controller) {
  controller_ = controller;
  if (!controller_ || held_.empty()) return;
  // A panel asked for while the application started opens now; the other
  // calls wait for the index as before.
  std::vector<HeldCall> waiting;
  for (HeldCall& call : held_) {
    if (call.message.member() == QLatin1String("OpenPanel"))
      call.connection.send(call.message.createReply(QVariant(perform(call.message))));
    else
      waiting.push_back(std::move(call));
  }
  held_.swap(waiting);
  if (held_.empty()) return;
  if (controller_->waitsForIndex())
    controller_->loadIndexNow();
  else
    indexDidLoad();
}

bool FindServices::ready() const { return controller_ && !controller_->waitsForIndex(); }

void FindServices::indexDidLoad() {
  if (!controller_) return;
  // The load has ended: every call held for it is carried out now, without
  // asking again whether the index is busy (a call is never held past the
  // load it waited for). Calls that come while these run wait behind them.
  std::vector<HeldCall> calls;
  calls.swap(held_);
  for (const HeldCall& call : calls) call.connection.send(call.message.createReply(QVariant(perform(call.message))));
}

bool FindServices::perform(const QDBusMessage& message) {
  const QString member = message.member();
  const QVariant argument = message.arguments().value(0);
  if (member == QLatin1String("LookUp")) return lookUp(argument.toString());
  if (member == QLatin1String("SeeAlso")) return seeAlso(argument.toString());
  if (member == QLatin1String("OpenPanel")) return openPanel();
  return seeAlsoFiles(argument.toStringList());
}

bool FindServices::registerOn(QDBusConnection bus) {
  return bus.registerVirtualObject(QString::fromLatin1(kServicesObjectPath), this);
}

QString FindServices::introspect(const QString&) const {
  return QStringLiteral(
      "<interface name=\"%1\">"
      "<method name=\"LookUp\"><arg name=\"text\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"done\" type=\"b\" direction=\"out\"/></method>"
      "<method name=\"SeeAlso\"><arg name=\"item\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"done\" type=\"b\" direction=\"out\"/></method>"
      "<method name=\"SeeAlsoFiles\"><arg name=\"paths\" type=\"as\" direction=\"in\"/>"
      "<arg name=\"done\" type=\"b\" direction=\"out\"/></method>"
      "<method name=\"OpenPanel\"><arg name=\"done\" type=\"b\" direction=\"out\"/></method>"
      "</interface>")
      .arg(QString::fromLatin1(kServicesInterface));
}

bool FindServices::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  if (!message.interface().isEmpty() && message.interface() != QLatin1String(kServicesInterface)) return false;
  const QString member = message.member();
  const QString signature = message.signature();
  auto invalid = [&](const QString& wanted) {
    connection.send(message.createErrorReply(
        QDBusError::InvalidArgs, QStringLiteral("%1 takes (%2), not (%3)").arg(member, wanted, signature)));
  };
  // An argument over its bound is refused with the reason, and logged.
  auto refused = [&](const QString& reason) {
    if (reason.isEmpty()) return false;
    logWarning(QStringLiteral("Refused a %1 call on the session bus: %2").arg(member, reason));
    connection.send(message.createErrorReply(QDBusError::LimitsExceeded, QStringLiteral("%1: %2").arg(member, reason)));
    return true;
  };
  if (member == QLatin1String("LookUp")) {
    if (signature != QLatin1String("s")) return invalid(QStringLiteral("s")), true;
    if (refused(refusedServiceText(message.arguments().at(0).toString()))) return true;
  } else if (member == QLatin1String("SeeAlso")) {
    if (signature != QLatin1String("s")) return invalid(QStringLiteral("s")), true;
    if (refused(refusedServiceItem(message.arguments().at(0).toString()))) return true;
  } else if (member == QLatin1String("SeeAlsoFiles")) {
    if (signature != QLatin1String("as")) return invalid(QStringLiteral("as")), true;
    if (refused(refusedServicePaths(message.arguments().at(0).toStringList()))) return true;
  } else if (member == QLatin1String("OpenPanel")) {
    if (!signature.isEmpty()) return invalid(QString()), true;
    // The panel needs no loaded index: it opens now and shows the load.
    if (controller_) {
      connection.send(message.createReply(QVariant(perform(message))));
      return true;
    }
  } else {
    return false;
  }
  if (!ready()) {
    // Answered when the index has loaded (indexDidLoad); the load starts
    // now if it waits.
    message.setDelayedReply(true);
    held_.push_back({message, connection});
    if (controller_) controller_->loadIndexNow();
    return true;
  }
  connection.send(message.createReply(QVariant(perform(message))));
  return true;
}

bool FindServices::lookUp(const QString& text) {
  // The look-up service beeps when there is nothing to search.
  const bool done = controller_ && controller_->lookupStringAction(text);
  if (!done && beep_) beep_();
  return done;
}

bool FindServices::seeAlso(const QString& item) {
  QMimeData data;
  if (item.startsWith(QLatin1Char('/')))
    data.setUrls({QUrl::fromLocalFile(item)});
  else if (const QUrl url(item, QUrl::StrictMode); url.isValid() && !url.scheme().isEmpty() && item.contains(QLatin1Char(':')) &&
                                                      !item.contains(QLatin1Char(' ')))
    data.setUrls({url});
  else
    data.setText(item);
  return controller_ && controller_->performSeeAlsoForMimeData(&data);
}

bool FindServices::seeAlsoFiles(const QStringList& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  data.setUrls(urls);
  return controller_ && controller_->performSeeAlsoForMimeData(&data);
}

bool FindServices::openPanel() {
  if (!controller_) return false;
  controller_->showPanel();
  return true;
}

QString openRunningApplicationPanel() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return QStringLiteral("there is no session bus");
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kSessionBusName), QString::fromLatin1(kServicesObjectPath),
      QString::fromLatin1(kServicesInterface), QStringLiteral("OpenPanel"));
  // No auto-start: the application runs (it holds the name), and a second
  // copy must not be started for this call.
  call.setAutoStartService(false);
  const QDBusReply<bool> reply = bus.call(call, QDBus::Block, kOpenPanelCallTimeout);
  if (!reply.isValid()) return reply.error().message();
  if (!reply.value()) return QStringLiteral("it answered that it could not");
  return QString();
}

namespace {

bool applicationHoldsItsName(QDBusConnection& bus) {
  const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(QString::fromLatin1(kSessionBusName));
  return owned.isValid() && owned.value();
}

// Whether the bus knows a service file that starts the application.
bool busCanStartApplication(QDBusConnection& bus) {
  const QDBusReply<QStringList> names = bus.interface()->activatableServiceNames();
  return names.isValid() && names.value().contains(QString::fromLatin1(kSessionBusName));
}

// A process that is gone or has ended (a zombie no one has reaped yet).
bool processHasEnded(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray line = stat.readAll();
  const qsizetype state = line.lastIndexOf(')') + 2;
  return state < 2 || state >= line.size() || line[state] == 'Z' || line[state] == 'X';
}

// Starts the program as the bus starts it (no arguments, a session of its
// own, no terminal, the root folder) and waits, however long the start
// takes, until it holds its name or has ended. "" once the name is held,
// else why not.
QString startApplication(QDBusConnection& bus) {
  QProcess starter;
  starter.setProgram(QCoreApplication::applicationFilePath());
  starter.setStandardInputFile(QProcess::nullDevice());
  starter.setStandardOutputFile(QProcess::nullDevice());
  starter.setStandardErrorFile(QProcess::nullDevice());
  starter.setWorkingDirectory(QDir::rootPath());
  qint64 pid = 0;
  if (!starter.startDetached(&pid) || pid <= 0) return QStringLiteral("it could not be started");
  while (!applicationHoldsItsName(bus)) {
    // Another start may have won the name meanwhile: the one started here
    // then ends, and the name is asked once more.
    if (processHasEnded(pid))
      return applicationHoldsItsName(bus) ? QString() : QStringLiteral("it ended while it started (its log says why)");
    QThread::msleep(50);
  }
  return QString();
}

bool hasDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

int callRunningApplication(const QString& method, const QString& argument, FILE* err) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) {
    fprintf(err, "ERROR: There is no session bus to reach the application on.\n");
    return 2;
  }
  if (hasDisplay() && !applicationHoldsItsName(bus) && busCanStartApplication(bus)) {
    if (const QString failed = startApplication(bus); !failed.isEmpty()) {
      fprintf(err, "ERROR: The application did not answer: %s.\n", qPrintable(failed));
      return 2;
    }
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kSessionBusName),
                                                     QString::fromLatin1(kServicesObjectPath),
                                                     QString::fromLatin1(kServicesInterface), method);
  call << argument;
  // Answered once the index has loaded, which on a busy machine takes as
  // long as the processors let it: no time limit of the caller's (libdbus's
  // infinite one), since the bus answers the call with an error when the
  // application leaves the bus without answering.
  const QDBusReply<bool> reply = bus.call(call, QDBus::Block, std::numeric_limits<int>::max());
  if (!reply.isValid()) {
    if (reply.error().type() == QDBusError::LimitsExceeded) {
      fprintf(err, "ERROR: The application refused the call: %s\n", qPrintable(reply.error().message()));
      return 1;
    }
    fprintf(err, "ERROR: The application did not answer: %s\n", qPrintable(reply.error().message()));
    return 2;
  }
  if (reply.value()) return 0;
  if (method == QLatin1String("LookUp"))
    fprintf(err, "ERROR: The application found nothing to search in \"%s\".\n", qPrintable(argument));
  else
    fprintf(err,
            "ERROR: The application could not look up what is related to \"%s\" (an unreadable or unusable item, or "
            "an index that is being replaced: try again).\n",
            qPrintable(argument));
  return 1;
}

}  // namespace orvix::app
