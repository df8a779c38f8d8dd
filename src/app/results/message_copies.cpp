#include "app/results/message_copies.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cmath>
#include <optional>

#include "extraction/mail/mail_message.h"
#include "extraction/mime_type_helper.h"
#include "platform/log.h"
#include "services/mail_stores.h"
#include "storage/keyed_data.h"

namespace orvix::app {
namespace {

constexpr uint64_t kWholeMessage = uint64_t(1) << 40;

uint32_t key(const char (&name)[5]) { return storage::fourCharCode(name); }

// The message that begins at `offset`, without its bytes (with its body's
// digest).
std::optional<services::MboxMessage> messageAt(const QString& mbox, uint64_t offset) {
  services::MboxReader reader(mbox);
  reader.setBodyDigests(true);
  QString ignored;
  services::MboxMessage m;
  if (!reader.open(offset, &ignored) || !reader.next(&m, nullptr, 0) || m.offset != offset) return std::nullopt;
  return m;
}

// A title as the list shows it, for comparing: white space runs as one
// blank, composed, without regard to case.
QString comparable(const QString& s) { return s.simplified().normalized(QString::NormalizationForm_C).toCaseFolded(); }

// Whether the header of a message agrees with the record: whole, not
// deleted, of the stored length, with the record's subject (or, for a
// message without one, the mbox's name, which the robot then takes as the
// title) and the record's date.
bool sameHeader(const services::MboxMessage& m, const FindResult& result, const QByteArray& meta,
                 const QString& mbox) {
  if (!m.whole || m.isDeleted()) return false;
  if (storage::containsUnsignedLongLongForKey(meta, key("SZ64")) &&
      storage::unsignedLongLongForKey(meta, key("SZ64")) != m.length)
    return false;
  const std::optional<QVariantMap> header = extraction::mailMessageMetaData(m.header + "\n");
  const QString subject = header ? header->value(QLatin1String(extraction::md::Subject)).toString() : QString();
  const QString expected = subject.trimmed().isEmpty() ? mbox.section(u'/', -1) : subject;
  const QString title = comparable(result.name()), found = comparable(expected);
  // A long title may be stored cut.
  if (title != found && !(title.size() >= 32 && found.startsWith(title))) return false;
  const QDateTime date =
      header ? header->value(QLatin1String(extraction::md::ContentCreationDate)).toDateTime() : QDateTime();
  const bool stored = storage::containsDateForKey(meta, key("CREA"));
  if (stored != date.isValid()) return false;
  if (stored) {
    const double since2001 = double(date.toSecsSinceEpoch()) - 978307200.0;
    if (std::fabs(storage::timeIntervalSinceReferenceDateForKey(meta, key("CREA")) - since2001) >= 1.0) return false;
  }
  return true;
}

// Whether a message read with its body's digest is the one the record was
// made from: its header agrees, and its body has the record's digest. Two
// messages can agree in every header field and in length (one delivered
// twice with another body, a program's numbered reports); a record without
// a digest (made by an older robot, made again at the next update) cannot
// tell them apart, so it matches nothing. A result that is no record of the
// index (no meta: a list handed in by a script) names its message by the
// key and the title alone.
bool sameMessage(const services::MboxMessage& m, const FindResult& result, const QByteArray& meta,
                 const QString& mbox) {
  if (!sameHeader(m, result, meta, mbox)) return false;
  if (meta.isEmpty()) return true;
  const QByteArray digest = storage::dataForKey(meta, key("MBDG"));
  return !digest.isEmpty() && m.bodyDigest == digest;
}

// Where the key's message begins now; nothing when the mailbox no longer
// holds it.
std::optional<uint64_t> locate(const services::MboxMessageRef& ref, const FindResult& result, const QByteArray& meta) {
  if (ref.offset) {
    const std::optional<services::MboxMessage> m = messageAt(ref.mbox, *ref.offset);
    if (!m || !sameMessage(*m, result, meta, ref.mbox)) return std::nullopt;
    return m->offset;
  }
  // The key's Message-ID names the first message of the file with that ID
  // that is not marked deleted (the robot names later ones by offset): at
  // the stored offset, or anywhere after a compaction. Messages may share
  // an ID (one delivered twice, a program's own numbering), so the ID is no
  // proof: the message must also be the one the record was made from.
  // The scan reads headers only; a message whose header agrees is read
  // again for its body's digest.
  const auto matches = [&](const services::MboxMessage& m) {
    return m.messageID == ref.messageID && sameMessage(m, result, meta, ref.mbox);
  };
  std::optional<uint64_t> tried;
  if (storage::containsUnsignedLongLongForKey(meta, key("MBOF"))) {
    tried = storage::unsignedLongLongForKey(meta, key("MBOF"));
    const std::optional<services::MboxMessage> m = messageAt(ref.mbox, *tried);
    if (m && matches(*m)) return m->offset;
  }
  services::MboxReader reader(ref.mbox);
  QString ignored;
  if (!reader.open(0, &ignored)) return std::nullopt;
  services::MboxMessage m;
  while (reader.next(&m, nullptr, 0)) {
    if (m.offset == tried || m.messageID != ref.messageID || !sameHeader(m, result, meta, ref.mbox)) continue;
    const std::optional<services::MboxMessage> candidate = messageAt(ref.mbox, m.offset);
    if (candidate && matches(*candidate)) return m.offset;
  }
  return std::nullopt;
}

}  // namespace

bool isMboxMessageResult(const FindResult& result) {
  return (result.typeMask() & kMessagesTypeMask) && services::mboxMessageOfKey(result.stringURL()).has_value();
}

QString mailboxChangedText() {
  return QStringLiteral("This message is no longer where it was found: its mailbox changed since the index was "
                        "updated. The next index update finds the change.");
}

QString outdatedMessageText() {
  return QStringLiteral("This message is not available until the next index update: the index was made by an older "
                        "version, which did not keep what tells it apart from other messages like it. The update "
                        "reads its mailbox again.");
}

QString messageCopiesFolder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) base = QDir::tempPath();
  return base + QStringLiteral("/orvixvesmor-messages");
}

