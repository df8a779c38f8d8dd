#include "app/tray_status_item.h"

#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <functional>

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

QRect TrayStatusItem::trayFrame() const {
  const QWidgetList windows = QApplication::topLevelWidgets();
  const auto own = std::find_if(windows.cbegin(), windows.cend(),
                                [](const QWidget* w) { return w->inherits("QSystemTrayIconSys") && w->isVisible(); });
  return own != windows.cend() ? holderWindowFrame(*own) : QRect();
}

StatusAnchor TrayStatusItem::statusAnchor() const {
  QRect geometry = dockedGeometry();
  if (!geometry.isNull()) {
    // A tray along an edge can be taller than its icons (trayer with
    // padding ends a 24-pixel strip's icon at 23): the panel hangs under
    // the tray's edge, not the icon's, which the work area does not tell
    // either (trayer reserves no strut, and openbox's work area is then the
    // whole screen). The icon keeps its column.
    const QRect tray = trayFrame();
    if (tray.width() >= tray.height() && tray.contains(geometry.center()))
      geometry = QRect(geometry.x(), tray.y(), geometry.width(), tray.height());
    return anchorForTrayGeometry(ui::fromQtGlobal(QRectF(geometry)));
  }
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

enum class Desktop { Gnome, Xfce, Kde, Other };

// The desktop in use, from the session's XDG_CURRENT_DESKTOP (a list such
// as "ubuntu:GNOME").
Desktop currentDesktop() {
  for (const QString& name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts)) {
    if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0 ||
        name.startsWith(QLatin1String("GNOME-"), Qt::CaseInsensitive))
      return Desktop::Gnome;
    if (name.compare(QLatin1String("XFCE"), Qt::CaseInsensitive) == 0) return Desktop::Xfce;
    if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0) return Desktop::Kde;
  }
  return Desktop::Other;
}

// What the user is told: a title, a body short enough for the smallest
// notification bubbles (a line on the desktop's tray and a pointer to the
// steps), and the steps themselves for a window.
struct NoTrayNotice {
  QString summary;  // the notification's
  QString title;    // the window's
  QString body;
  QString steps;
};

NoTrayNotice noTrayNotice(Desktop desktop) {
  const QString name = QString::fromLatin1(kApplicationName);
  const QString command = QString::fromLatin1(kExecutableName);
  QString where;
  QString tray;
  QString key;
  switch (desktop) {
    case Desktop::Gnome:
      where = QStringLiteral("GNOME shows tray icons only with its AppIndicator extension.");
      tray = QStringLiteral(
          "Under GNOME, tray icons need the AppIndicator extension. Install it, log out and in again, then switch "
          "it on:\n"
          "    sudo apt install gnome-shell-extension-appindicator\n"
          "    gnome-extensions enable ubuntu-appindicators@ubuntu.com");
      key = QStringLiteral(
          "To open the find panel with a key, give GNOME a key that starts the program: in Settings › Keyboard › "
          "View and Customize Shortcuts › Custom Shortcuts, click Add Shortcut, type a Name and the Command\n"
          "    %1\n"
          "then Set Shortcut… and hold down the keys.");
      break;
    case Desktop::Xfce:
      where = QStringLiteral("Xfce shows tray icons in its panel's Status Tray item.");
      tray = QStringLiteral(
          "Xfce shows tray icons in a panel item, the Status Tray Plugin (Notification Area in older versions). "
          "To add it, right-click a panel, choose Panel › Add New Items…, select Status Tray Plugin and click "
          "Add.");
      key = QStringLiteral(
          "To open the find panel with a key, bind one to the program: in Settings › Keyboard › Application "
          "Shortcuts, click Add, enter the command\n"
          "    %1\n"
          "then press the keys.");
      break;
    case Desktop::Kde:
      where = QStringLiteral("Plasma shows tray icons in its panel's System Tray widget.");
      tray = QStringLiteral(
          "Plasma shows tray icons in the System Tray widget of its panel. If it was removed, right-click the "
          "panel, choose Add Widgets…, and drag System Tray onto the panel.");
      key = QStringLiteral(
          "To open the find panel with a key, bind one to the program: in System Settings › Shortcuts, add a "
          "shortcut for the command\n"
          "    %1\n"
          "and set its key.");
      break;
    case Desktop::Other:
      where = QStringLiteral("This desktop has no tray: a program such as trayer adds one.");
      // trayer is Debian's tray program for window managers without a
      // panel: a strip along the top edge, as wide as its icons. Each
      // command and path stays on a line of its own, short enough not to
      // wrap (a path may break after a slash).
      tray = QStringLiteral(
          "This desktop runs no tray. A tray program gives it one, for example trayer:\n"
          "    sudo apt install trayer\n"
          "    trayer --edge top --align right --widthtype request &\n"
          "To start it with every session, make the file\n"
          "    ~/.config/autostart/trayer.desktop\n"
          "with these lines:\n"
          "    [Desktop Entry]\n"
          "    Type=Application\n"
          "    Name=trayer\n"
          "    Exec=trayer --edge top --align right --widthtype request\n"
          "Openbox runs that file only once the package python3-xdg is installed:\n"
          "    sudo apt install python3-xdg\n"
          "Without that package, add this line to the file\n"
          "    ~/.config/openbox/autostart\n"
          "instead:\n"
          "    trayer --edge top --align right --widthtype request &");
      key = QStringLiteral(
          "To open the find panel with a key, bind one to the command\n"
          "    %1\n"
          "in the key settings of the window manager or the desktop (under Openbox, a keybind in "
          "~/.config/openbox/rc.xml).");
      break;
  }
  NoTrayNotice notice;
  notice.summary = QStringLiteral("%1 has no tray icon").arg(name);
  notice.title = QStringLiteral("%1 has no tray to show its icon in").arg(name);
  // Many notification servers close a bubble on a click instead of opening
  // it (dunst's default), and the notice is not given again: its words name
  // the manual page, where the steps stay.
  notice.body = where + QStringLiteral("\nSteps: run man %1").arg(command);
  notice.steps = QStringLiteral("This desktop session shows no tray, so %1 has no icon to click.\n\n").arg(name) + tray +
                 QStringLiteral("\n\nOnce a tray runs, quit %1 (Quit in the find panel's action menu) and start it "
                                "again to show its icon.\n\n")
                     .arg(name) +
                 key.arg(command) +
                 QStringLiteral(" Starting the program again while it runs opens its find panel.\n\n"
                                "These steps, for every desktop, stay in the manual page:\n"
                                "    man %1")
                     .arg(command);
  return notice;
}

