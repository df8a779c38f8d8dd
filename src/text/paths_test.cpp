/*
 * Tests the path helpers in two groups: fixture tests, which depend on the environment, the cached
 * standard folders or the mount table, and plain tests of functions that work on text alone. The
 * fixture gives each test a new temporary HOME and clears the XDG variables, and its teardown puts
 * the environment back. Within a test, a changed variable or configuration file shows only after
 * resetStandardFolders(), so the tests that rewrite one call it before they look again. Rows of
 * near misses mark where a rule stops, such as a directory name that is only a text prefix of
 * another.
 */
#include "text/paths.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/log.h"
#include "services/defaults_hook.h"

namespace orvix::text {
namespace {

// Runs each test against a fresh HOME with its own XDG variables.
class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whether a variable was set is kept beside its value, because qgetenv gives empty bytes both
    // for an unset variable and for an empty one, and TearDown must tell them apart.
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "APP_SANDBOX_CONTAINER_ID"})
      saved_.append({v, qgetenv(v), qEnvironmentVariableIsSet(v)});
    home_ = home.path();
    qputenv("HOME", QFile::encodeName(home_));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CACHE_HOME");
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    // Must follow the changes to the environment: folders computed earlier in the process would
    // otherwise still point into another home.
    resetStandardFolders();
  }
  void TearDown() override {
    for (const auto& [name, value, set] : saved_) {
      if (set) qputenv(name, value);
      else qunsetenv(name);
    }
    // Runs after the variables are restored, so that the next use computes the folders from the
    // restored values.
    resetStandardFolders();
    // The table a test substitutes lies in the temporary home, which is deleted with the fixture,
    // so the real one has to be back before then.
    setMountInfoPath(QString());
    services::setBoolDefaultReader({});
  }
  // Creates the parent folders and replaces a file that already exists. A failed ASSERT_TRUE
  // leaves only this helper; the calling test goes on with the failure recorded. The bytes are
  // flushed when file is destroyed on return, so a reader called next sees them all.
  void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Deleted with its contents when the fixture object is destroyed, which is after TearDown.
  QTemporaryDir home;
  QString home_;
  // The name points at a string literal from SetUp's list, so nothing has to own it.
  struct Saved {
    const char* name;
    QByteArray value;
    bool set;
  };
  QList<Saved> saved_;
};

TEST_F(Paths, StandardFoldersFollowXDG) {
  EXPECT_EQ(homeDirectory(), home_);
  EXPECT_EQ(libraryDirectory(), home_ + QStringLiteral("/.local/share"));
  EXPECT_EQ(preferencesDirectory(), home_ + QStringLiteral("/.config"));
  EXPECT_EQ(cachesDirectory(), home_ + QStringLiteral("/.cache"));
  EXPECT_EQ(pathInApplicationSupportDirectory(QStringLiteral("app")), home_ + QStringLiteral("/.local/share/app"));
  EXPECT_EQ(downloadsDirectory(), home_ + QStringLiteral("/Downloads"));
  EXPECT_EQ(userDocumentsFolder(), home_ + QStringLiteral("/Documents"));
  EXPECT_EQ(userHomeDirectory(), home_);
  // Tests isNull() because a QString comparison treats null and empty strings as equal.
  EXPECT_TRUE(iCloudFolder().isNull());

  // The configuration folder moves first, since user-dirs.dirs is then written into the new one
  // and has to be found there.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_ + QStringLiteral("/cfg")));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(home_ + QStringLiteral("/cache")));
  write(home_ + QStringLiteral("/cfg/user-dirs.dirs"),
        "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOWNLOAD_DIR=\"/data/dl/\"\n");
  EXPECT_EQ(cachesDirectory(), home_ + QStringLiteral("/.cache"));  // cached until reset
  resetStandardFolders();
  EXPECT_EQ(cachesDirectory(), home_ + QStringLiteral("/cache"));
  EXPECT_EQ(pathInPreferencesDirectory(QStringLiteral("x.plist")), home_ + QStringLiteral("/cfg/x.plist"));
  // The "$HOME" inside the quoted value is expanded, so "$HOME/Dokumente" becomes the Dokumente
  // folder of the temporary home.
  EXPECT_EQ(userDocumentsFolder(), home_ + QStringLiteral("/Dokumente"));
  // An absolute value is taken as it is, except that its trailing slash goes: "/data/dl/" gives
  // "/data/dl".
  EXPECT_EQ(downloadsDirectory(), QStringLiteral("/data/dl"));
}

