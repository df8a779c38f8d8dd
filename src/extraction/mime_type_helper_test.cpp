#include "extraction/mime_type_helper.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/log.h"

namespace orvix::extraction {
namespace {

struct LogCapture {
  QStringList lines;
  LogSink old;
  LogCapture() { old = setLogSink([this](const QByteArray& l) { lines << QString::fromUtf8(l); }); }
  ~LogCapture() { setLogSink(old); }
};

void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(path.left(path.lastIndexOf(u'/')));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST(MIMETypeHelper, PlainTextCapIsFourMebibytesLessOne) {
  QTemporaryDir dir;
  LogCapture log;
  MIMETypeHelper helper;
  const QString read = dir.filePath("read.txt");
  const QString skipped = dir.filePath("skipped.txt");
  write(read, QByteArray(4194303, 'a'));
  write(skipped, QByteArray(4194304, 'a'));
  const ExtractedContent a = helper.openFile(read);
  EXPECT_EQ(a.text().size(), 4194303);
  EXPECT_EQ(a.fileSize(), 4194303u);
  const ExtractedContent b = helper.openFile(skipped);
  EXPECT_FALSE(b.contains(ContentKey::Text));
  EXPECT_EQ(b.fileSize(), 4194304u);
  EXPECT_TRUE(log.lines.join("").contains(QStringLiteral("Skipped: %1 (4 MB)").arg(skipped)));
}

TEST(MIMETypeHelper, EmptyAndMissingFilesKeepTitleAndSizeOnly) {
  QTemporaryDir dir;
  MIMETypeHelper helper;
  const QString empty = dir.filePath(" Empty note .txt");
  write(empty, "");
  const ExtractedContent e = helper.openFile(empty);
  EXPECT_EQ(e.keys(), QStringList({"Title", "FileSize"}));
  EXPECT_EQ(e.title(), "Empty note .txt");
  EXPECT_EQ(e.fileSize(), 0u);
  const ExtractedContent m = helper.openFile(dir.filePath("missing.txt"));
  EXPECT_EQ(m.keys(), QStringList({"Title", "FileSize"}));
}

TEST(MIMETypeHelper, OpenDataNeedsDataAndATypeOrExtension) {
  MIMETypeHelper helper;
  EXPECT_TRUE(helper.openData("%PDF-1.4", QString(), QString()).isEmpty());
  EXPECT_TRUE(helper.openData(QByteArray(), "http://h/a.pdf", "application/pdf").isEmpty());
  EXPECT_TRUE(helper.openData("<html></html>", "http://h/a.html", "text/html").isEmpty());
}

}  // namespace
}  // namespace orvix::extraction
