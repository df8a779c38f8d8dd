/*
 * Checks the type strings and package test against real files and folders in a temporary
 * directory, then the URL functions against a table of literal URLs. Each table row feeds one
 * input to two functions, so that answers which must agree are checked together.
 */
#include "services/workspace_file_types.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace orvix::services {
namespace {

TEST(WorkspaceFileTypes, PathsAndPackages) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir d(dir.path());
  // The mixed-case names check that extensions match regardless of case, yet come back as spelled
  // on disk: "Old.RTFD" gives "RTFD".
  for (const char* folder : {"plain", "Notes.textbundle", "Old.RTFD", "My.App", "dotted.folder"}) d.mkpath(folder);
  // The temporary QFile closes at the end of the statement, leaving an empty file; only its
  // existence and kind matter.
  QFile(dir.filePath("report.pdf")).open(QIODevice::WriteOnly);
  QFile(dir.filePath("file.textbundle")).open(QIODevice::WriteOnly);

  struct Case {
    QString path;
    QString type;
    bool package;
  } cases[] = {
      {dir.filePath("plain"), "'fldr'", false},
      {dir.filePath("plain/"), "'fldr'", false},
      {dir.filePath("Notes.textbundle"), "textbundle", true},
      {dir.filePath("Old.RTFD"), "RTFD", true},
      {dir.filePath("My.App"), "App", true},
      {dir.filePath("dotted.folder"), "'fldr'", false},
      {dir.filePath("report.pdf"), "pdf", false},
      // The document-package extensions count without looking at the disk.
      {dir.filePath("file.textbundle"), "textbundle", true},
      {dir.filePath("missing.vxBase2"), "vxBase2", true},
      {dir.filePath("missing.JPEG"), "JPEG", false},
      {dir.filePath("missing.app"), "app", false},
      {dir.filePath("noextension"), "", false},
      {QString(), "", false},
  };
  // "missing.app" and "My.App" share an extension, but only the second is a folder on disk, so
  // only it is a package.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(fileTypeForPath(c.path), c.type);
    EXPECT_EQ(isPackageAtPath(c.path), c.package);
  }
}

TEST(WorkspaceFileTypes, URLsAndSchemes) {
  struct Case {
    const char* url;
    const char* type;
    const char* schemeType;
  } cases[] = {
      {"HTTPS://example.org/a/page.html", "html", "webloc"},
      {"http://example.org", "'fldr'", "webloc"},
      {"http://example.org/docs/", "'fldr'", "webloc"},
      {"http://example.org/docs", "'fldr'", "webloc"},
      {"http://example.org/search?q=1", "", "webloc"},
      {"sftp://host/x.tar.gz", "gz", "ftploc"},
      {"ftps://host/", "'fldr'", "ftploc"},
      {"mailto:a@example.org", "org", "mailloc"},
      {"nntp://news.example.org/group", "'fldr'", "newsloc"},
      {"addressbook://1234", "'fldr'", "vcf"},
      {"x-other:thing", "'fldr'", "inetloc"},
      {"noscheme", "'fldr'", "inetloc"},
  };
  // SCOPED_TRACE names the URL in a failure. With "?q=1" a path without extension is no folder, so
  // its type is empty rather than "'fldr'".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const QUrl url(QString::fromLatin1(c.url));
    EXPECT_EQ(fileTypeForURL(url), QString::fromLatin1(c.type));
    EXPECT_EQ(fileTypeForURLScheme(url), QString::fromLatin1(c.schemeType));
  }
  QTemporaryDir dir;
  // The directory exists, so the file URL takes the path rules and reports a folder.
  EXPECT_EQ(fileTypeForURLScheme(QUrl::fromLocalFile(dir.path())), "'fldr'");
  // "a.txt" is never created: this function reads the extension from the URL without touching the
  // disk.
  EXPECT_EQ(fileTypeForURL(QUrl::fromLocalFile(dir.filePath("a.txt"))), "txt");
}

}  // namespace
}  // namespace orvix::services
