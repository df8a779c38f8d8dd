#include "platform/gui/accessibility_reader.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QStringList>
#include <algorithm>
#include <atomic>

#include "platform/gui/accessibility_bus.h"
#include "platform/gui/atspi_values.h"

namespace orvix {

namespace {

using atspi::elementOf;
using atspi::elementsOf;
using atspi::stringsOf;
using atspi::wordsOf;

const QString AccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString DocumentInterface = QStringLiteral("org.a11y.atspi.Document");
const QString TextInterface = QStringLiteral("org.a11y.atspi.Text");
const QString HyperlinkInterface = QStringLiteral("org.a11y.atspi.Hyperlink");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString NullPath = QStringLiteral("/org/a11y/atspi/null");
const QString RootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
constexpr uint32_t StateActive = 1u << 1;
constexpr int MaximumDepth = 64;

// One call with the smaller of the call's and the pass's time left; an
// invalid message when the peer failed or did not answer in time.
QDBusMessage call(const QDBusConnection& bus, const AccessibleElement& element, const QString& interface,
                  const QString& member, const QVariantList& arguments, int callTimeoutMs,
                  const QDeadlineTimer& pass) {
  const qint64 left = pass.remainingTime();
  if (left == 0) return QDBusMessage();
  const int timeout = static_cast<int>(left < 0 ? callTimeoutMs : std::min<qint64>(left, callTimeoutMs));
  QDBusMessage message = QDBusMessage::createMethodCall(element.busName, element.path, interface, member);
  message.setArguments(arguments);
  message.setAutoStartService(false);
  const QDBusMessage reply = bus.call(message, QDBus::Block, timeout);
  return reply.type() == QDBusMessage::ReplyMessage ? reply : QDBusMessage();
}

QVariant firstArgument(const QDBusMessage& reply) {
  return reply.arguments().isEmpty() ? QVariant() : reply.arguments().constFirst();
}

QMap<QString, QString> attributesOf(const QVariant& value) {
  QMap<QString, QString> map;
  if (!value.canConvert<QDBusArgument>()) return map;
  const QDBusArgument argument = value.value<QDBusArgument>();
  if (argument.currentSignature() != QLatin1String("a{ss}")) return map;
  argument >> map;
  return map;
}

// Above the application's root object only the desktop follows.
bool isEndOfChain(const AccessibleElement& element) {
  return element.isNull() || element.path == NullPath || element.path == RootPath;
}

bool startsWithNoCase(const QString& text, const char* prefix) {
  return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

}  // namespace

QString filteredDocumentAddress(const QString& value) {
  if (value.isEmpty()) return QString();
  if (startsWithNoCase(value, "x-msg:") || startsWithNoCase(value, "applewebdata:") ||
      startsWithNoCase(value, "about:"))
    return QString();
  if (startsWithNoCase(value, "addressbook:")) {
    const qsizetype cut = value.indexOf(QLatin1String("?unify="));
    if (cut >= 0) return value.left(cut);
  }
  return value;
}

QUrl filteredURL(const QUrl& url) {
  if (url.isEmpty()) return QUrl();
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("about") || scheme == QLatin1String("x-msg") || scheme == QLatin1String("applewebdata"))
    return QUrl();
  if (scheme == QLatin1String("addressbook")) {
    const QString text = url.toString(QUrl::FullyEncoded);
    const qsizetype cut = text.indexOf(QLatin1String("?unify="));
    if (cut >= 0) return QUrl(text.left(cut), QUrl::StrictMode);
  }
  return url;
}

std::unique_ptr<AccessibilityReader> AccessibilityReader::connect(int timeoutMs) {
  std::unique_ptr<AccessibilityBus> bus = AccessibilityBus::connect(timeoutMs);
  if (!bus) return nullptr;
  static std::atomic<int> serial{0};
  const QString name = QStringLiteral("orvix-a11y-reader-%1").arg(++serial);
  if (!QDBusConnection::connectToBus(bus->address(), name).isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    return nullptr;
  }
  std::unique_ptr<AccessibilityReader> reader(new AccessibilityReader(bus->address(), name));
  reader->registerForFocus();
  return reader;
}

AccessibilityReader::AccessibilityReader(QString address, QString connectionName)
    : address_(std::move(address)), connectionName_(std::move(connectionName)) {}

AccessibilityReader::~AccessibilityReader() {
  QDBusConnection bus(connectionName_);
  bus.disconnect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
                 this, SLOT(stateChanged(QDBusMessage)));
  bus.disconnect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Focus"), QStringLiteral("Focus"), this,
                 SLOT(focusEvent(QDBusMessage)));
  QDBusConnection::disconnectFromBus(connectionName_);
}

