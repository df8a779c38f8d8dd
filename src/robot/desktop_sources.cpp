/*
 * Gathers the contacts of the vCard folder and of GNOME's address books into one list of records,
 * and renders theme icons as PNG. Fresh and kept books take the same JSON shape, so that both go
 * through one path: chosen per book, compared with the kept file, parsed back from vCard text and
 * turned into records. The kept file has to be read before it is rewritten, since its old content
 * fills in for books that could not be read.
 */
#include "robot/desktop_sources.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "services/contacts.h"
#include "services/evolution_contacts.h"
#include "services/icons/workspace_icons.h"
#include "storage/keyed_data.h"

namespace orvix::robot {

namespace {

std::optional<double> secondsOf(const QVariant& v) {
  // A property the card lacks comes as an invalid variant and fails the type test. The test is
  // strict, so text that merely looks like a date gives no time either.
  if (v.typeId() != QMetaType::QDateTime || !v.toDateTime().isValid()) return std::nullopt;
  return storage::timeIntervalSinceReferenceDate(v.toDateTime());
}

}  // namespace

namespace {

// The kept books: { "<source uid>": { "name": …, "cards": [ vCard text … ] } }.
QJsonObject readKeptBooks(const QString& path) {
  QFile f(path);
  if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();  // unreadable: nothing kept
}

// The name is not used for the records, but it takes part in the comparison with the kept file:
// renaming a book is enough to have the file rewritten.
QJsonObject keptBook(const services::EvolutionBook& book) {
  QJsonArray cards;
  for (const QByteArray& card : book.cards) cards.append(QString::fromUtf8(card));
  return {{QStringLiteral("name"), book.name}, {QStringLiteral("cards"), cards}};
}

// The books of this run: those read now, and for a book listed but not read
// (or every book, when the server did not answer) the kept cards.
QJsonObject booksOfThisRun(const services::EvolutionRead& read, const QJsonObject& kept) {
  if (!read.reached) return kept;
  QJsonObject books;
  // Only listed books are carried over. With A and B kept, and the server listing A (not read) and
  // C (read), the result is A's kept cards and C's fresh ones; B drops out. A listed book neither
  // read nor kept gets no entry.
  for (const services::EvolutionBook& book : read.books) {
    if (book.read)
      books.insert(book.sourceUid, keptBook(book));
    else if (kept.contains(book.sourceUid))
      books.insert(book.sourceUid, kept.value(book.sourceUid));
  }
  return books;
}

qsizetype cardCount(const QJsonObject& books) {
  qsizetype n = 0;
  for (const QJsonValue& book : books) n += book.toObject().value(QStringLiteral("cards")).toArray().size();
  return n;
}

ContactRecord recordOf(const services::ABPerson& person) {
  ContactRecord r;
  r.uniqueId = person.uniqueId();
  r.proposedName = person.proposedName();
  r.creation = secondsOf(person.valueForProperty(QString::fromLatin1(services::kABCreationDateProperty)));
  r.modification = secondsOf(person.valueForProperty(QString::fromLatin1(services::kABModificationDateProperty)));
  const QVariantMap meta = person.metaData();
  r.textContent = meta.value(QString::fromLatin1(services::kMDItemTextContent)).toString();
  r.emailAddresses = meta.value(QString::fromLatin1(services::kMDItemEmailAddresses)).toStringList();
  r.phoneNumbers = meta.value(QString::fromLatin1(services::kMDItemPhoneNumbers)).toStringList();
  r.url = meta.value(QString::fromLatin1(services::kMDItemURL)).toString();
  return r;
}

}  // namespace

std::vector<ContactRecord> AddressBookContactSource::people() {
  std::vector<ContactRecord> out;
  QSet<QString> ids;
  for (const services::ABPerson& person : services::AddressBook::vCardFolderPeople()) {
    // Folder people are all taken, even with a repeated id; the set only holds back cards of the
    // books further down.
    ids.insert(person.uniqueId());
    out.push_back(recordOf(person));
  }
  const services::EvolutionRead read = services::readEvolutionContacts();
  const QJsonObject kept = readKeptBooks(keptBooksPath_);
  const QJsonObject books = booksOfThisRun(read, kept);
  if (!read.reached && !kept.isEmpty())
    logInfo(QStringLiteral("GNOME's address books did not answer: the contacts last read from them (%1) are kept")
                .arg(cardCount(kept)));
  // An unreached server never touches the file. A failed write costs only later runs their
  // fallback, as this run goes on with the books in memory.
  if (read.reached && books != kept && !keptBooksPath_.isEmpty()) {
    Error error;
    if (!writeFileAtomically(keptBooksPath_, QJsonDocument(books).toJson(QJsonDocument::Compact), &error))
      logWarning(QStringLiteral("The contacts of GNOME's address books cannot be kept at %1: %2")
                     .arg(keptBooksPath_, error.description()));
  }
  // In the registry's order when it answered, else in the kept order.
  QStringList order;
  for (const services::EvolutionBook& book : read.books) order.append(book.sourceUid);
  // Adds nothing after a reached run, whose books all come from the list above.
  for (const QString& uid : books.keys())
    if (!order.contains(uid)) order.append(uid);
  for (const QString& uid : order) {
    for (const QJsonValue& card : books.value(uid).toObject().value(QStringLiteral("cards")).toArray()) {
      const std::optional<services::ABPerson> person =
          services::ABPerson::initWithVCardRepresentation(card.toString().toUtf8());
      // A unique id the folder already gave is the folder's card.
      if (!person || person->uniqueId().isEmpty() || ids.contains(person->uniqueId())) continue;
      // A contact held by two books is thus taken from the first in order.
      ids.insert(person->uniqueId());
      out.push_back(recordOf(*person));
    }
  }
  return out;
}

QByteArray themeKindIconPNG(const QString& extension, int size) {
  const QImage icon = services::cachedIconForFileType(extension, true, QSize(size, size));
  if (icon.isNull()) return {};
  const QImage scaled =
      icon.size() == QSize(size, size) ? icon : icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // A failed save returns empty data instead of the bytes written so far.
  if (!scaled.save(&buffer, "PNG")) return {};
  return png;
}

}  // namespace orvix::robot
