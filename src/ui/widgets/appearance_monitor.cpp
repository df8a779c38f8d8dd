/*
 * Keeps one dark flag, worked out from the desktop portal's colour scheme or else from the
 * application palette, and tells receivers when it flips. The constructor takes the first reading
 * and hooks up the portal signal, the palette event and the contrast handler. These three end in
 * refresh(), which compares a new result with the stored flag and calls announce() when they
 * differ. The painter functions at the end combine the flag with the kind of device being drawn
 * on.
 */
#include "ui/widgets/appearance_monitor.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <typeinfo>

#include "platform/log.h"
#include "ui/imaging/colors.h"
#include "ui/widgets/desktop_contrast.h"

namespace orvix::ui {

namespace {

constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kPortalSettings[] = "org.freedesktop.portal.Settings";
constexpr char kAppearanceNamespace[] = "org.freedesktop.appearance";
constexpr char kColorSchemeKey[] = "color-scheme";
// A portal that does not answer quickly is treated as absent.
constexpr int kPortalTimeoutMs = 1000;

AppleInterfaceStyleResponder* gDelegate = nullptr;

// The portal wraps the value in one or two variants.
std::optional<uint> schemeFromVariant(QVariant value) {
  // Each pass takes off one wrapper: a doubly wrapped 1 is bare after two passes, and the third
  // breaks out. The limit of four ends the loop whatever the nesting.
  for (int depth = 0; depth < 4; ++depth) {
    if (value.canConvert<QDBusVariant>() && value.typeId() == qMetaTypeId<QDBusVariant>()) {
      value = value.value<QDBusVariant>().variant();
      continue;
    }
    break;
  }
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  // A value of 3 or more counts as no reading at all, which hands the decision to the palette just
  // as 0 does.
  if (!ok || scheme > 2) return std::nullopt;
  return scheme;
}

// Blocks the calling thread until the reply or the timeout. The constructor is its one caller;
// later values come with the signal.
std::optional<uint> readPortalScheme() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                     QString::fromLatin1(kPortalSettings), u"Read"_qs);
  call << QString::fromLatin1(kAppearanceNamespace) << QString::fromLatin1(kColorSchemeKey);
  const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return schemeFromVariant(reply.arguments().first());
}

bool paletteIsDark() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
  const QPalette palette = QGuiApplication::palette();
  // Grey 40 has a lightness of about 0.16 and is dark; grey 240, at about 0.94, is light.
  return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

QString exceptionName(const std::exception& e) {
  int status = 0;
  // The demangled name comes from malloc, so it is released with free. typeid looks through the
  // reference to the thrown type, giving std::runtime_error, say, instead of std::exception.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                              std::free);
  return QString::fromUtf8(status == 0 && name ? name.get() : typeid(e).name());
}

}  // namespace

void setAppleInterfaceStyleDelegate(AppleInterfaceStyleResponder* delegate) { gDelegate = delegate; }
AppleInterfaceStyleResponder* appleInterfaceStyleDelegate() { return gDelegate; }

void sendAppleInterfaceStyleDidChange(QWidget* widget, const Notification& notification) {
  if (!widget) return;
  // A cross-cast: QWidget and the responder interface are unrelated bases, so the widget's real
  // type decides whether it takes part.
  if (auto* responder = dynamic_cast<AppleInterfaceStyleResponder*>(widget))
    responder->AppleInterfaceStyleDidChange(notification);
  // Children may be added or removed by a receiver: walk a snapshot, guarded.
  QList<QPointer<QWidget>> children;
  for (QObject* child : widget->children())
    if (child->isWidgetType()) children.append(QPointer<QWidget>(static_cast<QWidget*>(child)));
  for (const QPointer<QWidget>& child : children)
    if (child) sendAppleInterfaceStyleDidChange(child, notification);
}

AppleInterfaceStyleMonitor& AppleInterfaceStyleMonitor::shared() {
  static AppleInterfaceStyleMonitor* monitor = new AppleInterfaceStyleMonitor();  // lives for the process
  return *monitor;
}

