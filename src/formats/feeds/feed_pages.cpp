/*
 * Turns feed items, held as maps of named values, into complete HTML pages. The public converters
 * differ in the items, the detail flag and the style sheet they hand to one page builder, which
 * writes the head and then appends the items' blocks in list order. A missing value and an empty
 * one are treated alike, so an item may lack any key. The link written for a style sheet has a
 * fixed spelling that the replacing function at the end searches for, so the two must change
 * together.
 */
#include "formats/feeds/feed_pages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "formats/entity_conversion.h"
#include "formats/feeds/feeds.h"
#include "formats/html/tag_stripping.h"
#include "formats/html_tools/html_cleanup.h"
#include "services/system/bundles.h"
#include "services/tilde_paths.h"
#include "services/dates.h"
#include "services/defaults.h"
#include "text/character_classes.h"
#include "text/date_reading.h"
#include "text/paths.h"
#include "web/urls/query_scanners.h"
#include "web/urls/url_construction.h"

namespace orvix::formats {

namespace {

// A missing key gives an empty string, so callers test with isEmpty() instead of looking the key
// up first. Numbers, as JSON feeds may hold them, come out as their text.
QString str(const QVariantMap& item, const char* key) { return item.value(QLatin1String(key)).toString(); }
QString esc(const QString& s) { return stringByConvertingCharactersToStandardEntities(s); }

// An address a page may link to: anything but a script URL.
QString safeAddress(const QString& address) {
  // The null result means "no address"; callers then leave out the link, image or enclosure line.
  if (address.isEmpty() || isScriptURLValue(address)) return {};
  return address;
}

// Null when the file can't be opened, which the caller that replaces a linked sheet tests for.
QString readUTF8(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// An empty name stays empty, so that page() writes no style sheet; without this test it would be
// joined to the resource folder.
QString styleSheetPath(const QString& sheet) {
  if (sheet.isEmpty()) return {};
  if (text::isPath(sheet)) return services::expandTildeInPath(sheet);
  return QDir(services::resourcePath()).filePath(sheet);
}

// Without a slash the whole string is the name; after a trailing slash the name is empty.
QString lastComponent(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? path : path.mid(slash + 1);
}

// Returns plain text: itemHTML() escapes the line as a whole, so escaping a part here would show
// entities to the reader.
QString dateLine(const QVariantMap& item) {
  QString dateText;
  const QString written = str(item, "date");
  if (!written.isEmpty()) {
    const services::Date date = text::date(written);
    if (date.isValid()) {
      // A time of exactly midnight is taken as a date without a time, so "2024-05-06" shows no
      // clock time.
      dateText = services::secondsOfDay(date) == 0 ? services::localizedDateDescription(date)
                                                   : services::localizedDateTimeDescription(date);
    } else {
      dateText = written;
    }
  }
  const QString author = str(item, "author");
  // The two-argument arg() fills both places in one step, so a "%2" within an author's name isn't
  // taken for a place marker.
  if (!author.isEmpty()) return dateText.isEmpty() ? author : QStringLiteral("%1 - %2").arg(author, dateText);
  return dateText;
}

// One link line for an enclosure, or null when its address is missing or refused. The label is the
// file name from the URL's path, or a folder and file name when the query has an "installpath"; a
// size follows if one above zero can be read.
QString enclosureLine(const QVariantMap& enclosure) {
  const QString url = str(enclosure, "url");
  const QString href = safeAddress(url);
  if (href.isEmpty()) return {};
  const QUrl parsed(url);
  QString name = lastComponent(parsed.path());
  const qsizetype question = url.indexOf(u'?');
  const QString installPath =
      question < 0 ? QString() : web::queryParamNamed(url.mid(question + 1), QStringLiteral("installpath"), 0);
  // Tests for null, not empty: a parameter that is present takes this branch.
  // "Tool.zip?installpath=./Extras/Scripts/" gives the folder "Extras > Scripts > " and the label
  // "Extras > Scripts > Tool".
  if (!installPath.isNull()) {
    QString folder = QUrl::fromPercentEncoding(installPath.toUtf8());
    if (folder.startsWith(QLatin1String("./"))) {
      folder = folder.mid(2).replace(u'/', QLatin1String(" > "));
    } else if (!folder.endsWith(u'/')) {
      folder += u'/';
    }
    // Cut from the raw address, before the query, so the name is still percent-encoded and is
    // decoded below.
    QString file = lastComponent(question < 0 ? url : url.left(question));
    if (file.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) file.chop(4);
    const QByteArray encoded = file.toUtf8();
    const QString decoded = QUrl::fromPercentEncoding(encoded);
    // A replacement character that appears only through decoding means the escapes weren't valid
    // UTF-8; the whole line is then dropped.
    if (decoded.contains(QChar(QChar::ReplacementCharacter)) && !file.contains(QChar(QChar::ReplacementCharacter))) {
      return {};
    }
    name = folder + decoded;
  }
  const QString length = str(enclosure, "length");
  bool ok = false;
  // Reads the whole number before the first space or point: "1.2 MB" gives 1, "12345" gives 12345,
  // and "0" or a text without a number shows no size. The number only decides whether to show the
  // length, which is printed as written.
  const long long size = length.trimmed().split(u' ').value(0).split(u'.').value(0).toLongLong(&ok);
  if (!length.isEmpty() && ok && size > 0) {
    // Letters mean the length brings its own unit, so "bytes" is added to bare numbers only.
    if (text::containsAlphaCharacter(length)) {
      return QStringLiteral("<a class=\"feed_enclosure\" href=\"%1\">%2</a>&nbsp;(%3)<br/>\n")
          .arg(esc(href), esc(name), esc(length));
    }
    return QStringLiteral("<a class=\"feed_enclosure\" href=\"%1\">%2</a>&nbsp;(%3 bytes)<br/>\n")
        .arg(esc(href), esc(name), esc(length));
  }
  return QStringLiteral("<a class=\"feed_enclosure\" href=\"%1\">%2</a><br/>\n").arg(esc(href), esc(name));
}

// The block of one item: header, body and, with details, the date line and enclosures. The content
// wins over the description, and a missing title is replaced by the link's text.
QString itemHTML(const QVariantMap& item, bool details) {
  QString body = str(item, "content");
  if (body.isEmpty()) body = str(item, "description");
  // The body is the one feed value inserted as markup instead of being escaped, so this stripping
  // must stay ahead of its use below.
  if (!body.isEmpty()) body = stripScripts(stripTag(body, "SPAN"));
  const QString date = details ? esc(dateLine(item)) : QString();
  QString heading = str(item, "title");
  if (heading.isEmpty()) heading = str(item, "link");
  heading = esc(heading);

  QString out = QStringLiteral("\n<div class=\"feed_header\">");
  const QString icon = safeAddress(str(item, "icon"));
  if (!icon.isEmpty()) {
    out += QStringLiteral("<table><tr><td valign=\"centered\"><img src=\"%1\"/></td><td valign=\"centered\">")
               .arg(esc(icon));
  }
  const QVariantList enclosures = item.value(QStringLiteral("enclosures")).toList();
  QString link = str(item, "link");
  // Chosen before safeAddress() so that the enclosure's address passes the same test. With no
  // enclosure the link is empty and the heading becomes plain text.
  if (link.contains(QLatin1String(kFeedDownloadArea), Qt::CaseInsensitive)) {
    link = enclosures.isEmpty() ? QString() : str(enclosures.first().toMap(), "url");
  }
  link = safeAddress(link);
  if (!link.isEmpty()) {
    out += date.isEmpty()
               ? QStringLiteral("<a class=\"feed_link\" href=\"%1\">%2</a><br/>").arg(esc(link), heading)
               : QStringLiteral("<a class=\"feed_link\" href=\"%1\">%2</a><br/><font class=\"feed_date\">%3</font>")
                     .arg(esc(link), heading, date);
  } else {
    out += date.isEmpty() ? QStringLiteral("%1<br/>").arg(heading)
                          : QStringLiteral("%1<br/><font class=\"feed_date\">%2</font>").arg(heading, date);
  }
  out += icon.isEmpty() ? QStringLiteral("</div>") : QStringLiteral("</td></table></div>");
  out += QStringLiteral("<div class=\"feed_article\">\n%1\n").arg(body);
  QString lines;
  if (details) {
    for (const QVariant& e : enclosures) lines += enclosureLine(e.toMap());
  }
  // With enclosure lines two elements are closed here, the enclosure block and the article;
  // without them just the article.
  if (!lines.isEmpty()) out += QStringLiteral("<div class=\"feed_enclosures\"><p>\n%1</p></div>\n</div>\n").arg(lines);
  else out += QStringLiteral("</div>\n");
  return out;
}

// None writes no sheet, Linked writes a link to the file, and Embedded copies its text into the
// page.
enum class Sheet { None, Linked, Embedded };

// Builds the whole page. An empty sheet name suppresses the style element in every mode, and an
// empty list still gives a valid frame with an empty body.
QString page(const QVariantList& items, bool details, const QString& sheet, Sheet mode) {
  QString out = QStringLiteral(
      "<html dir=\"auto\">\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n");
  const QString path = styleSheetPath(sheet);
  if (mode == Sheet::Linked && !path.isEmpty()) {
    QString url = web::fileURLWithAbsolutePath(QFileInfo(path).absoluteFilePath()).absoluteString();
    url.replace(QLatin1String("file:///"), QLatin1String("file://localhost/"));
    out += QStringLiteral("<link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"/>\n").arg(esc(url));
  } else if (mode == Sheet::Embedded && !path.isEmpty()) {
    out += QStringLiteral("<style type=\"text/css\"><!--%1--></style>\n").arg(readUTF8(path));
  }
  // Author and keywords describe the page as a whole, so they are written only when it holds a
  // single item. This doesn't depend on the details flag.
  if (items.size() == 1) {
    const QVariantMap item = items.first().toMap();
    const QString author = str(item, "author");
    if (!author.isEmpty()) out += QStringLiteral("<meta name=\"author\" content=\"%1\"/>\n").arg(esc(author));
    const QStringList tags = item.value(QStringLiteral("tags")).toStringList();
    if (!tags.isEmpty()) {
      out += QStringLiteral("<meta name=\"keywords\" content=\"%1\"/>\n").arg(esc(tags.join(QLatin1String(", "))));
    }
  }
  out += QStringLiteral("</head>\n<body>\n");
  for (const QVariant& item : items) out += itemHTML(item.toMap(), details);
  out += QStringLiteral("\n</body>\n</html>");
  return out;
}

}  // namespace

QString linkableFeedStyleSheet() {
  const QString path = services::Defaults::standard().stringForKey(QLatin1String(kLinkableFeedStyleSheetKey));
  if (path.isEmpty()) return {};
  const QString expanded = services::expandTildeInPath(path);
  // Readability is checked on each call, so a sheet that has since been removed gives null and the
  // page goes without a style.
  return QFileInfo(expanded).isReadable() ? expanded : QString();
}

QString stringByConvertingFeedToDisplayHTMLUsingLinkedStyleSheet(const QString& feed, const QString& baseURL,
                                                                 bool linked) {
  return page(getItemsOfFeed(feed, baseURL), true, linkableFeedStyleSheet(), linked ? Sheet::Linked : Sheet::Embedded);
}

QString stringByConvertingFeedToDisplayHTMLUsingLinkedStyleSheet(const QString& feed, bool linked) {
  return stringByConvertingFeedToDisplayHTMLUsingLinkedStyleSheet(feed, QString(), linked);
}

QString stringByConvertingItemToSearchableHTML(const QVariantMap& item) {
  return page({item}, false, QString(), Sheet::None);
}

QString stringByConvertingItemToDisplayHTML(const QVariantMap& item) {
  return page({item}, true, linkableFeedStyleSheet(), Sheet::Linked);
}

QString stringByConvertingItemToDisplayHTMLUsingStyleSheet(const QVariantMap& item, const QString& styleSheet,
                                                           bool linked) {
  return page({item}, true, styleSheet, linked ? Sheet::Linked : Sheet::Embedded);
}

QString stringByConvertingItemToDisplayHTMLUsingLinkedStyleSheet(const QVariantMap& item, bool linked) {
  return page({item}, true, linkableFeedStyleSheet(), linked ? Sheet::Linked : Sheet::Embedded);
}

QString stringByConvertingItemsToSearchableHTML(const QVariantList& items) {
  return page(items, false, QString(), Sheet::None);
}

QString stringByConvertingItemsToDisplayHTML(const QVariantList& items) {
  return page(items, true, linkableFeedStyleSheet(), Sheet::Linked);
}

QString stringByConvertingItemsToDisplayHTMLUsingStyleSheet(const QVariantList& items, const QString& styleSheet) {
  return page(items, true, styleSheet, Sheet::Embedded);
}

QString stringByReplacingLinkedStyleSheet(const QString& page) {
  static const QString head = QStringLiteral("<link rel=\"stylesheet\" type=\"text/css\" href=\"file://localhost/");
  static const QString tail = QStringLiteral(".feeds.stylesheet.css\"/>");
  const qsizetype start = page.indexOf(head);
  if (start < 0) return page;
  const qsizetype end = page.indexOf(tail, start + head.size());
  if (end < 0) return page;
  QString out = page;
  // The extra 1 takes the newline that page() writes after the link; the minimum keeps the range
  // inside the text when the link ends it.
  out.remove(start, std::min(end + tail.size() + 1, out.size()) - start);
  const QString sheet = linkableFeedStyleSheet();
  // The sheet is looked up anew, not read from the link's address. If it is gone by now, the link
  // is still removed and nothing takes its place.
  if (!sheet.isNull()) {
    const QString text = readUTF8(sheet);
    if (!text.isNull()) out.insert(start, QStringLiteral("<style type=\"text/css\"><!--%1--></style>\n").arg(text));
  }
  return out;
}

}  // namespace orvix::formats
