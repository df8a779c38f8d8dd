// The sibling document database ("Pellagon"): the messages the find panel
// sends it and the answers it relies on, and the lookups built from them.
//
// The sibling application does not exist on Linux. The process-wide client
// is a NullSiblingDatabaseClient: it is not available, has no proxy, and so
// every lookup below answers "nothing" or reports its failure at once,
// without blocking the caller. The interfaces stay so that records, files
// and settings that name the sibling database stay readable, and so that
// tests drive the lookups with a fake proxy.
//
//   SiblingDatabaseClient& client = siblingDatabaseClient();
//   QVariantMap record = PellagonRecordWithPath(client, path);   // empty here
//
// A real client, should one ever be written, must talk to a peer whose
// identity it checks (the user's own process) and must set request and
// reply time-outs on every exchange: the lookups run under one process-wide
// lock, and some callers are on the main thread.
//
// Thread-safety: the client's lock serialises every exchange (it is
// recursive: lookups call each other under it). A proxy is used only by the
// thread that got it, under the lock.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "ui/imaging/image.h"

namespace orvix::app {

// A record object of the sibling database, as its getters answer.
struct SiblingRecord {
  QString uuid;
  QString name;
  QString url;
  double score = 0;
  double modification = 0;  // seconds since 2001-01-01 UTC
  uint32_t type = 0;        // a four-character code; 'VXnx' records have no path
  QString path;
  QString globalDisplayLocation;
};

// A database object: its name, whether it is the inbox, and its tree of
// groups ({"DB": identifier, "": [group entries]}; a group entry is
// {"Name", "UUID", "": [child entries]}).
struct SiblingDatabase {
  QString name;
  bool isInbox = false;
  QVariantMap treeOfGroups;
};

// The messages a lookup may require the proxy to answer.
enum class SiblingMessage {
  RecordsSimilarToRecord,  // recordsSimilarToRecord:count:
  SimilarRecords,          // similarRecordsCmd:
  RecordsSimilarToText,    // recordsSimilarTo:count:
  FindMatchingContents,    // findMatchingContents:sorting:
};

// The root proxy of the sibling's connection. Every exchange answers
// nullopt when it failed (the peer raised or went away).
class SiblingProxy {
 public:
  virtual ~SiblingProxy() = default;
  virtual bool respondsTo(SiblingMessage message) const = 0;
  virtual std::optional<std::vector<SiblingDatabase>> databases() = 0;
  // Records of one database whose path it is.
  virtual std::optional<std::vector<SiblingRecord>> lookupPath(const QString& path, const SiblingDatabase& database) = 0;
  // getRecordWithUUIDCmd:lookupAllKnownDatabases: NO; an empty optional
  // inside the answer means "no such record".
  virtual std::optional<std::optional<SiblingRecord>> recordWithUUID(const QString& uuid) = 0;
  virtual std::optional<QByteArray> thumbnail(const SiblingRecord& record) = 0;
  virtual std::optional<bool> existsURL(const QString& url) = 0;
  virtual std::optional<QList<QVariantMap>> recordsSimilarToRecord(const SiblingRecord& record, int count) = 0;
  virtual std::optional<std::vector<SiblingRecord>> similarRecords(const SiblingRecord& record) = 0;
  virtual std::optional<QList<QVariantMap>> recordsSimilarToText(const QString& text, int count) = 0;
  virtual std::optional<QList<QVariantMap>> findMatchingContents(const QString& term, int sorting) = 0;
};

class SiblingDatabaseClient {
 public:
  virtual ~SiblingDatabaseClient() = default;
  // Installed / running.
  virtual bool isAvailable() const = 0;
  virtual bool isRunning() const = 0;
  // The calling thread's proxy, or null when there is none or it does not
  // answer `required`. Callers hold lock().
  virtual SiblingProxy* proxy(std::optional<SiblingMessage> required) = 0;
  std::recursive_mutex& lock() { return lock_; }

 private:
  std::recursive_mutex lock_;
};

// No sibling application: not available, never a proxy.
class NullSiblingDatabaseClient final : public SiblingDatabaseClient {
 public:
  bool isAvailable() const override { return false; }
  bool isRunning() const override { return false; }
  SiblingProxy* proxy(std::optional<SiblingMessage>) override { return nullptr; }
};

// The process-wide client (the null one).
SiblingDatabaseClient& siblingDatabaseClient();

// ---- lookups (any thread; each takes the client's lock) ----

// {"UUID", "name"} of the record whose path it is in the first database
// that has exactly one; empty for an empty path, no proxy or a failure.
QVariantMap PellagonRecordWithPath(SiblingDatabaseClient& client, const QString& path);
// The record's thumbnail fitted into the size; null when any step fails.
ui::ImageRef thumbnailForPellagonRecordWithUUID(SiblingDatabaseClient& client, const QString& uuid, const QSizeF& size);
// Whether the sibling knows the URL (or, failing that, the URL without its
// anchor).
bool lookupURLInPellagon(SiblingDatabaseClient& client, const QString& url);
// Records similar to a record (at most 10, the record itself left out);
// nullopt reports the failure.
std::optional<QList<QVariantMap>> lookupContentsSimilarToPellagonRecordWithUUID(SiblingDatabaseClient& client,
                                                                                const QString& uuid);
// Records similar to a text (10) / matching a term (6); nullopt: failure.
std::optional<QList<QVariantMap>> lookupContentsInPellagon(SiblingDatabaseClient& client, const QString& text);
std::optional<QList<QVariantMap>> lookupTermInPellagon(SiblingDatabaseClient& client, const QString& term);
// The databases as destination entries ({tree…, "Name", "Inbox"}), the
// inbox first, then by name in the locale's order with numbers by value;
// what was gathered before a failure (unsorted when it came first).
QList<QVariantMap> retrieveDestinations(SiblingDatabaseClient& client);
// The destination order: inbox first, then the names (absent as "").
bool destinationLessThan(const QVariantMap& a, const QVariantMap& b);

}  // namespace orvix::app
