// Commands that scripts send the application with the source text of a web
// page or a feed: the feed as display HTML, its items, the URLs of images,
// links, frames, style sheets and scripts and embedded objects, the title,
// the favicon, the document metadata, the plain text and the rich text.
//
// The handlers are pure functions of a command: its direct parameter (the
// source) and its evaluated arguments by key ("baseURL", "type",
// "containing", "markdown", "URL"). A wrong argument type sets the
// command's error (-50, "Invalid argument <name>"), logs
// "<handler> (OrvixApplication): Invalid argument <name>: '<value>'." and
// the handler still answers its empty value. An invalid optional URL is
// logged ("WARNING: Invalid <name> argument: <value>") and ignored.
//
// The null object of a script is a QVariant holding std::nullptr_t; a
// missing argument is an invalid QVariant. A URL argument is a string or a
// QUrl.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace orvix::app {

inline constexpr int ScriptInvalidArgumentError = -50;

struct ScriptCommand {
  QVariant directParameter;
  QVariantMap arguments;
  // Set by a handler that met a wrong argument type.
  int errorNumber = 0;
  QString errorString;

  QVariant argument(const QString& key) const { return arguments.value(key); }
};

QString convertFeedCommand(ScriptCommand& command);
QVariantList getFeedsCommand(ScriptCommand& command);
QStringList getImagesCommand(ScriptCommand& command);
QStringList getLinksCommand(ScriptCommand& command);
QStringList getFramesCommand(ScriptCommand& command);
QStringList getSheetsAndScriptsCommand(ScriptCommand& command);
QStringList getObjectsCommand(ScriptCommand& command);
QString getTitleCommand(ScriptCommand& command);
QString getFaviconCommand(ScriptCommand& command);
QString getTextCommand(ScriptCommand& command);
// Nothing is the script's missing value.
std::optional<QVariantMap> getMetadataCommand(ScriptCommand& command);
// The rich text made from the page, as HTML.
std::optional<QString> getRichTextCommand(ScriptCommand& command);

// The shared filter of the URL lists: resolved against the base (or the
// command's "baseURL"), loadable ones kept, filtered by the "type"
// argument's path extension. `base` is an absolute URL text or null.
QStringList getURLs(const QStringList& urls, const QString& base, ScriptCommand& command);

}  // namespace orvix::app
