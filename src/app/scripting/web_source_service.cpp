/*
 * Exposes the script handlers over D-Bus as one virtual object, so calls arrive as raw messages in
 * handleMessage instead of as slots. There a call is checked for interface, name and signature,
 * unpacked into a ScriptCommand, measured against the size limits, run, and answered with a result
 * or an error. One table of names and answer signatures feeds both introspection and the name
 * check. The service itself keeps no data between calls, and registerOn has to succeed before
 * calls can reach it.
 */
#include "app/scripting/web_source_service.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDateTime>
#include <QUrl>
#include <functional>

#include "app/scripting/web_source_commands.h"
#include "platform/log.h"

namespace orvix::app {

namespace {

// A value the bus can carry: text, numbers, booleans, lists and
// dictionaries of them; everything else as text.
QVariant busValue(const QVariant& v) {
  // Lists and maps recurse, so a date or URL nested inside them is converted too. Types not named
  // here go through toString(), which gives an empty string where no conversion exists.
  switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
      return v;
    case QMetaType::QDateTime:
      return v.toDateTime().toString(Qt::ISODate);
    case QMetaType::QUrl:
      return v.toUrl().toString();
    case QMetaType::QStringList:
      return v.toStringList();
    case QMetaType::QVariantList: {
      QVariantList out;
      for (const QVariant& e : v.toList()) out.append(QVariant::fromValue(QDBusVariant(busValue(e))));
      return out;
    }
    case QMetaType::QVariantMap: {
      QVariantMap out;
      const QVariantMap in = v.toMap();
      for (auto it = in.begin(); it != in.end(); ++it) out.insert(it.key(), busValue(it.value()));
      return out;
    }
    default:
      return v.toString();
  }
}

QVariantMap busMap(const QVariantMap& map) { return busValue(map).toMap(); }

// The source is a page's or a feed's text: at most 16 Mi characters (it is
// read on the main thread); a named argument (a base URL, a type) at most
// 64 Ki.
constexpr qsizetype kMaximumSource = 16 * 1024 * 1024;
constexpr qsizetype kMaximumArgument = 64 * 1024;

// Counts UTF-16 units for a string, bytes for a byte array and the sum of the entries for a string
// list. Other types count as 0 and pass the limits; the handlers themselves deal with a source
// that is not text.
qsizetype textLength(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) return v.toString().size();
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray().size();
  if (v.typeId() == QMetaType::QStringList) {
    qsizetype n = 0;
    for (const QString& s : v.toStringList()) n += s.size();
    return n;
  }
  return 0;
}

// The value a variant argument stands for (nested containers stay bus
// arguments, which no command accepts).
QVariant unwrap(const QVariant& v) {
  // One layer is removed, so a variant inside a variant stays wrapped and reaches the handlers as
  // a non-text type.
  if (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
    return v.value<QDBusVariant>().variant();
  return v;
}

// The second column must match the type handleMessage sends for that name. A new method needs a
// row here and a branch in the dispatch chain: without the row the call is unknown, without the
// branch its answer stays an invalid QVariant.
const char* const Methods[][2] = {
    {"ConvertFeed", "s"}, {"GetFeeds", "aa{sv}"}, {"GetImages", "as"}, {"GetLinks", "as"},
    {"GetFrames", "as"},  {"GetSheetsAndScripts", "as"}, {"GetObjects", "as"}, {"GetTitle", "s"},
    {"GetFavicon", "s"},  {"GetMetadata", "a{sv}"}, {"GetText", "s"}, {"GetRichText", "s"},
};

}  // namespace

WebSourceService::WebSourceService(QObject* parent) : QDBusVirtualObject(parent) {
  // Qt D-Bus can marshal a custom container just after its type is registered, and GetFeeds
  // answers with this one.
  qDBusRegisterMetaType<QList<QVariantMap>>();
}

bool WebSourceService::registerOn(QDBusConnection bus) {
  // This offers the object but does not claim the bus name, which has to be registered separately.
  const bool registered = bus.registerVirtualObject(QString::fromLatin1(kWebSourceObjectPath), this);
  if (!registered) logError("Cannot offer the web-source commands on the session bus");
  return registered;
}

