#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <signal.h>
#include <unistd.h>

#include "services/defaults.h"
#include "services/workspace/dock_badge.h"
#include "services/workspace/monitors.h"
#include "services/workspace/workspace.h"

namespace orvix::services {
namespace {

// A throw-away desktop: stub applications whose Exec records its name and
// arguments in a log, a mimeapps.list, its own home and XDG folders. Every
// GIO question runs in a probe process started with this environment.
class ThrowAwayDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    for (const char* d : {"home", "data/applications", "config", "configdirs", "files", "bin"})
      QDir(root_.path()).mkpath(d);
    log_ = root_.filePath("launches.log");
    recorder_ = root_.filePath("bin/record");
    write(recorder_, QStringLiteral("#!/bin/sh\nname=\"$1\"; shift\necho \"$name|$*\" >> '%1'\n").arg(log_).toUtf8());
    QFile::setPermissions(recorder_, QFile::permissions(recorder_) | QFile::ExeOwner);
    stub("stub-both", "text/plain;application/pdf;");
    stub("stub-text", "text/plain;");
    stub("stub-pdf", "application/pdf;");
    stub("stub-web", "x-scheme-handler/http;x-scheme-handler/https;");
    stub("stub-mail", "x-scheme-handler/mailto;");
    write(root_.filePath("config/mimeapps.list"),
          "[Default Applications]\ntext/plain=stub-text.desktop\napplication/pdf=stub-both.desktop\n"
          "x-scheme-handler/https=stub-web.desktop\nx-scheme-handler/http=stub-web.desktop\n"
          "x-scheme-handler/mailto=stub-mail.desktop\n");
    // GIO finds the applications of a type through each folder's
    // mimeinfo.cache, as on every desktop.
    ASSERT_EQ(QProcess::execute("update-desktop-database", {root_.filePath("data/applications")}), 0);
    txt_ = root_.filePath("files/a.txt");
    txt2_ = root_.filePath("files/b.txt");
    pdf_ = root_.filePath("files/c.pdf");
    write(txt_, "text\n");
    write(txt2_, "more text\n");
    write(pdf_, "%PDF-1.4\n%%EOF\n");
  }