AppleInterfaceStyleMonitor::AppleInterfaceStyleMonitor() {
  // Without an application object there is no event loop for the bus and no
  // palette: the interface is light for good.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  portalScheme_ = readPortalScheme();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected())
    bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                QString::fromLatin1(kPortalSettings), u"SettingChanged"_qs, this,
                SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
  // A filter on the application object sees the events of the main thread's other objects too,
  // hence the check of the watched object in eventFilter.
  app->installEventFilter(this);
  // Set directly and not through refresh(), so that the first reading is not announced as a
  // change.
  dark_ = computeDark();
  // The contrast setting names the appearances; a change of it alone
  // changes no darkness, so refresh announces nothing then.
  setDesktopHighContrastHandler([this](bool) { refresh(); });
}

AppleInterfaceStyleMonitor::Source AppleInterfaceStyleMonitor::source() const {
  return portalScheme_ && *portalScheme_ != 0 ? Source::Portal : Source::Palette;
}

bool AppleInterfaceStyleMonitor::computeDark() const {
  if (source() == Source::Portal) return *portalScheme_ == 1;
  return paletteIsDark();
}

void AppleInterfaceStyleMonitor::refresh() {
  const bool dark = computeDark();
  if (dark == dark_) return;
  // Stored before the announcement, so receivers that ask isDark() get the new value and a
  // refresh() made by a receiver compares with it.
  dark_ = dark;
  announce();
}

bool AppleInterfaceStyleMonitor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange &&
      source() == Source::Palette)
    refresh();
  return QObject::eventFilter(watched, event);
}

void AppleInterfaceStyleMonitor::portalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
  if (ns != QLatin1String(kAppearanceNamespace) || key != QLatin1String(kColorSchemeKey)) return;
  portalScheme_ = schemeFromVariant(QVariant::fromValue(value));
  refresh();
}

void AppleInterfaceStyleMonitor::announce() {
  const Notification notification{QString::fromLatin1(AppleInterfaceStyleDidChangeNotification), QVariant(), {}};
  try {
    if (gDelegate) gDelegate->AppleInterfaceStyleDidChange(notification);
    // Widgets exist only under a QApplication; with another application class the notification is
    // still posted.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
      QList<QPointer<QWidget>> windows;
      for (QWidget* w : QApplication::topLevelWidgets()) windows.append(QPointer<QWidget>(w));
      for (const QPointer<QWidget>& w : windows)
        if (w) sendAppleInterfaceStyleDidChange(w, notification);
    }
    NotificationCenter::defaultCenter().post(notification);
  } catch (const std::exception& e) {
    // The fields are filled in one call, so a percent sign in the exception's text is not taken
    // for a place marker. The empty fifth one leaves the line break at the end.
    logError(QStringLiteral("%1 (%2): %3:\n%4\n%5")
                 .arg(u"observeValueForKeyPath:ofObject:change:context:"_qs, u"AppleInterfaceStyleMonitor"_qs,
                      exceptionName(e), QString::fromUtf8(e.what()), QString()));
  } catch (...) {
    logError(QStringLiteral("%1 (%2): %3:\n%4\n%5")
                 .arg(u"observeValueForKeyPath:ofObject:change:context:"_qs, u"AppleInterfaceStyleMonitor"_qs,
                      u"unknown exception"_qs, QString(), QString()));
  }
}

void installInterfaceStyleMonitor() {
  AppleInterfaceStyleMonitor::shared();
  // The provider asks the monitor at each call, so the colours follow later flips without being
  // told.
  setDarkInterfaceStyleProvider([] { return AppleInterfaceStyleMonitor::shared().isDark(); });
}

bool isDarkAquaInterfaceStyle() { return AppleInterfaceStyleMonitor::shared().isDark(); }

bool drawsToScreen(const QPainter* painter) {
  // No painter, or one that has not begun on a device, counts as the screen.
  if (!painter || !painter->device()) return true;
  switch (painter->device()->devType()) {
    case QInternal::Widget:
    case QInternal::Pixmap:
    case QInternal::OpenGL:
      return true;
    default:
      return false;
  }
}

bool isCurrentContextDrawingDarkAquaInterfaceStyle(const QPainter* painter) {
  return isDarkAquaInterfaceStyle() && drawsToScreen(painter);
}

bool isDrawingDarkAquaInterfaceStyle(const QPainter& painter) {
  return isDarkAquaInterfaceStyle() && drawsToScreen(&painter);
}

}  // namespace orvix::ui
