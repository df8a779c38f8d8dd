/*
 * Reads the argument list into a CommandLine, tells see-also items that name a file from the rest,
 * builds the help text and claims the application's session bus name. Parsing has no side effects:
 * a problem comes back as text in the error field, and the first one ends the loop. The bus claim
 * tells an unusable bus apart from a name already owned.
 */
#include "app/command_line.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QUrl>
#include <algorithm>

#include "app/support_paths.h"
#include "services/process_queries.h"
#include "search/query_terms.h"
#include "engine/signal_neuron.h"
#include "storage/simple_vesmor.h"
#include "storage/vesmor_settings.h"

namespace orvix::app {

CommandLine parseCommandLine(const QStringList& arguments) {
  CommandLine c;
  // Words without a leading dash match no branch and are passed over, so the value after -platform
  // goes by.
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a == QLatin1String(services::LoginItemArgument)) {
      c.loginItem = true;
    } else if (a == u"--search") {
      if (i + 1 >= arguments.size()) {
        c.error = QStringLiteral("--search needs a query");
        break;
      }
      c.search = true;
      // Advancing the index consumes the value, so "--search --help" searches for "--help".
      c.query = arguments[++i];
    } else if (a == u"--look-up" || a == u"--see-also") {
      if (i + 1 >= arguments.size()) {
        c.error = QStringLiteral("%1 needs an argument").arg(a);
        break;
      }
      c.service = a == u"--look-up" ? QStringLiteral("LookUp") : QStringLiteral("SeeAlso");
      c.query = arguments[++i];
      // Nothing to search or look up: said here rather than by starting the
      // application for a call it can only refuse.
      if (c.query.trimmed().isEmpty()) {
        c.error = a == u"--look-up" ? QStringLiteral("--look-up needs a text to search; \"%1\" has none").arg(c.query)
                                    : QStringLiteral("--see-also needs a file, a URL or a text; \"%1\" is empty").arg(c.query);
        break;
      }
    } else if (a == u"--help" || a == u"-h") {
      c.help = true;
    } else if (a.startsWith(u'-') && !a.startsWith(QStringLiteral("-platform")) && a != u"-display") {
      // Qt's own options (-platform, -display …) are taken by the application object.
      c.error = QStringLiteral("unknown option %1").arg(a);
      // Fields set by earlier arguments keep their values, so the error has to be looked at before
      // them.
      break;
    }
  }
  return c;
}

QString seeAlsoFileOf(const QString& item) {
  if (item.startsWith(u'/') || item.startsWith(QLatin1String("./")) || item.startsWith(QLatin1String("../")))
    return item;
  if (item.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    const QUrl url(item);
    if (url.isValid() && url.isLocalFile()) return url.toLocalFile();
  }
  return QString();
}

QString usageText() {
  return QStringLiteral(
      "Usage: %1 [--login-item]\n"
      "       %1 --search <query>\n"
      "       %1 --look-up <text> | --see-also <file, URL or text>\n"
      "Runs %2 in the desktop's tray (--login-item: started at login, the index loads a\n"
      "minute later unless the panel opens first); with --search, prints the records of the\n"
      "index that match the query and exits; --look-up and --see-also ask the application\n"
      "(started when it does not run, where the session bus knows it) to search a text or\n"
      "show what is related to an item, and answer once its index has loaded.\n")
      .arg(QString::fromLatin1(kExecutableName), QString::fromLatin1(kApplicationName));
}

BusName claimSessionBusName() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return BusName::NoBus;
  QDBusConnectionInterface* bus_interface = bus.interface();
  if (!bus_interface) return BusName::NoBus;
  // Without queueing, a name that has an owner is refused at once instead of being handed over
  // later; without replacement, a later process cannot take it from this one.
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus_interface->registerService(
      QString::fromLatin1(kSessionBusName), QDBusConnectionInterface::DontQueueService,
      QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid()) return BusName::NoBus;
  return reply.value() == QDBusConnectionInterface::ServiceRegistered ? BusName::Claimed : BusName::Taken;
}

}  // namespace orvix::app