TEST_F(Paths, DropboxFolders) {
  // No info.json exists yet in the new home, so the default folder is the whole answer.
  EXPECT_EQ(DropboxFolders(), QStringList{home_ + QStringLiteral("/Dropbox")});
  write(home_ + QStringLiteral("/.dropbox/info.json"),
        R"json({"personal": {"path": "/data/Dropbox (Personal)"}, "business": {"path": "/data/Dropbox (Work)"}})json");
  resetStandardFolders();
  // The order matters to this comparison: the personal folder comes before the business one.
  EXPECT_EQ(DropboxFolders(), (QStringList{QStringLiteral("/data/Dropbox (Personal)"), QStringLiteral("/data/Dropbox (Work)")}));
  EXPECT_TRUE(isDropboxFolder(QStringLiteral("/data/Dropbox (Work)/a")));
  EXPECT_TRUE(isCloudFolder(QStringLiteral("/data/Dropbox (Work)/a")));
  // A file that cannot be parsed counts like a missing one: the default folder returns, not an
  // empty list and not the paths read before.
  write(home_ + QStringLiteral("/.dropbox/info.json"), "{broken");
  resetStandardFolders();
  EXPECT_EQ(DropboxFolders(), QStringList{home_ + QStringLiteral("/Dropbox")});
}

