/*
 * Exercises the settings against temporary folders and real signals raised in the test process.
 * The path and configuration tests compare results with files they create themselves. The signal
 * tests install local receivers and then wait for the dispatcher thread, either by polling an
 * atomic or through deliverCaughtSignals. Since settings and receivers belong to the whole
 * process, the tests put back the folder values they change and clear their receivers before these
 * go out of scope.
 */
#include "storage/vesmor_settings.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

#include "storage/property_list.h"
#include "text/paths.h"

namespace orvix::storage {
namespace {

// A failed ASSERT leaves only this helper and not the calling test, though the test is still
// reported as failed.
void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

TEST(VesmorSettings, PathResolution) {
  const QString home = text::homeDirectory();
  struct Case {
    const char* name;
    const char* reference;
    QString expected;
  } cases[] = {
      {"Index", "/x/y", "/x/y/Index"},
      {"/abs", "/x/y", "/abs"},
      {"~/I", "/x/y", home + "/I"},
      {"../z/./w", "/x/y", "/x/z/w"},
      {"a", "/x/y/", "/x/y/a"},
  };
  // The fourth case joins to /x/y/../z/./w, where ".." removes y and "." disappears, giving
  // /x/z/w. The last has a reference that already ends in a slash, which must not be doubled.
  for (const Case& c : cases)
    EXPECT_EQ(resolvePathAgainst(QString::fromUtf8(c.name), QString::fromUtf8(c.reference)), c.expected) << c.name;
}

TEST(VesmorSettings, FolderNamesAndDirectories) {
  EXPECT_EQ(indexFolder(), "Index");
  setIndexFolder(QStringLiteral("  \t"));
  setIndexFolder(QString());
  EXPECT_EQ(indexFolder(), "Index");

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The temporary folder may itself be reached through a link; without its canonical form the
  // expected paths could differ from the resolved ones.
  const QString real = QDir(dir.path()).canonicalPath();
  ASSERT_TRUE(QDir().mkpath(real + "/real"));
  ASSERT_TRUE(QFile::link(real + "/real", real + "/link"));
  // Remembered for the end of the test, because later tests in the same process see the same
  // directory.
  const QString saved = vesmorDirectory();
  setVesmorDirectory(QStringLiteral("link/db"), real);  // links resolved, missing tail kept
  EXPECT_EQ(vesmorDirectory(), real + "/real/db");
  EXPECT_EQ(indexDirectory(), real + "/real/db/Index");
  EXPECT_EQ(resourcesDirectory(), real + "/real/db/Resources");
  EXPECT_EQ(templatesDirectory(), real + "/real/db/Resources/Templates");
  setVesmorDirectory(QStringLiteral(" "), real);
  EXPECT_EQ(vesmorDirectory(), real + "/real/db");
  setIndexFolder(QStringLiteral("/abs"));
  // With an absolute folder name the database directory no longer plays a part.
  EXPECT_EQ(indexDirectory(), "/abs");
  setIndexFolder(QStringLiteral("Index"));
  setVesmorDirectory(saved, QStringLiteral("/"));
}

TEST(VesmorSettings, ConfigurationDiscovery) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString d = dir.path();
  // These three files decide the cases below: there is no conf.plist, and "b" has no extension.
  touch(d + "/conf.cfg");
  touch(d + "/b");
  touch(d + "/a.cfg");
  struct Case {
    QStringList arguments;
    const char* defaultName;
    QString expected;  // relative to d; empty for nil
  } cases[] = {
      {{}, "conf", "conf.cfg"},                          // conf missing, conf.plist absent, conf.cfg present
      {{}, "missing.cfg", ""},                           // a .cfg candidate is not extended
      {{"-cfg=a.cfg", "-config=" + d + "/b"}, "x", "b"},  // a later argument wins
      {{"-CFG=a"}, nullptr, "a.cfg"},                    // prefix without regard to case
      {{"-cfg=   ", "other"}, "conf", "conf.cfg"},       // a blank value is skipped
      {{"-configuration= a.cfg "}, nullptr, "a.cfg"},
      {{}, nullptr, ""},                                 // no candidate at all
  };
  for (const Case& c : cases) {
    // The arguments are passed in explicitly, so the command line of the test program has no
    // influence. A null default name means no candidate at all.
    const QString found = configurationFileInBaseDirectory(
        d, c.defaultName ? QString::fromUtf8(c.defaultName) : QString(), c.arguments);
    if (c.expected.isEmpty())
      EXPECT_TRUE(found.isNull()) << c.arguments.join(' ').toStdString();
    else
      EXPECT_EQ(found, d + "/" + c.expected) << c.arguments.join(' ').toStdString();
  }
}

TEST(VesmorSettings, ConfigurationContents) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString plist = dir.path() + "/conf.plist";
  QVariantMap map;
  // The dictionary inside the array and the one under "Skipped" are neither strings nor numbers,
  // so they must leave no line behind.
  map["Folder"] = QVariantList{QStringLiteral("/a"), QStringLiteral("/b"), QVariantMap{}};
  map["MaxThreads"] = qint64(8);
  map["Skipped"] = QVariantMap{{"k", 1}};
  {
    // The inner block closes the file, so that its contents are written out before they are read
    // back.
    QFile f(plist);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xmlPropertyListFromValue(map));
  }
  // The lines come in key order, "Folder" before "MaxThreads", with one line for each usable array
  // element.
  EXPECT_EQ(configurationWithContentsOfFile(plist), (QStringList{"Folder /a", "Folder /b", "MaxThreads 8"}));

  const QString cfg = dir.path() + "/conf.cfg";
  {
    QFile f(cfg);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A comment, an empty line and blanks around an entry, none of which may appear in the result.
    f.write("# comment\n\n  Folder /home/u  \nMaxThreads 4\n");
  }
  EXPECT_EQ(configurationWithContentsOfFile(cfg), (QStringList{"Folder /home/u", "MaxThreads 4"}));
  EXPECT_FALSE(configurationWithContentsOfFile(dir.path() + "/conf.txt"));
  EXPECT_FALSE(configurationWithContentsOfFile(dir.path() + "/absent.cfg"));
  EXPECT_FALSE(configurationWithContentsOfFile(dir.path() + "/conf.PLIST"));  // case-sensitive extension

  QStringList lines;
  addObject(lines, QStringLiteral("v"), "k");
  addObject(lines, 2.5, "d");
  addObject(lines, QVariantList{}, "ignored");
  EXPECT_EQ(lines, (QStringList{"k v", "d 2.5"}));
}

