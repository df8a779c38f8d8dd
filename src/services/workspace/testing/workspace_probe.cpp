// Runs one workspace operation in a fresh process (so GIO reads the XDG
// variables of the caller's throw-away environment) and prints its answer.
//
//   orvix_workspace_probe apps FILE...        applications for the files
//   orvix_workspace_probe default FILE...     their shared default application
//   orvix_workspace_probe url-apps URL...     applications for URLs
//   orvix_workspace_probe open URL [APP]      YES or NO
//   orvix_workspace_probe open-search URL SEARCH [APP]   YES or NO
//   orvix_workspace_probe mail RECIPIENTS SUBJECT BODY [ATTACHMENT...]
//                                             the default mail application, the
//                                             answer, the hand-off's log lines and
//                                             the answer for sending at once
//   orvix_workspace_probe trash PATH          YES or NO
//   orvix_workspace_probe info PATH / reveal PATH...
//   orvix_workspace_probe badge               a fixed sequence of counts
//   orvix_workspace_probe running ID          YES or NO
//   orvix_workspace_probe mounts FOLDER       mounts a tmpfs there (needs its
//                                             own mount namespace), prints
//                                             the notifications
//   orvix_workspace_probe lastused PID...    a window per process, activated in turn
//   orvix_workspace_probe current            the process of the application in front
//                                             as the monitor finds it when it starts (0: none)
//   orvix_workspace_probe favicon FOLDER URL  the stored icon of the URL's site
//   orvix_workspace_probe fake-filemanager    serves FileManager1, prints calls
//   orvix_workspace_probe front URL APP       a window titled "front": Return
//                                             opens the URL in APP, Ctrl-Return
//                                             opens it without deactivating
//   orvix_workspace_probe window TITLE        a window with that title
//   orvix_workspace_probe xwindow TITLE       the same drawn with xcb alone (it maps
//                                             at once), carrying DESKTOP_STARTUP_ID as
//                                             _NET_STARTUP_ID the way toolkits do
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "platform/log.h"
#include "services/workspace/dock_badge.h"
#include "services/workspace/monitors.h"
#include "services/workspace/web_icon_storage.h"
#include "services/workspace/workspace.h"

using namespace orvix::services;

namespace {

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}
const char* yesNo(bool b) { return b ? "YES" : "NO"; }

void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class FakeFileManager : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return QString(); }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    say(message.member() + u' ' + message.arguments().value(0).toStringList().join(u' '));
    connection.send(message.createReply());
    return true;
  }
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : 0;
  free(r);
  return a;
}

// A plain window of its own; with a URL, Return opens it in the application
// (bringing it forward) and Ctrl-Return opens it without deactivating.
class ProbeWindow : public QRasterWindow {
 public:
  ProbeWindow(const QString& url, const QString& application) : url_(url), application_(application) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
  void keyPressEvent(QKeyEvent* event) override {
    if (url_.isEmpty() || (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)) return;
    const bool deactivate = !(event->modifiers() & Qt::ControlModifier);
    say(QStringLiteral("opened %1 deactivate %2").arg(yesNo(openURL(QUrl(url_), application_, deactivate)), yesNo(deactivate)));
  }

 private:
  QString url_, application_;
};

int windowMain(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  const bool front = args.value(0) == QLatin1String("front");
  ProbeWindow window(front ? args.value(1) : QString(), front ? args.value(2) : QString());
  window.setTitle(front ? QStringLiteral("front") : args.value(1));
  window.resize(300, 200);
  window.show();
  QTimer::singleShot(60000, &app, &QCoreApplication::quit);
  return app.exec();
}

}  // namespace