void AccessibilityReader::registerForFocus() {
  QDBusConnection bus(connectionName_);
  bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
              this, SLOT(stateChanged(QDBusMessage)));
  bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Focus"), QStringLiteral("Focus"), this,
              SLOT(focusEvent(QDBusMessage)));
  // Applications send events only while someone has registered for them
  // at the registry.
  const AccessibleElement registry{QStringLiteral("org.a11y.atspi.Registry"),
                                   QStringLiteral("/org/a11y/atspi/registry")};
  for (const char* event : {"object:state-changed:focused", "focus:"}) {
    call(bus, registry, QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"),
         {QString::fromLatin1(event), QStringList(), QString()}, 1000, QDeadlineTimer(QDeadlineTimer::Forever));
  }
}

void AccessibilityReader::stateChanged(const QDBusMessage& message) {
  const QVariantList arguments = message.arguments();
  if (arguments.size() < 2 || arguments.at(0).toString() != QLatin1String("focused") || arguments.at(1).toInt() != 1)
    return;
  {
    QMutexLocker lock(&mutex_);
    lastFocused_ = AccessibleElement{message.service(), message.path()};
  }
  emit focusChanged();
}

void AccessibilityReader::focusEvent(const QDBusMessage& message) {
  {
    QMutexLocker lock(&mutex_);
    lastFocused_ = AccessibleElement{message.service(), message.path()};
  }
  emit focusChanged();
}

AccessibleElement AccessibilityReader::lastFocused() const {
  QMutexLocker lock(&mutex_);
  return lastFocused_;
}

AccessibleElement AccessibilityReader::currentElement() const {
  QMutexLocker lock(&mutex_);
  return current_;
}

void AccessibilityReader::setCurrentElement(const AccessibleElement& element) {
  QMutexLocker lock(&mutex_);
  current_ = element;
}