// The steps in a window of the program's own. It blocks no other window
// (the find panel that a second start or a look-up opens takes clicks and
// keys beside it) and moves out of the way of the program's other windows
// when one opens over it. onScreen runs once, when the window is first
// exposed on the display: only then has the user been told.
class NoTrayNoticeWindow : public QWidget {
 public:
  NoTrayNoticeWindow(const NoTrayNotice& notice, std::function<void()> onScreen)
      : QWidget(nullptr, Qt::Window), onScreen_(std::move(onScreen)) {
    setObjectName(QStringLiteral("noTrayNotice"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::NonModal);
    setWindowTitle(notice.title);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(notice.steps);
    text->setWordWrap(true);
    // The commands can be copied, with the mouse or the keyboard.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setMinimumWidth(460);
    layout->addWidget(text);
    setFocusProxy(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QWidget::close);
    layout->addWidget(buttons);
    new QShortcut(QKeySequence::Cancel, this, this, &QWidget::close);
    // The program's windows open where it chooses (the find panel under the
    // pointer): the notice watches for one over it while it is open.
    clearance_.setInterval(250);
    connect(&clearance_, &QTimer::timeout, this, &NoTrayNoticeWindow::keepClear);
  }

  // Shows the window in the middle of the pointer's screen, or brings the
  // open one to the front.
  void present() {
    if (!isVisible()) {
      adjustSize();
      QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
      if (!screen) screen = QGuiApplication::primaryScreen();
      if (screen) move(screen->availableGeometry().center() - rect().center());
      show();
      if (QWindow* window = windowHandle()) window->installEventFilter(this);
      clearance_.start();
    }
    raise();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed() && onScreen_) {
      const std::function<void()> told = std::move(onScreen_);
      onScreen_ = nullptr;
      told();
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  // The other windows of the program that show: the ordinary ones and
  // panels, not menus, tool tips or the tray icon's own window.
  QList<QRect> otherWindows() const {
    QList<QRect> others;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
      if (w == this || !w->isVisible() || w->inherits("QSystemTrayIconSys")) continue;
      const Qt::WindowType type = w->windowType();
      if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop) continue;
      others << w->frameGeometry();
    }
    return others;
  }

