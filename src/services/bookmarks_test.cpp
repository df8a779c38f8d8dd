/*
 * Exercises bookmarks, tilde paths and reachability against real things: temporary folders, a
 * defaults store kept in one, the HOME variable and the kernel's routes. Tests that change HOME
 * save it first and put it back at the end. The one that needs a machine without a network does
 * its work in a child process and gets the flags back through a pipe.
 */
#include "services/bookmarks.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "services/defaults.h"

namespace orvix::services {
namespace {

TEST(Bookmarks, PathsResolveWhileTheItemExists) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray rw = readWriteBookmarkData(dir.path());
  ASSERT_FALSE(rw.isEmpty());
  // Options leave no trace in the bytes, so the read-only bookmark made from the URL equals the
  // read-write one made from the path.
  EXPECT_EQ(readOnlyBookmarkData(QUrl::fromLocalFile(dir.path())), rw);
  EXPECT_EQ(pathByResolvingBookmarkData(rw), dir.path());
  EXPECT_EQ(URLByResolvingBookmarkData(rw), QUrl::fromLocalFile(dir.path()));
  EXPECT_TRUE(startAccessingBookmarkData(rw));
  EXPECT_TRUE(stopAccessingBookmarkData(rw));

  EXPECT_TRUE(readWriteBookmarkData(QString()).isNull());
  EXPECT_TRUE(readWriteBookmarkData(QString("relative/path")).isNull());
  Error error;
  EXPECT_TRUE(bookmarkDataWithOptions(QUrl("https://example.org/"), 2048, &error).isNull());
  EXPECT_TRUE(error.isError());

  // Making a bookmark for a missing item succeeds; it is the resolving that fails, with code 4.
  const QByteArray gone = readWriteBookmarkData(dir.filePath("gone"));
  Error missing;
  EXPECT_TRUE(pathByResolvingBookmarkData(gone, &missing).isNull());
  EXPECT_EQ(missing.code, 4);
  EXPECT_FALSE(startAccessingBookmarkData(gone));
  // Refused for its first character, before the disk is asked.
  EXPECT_FALSE(startAccessingBookmarkData(QByteArray("not a path")));
}

TEST(Bookmarks, StoredInDefaults) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Defaults defaults("org.example.bookmarks", dir.path());
  // One key is carried through every outcome: stored, left alone, removed, stored again and
  // removed, so each step relies on the state the previous one left.
  setBookmark(defaults, QVariant(dir.path()), "Folder", true);
  EXPECT_EQ(pathByResolvingBookmarkDataForKey(defaults, "Folder"), dir.path());
  EXPECT_EQ(URLByResolvingBookmarkDataForKey(defaults, "Folder"), QUrl::fromLocalFile(dir.path()));
  setBookmark(defaults, QVariant(42), "Folder", false);  // left untouched
  EXPECT_EQ(pathByResolvingBookmarkDataForKey(defaults, "Folder"), dir.path());
  setBookmark(defaults, QVariant(QUrl("https://example.org/")), "Folder", false);  // no bookmark: removed
  EXPECT_FALSE(defaults.hasValue("Folder"));
  setBookmark(defaults, QVariant(QUrl::fromLocalFile(dir.path())), "Folder", false);
  EXPECT_TRUE(defaults.hasValue("Folder"));
  setBookmark(defaults, QVariant(), "Folder", false);
  EXPECT_FALSE(defaults.hasValue("Folder"));
  EXPECT_TRUE(pathByResolvingBookmarkDataForKey(defaults, "Folder").isNull());
}

TEST(TildePaths, ExpandAndAbbreviate) {
  const QByteArray oldHome = qgetenv("HOME");
  // A made-up home folder gives fixed expectations on any machine; the folder need not exist for
  // the text to be expanded.
  qputenv("HOME", "/home/tester");
  struct Case {
    const char* path;
    const char* expanded;
  } cases[] = {
      {"~", "/home/tester"},
      {"~/", "/home/tester"},
      {"~/Documents", "/home/tester/Documents"},
      {"~root/x", "/root/x"},
      {"~no-such-user-here/x", "~no-such-user-here/x"},
      {"/etc/~/x", "/etc/~/x"},
      {"", ""},
  };
  // "~root" takes the home folder of that user instead of HOME, and an unknown user leaves the
  // path as it was. A tilde that does not begin the path is plain text.
  for (const Case& c : cases) EXPECT_EQ(expandTildeInPath(c.path), QString(c.expanded)) << c.path;

  struct Abbrev {
    const char* path;
    const char* abbreviated;
  } abbrevs[] = {
      {"/home/tester/Documents", "~/Documents"},
      {"/home/tester", "~"},
      {"/home/tester/", "~"},
      {"/home/testerx", "/home/testerx"},
      {"/home/other/Documents", "/home/other/Documents"},
      {"/tmp", "/tmp"},
  };
  // "/home/testerx" begins with the same characters as the home folder but is a different one, so
  // the match has to end at a slash or at the end of the path.
  for (const Abbrev& a : abbrevs) EXPECT_EQ(abbreviateWithTildeInPath(a.path), QString(a.abbreviated)) << a.path;
  qputenv("HOME", oldHome);
}

