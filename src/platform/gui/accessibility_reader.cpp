#include "platform/gui/accessibility_reader.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <atomic>
#include <deque>

#include "platform/gui/accessibility_bus.h"
#include "platform/gui/atspi_values.h"
#include "platform/gui/x11_windows.h"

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
const QString ComponentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString ActionInterface = QStringLiteral("org.a11y.atspi.Action");
const QString ValueInterface = QStringLiteral("org.a11y.atspi.Value");
const QString EditableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString NullPath = QStringLiteral("/org/a11y/atspi/null");
const QString RootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
constexpr uint32_t StateActive = 1u << 1;
constexpr uint32_t StateFocused = 1u << 12;
// How many elements of a window are looked at for its focused one.
constexpr int FocusedNodeLimit = 2000;
constexpr uint32_t StateShowing = 1u << 25;
constexpr uint32_t ScreenCoordinates = 0;
constexpr int MaximumDepth = 64;

// A method and the arguments it is called with.
struct MethodCall {
  QString interface;
  QString member;
  QVariantList arguments;
};

// One call with the smaller of the call's and the pass's time left; an
// invalid message when the peer failed or did not answer in time.
QDBusMessage call(const QDBusConnection& bus, const AccessibleElement& element, const MethodCall& method,
                  int callTimeoutMs, const QDeadlineTimer& pass) {
  const qint64 left = pass.remainingTime();
  if (left == 0) return QDBusMessage();
  const int timeout = static_cast<int>(left < 0 ? callTimeoutMs : std::min<qint64>(left, callTimeoutMs));
  QDBusMessage message = QDBusMessage::createMethodCall(element.busName, element.path, method.interface, method.member);
  message.setArguments(method.arguments);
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
    call(bus, registry,
         {QStringLiteral("org.a11y.atspi.Registry"),
          QStringLiteral("RegisterEvent"),
          {QString::fromLatin1(event), QStringList(), QString()}},
         1000, QDeadlineTimer(QDeadlineTimer::Forever));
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
           {QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {busName}},
           callTimeoutMs_, QDeadlineTimer(QDeadlineTimer::Forever));
  return static_cast<pid_t>(firstArgument(reply).toUInt());
}

AccessibleElement AccessibilityReader::focusedInside(const AccessibleElement& window) const {
  const QDBusConnection bus(connectionName_);
  const QDeadlineTimer pass(passTimeoutMs_);
  std::deque<AccessibleElement> queue{window};
  for (int visited = 0; !queue.empty() && visited < FocusedNodeLimit && !pass.hasExpired(); ++visited) {
    const AccessibleElement node = queue.front();
    queue.pop_front();
    const QList<uint> states = wordsOf(
        firstArgument(call(bus, node, {AccessibleInterface, QStringLiteral("GetState"), {}}, callTimeoutMs_, pass)));
    if (!states.isEmpty() && (states.first() & StateFocused)) return node;
    for (const AccessibleElement& child : elementsOf(firstArgument(
             call(bus, node, {AccessibleInterface, QStringLiteral("GetChildren"), {}}, callTimeoutMs_, pass))))
      if (!isEndOfChain(child)) queue.push_back(child);
  }
  return {};
}