  static qint64 overlap(const QRect& place, const QList<QRect>& others) {
    qint64 area = 0;
    for (const QRect& o : others) {
      const QRect common = place.intersected(o);
      if (!common.isEmpty()) area += qint64(common.width()) * common.height();
    }
    return area;
  }

  // Moves the window to the corner of its screen that the others cover
  // least when one of them covers part of it.
  void keepClear() {
    const QList<QRect> others = otherWindows();
    const QRect frame = frameGeometry();
    const qint64 now = overlap(frame, others);
    if (now == 0 || !screen()) return;
    const QRect screenArea = screen()->availableGeometry().adjusted(16, 16, -16, -16);
    const QSize size = frame.size();
    QRect best = frame;
    qint64 least = now;
    for (const QPoint& corner : {screenArea.topLeft(), QPoint(screenArea.right() - size.width() + 1, screenArea.top()),
                                 QPoint(screenArea.left(), screenArea.bottom() - size.height() + 1),
                                 QPoint(screenArea.right() - size.width() + 1, screenArea.bottom() - size.height() + 1)}) {
      const QRect place(corner, size);
      const qint64 covered = overlap(place, others);
      if (covered < least) {
        least = covered;
        best = place;
      }
    }
    if (best != frame) move(best.topLeft() + (pos() - frame.topLeft()));
    raise();
  }

  std::function<void()> onScreen_;
  QTimer clearance_;
};

// The notice's window, while one is open.
QPointer<NoTrayNoticeWindow> openNoticeWindow;

void showNoticeWindow(const NoTrayNotice& notice, std::function<void()> onScreen) {
  if (!openNoticeWindow) openNoticeWindow = new NoTrayNoticeWindow(notice, std::move(onScreen));
  openNoticeWindow->present();
}

// Opens the steps' window when the user opens the notification: the
// notification itself carries only a line or two.
class NoTrayNotificationActions : public QObject {
  Q_OBJECT
 public:
  NoTrayNotificationActions(NoTrayNotice notice, uint id) : QObject(qApp), notice_(std::move(notice)), id_(id) {
    QDBusConnection::sessionBus().connect(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
  }

 public slots:
  void actionInvoked(uint id, const QString& action) {
    if (id != id_ || action != QLatin1String("default")) return;
    showNoticeWindow(notice_, nullptr);
  }

 private:
  NoTrayNotice notice_;
  uint id_;
};

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage notificationCall(const QString& method) {
  return QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
                                        kNotifications, method);
}

// Calls the notification server without waiting for it: a server that is
// slow to answer holds up nothing. done gets the reply, or an error reply.
void callNotifications(const QDBusMessage& call, std::function<void(const QDBusMessage&)> done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    done(QDBusMessage::createError(QDBusError::Disconnected, QStringLiteral("no session bus")));
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, done = std::move(done)] {
    watcher->deleteLater();
    done(watcher->reply());
  });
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
  const NoTrayNotice notice = noTrayNotice(currentDesktop());
  // The notice counts as given only once the user can see it: the server
  // took the notification, or the window is on the screen.
  const auto told = [&defaults, key](const char* how) {
    logInfo(QStringLiteral("No tray shows the icon: the user is told how to get one (%1).").arg(QLatin1String(how)));
    defaults.setBool(true, key);
  };
  const auto inAWindow = [notice, told] { showNoticeWindow(notice, [told] { told("a window"); }); };
  // A notification needs a server that offers actions: the steps are in a
  // window that the notification opens.
  callNotifications(notificationCall(QStringLiteral("GetCapabilities")), [notice, told, inAWindow](const QDBusMessage& caps) {
    if (caps.type() != QDBusMessage::ReplyMessage || caps.arguments().isEmpty() ||
        !caps.arguments().first().toStringList().contains(QLatin1String("actions"))) {
      inAWindow();
      return;
    }
    QDBusMessage notify = notificationCall(QStringLiteral("Notify"));
    // No expiry: the user opens the steps at leisure.
    notify.setArguments({QString::fromLatin1(kApplicationName), uint(0), QString::fromLatin1(kApplicationIconName),
                         notice.summary, notice.body,
                         QStringList{QStringLiteral("default"), QStringLiteral("Show the steps")}, QVariantMap(), int(0)});
    callNotifications(notify, [notice, told, inAWindow](const QDBusMessage& reply) {
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        inAWindow();
        return;
      }
      new NoTrayNotificationActions(notice, reply.arguments().first().toUInt());
      told("a desktop notification");
    });
  });
}

}  // namespace orvix::app

#include "tray_status_item.moc"