  void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  void stub(const QString& name, const QString& types) {
    write(root_.filePath("data/applications/" + name + ".desktop"),
          QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %1 %U\nMimeType=%3\n")
              .arg(name, recorder_, types)
              .toUtf8());
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root_.filePath("home"));
    env.insert("XDG_DATA_HOME", root_.filePath("data"));
    env.insert("XDG_CONFIG_HOME", root_.filePath("config"));
    env.insert("XDG_CONFIG_DIRS", root_.filePath("configdirs"));
    // The system's type database, without the applications installed
    // beside it: only the stubs answer.
    QDir().mkpath(root_.filePath("system"));
    QFile::link(QStringLiteral("/usr/share/mime"), root_.filePath("system/mime"));
    env.insert("XDG_DATA_DIRS", root_.filePath("system"));
    env.insert("PATH", root_.filePath("bin") + ":" + env.value("PATH"));
    for (const char* v : {"XDG_CURRENT_DESKTOP", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                          "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "BROWSER", "DESKTOP_SESSION"})
      env.remove(v);
    return env;
  }

  // Runs a program in the throw-away environment; its standard output. The
  // program leads a process group of its own: whatever it started and left
  // behind (a display, a bus, a window) ends with it, and all of it ends
  // when it overruns its time.
  QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env, int* exitCode = nullptr,
              int limitMs = 60000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.start(program, args);
    const pid_t group = pid_t(p.processId());
    const bool ended = p.waitForFinished(limitMs);
    EXPECT_TRUE(ended) << program.toStdString() << " did not end within " << limitMs << " ms";
    if (group > 0 && !ended) {
      // The group first gets the chance to take its display and bus down.
      ::kill(-group, SIGTERM);
      if (!p.waitForFinished(5000)) ::kill(-group, SIGKILL);
      p.waitForFinished();
    }
    if (group > 0) ::kill(-group, SIGKILL);
    if (exitCode) *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  QStringList probe(const QStringList& args) { return probe(args, environment()); }
  QStringList probe(const QStringList& args, const QProcessEnvironment& env) {
    return run(ORVIX_WORKSPACE_PROBE, args, env).split('\n', Qt::SkipEmptyParts);
  }

  // `deadline`: how long to wait for them (short where none may come).
  QStringList launches(int atLeast, int deadline = 60000) {
    QElapsedTimer t;
    t.start();
    QStringList lines;
    do {
      QFile f(log_);
      if (f.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
      if (lines.size() >= atLeast) break;
      QThread::msleep(20);
    } while (t.elapsed() < deadline);
    return lines;
  }

  // The registered applications GIO's own tool lists for a type.
  QSet<QString> gioApplications(const QString& type) {
    const QString out = run("gio", {"mime", type}, environment());
    QSet<QString> apps;
    bool inRegistered = false;
    for (const QString& line : out.split('\n')) {
      if (line.startsWith("Registered applications")) {
        inRegistered = true;
      } else if (line.startsWith("Recommended applications") || line.startsWith("No registered")) {
        inRegistered = false;
      } else if (inRegistered && !line.trimmed().isEmpty()) {
        apps.insert(line.trimmed());
      }
    }
    return apps;
  }

  QTemporaryDir root_;
  QString log_, recorder_, txt_, txt2_, pdf_;
};

TEST_F(ThrowAwayDesktop, ApplicationsAreThoseOpeningEveryItem) {
  const QStringList both = probe({"apps", txt_, pdf_});
  const QSet<QString> peer = gioApplications("text/plain") & gioApplications("application/pdf");
  EXPECT_EQ(QSet<QString>(both.begin(), both.end()), peer);
  EXPECT_TRUE(both.contains("stub-both.desktop"));
  EXPECT_FALSE(both.contains("stub-text.desktop"));
  EXPECT_FALSE(both.contains("stub-pdf.desktop"));
  EXPECT_TRUE(probe({"apps", txt_, txt2_}).contains("stub-text.desktop"));

  EXPECT_EQ(probe({"default", txt_}), QStringList({"stub-text.desktop"}));
  EXPECT_EQ(probe({"default", txt_, txt2_}), QStringList({"stub-text.desktop"}));
  EXPECT_EQ(probe({"default", pdf_}), QStringList({"stub-both.desktop"}));
  EXPECT_EQ(probe({"default", txt_, pdf_}), QStringList({"NONE"}));
  EXPECT_EQ(probe({"url-apps", "https://example.org/"}), QStringList({"stub-web.desktop", "default stub-web.desktop"}));
  // A web page and a PDF file have different defaults.
  EXPECT_TRUE(probe({"url-apps", "https://example.org/", QUrl::fromLocalFile(pdf_).toString()})
                  .contains("default NONE"));
}

TEST_F(ThrowAwayDesktop, OpeningRunsTheApplication) {
  EXPECT_EQ(probe({"open", "https://example.org/page?q=1"}), QStringList({"YES"}));
  EXPECT_EQ(launches(1), QStringList({"stub-web|https://example.org/page?q=1"}));
  // An application that does not exist: NO and nothing started, not even
  // the default one.
  EXPECT_EQ(probe({"open", "https://example.org/other", "no-such-app"}), QStringList({"NO"}));
  EXPECT_EQ(probe({"open", "https://example.org/other", "/etc/passwd"}), QStringList({"NO"}));
  // A file in a named application, then in its default one.
  EXPECT_EQ(probe({"open", QUrl::fromLocalFile(txt_).toString(), "stub-both"}), QStringList({"YES"}));
  EXPECT_EQ(probe({"open", QUrl::fromLocalFile(txt_).toString()}), QStringList({"YES"}));
  const QStringList lines = launches(3);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[1].startsWith("stub-both|")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith("a.txt"));
  EXPECT_TRUE(lines[2].startsWith("stub-text|"));
  EXPECT_EQ(probe({"open", QUrl::fromLocalFile(root_.filePath("files/missing.txt")).toString()}),
            QStringList({"NO"}));
}

// Opening with a search string: fake viewers on PATH, named like the real
// ones, record their arguments one by one; each is the default for a type
// in the desktop-entry database (or named), so the lookup goes through GIO.
TEST_F(ThrowAwayDesktop, OpeningWithASearchStartsTheViewerWithItsFindOption) {
  for (const char* viewer : {"evince", "qpdfview", "okular", "plainview"}) {
    const QString path = root_.filePath(QStringLiteral("bin/") + viewer);
    write(path, QStringLiteral("#!/bin/sh\n{ printf '%s' '%1'; for a in \"$@\"; do printf '|%s' \"$a\"; done;"
                               " printf '\\n'; } >> '%2'\n")
                    .arg(QLatin1String(viewer), log_)
                    .toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
  }
  const auto entry = [&](const QString& name, const QString& exec, const QString& type) {
    write(root_.filePath("data/applications/" + name + ".desktop"),
          QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nMimeType=%3;\n")
              .arg(name, exec, type)
              .toUtf8());
  };
  entry("fake-evince", "evince %U", "image/vnd.djvu");
  entry("fake-qpdfview", "qpdfview --unique %F", "application/postscript");
  entry("fake-okular", "env LANG=C okular %U", "image/vnd.djvu");
  entry("fake-plain", "plainview %f", "text/x-tex");
  QFile list(root_.filePath("config/mimeapps.list"));
  ASSERT_TRUE(list.open(QIODevice::Append));
  list.write("image/vnd.djvu=fake-evince.desktop\napplication/postscript=fake-qpdfview.desktop\n"
             "text/x-tex=fake-plain.desktop\n");
  list.close();
  ASSERT_EQ(QProcess::execute("update-desktop-database", {root_.filePath("data/applications")}), 0);
  const QString djvu = root_.filePath("files/d.djvu"), ps = root_.filePath("files/e.ps"),
                tex = root_.filePath("files/f.tex");
  write(djvu, "AT&TFORM\0\0\0\0DJVU");
  write(ps, "%!PS-Adobe-3.0\n");
  write(tex, "\\documentclass{article}\n");
  const QString djvuURL = QUrl::fromLocalFile(djvu).toString(QUrl::FullyEncoded);
  const QString awkward = QStringLiteral("50% \"quoted\" $HOME `x` back\\slash");
  const struct {
    QString url, search, application, expected;
  } cases[] = {
      {djvuURL, "needle in haystack", QString(), "evince|--find=needle in haystack|" + djvu},
      {djvuURL, "-starts with a dash", QString(), "evince|--find=-starts with a dash|" + djvu},
      {djvuURL, " \t ", QString(), "evince|" + djvu},  // blanks only: the plain open
      {djvuURL, "word", "fake-okular", "okular|--find=word|" + djvu},
      {QUrl::fromLocalFile(ps).toString(), awkward, QString(), "qpdfview|--search|" + awkward + "|--unique|" + ps},
      {QUrl::fromLocalFile(ps).toString(), "-x", QString(), "qpdfview|--unique|" + ps},
      {QUrl::fromLocalFile(tex).toString(), "needle", QString(), "plainview|" + tex},  // no known option
      {"https://example.org/page", "needle", QString(), "stub-web|https://example.org/page"},
  };
  int expectedLines = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    EXPECT_EQ(probe({"open-search", c.url, c.search, c.application}), QStringList({"YES"}));
    const QStringList lines = launches(++expectedLines);
    ASSERT_EQ(lines.size(), expectedLines);
    // GIO hands a "%U" viewer a local file as its URI or its path, as it sees fit.
    QString line = lines.last();
    line.replace(djvuURL, djvu);
    EXPECT_EQ(line.toStdString(), c.expected.toStdString());
  }
  // A file that is not there: nothing starts.
  EXPECT_EQ(probe({"open-search", QUrl::fromLocalFile(root_.filePath("files/missing.djvu")).toString(), "needle"}),
            QStringList({"NO"}));
  EXPECT_EQ(launches(expectedLines + 1, 2000).size(), expectedLines);
}

TEST_F(ThrowAwayDesktop, MailGoesThroughXdgEmail) {
  // xdg-open hands a URL to its scheme's desktop entry only on a display;
  // the stub never connects to it.
  QProcessEnvironment env = environment();
  env.insert("DISPLAY", ":97");
  const QString body = QString(5000, 'b');
  const QStringList simple = probe({"mail", "a@example.org", "Hello there", body}, env);
  EXPECT_EQ(simple, QStringList({"default stub-mail", "YES", "NO"}));  // sending at once: NO
  QStringList lines = launches(1);
  ASSERT_EQ(lines.size(), 1);
  const QString url = lines[0].section('|', 1);
  EXPECT_TRUE(url.startsWith("mailto:a@example.org?subject=Hello%20there&body=bbb")) << url.toStdString();
  // The body is cut after 4096 characters, with an ellipsis.
  EXPECT_EQ(url.section("body=", 1), QString(4096, 'b') + "%E2%80%A6") << url.right(40).toStdString();

  const QString attachment = root_.filePath("files/c.pdf");
  EXPECT_EQ(probe({"mail", "a@example.org, b@example.org", "Report", "short", attachment}, env),
            QStringList({"default stub-mail", "YES", "NO"}));
  lines = launches(2);
  ASSERT_EQ(lines.size(), 2);
  const QString second = QUrl::fromPercentEncoding(lines[1].section('|', 1).toUtf8());
  EXPECT_TRUE(second.contains("subject=Report")) << second.toStdString();
  EXPECT_TRUE(second.contains("body=short"));
  EXPECT_TRUE(second.contains("attach=" + attachment));
  EXPECT_TRUE(second.contains("to=a@example.org"));
  EXPECT_TRUE(second.contains("to= b@example.org"));

  // The answer comes once the hand-off is under way; xdg-email's failure is
  // logged.
  write(root_.filePath("bin/xdg-email"), "#!/bin/sh\nexit 4\n");
  QFile::setPermissions(root_.filePath("bin/xdg-email"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(probe({"mail", "a@example.org", "s", "b"}, env).join('|').toStdString(),
            "default stub-mail|YES|WARNING: xdg-email could not hand the mail to a mail program (exit status 4)|NO");
}

TEST_F(ThrowAwayDesktop, TrashKeepsTheFileWhenTheMoveFails) {
  const QString victim = root_.filePath("home/victim.txt");
  write(victim, "keep me");
  EXPECT_EQ(probe({"trash", victim}), QStringList({"YES"}));
  EXPECT_FALSE(QFile::exists(victim));
  EXPECT_TRUE(QFile::exists(root_.filePath("data/Trash/files/victim.txt")));
  EXPECT_TRUE(QFile::exists(root_.filePath("data/Trash/info/victim.txt.trashinfo")));
  EXPECT_EQ(probe({"trash", victim}), QStringList({"YES"}));  // nothing there

  // A Trash that cannot be made: NO, and the file stays.
  write(victim, "keep me");
  write(root_.filePath("blocker"), "a file where a folder should be");
  QProcessEnvironment env = environment();
  env.insert("XDG_DATA_HOME", root_.filePath("blocker/data"));
  EXPECT_EQ(probe({"trash", victim}, env), QStringList({"NO"}));
  EXPECT_TRUE(QFile::exists(victim));
  EXPECT_EQ(probe({"trash", ""}), QStringList({"NO"}));
}

// Two files of one name from different folders both go to the Trash, each
// under a name of its own with its own record of where it came from.
TEST_F(ThrowAwayDesktop, TwoFilesOfOneNameBothGoToTheTrash) {
  const QString first = root_.filePath("home/one/report.txt");
  const QString second = root_.filePath("home/two/report.txt");
  for (const QString& file : {first, second}) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    write(file, file.toUtf8());  // each file holds its own path
  }
  EXPECT_EQ(probe({"trash", first}).join(u' ').toStdString(), "YES") << first.toStdString();
  EXPECT_EQ(probe({"trash", second}).join(u' ').toStdString(), "YES") << second.toStdString();
  EXPECT_FALSE(QFile::exists(first));
  EXPECT_FALSE(QFile::exists(second));
  const QDir files(root_.filePath("data/Trash/files"));
  const QStringList names = files.entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(names.size(), 2) << names.join(u' ').toStdString();
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    QFile trashed(files.filePath(name));
    ASSERT_TRUE(trashed.open(QIODevice::ReadOnly));
    const QByteArray origin = trashed.readAll();
    QFile info(root_.filePath("data/Trash/info/" + name + ".trashinfo"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    EXPECT_TRUE(info.readAll().contains("\nPath=" + QUrl::toPercentEncoding(QString::fromUtf8(origin), "/") + "\n"));
  }
  EXPECT_EQ(QDir(root_.filePath("data/Trash/info")).entryList(QDir::Files).size(), 2);
}

TEST_F(ThrowAwayDesktop, FileManagerOverTheSessionBus) {
  const QString script = QStringLiteral(
                             "'%1' fake-filemanager > '%2' & fm=$!\n"
                             "for i in $(seq 50); do grep -q ready '%2' && break; sleep 0.1; done\n"
                             "'%1' info '%3'; '%1' reveal '%3' '%4'\nkill $fm\n")
                             .arg(ORVIX_WORKSPACE_PROBE, root_.filePath("fm.txt"), txt_, pdf_);
  const QStringList out =
      run("dbus-run-session", {"--", "sh", "-c", script}, environment()).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(out, QStringList({"YES", "YES"}));
  QFile f(root_.filePath("fm.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString calls = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(calls.contains("ShowItemProperties " + QUrl::fromLocalFile(txt_).toString())) << calls.toStdString();
  EXPECT_TRUE(calls.contains("ShowItems " + QUrl::fromLocalFile(txt_).toString() + " " +
                             QUrl::fromLocalFile(pdf_).toString()));
  // Without a bus (and no folder application) nothing can show it.
  EXPECT_EQ(probe({"info", txt_}), QStringList({"NO"}));
  EXPECT_EQ(probe({"info", root_.filePath("missing")}), QStringList({"NO"}));
}

TEST_F(ThrowAwayDesktop, BadgeSignals) {
  auto monitorBadge = [&](const QProcessEnvironment& env) {
    const QString script =
        QStringLiteral(
            "dbus-monitor --session \"type='signal',interface='com.canonical.Unity.LauncherEntry'\" > '%2' & m=$!\n"
            "sleep 0.5; '%1' badge; sleep 0.5; kill $m\n")
            .arg(ORVIX_WORKSPACE_PROBE, root_.filePath("badge.txt"));
    run("dbus-run-session", {"--", "sh", "-c", script}, env);
    QFile f(root_.filePath("badge.txt"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QStringList seen;
    const QRegularExpression re(
        R"(string "count"\s+variant\s+int64 (\d+)\s+\)\s+dict entry\(\s+string "count-visible"\s+variant\s+boolean (\w+))");
    for (auto it = re.globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      seen.append(m.captured(2) == "true" ? m.captured(1) : "hidden");
    }
    return seen;
  };
  EXPECT_EQ(monitorBadge(environment()), QStringList({"5", "3", "5", "hidden"}));

  QProcessEnvironment env = environment();
  {
    // The defaults store of the probe lives below its XDG_CONFIG_HOME.
    Defaults probeDefaults("com.halvenor.vesmor", root_.filePath("config/orvixvesmor"));
    ASSERT_TRUE(probeDefaults.setBool(true, "DisableBadgeLabel"));
  }
  EXPECT_EQ(monitorBadge(env), QStringList());
}

TEST(DockBadge, Counts) {
  DockItemCount::setCustomItemCount(3);
  DockItemCount::setBackgroundItemCount(5);
  EXPECT_EQ(DockItemCount::badgeLabel(), "3");
  DockItemCount::setCustomItemCount(0);
  EXPECT_EQ(DockItemCount::badgeLabel(), "+5");
  DockItemCount::setBackgroundItemCount(4);
  DockItemCount::decreaseBackgroundItemCount(10);
  EXPECT_EQ(DockItemCount::backgroundItemCount(), 0u);
  EXPECT_EQ(DockItemCount::badgeLabel(), "");
  DockItemCount::increaseBackgroundItemCount();
  EXPECT_EQ(DockItemCount::badgeLabel(), "+1");
  DockItemCount::resetBackgroundItemCount();
  EXPECT_EQ(DockItemCount::backgroundItemCount(), 0u);
}

TEST_F(ThrowAwayDesktop, MountNotificationsInAPrivateMountNamespace) {
  const QString folder = root_.filePath("mountpoint");
  QDir().mkpath(folder);
  int code = -1;
  const QStringList out =
      run("unshare", {"-m", ORVIX_WORKSPACE_PROBE, "mounts", folder}, environment(), &code).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, QStringList({"WorkspaceDidMountVolumeNotification " + folder, "listed YES",
                              "WorkspaceDidUnmountVolumeNotification " + folder}));
}

TEST(MountedVolumes, ReadsMountInfo) {
  const QByteArray info =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw - proc proc rw\n"
      "24 22 0:20 / /run rw - tmpfs tmpfs rw\n"
      "25 24 8:17 / /run/media/ann/USB\\040Stick rw - vfat /dev/sdb1 rw\n"
      "26 22 0:21 / /tmp rw - tmpfs tmpfs rw\n"
      "27 22 0:22 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
      "garbage line\n";
  EXPECT_EQ(MountedVolumesMonitor::volumePathsOfMountInfo(info),
            QSet<QString>({"/", "/run/media/ann/USB Stick", "/tmp"}));
}

TEST_F(ThrowAwayDesktop, RunningApplicationsAndTheLastUsedOne) {
  // A program whose executable name maps to an application identifier.
  const QString helper = root_.filePath("bin/orvixgetd");
  ASSERT_TRUE(QFile::copy("/bin/sleep", helper));
  // Tests of the real download helper may run at the same time; "not
  // running" can only be checked while none of theirs is, before the probe
  // and after it (one may start while the probe looks).
  auto othersRun = [] { return QProcess::execute("pgrep", {"-x", "orvixgetd"}) == 0; };
  auto expectNotRunning = [&] {
    if (othersRun()) return;
    const QStringList answer = probe({"running", "com.halvenor.get"});
    if (!othersRun()) {
      EXPECT_EQ(answer, QStringList({"NO"}));
    }
  };
  expectNotRunning();
  QProcess child;
  child.start(helper, {"30"});
  ASSERT_TRUE(child.waitForStarted(60000));
  EXPECT_EQ(probe({"running", "com.halvenor.get"}), QStringList({"YES"}));
  child.kill();
  child.waitForFinished();
  expectNotRunning();
  EXPECT_EQ(probe({"running", ""}), QStringList({"NO"}));

  // Under Xvfb: activating A, B, then C leaves B as the last used one.
  QProcess a, b, c;
  for (QProcess* p : {&a, &b, &c}) {
    p->start("/bin/sleep", {"30"});
    ASSERT_TRUE(p->waitForStarted());
  }
  const QString script = QStringLiteral("'%1' lastused %2 %3 %4")
                             .arg(ORVIX_WORKSPACE_PROBE)
                             .arg(a.processId())
                             .arg(b.processId())
                             .arg(c.processId());
  const QString out = run(QStringLiteral(ORVIX_SOURCE_DIR "/scripts/gui-session"), {"sh", "-c", script}, environment());
  EXPECT_EQ(out.trimmed(), QStringLiteral("last %1").arg(b.processId()));
  for (QProcess* p : {&a, &b, &c}) {
    p->kill();
    p->waitForFinished();
  }
}


// Opening behind, under a real window manager with focus-stealing
// prevention (openbox) on a virtual display: a Qt window of the probe has
// the focus, the user presses Return or Ctrl-Return in it (real key events
// through the X server) and goes on pressing keys there, and the document
// opens in an application whose window is a bare X window of the probe
// that carries the startup id as toolkits do. Return brings the opened
// window forward; Ctrl-Return leaves it behind the user's window, which
// keeps the focus.
TEST_F(ThrowAwayDesktop, CtrlReturnOpensBehindUnderAWindowManager) {
  write(root_.filePath("data/applications/stub-window.desktop"),
        QStringLiteral("[Desktop Entry]\nType=Application\nName=Stub Window\nExec='%1' xwindow opened %U\n"
                       "MimeType=text/plain;\n")
            .arg(ORVIX_WORKSPACE_PROBE)
            .toUtf8());
  // Prints the front window, the opened one, the active one, the stacking
  // order (bottom to top) once the window manager has taken the opened
  // window in, and the window manager's own account of its focus decision
  // for it; with "forward" it first waits (up to 60 s) until the opened
  // window is active.
  const QString script = QStringLiteral(R"(
set -u
log=$(mktemp)
front=; typing=
# The window manager reads its own configuration and themes from the system;
# its account of each decision goes to the log line by line.
XDG_CONFIG_DIRS=/etc/xdg XDG_DATA_DIRS=/usr/share stdbuf -oL -eL openbox --sm-disable --debug >"$log" 2>&1 &
wm=$!
trap 'kill $wm $front $typing 2>/dev/null; rm -f "$log"' EXIT
for i in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' && break; sleep 0.1; done
'%1' front '%2' stub-window &
front=$!
f=$(xdotool search --sync --onlyvisible --name '^front$' | head -1)
for i in $(seq 600); do xprop -root _NET_ACTIVE_WINDOW | grep -qi "$(printf '0x%x' $f)\$" && break; sleep 0.1; done
xdotool key --clearmodifiers %3
# The user goes on working in the list (the arrow keys) until the opened
# window is there: openbox keeps a new window back only from a user who is
# at work right now (input within half a second of the window's mapping).
# The keys come from a loop of their own, so that a slow look for the
# window never leaves a gap in them.
(while :; do xdotool key Down; sleep 0.02; done) &
typing=$!
o=$(xdotool search --sync --onlyvisible --name '^opened$' | head -1)
kill $typing 2>/dev/null
# The window is on screen before openbox lists it and has settled its
# focus: the client list follows that.
ox=$(printf '0x%x' $o)
for i in $(seq 600); do xprop -root _NET_CLIENT_LIST_STACKING | tr ', ' '\n\n' | grep -qix "$ox" && break; sleep 0.1; done
if [ "%4" = forward ]; then
  for i in $(seq 600); do xprop -root _NET_ACTIVE_WINDOW | grep -qi "$ox\$" && break; sleep 0.1; done
fi
printf 'front 0x%x\nopened %s\n' $f $ox
xprop -root _NET_ACTIVE_WINDOW _NET_CLIENT_LIST_STACKING
grep -i "Want to focus window $ox " "$log"
)");
  static const QRegularExpression decision(
      QStringLiteral(R"(Want to focus window (0x[0-9a-f]+) at time (\d+) launched at (\d+) \(last user interaction time (\d+)\))"),
      QRegularExpression::CaseInsensitiveOption);
  const auto windows = [&](const QString& key, const QString& mode) {
    const QString out = run(QStringLiteral(ORVIX_SOURCE_DIR "/scripts/gui-session"),
                            {"sh", "-c", script.arg(ORVIX_WORKSPACE_PROBE, QUrl::fromLocalFile(txt_).toString(), key, mode)},
                            environment(), nullptr,
                            // A display, a window manager and two windows, each step
                            // waited for: on a busy machine that takes minutes.
                            300000);
    QMap<QString, QString> found;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
      if (line.startsWith("front ") || line.startsWith("opened ")) {
        found[line.section(' ', 0, 0)] = line.section(' ', 1).toLower();
      } else if (line.startsWith("_NET_ACTIVE_WINDOW")) {
        found["active"] = line.section(' ', -1).toLower();
      } else if (line.startsWith("_NET_CLIENT_LIST_STACKING")) {
        QStringList order;
        for (const QString& w : line.section('#', 1).split(',', Qt::SkipEmptyParts)) order << w.trimmed().toLower();
        found["stacking"] = order.join(' ');
      } else if (const QRegularExpressionMatch m = decision.match(line); m.hasMatch()) {
        found["mapped at"] = m.captured(2);
        found["launched at"] = m.captured(3);
        found["user at"] = m.captured(4);
      }
    }
    found["output"] = out;
    EXPECT_TRUE(found.contains("opened")) << out.toStdString();
    return found;
  };
  const auto above = [](const QMap<QString, QString>& w, const QString& upper, const QString& lower) {
    const QStringList order = w.value("stacking").split(' ');
    return order.indexOf(w.value(upper)) > order.indexOf(w.value(lower)) && order.indexOf(w.value(lower)) >= 0;
  };

  const QMap<QString, QString> forward = windows("Return", "forward");
  EXPECT_EQ(forward.value("active"), forward.value("opened"));
  EXPECT_TRUE(above(forward, "opened", "front")) << forward.value("stacking").toStdString();

  // Whether the window manager saw the user at work when it took the window
  // in: their last input within half a second of that moment (X server
  // milliseconds, which wrap).
  const auto atWork = [](const QMap<QString, QString>& w) {
    return w.contains("user at") &&
           qint32(w.value("user at").toUInt() - w.value("mapped at").toUInt()) > -500;
  };
  const auto keptBehind = [&](const QMap<QString, QString>& w) {
    return w.value("active") == w.value("front") && above(w, "front", "opened");
  };
  // On a busy machine the window manager may get to the new window over half
  // a second after the last key it heard of; it then lets any window come
  // forward, and that run shows nothing about the launch: it is run again.
  QMap<QString, QString> behind;
  for (int attempt = 0; attempt < 5; ++attempt) {
    behind = windows("ctrl+Return", "behind");
    if (keptBehind(behind) || atWork(behind) || !behind.contains("user at")) break;
    std::fprintf(stderr, "The window manager took the window in %d ms after the last input it knew of: run again\n",
                 int(behind.value("mapped at").toUInt() - behind.value("user at").toUInt()));
  }
  EXPECT_TRUE(atWork(behind) || keptBehind(behind))
      << "the window manager never saw the user at work when the window came:\n"
      << behind.value("output").toStdString();
  // The launch reached the window manager with a time older than the user's
  // last input.
  EXPECT_GT(behind.value("launched at").toUInt(), 0u) << behind.value("output").toStdString();
  EXPECT_LT(qint32(behind.value("launched at").toUInt() - behind.value("user at").toUInt()), 0)
      << behind.value("output").toStdString();
  EXPECT_EQ(behind.value("active").toStdString(), behind.value("front").toStdString())
      << behind.value("output").toStdString();
  EXPECT_TRUE(above(behind, "front", "opened")) << behind.value("output").toStdString();
}

}  // namespace
}  // namespace orvix::services