QString WebSourceService::introspect(const QString&) const {
  QString xml = QStringLiteral("<interface name=\"%1\">").arg(QString::fromLatin1(kWebSourceInterface));
  for (const auto& method : Methods) {
    xml += QStringLiteral(
               "<method name=\"%1\"><arg name=\"source\" type=\"v\" direction=\"in\"/>"
               "<arg name=\"arguments\" type=\"a{sv}\" direction=\"in\"/>"
               "<arg name=\"answer\" type=\"%2\" direction=\"out\"/></method>")
               .arg(QString::fromLatin1(method[0]), QString::fromLatin1(method[1]));
  }
  return xml + QStringLiteral("</interface>");
}

bool WebSourceService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  // Returning false means no reply was sent and leaves the message to Qt; each return of true
  // below follows a sent reply.
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  // D-Bus lets a caller leave out the interface, so an empty one is accepted.
  if (!message.interface().isEmpty() && message.interface() != QLatin1String(kWebSourceInterface)) return false;
  const QString member = message.member();
  bool known = false;
  for (const auto& method : Methods) known = known || member == QLatin1String(method[0]);
  if (!known) return false;

  const QString signature = message.signature();
  const QVariantList args = message.arguments();
  // The signature is compared because unwrap would let a bare string through: a source sent as "s"
  // is refused even though its text could be read.
  if ((signature != u"v" && signature != u"va{sv}") || args.isEmpty()) {
    connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                             QStringLiteral("Expected a variant source and a{sv} arguments")));
    return true;
  }
  ScriptCommand command;
  command.directParameter = unwrap(args.at(0));
  if (args.size() > 1) {
    // Qt delivers an a{sv} as an undemarshalled QDBusArgument, so it needs this cast before its
    // entries can be read.
    const QVariantMap named = qdbus_cast<QVariantMap>(args.at(1));
    for (auto it = named.begin(); it != named.end(); ++it) command.arguments.insert(it.key(), unwrap(it.value()));
  }

  QString refused;
  // Sizes are checked before a handler parses anything. The limit itself is allowed: 16777216
  // characters pass and 16777217 are refused.
  if (textLength(command.directParameter) > kMaximumSource)
    refused = QStringLiteral("a source of %1 characters is longer than the %2 taken")
                  .arg(textLength(command.directParameter))
                  .arg(kMaximumSource);
  // Stops at the first argument that is too long. Markdown for GetMetadata is a named argument, so
  // it falls under this limit of 65536, not the one for sources.
  for (auto it = command.arguments.cbegin(); refused.isEmpty() && it != command.arguments.cend(); ++it)
    if (textLength(it.value()) > kMaximumArgument)
      refused = QStringLiteral("the argument %1 is longer than the %2 characters taken").arg(it.key()).arg(kMaximumArgument);
  if (!refused.isEmpty()) {
    logWarning(QStringLiteral("Refused a %1 call on the session bus: %2").arg(member, refused));
    connection.send(message.createErrorReply(QDBusError::LimitsExceeded, QStringLiteral("%1: %2").arg(member, refused)));
    return true;
  }

  // D-Bus has no null value, so missing rich text or metadata is flattened to an empty string or
  // map before it is sent.
  QVariant answer;
  if (member == u"ConvertFeed") answer = convertFeedCommand(command);
  else if (member == u"GetTitle") answer = getTitleCommand(command);
  else if (member == u"GetFavicon") answer = getFaviconCommand(command);
  else if (member == u"GetText") answer = getTextCommand(command);
  else if (member == u"GetRichText") answer = getRichTextCommand(command).value_or(QStringLiteral(""));
  else if (member == u"GetImages") answer = getImagesCommand(command);
  else if (member == u"GetLinks") answer = getLinksCommand(command);
  else if (member == u"GetFrames") answer = getFramesCommand(command);
  else if (member == u"GetSheetsAndScripts") answer = getSheetsAndScriptsCommand(command);
  else if (member == u"GetObjects") answer = getObjectsCommand(command);
  else if (member == u"GetMetadata") answer = busMap(getMetadataCommand(command).value_or(QVariantMap()));
  else if (member == u"GetFeeds") {
    // A plain QVariantList would travel as av, so the items are collected in the registered list
    // type to match the declared aa{sv}.
    QList<QVariantMap> items;
    for (const QVariant& item : getFeedsCommand(command)) items.append(busMap(item.toMap()));
    answer = QVariant::fromValue(items);
  }

  // Tested after the handler has run, and its answer is then discarded: GetLinks with a type of 3
  // can still build a list, but the caller receives "Invalid argument type".
  if (command.errorNumber != 0) {
    connection.send(message.createErrorReply(QDBusError::InvalidArgs, command.errorString));
    return true;
  }
  connection.send(message.createReply(answer));
  return true;
}

}  // namespace orvix::app