pid_t AccessibilityReader::processIdOf(const QString& busName) const {
  if (busName.isEmpty()) return 0;
  // The bus itself answers this, so a hung application cannot delay it.
  const QDBusMessage reply =
      call(QDBusConnection(connectionName_),
           AccessibleElement{QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
           QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {busName},
           callTimeoutMs_, QDeadlineTimer(QDeadlineTimer::Forever));
  return static_cast<pid_t>(firstArgument(reply).toUInt());
}

AccessibleElement AccessibilityReader::activeWindowOf(pid_t pid) const {
  const QDBusConnection bus(connectionName_);
  const QDeadlineTimer pass(passTimeoutMs_);
  const AccessibleElement registry{QStringLiteral("org.a11y.atspi.Registry"), RootPath};
  const QDBusMessage apps = call(bus, registry, AccessibleInterface, QStringLiteral("GetChildren"), {}, callTimeoutMs_, pass);
  for (const AccessibleElement& application : elementsOf(firstArgument(apps))) {
    if (processIdOf(application.busName) != pid) continue;
    // The application's windows: the one in the active state.
    const QDBusMessage windows =
        call(bus, application, AccessibleInterface, QStringLiteral("GetChildren"), {}, callTimeoutMs_, pass);
    for (const AccessibleElement& window : elementsOf(firstArgument(windows))) {
      if (pass.hasExpired()) break;
      const QList<uint> states =
          wordsOf(firstArgument(call(bus, window, AccessibleInterface, QStringLiteral("GetState"), {}, callTimeoutMs_, pass)));
      if (!states.isEmpty() && (states.first() & StateActive)) return window;
    }
    return {};
  }
  return {};
}

bool AccessibilityReader::updateCurrentElementUsingActiveApplication(std::optional<pid_t> activePid, pid_t ownPid) {
  if (!activePid || *activePid <= 0 || *activePid == ownPid) return false;
  AccessibleElement found;
  const AccessibleElement focused = lastFocused();
  if (!focused.isNull() && processIdOf(focused.busName) == *activePid) found = focused;
  if (found.isNull()) found = activeWindowOf(*activePid);
  QMutexLocker lock(&mutex_);
  if (found.isNull()) {
    current_ = AccessibleElement();
    return true;
  }
  if (found == current_) return false;
  current_ = found;
  return true;
}

FocusContext AccessibilityReader::currentContext() const { return contextOf(currentElement()); }

FocusContext AccessibilityReader::contextOf(const AccessibleElement& start) const {
  FocusContext context;
  if (start.isNull()) return context;
  const QDBusConnection bus(connectionName_);
  const QDeadlineTimer pass(passTimeoutMs_);
  // The first usable value of each kind on the way up, then the filters:
  // a filtered document still lets the URL and the selection count.
  bool haveDocument = false, haveURL = false, haveSelection = false;
  QString document;
  QUrl url;
  AccessibleElement element = start;
  for (int depth = 0; depth < MaximumDepth && !isEndOfChain(element) && !pass.hasExpired(); ++depth) {
    const QStringList interfaces =
        stringsOf(firstArgument(call(bus, element, AccessibleInterface, QStringLiteral("GetInterfaces"), {}, callTimeoutMs_, pass)));
    if (interfaces.isEmpty()) break;  // gone, or not answering
    if (!haveDocument && interfaces.contains(DocumentInterface)) {
      const QMap<QString, QString> attributes =
          attributesOf(firstArgument(call(bus, element, DocumentInterface, QStringLiteral("GetAttributes"), {}, callTimeoutMs_, pass)));
      const QString value = attributes.value(QStringLiteral("DocURL"), attributes.value(QStringLiteral("URI")));
      if (!value.isEmpty()) {
        document = value;
        haveDocument = true;
      }
    }
    if (!haveURL && interfaces.contains(HyperlinkInterface)) {
      const QString value =
          firstArgument(call(bus, element, HyperlinkInterface, QStringLiteral("GetURI"), {0}, callTimeoutMs_, pass)).toString();
      if (!value.isEmpty()) {
        url = QUrl(value);
        haveURL = true;
      }
    }
    if (!haveSelection && interfaces.contains(TextInterface)) {
      const int selections =
          firstArgument(call(bus, element, TextInterface, QStringLiteral("GetNSelections"), {}, callTimeoutMs_, pass)).toInt();
      if (selections > 0) {
        const QDBusMessage range = call(bus, element, TextInterface, QStringLiteral("GetSelection"), {0}, callTimeoutMs_, pass);
        if (range.arguments().size() >= 2) {
          const int from = range.arguments().at(0).toInt(), to = range.arguments().at(1).toInt();
          if (to > from) {
            const QString text =
                firstArgument(call(bus, element, TextInterface, QStringLiteral("GetText"), {from, to}, callTimeoutMs_, pass)).toString();
            if (!text.isEmpty()) {
              context.selection = text;
              haveSelection = true;
            }
          }
        }
      }
    }
    // A usable document decides the relation: nothing above can change it.
    if (haveDocument && !filteredDocumentAddress(document).isNull()) break;
    if (haveDocument && haveURL && haveSelection) break;
    const QDBusMessage parent = call(bus, element, PropertiesInterface, QStringLiteral("Get"),
                                     {AccessibleInterface, QStringLiteral("Parent")}, callTimeoutMs_, pass);
    element = elementOf(firstArgument(parent));
  }
  context.document = filteredDocumentAddress(document);
  context.url = filteredURL(url);
  return context;
}

QString AccessibilityReader::describe(const AccessibleElement& target) const {
  if (target.isNull()) return QString();
  const QDBusConnection bus(connectionName_);
  const QDeadlineTimer pass(std::max(passTimeoutMs_, 2000));
  auto line = [&](const AccessibleElement& element) {
    const QString role =
        firstArgument(call(bus, element, AccessibleInterface, QStringLiteral("GetRoleName"), {}, callTimeoutMs_, pass)).toString();
    const QString name = firstArgument(call(bus, element, PropertiesInterface, QStringLiteral("Get"),
                                            {AccessibleInterface, QStringLiteral("Name")}, callTimeoutMs_, pass))
                             .value<QDBusVariant>()
                             .variant()
                             .toString();
    return name.isEmpty() ? QStringLiteral("<%1>").arg(role) : QStringLiteral("<%1: \u201C%2\u201D>").arg(role, name);
  };
  // The lineage, outermost first.
  QStringList lineage;
  AccessibleElement element = target;
  for (int depth = 0; depth < MaximumDepth && !element.isNull() && element.path != NullPath && !pass.hasExpired();
       ++depth) {
    lineage.prepend(line(element));
    if (element.path == RootPath) break;  // the application: its parent is the desktop
    element = elementOf(firstArgument(call(bus, element, PropertiesInterface, QStringLiteral("Get"),
                                           {AccessibleInterface, QStringLiteral("Parent")}, callTimeoutMs_, pass)));
  }
  QString text;
  for (qsizetype i = 0; i < lineage.size(); ++i) text += QString(i, QLatin1Char(' ')) + lineage[i] + QLatin1Char('\n');
  const QStringList interfaces =
      stringsOf(firstArgument(call(bus, target, AccessibleInterface, QStringLiteral("GetInterfaces"), {}, callTimeoutMs_, pass)));
  if (!interfaces.isEmpty()) text += QStringLiteral("\nInterfaces:\n   ") + interfaces.join(QStringLiteral("\n   ")) + QLatin1Char('\n');
  const QList<uint> states =
      wordsOf(firstArgument(call(bus, target, AccessibleInterface, QStringLiteral("GetState"), {}, callTimeoutMs_, pass)));
  if (!states.isEmpty()) {
    text += QStringLiteral("\nStates:");
    for (uint word : states) text += QStringLiteral(" 0x%1").arg(word, 8, 16, QLatin1Char('0'));
    text += QLatin1Char('\n');
  }
  const QMap<QString, QString> attributes =
      attributesOf(firstArgument(call(bus, target, AccessibleInterface, QStringLiteral("GetAttributes"), {}, callTimeoutMs_, pass)));
  if (!attributes.isEmpty()) {
    text += QStringLiteral("\nAttributes:\n");
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
      text += QStringLiteral("   %1: %2\n").arg(it.key(), it.value());
  }
  return text;
}

}  // namespace orvix
