// GNOME's address books: the contacts that Evolution Data Server keeps, read
// through its client library as vCard text, so that they become people
// exactly as the cards of the vCard folder do.
//
//   for (const QByteArray& card : evolutionContactCards()) parseVCards(card) ...
//   QByteArray card = evolutionContactCard(uid);   // empty: no such contact
//
// The address books are read only when Evolution Data Server is there: a
// session bus is named (DBUS_SESSION_BUS_ADDRESS) and its source registry
// ("org.gnome.evolution.dataserver.Sources5") is running on it, as it is in
// any session where the server is installed (its alarm notifier starts at
// login). Without it nothing is read, nothing is started and nothing is
// logged. The library (libebook-1.2, which the server depends on) is opened
// at run time the first time a registry is found: linking it would add
// fifty-odd libraries to every start of every program (a robot run that
// stops at once took 38 ms with them loaded against 30 ms without), and
// most runs never read contacts.
//
// A book that cannot be opened or read is logged ("WARNING: ") and skipped;
// the others are still read. Pictures the server keeps in files are put
// inline in the card. Blocking (D-Bus calls): not for a time-critical path.
// Thread-safe.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace orvix::services {

// The vCard 3.0 text of every contact of every enabled address book, book
// by book in the registry's order; empty when the server is not there.
std::vector<QByteArray> evolutionContactCards();

// The vCard 3.0 text of the contact with this unique id in the first
// enabled address book that holds it; empty when none does.
QByteArray evolutionContactCard(const QString& uniqueId);

// Whether the server's source registry runs on the session bus (what the
// functions above check first).
bool evolutionDataServerRuns();

}  // namespace orvix::services
