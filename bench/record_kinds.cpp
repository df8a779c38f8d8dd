// Prints, for each kind of file in the robot's page storage, how many
// records got text and how many did not, so that a reader that stops
// working shows in the main job's output:
//
//   record_kinds <base folder>
//   pdf: 31 with text, 2 without
//   (no extension): 1180 with text, 0 without
//
// The kind is the lower-case file-name extension ("(no extension)" for
// none); folders, and records of web pages, are not counted. The storage
// is only read. Exits 1 when there is no page storage.
#include <QFileInfo>
#include <QMap>
#include <cstdio>

#include "robot/file_types.h"
#include "robot/page_records.h"
#include "storage/keyed_data.h"
#include "storage/url_storage.h"

using namespace orvix;

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "Usage: record_kinds <base folder>\n");
    return 2;
  }
  const QString base = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  storage::URLStorage pages(base + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL,
                            1);
  if (!pages.isValid()) {
    fprintf(stderr, "record_kinds: no page storage in %s\n", argv[1]);
    return 1;
  }
  struct Count {
    int withText = 0;
    int without = 0;
  };
  QMap<QString, Count> kinds;
  for (const QString& url : pages.existingURLs()) {
    if (!url.startsWith(u'/')) continue;  // web pages
    const std::optional<QByteArray> record = pages.dataForURL(url);
    if (!record) continue;
    if (storage::unsignedForKey(*record, robot::PageKey::TYPE) == robot::DocumentType::Folder) continue;
    const QString name = url.mid(url.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString kind = dot > 0 && dot < name.size() - 1 && name.size() - dot <= 12 ? name.mid(dot + 1).toLower()
                                                                                    : QStringLiteral("(no extension)");
    Count& c = kinds[kind];
    if (storage::stringForKey(*record, robot::PageKey::TEXT).isEmpty())
      ++c.without;
    else
      ++c.withText;
  }
  for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
    printf("%s: %d with text, %d without\n", it.key().toUtf8().constData(), it->withText, it->without);
  return 0;
}