// One copy per message, named by its key: handing it over again replaces it.
QString messageCopyPath(const QString& key) {
  const QString name =
      QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
  return messageCopiesFolder() + QStringLiteral("/message-") + name + QStringLiteral(".eml");
}

bool removeMessageCopies() {
  QDir folder(messageCopiesFolder());
  if (!folder.exists()) return true;
  return folder.removeRecursively();
}

MessageCopy copyOfMessage(const FindResult& result, storage::Vesmor* vesmor) {
  MessageCopy out;
  if (!(result.typeMask() & kMessagesTypeMask)) return out;
  const std::optional<services::MboxMessageRef> ref = services::mboxMessageOfKey(result.stringURL());
  if (!ref) return out;
  const QByteArray meta = result.copyOfMeta(vesmor);
  const std::optional<uint64_t> offset = locate(*ref, result, meta);
  if (!offset && !meta.isEmpty() && storage::dataForKey(meta, key("MBDG")).isEmpty()) {
    // Its record was made by an older robot, without its body's digest: the
    // message may well be there, unchanged, but it cannot be told from a
    // twin until the robot reads its mailbox again.
    out.status = MessageCopy::Status::Outdated;
    out.reason = outdatedMessageText();
    logMessage(LogLevel::Warning,
               QStringLiteral("The message %1 is not handed over: its record was made by an older version, "
                              "without its body's digest.")
                   .arg(result.stringURL()));
    return out;
  }
  if (!offset) {
    out.status = MessageCopy::Status::Changed;
    out.reason = QStringLiteral("the mailbox no longer holds it where it was found");
    logMessage(LogLevel::Warning,
               QStringLiteral("The message %1 is not handed over: %2.").arg(result.stringURL(), out.reason));
    return out;
  }
  const QString folder = messageCopiesFolder();
  out.status = MessageCopy::Status::Failed;
  if (!QDir().mkpath(folder) ||
      !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
    out.reason = QStringLiteral("no private folder %1 for its copy").arg(folder);
  } else {
    QFile copy(messageCopyPath(result.stringURL()));
    services::MboxReader reader(ref->mbox);
    reader.setBodyDigests(true);
    services::MboxMessage m;
    QString error;
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !copy.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
      out.reason = copy.errorString();
    } else if (!reader.open(*offset, &error) || !reader.next(&m, &copy, kWholeMessage) || !m.whole) {
      out.reason = !error.isEmpty() ? error : !reader.error().isEmpty() ? reader.error()
                                                                         : QStringLiteral("it ends before it is whole");
    } else if (!sameMessage(m, result, meta, ref->mbox)) {
      // The mailbox changed between the check and the copy.
      out.status = MessageCopy::Status::Changed;
      out.reason = QStringLiteral("the mailbox no longer holds it where it was found");
    } else if (!copy.flush()) {
      out.reason = copy.errorString();
    } else {
      out.status = MessageCopy::Status::Copied;
      out.path = copy.fileName();
      return out;
    }
    copy.close();
    copy.remove();
  }
  logMessage(LogLevel::Warning, QStringLiteral("The message %1 cannot be opened: %2").arg(result.stringURL(), out.reason));
  return out;
}

}  // namespace orvix::app
