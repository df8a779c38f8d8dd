/*
 * Turns saved web pages into a tree of resources and frame archives, and turns such a tree back
 * into a property list. The path functions go through archiveOfFile, which chooses the MHTML
 * splitter by extension and otherwise the property-list reader; both give a WebArchive, so lookups
 * and text extraction work alike on either. Decoding markup, converting it to text and embedding
 * images are left to callbacks of the current services table, and a callback that is not installed
 * leaves the result null, without text or unchanged. Unusable input comes back as an empty
 * optional or a null string.
 */
#include "extraction/web_archive.h"

#include <QFile>
#include <QVariantMap>

#include "extraction/extraction_services.h"
#include "extraction/reading_notes.h"
#include "platform/log.h"
#include "services/plist_value.h"
#include "storage/property_list.h"
#include "text/paths.h"

namespace orvix::extraction {
namespace {

// Bounds the recursion of archiveFrom. The outermost archive has depth 0, so depth 32 is still
// read and an archive at depth 33 is dropped.
constexpr int kMaximumDepth = 32;
constexpr qint64 kMaximumFileSize = 512LL << 20;

// Gives nothing when the value is no dictionary. A dictionary with missing or wrongly typed
// entries still gives a resource, with those fields left null.
std::optional<WebResource> resourceFrom(const QVariant& value) {
  if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = value.toMap();
  WebResource r;
  const QVariant data = map.value(QStringLiteral("WebResourceData"));
  if (data.typeId() == QMetaType::QByteArray) r.data = data.toByteArray();
  auto str = [&](const char* key) {
    const QVariant v = map.value(QLatin1String(key));
    // The type is tested first because QVariant would otherwise turn a number into a string. The
    // null string marks an absent key, and resourceValue relies on that to leave the key out
    // again.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
  };
  r.url = str("WebResourceURL");
  r.mimeType = str("WebResourceMIMEType");
  r.textEncodingName = str("WebResourceTextEncodingName");
  r.frameName = str("WebResourceFrameName");
  return r;
}

// Reads one archive and calls itself for the frames. Unusable subresources and frames are skipped
// one by one, without giving up the archive that holds them.
std::optional<WebArchive> archiveFrom(const QVariant& value, int depth) {
  if (depth > kMaximumDepth || value.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = value.toMap();
  WebArchive archive;
  archive.mainResource = resourceFrom(map.value(QStringLiteral("WebMainResource")));
  // A missing key gives an invalid QVariant, whose toList() is empty, so the loop does not run.
  for (const QVariant& v : map.value(QStringLiteral("WebSubresources")).toList()) {
    if (std::optional<WebResource> r = resourceFrom(v)) archive.subresources << *r;
  }
  for (const QVariant& v : map.value(QStringLiteral("WebSubframeArchives")).toList()) {
    if (std::optional<WebArchive> a = archiveFrom(v, depth + 1)) archive.subframeArchives << *a;
  }
  // A dictionary without any usable part is no archive. As this is tested after the frames were
  // read, an archive that held nothing but a frame beyond the depth limit is dropped too.
  if (!archive.mainResource && archive.subresources.isEmpty() && archive.subframeArchives.isEmpty()) {
    return std::nullopt;
  }
  return archive;
}

// The reverse of resourceFrom. A null string is left out while an empty one is written, and the
// data key is written even for empty data.
QVariantMap resourceValue(const WebResource& r) {
  QVariantMap map;
  map.insert(QStringLiteral("WebResourceData"), r.data);
  if (!r.url.isNull()) map.insert(QStringLiteral("WebResourceURL"), r.url);
  if (!r.mimeType.isNull()) map.insert(QStringLiteral("WebResourceMIMEType"), r.mimeType);
  if (!r.textEncodingName.isNull()) map.insert(QStringLiteral("WebResourceTextEncodingName"), r.textEncodingName);
  if (!r.frameName.isNull()) map.insert(QStringLiteral("WebResourceFrameName"), r.frameName);
  return map;
}

// The reverse of archiveFrom, but without a depth limit: a deeper tree built in memory is written
// whole, and reading it back cuts it.
QVariantMap archiveValue(const WebArchive& a) {
  QVariantMap map;
  if (a.mainResource) map.insert(QStringLiteral("WebMainResource"), resourceValue(*a.mainResource));
  if (!a.subresources.isEmpty()) {
    QVariantList list;
    for (const WebResource& r : a.subresources) list << resourceValue(r);
    map.insert(QStringLiteral("WebSubresources"), list);
  }
  if (!a.subframeArchives.isEmpty()) {
    QVariantList list;
    for (const WebArchive& sub : a.subframeArchives) list << archiveValue(sub);
    map.insert(QStringLiteral("WebSubframeArchives"), list);
  }
  return map;
}

// Accepts every "text/" type, style sheets and plain text included, and "application/" types by a
// word within them: "application/xhtml+xml" passes through "htm". The comparison minds case, which
// is why the MHTML reader lowers its types.
bool isMarkupMIMEType(const QString& m) {
  if (m.startsWith(QLatin1String("text/"))) return true;
  if (!m.startsWith(QLatin1String("application/"))) return false;
  for (const char* part : {"htm", "sgml", "xml", "rsd", "atom"}) {
    if (m.contains(QLatin1String(part))) return true;
  }
  return m.contains(QLatin1String("rdf")) || m.contains(QLatin1String("rss"));
}

// The same address under the other of http and https.
QString alternateResourceURL(const QString& url) {
  if (url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) return QStringLiteral("http://") + url.mid(8);
  if (url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) return QStringLiteral("https://") + url.mid(7);
  return {};
}

void dumpArchive(QString& out, const WebArchive& archive, const QString& indent) {
  if (archive.mainResource) {
    // One arg() call with all three values replaces the markers in a single pass, so a "%2" within
    // a URL is not taken for a marker.
    out += QStringLiteral("%1mainResource: %2 %3\n").arg(indent, archive.mainResource->mimeType, archive.mainResource->url);
  }
  const QString inner = indent + u'\t';
  for (const WebResource& r : archive.subresources) {
    out += QStringLiteral("%1subresource: %2 %3\n").arg(inner, r.mimeType, r.url);
  }
  for (const WebArchive& sub : archive.subframeArchives) dumpArchive(out, sub, inner);
}

// --- MHTML --------------------------------------------------------------------

// The value of a header field (case-insensitive name) in a header block;
// folded lines are joined.
QByteArray headerValue(const QList<QByteArray>& lines, const QByteArray& name) {
  for (const QByteArray& line : lines) {
    const qsizetype colon = line.indexOf(':');
    // A line without a colon, or with nothing before it, is no field. The first field with the
    // name wins.
    if (colon <= 0) continue;
    if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) return line.mid(colon + 1).trimmed();
  }
  return {};
}

// Splits at LF and drops a CR before it, so both line endings work. A line that begins with a
// space or tab is added to the one before; without that, a boundary parameter on a folded second
// line would not be found.
QList<QByteArray> headerLines(const QByteArray& block) {
  QList<QByteArray> lines;
  for (QByteArray line : block.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (!lines.isEmpty() && !line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
      lines.last() += ' ' + line.trimmed();
    } else {
      lines.append(line);
    }
  }
  return lines;
}

// A parameter of a structured header value ("boundary", "charset").
QByteArray parameter(const QByteArray& value, const QByteArray& name) {
  for (const QByteArray& part : value.split(';')) {
    // The first "=" divides name and value, so a value may hold more of them. The leading piece,
    // such as "multipart/related", has none and is skipped.
    const qsizetype eq = part.indexOf('=');
    if (eq <= 0) continue;
    if (part.left(eq).trimmed().compare(name, Qt::CaseInsensitive) != 0) continue;
    QByteArray v = part.mid(eq + 1).trimmed();
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    return v;
  }
  return {};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Example: "=C3=A9" gives the two bytes C3 A9, and "a=" at a line end followed by "b" gives "ab".
// The output is at most as long as the input, so the reserved room is enough.
QByteArray decodeQuotedPrintable(const QByteArray& in) {
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c != '=') {
      out += c;
      continue;
    }
    if (i + 1 < in.size() && (in[i + 1] == '\n' || in[i + 1] == '\r')) {  // soft line break
      ++i;
      if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
      continue;
    }
    // Needs two more bytes after the "=". A cut or malformed escape is not an error: the "=" is
    // copied below and the bytes after it follow as ordinary ones.
    if (i + 2 < in.size()) {
      const int h = hexValue(in[i + 1]), l = hexValue(in[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::optional<WebArchive> archiveOfFile(const QString& path) {
  QFile file(path);
  // The size is tested before readAll(), so a file above the limit is not loaded into memory.
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaximumFileSize) return std::nullopt;
  const QByteArray data = file.readAll();
  if (data.isEmpty()) return std::nullopt;
  if (isMimeHTMLFile(path)) return webArchiveFromMHTML(data);
  return WebArchive::fromData(data);
}

}  // namespace

std::optional<WebArchive> WebArchive::fromData(const QByteArray& data) {
  if (data.isEmpty()) return std::nullopt;
  // A non-empty text is the reason for refusing the data and completes the sentence of the note.
  // Data that passes here but does not parse, or is no archive, gives nothing without a note from
  // this function.
  if (const QString refusal = services::propertyListRefusal(data); !refusal.isEmpty()) {
    noteReading(ReadingNoteKind::Failed, QStringLiteral("its property list ") + refusal);
    return std::nullopt;
  }
  const std::optional<QVariant> plist = storage::propertyListFromData(data);
  if (!plist) return std::nullopt;
  return archiveFrom(*plist, 0);
}

QByteArray WebArchive::data() const { return storage::binaryPropertyListFromValue(archiveValue(*this)); }

QString documentSource(const WebResource& resource) {
  // The type is tested first, so the bytes of an image do not reach the markup decoder.
  if (!isMarkupMIMEType(resource.mimeType)) return {};
  const auto services = currentExtractionServicesPointer();
  if (!services->markupDataToString) return {};
  return services->markupDataToString(resource.data, resource.textEncodingName, 4, resource.url);
}

QString WebArchive::documentSource() const {
  // The qualified name is needed: within the class, the member of the same name hides the free
  // function.
  return mainResource ? extraction::documentSource(*mainResource) : QString();
}

QString WebArchive::baseURL() const { return mainResource ? mainResource->url : QString(); }

void WebArchive::appendSearchableTextTo(QString& text) const {
  if (mainResource) {
    const QString source = documentSource();
    const auto services = currentExtractionServicesPointer();
    // A main resource that is no markup has a null source and adds nothing, yet the frames below
    // are still visited.
    if (!source.isNull() && services->htmlToPlainText) {
      const QString plain = services->htmlToPlainText(source, {.reformat = true, .onlyBody = true});
      // The separator stands before each text, so the first one begins with it as well. An empty
      // but non-null conversion adds the separator alone.
      if (!plain.isNull()) text += QStringLiteral("\n\n") + plain;
    }
  }
  for (const WebArchive& sub : subframeArchives) sub.appendSearchableTextTo(text);
}

QString WebArchive::searchableText() const {
  // Starts empty but not null, so a caller can tell an archive without text from a file that could
  // not be read, for which searchableTextOfFile gives null.
  QString text(QLatin1String(""));
  appendSearchableTextTo(text);
  return text;
}

// Searches the main resource, then the subresources, then the frames depth first; the first match
// wins. The pointer refers into this archive and ends with it.
const WebResource* WebArchive::getSubresourceForURL(const QString& url) const {
  if (url.isEmpty()) return nullptr;
  const QString alternate = alternateResourceURL(url);
  // The alternate is null for schemes such as "cid:", and Qt compares a null string equal to an
  // empty one. Without the emptiness test, such a URL would match a resource that has no address.
  auto matches = [&](const WebResource& r) { return r.url == url || (!alternate.isEmpty() && r.url == alternate); };
  if (mainResource && matches(*mainResource)) return &*mainResource;
  for (const WebResource& r : subresources) {
    if (matches(r)) return &r;
  }
  for (const WebArchive& sub : subframeArchives) {
    if (const WebResource* r = sub.getSubresourceForURL(url)) return r;
  }
  return nullptr;
}

// Compares the address exactly, without the http/https alternate that getSubresourceForURL
// accepts. An outer archive is found before its frames.
const WebArchive* WebArchive::subArchiveForURL(const QString& url) const {
  if (url.isNull()) return nullptr;
  if (mainResource && mainResource->url == url) return this;
  for (const WebArchive& sub : subframeArchives) {
    if (const WebArchive* a = sub.subArchiveForURL(url)) return a;
  }
  return nullptr;
}

std::optional<WebArchive> WebArchive::fixedArchiveWithURL(const QString& url) const {
  if (url.isEmpty() || !mainResource) return std::nullopt;
  WebArchive copy = *this;
  // Only the copy's main resource changes; the subresources and frames keep their own addresses.
  copy.mainResource->url = url;
  return copy;
}

QByteArray WebArchive::fixedArchiveDataWithURL(const QString& url) const {
  const std::optional<WebArchive> fixed = fixedArchiveWithURL(url);
  return fixed ? fixed->data() : QByteArray();
}

QString WebArchive::sourceByEmbeddingImages(const QString& source, const QString& base) const {
  if (source.isNull()) return {};
  if (source.isEmpty()) return source;
  const auto services = currentExtractionServicesPointer();
  if (!services->embedImages) return source;
  // A null base means the archive's own URL, while an empty one is passed on as it is. The
  // callback captures this archive, so it may be called only while the archive lives.
  return services->embedImages(source, base.isNull() ? baseURL() : base,
                               [this](const QString& url) -> std::optional<std::pair<QString, QByteArray>> {
                                 const WebResource* r = getSubresourceForURL(url);
                                 if (!r) return std::nullopt;
                                 return std::make_pair(r->mimeType, r->data);
                               });
}

QString WebArchive::dump() const {
  QString out(QStringLiteral("\n"));
  dumpArchive(out, *this, QString(QLatin1String("")));
  logInfo(out);
  return out;
}

std::optional<WebArchive> webArchiveFromMHTML(const QByteArray& mhtml) {
  // The header ends at the first empty line. The CRLF form is looked for first, and the LF form
  // counts only when the data holds no CRLF one.
  const qsizetype headerEnd = mhtml.indexOf("\r\n\r\n") >= 0 ? mhtml.indexOf("\r\n\r\n") : mhtml.indexOf("\n\n");
  if (headerEnd <= 0) return std::nullopt;
  const QList<QByteArray> top = headerLines(mhtml.left(headerEnd));
  const QByteArray boundary = parameter(headerValue(top, "Content-Type"), "boundary");
  if (boundary.isEmpty()) return std::nullopt;
  const QByteArray delimiter = "--" + boundary;
  WebArchive archive;
  // The search starts behind the header, so text within the header is not taken for a delimiter.
  qsizetype pos = mhtml.indexOf(delimiter, headerEnd);
  while (pos >= 0) {
    qsizetype start = pos + delimiter.size();
    if (mhtml.mid(start, 2) == "--") break;  // closing delimiter
    const qsizetype next = mhtml.indexOf(delimiter, start);
    // Parts read before the cut are kept: data that ends within its third part still gives the
    // first two.
    if (next < 0) break;  // a part without its end: damaged or cut
    QByteArray part = mhtml.mid(start, next - start);
    const qsizetype sep = part.indexOf("\r\n\r\n") >= 0 ? part.indexOf("\r\n\r\n") : part.indexOf("\n\n");
    if (sep < 0) return std::nullopt;
    const qsizetype bodyStart = sep + (part.mid(sep, 4) == "\r\n\r\n" ? 4 : 2);
    // The part begins with the line break that ended the delimiter line; trimming removes it.
    const QList<QByteArray> headers = headerLines(part.left(sep).trimmed());
    QByteArray body = part.mid(bodyStart);
    // The last line break belongs to the delimiter that follows, not to the body, so exactly one
    // is removed.
    if (body.endsWith("\r\n")) body.chop(2);
    else if (body.endsWith('\n')) body.chop(1);
    const QByteArray encoding = headerValue(headers, "Content-Transfer-Encoding").toLower();
    if (encoding == "base64") {
      // The encoded text is wrapped into lines, and the strict decoder would stop at the breaks.
      // All white space is therefore taken out first; another foreign character rejects the whole
      // archive.
      auto decoded = QByteArray::fromBase64Encoding(body.simplified().replace(' ', ""), QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) return std::nullopt;
      body = *decoded;
    } else if (encoding == "quoted-printable") {
      body = decodeQuotedPrintable(body);
    }
    const QByteArray type = headerValue(headers, "Content-Type");
    WebResource resource;
    resource.data = body;
    // "Text/HTML; charset=utf-8" becomes "text/html". split() gives at least one piece, so first()
    // holds even when the field is missing.
    resource.mimeType = QString::fromLatin1(type.split(';').first().trimmed().toLower());
    const QByteArray charset = parameter(type, "charset");
    resource.textEncodingName = charset.isEmpty() ? QString() : QString::fromLatin1(charset);
    resource.url = QString::fromUtf8(headerValue(headers, "Content-Location"));
    if (!archive.mainResource) {
      // Only the main resource gets this assumption; a subresource without a charset keeps a null
      // encoding name.
      if (resource.textEncodingName.isEmpty() && resource.mimeType.startsWith(QLatin1String("text/"))) {
        resource.textEncodingName = QStringLiteral("UTF-8");
      }
      archive.mainResource = resource;
    } else if (!resource.url.startsWith(QLatin1String("cid:"))) {
      archive.subresources.append(resource);
    }
    // The delimiter that ended this part also opens the next one.
    pos = next;
  }
  if (!archive.mainResource) return std::nullopt;
  return archive;
}

QStringList webArchiveFileTypes() { return {"webarchive", "WEBARCHIVE"}; }

bool isWebArchiveExtension(const QString& extension) {
  return extension.compare(QLatin1String("webarchive"), Qt::CaseInsensitive) == 0;
}

bool isWebArchiveFile(const QString& path) { return isWebArchiveExtension(text::pathExtension(path)); }

bool isMimeHTMLExtension(const QString& extension) {
  return extension.compare(QLatin1String("mht"), Qt::CaseInsensitive) == 0 ||
         extension.compare(QLatin1String("mhtml"), Qt::CaseInsensitive) == 0;
}

bool isMimeHTMLFile(const QString& path) { return isMimeHTMLExtension(text::pathExtension(path)); }

QString documentSourceOfFile(const QString& path, QString* baseURL) {
  const std::optional<WebArchive> archive = archiveOfFile(path);
  // The pointer is written on failure too, with null, so no earlier value of the caller's remains.
  if (baseURL) *baseURL = archive ? archive->baseURL() : QString();
  return archive ? archive->documentSource() : QString();
}

QString searchableTextOfFile(const QString& path, QString* baseURL, QString* source) {
  const std::optional<WebArchive> archive = archiveOfFile(path);
  if (baseURL) *baseURL = archive ? archive->baseURL() : QString();
  // The source is decoded here and again within searchableText(); passing no pointer saves the
  // first decoding.
  if (source) *source = archive ? archive->documentSource() : QString();
  return archive ? archive->searchableText() : QString();
}

}  // namespace orvix::extraction
