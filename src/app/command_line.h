// What the program does besides running as the tray application: its
// command-line options, the search from the command line, and its name on
// the session bus.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>

namespace orvix::app {

struct CommandLine {
  bool loginItem = false;  // "--login-item" (the login item's entry passes it)
  bool search = false;     // "--search <query>"
  QString query;           // the query, or the service's argument
  QString service;         // "LookUp" or "SeeAlso": a call to the running application
  bool help = false;
  QString error;  // an unknown option or a missing query
};
CommandLine parseCommandLine(const QStringList& arguments);  // without the program name
QString usageText();

// The file a see-also item can only mean: a full path ("/…"), a path from
// the working folder ("./…", "../…") or a file URL, as the path it names;
// empty for a web URL or a text (also a bare name that may be either).
QString seeAlsoFileOf(const QString& item);

enum class BusName { Claimed, NoBus, Taken };
// Claims kSessionBusName on the session bus; with no bus the application
// runs without it.
BusName claimSessionBusName();

}  // namespace orvix::app
