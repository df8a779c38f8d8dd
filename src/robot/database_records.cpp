// Bookmarks, workspace tabs, history and contacts as records of the file
// index: read afresh at every build and handed straight to cmdIndex.
#include "robot/database_records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

#include "platform/log.h"
#include "robot/browser_bookmarks.h"
#include "robot/indexer.h"
#include "robot/page_records.h"
#include "storage/keyed_data.h"
#include "storage/property_list.h"
#include "web/url_strings/url_scheme_predicates.h"

namespace orvix::robot {

using namespace storage;

namespace {

double nowSinceReferenceDate() { return timeIntervalSinceReferenceDate(QDateTime::currentDateTimeUtc()); }

// Turns a rejected item into one line for the log. A dictionary becomes its pairs in key order,
// such as {title = A; url = B}; nested containers come out empty, since toString has no text for
// them.
QString describe(const QVariant& v) {
  if (v.typeId() == QMetaType::QVariantMap) {
    QStringList parts;
    const QVariantMap m = v.toMap();
    for (auto it = m.begin(); it != m.end(); ++it) parts.append(it.key() + QStringLiteral(" = ") + it.value().toString());
    return u'{' + parts.join(QStringLiteral("; ")) + u'}';
  }
  return v.toString();
}

// The workspaces of the web research assistant: an array of dictionaries
// holding under "workspace" tab groups with "Tabs".
QVariantList readWorkspaces(const BrowserLocations& where) {
  // A missing or unreadable file, or one whose top value isn't an array, counts as having no
  // workspaces and raises no error.
  const QString path = where.library + QStringLiteral("/Application Support/Strivane/OrderedWorkspaces.plist");
  if (!QFileInfo::exists(path)) return {};
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const std::optional<QVariant> v = propertyListFromData(f.readAll());
  if (!v || v->typeId() != QMetaType::QVariantList) return {};
  return v->toList();
}

// Calls the function for every tab in file order until it returns false, which ends the whole walk
// and not just the current group. Workspaces and groups that aren't dictionaries are skipped, but
// tabs are passed on whatever their type, so the callback must check them.
template <typename F>
void forEachTab(const QVariantList& workspaces, F f) {
  for (const QVariant& w : workspaces) {
    if (w.typeId() != QMetaType::QVariantMap) continue;
    for (const QVariant& group : w.toMap().value(QStringLiteral("workspace")).toList()) {
      if (group.typeId() != QMetaType::QVariantMap) continue;
      for (const QVariant& tab : group.toMap().value(QStringLiteral("Tabs")).toList())
        if (!f(tab)) return;
    }
  }
}

}  // namespace

// Builds one keyed record and hands it to the indexer. False means the URL was refused and nothing
// was indexed, so callers neither count it nor mark it as seen. An exception from the indexer
// passes through to the caller.
bool DatabaseRecords::cmdIndexURL(const QString& url, const QString& title, std::optional<double> created,
                                  std::optional<double> modified, const ContactRecord* meta, uint32_t type) {
  if (url.isEmpty() || web::isJavaScriptStringURL(url) || web::isAppleScriptStringURL(url) ||
      web::isDataStringURL(url) || web::isAboutStringURL(url))
    return false;
  QByteArray record;
  record.reserve(4096);
  addUnsigned(record, type, PageKey::TYPE);
  addString(record, url, PageKey::URL);
  addTimeIntervalSinceReferenceDate(record, nowSinceReferenceDate(), PageKey::ADDE);
  // The test comes after normalising, so a title that normalises to nothing leaves its key out
  // instead of storing an empty value.
  const QString t = normalizedRecordString(title);
  if (!t.isEmpty()) addString(record, t, PageKey::TITL);
  if (created) addTimeIntervalSinceReferenceDate(record, *created, PageKey::CREA);
  if (modified) addTimeIntervalSinceReferenceDate(record, *modified, PageKey::MODI);
  // Only contacts pass this. Several addresses or numbers go into one value, separated by line
  // breaks, and empty values get no key.
  if (meta) {
    const std::pair<QString, uint32_t> values[] = {
        {meta->textContent, PageKey::TEXT},
        {meta->emailAddresses.join(u'\n'), PageKey::MAIL},
        {meta->phoneNumbers.join(u'\n'), PageKey::FONE},
        {meta->url, PageKey::FURL}};
    for (const auto& [value, key] : values) {
      const QString s = normalizedRecordString(value);
      if (!s.isEmpty()) addString(record, s, key);
    }
  }
  indexer().cmdIndex(record);
  return true;
}

void DatabaseRecords::cmdIndexDatabases() {
  // Shared by bookmarks, tabs and history, so the first source to index a URL decides its type. A
  // page that is both bookmarked and visited becomes a 0x800 record, and its history item is
  // skipped.
  QSet<QString> seen;
  // Updated before each stage, so the handler at the end can name the one that failed.
  const char* source = "Bookmarks";
  // One item's failure is logged and the loop goes on.
  auto guarded = [&](const char* word, auto&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      logError(QStringLiteral("%1: %2:\n%3\n").arg(QLatin1String(word), QLatin1String(typeid(e).name()),
                                                    QString::fromUtf8(e.what())));
    }
  };
  try {
    if (ctx_.types_ & 0x800) {
      source = "Bookmarks";
      const QVariantMap all = dictionaryWithBrowserBookmarks(browserLocations_);
      const QVariantList bookmarks = bookmarksMatchingString(all, QString());
      const QVariantList workspaces = readWorkspaces(browserLocations_);
      ctx_.logString(QStringLiteral("\nIndexing bookmarks..."));
      // Tabs are counted in a walk of their own, so that the expected total is raised before the
      // first record is made.
      int64_t tabs = 0;
      forEachTab(workspaces, [&](const QVariant&) {
        ++tabs;
        return true;
      });
      ctx_.nIndexFiles_ += int64_t(bookmarks.size()) + tabs;
      for (const QVariant& b : bookmarks) {
        if (ctx_.killed()) break;
        guarded("Bookmarks", [&] {
          // Counted before the checks, so skipped and failing items are included, while nDone_
          // grows just for records handed over. Ten bookmarks of which two repeat a URL add 10
          // here and 8 there.
          ++ctx_.nFiles_;
          const QVariantMap node = b.toMap();
          const QString url = stringURLFromURIDictionary(node);
          if (url.isEmpty() || seen.contains(url)) return;
          if (cmdIndexURL(url, titleOf(node), std::nullopt, std::nullopt, nullptr, 0x800)) {
            // Marked only after success: if indexing throws or the URL is refused, a later item
            // with the same URL is tried again.
            seen.insert(url);
            ++ctx_.nDone_;
          }
        });
      }
      source = "Workspace";
      forEachTab(workspaces, [&](const QVariant& tab) {
        // Returning false stops the walk through all workspaces; the return statements inside the
        // guarded body end just the current tab.
        if (ctx_.killed()) return false;
        guarded("Workspace", [&] {
          ++ctx_.nFiles_;
          QString url, title;
          // A tab may be a bare string, which then serves as both URL and title, or a dictionary.
          // Other types are passed over, though already counted.
          if (tab.typeId() == QMetaType::QString) {
            url = title = tab.toString();
          } else if (tab.typeId() == QMetaType::QVariantMap) {
            url = tab.toMap().value(QStringLiteral("URL")).toString();
            title = tab.toMap().value(QStringLiteral("Title")).toString();
          } else {
            return;
          }
          if (url.isEmpty() || seen.contains(url)) return;
          if (cmdIndexURL(url, title, std::nullopt, std::nullopt, nullptr, 0x800)) {
            seen.insert(url);
            ++ctx_.nDone_;
          }
        });
        return true;
      });
    }
    if (ctx_.types_ & 0x2000) {
      source = "History";
      const QVariantList items = itemsOfBrowserHistories(browserLocations_);
      ctx_.logString(QStringLiteral("\nIndexing history..."));
      ctx_.nIndexFiles_ += int64_t(items.size());
      for (const QVariant& item : items) {
        if (ctx_.killed()) break;
        guarded("History", [&] {
          ++ctx_.nFiles_;
          const QVariantMap m = item.toMap();
          const QVariant url = m.value(QString(QLatin1String("")));
          const QVariant title = m.value(QStringLiteral("title"));
          // The URL must be a string. The title may be missing, but if present it must be a string
          // too. Anything else is logged and skipped without ending the loop.
          const bool valid = item.typeId() == QMetaType::QVariantMap && url.typeId() == QMetaType::QString &&
                             (!title.isValid() || title.typeId() == QMetaType::QString);
          if (!valid) {
            ctx_.logString(QStringLiteral("\nInvalid item: %1").arg(describe(item)));
            return;
          }
          const QString u = url.toString();
          // The history holds an item per visit, so a page visited three times gets its record
          // from the first accepted item.
          if (seen.contains(u)) return;
          if (cmdIndexURL(u, title.toString(), std::nullopt, std::nullopt, nullptr, 0x2000)) {
            seen.insert(u);
            ++ctx_.nDone_;
          }
        });
      }
    }
    if (ctx_.types_ & 0x400) {
      source = "Contacts";
      // Contacts are read only when their type bit is set. With no source set, the stage runs over
      // an empty list.
      const std::vector<ContactRecord> people = contactSource_ ? contactSource_->people() : std::vector<ContactRecord>();
      ctx_.logString(QStringLiteral("\nIndexing contacts..."));
      ctx_.nIndexFiles_ += int64_t(people.size());
      for (const ContactRecord& person : people) {
        if (ctx_.killed()) break;
        guarded("Contacts", [&] {
          ++ctx_.nFiles_;
          if (cmdIndexURL(QStringLiteral("addressbook://%1").arg(person.uniqueId), person.proposedName,
                          person.creation, person.modification, &person, 0x400))
            ++ctx_.nDone_;
        });
      }
    }
  } catch (const std::exception& e) {
    // Reached when reading a source fails, outside the per-item guard. The stages after it are
    // then skipped: if reading the history throws, contacts aren't indexed in this run, while
    // records already handed over are not withdrawn here.
    logError(QStringLiteral("cmdIndexDatabases (BotVesmor): %1:\n%2\n%3")
                 .arg(QLatin1String(typeid(e).name()), QString::fromUtf8(e.what()), QLatin1String(source)));
  }
}

}  // namespace orvix::robot
