#include "app/tray_status_item.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <algorithm>

#include "app/findpanel/panel_images.h"
#include "app/findpanel/window_states.h"
#include "app/orvix_application.h"
#include "app/support/application_icon.h"
#include "app/support_paths.h"
#include "platform/gui/system_tray.h"
#include "platform/log.h"
#include "ui/widgets/windows.h"

namespace orvix::app {
namespace {

TrayStatusItem* sharedStatusItem = nullptr;

// The theme's search symbol, else the application's own icon.
QIcon menubarIcon() {
  QIcon icon = QIcon::fromTheme(QStringLiteral("system-search"));
  if (!icon.isNull()) return icon;
  return applicationIcon();
}

QPointF systemPoint(const QPoint& qtGlobal) { return ui::fromQtGlobal(QRectF(qtGlobal, QSizeF(0, 0))).topLeft(); }

}  // namespace

TrayStatusItem::TrayStatusItem() : menu_(std::make_unique<QMenu>()) {
  // The tray tells nobody when it docks or moves the icon: its place is
  // read every 100 ms while a panel or the menu hangs under it.
  placeWatch_.setInterval(100);
  connect(&placeWatch_, &QTimer::timeout, this, &TrayStatusItem::checkPlace);
  quit_ = menu_->addAction(QStringLiteral("Quit %1").arg(QString::fromLatin1(kApplicationName)));
  quit_->setObjectName(QStringLiteral("quitMenuItem"));
  connect(quit_, &QAction::triggered, this, [this] {
    if (OrvixApplication* app = OrvixApplication::instance()) app->terminate(quit_);
  });
  // The menu highlights the icon while it is open, unless a panel already
  // does.
  connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
    if (highlighted_) return;
    menuHighlight_ = true;
    highlightUsingAlternateImage(panelImage(QStringLiteral("MenubarIconPressed")));
  });
  connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
    if (!menuHighlight_) return;
    menuHighlight_ = false;
    unhighlight();
  });
}

TrayStatusItem::~TrayStatusItem() {
  if (sharedStatusItem == this) sharedStatusItem = nullptr;
}

TrayStatusItem* TrayStatusItem::sharedItem() { return sharedStatusItem; }

void TrayStatusItem::show() {
  if (!icon_) {
    normalIcon_ = menubarIcon();
    icon_ = std::make_unique<QSystemTrayIcon>(normalIcon_);
    icon_->setToolTip(QString::fromLatin1(kApplicationName));
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      handleActivation(reason, QGuiApplication::queryKeyboardModifiers(), systemPoint(QCursor::pos()));
    });
  }
  icon_->show();
  sharedStatusItem = this;
}

void TrayStatusItem::remove() {
  if (!icon_) return;
  icon_->hide();
  icon_.reset();
  if (sharedStatusItem == this) sharedStatusItem = nullptr;
}

void TrayStatusItem::handleActivation(QSystemTrayIcon::ActivationReason reason, Qt::KeyboardModifiers modifiers,
                                      const QPointF& pointer) {
  // The context menu of a right-click is the tray's own; it never toggles.
  if (reason != QSystemTrayIcon::Trigger) return;
  pointerAtActivation_ = pointer;
  if ((modifiers & Qt::ControlModifier) && popUpStatusItemMenu()) return;
  emit toggleRequested();
}

bool TrayStatusItem::popUpStatusItemMenu() {
  if (!icon_ || !menu_) return false;
  const QRect geometry = dockedGeometry();
  menu_->popup(geometry.isNull() ? QCursor::pos() : geometry.bottomLeft());
  return true;
}

QRect TrayStatusItem::dockedGeometry() const {
  const QRect geometry = icon_ ? icon_->geometry() : QRect();
  if (!geometry.isValid() || geometry.isEmpty()) return {};
  // Qt's XEmbed icon is a window of its own (class QSystemTrayIconSys) that
  // the tray takes into one of its windows when it docks it; before that
  // its rectangle is wherever the window was made. Other trays (a
  // StatusNotifierItem host) report a rectangle only once they have one.
  const QWidgetList windows = QApplication::topLevelWidgets();
  const auto own = std::find_if(windows.cbegin(), windows.cend(),
                                [](const QWidget* w) { return w->inherits("QSystemTrayIconSys") && w->isVisible(); });
  if (own != windows.cend() && !isInsideAnotherWindow(*own)) return {};
  return geometry;
}

