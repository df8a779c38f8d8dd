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
// inline in the card.
//
// Every call of the server's library runs on a thread of its own with a
// private GLib main context, which the caller waits for without running
// any event loop and without holding a lock: the library iterates main
// contexts inside its calls (releasing a book does), and on the caller's
// thread that would run the caller's own event loop (a Qt application's
// paint events) in the middle of the call. A read that takes longer than
// `kEvolutionReadLimitSeconds` (a server that hangs) is cancelled, logged
// once per process and answers nothing. Blocking: call it off the main
// thread of a program with a user interface. Thread-safe.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace orvix::services {

inline constexpr int kEvolutionReadLimitSeconds = 10;

// One enabled address book of the server.
struct EvolutionBook {
  QString sourceUid;  // the book's source in the registry
  QString name;       // its display name
  bool read = false;  // false: it could not be opened or read (logged)
  std::vector<QByteArray> cards;  // vCard 3.0 text, one per contact
};

// What one read of the server found.
struct EvolutionRead {
  // The registry answered: `books` is every enabled book. False when the
  // server does not run, cannot be loaded or did not answer in time.
  bool reached = false;
  std::vector<EvolutionBook> books;
};

EvolutionRead readEvolutionContacts();

// The vCard 3.0 text of every contact of every book read, book by book in
// the registry's order; empty when the server is not there.
std::vector<QByteArray> evolutionContactCards();

// The vCard 3.0 text of the contact with this unique id in the first
// enabled address book that holds it; empty when none does.
QByteArray evolutionContactCard(const QString& uniqueId);

// Whether the server's source registry runs on the session bus (what the
// functions above check first).
bool evolutionDataServerRuns();

}  // namespace orvix::services