// A home folder written with a trailing slash, or the root itself, joins
// the rest of the path with one slash.
TEST(TildePaths, HomeFolderEndingInSlash) {
  const QByteArray oldHome = qgetenv("HOME");
  struct Case {
    const char* home;
    const char* path;
    const char* expanded;
  } cases[] = {
      {"/home/tester/", "~/x", "/home/tester/x"},
      {"/home/tester//", "~", "/home/tester"},
      {"/", "~/x", "/x"},
      {"/", "~", "/"},
  };
  for (const Case& c : cases) {
    // Set anew for each case, so the home folder must be read at the time of the call. With "/" as
    // home, "~" stays "/" while "~/x" must not become "//x".
    qputenv("HOME", c.home);
    EXPECT_EQ(expandTildeInPath(c.path), QString(c.expanded)) << c.home << " " << c.path;
  }
  qputenv("HOME", oldHome);
}

TEST(Reachability, LoopbackIsLocalAndOnline) {
  const uint32_t flags = connectionFlagsForHost("127.0.0.1");
  EXPECT_TRUE(flags & kReachabilityReachable);
  // The loopback interface holds exactly this address, so the local flag is set besides the
  // reachable one.
  EXPECT_TRUE(flags & kReachabilityIsLocalAddress);
  EXPECT_TRUE(isLocalURL(QUrl("http://127.0.0.1:8080/x")));
  EXPECT_TRUE(isURLOnline(QUrl("http://127.0.0.1/")));
  EXPECT_TRUE(isURLOnline(QUrl("http://localhost/")));
  EXPECT_TRUE(isLocalURL(QUrl::fromLocalFile("/tmp")));
  EXPECT_TRUE(isLocalURL(QUrl("mailto:a@example.org")));  // no host
  EXPECT_TRUE(isURLOnline(QUrl("about:blank")));
  EXPECT_EQ(connectionFlagsForHost(nullptr), 0u);
  EXPECT_EQ(connectionFlagsForHost(""), 0u);
  // Names under .invalid are reserved never to exist, so the lookup fails with or without a
  // network.
  EXPECT_EQ(connectionFlagsForHost("no-such-host.invalid"), 0u);
  EXPECT_FALSE(isURLOnline(QUrl("http://no-such-host.invalid/")));
}

// In a network namespace of its own (only a loopback interface, down),
// nothing has a route.
TEST(Reachability, NothingIsReachableWithoutANetwork) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Leaving the network namespace can't be undone simply, so a child does it and the test process
  // keeps its network for later tests.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    // Values that no expectation accepts: if the child may not create a namespace, the test fails
    // instead of passing on leftover zeros.
    uint32_t result[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    if (unshare(CLONE_NEWNET) == 0) {
      // Numeric addresses need no name server, so a zero here comes from the missing route and not
      // from a failed lookup.
      result[0] = connectionFlagsForHost("127.0.0.1");
      result[1] = connectionFlagsForHost("192.0.2.1");
      result[2] = connectionFlagsForHost("::1");
    }
    (void)!write(fds[1], result, sizeof result);
    // Leaves without running the exit handlers and buffered output inherited from the test
    // process.
    _exit(0);
  }
  // The parent's writing end has to be closed, or a child that died without writing would leave
  // the read below waiting forever.
  close(fds[1]);
  uint32_t result[3] = {1, 1, 1};
  // Twelve bytes are far below the size a pipe writes in one piece, so a single read gets all
  // three values.
  ASSERT_EQ(read(fds[0], result, sizeof result), ssize_t(sizeof result));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(result[0], 0u);
  EXPECT_EQ(result[1], 0u);
  EXPECT_EQ(result[2], 0u);
}

}  // namespace
}  // namespace orvix::services