AccessibleElement AccessibilityReader::activeWindowOf(pid_t pid) const {
  const QDBusConnection bus(connectionName_);
  const QDeadlineTimer pass(passTimeoutMs_);
  const AccessibleElement registry{QStringLiteral("org.a11y.atspi.Registry"), RootPath};
  const QDBusMessage apps =
      call(bus, registry, {AccessibleInterface, QStringLiteral("GetChildren"), {}}, callTimeoutMs_, pass);
  for (const AccessibleElement& application : elementsOf(firstArgument(apps))) {
    if (processIdOf(application.busName) != pid) continue;
    // The application's windows: the one in the active state.
    const QDBusMessage windows =
        call(bus, application, {AccessibleInterface, QStringLiteral("GetChildren"), {}}, callTimeoutMs_, pass);
    for (const AccessibleElement& window : elementsOf(firstArgument(windows))) {
      if (pass.hasExpired()) break;
      const QList<uint> states = wordsOf(firstArgument(
          call(bus, window, {AccessibleInterface, QStringLiteral("GetState"), {}}, callTimeoutMs_, pass)));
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
  if (found.isNull()) {
    found = activeWindowOf(*activePid);
    // An application that had the focus before the reader registered for
    // focus events reports none until its focus moves: its window's focused
    // element is looked for, once each time another window comes in front.
    bool look = false;
    {
      QMutexLocker lock(&mutex_);
      look = !found.isNull() && found != lookedInWindow_;
      lookedInWindow_ = found;
    }
    if (look) {
      const AccessibleElement inside = focusedInside(found);
      if (!inside.isNull()) {
        found = inside;
        QMutexLocker lock(&mutex_);
        // A focus event heard meanwhile is newer than what the look found.
        if (lastFocused_ == focused) lastFocused_ = inside;
      }
    }
  }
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
    const QStringList interfaces = stringsOf(firstArgument(
        call(bus, element, {AccessibleInterface, QStringLiteral("GetInterfaces"), {}}, callTimeoutMs_, pass)));
    if (interfaces.isEmpty()) break;  // gone, or not answering
    if (!haveDocument && interfaces.contains(DocumentInterface)) {
      const QMap<QString, QString> attributes = attributesOf(firstArgument(
          call(bus, element, {DocumentInterface, QStringLiteral("GetAttributes"), {}}, callTimeoutMs_, pass)));
      const QString value = attributes.value(QStringLiteral("DocURL"), attributes.value(QStringLiteral("URI")));
      if (!value.isEmpty()) {
        document = value;
        haveDocument = true;
      }
    }
    if (!haveURL && interfaces.contains(HyperlinkInterface)) {
      const QString value =
          firstArgument(call(bus, element, {HyperlinkInterface, QStringLiteral("GetURI"), {0}}, callTimeoutMs_, pass))
              .toString();
      if (!value.isEmpty()) {
        url = QUrl(value);
        haveURL = true;
      }
    }
    if (!haveSelection && interfaces.contains(TextInterface)) {
      const int selections =
          firstArgument(call(bus, element, {TextInterface, QStringLiteral("GetNSelections"), {}}, callTimeoutMs_, pass))
              .toInt();
      if (selections > 0) {
        const QDBusMessage range =
            call(bus, element, {TextInterface, QStringLiteral("GetSelection"), {0}}, callTimeoutMs_, pass);
        if (range.arguments().size() >= 2) {
          const int from = range.arguments().at(0).toInt(), to = range.arguments().at(1).toInt();
          if (to > from) {
            const QString text =
                firstArgument(
                    call(bus, element, {TextInterface, QStringLiteral("GetText"), {from, to}}, callTimeoutMs_, pass))
                    .toString();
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
    const QDBusMessage parent = call(
        bus, element, {PropertiesInterface, QStringLiteral("Get"), {AccessibleInterface, QStringLiteral("Parent")}},
        callTimeoutMs_, pass);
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
    const QString role = firstArgument(call(bus, element, {AccessibleInterface, QStringLiteral("GetRoleName"), {}},
                                            callTimeoutMs_, pass))
                             .toString();
    const QString name =
        firstArgument(call(bus, element,
                           {PropertiesInterface, QStringLiteral("Get"), {AccessibleInterface, QStringLiteral("Name")}},
                           callTimeoutMs_, pass))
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
    element = elementOf(firstArgument(call(
        bus, element, {PropertiesInterface, QStringLiteral("Get"), {AccessibleInterface, QStringLiteral("Parent")}},
        callTimeoutMs_, pass)));
  }
  QString text;
  for (qsizetype i = 0; i < lineage.size(); ++i) text += QString(i, QLatin1Char(' ')) + lineage[i] + QLatin1Char('\n');
  const QStringList interfaces = stringsOf(firstArgument(
      call(bus, target, {AccessibleInterface, QStringLiteral("GetInterfaces"), {}}, callTimeoutMs_, pass)));
  if (!interfaces.isEmpty()) text += QStringLiteral("\nInterfaces:\n   ") + interfaces.join(QStringLiteral("\n   ")) + QLatin1Char('\n');
  const QList<uint> states = wordsOf(
      firstArgument(call(bus, target, {AccessibleInterface, QStringLiteral("GetState"), {}}, callTimeoutMs_, pass)));
  if (!states.isEmpty()) {
    text += QStringLiteral("\nStates:");
    for (uint word : states) text += QStringLiteral(" 0x%1").arg(word, 8, 16, QLatin1Char('0'));
    text += QLatin1Char('\n');
  }
  const QMap<QString, QString> attributes = attributesOf(firstArgument(
      call(bus, target, {AccessibleInterface, QStringLiteral("GetAttributes"), {}}, callTimeoutMs_, pass)));
  if (!attributes.isEmpty()) {
    text += QStringLiteral("\nAttributes:\n");
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
      text += QStringLiteral("   %1: %2\n").arg(it.key(), it.value());
  }
  const QStringList actions = actionNamesOf(target);
  if (!actions.isEmpty()) {
    text += QStringLiteral("\nActions:\n");
    for (const QString& action : actions)
      text += QStringLiteral("   %1 - %2\n").arg(action, descriptionOfAction(action, target));
  }
  return text;
}

// --- The element under the pointer -----------------------------------------------------

AccessibleElement AccessibilityReader::elementAtPoint(QPoint point, std::optional<pid_t> pid, pid_t ownPid,
                                                     const QString& windowTitle) const {
  const QDBusConnection bus(connectionName_);
  const QDeadlineTimer pass(passTimeoutMs_);
  const AccessibleElement registry{QStringLiteral("org.a11y.atspi.Registry"), RootPath};
  const QDBusMessage apps =
      call(bus, registry, {AccessibleInterface, QStringLiteral("GetChildren"), {}}, callTimeoutMs_, pass);
  const QVariantList at{point.x(), point.y(), ScreenCoordinates};
  for (const AccessibleElement& application : elementsOf(firstArgument(apps))) {
    if (pass.hasExpired()) break;
    if (application.isNull()) continue;
    const pid_t owner = processIdOf(application.busName);
    if (owner == ownPid || (pid && owner != *pid)) continue;
    const QDBusMessage windows =
        call(bus, application, {AccessibleInterface, QStringLiteral("GetChildren"), {}}, callTimeoutMs_, pass);
    // Showing windows that hold the point: the one of the X window under
    // the pointer, then the active one, then the rest.
    std::vector<std::pair<int, AccessibleElement>> holding;
    for (const AccessibleElement& window : elementsOf(firstArgument(windows))) {
      if (pass.hasExpired()) break;
      const QList<uint> states = wordsOf(firstArgument(
          call(bus, window, {AccessibleInterface, QStringLiteral("GetState"), {}}, callTimeoutMs_, pass)));
      if (states.isEmpty() || !(states.first() & StateShowing)) continue;
      const QDBusMessage contains =
          call(bus, window, {ComponentInterface, QStringLiteral("Contains"), at}, callTimeoutMs_, pass);
      if (!firstArgument(contains).toBool()) continue;
      int rank = 2;
      if (states.first() & StateActive) rank = 1;
      if (!windowTitle.isEmpty()) {
        const QString name =
            firstArgument(
                call(bus, window,
                     {PropertiesInterface, QStringLiteral("Get"), {AccessibleInterface, QStringLiteral("Name")}},
                     callTimeoutMs_, pass))
                .value<QDBusVariant>()
                .variant()
                .toString();
        if (name == windowTitle) rank = 0;
      }
      holding.emplace_back(rank, window);
    }
    if (holding.empty()) continue;
    std::stable_sort(holding.begin(), holding.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    AccessibleElement element = holding.front().second;
    for (int depth = 0; depth < MaximumDepth && !pass.hasExpired(); ++depth) {
      const AccessibleElement child = elementOf(firstArgument(
          call(bus, element, {ComponentInterface, QStringLiteral("GetAccessibleAtPoint"), at}, callTimeoutMs_, pass)));
      if (isEndOfChain(child) || child == element) break;
      element = child;
    }
    return element;
  }
  return {};
}

bool AccessibilityReader::updateCurrentUIElementUsingMouseLocation(std::optional<QPoint> pointer,
                                                                   std::optional<pid_t> pidUnderPointer, pid_t ownPid,
                                                                   const QString& windowTitle) {
  if (!pointer) return false;
  {
    QMutexLocker lock(&mutex_);
    if (lastMousePoint_ == pointer) return false;
    lastMousePoint_ = pointer;
  }
  if (pidUnderPointer && *pidUnderPointer == ownPid) return false;
  const AccessibleElement found = elementAtPoint(*pointer, pidUnderPointer, ownPid, windowTitle);
  if (found.isNull()) return false;
  QMutexLocker lock(&mutex_);
  if (found == current_) return false;
  current_ = found;
  return true;
}

bool AccessibilityReader::updateCurrentUIElementUsingMouseLocation(pid_t ownPid, const QString& display) {
  const std::unique_ptr<X11Windows> x11 = X11Windows::connect(display);
  if (!x11) return false;
  const std::optional<X11Windows::Pointer> pointer = x11->pointer();
  if (!pointer) return false;
  std::optional<pid_t> pid;
  QString title;
  if (pointer->window) {
    pid = x11->processIdOfWindowTree(*pointer->window);
    title = x11->titleOfWindow(*pointer->window);
  }
  return updateCurrentUIElementUsingMouseLocation(QPoint(pointer->x, pointer->y), pid, ownPid, title);
}

std::optional<QPoint> AccessibilityReader::lastMousePoint() const {
  QMutexLocker lock(&mutex_);
  return lastMousePoint_;
}

// --- Element utilities -----------------------------------------------------------------

AccessibleElement AccessibilityReader::parentOf(const AccessibleElement& element) const {
  if (element.isNull()) return {};
  const QDeadlineTimer pass(passTimeoutMs_);
  const AccessibleElement parent = elementOf(
      firstArgument(call(QDBusConnection(connectionName_), element,
                         {PropertiesInterface, QStringLiteral("Get"), {AccessibleInterface, QStringLiteral("Parent")}},
                         callTimeoutMs_, pass)));
  return parent.path == NullPath ? AccessibleElement() : parent;
}

std::vector<AccessibleElement> AccessibilityReader::childrenOf(const AccessibleElement& element) const {
  if (element.isNull()) return {};
  const QDeadlineTimer pass(passTimeoutMs_);
  return elementsOf(
      firstArgument(call(QDBusConnection(connectionName_), element,
                         {AccessibleInterface, QStringLiteral("GetChildren"), {}}, callTimeoutMs_, pass)));
}

QString AccessibilityReader::roleOf(const AccessibleElement& element) const {
  if (element.isNull()) return {};
  const QDeadlineTimer pass(passTimeoutMs_);
  return firstArgument(call(QDBusConnection(connectionName_), element,
                            {AccessibleInterface, QStringLiteral("GetRoleName"), {}}, callTimeoutMs_, pass))
      .toString();
}

QString AccessibilityReader::titleOf(const AccessibleElement& element) const {
  if (element.isNull()) return {};
  const QDeadlineTimer pass(passTimeoutMs_);
  return firstArgument(call(QDBusConnection(connectionName_), element,
                            {PropertiesInterface, QStringLiteral("Get"), {AccessibleInterface, QStringLiteral("Name")}},
                            callTimeoutMs_, pass))
      .value<QDBusVariant>()
      .variant()
      .toString();
}

bool AccessibilityReader::isApplication(const AccessibleElement& element) const {
  return roleOf(element) == QLatin1String("application");
}

QRect AccessibilityReader::frameOf(const AccessibleElement& element) const {
  if (element.isNull()) return {};
  const QDeadlineTimer pass(passTimeoutMs_);
  const QDBusMessage reply =
      call(QDBusConnection(connectionName_), element,
           {ComponentInterface, QStringLiteral("GetExtents"), {ScreenCoordinates}}, callTimeoutMs_, pass);
  const QVariant value = firstArgument(reply);
  if (!value.canConvert<QDBusArgument>()) return {};
  const QDBusArgument argument = value.value<QDBusArgument>();
  if (argument.currentSignature() != QLatin1String("(iiii)")) return {};
  int x = 0, y = 0, w = 0, h = 0;
  argument.beginStructure();
  argument >> x >> y >> w >> h;
  argument.endStructure();
  return QRect(x, y, w, h);
}

QStringList AccessibilityReader::attributeNamesOf(const AccessibleElement& element) const {
  if (element.isNull()) return {};
  const QDeadlineTimer pass(passTimeoutMs_);
  return attributesOf(
             firstArgument(call(QDBusConnection(connectionName_), element,
                                {AccessibleInterface, QStringLiteral("GetAttributes"), {}}, callTimeoutMs_, pass)))
      .keys();
}

QString AccessibilityReader::valueOfAttribute(const QString& name, const AccessibleElement& element) const {
  if (element.isNull() || name.isEmpty()) return {};
  const QDeadlineTimer pass(passTimeoutMs_);
  const QMap<QString, QString> attributes = attributesOf(
      firstArgument(call(QDBusConnection(connectionName_), element,
                         {AccessibleInterface, QStringLiteral("GetAttributes"), {}}, callTimeoutMs_, pass)));
  return attributes.contains(name) ? attributes.value(name) : QString();
}

QStringList AccessibilityReader::actionNamesOf(const AccessibleElement& element) const {
  if (element.isNull()) return {};
  const QDBusConnection bus(connectionName_);
  const QDeadlineTimer pass(passTimeoutMs_);
  const int count =
      firstArgument(call(bus, element,
                         {PropertiesInterface, QStringLiteral("Get"), {ActionInterface, QStringLiteral("NActions")}},
                         callTimeoutMs_, pass))
          .value<QDBusVariant>()
          .variant()
          .toInt();
  QStringList names;
  for (int i = 0; i < count && i < 64 && !pass.hasExpired(); ++i)
    names << firstArgument(call(bus, element, {ActionInterface, QStringLiteral("GetName"), {i}}, callTimeoutMs_, pass))
                 .toString();
  return names;
}

QString AccessibilityReader::descriptionOfAction(const QString& action, const AccessibleElement& element) const {
  const qsizetype index = actionNamesOf(element).indexOf(action);
  if (index < 0) return {};
  const QDeadlineTimer pass(passTimeoutMs_);
  return firstArgument(call(QDBusConnection(connectionName_), element,
                            {ActionInterface, QStringLiteral("GetDescription"), {int(index)}}, callTimeoutMs_, pass))
      .toString();
}

bool AccessibilityReader::performAction(const QString& action, const AccessibleElement& element) const {
  const qsizetype index = actionNamesOf(element).indexOf(action);
  if (index < 0) return false;
  const QDeadlineTimer pass(passTimeoutMs_);
  return firstArgument(call(QDBusConnection(connectionName_), element,
                            {ActionInterface, QStringLiteral("DoAction"), {int(index)}}, callTimeoutMs_, pass))
      .toBool();
}

QStringList AccessibilityReader::lineageOf(const AccessibleElement& element) const {
  const QString dump = describe(element);
  const qsizetype end = dump.indexOf(QStringLiteral("\n\n"));
  QStringList lines = (end < 0 ? dump : dump.left(end)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (QString& line : lines) line = line.trimmed();
  return lines;
}

// --- Typed attributes --------------------------------------------------------------------

namespace {

// The integers of a structure reply ((iiii)); empty when the reply has
// another form.
QList<int> integersOf(const QVariant& value, int count) {
  if (!value.canConvert<QDBusArgument>()) return {};
  const QDBusArgument argument = value.value<QDBusArgument>();
  if (argument.currentSignature() != QStringLiteral("(%1)").arg(QString(count, QLatin1Char('i')))) return {};
  QList<int> numbers(count);
  argument.beginStructure();
  for (int& n : numbers) argument >> n;
  argument.endStructure();
  return numbers;
}

QVariant propertyValue(const QDBusMessage& reply) { return firstArgument(reply).value<QDBusVariant>().variant(); }

// Reads numbers from text in a scanf form; false unless all were read.
bool scanNumbers(const QString& text, const char* format, double* a, double* b, double* c = nullptr,
                 double* d = nullptr) {
  const QByteArray bytes = text.toLatin1();
  const int wanted = c ? 4 : 2;
  return std::sscanf(bytes.constData(), format, a, b, c, d) == wanted;
}

}  // namespace

QVariant AccessibilityReader::attributeValue(const QString& name, const AccessibleElement& element) const {
  if (element.isNull() || name.isEmpty()) return {};
  const QDBusConnection bus(connectionName_);
  const QDeadlineTimer pass(passTimeoutMs_);
  const auto get = [&](const QString& interface, const char* property) {
    return propertyValue(call(bus, element,
                              {PropertiesInterface, QStringLiteral("Get"), {interface, QString::fromLatin1(property)}},
                              callTimeoutMs_, pass));
  };
  const auto ask = [&](const QString& interface, const char* member, const QVariantList& arguments = {}) {
    return firstArgument(call(bus, element, {interface, QString::fromLatin1(member), arguments}, callTimeoutMs_, pass));
  };
  if (name == u"AXRole") return roleOf(element);
  if (name == u"AXTitle") return get(AccessibleInterface, "Name");
  if (name == u"AXDescription") return get(AccessibleInterface, "Description");
  if (name == u"AXParent") {
    const AccessibleElement parent = parentOf(element);
    return parent.isNull() ? QVariant() : QVariant::fromValue(parent);
  }
  if (name == u"AXChildren") {
    QVariantList children;
    for (const AccessibleElement& child : childrenOf(element)) children << QVariant::fromValue(child);
    return children;
  }
  // Position and size come back as two numbers each.
  const auto pair = [&](const char* member, const QVariantList& arguments) -> std::optional<std::pair<int, int>> {
    const QDBusMessage reply =
        call(bus, element, {ComponentInterface, QString::fromLatin1(member), arguments}, callTimeoutMs_, pass);
    if (reply.arguments().size() != 2) return std::nullopt;
    return std::pair{reply.arguments()[0].toInt(), reply.arguments()[1].toInt()};
  };
  if (name == u"AXPosition") {
    const auto p = pair("GetPosition", {ScreenCoordinates});
    return p ? QVariant(QPointF(p->first, p->second)) : QVariant();
  }
  if (name == u"AXSize") {
    const auto p = pair("GetSize", {});
    return p ? QVariant(QSizeF(p->first, p->second)) : QVariant();
  }
  if (name == u"AXFrame") {
    const QList<int> p = integersOf(ask(ComponentInterface, "GetExtents", {ScreenCoordinates}), 4);
    return p.isEmpty() ? QVariant() : QVariant(QRectF(p[0], p[1], p[2], p[3]));
  }
  if (name == u"AXSelectedTextRange") {
    const QDBusMessage reply = call(bus, element, {TextInterface, QStringLiteral("GetSelection"), {0}}, callTimeoutMs_, pass);
    if (reply.arguments().size() == 2)
      return QVariant::fromValue(AccessibleRange{reply.arguments()[0].toInt(),
                                                 reply.arguments()[1].toInt() - reply.arguments()[0].toInt()});
    // No selection: the caret, as an empty range.
    const QVariant caret = get(TextInterface, "CaretOffset");
    return caret.isValid() ? QVariant::fromValue(AccessibleRange{caret.toInt(), 0}) : QVariant();
  }
  if (name == u"AXValue") {
    const QStringList interfaces = stringsOf(ask(AccessibleInterface, "GetInterfaces"));
    if (interfaces.contains(ValueInterface)) return get(ValueInterface, "CurrentValue").toDouble();
    if (interfaces.contains(TextInterface)) return ask(TextInterface, "GetText", {0, -1}).toString();
    return {};
  }
  const QString text = valueOfAttribute(name, element);
  return text.isNull() ? QVariant() : QVariant(text);
}

bool AccessibilityReader::canSetAttribute(const QString& name, const AccessibleElement& element) const {
  if (element.isNull()) return false;
  const QDeadlineTimer pass(passTimeoutMs_);
  const QStringList interfaces = stringsOf(firstArgument(call(
      QDBusConnection(connectionName_), element, {AccessibleInterface, QStringLiteral("GetInterfaces"), {}},
      callTimeoutMs_, pass)));
  if (name == u"AXPosition" || name == u"AXSize" || name == u"AXFrame") return interfaces.contains(ComponentInterface);
  if (name == u"AXSelectedTextRange") return interfaces.contains(TextInterface);
  if (name == u"AXValue") return interfaces.contains(ValueInterface) || interfaces.contains(EditableTextInterface);
  return false;
}

bool AccessibilityReader::setStringValue(const QString& value, const QString& name,
                                         const AccessibleElement& element) const {
  const QVariant current = attributeValue(name, element);
  if (!current.isValid() || !canSetAttribute(name, element)) return false;
  const QDBusConnection bus(connectionName_);
  const QDeadlineTimer pass(passTimeoutMs_);
  const auto answered = [&](const QString& interface, const char* member, const QVariantList& arguments) {
    const QDBusMessage reply = call(bus, element, {interface, QString::fromLatin1(member), arguments}, callTimeoutMs_, pass);
    return reply.type() == QDBusMessage::ReplyMessage && (reply.arguments().isEmpty() || reply.arguments()[0].toBool());
  };
  double a = 0, b = 0, c = 0, d = 0;
  switch (current.metaType().id()) {
    case QMetaType::QPointF:
      return scanNumbers(value, "x=%lg y=%lg", &a, &b) &&
             answered(ComponentInterface, "SetPosition", {int(a), int(b), ScreenCoordinates});
    case QMetaType::QSizeF:
      return scanNumbers(value, "w=%lg h=%lg", &a, &b) && answered(ComponentInterface, "SetSize", {int(a), int(b)});
    case QMetaType::QRectF:
      return scanNumbers(value, "x=%lg y=%lg w=%lg h=%lg", &a, &b, &c, &d) &&
             answered(ComponentInterface, "SetExtents", {int(a), int(b), int(c), int(d), ScreenCoordinates});
    case QMetaType::QString:
      return answered(EditableTextInterface, "SetTextContents", {value});
    case QMetaType::Double: {
      bool ok = false;
      const double number = value.trimmed().toDouble(&ok);
      if (!ok) return false;
      QDBusMessage set = QDBusMessage::createMethodCall(element.busName, element.path, PropertiesInterface,
                                                        QStringLiteral("Set"));
      set.setArguments({ValueInterface, QStringLiteral("CurrentValue"), QVariant::fromValue(QDBusVariant(number))});
      set.setAutoStartService(false);
      return bus.call(set, QDBus::Block, callTimeoutMs_).type() == QDBusMessage::ReplyMessage;
    }
    default:
      break;
  }
  if (current.canConvert<AccessibleRange>() && current.metaType() == QMetaType::fromType<AccessibleRange>()) {
    long long position = 0, length = 0;
    const QByteArray bytes = value.toLatin1();
    if (std::sscanf(bytes.constData(), "pos=%lld len=%lld", &position, &length) != 2 || position < 0 || length < 0)
      return false;
    const int start = int(position), end = int(position + length);
    // Replace the first selection, or make one when there is none.
    return answered(TextInterface, "SetSelection", {0, start, end}) ||
           answered(TextInterface, "AddSelection", {start, end});
  }
  return false;
}

QString AccessibilityReader::stringDescriptionOfAXValue(const QVariant& value, bool verbose) {
  const auto g = [](double n) { return QString::number(n, 'g', 6); };
  switch (value.metaType().id()) {
    case QMetaType::QPointF: {
      const QPointF p = value.toPointF();
      return (verbose ? QStringLiteral("<AXPointValue x=%1 y=%2>") : QStringLiteral("x=%1 y=%2")).arg(g(p.x()), g(p.y()));
    }
    case QMetaType::QSizeF: {
      const QSizeF s = value.toSizeF();
      return (verbose ? QStringLiteral("<AXSizeValue w=%1 h=%2>") : QStringLiteral("w=%1 h=%2"))
          .arg(g(s.width()), g(s.height()));
    }
    case QMetaType::QRectF: {
      const QRectF r = value.toRectF();
      return (verbose ? QStringLiteral("<AXRectValue  x=%1 y=%2 w=%3 h=%4>") : QStringLiteral("x=%1 y=%2 w=%3 h=%4"))
          .arg(g(r.x()), g(r.y()), g(r.width()), g(r.height()));
    }
    default:
      break;
  }
  if (value.metaType() == QMetaType::fromType<AccessibleRange>()) {
    const auto range = value.value<AccessibleRange>();
    return (verbose ? QStringLiteral("<AXRangeValue pos=%1 len=%2>") : QStringLiteral("pos=%1 len=%2"))
        .arg(range.position)
        .arg(range.length);
  }
  return QString();
}

QString AccessibilityReader::descriptionOfValue(const QVariant& value, bool verbose) const {
  if (!value.isValid()) return QString();
  if (const QString text = stringDescriptionOfAXValue(value, verbose); !text.isNull()) return text;
  if (value.metaType().id() == QMetaType::QVariantList || value.metaType().id() == QMetaType::QStringList)
    return QStringLiteral("<array of size %1>").arg(value.toList().size());
  if (value.metaType() == QMetaType::fromType<AccessibleElement>()) {
    const auto element = value.value<AccessibleElement>();
    const QString role = roleOf(element), title = titleOf(element);
    return title.isEmpty() ? QStringLiteral("<%1>").arg(role) : QStringLiteral("<%1: \u201C%2\u201D>").arg(role, title);
  }
  return value.toString();
}

QString AccessibilityReader::descriptionForUIElement(const AccessibleElement& element, const QString& attribute,
                                                     bool verbose) const {
  if (attribute == u"AXChildren" && !element.isNull()) {
    const QDeadlineTimer pass(passTimeoutMs_);
    const QVariant count = propertyValue(call(
        QDBusConnection(connectionName_), element,
        {PropertiesInterface, QStringLiteral("Get"), {AccessibleInterface, QStringLiteral("ChildCount")}},
        callTimeoutMs_, pass));
    if (count.isValid()) return QStringLiteral("<array of size %1>").arg(count.toLongLong());
  }
  return descriptionOfValue(attributeValue(attribute, element), verbose);
}

QString AccessibilityReader::descriptionOfAXDescriptionOfUIElement(const AccessibleElement& element) const {
  const QString description = descriptionOfValue(attributeValue(QStringLiteral("AXDescription"), element), false);
  return description.isEmpty() ? QStringLiteral("No Description") : description;
}

QPoint AccessibilityReader::carbonScreenPointFromCocoaScreenPoint(QPointF point, const QList<QRectF>& screenFrames) {
  for (const QRectF& frame : screenFrames) {
    // Frames hold their left and bottom edges, not the right and top ones.
    if (point.x() >= frame.left() && point.x() < frame.right() && point.y() >= frame.top() && point.y() < frame.bottom())
      return QPoint(int(point.x()), int(frame.height() - point.y() - 1));
  }
  return QPoint(0, 0);
}

QRectF AccessibilityReader::flippedScreenBounds(const QRectF& rect, const QList<QRectF>& screenFrames) {
  if (screenFrames.isEmpty()) return rect;
  const QRectF& first = screenFrames.first();
  QRectF flipped = rect;
  flipped.moveTop(first.top() + first.height() - (rect.top() + rect.height()));
  return flipped;
}

}  // namespace orvix
