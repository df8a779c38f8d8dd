/*
 * Moves URLs, text, pictures and row indexes in and out of a QMimeData, one MIME type per form of
 * the content. A reader goes through the types it accepts in a fixed order of preference, decodes
 * the first one present and answers null, nullopt or false when nothing fits. A writer checks its
 * input, and encodes RTF or TIFF, before it clears the object, so a refused call leaves the old
 * content in place. Nothing is kept between calls: the find string lives in the Defaults handed
 * in, and setClipboardMimeData is the last step, after which the data belongs to the clipboard.
 */
#include "app/results/pasteboard_support.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <algorithm>

#include "formats/markdown/markdown_conversions.h"
#include "platform/log.h"
#include "services/defaults.h"
#include "services/internet_locations.h"
#include "services/property_list.h"
#include "text/attributed/rtf_reader.h"
#include "text/attributed/html_writer.h"
#include "text/attributed/rtf_writer.h"
#include "text/paths.h"
#include "web/urls/url.h"
#include "web/urls/url_construction.h"
#include "web/url_strings/url_scheme_predicates.h"
#include "web/urls/url_string_parts.h"

namespace orvix::app {

namespace {

const QString kFindStringKey = QStringLiteral("NSPasteboardFindString");
const QString kDontSetFindPboardKey = QStringLiteral("DontSetFindPboard");

QString mime(const char* type) { return QString::fromLatin1(type); }

// The first type of the list that the data holds; null when none.
QString firstAvailable(const QMimeData* data, std::initializer_list<const char*> types) {
  // Callers such as containsURL and stringFromPasteboard pass their pointer on unchecked and rely
  // on this test for null data.
  if (!data) return {};
  // The order of the list is the order of preference, not the order in which the data offers its
  // types.
  for (const char* t : types) {
    if (data->hasFormat(QLatin1String(t))) return QString::fromLatin1(t);
  }
  return {};
}

// Does not test for null data, so each caller has to do that first.
QString utf8(const QMimeData* data, const QString& type) { return QString::fromUtf8(data->data(type)); }

// text/x-moz-url is UTF-16 (little-endian, as Mozilla writes it) with the
// URL and the name on two lines; plain UTF-8 is accepted too.
QStringList mozURLLines(const QMimeData* data) {
  const QByteArray bytes = data->data(mime(kMimeMozURL));
  QString text;
  // A zero second byte means the first UTF-16 unit is below U+0100, as in any web address: "ht" is
  // 68 00 74 00 in UTF-16 but 68 74 in UTF-8. An odd length cannot be UTF-16 and goes to the UTF-8
  // branch.
  if (bytes.size() >= 2 && bytes.size() % 2 == 0 && (bytes[1] == '\0' || bytes.startsWith("\xff\xfe"))) {
    text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  } else {
    text = QString::fromUtf8(bytes);
  }
  // A terminating NUL would otherwise stay at the end of the last line and become part of the name
  // or the URL.
  text.remove(u'\0');
  // There is at least one element, even for empty text; a second one exists only when a line feed
  // was found, which URLName checks.
  return text.split(u'\n');
}

QByteArray mozURLBytes(const QString& url, const QString& name) {
  const QString text = url + u'\n' + name;
  // The size is counted in bytes, two per UTF-16 unit: "a", a line feed and "b" give 6. No byte
  // order mark or terminator is written. The constructor copies the bytes, so they outlive the
  // local text.
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// The URIs of a text/uri-list, comments and blank lines left out.
QStringList uriList(const QMimeData* data) {
  QStringList uris;
  for (QString line : utf8(data, mime(kMimeURIList)).split(u'\n')) {
    // Lines of a URI list end in CR LF; after the split at LF, trimming takes off the CR that
    // would otherwise stick to the URI.
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    uris << line;
  }
  return uris;
}

QString stringOrPath(const QUrl& url) {
  return url.isLocalFile() ? url.toLocalFile() : QString::fromUtf8(url.toEncoded());
}

QString displayStringOf(const QUrl& url) {
  if (url.isLocalFile()) return url.toLocalFile();
  return web::displayString(web::URL::fromString(QString::fromUtf8(url.toEncoded())));
}

void clearData(QMimeData* data) { data->clear(); }

}  // namespace

QStringList resultMimeTypes() {
  // A single titled URL is written in all five of these types; a list of several has no
  // text/uri-list and no text/x-moz-url.
  return {mime(kMimeURIList), mime(kMimePlainText), mime(kMimeMozURL), mime(kMimeURLsWithTitles),
          mime(kMimeMarkdown)};
}

// ---- the find string ----

bool useFindPboard(services::Defaults& defaults) {
  constexpr bool kHasFindPasteboard = false;  // X11 and Wayland have none
  // The constant comes first, so the setting is not even read while it is false.
  return kHasFindPasteboard && !defaults.boolForKey(kDontSetFindPboardKey, false);
}

QString findPboardString(services::Defaults& defaults) { return defaults.stringForKey(kFindStringKey); }

void copyToFindPboard(const QString& string, services::Defaults& defaults) {
  defaults.setString(string, kFindStringKey);
}

void clearFindPboard(services::Defaults& defaults) { defaults.setValue(QVariant(), kFindStringKey); }

// ---- readers ----

bool availableType(const QMimeData* data, const QString& type) {
  return data && !type.isNull() && data->hasFormat(type);
}

// Tells only that the type is present. URLName can still answer null, when there is no second line
// or the name is a data URL.
bool containsURLName(const QMimeData* data) { return data && data->hasFormat(mime(kMimeMozURL)); }

QString URLName(const QMimeData* data) {
  if (!containsURLName(data)) return {};
  const QStringList lines = mozURLLines(data);
  if (lines.size() < 2) return {};
  const QString name = lines[1];
  if (web::isDataStringURL(name)) return {};
  return name;
}

bool containsURL(const QMimeData* data) {
  return !firstAvailable(data, {kMimeURIList, kMimeMozURL, kMimeURLPlist}).isNull();
}

QString getURL(const QMimeData* data, bool filePath) {
  if (!data) return {};
  if (filePath) {
    // Only the first entry of the URI list counts here: if it is a web address the answer is null,
    // even when a local file follows.
    if (!data->hasFormat(mime(kMimeURIList))) return {};
    const QStringList uris = uriList(data);
    if (uris.isEmpty()) return {};
    const QUrl url(uris.first());
    return url.isLocalFile() ? url.toLocalFile() : QString();
  }
  const QString type = firstAvailable(data, {kMimeURIList, kMimeMozURL, kMimeURLPlist});
  if (type.isNull()) return {};
  // Only the private type carries a property list; the others are text.
  if (type == QLatin1String(kMimeURIList)) {
    const QStringList uris = uriList(data);
    return uris.isEmpty() ? QString() : uris.first();
  }
  if (type == QLatin1String(kMimeMozURL)) return mozURLLines(data).value(0);
  // Data that does not parse as a property list is taken as the URL's plain text.
  std::optional<QVariant> value = services::propertyListFromData(data->data(type));
  if (!value) return utf8(data, type);
  QVariant v = *value;
  if (v.typeId() == QMetaType::QVariantList) {
    const QVariantList list = v.toList();
    if (list.size() == 1) {
      v = list[0];
    } else if (list.size() == 2 && list[1].toString().isEmpty() && list[1].typeId() != QMetaType::QVariantList) {
      v = list[0];
    }
  }
  // A list that was not unwrapped is still a list here, so a URL with a base falls through to the
  // log.
  if (v.typeId() == QMetaType::QString) return v.toString();
  logMessage(LogLevel::Plain, QStringLiteral("Unsupported URL data (%1): %2")
                                  .arg(type, QString::fromUtf8(services::xmlPropertyListFromValue(*value)).simplified()));
  return {};
}

QString URL(const QMimeData* data) { return getURL(data, false); }

bool containsURLs(const QMimeData* data) {
  if (!data) return false;
  if (containsURL(data)) return true;
  const QString type = firstAvailable(data, {kMimeURLsWithTitles, kMimePlainText});
  if (type.isNull()) return false;
  // The list of titles is taken at its word, without parsing it; plain text has to yield a valid
  // location first.
  if (type == QLatin1String(kMimeURLsWithTitles)) return true;
  const QString location = web::possibleInternetLocation(data->text());
  return !location.isEmpty() && web::URLWithStringOrPath(location).isValid();
}

bool containsFileURL(const QMimeData* data) { return !fileURLPath(data).isNull(); }

QString fileURLPath(const QMimeData* data) { return getURL(data, true); }

QString stringFromPasteboard(const QMimeData* data) {
  const QString type = firstAvailable(data, {kMimePlainText, kMimeTabularText, kMimeHTML});
  if (type.isNull()) return {};
  // HTML is returned as its source, tags included; nothing is converted to plain text.
  return type == QLatin1String(kMimePlainText) ? data->text() : utf8(data, type);
}

std::optional<text::AttributedString> attributedStringFromPasteboard(const QMimeData* data) {
  if (!availableType(data, mime(kMimeRTF))) return std::nullopt;
  return text::readRTF(data->data(mime(kMimeRTF)));
}

std::optional<QList<QUrl>> URLsFromPasteboard(const QMimeData* data, const QString& type) {
  if (!data || type.isNull()) return std::nullopt;
  if (type == QLatin1String(kMimeURIList)) {
    // File names: the addresses of the internet-location files among them.
    const QStringList uris = uriList(data);
    // The first entry decides for the whole list. If it is a local file, the rest are treated as
    // files too, and a web address among them has an empty local path and is skipped.
    if (!uris.isEmpty() && QUrl(uris.first()).isLocalFile()) {
      QList<QUrl> urls;
      for (const QString& uri : uris) {
        const QString path = QUrl(uri).toLocalFile();
        if (path.isEmpty() || !services::isInternetLocationFile(path)) continue;
        const QString address = services::resolveInternetLocation(path);
        if (!address.isEmpty() && QUrl(address).isValid()) urls << QUrl(address);
      }
      // Files with no internet location among them give an empty list, not nullopt.
      return urls;
    }
    const QString url = getURL(data, false);
    if (url.isEmpty()) return std::nullopt;
    return QList<QUrl>{QUrl(url)};
  }
  if (type == QLatin1String(kMimePlainText)) {
    if (!data->hasText()) return std::nullopt;
    const QString location = web::possibleInternetLocation(data->text());
    if (location.isEmpty()) return std::nullopt;
    const web::URL url = web::URLWithStringOrPath(location);
    if (!url.isValid()) return std::nullopt;
    return QList<QUrl>{QUrl(url.absoluteString())};
  }
  return std::nullopt;
}

// ---- writers ----

bool copyURLToPasteboard(const QUrl& url, const QString& title, QMimeData* data) {
  if (!data || !url.isValid()) return false;
  const QString s = QString::fromUtf8(url.toEncoded());
  const QString t = title.isEmpty() ? displayStringOf(url) : title;
  const QString markdownTitle = markdownLinkText(t);
  clearData(data);
  data->setText(stringOrPath(url));
  data->setData(mime(kMimeURIList), (s + QStringLiteral("\r\n")).toUtf8());
  // Only this type's name goes through stringByCreatingFilename; the property list below keeps the
  // title as given.
  data->setData(mime(kMimeMozURL), mozURLBytes(s, text::stringByCreatingFilename(t)));
  data->setData(mime(kMimeURLsWithTitles),
                services::xmlPropertyListFromValue(QVariantList{QVariantList{s}, QVariantList{t}}));
  data->setData(mime(kMimeMarkdown), QStringLiteral("[%1](%2)").arg(markdownTitle, s).toUtf8());
  return true;
}

bool copyURLToPasteboard(const QUrl& url, QMimeData* data) {
  if (!data || !url.isValid()) return false;
  clearData(data);
  data->setText(stringOrPath(url));
  data->setData(mime(kMimeURIList), (QString::fromUtf8(url.toEncoded()) + QStringLiteral("\r\n")).toUtf8());
  return true;
}

bool copyURLsToPasteboard(const QList<QUrl>& urls, const QStringList& titles, QMimeData* data) {
  if (!data || urls.isEmpty()) return false;
  // A missing first title arrives as a null string, which the single-URL writer replaces with the
  // display string.
  if (urls.size() == 1) return copyURLToPasteboard(urls.first(), titles.value(0), data);
  QVariantList strings, names;
  QString plain, markdown;
  for (qsizetype i = 0; i < urls.size(); ++i) {
    const QUrl& url = urls[i];
    const QString s = QString::fromUtf8(url.toEncoded());
    // Titles pair with URLs by position: with three URLs and two titles, the third URL gets its
    // display string.
    const QString t = titles.size() > i ? titles[i] : displayStringOf(url);
    strings << s;
    names << t;
    plain += stringOrPath(url) + u'\n';
    markdown += QStringLiteral("[%1](%2)\n").arg(markdownLinkText(t), s);
  }
  clearData(data);
  data->setData(mime(kMimeURLsWithTitles), services::xmlPropertyListFromValue(QVariantList{strings, names}));
  data->setText(plain);
  data->setData(mime(kMimeMarkdown), markdown.toUtf8());
  return true;
}

bool writeFilePaths(const QStringList& paths, QMimeData* data) {
  if (!data || paths.isEmpty()) return false;
  clearData(data);
  QList<QUrl> urls;
  // fromLocalFile keeps "#" and "?" as parts of the path; parsed as URL text they would begin a
  // fragment or a query.
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  data->setUrls(urls);
  return true;
}

bool copyStringToPasteboard(const QString& string, const QString& type, QMimeData* data) {
  // An empty string that is not null passes and is written.
  if (!data || string.isNull() || type.isNull()) return false;
  clearData(data);
  if (type == QLatin1String(kMimeTabularText)) {
    data->setData(type, string.toUtf8());
    data->setText(string);
  } else if (type == QLatin1String(kMimePlainText)) {
    data->setText(string);
  } else {
    data->setData(type, string.toUtf8());
  }
  return true;
}

bool copyAttributedStringToPasteboard(const text::AttributedString& string, QMimeData* data) {
  if (!data) return false;
  const QByteArray rtf = text::writeRTF(string);
  if (rtf.isEmpty()) return false;
  clearData(data);
  data->setData(mime(kMimeRTF), rtf);
  data->setHtml(QString::fromUtf8(text::writeHTML(string)));
  // Takes out the characters that stand for attachments, which mean nothing in plain text. The
  // removal works on a copy, as the argument is const.
  data->setText(QString(string.string()).remove(QChar(text::AttachmentCharacter)));
  return true;
}

bool copyImageToPasteboard(const QImage& image, QMimeData* data) {
  if (!data || image.isNull()) return false;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "tiff");
  writer.setCompression(1);  // LZW
  if (!writer.write(image) || bytes.isEmpty()) return false;
  clearData(data);
  data->setData(mime(kMimeTIFF), bytes);
  return true;
}

bool writeIndexesToPasteboard(const std::vector<uint64_t>& indexes, const QString& type, QMimeData* data) {
  if (!data || indexes.empty() || type.isNull()) return false;
  std::vector<uint64_t> sorted = indexes;
  // unique drops only neighbouring duplicates, so the sort has to come first: 5, 2, 5 becomes 2,
  // 5, 5 and then 2, 5.
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  QVariantList list;
  for (uint64_t i : sorted) list << QVariant::fromValue(qint64(i));
  clearData(data);
  data->setData(type, services::xmlPropertyListFromValue(list));
  return true;
}

std::optional<std::vector<uint64_t>> readIndexesFromPasteboard(const QMimeData* data, const QString& type) {
  if (!availableType(data, type)) return std::nullopt;
  const std::optional<QVariant> value = services::propertyListFromData(data->data(type));
  if (!value || value->typeId() != QMetaType::QVariantList) return std::nullopt;
  std::vector<uint64_t> indexes;
  for (const QVariant& v : value->toList()) {
    bool ok = false;
    const qint64 i = v.toLongLong(&ok);
    // One entry that is negative or no number rejects the whole list, so a caller never gets part
    // of a selection.
    if (!ok || i < 0) return std::nullopt;
    indexes.push_back(uint64_t(i));
  }
  // The order is that of the stored list; nothing is sorted or made unique on reading.
  return indexes;
}

QString fileTypeForPboardType(const QString& type) {
  static const std::pair<const char*, const char*> kTable[] = {
      {kMimeTIFF, "tiff"},      {kMimePNG, "png"},   {"image/jp2", "jp2"},        {"image/jpeg", "jpg"},
      {"image/webp", "webp"},   {"image/avif", "avif"}, {kMimePDF, "pdf"},       {"application/postscript", "ps"},
      {kMimeHTML, "html"},      {kMimeRTF, "rtf"},   {kMimePlainText, "txt"},     {kMimeTabularText, "csv"},
      {kMimeVCard, "vcf"},      {kMimeURIList, "url"}, {kMimeMozURL, "url"},      {kMimeURLPlist, "url"},
      {"multipart/related", "webarchive"},
  };
  for (const auto& [t, extension] : kTable) {
    // The match is exact, so a type with a parameter such as a charset finds no extension.
    if (type == QLatin1String(t)) return QString::fromLatin1(extension);
  }
  return {};
}

QString markdownLinkText(const QString& s) {
  // A line end inside the brackets would end the link's paragraph.
  QString line = s;
  // Each character is replaced on its own, so CR LF becomes two blanks.
  line.replace(u'\r', u' ').replace(u'\n', u' ');
  return formats::stringByConvertingCharactersToMarkdown(line);
}

void setClipboardMimeData(QMimeData* data) {
  if (!data) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    // The caller has given the object up in either case, so it is freed here when no clipboard can
    // take it. It must not be used after this call.
    delete data;
    return;
  }
  clipboard->setMimeData(data, QClipboard::Clipboard);
}

}  // namespace orvix::app
