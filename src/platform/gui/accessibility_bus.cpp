#include "platform/gui/accessibility_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>

#include "platform/gui/atspi_values.h"

namespace orvix {

namespace {

constexpr const char* AccessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* DocumentInterface = "org.a11y.atspi.Document";
constexpr const char* RootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* TextInterface = "org.a11y.atspi.Text";
constexpr uint32_t StateActive = 1u << 1;    // bit 1 of the first state word
constexpr uint32_t StateFocused = 1u << 12;  // bit 12

// A method and the arguments it is called with.
struct MethodCall {
  QString interface;
  QString member;
  QVariantList arguments;
};

// One reply of a call, or an invalid message when the peer failed or did
// not answer in time.
QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path, const MethodCall& method,
                  const QDeadlineTimer& deadline) {
  const qint64 timeoutMs = deadline.remainingTime();
  if (timeoutMs == 0) return QDBusMessage();
  QDBusMessage message = QDBusMessage::createMethodCall(service, path, method.interface, method.member);
  message.setArguments(method.arguments);
  message.setAutoStartService(false);
  QDBusMessage reply = bus.call(message, QDBus::Block, timeoutMs < 0 ? -1 : static_cast<int>(std::min<qint64>(timeoutMs, 0x7FFFFFFF)));
  return reply.type() == QDBusMessage::ReplyMessage ? reply : QDBusMessage();
}

// Children as a list of (bus name, object path) pairs: signature a(so).
std::vector<AccessibleElement> children(const QDBusConnection& bus, const AccessibleElement& node, const QDeadlineTimer& deadline) {
  std::vector<AccessibleElement> result;
  const QDBusMessage reply =
      call(bus, node.busName, node.path, {QString::fromLatin1(AccessibleInterface), QStringLiteral("GetChildren"), {}},
           deadline);
  if (reply.arguments().isEmpty()) return result;
  for (const AccessibleElement& child : atspi::elementsOf(reply.arguments().constFirst()))
    if (!child.isNull()) result.push_back(child);
  return result;
}

QStringList stringList(const QDBusMessage& reply) {
  return reply.arguments().isEmpty() ? QStringList() : atspi::stringsOf(reply.arguments().constFirst());
}

uint32_t firstStateWord(const QDBusConnection& bus, const AccessibleElement& node, const QDeadlineTimer& deadline) {
  const QDBusMessage reply = call(bus, node.busName, node.path,
                                  {QString::fromLatin1(AccessibleInterface), QStringLiteral("GetState"), {}}, deadline);
  if (reply.arguments().isEmpty()) return 0;
  const QList<uint> words = atspi::wordsOf(reply.arguments().constFirst());
  return words.isEmpty() ? 0 : words.first();
}

QString documentURL(const QDBusConnection& bus, const AccessibleElement& node, const QDeadlineTimer& deadline) {
  const QStringList interfaces =
      stringList(call(bus, node.busName, node.path,
                      {QString::fromLatin1(AccessibleInterface), QStringLiteral("GetInterfaces"), {}}, deadline));
  if (!interfaces.contains(QLatin1String(DocumentInterface))) return QString();
  const QDBusMessage reply =
      call(bus, node.busName, node.path,
           {QString::fromLatin1(DocumentInterface), QStringLiteral("GetAttributeValue"), {QStringLiteral("DocURL")}},
           deadline);
  if (reply.arguments().isEmpty()) return QString();
  const QString url = reply.arguments().constFirst().toString();
  return url.isEmpty() ? QString() : url;
}

}  // namespace

