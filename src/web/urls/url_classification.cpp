/*
 * Answers yes-or-no and lookup questions about file extensions, HTTP and loading error codes,
 * URLs, file attributes and MIME types. Extension lists are kept in tables grouped by length, from
 * which the larger lists are joined and the tests by length are served. The URL tests rest on the
 * scheme comparison and on isLocalHost(), and the broader ones are built from the narrower ones.
 * MIMETypeForExtension() asks the desktop's MIME database first and falls back on the extension
 * tests. Nothing here opens a network connection, but the tests for loadable and existing files
 * and the resource values query the file system.
 */
#include "web/urls/url_classification.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

#include "services/image_file_types.h"
#include "text/character_classes.h"
#include "text/character_tables.h"
#include "text/substring_search.h"
#include "web/urls/host_lists.h"
#include "web/urls/substring_set.h"

namespace orvix::web {

namespace {

QStringList listOf(std::initializer_list<const char*> items) {
  QStringList out;
  out.reserve(qsizetype(items.size()));
  for (const char* item : items) out.append(QString::fromLatin1(item));
  return out;
}

// The digit in each name is the length of its entries. isMultimediaType() picks the list by that
// length, so an entry placed in the wrong list would not be found by it. These lists are filled
// during static initialisation, so static initialisers in other files must not rely on them.
const QStringList kMultimedia2 = listOf({"ra", "rm", "qt", "au", "dv", "ts"});
const QStringList kMultimedia3 = listOf(
    {"avi", "vfw", "swf", "swa", "viv", "ram", "wmv", "wma", "asf", "asx", "wvx", "mov", "mqv", "mpe", "mpm", "mpa",
     "mpv", "m1v", "m1a", "m1s", "m15", "m2v", "m2a", "m3u", "m75", "mpg", "mp2", "mp3", "m4a", "m4b", "m4v", "mp4",
     "m4p", "aif", "wav", "snd", "mid", "rmi", "3gp", "3g2", "flc", "bwf", "pls", "cel", "gsm", "dvd", "qht", "amr",
     "aac", "sdp", "atr", "dif", "sdv", "sd2", "smf", "smi", "caf", "kar", "amc", "qtz", "flv", "fid", "f4v"});
const QStringList kMultimedia4 = listOf({"moov", "mpeg", "mpv2", "mpga", "divx", "aiff", "aifc", "midi", "3gpp", "3gp2",
                                         "qtpf", "adts", "skin", "smil", "rtsp", "cdda", "qhtm", "rmvb", "webm", "m3u8",
                                         "mjpg"});
const QStringList kMultimedia5 = listOf({"movie"});

// Grouped by length like the multimedia lists, for isArchiveType(). "smi" stands in both families,
// so both tests accept it.
const QStringList kArchive2 = listOf({"gz", "bz", "7z"});
const QStringList kArchive3 = listOf({"tgz", "tar", "tbz", "bz2", "bin", "hqx", "sit", "zip", "jar", "dmg", "smi",
                                      "img", "lha", "lzh", "iso", "rar", "arj"});
const QStringList kArchive4 = listOf({"sitx", "gzip", "bzip"});
const QStringList kArchive5 = listOf({"bzip2", "bzip5"});
const QStringList kArchive7 = listOf({"torrent"});

bool containsNoCase(const QStringList& list, const QString& s) { return text::containsStringNoCase(list, s); }

// Compares exactly, so the caller must pass lower-case text; isMultimediaType() maps its argument
// first.
bool inColumn(std::initializer_list<const char*> column, const QString& lower) {
  for (const char* e : column)
    if (lower == QLatin1String(e)) return true;
  return false;
}

// Maps each UTF-16 unit to one unit, so the length stays the same and the caller can still choose
// by size.
QString mappedLower(const QString& s) {
  QString out = s;
  const text::ConversionTable lower = text::initLowerCharsTable();
  for (QChar& c : out) c = QChar(lower[c.unicode()]);
  return out;
}

bool schemeIs(const URL& url, std::initializer_list<const char16_t*> schemes) {
  for (const char16_t* s : schemes)
    if (url.hasScheme(s)) return true;
  return false;
}

// The added dot makes the match end at a label: "mobile.twitter.com" belongs to "twitter.com",
// "nottwitter.com" does not.
bool endsWithLabel(const QString& host, const QString& domain) {
  return host == domain || host.endsWith(u'.' + domain);
}

}  // namespace

// The spreadsheet and presentation types are in the list whatever the flags say; each flag adds
// its own group. With pdf alone the result has 11 + 1 = 12 entries. The richText flag has no
// effect here, binaryFileTypes() deals with it.
QStringList officeTypes(const DocumentTypes& types) {
  const bool msWord = types.msWord, openOffice = types.openOffice, starOffice = types.starOffice;
  const bool wordPerfect = types.wordPerfect, pdf = types.pdf, postScript = types.postScript;
  QStringList out = listOf({"xls", "xlsx", "xla", "xlc", "xlm", "xlt", "xlw", "pps", "pot", "ppt", "pptx"});
  if (msWord) out += listOf({"word", "doc", "docm", "docx", "dot", "dotm", "dotx"});
  if (openOffice) out += listOf({"odt", "ott"});
  if (starOffice) out += listOf({"stw", "sxw"});
  if (wordPerfect) out += listOf({"wpd"});
  if (pdf) out += listOf({"pdf"});
  if (postScript) out += listOf({"postscript", "ps", "eps", "ai"});
  return out;
}

// The full list with each flag set, built on the first call and then shared; the reference stays
// valid until the program's statics are destroyed.
const QStringList& officeTypes() {
  static const QStringList list = officeTypes({.msWord = true,
                                               .openOffice = true,
                                               .starOffice = true,
                                               .wordPerfect = true,
                                               .pdf = true,
                                               .postScript = true});
  return list;
}

const QStringList& imageTypes() {
  static const QStringList list = listOf({"jpeg", "jpe", "jpg", "jfif", "ief", "gif", "png", "bmp", "tiff", "tif",
                                          "ras", "cmx", "ico", "pnm", "pbm", "pgm", "ppm", "rgb", "xbm", "xwd", "cod",
                                          "webp"});
  return list;
}

// Joined anew on each call, unlike the lists returned by reference, so a caller with many lookups
// should use isMultimediaType().
QStringList multimediaTypes() {
  QStringList out;
  out.reserve(128);
  out << kMultimedia2 << kMultimedia3 << kMultimedia4 << kMultimedia5;
  return out;
}

const QStringList& markupTypes() {
  static const QStringList list =
      listOf({"sgm", "sgml", "dtd", "xml", "xsl", "xslt", "xbl", "ent", "wml", "opml", "plist", "sdef", "idata",
              "xmloutline", "rss", "rdf", "rsd", "tbx", "qfilter", "xsd", "wsdl", "dita", "ditamap", "ditaval", "opf"});
  return list;
}

const QStringList& richTextTypes() {
  static const QStringList list = listOf({"rtf", "rtfd"});
  return list;
}

// "sparseimage" has no table of its own, so it is named here and again in isArchiveType(); a
// change must reach both places.
QStringList archiveTypes() {
  QStringList out;
  out.reserve(64);
  out << kArchive2 << kArchive3 << kArchive4 << kArchive5 << kArchive7 << QStringLiteral("sparseimage");
  return out;
}

const QStringList& executableTypes() {
  static const QStringList list = listOf({"class", "exe"});
  return list;
}

// May hold an entry twice, such as "smi" from the multimedia and the archive lists. That does not
// matter for a membership test, but the size is not a count of distinct types.
QStringList binaryFileTypes(const DocumentTypes& types) {
  QStringList out;
  out.reserve(256);
  out << imageTypes() << multimediaTypes() << archiveTypes() << executableTypes() << officeTypes(types);
  // Rich text is added here because officeTypes() does not look at this flag.
  if (types.richText) out << richTextTypes();
  out << QStringLiteral("dat");
  return out;
}

const QStringList& binaryFileTypes() {
  static const QStringList list = binaryFileTypes({.richText = true,
                                                   .msWord = true,
                                                   .openOffice = true,
                                                   .starOffice = true,
                                                   .wordPerfect = true,
                                                   .pdf = true,
                                                   .postScript = true});
  return list;
}

// Walks the whole joined list without regard to case, so unlike isMultimediaType() and
// isArchiveType() it does not narrow the search by length first.
bool isBinaryFileType(const QString& e) { return containsNoCase(binaryFileTypes(), e); }
bool isImageType(const QString& e) { return containsNoCase(imageTypes(), e); }
bool isMarkupType(const QString& e) { return containsNoCase(markupTypes(), e); }
bool isRichTextType(const QString& e) { return containsNoCase(richTextTypes(), e); }
bool isOfficeType(const QString& e) { return containsNoCase(officeTypes(), e); }
bool isExecutableType(const QString& e) { return containsNoCase(executableTypes(), e); }

// The length selects one short list, so "mp3" is compared with the three-letter entries only. An
// empty extension, or one longer than five characters, is refused without a search.
bool isMultimediaType(const QString& e) {
  switch (e.size()) {
    case 2: return containsNoCase(kMultimedia2, e);
    case 3: return containsNoCase(kMultimedia3, e);
    case 4: return containsNoCase(kMultimedia4, e);
    case 5: return containsNoCase(kMultimedia5, e);
    default: return false;
  }
}

bool isArchiveType(const QString& e) {
  switch (e.size()) {
    case 2: return containsNoCase(kArchive2, e);
    case 3: return containsNoCase(kArchive3, e);
    case 4: return containsNoCase(kArchive4, e);
    case 5: return containsNoCase(kArchive5, e);
    case 7: return containsNoCase(kArchive7, e);
    case 11: return e.compare(QLatin1String("sparseimage"), Qt::CaseInsensitive) == 0;
    default: return false;
  }
}

// Sorts extensions into audio, video and embedded, and accepts one if a requested column holds it.
// These columns are separate from the kMultimedia lists: "dv" is in kMultimedia2 but in no column
// here, so a new type has to be entered in both places if both tests should know it.
bool isMultimediaType(const QString& e, const MultimediaColumns& columns) {
  const bool audio = columns.audio, video = columns.video, embedded = columns.embedded;
  const QString x = mappedLower(e);
  switch (x.size()) {
    case 2:
      // Two-letter types exist only as audio or video, so a request for embedded types alone ends
      // here.
      if (!audio && !video) return false;
      return (audio && inColumn({"ra", "au"}, x)) || (video && inColumn({"rm", "qt", "ts"}, x));
    case 3:
      return (audio && inColumn({"ram", "wma", "mp3", "m3u", "m4a", "mpa", "m4p", "aif", "m2a", "wav", "snd", "mid",
                                 "rmi"},
                                x)) ||
             (video && inColumn({"mp2", "mpe", "wmv", "asf", "asx", "mov", "avi", "m1v", "mp4", "m2v", "mpg", "3g2",
                                 "flc", "wvx", "flv", "m4v", "f4v", "fid"},
                                x)) ||
             (embedded && inColumn({"swf", "viv"}, x));
    case 4:
      if (!audio && !video) return false;
      return (audio && inColumn({"aifc", "aiff", "mpga", "midi", "flac"}, x)) ||
             (video && inColumn({"mpeg", "divx", "moov", "mpv2", "rmvb", "webm", "3gpp", "3gp2", "m3u8"}, x));
    case 5:
      return video && x == QLatin1String("movie");
    default:
      return false;
  }
}

// 200 is okay, 201 to 206 are not, and 207 is again. 0 passes too, which is the value
// HTTPStatusCodeForNSURLError() gives when there is no error.
bool isHTTPStatusCodeOkay(int64_t code) { return code < 300 && !(code >= 201 && code <= 206); }

// Codes after which the same request may succeed later. 408 is also what
// HTTPStatusCodeForNSURLError() makes of error -1001, so a loading error converted that way counts
// as temporary here too.
bool isHTTPStatusCodeTemporaryError(int64_t code) {
  switch (code) {
    case 307: case 408: case 429: case 500: case 502: case 503: case 504: case 507: case 509: case 510:
      return true;
    default:
      return false;
  }
}

// Looks at the code alone, not at the error's domain. 0 stands for a null pointer, for no error
// and for a code without a counterpart, and isHTTPStatusCodeOkay() accepts 0, so a caller must
// test the error itself to tell these cases apart.
int64_t HTTPStatusCodeForNSURLError(const Error* error) {
  if (!error || !error->isError()) return 0;
  switch (error->code) {
    case -1102: return 403;
    case -1100: return 404;
    case -1014: return 204;
    case -1013: case -1012: return 401;
    case -1010: case -1007: return 302;
    case -1001: return 408;
    default: return 0;
  }
}

// Of these codes only -1001 has an HTTP counterpart above; the others become 0 there. Test the
// error with this function before converting it, or that knowledge is lost.
bool isTemporaryNSURLError(const Error* error) {
  if (!error || !error->isError()) return false;
  switch (error->code) {
    case -1011: case -1009: case -1005: case -1004: case -1001: return true;
    default: return false;
  }
}

// bits is a sum of flags: 1 for http and https, 2 for ftp and ftps, 4 for feed. With 5 the schemes
// http, https and feed pass and ftp does not; with 3 feed is refused. A null scheme, as a relative
// reference has, matches nothing.
bool isScheme(const QString& scheme, unsigned bits) {
  if (scheme.isNull()) return false;
  auto is = [&](const char* s) { return scheme.compare(QLatin1String(s), Qt::CaseInsensitive) == 0; };
  if ((bits & 1) && (is("http") || is("https"))) return true;
  if ((bits & 2) && (is("ftp") || is("ftps"))) return true;
  if (bits >= 4 && is("feed")) return true;
  return false;
}

bool isLocalHost(const QString& host) {
  if (host.isEmpty()) return true;
  constexpr auto CI = Qt::CaseInsensitive;
  return host.endsWith(QLatin1String(".local"), CI) || host.endsWith(QLatin1String(".local."), CI) ||
         host.compare(QLatin1String("localhost"), CI) == 0 || host.endsWith(QLatin1String(".localhost"), CI) ||
         host == QLatin1String("::1") || host == QLatin1String("127.0.0.1") ||
         host.startsWith(QLatin1String("192.168.")) || host.startsWith(QLatin1String("10.0."));
}

bool isRemoteWebKitURL(const URL& url) {
  if (!isScheme(url.scheme(), 1 | 2 | 4)) return false;
  const QString host = url.host();
  return !host.isNull() && text::containsAlphaNumCharacter(host) && !host.contains(QLatin1String("..."));
}

bool isHTTPURL(const URL& u) { return schemeIs(u, {u"http", u"https"}); }
bool isFTPURL(const URL& u) { return schemeIs(u, {u"ftp", u"ftps"}); }
bool isDownloadableURL(const URL& u) { return schemeIs(u, {u"http", u"https", u"ftp", u"ftps"}); }
bool isFeedURL(const URL& u) { return u.hasScheme(u"feed"); }
bool isNewsURL(const URL& u) { return schemeIs(u, {u"news", u"nntp"}); }
bool isMailURL(const URL& u) { return u.hasScheme(u"mailto"); }
bool isJavaScriptURL(const URL& u) { return u.hasScheme(u"javascript"); }
bool isAppleScriptURL(const URL& u) { return u.hasScheme(u"applescript"); }
bool isDataURL(const URL& u) { return u.hasScheme(u"data"); }
bool isBlobURL(const URL& u) { return u.hasScheme(u"blob"); }
bool isAboutURL(const URL& u) { return u.hasScheme(u"about"); }

// Compares the text as written, case included. "%23" is the escaped form of "#", so an anchor that
// was percent-encoded on the way is still recognised.
bool isAboutAnchorURL(const URL& u) {
  const QString& s = u.absoluteString();
  return s.startsWith(QLatin1String("about:blank#")) || s.startsWith(QLatin1String("about:blank%23"));
}

bool isSafariReaderURL(const URL& u) { return schemeIs(u, {u"safari-resource", u"safari-reader", u"reading-list"}); }

bool isBookendsURL(const URL& u) {
  return u.scheme() == QLatin1String("bookends") && u.host() == QLatin1String("com.sonnysoftware");
}

bool isWebKitURL(const URL& u) { return u.isFileURL() || isRemoteWebKitURL(u); }

// A file URL must name something that exists and is not a directory, so the answer can change
// between calls. For the other schemes only the name is tested; whether the server answers is not
// known here.
bool isLoadableURL(const URL& u) {
  if (u.isFileURL()) {
    const QFileInfo info(u.path());
    return info.exists() && !info.isDir();
  }
  return isScheme(u.scheme(), 1 | 2 | 4);
}

bool isUsableURL(const URL& u) {
  return isWebKitURL(u) || isJavaScriptURL(u) || u.scheme().startsWith(QLatin1String("apple"), Qt::CaseInsensitive) ||
         isBlobURL(u);
}

// "applescript" passes through the "apple" prefix, while schemes starting with "applenote" are
// taken out again.
bool isInternalWebKitURL(const URL& u) {
  if (isDataURL(u) || isAboutURL(u) || isJavaScriptURL(u)) return true;
  const QString scheme = u.scheme();
  return scheme.startsWith(QLatin1String("apple"), Qt::CaseInsensitive) &&
         !scheme.startsWith(QLatin1String("applenote"), Qt::CaseInsensitive);
}

bool isValidFileURL(const URL& u) {
  if (!u.isFileURL()) return false;
  const QString p = u.path();
  return !p.isEmpty() && p != QLatin1String("/");
}

bool isExistingFileURL(const URL& u) { return isValidFileURL(u) && QFileInfo::exists(u.path()); }
// Also true for URLs that have no host at all, such as mailto links, because isLocalHost() accepts
// an empty host. Use isLocalHTTPURL() where a web address is meant.
bool isLocalURL(const URL& u) { return isLocalHost(u.host()); }
bool isLocalHTTPURL(const URL& u) { return isHTTPURL(u) && isLocalHost(u.host()); }
bool isRemoteHTTPURL(const URL& u) { return isHTTPURL(u) && !isLocalHost(u.host()); }

bool isMastodonURL(const URL& u) {
  if (!schemeIs(u, {u"https", u"http", u"feed"})) return false;
  const QStringList c = u.pathComponents();
  // The size test protects the index accesses. "/@name/123" gives the components "/", "@name" and
  // "123", and the third has to be digits; further components are allowed.
  return c.size() > 2 && c[0] == QLatin1String("/") && c[1].startsWith(u'@') && text::isDigitString(c[2]);
}

bool isWikipedia(const URL& u) {
  const QString host = u.host();
  // A cheap refusal by length before the set is searched; hosts of 11 characters or fewer do not
  // get further.
  if (host.size() <= 11) return false;
  // Built once on the first call and reused, because setting up the set for each URL would cost
  // more than the search.
  static const SubstringSet wikipedia(hosts::kWikipediaHosts);
  return wikipedia.containedIn(reinterpret_cast<const char16_t*>(host.constData()), uint64_t(host.size()),
                               text::initLowerCharsTable());
}

bool isWikipediaArticle(const URL& u) {
  // The path is tested first, so the host search runs only for candidates. URL::path() drops
  // trailing slashes, so ".../wiki/" without a title arrives as "/wiki" and is no article.
  return u.path().startsWith(QLatin1String("/wiki/"), Qt::CaseInsensitive) && isWikipedia(u);
}

bool isTwitter(const URL& u) {
  const QString host = u.host();
  // Both domains end in ".com", so other hosts leave before the label comparisons build their
  // strings.
  if (!host.endsWith(QLatin1String(".com"))) return false;
  return endsWithLabel(host, QStringLiteral("twitter.com")) || endsWithLabel(host, QStringLiteral("x.com"));
}

bool isYouTube(const URL& u) { return endsWithLabel(u.host(), QStringLiteral("youtube.com")); }

const QStringList& disinformationHosts() {
  static const QStringList list = [] {
    QStringList out;
    // The array ends with a null pointer, which stops the loop; without that entry it would read
    // past the end.
    for (const char* const* h = hosts::kDisinformationHosts; *h; ++h) out.append(QString::fromLatin1(*h));
    return out;
  }();
  return list;
}

// Needs the exact host, so a subdomain is found only if it is listed itself. Hosts under five
// characters skip the lookup, which means a listed name that short would not be found.
bool isDisinformation(const URL& u) {
  static const QSet<QString> set(disinformationHosts().cbegin(), disinformationHosts().cend());
  const QString host = u.host();
  return host.size() >= 5 && set.contains(host);
}

// Reads one attribute of a file, chosen by key. On failure the answer is an invalid QVariant and
// *error is set if error is not null; on success *error is left untouched, so a caller that reuses
// an Error should look at the returned value first.
QVariant getResourceValueForKey(const URL& url, const QString& key, Error* error) {
  auto fail = [&](int64_t code, const QString& text) {
    if (error) *error = Error(QStringLiteral("NSCocoaErrorDomain"), code, text);
    return QVariant();
  };
  if (!url.isFileURL()) return fail(262, QStringLiteral("The URL is not a file URL."));
  const QString path = url.path();
  const QFileInfo info(path);
  // exists() follows a symbolic link and is false when the target is gone. The second test lets
  // such a link through, so its own attributes can still be asked for.
  if (!info.exists() && !info.isSymLink()) return fail(260, QStringLiteral("No file at %1.").arg(path));
  if (key == QLatin1String("NSURLIsDirectoryKey")) return info.isDir();
  if (key == QLatin1String("NSURLIsRegularFileKey")) return info.isFile();
  if (key == QLatin1String("NSURLIsSymbolicLinkKey")) return info.isSymLink();
  if (key == QLatin1String("NSURLIsHiddenKey")) return info.fileName().startsWith(u'.');
  if (key == QLatin1String("NSURLIsReadableKey")) return info.isReadable();
  if (key == QLatin1String("NSURLIsWritableKey")) return info.isWritable();
  if (key == QLatin1String("NSURLFileSizeKey")) return QVariant::fromValue<qint64>(info.size());
  if (key == QLatin1String("NSURLContentModificationDateKey")) return info.lastModified().toUTC();
  if (key == QLatin1String("NSURLCreationDateKey")) {
    const QDateTime birth = info.birthTime();
    // Not every file system records a creation time; the modification time then stands in for it.
    return (birth.isValid() ? birth : info.lastModified()).toUTC();
  }
  // The path has lost its trailing slash in URL::path(), so a directory gives its own name here
  // and not an empty one.
  if (key == QLatin1String("NSURLNameKey")) return info.fileName();
  if (key == QLatin1String("NSURLPathKey")) return path;
  return fail(256, QStringLiteral("Unknown resource key %1.").arg(key));
}

// False means either that the value is false or that it could not be read; only error tells the
// two apart.
bool getBoolValueForKey(const URL& url, const QString& key, Error* error) {
  const QVariant v = getResourceValueForKey(url, key, error);
  return v.isValid() && v.toBool();
}

// Takes the text behind the last slash: "text/html" gives "html". The two pjpg spellings are
// handled first because their subtype is not a usual extension. Text without a slash comes back
// whole.
QString extensionForMIMEType(const QString& mimeType) {
  if (mimeType.isEmpty()) return QString();
  if (mimeType == QLatin1String("image/pjpg") || mimeType == QLatin1String("image/pjpeg")) return QStringLiteral("jpg");
  const qsizetype slash = mimeType.lastIndexOf(u'/');
  return slash < 0 ? mimeType : mimeType.mid(slash + 1);
}

namespace {

// The type the shared MIME database (freedesktop.org shared-mime-info)
// gives a file name ending in the extension; nil when no pattern matches.
// Only the name is compared, no file is opened. An extension holding a
// path separator names no file type.
QString sharedDatabaseTypeForExtension(const QString& extension) {
  if (extension.contains(u'/') || extension.contains(QChar(0))) return QString();
  const QMimeType type =
      QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
  // The database answers unknown names with its default type. Turning that into null lets
  // MIMETypeForExtension() go on to its own lists.
  return type.isValid() && !type.isDefault() ? type.name() : QString();
}

}  // namespace

QString MIMETypeForExtension(const QString& extension) {
  if (extension.isEmpty()) return QString();
  // The desktop's own type mapping first ("svg" is "image/svg+xml", which a
  // web view draws); the lists below answer what it does not know.
  if (QString type = sharedDatabaseTypeForExtension(extension); !type.isEmpty()) return type;
  // isPDFExtension() accepts more than real PDF extensions; what isRealPDFExtension() refuses is
  // reported as PostScript.
  if (services::isPDFExtension(extension)) {
    return services::isRealPDFExtension(extension) ? QStringLiteral("application/pdf")
                                                   : QStringLiteral("application/postscript");
  }
  if (services::isImageExtension(extension)) {
    // The three spellings share one registered type. Other image extensions become the subtype
    // unchanged, in the case the caller wrote.
    for (const char* jpeg : {"jpg", "jpe", "jpeg"})
      if (extension.compare(QLatin1String(jpeg), Qt::CaseInsensitive) == 0) return QStringLiteral("image/jpeg");
    return QStringLiteral("image/") + extension;
  }
  if (isMultimediaType(extension, {.audio = true})) return QStringLiteral("audio/") + extension;
  if (isMultimediaType(extension, {.video = true})) return QStringLiteral("video/") + extension;
  // Audio and video types have been answered above, so only the embedded ones are left: "swf"
  // would give "application/swf".
  if (isMultimediaType(extension, {.video = true, .embedded = true})) return QStringLiteral("application/") + extension;
  return QString();
}

}  // namespace orvix::web
