/*
 * Puts questions to the sibling database through a proxy and gives up with an empty answer at the
 * first exchange that fails. Each lookup takes the client's lock before it asks for the proxy and
 * holds it until it returns, because the proxy may be used under the lock alone. Some lookups
 * build their maps from records, others pass the peer's maps on as they come. With the
 * process-wide client they all stop at the missing proxy.
 */
#include "app/results/sibling_database.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

#include "storage/keyed_data.h"
#include "ui/imaging/image_loading.h"
#include "web/urls/url_utilities.h"

namespace orvix::app {

namespace {

// Sent to the peer as the wished count, and applied here where the message takes no count.
constexpr int kSimilarCount = 10;
// Goes out as the sorting argument of the term search, so it doesn't limit the number of matches.
constexpr int kTermSorting = 6;

QVariantMap dictionaryOfRecord(const SiblingRecord& r) {
  QVariantMap d;
  d.insert(QStringLiteral("Name"), r.name);
  d.insert(QStringLiteral("UUID"), r.uuid);
  d.insert(QStringLiteral("URL"), r.url);
  d.insert(QStringLiteral("Score"), r.score);
  d.insert(QStringLiteral("Date"), r.modification);
  if (r.type != storage::fourCharCode("VXnx")) d.insert(QStringLiteral("Path"), r.path);
  d.insert(QStringLiteral("Location"), r.globalDisplayLocation);
  return d;
}

}  // namespace

SiblingDatabaseClient& siblingDatabaseClient() {
  // Built once, on the first call from whichever thread; one object means one lock for all
  // callers.
  static NullSiblingDatabaseClient client;
  return client;
}

QVariantMap PellagonRecordWithPath(SiblingDatabaseClient& client, const QString& path) {
  if (path.isEmpty()) return {};
  std::lock_guard<std::recursive_mutex> guard(client.lock());
  SiblingProxy* proxy = client.proxy(std::nullopt);
  if (!proxy) return {};
  const auto databases = proxy->databases();
  if (!databases) return {};
  for (const SiblingDatabase& db : *databases) {
    const auto records = proxy->lookupPath(path, db);
    // A failed exchange ends the search, while a database with no match or several is passed over:
    // with 0, 2 and 1 matches the third one answers.
    if (!records) return {};
    if (records->size() == 1) {
      // The key is "name" in lower case here, unlike the "Name" of the other maps.
      return {{QStringLiteral("UUID"), records->front().uuid}, {QStringLiteral("name"), records->front().name}};
    }
  }
  return {};
}

ui::ImageRef thumbnailForPellagonRecordWithUUID(SiblingDatabaseClient& client, const QString& uuid,
                                                const QSizeF& size) {
  if (uuid.isEmpty()) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(client.lock());
  SiblingProxy* proxy = client.proxy(std::nullopt);
  if (!proxy) return nullptr;
  const auto record = proxy->recordWithUUID(uuid);
  // The outer optional is empty when the exchange failed, the inner one when there is no such
  // record; both have to be checked before the double dereference below.
  if (!record || !*record) return nullptr;
  const auto data = proxy->thumbnail(**record);
  if (!data || data->isEmpty()) return nullptr;
  ui::ImageRef image = ui::imageWithData(*data, false, true);
  return image ? image->thumbForSize(size) : nullptr;
}

bool lookupURLInPellagon(SiblingDatabaseClient& client, const QString& url) {
  if (url.isEmpty()) return false;
  std::lock_guard<std::recursive_mutex> guard(client.lock());
  SiblingProxy* proxy = client.proxy(std::nullopt);
  if (!proxy) return false;
  const auto exists = proxy->existsURL(url);
  if (!exists) return false;
  if (*exists) return true;
  const QString bare = web::stringURLWithoutAnchor(url);
  if (bare.isEmpty() || bare == url) return false;
  const auto again = proxy->existsURL(bare);
  return again && *again;
}

std::optional<QList<QVariantMap>> lookupContentsSimilarToPellagonRecordWithUUID(SiblingDatabaseClient& client,
                                                                                const QString& uuid) {
  std::lock_guard<std::recursive_mutex> guard(client.lock());
  SiblingProxy* proxy = client.proxy(std::nullopt);
  if (!proxy) return std::nullopt;
  const auto record = proxy->recordWithUUID(uuid);
  if (!record || !*record) return std::nullopt;
  if (proxy->respondsTo(SiblingMessage::RecordsSimilarToRecord)) {
    const auto answer = proxy->recordsSimilarToRecord(**record, kSimilarCount);
    // An empty answer counts as a failure, but one that holds the record alone gives an empty
    // list.
    if (!answer || answer->isEmpty()) return std::nullopt;
    QList<QVariantMap> results;
    // The peer may count the record itself, so of 10 answers 9 can remain.
    for (const QVariantMap& d : *answer) {
      if (d.value(QStringLiteral("UUID")).toString() != uuid) results.append(d);
    }
    return results;
  }
  const auto answer = proxy->similarRecords(**record);
  if (!answer || answer->empty()) return std::nullopt;
  QList<QVariantMap> results;
  for (const SiblingRecord& r : *answer) {
    if (r.uuid == uuid) continue;
    results.append(dictionaryOfRecord(r));
    // Counted after the record itself is left out: 12 answers including it still give 10.
    if (results.size() == kSimilarCount) break;
  }
  return results;
}

std::optional<QList<QVariantMap>> lookupContentsInPellagon(SiblingDatabaseClient& client, const QString& text) {
  std::lock_guard<std::recursive_mutex> guard(client.lock());
  SiblingProxy* proxy = client.proxy(SiblingMessage::RecordsSimilarToText);
  if (!proxy) return std::nullopt;
  const auto answer = proxy->recordsSimilarToText(text, kSimilarCount);
  if (!answer || answer->isEmpty()) return std::nullopt;
  return *answer;
}

std::optional<QList<QVariantMap>> lookupTermInPellagon(SiblingDatabaseClient& client, const QString& term) {
  std::lock_guard<std::recursive_mutex> guard(client.lock());
  SiblingProxy* proxy = client.proxy(SiblingMessage::FindMatchingContents);
  if (!proxy) return std::nullopt;
  const auto answer = proxy->findMatchingContents(term, kTermSorting);
  if (!answer || answer->isEmpty()) return std::nullopt;
  return *answer;
}

bool destinationLessThan(const QVariantMap& a, const QVariantMap& b) {
  const bool inboxA = a.value(QStringLiteral("Inbox")).toBool(), inboxB = b.value(QStringLiteral("Inbox")).toBool();
  if (inboxA != inboxB) return inboxA;
  // The locale's order, without case, numbers by value ("DB 2" before
  // "DB 10"); an absent name sorts as the empty string.
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    // The lambda runs once per thread, so a failure is remembered too, and that thread compares by
    // code units from then on.
    if (U_FAILURE(status) || !c) return std::unique_ptr<icu::Collator>();
    // Case is a third-level difference and is ignored; accents are second-level and still count.
    c->setStrength(icu::Collator::SECONDARY);
    c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return c;
  }();
  const QString nameA = a.value(QStringLiteral("Name")).toString(), nameB = b.value(QStringLiteral("Name")).toString();
  if (!collator) return nameA < nameB;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult order =
      collator->compare(reinterpret_cast<const UChar*>(nameA.utf16()), int32_t(nameA.size()),
                        reinterpret_cast<const UChar*>(nameB.utf16()), int32_t(nameB.size()), status);
  // On an error neither name is less, so the sort takes them as equal.
  return U_SUCCESS(status) && order == UCOL_LESS;
}

QList<QVariantMap> retrieveDestinations(SiblingDatabaseClient& client) {
  QList<QVariantMap> list;
  std::lock_guard<std::recursive_mutex> guard(client.lock());
  SiblingProxy* proxy = client.proxy(std::nullopt);
  if (!proxy) return list;
  const auto databases = proxy->databases();
  if (!databases) return list;
  for (const SiblingDatabase& db : *databases) {
    QVariantMap entry = db.treeOfGroups;
    entry.insert(QStringLiteral("Name"), db.name);
    entry.insert(QStringLiteral("Inbox"), db.isInbox);
    list.append(entry);
  }
  // Names that differ in case alone compare as equal, and the stable sort keeps them in the peer's
  // order.
  std::stable_sort(list.begin(), list.end(), destinationLessThan);
  return list;
}

}  // namespace orvix::app