TEST_F(Paths, VolumesAndMounts) {
  // The same mount folder in two spellings, with "~" and with the home written out; the tests
  // expect both to be understood.
  const QString tilde = QStringLiteral("~/Library/Containers/nz.co.pixeleyes.AutoMounter/Data/Mounts/");
  const QString expanded = home_ + QStringLiteral("/Library/Containers/nz.co.pixeleyes.AutoMounter/Data/Mounts/");
  // root is true when the path is itself a mount point. Under /Volumes that takes one component,
  // with or without a trailing slash. In the automounter's folder it takes exactly three,
  // host/protocol/volume: two are too few and a fourth lies inside the volume.
  struct Case {
    QString path;
    bool root;
  } cases[] = {
      {QStringLiteral("/"), true},
      {QStringLiteral("/Volumes/Data"), true},
      {QStringLiteral("/Volumes/Data/"), true},
      {QStringLiteral("/Volumes"), false},
      {QStringLiteral("/Volumes/Data/dir"), false},
      {tilde + QStringLiteral("host/protocol/volume"), true},
      {tilde + QStringLiteral("host/protocol"), false},
      {tilde + QStringLiteral("host/protocol/volume/dir"), false},
      {expanded + QStringLiteral("host/protocol/volume"), true},
      {expanded + QStringLiteral("host/protocol/volume/dir"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isRootVolumePath(c.path), c.root) << c.path.toStdString();

  EXPECT_EQ(getVolumePath(QStringLiteral("/Volumes/Data/a/b")), QStringLiteral("/Volumes/Data"));
  EXPECT_EQ(getVolumePath(QStringLiteral("/Volumes/Data")), QStringLiteral("/Volumes/Data"));
  // The result is spelled with the home written out even though the question used "~".
  EXPECT_EQ(getVolumePath(tilde + QStringLiteral("h/smb/vol/x/y")), expanded + QStringLiteral("h/smb/vol"));
  EXPECT_TRUE(getVolumePath(tilde + QStringLiteral("h/smb")).isNull());
  EXPECT_TRUE(isVolumePath(QStringLiteral("/Volumes/Data/x")));
  // isVolumePath is looser than getVolumePath: one component below the automounter's folder is
  // enough here, while "h/smb" above has no volume yet.
  EXPECT_TRUE(isVolumePath(expanded + QStringLiteral("h")));

  // Linux mount points under /media come from the mount table.
  write(home_ + QStringLiteral("/mountinfo"),
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/ann/USB\\040Stick rw - vfat /dev/sdb1 rw\n"
        "41 22 0:50 / /srv/share rw - nfs4 server:/share rw\n");
  // The mount table writes a space as the octal escape \040, so the second row has to be decoded
  // before it can match "USB Stick" in the questions below.
  setMountInfoPath(home_ + QStringLiteral("/mountinfo"));
  EXPECT_TRUE(isVolumePath(QStringLiteral("/media/ann/USB Stick/photos")));
  EXPECT_TRUE(isRootVolumePath(QStringLiteral("/media/ann/USB Stick")));
  // The parent of a mount point is not a volume root itself.
  EXPECT_FALSE(isRootVolumePath(QStringLiteral("/media/ann")));
  EXPECT_EQ(getVolumePath(QStringLiteral("/media/ann/USB Stick/a/b")), QStringLiteral("/media/ann/USB Stick"));
  // The table also lists "/", but a path held only by the root file system has no volume path.
  EXPECT_TRUE(getVolumePath(QStringLiteral("/Users/x/file")).isNull());
  EXPECT_FALSE(isVolumePath(QStringLiteral("/home/ann")));
  // From here the questions concern a real folder, the temporary home, so the test expects the
  // temporary directory on a local, internal file system.
  EXPECT_TRUE(isLocalVolumePath(home_));
  EXPECT_TRUE(isInternalVolumePath(home_));
  EXPECT_FALSE(isRemoteVolumePath(home_));
  // A path that does not exist is not reported as local.
  EXPECT_FALSE(isLocalVolumePath(QStringLiteral("/no/such/path")));
  EXPECT_FALSE(isUbiquitousItemPath(home_));
  EXPECT_TRUE(isDownloadedUbiquitousItemPath(home_));
}

TEST_F(Paths, TemporaryAndContainment) {
  // Folder names count as whole components at their fixed place: "/tmpdata" and "/var/folders2"
  // merely begin like temporary folders, and a "tmp" inside a user's folder is an ordinary one.
  struct Case {
    const char* path;
    bool temporary;
  } cases[] = {
      {"/tmp/x", true},         {"/tmp", true},          {"/private/var/folders/zz/x", true},
      {"/var/tmp/a", true},     {"/Users/x/tmp", false}, {"/tmpdata/x", false},
      {"/var/folders2/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTemporaryPath(QString::fromLatin1(c.path)), c.temporary) << c.path;
  EXPECT_TRUE(isTemporaryPath(cachesDirectory() + QStringLiteral("/TemporaryItems/x")));

  struct InCase {
    const char* path;
    const char* directory;  // null: a null string
    bool in;
  };
  // "/a/bc" begins with the text "/a/b" but differs in its second component. "/a/b/../c" resolves
  // to "/a/c" and so leaves "/a/b". "//" counts as the root, while the relative "a/b" lies in no
  // absolute directory.
  const InCase inCases[] = {
      {"/a/bc", "/a/b", false},
      {"/a/b", "/a/b", true},
      {"/a/b", "/a/b/", true},
      {"/a/b/c", "/a/b", true},
      {"/a/b/../c", "/a/b", false},
      {"/a", nullptr, false},
      {"/a", "", false},
      // The root holds every absolute path, itself included.
      {"/a", "/", true},
      {"/a/b/c", "/", true},
      {"/", "/", true},
      {"/a", "//", true},
      {"a/b", "/", false},
  };
  // A null pointer becomes a null QString here, which keeps that row distinct from the one with an
  // empty directory.
  for (const InCase& c : inCases)
    EXPECT_EQ(pathIsInDirectory(QString::fromLatin1(c.path), c.directory ? QString::fromLatin1(c.directory) : QString()),
              c.in)
        << c.path << " in " << (c.directory ? c.directory : "(null)");
  // One containing directory is enough; the first entry does not match.
  EXPECT_TRUE(pathIsInDirectories(QStringLiteral("/x/y"), {QStringLiteral("/a"), QStringLiteral("/x")}));
  EXPECT_TRUE(pathIsInDirectories(QStringLiteral("/x/y"), {QStringLiteral("/a"), QStringLiteral("/")}));

  // The folder is recognised by its name in another user's home too, not just below the current
  // HOME.
  EXPECT_TRUE(isOneDriveFolder(QStringLiteral("/home/a/OneDrive/x")));
  EXPECT_TRUE(isCloudFolder(QStringLiteral("/home/a/Google Drive/x")));
  EXPECT_TRUE(isCloudFolder(QStringLiteral("/home/a/SeaDrive/x")));
  EXPECT_TRUE(isCloudFolder(home_ + QStringLiteral("/Box Sync/x")));
  EXPECT_FALSE(isCloudFolder(QStringLiteral("/home/a/Drives/x")));
  EXPECT_TRUE(isiCloudPlaceholder(QStringLiteral("/a/.Report.pdf.ICLOUD")));
  // The leading dot is part of the placeholder form, so the extension alone does not qualify; the
  // case of the extension does not matter, as the line above shows.
  EXPECT_FALSE(isiCloudPlaceholder(QStringLiteral("/a/Report.icloud")));
  EXPECT_EQ(iCloudPlaceholder(QStringLiteral("/a/Report.pdf")), QStringLiteral("/a/.Report.pdf.icloud"));
}

TEST_F(Paths, UbiquityIsLocalAndLoggedOnce) {
  QByteArray logged;
  // The sink holds a reference to logged, so the old sink has to be back before this test returns.
  LogSink old = setLogSink([&](const QByteArray& line) { logged += line; });
  EXPECT_FALSE(isUbiquityFolder(userDocumentsFolder() + QStringLiteral("/a")));
  EXPECT_FALSE(isUbiquityFolder(userDesktopFolder() + QStringLiteral("/b")));
  setLogSink(old);
  // At most one rather than exactly one: the message appears once per process, and an earlier test
  // may already have caused it.
  EXPECT_LE(logged.count("INFO: Desktop & Documents folders are local.\n"), 1);
  EXPECT_FALSE(isVolatileFolder(QStringLiteral("/srv/x")));
}

TEST_F(Paths, CloudAttribute) {
  const QString file = home_ + QStringLiteral("/item");
  write(file, "x");
  EXPECT_FALSE(isCloudStoragePath(file));
  const QByteArray local = QFile::encodeName(file);
  // Not every file system accepts user attributes. There the test is skipped instead of failed,
  // since the lookup cannot be exercised.
  if (setxattr(local.constData(), "user.com.apple.fileprovider.itemidentifier", "1", 1, 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes";
  EXPECT_TRUE(isCloudStoragePath(file));
}

TEST(PathText, Transformations) {
  // The shared part is "/a"; one ".." leaves "x" and "b/c" leads down again. With nothing to
  // climb, the result starts with "./" instead, as in the next two cases.
  EXPECT_EQ(pathRelativeToDirectory(QStringLiteral("/a/b/c"), QStringLiteral("/a/x")), QStringLiteral("../b/c"));
  EXPECT_EQ(pathRelativeToDirectory(QStringLiteral("/a/b"), QStringLiteral("/a")), QStringLiteral("./b"));
  EXPECT_EQ(pathRelativeToDirectory(QStringLiteral("/a/b"), QStringLiteral("/a/b/")), QStringLiteral("./"));
  // Both sides are standardised first: "/a//b/./c" becomes "/a/b/c" and "/a/x/../y" becomes
  // "/a/y", so again a single ".." is needed.
  EXPECT_EQ(pathRelativeToDirectory(QStringLiteral("/a//b/./c"), QStringLiteral("/a/x/../y")), QStringLiteral("../b/c"));
  EXPECT_EQ(standardizedPathComponents(QStringLiteral("/a/./b/../c")),
            (QStringList{QStringLiteral("/"), QStringLiteral("a"), QStringLiteral("c")}));
  EXPECT_EQ(standardizedPath(QStringLiteral("/a/./b/../c/")), QStringLiteral("/a/c"));
  EXPECT_EQ(standardizedPath(QStringLiteral("../a")), QStringLiteral("a"));  // a leading ".." goes alone
  EXPECT_EQ(standardizedPath(QStringLiteral("/../a")), QStringLiteral("/a"));
  // A trailing slash marks a path that has no file component, so only the slash goes; without it
  // the last component is removed.
  EXPECT_EQ(stringByDeletingFileComponent(QStringLiteral("/a/b/")), QStringLiteral("/a/b"));
  EXPECT_EQ(stringByDeletingFileComponent(QStringLiteral("/a/b")), QStringLiteral("/a"));
  EXPECT_EQ(stringByDeletingFileComponent(QStringLiteral("/")), QStringLiteral(""));

  EXPECT_EQ(stringByAppendingPathExtensionIfNecessary(QStringLiteral("a.PDF"), QStringLiteral("pdf")), QStringLiteral("a.PDF"));
  EXPECT_EQ(stringByAppendingPathExtensionIfNecessary(QStringLiteral("a.txt"), QStringLiteral("pdf")), QStringLiteral("a.txt.pdf"));
  EXPECT_EQ(stringByReplacingPathExtensionWith(QStringLiteral("/d/a.txt"), QStringLiteral("md")), QStringLiteral("/d/a.md"));
  EXPECT_EQ(stringByReplacingPathExtensionWith(QStringLiteral("/d/a"), QStringLiteral("md")), QStringLiteral("/d/a.md"));
  // A null extension leaves the path as it is; it does not strip the old extension.
  EXPECT_EQ(stringByReplacingPathExtensionWith(QStringLiteral("/d/a.md"), QString()), QStringLiteral("/d/a.md"));

  // The longest entry has 18 letters, the upper limit; the one with 19 in the next list is just
  // over it.
  for (const char* valid : {"pdf", "tar2", "abcdefghijklmnopqr"}) EXPECT_TRUE(isValidPathExtension(QString::fromLatin1(valid)));
  for (const char* invalid : {"tar.gz", "", "abcdefghijklmnopqrs", "a b"})
    EXPECT_FALSE(isValidPathExtension(QString::fromLatin1(invalid))) << invalid;
  // The extension ends at the first character that is neither letter nor digit, so "php?id=3"
  // yields "php".
  EXPECT_EQ(validPathExtension(QStringLiteral("doc.php?id=3")), QStringLiteral("php"));
  EXPECT_EQ(validPathExtension(QStringLiteral("/x/noext")), QStringLiteral(""));
  EXPECT_EQ(lowercasePathExtension(QStringLiteral("/a/Report.PDF")), QStringLiteral("pdf"));
  // The dot belongs to a folder, not to the last component, so there is no extension and the
  // result is null. A final dot, as in "/a/b." below, gives an empty string that is not null.
  EXPECT_TRUE(lowercasePathExtension(QStringLiteral("/a.b/c")).isNull());
  EXPECT_EQ(lowercasePathExtension(QStringLiteral(".bashrc")), QStringLiteral("bashrc"));
  EXPECT_EQ(lowercasePathExtension(QStringLiteral("/a/b.")), QStringLiteral(""));
  EXPECT_FALSE(lowercasePathExtension(QStringLiteral("/a/b.")).isNull());
  EXPECT_TRUE(isPath(QStringLiteral("~/x")));
  EXPECT_FALSE(isPath(QStringLiteral("x")));
}

TEST(PathText, FileNames) {
  EXPECT_EQ(stringByCreatingFilename(QStringLiteral("a/b:c?")), QStringLiteral("a-b-c-"));
  EXPECT_EQ(stringByCreatingFilename(QStringLiteral("say \"hi\" <now> | 100% & *")), QStringLiteral("say 'hi' -now- - 100- - -"));
  // Trimming takes "../" from the front and "." from the end before any replacement, so no "-" is
  // left in their place.
  EXPECT_EQ(stringByCreatingFilename(QStringLiteral("../x.")), QStringLiteral("x"));
  EXPECT_EQ(stringByCreatingFilename(QStringLiteral("a/b:c?"), false), QStringLiteral("a-b-c?"));
  services::setBoolDefaultReader([](const QString& key) -> std::optional<bool> {
    if (key == u"DisableStrictFilenames") return true;
    return std::nullopt;
  });
  EXPECT_EQ(stringByCreatingFilename(QStringLiteral("a/b:c?")), QStringLiteral("a-b-c?"));
  // This test has no fixture to clean up, so it removes the reader itself; otherwise later names
  // would be made with the loose rules.
  services::setBoolDefaultReader({});
  // The "e" and its combining accent are composed into one unit, and the private-use unit becomes
  // a space, not a "-".
  EXPECT_EQ(stringByCreatingFilename(QString::fromUtf16(u"e\u0301\uE000x")), QString::fromUtf16(u"\u00E9 x"));

  // The emoji is a pair of surrogate units, which count as invalid only when the caller asks for
  // that.
  EXPECT_FALSE(containsInvalidFilenameCharacters(QString::fromUtf16(u"a\U0001F600"), false));
  EXPECT_TRUE(containsInvalidFilenameCharacters(QString::fromUtf16(u"a\U0001F600"), true));
  EXPECT_TRUE(containsInvalidFilenameCharacters(QString::fromUtf16(u"a\uF8FF"), false));

  // The cut to 250 units still leaves 500 bytes, so it goes on down to 125 units, which are
  // exactly 250 bytes.
  const QString longName(300, u'ä');  // two UTF-8 bytes each
  const QString cut = stringByCreatingFileSystemRepresentation(longName);
  EXPECT_EQ(cut.size(), 125);
  EXPECT_LE(cut.toUtf8().size(), 250);
  QString emoji;
  for (int i = 0; i < 70; ++i) emoji += QString::fromUtf16(u"\U0001F600");  // 4 bytes, 2 units each
  const QString emojiCut = stringByCreatingFileSystemRepresentation(emoji);
  // 62 emoji take 248 bytes and a 63rd would need 252. A pair is dropped whole, never split, which
  // the next check confirms.
  EXPECT_EQ(emojiCut.toUtf8().size(), 248);
  EXPECT_FALSE(emojiCut.back().isHighSurrogate());
  // The extension leaves 249 - 3 = 246 bytes for the name, that is 123 letters; ".txt" then brings
  // the total to 250.
  const QString withExtension = stringByCreatingFileSystemRepresentationByAppendingExtension(longName, QStringLiteral("txt"));
  EXPECT_TRUE(withExtension.endsWith(QStringLiteral(".txt")));
  EXPECT_LE(withExtension.toUtf8().size(), 250);
  EXPECT_EQ(stringByCreatingFileSystemRepresentationByAppendingExtension(QStringLiteral("a.txt"), QStringLiteral("txt")),
            QStringLiteral("a.txt"));
  EXPECT_EQ(stringByCreatingFileSystemRepresentationByAppendingExtension(QStringLiteral(""), QStringLiteral("txt")),
            QStringLiteral(".txt"));
  // An extension of 19 units is not valid, so the name comes back without it.
  EXPECT_EQ(stringByCreatingFileSystemRepresentationByAppendingExtension(QStringLiteral("a"), QString(19, u'x')),
            QStringLiteral("a"));
}

}  // namespace
}  // namespace orvix::text