TEST(VesmorSettings, SignalsReachTheReceiverOutsideSignalContext) {
  struct Receiver : SignalReceiver {
    std::atomic<int> last{0};
    std::thread::id thread;
    void signal(int n) override {
      // Stored before `last`: once the test thread sees the atomic change, it can read `thread`
      // without a race.
      thread = std::this_thread::get_id();
      last = n;
    }
  } receiver;
  installSignalRouting();
  setSignalReceiver(&receiver);
  raise(SIGHUP);
  // Delivery happens on another thread, so the test polls in steps of a millisecond, 2000 at most,
  // and goes on as soon as the signal arrives.
  for (int i = 0; i < 2000 && receiver.last == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(receiver.last, SIGHUP);
  EXPECT_NE(receiver.thread, std::this_thread::get_id());
  // The receiver is a local object, so it must be cleared before it is destroyed at the end of the
  // test.
  clearSignalReceiver(&receiver);
  EXPECT_EQ(signalReceiver(), nullptr);
  raise(SIGHUP);  // no receiver: ignored
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // its routing passes while this test runs
}

// A receiver that changes its state at a point of the program sees the
// signals caught before that point first: deliverCaughtSignals returns
// once they are handed on, even to a slow receiver, and its own mark
// reaches no receiver.
TEST(VesmorSettings, DeliverCaughtSignalsReturnsOnceTheyAreHandedOn) {
  struct SlowReceiver : SignalReceiver {
    std::atomic<int> last{0}, calls{0};
    void signal(int n) override {
      // The delay makes an early return visible: `last` would still be 0 at the check that follows
      // deliverCaughtSignals.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a receiver that takes its time
      last = n;
      ++calls;
    }
  } receiver;
  installSignalRouting();
  setProcessSignalReceiver(&receiver);
  raise(SIGHUP);
  // raise() returns only after the handler has run, so the signal's byte is already in the pipe
  // ahead of the mark.
  deliverCaughtSignals();
  EXPECT_EQ(receiver.last, SIGHUP);
  deliverCaughtSignals();  // nothing caught meanwhile
  // Two marks have passed by now, and a count of 1 shows that neither was handed over as a signal.
  EXPECT_EQ(receiver.calls, 1);
  setProcessSignalReceiver(nullptr);
}

TEST(VesmorSettings, TheProcessReceiverTakesEveryRoutedSignalBeforeTheIndex) {
  struct Receiver : SignalReceiver {
    std::atomic<int> last{0}, calls{0};
    void signal(int n) override {
      last = n;
      ++calls;
    }
  } index, process;
  auto waitFor = [](Receiver& r) {
    // Ends on any value but 0, so `last` must be set back to 0 before each further wait on the
    // same receiver.
    for (int i = 0; i < 2000 && r.last == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  setSignalReceiver(&index);
  setProcessSignalReceiver(&process);
  routeSignals({SIGXFSZ, SIGABRT});  // abort is never routed
  raise(SIGHUP);
  waitFor(process);
  EXPECT_EQ(process.last, SIGHUP);
  process.last = 0;
  raise(SIGXFSZ);  // would end the process by default
  waitFor(process);
  EXPECT_EQ(process.last, SIGXFSZ);
  // The index receiver was set all along, yet it got neither signal; SIGHUP is one it would take
  // if no process receiver were there.
  EXPECT_EQ(index.last, 0);
  struct sigaction current {};
  // With a null new action the call only reads the current one and changes nothing.
  sigaction(SIGABRT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);

  // From here on signals fall through to the index receiver, which takes only the four standard
  // ones.
  setProcessSignalReceiver(nullptr);
  raise(SIGHUP);
  waitFor(index);
  EXPECT_EQ(index.last, SIGHUP);
  index.last = 0;
  index.calls = 0;
  raise(SIGXFSZ);  // only the process receiver hears the added signals
  raise(SIGHUP);   // routed after it, in order
  // Waits for SIGHUP in particular. The pipe keeps the order, so SIGXFSZ has been dealt with by
  // then, and a single call proves it was dropped and is not merely late.
  for (int i = 0; i < 2000 && index.last != SIGHUP; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(index.last, SIGHUP);
  EXPECT_EQ(index.calls, 1);
  clearSignalReceiver(&index);
}

}  // namespace
}  // namespace orvix::storage
