/*
 * Turns the head properties of an HTML page into document attributes. The parsing is left to an
 * installed reader, kept in one process-wide slot behind a mutex; each lookup copies it from
 * there. Without a reader, a non-empty page gives an empty map.
 */
#include "attributed/files/html_document_properties.h"

#include <mutex>

namespace orvix::text {

namespace {

struct Reader {
  std::mutex mutex;
  HTMLDocumentPropertiesReader reader;
};

Reader& reader() {
  static Reader r;
  return r;
}

}  // namespace

void setHTMLDocumentPropertiesReader(HTMLDocumentPropertiesReader r) {
  std::lock_guard lock(reader().mutex);
  reader().reader = std::move(r);
}

std::optional<QMap<QString, QString>> documentAttributesWithDocumentPropertiesOfHTML(const QString& html) {
  if (html.isEmpty()) return std::nullopt;
  HTMLDocumentPropertiesReader read;
  {
    // Only the copy is made under the lock, so a slow reader blocks no one and may itself install
    // another.
    std::lock_guard lock(reader().mutex);
    read = reader().reader;
  }
  const QMap<QString, QString> properties = read ? read(html) : QMap<QString, QString>();
  QMap<QString, QString> attributes;
  auto map = [&](const char* property, const QString& attribute) {
    const auto it = properties.constFind(QLatin1String(property));
    if (it != properties.constEnd() && !it->isNull()) attributes.insert(attribute, *it);
  };
  map("title", TitleDocumentAttribute);
  // The key's presence decides, so even an empty subject wins over the description.
  if (properties.contains(QStringLiteral("subject"))) map("subject", SubjectDocumentAttribute);
  else map("description", SubjectDocumentAttribute);
  map("copyright", CopyrightDocumentAttribute);
  map("company", CompanyDocumentAttribute);
  map("author", AuthorDocumentAttribute);
  map("keywords", KeywordsDocumentAttribute);
  return attributes;
}

}  // namespace orvix::text
