#include "app/command_line.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <algorithm>

#include "app/support_paths.h"
#include "search/query_terms.h"
#include "search/signal_neuron.h"
#include "storage/simple_vesmor.h"
#include "storage/vesmor_settings.h"

namespace orvix::app {

CommandLine parseCommandLine(const QStringList& arguments) {
  CommandLine c;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a == u"--autostart") {
      c.autostart = true;
    } else if (a == u"--search") {
      if (i + 1 >= arguments.size()) {
        c.error = QStringLiteral("--search needs a query");
        break;
      }
      c.search = true;
      c.query = arguments[++i];
    } else if (a == u"--help" || a == u"-h") {
      c.help = true;
    } else if (a.startsWith(u'-') && !a.startsWith(QStringLiteral("-platform")) && a != u"-display") {
      // Qt's own options (-platform, -display …) are taken by the application object.
      c.error = QStringLiteral("unknown option %1").arg(a);
      break;
    }
  }
  return c;
}

QString usageText() {
  return QStringLiteral(
      "Usage: %1 [--autostart]\n"
      "       %1 --search <query>\n"
      "Runs %2 in the desktop's tray; with --search, prints the records of the index that\n"
      "match the query and exits.\n")
      .arg(QString::fromLatin1(kExecutableName), QString::fromLatin1(kApplicationName));
}

int runSearchCommand(const QString& dataFolder, const QString& query, FILE* out, FILE* err, int limit) {
  storage::setVesmorDirectory(dataFolder, dataFolder);
  const search::QueryTerms terms = search::QueryTerms::queryTermsWithWildcard(query);
  if (!terms.isValid()) {
    fprintf(err, "ERROR: Nothing to search for in \"%s\".\n", qPrintable(query));
    return 1;
  }
  storage::SimpleVesmor vesmor;
  vesmor.setMinWildcardCharacters(1);
  vesmor.setIgnoreUmlauts(true);
  vesmor.setMetaStorage(storage::Vesmor::openSharedStream(storage::indexDirectory() + QStringLiteral("/Vesmor.meta")));
  vesmor.loadBrainInBackground();
  vesmor.waitForLoad();
  if (!vesmor.root() || vesmor.didCreateRoot()) {
    fprintf(err, "ERROR: No index available in %s.\n", qPrintable(storage::indexDirectory()));
    return 1;
  }
  vesmor.lock();
  std::optional<search::RecordSet> found = vesmor.findQueryTerms(terms, 511, false, 3, nullptr);
  std::vector<engine::Neuron*> records = found ? *found : std::vector<engine::Neuron*>();
  search::sortStimulatedNeuronsDescending(records);
  fprintf(out, "%zu results for \"%s\"\n", records.size(), qPrintable(query));
  for (size_t i = 0; i < records.size() && int(i) < limit; ++i) {
    storage::VesmorNeuron* r = storage::asRecord(records[i]);
    if (!r) continue;
    fprintf(out, "  %s <%s>\n", qPrintable(r->title()), qPrintable(r->stringURL()));
  }
  vesmor.unlock();
  return 0;
}

BusName claimSessionBusName() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return BusName::NoBus;
  QDBusConnectionInterface* bus_interface = bus.interface();
  if (!bus_interface) return BusName::NoBus;
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus_interface->registerService(
      QString::fromLatin1(kSessionBusName), QDBusConnectionInterface::DontQueueService,
      QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid()) return BusName::NoBus;
  return reply.value() == QDBusConnectionInterface::ServiceRegistered ? BusName::Claimed : BusName::Taken;
}

}  // namespace orvix::app
