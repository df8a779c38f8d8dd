/*
 * Runs the location and archive functions on real files in a temporary folder that each test gets
 * afresh. Location files are written by hand or by the functions themselves and then resolved.
 * Archives are packed, listed, extended and unpacked again. The outside tools plistutil, unzip and
 * zipinfo must be installed: they supply a binary property list and give an independent reading of
 * the archives.
 */
#include "services/internet_locations.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "services/zip_archive.h"

namespace orvix::services {
namespace {

class InternetLocations : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so nothing is written without a
  // valid folder.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  // Creates missing parent folders, so names such as "src/sub/b.txt" work directly. The file is
  // closed when the function returns, before the caller uses the path.
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // A file that cannot be opened reads as empty, so comparing with expected text fails instead of
  // crashing.
  QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QTemporaryDir dir_;
};

TEST_F(InternetLocations, ResolvesEachKindOfFile) {
  const QByteArray xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>"
      "<key>URL</key><string>https://example.org/page</string><key>Name</key><string>Example page</string>"
      "</dict></plist>\n";
  // Stored under a neutral extension, since it only feeds the converter; the same text is written
  // again below as "Xml.WEBLOC" to test the XML form.
  const QString xmlPath = write("source.xml", xml);
  const QString binary = dir_.filePath("Page.webloc");
  QProcess plistutil;
  plistutil.start("plistutil", {"-i", xmlPath, "-o", binary, "-f", "bin"});
  ASSERT_TRUE(plistutil.waitForFinished(60000));
  ASSERT_EQ(plistutil.exitCode(), 0);
  // Makes sure the converter really produced the binary form; otherwise the first row would only
  // repeat the XML case.
  ASSERT_TRUE(read(binary).startsWith("bplist00"));

  // Each row is a path, the address expected from it and the expected title. A default QString()
  // means a null address. "note.txt" holds a good "URL=" line but has the wrong extension, and
  // "nameonly.webloc" has a title without an address, so both must come back with nothing.
  struct Case {
    QString path;
    QString address;
    QString name;
  } cases[] = {
      {binary, "https://example.org/page", "Example page"},
      {write("Xml.WEBLOC", xml), "https://example.org/page", "Example page"},
      {write("Link.URL", "[InternetShortcut]\r\nURL=https://example.org/x   \t\r\nIconIndex=0\r\n"),
       "https://example.org/x", ""},
      {write("lower.url", "[InternetShortCut]\nurl=ftp://host/file\n"), "ftp://host/file", ""},
      {write("bare.url", "  https://example.org/bare  "), "https://example.org/bare", ""},
      {write("two.url", "https://example.org/a\nhttps://example.org/b\n"), QString(), ""},
      {write("blank.url", "   "), QString(), ""},
      {write("doc.gdoc", R"({"url": "https://docs.google.com/document/d/abc", "doc_id": "abc"})"),
       "https://docs.google.com/document/d/abc", ""},
      {write("empty.gsheet", ""), QString(), ""},
      {write("broken.gslides", "{not json"), QString(), ""},
      {write("nameonly.webloc",
             "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Name</key><string>n</string></dict></plist>"),
       QString(), ""},
      {write("garbage.webloc", "\x00\x01 not a plist"), QString(), ""},
      {write("note.txt", "URL=https://example.org/"), QString(), ""},
      {dir_.filePath("missing.webloc"), QString(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // Starts with a leftover value, so rows expecting an empty title prove that the function
    // clears it.
    QString name = "stale";
    const QString address = resolveInternetLocation(c.path, &name);
    EXPECT_EQ(address, c.address);
    // The equality above does not tell null from empty, and callers are promised null when there
    // is no address.
    EXPECT_EQ(address.isNull(), c.address.isNull());
    EXPECT_EQ(name, c.name);
  }
}

TEST_F(InternetLocations, RecognisesExtensionsAndTypes) {
  EXPECT_TRUE(isInternetLocationExtension("VNCLOC"));
  EXPECT_TRUE(isInternetLocationExtension("gSheet"));
  EXPECT_TRUE(isInternetLocationExtension("", "'ilht'"));
  EXPECT_FALSE(isInternetLocationExtension("", "'ilvn'"));  // listed, but not accepted
  EXPECT_FALSE(isInternetLocationExtension("txt"));
  EXPECT_TRUE(isInternetLocationFile("/x/a.fileloc"));
  // A file merely named "webloc" has no extension and is no location file.
  EXPECT_FALSE(isInternetLocationFile("/x/webloc"));
  EXPECT_TRUE(isGoogleDocsFile("/x/A.GDOC"));
  // Size and one position are pinned because callers are promised a fixed order; adding a type
  // means changing both the list and this number.
  EXPECT_EQ(InternetLocationTypes().size(), 25);
  EXPECT_EQ(InternetLocationTypes().at(9), "'ilvn'");

  EXPECT_TRUE(isOpenableInternetLocation("https://example.org"));
  EXPECT_TRUE(isOpenableInternetLocation("mailto:a@example.org"));
  EXPECT_TRUE(isOpenableInternetLocation("file:///tmp/x"));
  // Two with foreign schemes and a script address, then an empty string, which is no valid URL,
  // and a plain path, which has no scheme.
  for (const char* bad : {"javascript:alert(1)", "smb://host/share", "x-scheme:run", "", "/etc/passwd"}) {
    EXPECT_FALSE(isOpenableInternetLocation(QString::fromLatin1(bad))) << bad;
  }
}

TEST_F(InternetLocations, ChoosesExtensions) {
  // Each address goes through both overloads. They agree in every row but "sftp", which is
  // "ftploc" as a QUrl and "inetloc" as a string.
  struct Case {
    const char* url;
    const char* fromURL;
    const char* fromString;
  } cases[] = {
      {"https://example.org", "webloc", "webloc"},   {"HTTP://example.org/x", "webloc", "webloc"},
      {"mailto:someone@example.org", "mailloc", "mailloc"}, {"sftp://host/x", "ftploc", "inetloc"},
      {"ftp://host/x", "ftploc", "ftploc"},          {"nntp://news.example.org/g", "newsloc", "newsloc"},
      {"vnc://host", "vncloc", "vncloc"},            {"x-other:thing", "inetloc", "inetloc"},
      {"file:///tmp/a", "fileloc", "fileloc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(pathExtensionForInternetLocation(QUrl(QString::fromLatin1(c.url))), c.fromURL);
    EXPECT_EQ(pathExtensionForInternetLocation(QString::fromLatin1(c.url)), c.fromString);
  }
  EXPECT_EQ(pathExtensionForInternetLocation(QString("someone@example.org")), "mailloc");
  EXPECT_EQ(pathExtensionForInternetLocation(QString("~/notes")), "fileloc");
  // The null check matters because an empty string would also be the answer of a merely equal
  // comparison.
  EXPECT_TRUE(pathExtensionForInternetLocation(QString("")).isNull());
}

TEST_F(InternetLocations, WritesBothFormats) {
  const QString webloc = dir_.filePath("new.webloc");
  // The space in this address must come back as "%20", which shows that the QUrl overload encodes
  // before it writes.
  ASSERT_TRUE(createInternetLocation(QUrl("https://example.org/a b"), webloc));
  EXPECT_EQ(resolveInternetLocation(webloc), "https://example.org/a%20b");
  // Writes to the same path again, so the next check also shows that the old content is replaced.
  ASSERT_TRUE(createInternetLocation(QString("news://host/group"), webloc));
  EXPECT_EQ(resolveInternetLocation(webloc), "news://host/group");
  EXPECT_FALSE(createInternetLocation(QString(""), webloc));
  EXPECT_FALSE(createInternetLocation(QString("https://x"), QString()));

  const QString url = dir_.filePath("new.url");
  ASSERT_TRUE(createURL(QString("https://example.org/"), url));
  EXPECT_EQ(read(url), "[InternetShortCut]\nURL=https://example.org/\n");
  EXPECT_EQ(resolveInternetLocation(url), "https://example.org/");
  EXPECT_FALSE(createURL(QString(), url));
  // The missing folders are not created for the caller; the write fails instead.
  EXPECT_FALSE(createURL(QString("x"), dir_.filePath("no/such/folder/x.url")));
}

TEST_F(InternetLocations, PacksAndUnpacksArchives) {
  write("src/a.txt", "alpha");
  write("src/-T", "dash");  // would be an option to a command-line packer
  write("src/sub/b.txt", "beta");
  const QString src = dir_.filePath("src");
  const QString archive = dir_.filePath("out.zip");

  // The calls down to the next existence check must all fail. An empty list, names leading outside
  // and a missing folder are turned away early, while "missing.txt" passes those checks and fails
  // only when its file is looked up.
  EXPECT_FALSE(compressFiles({}, src, archive));
  EXPECT_FALSE(QFile::exists(archive));
  EXPECT_FALSE(compressFiles({"../escape"}, src, archive));
  EXPECT_FALSE(compressFiles({"/etc/passwd"}, src, archive));
  EXPECT_FALSE(compressFiles({"a.txt"}, dir_.filePath("nofolder"), archive));
  EXPECT_FALSE(compressFiles({"missing.txt"}, src, archive));
  EXPECT_FALSE(QFile::exists(archive));

  ASSERT_TRUE(compressFiles({"a.txt", "-T"}, src, archive));
  // Members come in the order the names were given, not sorted. If the archive cannot be listed,
  // value_or supplies an empty list and the comparison fails cleanly.
  EXPECT_EQ(contentsOfCompressedFileAtPath(archive).value_or(QStringList()), QStringList({"a.txt", "-T"}));
  // Not appending replaces the archive.
  ASSERT_TRUE(compressFiles({"sub"}, src, archive));
  EXPECT_EQ(contentsOfCompressedFileAtPath(archive).value_or(QStringList()), QStringList({"sub/b.txt"}));
  // Appending keeps the old members and replaces one of the same name.
  write("src/sub/b.txt", "beta 2");
  // "sub" replaces the stored "sub/b.txt", so that member is packed anew and lands after "a.txt".
  // The text "beta 2" read back further down proves that the new content won.
  ASSERT_TRUE(compressFiles({"a.txt", "sub"}, src, archive, true));
  EXPECT_EQ(contentsOfCompressedFileAtPath(archive).value_or(QStringList()), QStringList({"a.txt", "sub/b.txt"}));

  const QString out = dir_.filePath("unpacked");
  EXPECT_FALSE(decompressFileAtPath(dir_.filePath("missing.zip"), out));
  // A missing archive must be noticed before the destination folder is created.
  EXPECT_FALSE(QFileInfo::exists(out));
  // The archive itself is good here, so only the unknown option can cause the refusal.
  EXPECT_FALSE(decompressFileAtPath(archive, out, "-z"));
  ASSERT_TRUE(decompressFileAtPath(archive, out));
  EXPECT_EQ(read(out + "/sub/b.txt"), "beta 2");
  EXPECT_EQ(read(out + "/a.txt"), "alpha");

  // One item: a folder's members relative to it, or under its name.
  const QString one = dir_.filePath("one.zip");
  ASSERT_TRUE(compressFileAtPath(src + "/sub", one));
  EXPECT_EQ(contentsOfCompressedFileAtPath(one).value_or(QStringList()), QStringList({"b.txt"}));
  // The trailing slash must not empty the parent's name: "sub" still has to lead the member name.
  // Each successful call on this archive also replaces what the one before it wrote.
  ASSERT_TRUE(compressFileAtPath(src + "/sub/", one, true));
  EXPECT_EQ(contentsOfCompressedFileAtPath(one).value_or(QStringList()), QStringList({"sub/b.txt"}));
  ASSERT_TRUE(compressFileAtPath(src + "/a.txt", one));
  EXPECT_EQ(contentsOfCompressedFileAtPath(one).value_or(QStringList()), QStringList({"a.txt"}));
  EXPECT_FALSE(compressFileAtPath(src + "/none", one));
  EXPECT_FALSE(compressFileAtPath(QString(), one));
  // The archive unzip itself reads.
  QProcess unzip;
  // "-p" sends the member's bytes to standard output, so they can be compared without unpacking to
  // disk.
  unzip.start("unzip", {"-p", one, "a.txt"});
  ASSERT_TRUE(unzip.waitForFinished(60000));
  EXPECT_EQ(unzip.readAllStandardOutput(), "alpha");
}

// Members carried over when files are added keep their stored dates: an
// archive updated twice, listed by zipinfo.
TEST_F(InternetLocations, AddingFilesKeepsTheDatesOfTheMembersCarriedOver) {
  // The dates lie years back, so a member stamped with the time of the run instead of its stored
  // date cannot pass by chance.
  struct Member {
    QString name;
    QDateTime modified;  // local time, even seconds (the format keeps two)
  } members[] = {
      {"a.txt", QDateTime(QDate(2011, 3, 4), QTime(5, 6, 8))},
      {"b.txt", QDateTime(QDate(2016, 11, 30), QTime(23, 58, 2))},
      {"c.txt", QDateTime(QDate(2020, 2, 29), QTime(12, 0, 0))},
  };
  for (const Member& m : members) {
    // Opened a second time because setFileTime needs an open file. Nothing is written through this
    // handle, so closing it does not change the date again.
    QFile f(write("src/" + m.name, m.name.toUtf8()));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(m.modified, QFileDevice::FileModificationTime));
  }
  const QString src = dir_.filePath("src");
  const QString archive = dir_.filePath("dated.zip");
  // Three calls, so that "a.txt" is carried over twice and "b.txt" once, while "c.txt" comes
  // straight from disk. A date lost or shifted on each copy would show most clearly on "a.txt".
  ASSERT_TRUE(compressFiles({"a.txt"}, src, archive));
  ASSERT_TRUE(compressFiles({"b.txt"}, src, archive, true));
  ASSERT_TRUE(compressFiles({"c.txt"}, src, archive, true));

  QProcess zipinfo;
  zipinfo.start("zipinfo", {"-T", archive});
  ASSERT_TRUE(zipinfo.waitForFinished(60000));
  ASSERT_EQ(zipinfo.exitCode(), 0);
  const QString listing = QString::fromUtf8(zipinfo.readAllStandardOutput());
  // The first row, for example, must appear as "20110304.050608 a.txt"; searching for date and
  // name together ties each date to its own member.
  for (const Member& m : members) {
    // "-T" writes the date as yyyymmdd.hhmmss before the name.
    const QString line = m.modified.toString("yyyyMMdd.hhmmss") + ' ' + m.name;
    EXPECT_TRUE(listing.contains(line)) << line.toStdString() << " in\n" << listing.toStdString();
  }
}

}  // namespace
}  // namespace orvix::services