// A bare X window: up within milliseconds of the start, as a window
// manager's focus decision needs for a quick test. It names itself and
// takes the startup-notification id from the environment.
int xwindowMain(const char* title) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(c)) return 3;
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t background = s->white_pixel;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    s->root_visual, XCB_CW_BACK_PIXEL, &background);
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, uint32_t(strlen(title)), title);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), utf8, 8, uint32_t(strlen(title)), title);
  static const char wmClass[] = "orvix_workspace_probe\0orvix_workspace_probe";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id && *id)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_STARTUP_ID"), utf8, 8, uint32_t(strlen(id)), id);
  xcb_map_window(c, w);
  xcb_flush(c);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 60000 && !xcb_connection_has_error(c)) {
    if (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
    else ::usleep(20000);
  }
  xcb_disconnect(c);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "xwindow") == 0) return xwindowMain(argv[2]);
  if (argc > 1 && (std::strcmp(argv[1], "front") == 0 || std::strcmp(argv[1], "window") == 0))
    return windowMain(argc, argv);
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.isEmpty()) return 2;
  const QString command = args.first();
  const QStringList rest = args.mid(1);

  if (command == QLatin1String("apps")) {
    for (const QString& p : applicationsForPaths(rest)) say(p.mid(p.lastIndexOf(u'/') + 1));
  } else if (command == QLatin1String("default")) {
    const QString d = defaultApplicationForPaths(rest);
    say(d.isEmpty() ? QStringLiteral("NONE") : d.mid(d.lastIndexOf(u'/') + 1));
  } else if (command == QLatin1String("url-apps")) {
    QList<QUrl> urls;
    for (const QString& u : rest) urls.append(QUrl(u));
    for (const QString& p : applicationsForURLs(urls)) say(p.mid(p.lastIndexOf(u'/') + 1));
    const QString d = defaultApplicationPathForURLs(urls);
    say(QStringLiteral("default ") + (d.isEmpty() ? QStringLiteral("NONE") : d.mid(d.lastIndexOf(u'/') + 1)));
  } else if (command == QLatin1String("open")) {
    say(yesNo(openURL(QUrl(rest.value(0)), rest.value(1), true)));
    spin(300);  // lets GIO reap the child
  } else if (command == QLatin1String("open-search")) {
    say(yesNo(openURL(QUrl(rest.value(0)), rest.value(2), true, rest.value(1))));
    spin(300);
  } else if (command == QLatin1String("mail")) {
    say(QStringLiteral("default ") + defaultMailApplication());
    // How the hand-off ends is logged: its lines go to the output too.
    orvix::setLogSink([](const QByteArray& line) { say(QString::fromUtf8(line).trimmed()); });
    say(yesNo(mailTo(rest.value(0), rest.value(1), rest.value(2), rest.mid(3), false)));
    waitForMailHandOffs();
    say(yesNo(mailTo(rest.value(0), rest.value(1), rest.value(2), rest.mid(3), true)));
  } else if (command == QLatin1String("trash")) {
    say(yesNo(recycleFile(rest.value(0))));
  } else if (command == QLatin1String("info")) {
    say(yesNo(showInfoInFileViewerForPath(rest.value(0))));
  } else if (command == QLatin1String("reveal")) {
    say(yesNo(selectFilesInFileViewer(rest)));
  } else if (command == QLatin1String("badge")) {
    DockItemCount::setBackgroundItemCount(5);  // +5
    DockItemCount::setCustomItemCount(3);      // 3
    DockItemCount::setCustomItemCount(0);      // +5
    DockItemCount::decreaseBackgroundItemCount(10);  // none
    say(QStringLiteral("background %1").arg(DockItemCount::backgroundItemCount()));
    spin(200);
  } else if (command == QLatin1String("running")) {
    say(yesNo(applicationWithBundleIdentifierLaunched(rest.value(0))));
  } else if (command == QLatin1String("mounts")) {
    MountedVolumesMonitor& monitor = MountedVolumesMonitor::sharedMonitor();
    QObject::connect(&monitor, &MountedVolumesMonitor::volumeNotification,
                     [](const QString& name, const QString& path) { say(name + u' ' + path); });
    const QByteArray folder = rest.value(0).toLocal8Bit();
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 3;
    if (::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=1m") != 0) return 4;
    spin(500);
    say(QStringLiteral("listed ") + yesNo(monitor.mountedVolumePaths().contains(rest.value(0))));
    if (::umount(folder.constData()) != 0) return 5;
    spin(500);
  } else if (command == QLatin1String("current")) {
    const std::optional<RunningApplication> current =
        RunningApplicationsMonitor::sharedMonitor().currentlyUsedApplication();
    say(QString::number(current ? current->processIdentifier : 0));
  } else if (command == QLatin1String("lastused")) {
    // Each argument is a process number: a window claiming that process is
    // made, and the windows become the active window in turn.
    RunningApplicationsMonitor& monitor = RunningApplicationsMonitor::sharedMonitor();
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(c)) return 3;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t wmPid = atom(c, "_NET_WM_PID");
    for (const QString& p : rest) {
      const uint32_t pid = p.toUInt();
      const xcb_window_t w = xcb_generate_id(c);
      xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        s->root_visual, 0, nullptr);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, s->root, active, XCB_ATOM_WINDOW, 32, 1, &w);
      xcb_flush(c);
      spin(200);
    }
    const auto last = monitor.lastUsedApplication();
    say(QStringLiteral("last %1").arg(last ? last->processIdentifier : 0));
    xcb_disconnect(c);
  } else if (command == QLatin1String("favicon")) {
    WebIconStorage store(rest.value(0));
    const QImage icon = store.iconForURL(QUrl(rest.value(1)), 16, 16);
    say(icon.isNull() ? QStringLiteral("none")
                      : QStringLiteral("%1x%2 %3").arg(icon.width()).arg(icon.height()).arg(icon.pixel(0, 0), 8, 16, QLatin1Char('0')));
  } else if (command == QLatin1String("fake-filemanager")) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    static FakeFileManager fake;
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake)) return 3;
    if (!bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) return 4;
    say(QStringLiteral("ready"));
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    return app.exec();
  } else {
    return 2;
  }
  return 0;
}
