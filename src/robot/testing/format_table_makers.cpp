// Makers of the format table's files that rows of several kinds share.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>

#include "robot/testing/format_table.h"

namespace orvix::robot::format_table {

void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  ASSERT_TRUE(testing::writeFile(path, bytes)) << path.toStdString();
}

Maker bytes(const QByteArray& data) {
  return [data](const QString& path) { writeBytes(path, data); };
}

// A copy of a file of testdata/.
Maker fixture(const QString& name) {
  return [name](const QString& path) {
    QFile source(Testdata + u'/' + name);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << name.toStdString();
    writeBytes(path, source.readAll());
  };
}

// The first `keep` bytes of a file of testdata/ (as `head -c` cuts it);
// a negative `keep`: all but that many of its last bytes.
Maker fixtureHead(const QString& name, qsizetype keep) {
  return [name, keep](const QString& path) {
    QFile source(Testdata + u'/' + name);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << name.toStdString();
    const QByteArray data = source.readAll();
    writeBytes(path, keep < 0 ? data.chopped(-keep) : data.left(keep));
  };
}

Maker encoded(const QString& text, const char* encoding, const QByteArray& prefix) {
  return [=](const QString& path) {
    QStringEncoder encoder(encoding);
    writeBytes(path, prefix + QByteArray(encoder.encode(text)));
  };
}

// A ZIP archive of (name, content) members, the first one stored (EPUB and
// OpenDocument want "mimetype" first and uncompressed).
Maker zipped(const QList<std::pair<QString, QByteArray>>& members) {
  return [=](const QString& path) {
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    for (const auto& [name, content] : members) writeBytes(tree.filePath(name), content);
    QDir().mkpath(QFileInfo(path).path());
    const QString archive = QFileInfo(path).absoluteFilePath();
    bool first = true;
    for (const auto& [name, content] : members) {
      QProcess zip;
      zip.setWorkingDirectory(tree.path());
      zip.start(QStringLiteral("zip"), {QStringLiteral("-X"), QStringLiteral("-q"),
                                        first ? QStringLiteral("-0") : QStringLiteral("-6"), archive, name});
      ASSERT_TRUE(zip.waitForFinished(60000));
      ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
      first = false;
    }
  };
}

// A run of a fixture tool; a failure fails the test with the tool's output.
void runTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  ASSERT_TRUE(p.waitForFinished(60000)) << program.toStdString();
  ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
}

// A run of a fixture tool in `folder` with its standard output into `output`
// (when given).
void runToolIn(const QString& folder, const QString& program, const QStringList& args, const QString& output) {
  QProcess p;
  p.setWorkingDirectory(folder);
  if (!output.isEmpty()) {
    QDir().mkpath(QFileInfo(output).path());
    p.setStandardOutputFile(output);
  }
  p.start(program, args);
  ASSERT_TRUE(p.waitForFinished(120000)) << program.toStdString();
  ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
}

// A file of this machine's Debian packages (a manual page), copied as it is, or
// decompressed, converted to `encoding` by iconv and (for a ".gz" target)
// compressed again by gzip; `cut`: only the first half of its bytes.
Maker debianFile(const QString& source, const QString& encoding, bool cut) {
  return [=](const QString& path) {
    ASSERT_TRUE(QFileInfo::exists(source)) << source.toStdString() << " is missing (scripts/setup installs it)";
    QTemporaryDir tmp;
    QString page = source;
    if (!encoding.isEmpty()) {
      runToolIn(tmp.path(), QStringLiteral("gzip"), {"-dc", source}, tmp.filePath(QStringLiteral("page")));
      runToolIn(tmp.path(), QStringLiteral("iconv"), {"-f", "UTF-8", "-t", encoding + "//TRANSLIT",
                                                      tmp.filePath(QStringLiteral("page"))},
                tmp.filePath(QStringLiteral("converted")));
      page = tmp.filePath(QStringLiteral("converted"));
      if (path.endsWith(QLatin1String(".gz"))) {
        runToolIn(tmp.path(), QStringLiteral("gzip"), {"-n", "-c", page}, tmp.filePath(QStringLiteral("converted.gz")));
        page = tmp.filePath(QStringLiteral("converted.gz"));
      }
    }
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    writeBytes(path, cut ? data.left(data.size() / 2) : data);
  };
}

Maker gzipped(const QByteArray& data) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    writeBytes(tmp.filePath(QStringLiteral("plain")), data);
    runToolIn(tmp.path(), QStringLiteral("gzip"), {"-n", "-c", tmp.filePath(QStringLiteral("plain"))}, path);
  };
}

}  // namespace orvix::robot::format_table
