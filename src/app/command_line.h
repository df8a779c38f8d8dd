// What the program does besides running as the tray application: its
// command-line options, the search from the command line, and its name on
// the session bus.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>

namespace orvix::app {

struct CommandLine {
  bool autostart = false;  // "--autostart": started by the desktop at login
  bool search = false;     // "--search <query>"
  QString query;
  bool help = false;
  QString error;  // an unknown option or a missing query
};
CommandLine parseCommandLine(const QStringList& arguments);  // without the program name
QString usageText();

// Loads the index in `dataFolder` read-only and prints the records the
// query finds (best first, at most `limit`): "N results for "query"" and one
// "title <url>" line each. Needs no display. Exit status 0, or 1 when the
// index cannot be loaded or the query is not valid (with a line on `err`).
int runSearchCommand(const QString& dataFolder, const QString& query, FILE* out, FILE* err, int limit = 20);

enum class BusName { Claimed, NoBus, Taken };
// Claims kSessionBusName on the session bus; with no bus the application
// runs without it.
BusName claimSessionBusName();

}  // namespace orvix::app