void TrayStatusItem::checkPlace() {
  const QRect place = dockedGeometry();
  if (place == watchedPlace_) return;
  watchedPlace_ = place;
  if (!place.isNull()) emit statusButtonMoved();
}

StatusAnchor TrayStatusItem::statusAnchor() const {
  const QRect geometry = dockedGeometry();
  if (!geometry.isNull()) return anchorForTrayGeometry(ui::fromQtGlobal(QRectF(geometry)));
  const QPointF pointer = pointerAtActivation_.isNull() ? systemPoint(QCursor::pos()) : pointerAtActivation_;
  return anchorForPointer(pointer);
}

bool TrayStatusItem::isOnScreen() const { return isShown() && QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayStatusItem::highlightUsingAlternateImage(const QPixmap& image) {
  highlighted_ = true;
  if (icon_ && !image.isNull()) icon_->setIcon(QIcon(image));
  if (!placeWatch_.isActive()) {
    watchedPlace_ = dockedGeometry();
    placeWatch_.start();
  }
}

void TrayStatusItem::unhighlight() {
  highlighted_ = false;
  menuHighlight_ = false;
  placeWatch_.stop();
  if (icon_) icon_->setIcon(normalIcon_);
}

namespace {

bool sessionHasTray() {
  if (statusNotifierHostRegistered(2000)) return true;
  // Qt's X11 platform docks its icon in an X11 tray; on Wayland it uses
  // only a StatusNotifier host.
  return QGuiApplication::platformName() == QLatin1String("xcb") && x11SystemTrayOwned();
}

// How to get a tray under GNOME and how to reach the program with a key.
QString noTrayNoticeText() {
  return QStringLiteral(
             "This desktop session shows no tray, so %1 has no icon to click.\n\n"
             "Under GNOME, tray icons need the AppIndicator extension. Install it, log out and in again, "
             "then switch it on:\n"
             "    sudo apt install gnome-shell-extension-appindicator\n"
             "    gnome-extensions enable ubuntu-appindicators@ubuntu.com\n\n"
             "To open the find panel with a key, give GNOME a key that starts the program: in Settings › "
             "Keyboard › View and Customize Shortcuts › Custom Shortcuts, click Add Shortcut, type a Name and "
             "the Command\n"
             "    %2\n"
             "then Set Shortcut… and hold down the keys. Starting the program again while it runs opens its "
             "find panel.")
      .arg(QString::fromLatin1(kApplicationName), QString::fromLatin1(kExecutableName));
}

bool sendNotification(const QString& title, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // No expiry: the user reads the commands at leisure.
  call.setArguments({QString::fromLatin1(kApplicationName), uint(0), QString::fromLatin1(kApplicationIconName), title,
                     body, QStringList(), QVariantMap(), int(0)});
  const QDBusReply<uint> reply = bus.call(call, QDBus::Block, 5000);
  return reply.isValid();
}

}  // namespace

void tellOnceWhenNoTray(services::Defaults& defaults) {
  if (sessionHasTray()) {
    logInfo("A tray shows the icon.");
    return;
  }
  const QString key = QString::fromLatin1(kNoTrayNoticeShownKey);
  if (defaults.boolForKey(key)) {
    logInfo("No tray shows the icon (the user was told how to get one before).");
    return;
  }
  const QString title = QStringLiteral("%1 has no tray to show its icon in").arg(QString::fromLatin1(kApplicationName));
  const QString text = noTrayNoticeText();
  const bool notified = sendNotification(title, text);
  logInfo(QStringLiteral("No tray shows the icon: the user is told how to get one (%1).")
              .arg(notified ? QStringLiteral("a desktop notification") : QStringLiteral("a window")));
  if (!notified) {
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("noTrayNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the commands can be copied
    box->show();
  }
  defaults.setBool(true, key);
}

}  // namespace orvix::app
