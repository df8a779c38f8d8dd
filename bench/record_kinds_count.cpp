/*
 * Walks the URLs of a base folder's page storage, reads the record of each local path and tallies
 * it under the path's extension by whether its text field is empty.
 */
#include "record_kinds_count.h"

#include <QFileInfo>

#include "robot/file_types.h"
#include "robot/page_records.h"
#include "storage/keyed_data.h"
#include "storage/url_storage.h"

namespace orvix::bench {

QString recordKindOfPath(const QString& path) {
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  // The dot may be neither first nor last, and with what follows it may take at most 12
  // characters: "notes.TXT" gives "txt", while ".profile", "name." and a 12-letter ending have no
  // extension.
  return dot > 0 && dot < name.size() - 1 && name.size() - dot <= 12 ? name.mid(dot + 1).toLower()
                                                                    : QStringLiteral("(no extension)");
}

std::optional<QMap<QString, KindCount>> countRecordKinds(const QString& baseFolder) {
  // Opening a storage makes its folder and files when they are missing:
  // a folder without one is answered before anything is opened.
  const QString sites = baseFolder + QStringLiteral("/Sites");
  if (!QFileInfo(sites + QStringLiteral("/Vesmor.") + storage::URLStorage::storageExtension()).isFile())
    return std::nullopt;
  storage::URLStorage pages(sites, QStringLiteral("Vesmor"), true, storage::KeyedKey::URL, 1);
  if (!pages.isValid()) return std::nullopt;
  QMap<QString, KindCount> kinds;
  for (const QString& url : pages.existingURLs()) {
    if (!url.startsWith(u'/')) continue;  // web pages
    const std::optional<QByteArray> record = pages.dataForURL(url);
    if (!record) continue;
    if (storage::unsignedForKey(*record, robot::PageKey::TYPE) == robot::DocumentType::Folder) continue;
    // The first record of a kind inserts a zeroed entry here, so an empty map means nothing was
    // counted.
    KindCount& c = kinds[recordKindOfPath(url)];
    const QString text = storage::stringForKey(*record, robot::PageKey::TEXT);
    if (text.isEmpty()) {
      ++c.without;
      c.withoutPaths.append(url);
    } else {
      ++c.withText;
      // QString's size() counts UTF-16 units, so the text is encoded first: "é" adds 2, not 1.
      c.textBytes += uint64_t(text.toUtf8().size());
    }
  }
  return kinds;
}

}  // namespace orvix::bench