std::unique_ptr<AccessibilityBus> AccessibilityBus::connect(int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  // A session bus is named by the environment or is the user's bus socket;
  // without either, none is launched on demand.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo(runtime + QStringLiteral("/bus")).exists()) return nullptr;
  }
  const QDBusConnection session = QDBusConnection::sessionBus();
  if (!session.isConnected()) return nullptr;
  const QDBusMessage reply = call(session, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                  {QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"), {}}, deadline);
  if (reply.arguments().isEmpty()) return nullptr;
  const QString address = reply.arguments().constFirst().toString();
  if (address.isEmpty()) return nullptr;
  static std::atomic<int> serial{0};
  const QString name = QStringLiteral("orvix-a11y-%1").arg(++serial);
  const QDBusConnection bus = QDBusConnection::connectToBus(address, name);
  if (!bus.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    return nullptr;
  }
  return std::unique_ptr<AccessibilityBus>(new AccessibilityBus(address, name));
}

AccessibilityBus::~AccessibilityBus() { QDBusConnection::disconnectFromBus(connectionName_); }

std::vector<AccessibleApplication> AccessibilityBus::applications(int timeoutMs) const {
  const QDeadlineTimer deadline(timeoutMs);
  std::vector<AccessibleApplication> result;
  const QDBusConnection bus(connectionName_);
  const AccessibleElement registry{QStringLiteral("org.a11y.atspi.Registry"), QString::fromLatin1(RootPath)};
  for (const AccessibleElement& child : children(bus, registry, deadline)) {
    AccessibleApplication application{child.busName, child.path, QString(), 0};
    const QDBusMessage name = call(bus, child.busName, child.path,
                                   {QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"),
                                    {QString::fromLatin1(AccessibleInterface), QStringLiteral("Name")}},
                                   deadline);
    if (!name.arguments().isEmpty()) {
      application.name = name.arguments().constFirst().value<QDBusVariant>().variant().toString();
    }
    const QDBusMessage pid =
        call(bus, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             {QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {child.busName}},
             deadline);
    if (!pid.arguments().isEmpty()) application.processId = static_cast<pid_t>(pid.arguments().constFirst().toUInt());
    result.push_back(application);
  }
  return result;
}

namespace {

// The application's windows, the active one first.
std::vector<AccessibleElement> windowsActiveFirst(const QDBusConnection& bus, const AccessibleApplication& application,
                                                const QDeadlineTimer& deadline) {
  std::vector<AccessibleElement> windows = children(bus, {application.busName, application.path}, deadline);
  // The active window first.
  for (size_t i = 0; i < windows.size(); ++i) {
    if (firstStateWord(bus, windows[i], deadline) & StateActive) {
      std::rotate(windows.begin(), windows.begin() + static_cast<std::ptrdiff_t>(i),
                  windows.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
  }
  return windows;
}

// The selected text of a text object: its first selection.
QString selectedText(const QDBusConnection& bus, const AccessibleElement& node, const QDeadlineTimer& deadline) {
  const QStringList interfaces =
      stringList(call(bus, node.busName, node.path,
                      {QString::fromLatin1(AccessibleInterface), QStringLiteral("GetInterfaces"), {}}, deadline));
  if (!interfaces.contains(QLatin1String(TextInterface))) return QString();
  const QDBusMessage count = call(bus, node.busName, node.path,
                                  {QString::fromLatin1(TextInterface), QStringLiteral("GetNSelections"), {}}, deadline);
  if (count.arguments().isEmpty() || count.arguments().constFirst().toInt() <= 0) return QString();
  const QDBusMessage range = call(bus, node.busName, node.path,
                                  {QString::fromLatin1(TextInterface), QStringLiteral("GetSelection"), {0}}, deadline);
  if (range.arguments().size() < 2) return QString();
  const int start = range.arguments().at(0).toInt(), end = range.arguments().at(1).toInt();
  if (end <= start) return QString();
  const QDBusMessage text =
      call(bus, node.busName, node.path, {QString::fromLatin1(TextInterface), QStringLiteral("GetText"), {start, end}},
           deadline);
  if (text.arguments().isEmpty()) return QString();
  return text.arguments().constFirst().toString();
}

}  // namespace

namespace {

// The first answer `look` gives, breadth first from the application's
// active (else first) window, at most `NodeLimit` nodes and while time is
// left; null when none gives one. `look` answers null to go on.
template <typename Look>
QString firstAnswerInActiveWindow(const QDBusConnection& bus, const AccessibleApplication& application,
                                  const QDeadlineTimer& deadline, int nodeLimit, Look look) {
  const std::vector<AccessibleElement> windows = windowsActiveFirst(bus, application, deadline);
  if (windows.empty()) return QString();
  std::deque<AccessibleElement> queue{windows.front()};
  int visited = 0;
  while (!queue.empty() && visited < nodeLimit && !deadline.hasExpired()) {
    const AccessibleElement node = queue.front();
    queue.pop_front();
    ++visited;
    if (const std::optional<QString> answer = look(node)) return *answer;
    for (const AccessibleElement& child : children(bus, node, deadline)) queue.push_back(child);
  }
  return QString();
}

}  // namespace

std::optional<ActiveFrame> AccessibilityBus::activeFrame(int timeoutMs) const {
  const QDeadlineTimer deadline(timeoutMs);
  const QDBusConnection bus(connectionName_);
  const AccessibleElement registry{QStringLiteral("org.a11y.atspi.Registry"), QString::fromLatin1(RootPath)};
  const std::vector<AccessibleElement> applications = children(bus, registry, deadline);
  // Every call of a round goes out before any answer is awaited.
  auto send = [&](const AccessibleElement& node, const MethodCall& method) {
    QDBusMessage message = QDBusMessage::createMethodCall(node.busName, node.path, method.interface, method.member);
    message.setArguments(method.arguments);
    message.setAutoStartService(false);
    const qint64 left = deadline.remainingTime();
    return bus.asyncCall(message, left < 0 ? -1 : static_cast<int>(std::min<qint64>(std::max<qint64>(left, 1), 0x7FFFFFFF)));
  };
  auto answer = [](QDBusPendingCall& pending) {
    pending.waitForFinished();
    const QDBusMessage reply = pending.reply();
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().constFirst()
                                                                                     : QVariant();
  };
  std::vector<QDBusPendingCall> windowCalls;
  for (const AccessibleElement& application : applications)
    windowCalls.push_back(send(application, {QString::fromLatin1(AccessibleInterface), QStringLiteral("GetChildren"), {}}));
  struct Window {
    size_t application;
    AccessibleElement frame;
  };
  std::vector<Window> windows;
  for (size_t i = 0; i < windowCalls.size(); ++i)
    for (const AccessibleElement& window : atspi::elementsOf(answer(windowCalls[i])))
      if (!window.isNull()) windows.push_back({i, window});
  std::vector<QDBusPendingCall> stateCalls;
  for (const Window& window : windows)
    stateCalls.push_back(send(window.frame, {QString::fromLatin1(AccessibleInterface), QStringLiteral("GetState"), {}}));
  std::optional<Window> active;
  for (size_t i = 0; i < stateCalls.size(); ++i) {
    const QList<uint> words = atspi::wordsOf(answer(stateCalls[i]));
    if (!active && !words.isEmpty() && (words.first() & StateActive)) active = windows[i];
  }
  if (!active) return std::nullopt;
  ActiveFrame found;
  const AccessibleElement& application = applications[active->application];
  found.application.busName = application.busName;
  found.application.path = application.path;
  found.frame = active->frame;
  auto nameOf = [&](const AccessibleElement& node) {
    const QDBusMessage name = call(bus, node.busName, node.path,
                                   {QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"),
                                    {QString::fromLatin1(AccessibleInterface), QStringLiteral("Name")}},
                                   deadline);
    return name.arguments().isEmpty() ? QString()
                                      : name.arguments().constFirst().value<QDBusVariant>().variant().toString();
  };
  found.application.name = nameOf(application);
  found.title = nameOf(active->frame);
  const QDBusMessage pid =
      call(bus, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
           {QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {application.busName}},
           deadline);
  if (!pid.arguments().isEmpty()) found.application.processId = static_cast<pid_t>(pid.arguments().constFirst().toUInt());
  return found;
}

QString AccessibilityBus::focusedSelection(const AccessibleApplication& application, int timeoutMs) const {
  const QDeadlineTimer deadline(timeoutMs);
  const QDBusConnection bus(connectionName_);
  // The focused object ends the walk, with or without a selection.
  return firstAnswerInActiveWindow(bus, application, deadline, NodeLimit,
                                   [&](const AccessibleElement& node) -> std::optional<QString> {
                                     if (!(firstStateWord(bus, node, deadline) & StateFocused)) return std::nullopt;
                                     return selectedText(bus, node, deadline);
                                   });
}

QString AccessibilityBus::frontDocumentURL(const AccessibleApplication& application, int timeoutMs) const {
  const QDeadlineTimer deadline(timeoutMs);
  const QDBusConnection bus(connectionName_);
  return firstAnswerInActiveWindow(bus, application, deadline, NodeLimit,
                                   [&](const AccessibleElement& node) -> std::optional<QString> {
                                     const QString url = documentURL(bus, node, deadline);
                                     if (url.isNull()) return std::nullopt;
                                     return url;
                                   });
}

}  // namespace orvix
