/*
 * Answers script commands about page or feed text by checking the command's arguments, handing the
 * source to the readers in formats and shaping what comes back. Apart from getFramesCommand, the
 * handlers begin with sourceOf, whose null return tells them there is no usable source. Lists of
 * URLs then pass through getURLs, which resolves and filters them. The handlers work on the
 * ScriptCommand they are given: a wrong type is recorded there while the handler still returns
 * normally, so a caller must look at errorNumber after the call, before using the answer.
 */
#include "app/scripting/web_source_commands.h"

#include <QTextDocument>
#include <QUrl>

#include "attributed/gui/text_document_adapters.h"
#include "formats/charsets.h"
#include "formats/entity_conversion.h"
#include "formats/feeds/feed_pages.h"
#include "formats/feeds/feeds.h"
#include "formats/html/html_to_text.h"
#include "formats/html/page_links.h"
#include "formats/html/page_metadata.h"
#include "formats/html/page_resources.h"
#include "formats/markdown/markdown_scanning.h"
#include "platform/log.h"
#include "text/paths.h"
#include "web/urls/url.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"

namespace orvix::app {

namespace {

// An invalid QVariant has a different type id, so callers test for a missing argument separately.
bool isNullObject(const QVariant& v) { return v.typeId() == QMetaType::Nullptr; }

// A value with no string form, such as a map, converts to a null string and is shown by its type
// name instead.
QString describe(const QVariant& v) {
  if (isNullObject(v)) return QStringLiteral("<null>");
  const QString text = v.toString();
  return text.isNull() ? QString::fromLatin1(v.typeName() ? v.typeName() : "?") : text;
}

// Records the error and returns normally, so the calling handler has to pick its own empty answer.
// A second call on the same command overwrites the first error.
void invalidArgument(ScriptCommand& command, const char* handler, const QString& name, const QVariant& value) {
  command.errorNumber = ScriptInvalidArgumentError;
  command.errorString = QStringLiteral("Invalid argument %1").arg(name);
  logMessage(LogLevel::Plain, QStringLiteral("%1 (OrvixApplication): Invalid argument %2: '%3'.")
                                  .arg(QString::fromLatin1(handler), name, describe(value)));
}

// The source text, or null for an empty answer (with the error set for a
// source of the wrong kind).
QString sourceOf(ScriptCommand& command, const char* handler) {
  const QVariant& source = command.directParameter;
  if (!source.isValid() || isNullObject(source)) return QString();
  if (source.typeId() != QMetaType::QString) {
    invalidArgument(command, handler, QStringLiteral("source"), source);
    return QString();
  }
  const QString text = source.toString();
  // An empty string is turned into a null one, so callers need just isNull() and can count on at
  // least one character after it.
  return text.isEmpty() ? QString() : text;
}

// An optional URL argument: a string made into a URL, or a URL; anything
// else is logged and ignored.
web::URL urlArgument(const ScriptCommand& command, const QString& key) {
  // A wrong value here leaves errorNumber alone: a baseURL of 7 gives a warning and an empty URL,
  // and the command goes on as if no base had been given.
  const QVariant value = command.argument(key);
  if (!value.isValid() || isNullObject(value)) return {};
  if (value.typeId() == QMetaType::QString) return web::URL::fromString(value.toString());
  if (value.typeId() == QMetaType::QUrl) return web::URL::fromQUrl(value.toUrl());
  logWarning(QStringLiteral("Invalid %1 argument: %2").arg(key, describe(value)));
  return {};
}

// A null or empty result means no filtering. A value of the wrong type also returns null, but with
// the command's error set.
QString typeFilter(ScriptCommand& command, const char* handler) {
  const QVariant value = command.argument(QStringLiteral("type"));
  if (!value.isValid() || isNullObject(value)) return QString();
  if (value.typeId() == QMetaType::QString) return value.toString();
  invalidArgument(command, handler, QStringLiteral("type"), value);
  return QString();
}

// The base comes from the page itself; getURLs turns to the command's baseURL when the page has
// none. `read` is a plain function pointer, so the lambdas passed in cannot capture anything.
QStringList urlList(ScriptCommand& command, const char* handler, QStringList (*read)(const QString&)) {
  const QString source = sourceOf(command, handler);
  if (source.isNull()) return {};
  const web::URL base = formats::htmlBaseURL(source);
  return getURLs(read(source), base.absoluteString(), command);
}

}  // namespace

QStringList getURLs(const QStringList& urls, const QString& baseText, ScriptCommand& command) {
  // An empty list returns before the type argument is read, so a wrong type goes unreported when
  // there is nothing to filter.
  if (urls.isEmpty()) return urls;
  const QString type = typeFilter(command, "getURLs:baseURL:command:");
  web::URL base = baseText.isEmpty() ? web::URL() : web::URL::fromString(baseText);
  // The base passed in wins; the command's baseURL is read just when the first gives no URL.
  if (!base) base = urlArgument(command, QStringLiteral("baseURL"));
  QStringList result;
  if (base) {
    for (const QString& u : urls) {
      const web::URL resolved = web::WebKitURL(web::URLRelativeTo(base, u, false));
      if (!resolved || !web::isLoadableURL(resolved)) continue;
      if (!type.isEmpty() && resolved.pathExtension().compare(type, Qt::CaseInsensitive) != 0) continue;
      result.append(resolved.absoluteString());
    }
    return result;
  }
  // With no base, nothing is resolved or tested for loading, and the extension is taken from the
  // raw string. For type png, "pic.PNG" stays but "pic.png?x=1" goes, because the query counts as
  // part of its extension.
  if (type.isEmpty()) return urls;
  for (const QString& u : urls)
    if (text::pathExtension(u).compare(type, Qt::CaseInsensitive) == 0) result.append(u);
  return result;
}

QString convertFeedCommand(ScriptCommand& command) {
  const QString source = sourceOf(command, "convertFeedCommand:");
  if (source.isNull()) return QStringLiteral("");
  const web::URL base = urlArgument(command, QStringLiteral("baseURL"));
  const QString html =
      formats::stringByConvertingFeedToDisplayHTMLUsingLinkedStyleSheet(source, base.absoluteString(), true);
  return html.isNull() ? QStringLiteral("") : html;
}

QVariantList getFeedsCommand(ScriptCommand& command) {
  const QString source = sourceOf(command, "getFeedsCommand:");
  if (source.isNull()) return {};
  const web::URL base = urlArgument(command, QStringLiteral("baseURL"));
  QVariantList items = formats::getItemsOfFeed(source, base.absoluteString());
  for (QVariant& entry : items) {
    // toMap() returns a copy, so the changed item has to be assigned back to the entry at the end
    // of the loop.
    QVariantMap item = entry.toMap();
    // Decoding must precede the HTML conversion below, which reads the title from the same map. A
    // title that comes out of the XML as "Salt &amp; Pepper" becomes "Salt & Pepper".
    if (item.contains(QStringLiteral("title")))
      item.insert(QStringLiteral("title"),
                  formats::stringByConvertingEntitiesToCharacters(item.value(QStringLiteral("title")).toString()));
    item.insert(QStringLiteral("html"), formats::stringByConvertingItemToDisplayHTML(item));
    entry = item;
  }
  return items;
}

QStringList getImagesCommand(ScriptCommand& command) {
  return urlList(command, "getImagesCommand:", [](const QString& s) { return formats::htmlImages(s); });
}

QStringList getLinksCommand(ScriptCommand& command) {
  const QString source = sourceOf(command, "getLinksCommand:");
  if (source.isNull()) return {};
  QString needle;
  const QVariant containing = command.argument(QStringLiteral("containing"));
  // A missing, null or non-text value leaves the needle null without setting an error.
  if (containing.typeId() == QMetaType::QString) needle = containing.toString();
  web::URL base;
  const QStringList links = formats::filteredHtmlLinksContaining(source, needle, false, &base);
  return getURLs(links, base.absoluteString(), command);
}

QStringList getFramesCommand(ScriptCommand& command) {
  const QVariant& source = command.directParameter;
  // Bypasses sourceOf, so a source of 42 gives an empty list with errorNumber still 0.
  if (source.typeId() != QMetaType::QString || source.toString().isEmpty()) return {};
  web::URL base;
  const QStringList frames = formats::htmlFramesBaseURL(source.toString(), &base);
  return getURLs(frames, base.absoluteString(), command);
}

QStringList getSheetsAndScriptsCommand(ScriptCommand& command) {
  return urlList(command, "getSheetsAndScriptsCommand:",
                 [](const QString& s) { return formats::htmlStylesheetsAndScripts(s); });
}

QStringList getObjectsCommand(ScriptCommand& command) {
  return urlList(command, "getObjectsCommand:", [](const QString& s) { return formats::htmlEmbeddedObjects(s); });
}

QString getTitleCommand(ScriptCommand& command) {
  const QString source = sourceOf(command, "getTitleCommand:");
  if (source.isNull()) return QStringLiteral("");
  const QString title = formats::htmlTitle(source);
  return title.isNull() ? QStringLiteral("") : formats::stringByConvertingEntitiesToCharacters(title);
}

QString getFaviconCommand(ScriptCommand& command) {
  const QString source = sourceOf(command, "getFaviconCommand:");
  if (source.isNull()) return QStringLiteral("");
  const QString icon = formats::htmlFavIcon(source);
  if (icon.isNull()) return QStringLiteral("");
  // The command's baseURL comes first here and the page's own base second, the reverse of the
  // order in getURLs.
  web::URL base = urlArgument(command, QStringLiteral("baseURL"));
  if (!base) base = formats::htmlBaseURL(source);
  // With no base at all the reference is returned as written, for example "/_static/py.svg". A
  // base that cannot resolve it gives an empty string instead.
  if (!base) return icon;
  const web::URL resolved = web::URLRelativeTo(base, icon);
  return resolved ? resolved.absoluteString() : QStringLiteral("");
}

// Markdown is read just when sourceOf returns null. That includes a source of the wrong type: the
// Markdown may still produce a map, but the error stays set.
std::optional<QVariantMap> getMetadataCommand(ScriptCommand& command) {
  const QString source = sourceOf(command, "getMetadataCommand:");
  if (!source.isNull()) {
    QVariantMap properties = formats::htmlDocumentProperties(source);
    const web::URL base = urlArgument(command, QStringLiteral("baseURL"));
    if (!base) return properties;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      if (!it.key().endsWith(u"image") && !it.key().endsWith(u"url")) continue;
      const QString value = it.value().toString();
      if (value.contains(u"://")) continue;
      const web::URL resolved = web::URL::fromString(value, base);
      // Assigning through the iterator changes no keys, so the loop stays valid. A value that does
      // not resolve keeps its text.
      if (resolved) it.value() = resolved.absoluteString();
    }
    return properties;
  }
  const QVariant markdown = command.argument(QStringLiteral("markdown"));
  if (!markdown.isValid() || isNullObject(markdown)) return std::nullopt;
  if (markdown.typeId() != QMetaType::QString) {
    invalidArgument(command, "getMetadataCommand:", QStringLiteral("source"), markdown);
    return std::nullopt;
  }
  // Empty Markdown counts as missing, whereas text without any metadata gives an empty map.
  if (markdown.toString().isEmpty()) return std::nullopt;
  QVariantMap result;
  const formats::MarkdownMetadata meta = formats::markdownMetaAttributes(markdown.toString());
  for (auto it = meta.begin(); it != meta.end(); ++it) result.insert(it.key(), it.value());
  return result;
}

QString getTextCommand(ScriptCommand& command) {
  const QString source = sourceOf(command, "getTextCommand:");
  if (source.isNull()) return QStringLiteral("");
  const QString text =
      formats::stringByConvertingHTMLtoPlainTextNonUmlauted(source, {.reformat = true, .onlyBody = true});
  return text.isNull() ? QStringLiteral("") : text;
}

std::optional<QString> getRichTextCommand(ScriptCommand& command) {
  const QString source = sourceOf(command, "getRichTextCommand:");
  if (source.isNull()) return std::nullopt;
  web::URL base = urlArgument(command, QStringLiteral("URL"));
  // An address that isWebKitURL rejects is dropped without a log line, and the page is then read
  // with an empty base.
  if (base && !web::isWebKitURL(base)) base = web::URL();
  const std::optional<text::AttributedString> rich =
      text::initWithHTML(formats::markupData(source), QString(), base ? base.toQUrl() : QUrl());
  if (!rich) return std::nullopt;
  return text::textDocumentOfAttributedString(*rich)->toHtml();
}

}  // namespace orvix::app
