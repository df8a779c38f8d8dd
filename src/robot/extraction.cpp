#include "robot/extraction.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStringDecoder>

#include "robot/file_types.h"

namespace orvix::robot {
namespace {

constexpr qint64 MaxPlainTextBytes = 4194303;

QMimeType mimeTypeOf(const QString& path) {
  static const QMimeDatabase db;  // the database is thread-safe
  return db.mimeTypeForFile(path);
}

bool isTextType(const QMimeType& t) {
  return t.inherits(QStringLiteral("text/plain")) && !t.inherits(QStringLiteral("text/html")) &&
         !t.inherits(QStringLiteral("application/xhtml+xml"));
}

bool isHTMLType(const QMimeType& t) {
  return t.inherits(QStringLiteral("text/html")) || t.inherits(QStringLiteral("application/xhtml+xml"));
}

QString decodeText(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString s = utf8.decode(bytes);
  if (!utf8.hasError()) return s;
  return QString::fromLatin1(bytes);
}

QString xattrString(const QString& path, const char* name) {
  const QByteArray p = QFile::encodeName(path);
  char buffer[4096];
  const ssize_t n = lgetxattr(p.constData(), name, buffer, sizeof buffer);
  if (n <= 0) return QString();
  return QString::fromUtf8(buffer, n);
}

void addDates(const QString& path, ExtractedContent& c) {
  const QFileInfo info(path);
  const QDateTime modified = info.lastModified().toUTC();
  const QDateTime born = info.birthTime().toUTC();
  if (born.isValid()) c.insert(QStringLiteral("Creation"), born);
  if (modified.isValid()) c.insert(QStringLiteral("Modification"), modified);
}

void addAttributes(const QString& path, ExtractedContent& c) {
  const QString tags = xattrString(path, "user.xdg.tags");
  if (!tags.isEmpty()) c.insert(QStringLiteral("Tags"), tags);
  const QString comment = xattrString(path, "user.xdg.comment");
  if (!comment.isEmpty()) c.insert(QStringLiteral("SpotlightComment"), comment);
  const QString origin = xattrString(path, "user.xdg.origin.url");
  if (!origin.isEmpty()) c.insert(QStringLiteral("URL"), origin);
}

// The title element and the text of a page without tags, scripts and
// styles; enough for a first index until the markup converter is wired.
void readHTML(const QString& html, ExtractedContent& c) {
  static const QRegularExpression title(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                        QRegularExpression::CaseInsensitiveOption |
                                            QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression blocks(QStringLiteral("<(script|style)[^>]*>.*?</\\1>"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  const QRegularExpressionMatch m = title.match(html);
  if (m.hasMatch()) {
    const QString t = m.captured(1).simplified();
    if (!t.isEmpty()) c.insert(QStringLiteral("Title"), t);
  }
  QString text = html;
  text.remove(blocks);
  text.replace(tags, QStringLiteral(" "));
  text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
  text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  text.replace(spaces, QStringLiteral(" "));
  text = text.trimmed();
  if (!text.isEmpty()) c.insert(QStringLiteral("Text"), text);
}

}  // namespace

bool BasicExtractionService::isPlainFile(const QString& path) { return isTextType(mimeTypeOf(path)); }

bool BasicExtractionService::supportsFile(const QString& path) {
  const QMimeType t = mimeTypeOf(path);
  return isTextType(t) || isHTMLType(t);
}

std::optional<ExtractedContent> BasicExtractionService::openFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  ExtractedContent c;
  const qint64 size = file.size();
  c.insert(QStringLiteral("FileSize"), quint64(size));
  c.insert(QStringLiteral("Title"), lastPathComponent(path));
  addDates(path, c);
  addAttributes(path, c);
  if (size > 0 && size <= MaxPlainTextBytes) {
    const QByteArray bytes = file.read(MaxPlainTextBytes);
    const QString text = decodeText(bytes);
    if (isHTMLType(mimeTypeOf(path))) {
      readHTML(text, c);
    } else if (!text.isEmpty()) {
      c.insert(QStringLiteral("Text"), text);
    }
  }
  return c;
}

std::optional<ExtractedContent> BasicExtractionService::openDirectory(const QString& path) {
  struct stat st;
  if (stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  ExtractedContent c;
  c.insert(QStringLiteral("Title"), lastPathComponent(path));
  addDates(path, c);
  addAttributes(path, c);
  return c;
}

std::optional<ExtractedContent> BasicExtractionService::openAttributes(const QString& path) {
  struct stat st;
  if (lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  ExtractedContent c;
  addAttributes(path, c);
  return c;
}

std::optional<ExtractedContent> BasicExtractionService::openData(const QByteArray&, const QString&,
                                                                 const QString&) {
  return std::nullopt;
}

ExtractionHelper::Reply InProcessExtractionHelper::openFile(const QString& path) {
  if (!service_) return {};
  if (!service_->supportsFile(path)) return {Status::NotSupported, {}};
  std::optional<ExtractedContent> c = service_->openFile(path);
  if (!c) return {Status::Failed, {}};
  return {Status::Ok, *c};
}

ExtractionHelper::Reply InProcessExtractionHelper::openAttributes(const QString& path) {
  if (!service_) return {};
  std::optional<ExtractedContent> c = service_->openAttributes(path);
  if (!c) return {Status::Failed, {}};
  return {Status::Ok, *c};
}

ExtractionHelper::Reply InProcessExtractionHelper::openData(const QByteArray& data, const QString& url,
                                                           const QString& mimeType) {
  if (!service_) return {};
  std::optional<ExtractedContent> c = service_->openData(data, url, mimeType);
  if (!c) return {Status::Failed, {}};
  return {Status::Ok, *c};
}

}  // namespace orvix::robot
