// Every common file format through the real programs: a folder with one
// file per format, each with a made-up word planted in its body (and a
// made-up title where the format has one), indexed by the real robot with
// the real extraction helper beside it into a fresh base folder, then the
// index opened as the application opens it (read-only). One row per format:
// its body word finds the file, its record has the right title and
// attributes, and which process read it (the robot in process, or the
// helper). The same folder indexed by a copy of the robot with no helper
// beside it (everything read in process) gives the same rows.
//
// To add a format: write a maker for its file (or copy a small file from
// testdata/) and add a row to formatRows().
#include <gtest/gtest.h>

#include <QDataStream>
#include <QHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QStringEncoder>
#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <optional>

#include "extraction/mime_type_helper.h"
#include "extraction/installation/reader_installation.h"
#include "robot/page_records.h"
#include "robot/testing/robot_test_support.h"
#include "search/query_terms.h"
#include "services/contracts/robot_contract.h"
#include "services/defaults.h"
#include "storage/keyed_data.h"
#include "storage/simple_vesmor.h"
#include "storage/url_storage.h"
#include "storage/vesmor_neuron.h"

namespace orvix::robot {
namespace {

using storage::SimpleVesmor;

const QString Robot = QStringLiteral(ORVIX_ROBOT_PATH);
const QString Testdata = QStringLiteral(ORVIX_TESTDATA_DIR);

enum class Reader { Robot, Helper };
enum class Outcome {
  Text,          // the body word finds the file
  NotSupported,  // "Not supported" on standard error, titled by its name, no text
  Failed,        // "Failed: <path> (<reason>)" on standard error, titled by its name
  Truncated,     // "Truncated: <path> (<reason>)" on standard error, and the body word finds the file
};

using Maker = std::function<void(const QString& path)>;

struct FormatRow {
  const char* kind;
  QString file;                  // relative to the fixture folder
  Maker make;                    // writes the file (and any folders above it)
  QString bodyWord;              // planted in the body, or for media in the metadata (empty: none)
  std::optional<QString> title;  // the record's title; nothing: not checked yet
  Reader reader;
  Outcome outcome = Outcome::Text;
  std::vector<std::pair<uint32_t, QString>> attributes = {};  // record key and value, as the index keeps them
  std::optional<QDateTime> creation = {};                     // the record's 'CREA'
  QStringList moreWords = {};  // further words that find the file (an attachment's, a forwarded message's)
  QStringList absentWords = {};  // words that must not find it (a message's header read as text)
};

// --- Makers ---------------------------------------------------------------------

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

Maker encoded(const QString& text, const char* encoding, const QByteArray& prefix = {}) {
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

// A small JPEG (ImageMagick) with the metadata exiftool writes from `tags`.
Maker photo(const QStringList& tags) {
  return [=](const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    runTool(QStringLiteral("convert"), {"-size", "16x16", "xc:gray", path});
    runTool(QStringLiteral("exiftool"), QStringList{"-q", "-overwrite_original"} + tags + QStringList{path});
  };
}

// One second of silence encoded by lame (MP3 with ID3v2), flac or oggenc
// (Vorbis comments) with the tags of `arguments`.
Maker song(const QString& encoder, const QStringList& arguments) {
  return [=](const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    const quint32 samples = 8000;
    QByteArray wav;
    QDataStream s(&wav, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    s.writeRawData("RIFF", 4);
    s << quint32(36 + samples * 2);
    s.writeRawData("WAVEfmt ", 8);
    s << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
    s.writeRawData("data", 4);
    s << quint32(samples * 2);
    wav.append(QByteArray(int(samples * 2), '\0'));
    QTemporaryDir tmp;
    const QString input = tmp.filePath(QStringLiteral("silence.wav"));
    writeBytes(input, wav);
    if (encoder == QLatin1String("lame")) {
      runTool(encoder, QStringList{"--quiet", "--add-id3v2"} + arguments + QStringList{input, path});
    } else if (encoder == QLatin1String("oggenc")) {
      runTool(encoder, QStringList{"--quiet"} + arguments + QStringList{"-o", path, input});
    } else {
      runTool(encoder, QStringList{"--silent"} + arguments + QStringList{"-o", path, input});
    }
  };
}

// A run of a fixture tool in `folder` with its standard output into `output`
// (when given).
void runToolIn(const QString& folder, const QString& program, const QStringList& args, const QString& output = {}) {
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

const QString TestingScripts = QStringLiteral(ORVIX_SOURCE_DIR "/src/robot/testing/");

// An office document written by openpyxl or odfpy (testing/make_office.py).
Maker office(const char* kind, const QStringList& arguments) {
  return [=](const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    runTool(QStringLiteral("/usr/bin/python3"),
            QStringList{TestingScripts + QStringLiteral("make_office.py"), QString::fromLatin1(kind), path} + arguments);
  };
}

// A manual page in troff (the word set in bold, a tagged paragraph, a
// cross-reference), typeset to PostScript by groff, or gzip-compressed.
QByteArray manualPage(const QString& word) {
  return QStringLiteral(".TH QUILL 1\n.SH NAME\nquill \\- trims feathers\n.SH DESCRIPTION\nIt holds \\fB%1\\fR.\n"
                        ".TP\n.B \\-x\ntrims the tip.\n.SH \"SEE ALSO\"\n.BR fletch (1)\n")
      .arg(word)
      .toUtf8();
}
// The same in the mdoc macros.
QByteArray mdocPage(const QString& word) {
  return QStringLiteral(".Dd June 4, 2024\n.Dt MDQUILL 8\n.Os\n.Sh NAME\n.Nm mdquill\n.Nd trims quills\n"
                        ".Sh DESCRIPTION\nThe\n.Nm\nutility holds\n.Sy %1 .\n.Bl -tag -width Ds\n.It Fl x\n"
                        "trims the tip.\n.El\n")
      .arg(word)
      .toUtf8();
}
Maker typeset(const QString& word) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    writeBytes(tmp.filePath(QStringLiteral("quill.1")), manualPage(word));
    runToolIn(tmp.path(), QStringLiteral("groff"), {"-man", "-Tps", tmp.filePath(QStringLiteral("quill.1"))}, path);
  };
}
Maker gzippedManualPage(const QString& word) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    writeBytes(tmp.filePath(QStringLiteral("quill.1")), manualPage(word));
    runToolIn(tmp.path(), QStringLiteral("gzip"), {"-n", "-c", tmp.filePath(QStringLiteral("quill.1"))}, path);
  };
}

// A file of this machine's Debian packages (a manual page), copied as it is, or
// decompressed, converted to `encoding` by iconv and (for a ".gz" target)
// compressed again by gzip; `cut`: only the first half of its bytes.
Maker debianFile(const QString& source, const QString& encoding = {}, bool cut = false) {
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

// An XPS or OpenXPS package of one page whose one run of glyphs holds
// `text`, with core properties titled `title`.
Maker xpsPackage(const QByteArray& title, const QByteArray& text, bool open) {
  const QByteArray ns = open ? "http://schemas.openxps.org/oxps/v1.0" : "http://schemas.microsoft.com/xps/2005/06";
  return zipped({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
       "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
       "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
       "</Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
       "Target=\"/FixedDocumentSequence.fdseq\"/><Relationship Id=\"R2\" "
       "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
       "Target=\"/docProps/core.xml\"/></Relationships>"},
      {"FixedDocumentSequence.fdseq",
       "<FixedDocumentSequence xmlns=\"" + ns + "\"><DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/>"
       "</FixedDocumentSequence>"},
      {"Documents/1/FixedDocument.fdoc",
       "<FixedDocument xmlns=\"" + ns + "\"><PageContent Source=\"/Documents/1/Pages/1.fpage\"/></FixedDocument>"},
      {"Documents/1/Pages/1.fpage",
       "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"" + ns + "\" xml:lang=\"en-US\">"
       "<Glyphs Fill=\"#ff000000\" FontUri=\"/Resources/font.ttf\" FontRenderingEmSize=\"14\" OriginX=\"96\" "
       "OriginY=\"96\" UnicodeString=\"" + text + "\"/></FixedPage>"},
      {"docProps/core.xml",
       "<?xml version=\"1.0\"?><cp:coreProperties "
       "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" + title + "</dc:title></cp:coreProperties>"},
  });
}

// An OpenDocument formula template (".otf", like the fonts): its MathML
// and the StarMath text LibreOffice keeps beside it.
QList<std::pair<QString, QByteArray>> formulaTemplateMembers(const QByteArray& title, const QByteArray& word) {
  return {
      {"mimetype", "application/vnd.oasis.opendocument.formula-template"},
      {"content.xml",
       "<?xml version=\"1.0\"?><math:math xmlns:math=\"http://www.w3.org/1998/Math/MathML\"><math:semantics>"
       "<math:mrow><math:mi>" + word + "</math:mi><math:mo>=</math:mo><math:mn>2</math:mn></math:mrow>"
       "<math:annotation math:encoding=\"StarMath 5.0\">" + word + " = 2</math:annotation></math:semantics>"
       "</math:math>"},
      {"meta.xml",
       "<?xml version=\"1.0\"?><office:document-meta "
       "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><office:meta><dc:title>" + title +
       "</dc:title></office:meta></office:document-meta>"},
      {"META-INF/manifest.xml",
       "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
       "<manifest:file-entry manifest:full-path=\"/\" "
       "manifest:media-type=\"application/vnd.oasis.opendocument.formula-template\"/>"
       "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
       "</manifest:manifest>"},
  };
}

QByteArray svgPicture(const QByteArray& word) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
         "<title>Svgian title</title><desc>A figure of svgdescwort</desc>"
         "<g><title>a group's own title</title><rect width=\"10\" height=\"10\" fill=\"#336699\"/>"
         "<text x=\"10\" y=\"40\">The figure holds <tspan font-weight=\"bold\">" + word + "</tspan></text></g>"
         "</svg>\n";
}

Maker gzipped(const QByteArray& data) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    writeBytes(tmp.filePath(QStringLiteral("plain")), data);
    runToolIn(tmp.path(), QStringLiteral("gzip"), {"-n", "-c", tmp.filePath(QStringLiteral("plain"))}, path);
  };
}

// An EPS file written by Ghostscript from a PDF page.
Maker encapsulated(const QByteArray& pdf) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    writeBytes(tmp.filePath(QStringLiteral("page.pdf")), pdf);
    runTool(QStringLiteral("gs"), {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                                   "-sOutputFile=" + path, tmp.filePath(QStringLiteral("page.pdf"))});
  };
}

// A one-page DjVu book (cjb2) with a text layer and a title (djvused).
Maker djvu(const QString& title, const QString& word) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    QDir().mkpath(QFileInfo(path).path());
    const QString pbm = tmp.filePath(QStringLiteral("page.pbm"));
    runTool(QStringLiteral("convert"), {"-size", "200x100", "xc:white", "-depth", "1", pbm});
    runTool(QStringLiteral("cjb2"), {pbm, path});
    writeBytes(tmp.filePath(QStringLiteral("text")),
               QStringLiteral("(page 0 0 200 100 (line 0 0 200 100 (word 0 0 100 100 \"%1\") "
                              "(word 100 0 200 100 \"text\")))\n").arg(word).toUtf8());
    writeBytes(tmp.filePath(QStringLiteral("meta")), QStringLiteral("title\t\"%1\"\n").arg(title).toUtf8());
    runTool(QStringLiteral("djvused"), {path, "-e", "select 1; set-txt " + tmp.filePath(QStringLiteral("text")) + "; save"});
    runTool(QStringLiteral("djvused"), {path, "-e", "set-meta " + tmp.filePath(QStringLiteral("meta")) + "; save"});
  };
}

// A compiled HTML help file of one page, made by Free Pascal's chmcmd.
Maker compiledHelp(const QString& title, const QString& word) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    writeBytes(tmp.filePath(QStringLiteral("help.hhp")),
               QStringLiteral("[OPTIONS]\nCompiled file=help.chm\nDefault topic=page.htm\nTitle=%1\n"
                              "Language=0x409 English (United States)\n\n[FILES]\npage.htm\n").arg(title).toUtf8());
    writeBytes(tmp.filePath(QStringLiteral("page.htm")),
               QStringLiteral("<html><head><title>Page</title></head><body><p>A help page with %1 inside.</p>"
                              "</body></html>\n").arg(word).toUtf8());
    runToolIn(tmp.path(), QStringLiteral("chmcmd"), {"help.hhp"});
    QFile help(tmp.filePath(QStringLiteral("help.chm")));
    ASSERT_TRUE(help.open(QIODevice::ReadOnly));
    writeBytes(path, help.readAll());
  };
}

// A Mobipocket book (testing/make_mobi.py) with author and subject added by
// libmobi's mobimeta.
Maker mobipocket(const QString& title, const QString& word, const QString& subject) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    QDir().mkpath(QFileInfo(path).path());
    const QString bare = tmp.filePath(QStringLiteral("bare.mobi"));
    runTool(QStringLiteral("/usr/bin/python3"),
            {TestingScripts + QStringLiteral("make_mobi.py"), bare, title, "A chapter with " + word + " inside."});
    runTool(QStringLiteral("mobimeta"), {"-a", "author=Format Table,subject=" + subject, bare, path});
  };
}

// An archive of one file named `member`, made by `tool` ("zip", "tar" or "7z").
Maker archived(const QString& tool, const QString& member) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    QDir().mkpath(QFileInfo(path).path());
    writeBytes(tmp.filePath(member), "the member's own words are not the archive's\n");
    if (tool == QLatin1String("zip")) runToolIn(tmp.path(), tool, {"-q", "-X", path, member});
    else if (tool == QLatin1String("tar")) runToolIn(tmp.path(), tool, {"-czf", path, member});
    else runToolIn(tmp.path(), tool, {"a", "-bd", "-bso0", path, member});
  };
}

// A one-page PDF with a text layer and a document title.
QByteArray pdfWithText(const QByteArray& title, const QByteArray& text) {
  const QByteArray stream = "BT /F1 14 Tf 72 720 Td (" + text + ") Tj ET";
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Title (" + title + ") /Author (Format Table) >>",
  };
  QByteArray pdf = "%PDF-1.4\n";
  QList<qsizetype> offsets;
  for (int i = 0; i < objects.size(); ++i) {
    offsets.append(pdf.size());
    pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const qsizetype xref = pdf.size();
  pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" +
         QByteArray::number(xref) + "\n%%EOF\n";
  return pdf;
}

// The binary Word fixture with its word "müller" (UTF-16 in the file)
// replaced by another of the same length.
Maker wordDocument(const QString& word) {
  return [=](const QString& path) {
    QFile source(Testdata + QStringLiteral("/extraction/office.doc"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray data = source.readAll();
    const QString from = QStringLiteral("m\u00fcller");
    ASSERT_EQ(word.size(), from.size());
    const QByteArray utf16(reinterpret_cast<const char*>(from.utf16()), from.size() * 2);
    const QByteArray replacement(reinterpret_cast<const char*>(word.utf16()), word.size() * 2);
    ASSERT_GE(data.indexOf(utf16), 0);
    data.replace(utf16, replacement);
    writeBytes(path, data);
  };
}

QByteArray webArchivePlist(const QByteArray& html) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>WebMainResource</key><dict>"
         "<key>WebResourceData</key><data>" + html.toBase64() + "</data>"
         "<key>WebResourceMIMEType</key><string>text/html</string>"
         "<key>WebResourceTextEncodingName</key><string>UTF-8</string>"
         "<key>WebResourceURL</key><string>https://example.org/saved.html</string>"
         "</dict></dict></plist>\n";
}

QByteArray mhtml(const QByteArray& html) {
  return "From: <Saved by a browser>\r\n"
         "Subject: Saved page\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/related; type=\"text/html\"; boundary=\"----PartBoundary\"\r\n"
         "\r\n"
         "------PartBoundary\r\n"
         "Content-Type: text/html; charset=\"utf-8\"\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "Content-Location: https://example.org/saved.html\r\n"
         "\r\n" +
         QByteArray(html).replace("=", "=3D") +
         "\r\n"
         "------PartBoundary\r\n"
         "Content-Type: image/png\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Location: https://example.org/dot.png\r\n"
         "\r\n"
         "iVBORw0KGgo=\r\n"
         "------PartBoundary--\r\n";
}

QByteArray message(const QByteArray& subject, const QByteArray& body) {
  return "From: Alice Example <alice@example.org>\n"
         "To: Bob Example <bob@example.org>\n"
         "Date: Mon, 03 Jun 2024 10:00:00 +0200\n"
         "Subject: " + subject + "\n"
         "Message-ID: <" + subject.toLower().replace(' ', '.') + "@example.org>\n"
         "MIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=utf-8\n"
         "\n" + body + "\n";
}

QList<std::pair<QString, QByteArray>> docxMembers(const QByteArray& title, const QByteArray& body) {
  return {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/word/document.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
       "</Types>"},
      {"word/document.xml",
       "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
       "<w:body><w:p><w:r><w:t>" + body + "</w:t></w:r></w:p></w:body></w:document>"},
      {"docProps/core.xml",
       "<?xml version=\"1.0\"?><cp:coreProperties "
       "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" + title + "</dc:title></cp:coreProperties>"},
  };
}

QList<std::pair<QString, QByteArray>> odtMembers(const QByteArray& title, const QByteArray& body) {
  return {
      {"mimetype", "application/vnd.oasis.opendocument.text"},
      {"content.xml",
       "<?xml version=\"1.0\"?><office:document-content "
       "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
       "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
       "<office:body><office:text><text:p>" + body + "</text:p></office:text></office:body>"
       "</office:document-content>"},
      {"meta.xml",
       "<?xml version=\"1.0\"?><office:document-meta "
       "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><office:meta><dc:title>" + title +
       "</dc:title></office:meta></office:document-meta>"},
      {"META-INF/manifest.xml",
       "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
       "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
       "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
       "</manifest:manifest>"},
  };
}

QList<std::pair<QString, QByteArray>> epubMembers(const QByteArray& title, const QByteArray& body) {
  return {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
       "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
       "</rootfiles></container>"},
      {"OEBPS/content.opf",
       "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
       "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
       "<dc:identifier id=\"id\">urn:uuid:format-table</dc:identifier><dc:title>" + title +
       "</dc:title><dc:language>en</dc:language><dc:creator>Format Table</dc:creator></metadata>"
       "<manifest><item id=\"c1\" href=\"chapter.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
       "<spine><itemref idref=\"c1\"/></spine></package>"},
      {"OEBPS/chapter.xhtml",
       "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Chapter</title></head>"
       "<body><p>" + body + "</p></body></html>"},
  };
}

// --- The table ------------------------------------------------------------------

// The people and date of the mail fixtures.
std::vector<std::pair<uint32_t, QString>> aliceToBob() {
  return {{PageKey::AUTH, "Alice Example"}, {PageKey::AADR, "alice@example.org"}, {PageKey::RECI, "Bob Example"},
          {PageKey::RADR, "bob@example.org"}};
}
QDateTime June4() { return QDateTime::fromString(QStringLiteral("2024-06-04T07:30:00Z"), Qt::ISODate); }

std::vector<FormatRow> formatRows() {
  return {
      {"HTML", "page.html",
       bytes("<html><head><title>Plumvoric page</title></head><body><p>Body with zantheloq inside.</p></body></html>"),
       "zantheloq", "Plumvoric page", Reader::Robot},
      // Hexadecimal references with lower-case digits, in the title and body.
      {"HTML with lower-case hexadecimal references", "menu.html",
       bytes("<html><head><title>Caf&#xe9; Velbrunor</title></head><body><p>The caf&#xe9; serves "
             "quarvelnut tea.</p></body></html>"),
       "quarvelnut", "Caf\u00e9 Velbrunor", Reader::Robot, Outcome::Text, {}, std::nullopt, {"caf\u00e9"}},
      {"Markdown", "notes.md", bytes("# Notes\n\nSome *markdown* with quorbintal in it.\n"), "quorbintal", "notes.md",
       Reader::Robot},
      {"plain text UTF-8", "utf8.txt", bytes("Gr\xC3\xBC\xC3\x9F" "e and vellomirk here.\n"), "vellomirk", "utf8.txt",
       Reader::Robot},
      {"plain text UTF-16", "utf16.txt", encoded(QStringLiteral("The planted word is drastelune, caf\u00e9.\n"), "UTF-16LE", "\xFF\xFE"),
       "drastelune", "utf16.txt", Reader::Robot},
      {"plain text Latin-1", "latin1.txt",
       bytes("Le th\xE9\xE2tre pr\xE8s de l'\xE9glise: sch\xF6nbrakel est le mot.\n"), "sch\u00f6nbrakel", "latin1.txt",
       Reader::Robot},
      {"plain text CP1252", "cp1252.txt", bytes("\x93Quoted\x94 \x96 the word is glimbarquet \x85 na\xEFve.\n"),
       "glimbarquet", "cp1252.txt", Reader::Robot},
      {"text with NULs and stray bytes", "stray.txt",
       bytes(QByteArray("caf\xC3\xA9 text with tremolux") + '\0' + QByteArray(" and a stray \xFF byte.\n")),
       "tremolux", "stray.txt", Reader::Robot},
      {"README without extension", "pkg/README",
       bytes("Package notes\n=============\n\nThis package does nothing but hold the word obrinquast.\n"), "obrinquast",
       "README", Reader::Helper},
      {"copyright without extension", "pkg/copyright",
       bytes("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
             "Upstream-Name: fixture\n\nFiles: *\nCopyright: 2024 Trelvandor\nLicense: free\n"),
       "trelvandor", "copyright", Reader::Helper},
      {"RTF with a title", "report.rtf",
       bytes("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Times;}}{\\info{\\title Tiltrovan r\\'e9sum\\'e9}"
             "{\\author Format Table}}\\f0 Body of the report with spindleqorf in it.\\par}"),
       "spindleqorf", "Tiltrovan résumé", Reader::Helper},
      {"Word .doc", "office.doc", wordDocument(QStringLiteral("zorvex")), "zorvex", "office.doc", Reader::Helper},
      {"Word .docx", "letter.docx", zipped(docxMembers("Docxian title", "The body holds brammelwick.")),
       "brammelwick", "Docxian title", Reader::Helper},
      {"OpenDocument .odt", "essay.odt", zipped(odtMembers("Odtian title", "The body holds frelmondique.")),
       "frelmondique", "Odtian title", Reader::Helper},
      {"EPUB", "book.epub", zipped(epubMembers("Epubian title", "A chapter with the word gastrovinel.")),
       "gastrovinel", "Epubian title", Reader::Helper},
      {"PDF", "paper.pdf", bytes(pdfWithText("Pdfonian title", "A page with the word huxtaplomb.")), "huxtaplomb",
       "Pdfonian title", Reader::Helper},
      {"web archive", "saved.webarchive",
       bytes(webArchivePlist("<html><head><title>Archivian page</title></head><body>Archived "
                             "yestrumble text.</body></html>")),
       "yestrumble", "Archivian page", Reader::Helper},
      {"MHTML", "saved.mht",
       bytes(mhtml("<html><head><title>Mimeian page</title></head><body style=\"x\">Saved "
                   "cornuvelt text.</body></html>")),
       "cornuvelt", "Mimeian page", Reader::Helper},
      // Mail: the subject is the title, sender, recipients and date the
      // attributes; encoded words are decoded.
      {"mail message .eml", "message.eml", bytes(message("Emlian subject", "The mail body holds pestrigolm.")),
       "pestrigolm", "Emlian subject", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Alice Example"}, {PageKey::AADR, "alice@example.org"}, {PageKey::RECI, "Bob Example"},
        {PageKey::RADR, "bob@example.org"}},
       QDateTime::fromString(QStringLiteral("2024-06-03T08:00:00Z"), Qt::ISODate)},
      {".eml with encoded words", "invitation.eml",
       bytes("From: \"Quist, Dora\" <dora@example.org>\r\n"
             "To: =?ISO-8859-1?Q?Ren=E9e?= <renee@example.org>, carla@example.org\r\n"
             "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?Q?_zum_Sommerfest?=\r\n"
             "Date: Tue, 01 Jul 2025 10:15:00 +0200 (CEST)\r\n"
             "\r\n"
             "Bring a lantern and the gooseberry tart.\r\n"),
       "gooseberry", "Gr\u00fc\u00dfe zum Sommerfest", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Quist, Dora"}, {PageKey::RECI, "Ren\u00e9e\ncarla@example.org"},
        {PageKey::RADR, "renee@example.org\ncarla@example.org"}},
       QDateTime::fromString(QStringLiteral("2025-07-01T08:15:00Z"), Qt::ISODate)},
      {"Maildir message", "Maildir/cur/1717400000.M1P1.host:2,S",
       bytes(message("Maildirian subject", "The maildir body holds wobblequent.")), "wobblequent",
       "Maildirian subject", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Alice Example"}, {PageKey::RECI, "Bob Example"}},
       QDateTime::fromString(QStringLiteral("2024-06-03T08:00:00Z"), Qt::ISODate)},
      // A message fetched from a mail service: its first fields are none
      // that the MIME database tests for.
      {"Maildir message from a mail service", "Maildir/new/1717400001.M2P1.mail.example.org",
       bytes("Delivered-To: bo@example.org\n"
             "DKIM-Signature: v=1; a=rsa-sha256; d=example.org;\n\tb=c2lnbmF0dXJl\n"
             "From: =?UTF-8?Q?Ann_M=C3=BCller?= <ann@example.org>\n"
             "To: Bo Quill <bo@example.org>\n"
             "Subject: =?UTF-8?B?UsOpc3Vtw6kgb2YgdGhlIHJlZ2F0dGE=?=\n"
             "Date: Mon, 03 Jun 2024 07:33:20 +0000\n"
             "\n"
             "The spinnaker tore at the third mark.\n"),
       "spinnaker", "R\u00e9sum\u00e9 of the regatta", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Ann M\u00fcller"}, {PageKey::AADR, "ann@example.org"}, {PageKey::RECI, "Bo Quill"}},
       QDateTime::fromSecsSinceEpoch(1717400000)},
      // Mail as people keep it: one message of testdata/mail per MIME shape,
      // with the words of its attachments and enclosed messages.
      {"mail multipart/signed", "mail/signed.eml", fixture("mail/signed.eml"), "quillsignet", "Signed minutes",
       Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail signed, RFC 2231 parameters", "mail/signed-rfc2231.eml", fixture("mail/signed-rfc2231.eml"),
       "marrowquiet", "Sign\u00e9d again", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail forwarded message", "mail/forwarded.eml", fixture("mail/forwarded.eml"), "frondelhaze",
       "Fwd: Inner agenda", Reader::Helper, Outcome::Text, aliceToBob(), June4(), {"obsidrake", "velmorit"}},
      {"mail multipart without MIME-Version", "mail/no-mime-version.eml", fixture("mail/no-mime-version.eml"),
       "tarnwhistle", "Without a version", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail multipart without boundary", "mail/no-boundary.eml", fixture("mail/no-boundary.eml"), "brindleplume",
       "Boundary forgotten", Reader::Helper, Outcome::Text, aliceToBob(), June4(), {"quorlestone", "tally"}},
      {"mail text without subtype", "mail/text-no-subtype.eml", fixture("mail/text-no-subtype.eml"), "crumblewand",
       "Text without subtype", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail base64 text attachment", "mail/text-attachment.eml", fixture("mail/text-attachment.eml"),
       "lanternsoup", "Notes attached", Reader::Helper, Outcome::Text, aliceToBob(), June4(),
       {"gravelmint", "wimbleplot", "\u00fcbersicht"}},
      {"mail body marked as attachment", "mail/attached-body.eml", fixture("mail/attached-body.eml"), "snarkelbury",
       "Ledger as attachment", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      // Its words are the body's text, never its markup: the tags, the style
      // sheet's rules and the head's title find nothing.
      {"mail HTML only", "mail/html-only.eml", fixture("mail/html-only.eml"), "plumbrightly",
       "Men\u00fc of the day", Reader::Helper, Outcome::Text, aliceToBob(), June4(), {"caf\u00e9"},
       {"color", "red", "style", "ignored"}},
      {"mail text/enriched", "mail/enriched.eml", fixture("mail/enriched.eml"), "grommetine", "Enriched note",
       Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail encrypted part beside text", "mail/encrypted-beside-text.eml", fixture("mail/encrypted-beside-text.eml"),
       "ravelhorn", "Partly secret", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail image beside an alternative", "mail/image-attachment.eml", fixture("mail/image-attachment.eml"),
       "fennelquay", "Photo of the quay", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      {"mail raw 8-bit Latin-1", "mail/eight-bit.eml", fixture("mail/eight-bit.eml"), "schm\u00f6rkelgut",
       "B\u00fccher und zwiebelkraut", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "J\u00fcrgen Kr\u00e4mer"}, {PageKey::RECI, "Bob Example"}}, June4()},
      {"Maildir message, Content-Type first", "Maildir/cur/1717480000.M9P1.host:2,S",
       fixture("mail/content-type-first"), "hollowfinch", "Typed by its header", Reader::Helper, Outcome::Text,
       {{PageKey::RECI, "Bob Example"}}, June4()},
      {"Maildir message, mbox line first", "Maildir/cur/1717480001.M10P1.host:2,S", fixture("mail/mbox-line-first"),
       "mossgrapple", "Saved from an mbox", Reader::Helper, Outcome::Text, {{PageKey::RECI, "Bob Example"}}},
      // Headers folded as RFC 5322 allows: a title and attributes with single
      // blanks, never the tab of the folded line.
      {"mail with folded subject and sender", "mail/folded.eml",
       bytes("From: Alice\r\n\tExample <alice@example.org>\r\n"
             "To: Bob Example <bob@example.org>\r\n"
             "Subject: Folded\r\n\tsubject\r\n  line\r\n"
             "Date: Tue, 04 Jun 2024 07:30:00 +0000\r\n"
             "\r\n"
             "The folded message holds quandlefrost.\r\n"),
       "quandlefrost", "Folded subject line", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      // A generated message with no more than MIME-Version and Content-Type
      // in its header: a message all the same, read by the mail reader.
      {"Maildir message, MIME-Version first", "Maildir/cur/1717480002.M11P1.host:2,S",
       bytes("MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\nThe body holds thistlewane.\n"),
       "thistlewane", "1717480002.M11P1.host:2,S", Reader::Helper, Outcome::Text, {}, std::nullopt, {},
       {"charset", "version"}},
      // A header line without a colon before the empty line: that line and
      // all after it are the body.
      {"mail header ended by a line without a colon", "mail/colonless.eml",
       bytes("From: Alice Example <alice@example.org>\n"
             "To: Bob Example <bob@example.org>\n"
             "Subject: Header cut short\n"
             "Date: Tue, 04 Jun 2024 07:30:00 +0000\n"
             "this line has no colon\n"
             "The body holds marblequist.\n"),
       "marblequist", "Header cut short", Reader::Helper, Outcome::Text, aliceToBob(), June4()},
      // Media: metadata only (no body); the word is one of its metadata.
      {"JPEG with XMP and EXIF", "photos/IMG_0042.jpg",
       photo({"-XMP-dc:Title=Lighthouse at Dawn", "-XMP-dc:Description=foghorn over the harbour",
              "-XMP-dc:Subject=kelpforest", "-XMP-dc:Subject=tidepool", "-XMP-dc:Creator=Ottilie Quarry",
              "-XMP-dc:Rights=CC BY Quarry", "-EXIF:ImageDescription=exif description",
              "-EXIF:Artist=Exif Artist", "-EXIF:DateTimeOriginal=2021:05:06 07:08:09"}),
       "kelpforest", "Lighthouse at Dawn", Reader::Helper, Outcome::Text,
       {{PageKey::DESC, "foghorn over the harbour"}, {PageKey::KEYS, "kelpforest tidepool"},
        {PageKey::AUTH, "Ottilie Quarry"}, {PageKey::COPY, "CC BY Quarry"}},
       QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9))},  // the camera's local time
      {"JPEG with EXIF and IPTC", "photos/scan.jpg",
       photo({"-EXIF:ImageDescription=marigold herbarium sheet", "-EXIF:Artist=Bartholomew Sedge",
              "-IPTC:Keywords=pressedflora", "-IPTC:Keywords=botany"}),
       "herbarium", "scan.jpg", Reader::Helper, Outcome::Text,
       {{PageKey::DESC, "marigold herbarium sheet"}, {PageKey::KEYS, "pressedflora botany"},
        {PageKey::AUTH, "Bartholomew Sedge"}}},
      {"MP3 with ID3v2", "music/track01.mp3",
       song(QStringLiteral("lame"), {"--tt", "Nocturne of the Quays", "--ta", "Wenceslas Brook", "--tl",
                                     "Harbour Songs", "--tv", "TCOM=Isolde Fenwick"}),
       "fenwick", "Nocturne of the Quays", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Wenceslas Brook"}, {PageKey::ALBM, "Harbour Songs"}, {PageKey::CMPS, "Isolde Fenwick"}}},
      {"Ogg Vorbis", "music/track03.ogg",
       song(QStringLiteral("oggenc"), {"-t", "Shanty for Low Tide", "-a", "Marguerite Holm", "-l",
                                       "Harbour Songs", "-c", "COMPOSER=Oswin Dray"}),
       "dray", "Shanty for Low Tide", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Marguerite Holm"}, {PageKey::ALBM, "Harbour Songs"}, {PageKey::CMPS, "Oswin Dray"}}},
      {"FLAC with Vorbis comments", "music/track02.flac",
       song(QStringLiteral("flac"), {"-T", "TITLE=Estuary Waltz", "-T", "ARTIST=Perpetua Lund", "-T",
                                     "ALBUM=Tidal Suites", "-T", "COMPOSER=Anselm Greave"}),
       "greave", "Estuary Waltz", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Perpetua Lund"}, {PageKey::ALBM, "Tidal Suites"}, {PageKey::CMPS, "Anselm Greave"}}},
      {"vCard", "card.vcf",
       bytes("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Nuvenhoff;Greta;;;\r\nFN:Greta Nuvenhoff\r\n"
             "NOTE:Met at the larkspindle fair\r\nEND:VCARD\r\n"),
       "larkspindle", std::nullopt, Reader::Robot},
      // A Tinderbox document: the names and texts of its notes, never its
      // markup, attribute names or other attributes' values.
      {"Tinderbox", "notes.tbx", fixture("extraction/notes.tbx"), "marshwickle", "notes.tbx", Reader::Robot,
       Outcome::Text, {}, std::nullopt, {"fenwatcher", "sedgeholm"},
       {"plumbline", "quorvellate", "creator", "fenwright", "tinderbox"}},
      // A note whose text is a CDATA section; a document cut inside the end
      // tag of its last note's text: its notes are kept, the fragment "te"
      // of the tag is no word of it.
      {"Tinderbox note in CDATA", "wader-notes.tbx",
       bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tinderbox version=\"2\">\n<item ID=\"7\">\n"
             "<attribute name=\"Name\">Heronry</attribute>\n<text><![CDATA[Waders & the quillwharf at ebb.]]></text>\n"
             "</item>\n</tinderbox>\n"),
       "quillwharf", "wader-notes.tbx", Reader::Robot, Outcome::Text, {}, std::nullopt, {"heronry"}, {"CDATA"}},
      {"Tinderbox cut short", "notes-cut.tbx", fixtureHead(QStringLiteral("extraction/notes.tbx"), -33),
       "marshwickle", "notes-cut.tbx", Reader::Robot, Outcome::Truncated, {}, std::nullopt, {"sedgeholm"},
       {"te", "tinderbox"}},
      // The user's extra extensions ("AdditionalXMLExtensions",
      // "AdditionalPlainTextExtensions"; set by the test) reach both programs:
      // such files are read in process like the built-in kinds.
      {"XML by a user-added extension", "notes.fmtxml",
       bytes("<?xml version=\"1.0\"?><notes><note>The word is quillabrant.</note></notes>\n"), "quillabrant",
       "notes.fmtxml", Reader::Robot},
      {"text by a user-added extension", "jot.fmtnote", bytes("A jot with the word snorkelvane.\n"), "snorkelvane",
       "jot.fmtnote", Reader::Robot},
      // Office documents: every sheet, slide and note; title, author and
      // keywords of the document's properties.
      {"Excel .xlsx", "office/table.xlsx",
       office("xlsx", {"Xlsxian title", "xlsxcellword", "xlsxsheetword", "xlsxkeyword"}), "xlsxcellword",
       "Xlsxian title", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Format Table"}, {PageKey::KEYS, "xlsxkeyword"}}, std::nullopt, {"xlsxsheetword"}},
      {"Excel .xlsm", "office/macros.xlsm",
       office("xlsx", {"Xlsmian title", "xlsmcellword", "xlsmsheetword", "xlsmkeyword"}), "xlsmcellword",
       "Xlsmian title", Reader::Helper, Outcome::Text, {{PageKey::KEYS, "xlsmkeyword"}}, std::nullopt,
       {"xlsmsheetword"}},
      {"Excel .xls", "office/ledger.xls", fixture("extraction/kinds/ledger.xls"), "xlsmarrowind", "Xlsian title",
       Reader::Helper, Outcome::Text, {}, std::nullopt, {"xlssecondsheet"}},
      {"OpenDocument .ods", "office/table.ods", office("ods", {"Odsian title", "odsquillet", "odskeyword"}),
       "odsquillet", "Odsian title", Reader::Helper, Outcome::Text, {{PageKey::KEYS, "odskeyword"}}},
      {"PowerPoint .pptx", "office/slides.pptx", fixture("extraction/kinds/slides.pptx"), "pptxgromble",
       "Pptxian title", Reader::Helper, Outcome::Text, {{PageKey::KEYS, "pptxkeyword"}}, std::nullopt,
       {"pptxnotewhisk"}},
      {"PowerPoint .ppt", "office/slides.ppt", fixture("extraction/kinds/slides.ppt"), "pptxgromble", "Pptxian title",
       Reader::Helper, Outcome::Text, {}, std::nullopt, {"pptxnotewhisk"}},
      {"OpenDocument .odp", "office/deck.odp",
       office("odp", {"Odpian title", "odpwhistral", "odpnotebramble", "odpkeyword"}), "odpwhistral", "Odpian title",
       Reader::Helper, Outcome::Text, {{PageKey::AUTH, "Format Table"}, {PageKey::KEYS, "odpkeyword"}}, std::nullopt,
       {"odpnotebramble"}},
      {"OpenDocument .odg", "office/drawing.odg", office("odg", {"Odgian title", "odgcrestal"}), "odgcrestal",
       "Odgian title", Reader::Helper},
      // PostScript through Ghostscript; DjVu, help files and e-books.
      {"PostScript (groff)", "print/quill.ps", typeset(QStringLiteral("psquavering")), "psquavering", "quill.ps",
       Reader::Helper},
      {"EPS (Ghostscript)", "print/figure.eps", encapsulated(pdfWithText("Epsian title", "A figure of epsmorindel.")),
       "epsmorindel", std::nullopt, Reader::Helper},
      {"DjVu", "books/scan.djvu", djvu(QStringLiteral("Djvuian title"), QStringLiteral("djvuhollibrand")),
       "djvuhollibrand", "Djvuian title", Reader::Helper},
      {"compiled HTML help", "books/help.chm", compiledHelp(QStringLiteral("Chmian title"), QStringLiteral("chmtarrowick")),
       "chmtarrowick", "Chmian title", Reader::Helper},
      {"Mobipocket", "books/novel.mobi",
       mobipocket(QStringLiteral("Mobian title"), QStringLiteral("mobiflenwick"), QStringLiteral("mobikeyword")),
       "mobiflenwick", "Mobian title", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Format Table"}, {PageKey::KEYS, "mobikeyword"}}},
      // Manual pages as a reader sees them: typeset, no request or escape
      // left, titled by their NAME section.
      {"manual page", "man/quill.1", bytes(manualPage(QStringLiteral("manplumbiter"))), "manplumbiter",
       "quill - trims feathers", Reader::Helper, Outcome::Text, {}, std::nullopt, {"fletch"},
       {"fBmanplumbiter", "TP", "SH", "BR"}},
      {"compressed manual page", "man/quill.1.gz", gzippedManualPage(QStringLiteral("manquibbet")), "manquibbet",
       "quill - trims feathers", Reader::Helper, Outcome::Text, {}, std::nullopt, {}, {"fBmanquibbet", "TP", "SH"}},
      {"manual page in the mdoc macros", "man/mdquill.8", bytes(mdocPage(QStringLiteral("mdocwhistlen"))),
       "mdocwhistlen", "mdquill \u2013 trims quills", Reader::Helper, Outcome::Text, {}, std::nullopt, {},
       {"Sy", "Nm", "Dd"}},
      {"Debian manual page passwd.5.gz", "man/passwd.5.gz",
       debianFile(QStringLiteral("/usr/share/man/man5/passwd.5.gz")), "sulogin", "passwd - the password file",
       Reader::Helper, Outcome::Text, {}, std::nullopt, {}, {"fBsulogin", "fR"}},
      {"Debian manual page getpwnam.3.gz", "man/getpwnam.3.gz",
       debianFile(QStringLiteral("/usr/share/man/man3/getpwnam.3.gz")), "getpwnam",
       "getpwnam, getpwnam_r, getpwuid, getpwuid_r - get password file entry", Reader::Helper, Outcome::Text, {},
       std::nullopt, {}, {"fBgetpwnam", "BI", "BR"}},
      {"French manual page grep.1.gz", "man/fr/grep.1.gz",
       debianFile(QStringLiteral("/usr/share/man/fr/man1/grep.1.gz")), "intervalle",
       "grep, egrep, fgrep, rgrep - Afficher les lignes correspondant \u00e0 un motif donn\u00e9", Reader::Helper,
       Outcome::Text, {}, std::nullopt,
       {}, {"fIintervalle"}},
      {"French manual page in Latin-1", "man/fr-latin1/grep.1",
       debianFile(QStringLiteral("/usr/share/man/fr/man1/grep.1.gz"), QStringLiteral("ISO-8859-1")),
       "interpr\u00e9tation", "grep, egrep, fgrep, rgrep - Afficher les lignes correspondant \u00e0 un motif donn\u00e9",
       Reader::Helper},
      {"Russian manual page in KOI8-R", "man/ru/cat.1.gz",
       debianFile(QStringLiteral("/usr/share/man/ru/man1/cat.1.gz"), QStringLiteral("KOI8-R")),
       "\u043d\u0443\u043c\u0435\u0440\u043e\u0432\u0430\u0442\u044c",
       "cat - \u043e\u0431\u044a\u0435\u0434\u0438\u043d\u044f\u0435\u0442 \u0444\u0430\u0439\u043b\u044b "
       "\u0438 \u043d\u0430\u043f\u0440\u0430\u0432\u043b\u044f\u0435\u0442 \u0438\u0445 \u043d\u0430 "
       "\u0441\u0442\u0430\u043d\u0434\u0430\u0440\u0442\u043d\u044b\u0439 \u0432\u044b\u0432\u043e\u0434",
       Reader::Helper},
      // A compressed page cut in half: the text of its readable part.
      {"compressed manual page cut in half", "man/cut/passwd.5.gz",
       debianFile(QStringLiteral("/usr/share/man/man5/passwd.5.gz"), {}, true), "colons",
       "passwd - the password file", Reader::Helper},
      // The last kinds a desktop keeps.
      {"Word .doc summary properties", "office/summary.doc", fixture("extraction/kinds/summary.doc"),
       "docbodyquartz", "Docian summary title", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Wilhelmina Quorrel"}, {PageKey::KEYS, "dockeywordplume"}, {PageKey::DESC, "Docian subject"}}},
      {"SVG", "images/figure.svg", bytes(svgPicture("svgtextmorrow")), "svgtextmorrow", "Svgian title",
       Reader::Helper, Outcome::Text, {{PageKey::DESC, "A figure of svgdescwort"}}, std::nullopt, {},
       {"xmlns", "tspan", "336699"}},
      // Inkscape's lines: one <tspan> each, placed by its own position.
      {"SVG with text lines", "images/lines.svg",
       bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<svg xmlns=\"http://www.w3.org/2000/svg\" "
             "xmlns:sodipodi=\"http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd\" width=\"210mm\" "
             "height=\"297mm\" viewBox=\"0 0 210 297\">\n  <g id=\"layer1\">\n    <text xml:space=\"preserve\" "
             "style=\"font-size:10.5833px;line-height:1.25\" x=\"30\" y=\"50\" id=\"text1\"><tspan "
             "sodipodi:role=\"line\" id=\"tspan1\" x=\"30\" y=\"50\">zqleft</tspan><tspan sodipodi:role=\"line\" "
             "x=\"30\" y=\"63.2\" id=\"tspan2\">zqright</tspan></text>\n  </g>\n</svg>\n"),
       "zqleft", "lines.svg", Reader::Helper, Outcome::Text, {}, std::nullopt, {"zqright"}, {"zqleftzqright"}},
      {"SVG compressed", "images/figure.svgz", gzipped(svgPicture("svgzcobblewin")), "svgzcobblewin", "Svgian title",
       Reader::Helper},
      {"XPS", "print/page.xps", xpsPackage("Xpsian title", "The XPS page holds xpsbrindlewort.", false),
       "xpsbrindlewort", "Xpsian title", Reader::Helper},
      {"OpenXPS", "print/page.oxps", xpsPackage("Oxpsian title", "The OpenXPS page holds oxpsfennimore.", true),
       "oxpsfennimore", "Oxpsian title", Reader::Helper},
      {"AbiWord", "office/notes.abw", fixture("extraction/kinds/notes.abw"), "abwtrellisant", "Abwian title",
       Reader::Helper, Outcome::Text, {{PageKey::AUTH, "Format Table"}, {PageKey::KEYS, "abwkeyword"}},
       std::nullopt, {}, {"abisource", "awml"}},
      {"AbiWord compressed", "office/notes.zabw", fixture("extraction/kinds/notes.zabw"), "abwtrellisant",
       "Abwian title", Reader::Helper},
      {"OpenDocument formula template", "office/formula.otf",
       zipped(formulaTemplateMembers("Otfian title", "otfquibblerate")), "otfquibblerate", "Otfian title",
       Reader::Helper},
      {"OpenType font beside it", "fonts/NimbusMonoPS-Italic.otf",
       debianFile(QStringLiteral("/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Italic.otf")), "nimbus",
       std::nullopt, Reader::Helper},
      // Type 1 fonts (fonts-urw-base35's PFB, groff's PFA, and a PFA under a
      // name without extension, typed by its content): read as fonts, their
      // full name the title, never run as PostScript.
      {"Type 1 font (.pfb)", "fonts/C059-Italic.pfb",
       debianFile(QStringLiteral("/usr/share/fonts/X11/Type1/C059-Italic.pfb")), "c059", "C059 Italic",
       Reader::Helper},
      {"Type 1 font (.pfa)", "fonts/freeeuro.pfa",
       debianFile(QStringLiteral("/usr/share/groff/1.22.4/font/devps/freeeuro.pfa")), "freeeuro", "FreeEuro",
       Reader::Helper, Outcome::Text, {{PageKey::KEYS, "FreeEuro Regular"}}},
      {"Type 1 font without extension", "fonts/FreeEuroFont",
       debianFile(QStringLiteral("/usr/share/groff/1.22.4/font/devps/freeeuro.pfa")), "freeeuro", "FreeEuro",
       Reader::Helper, Outcome::Text, {{PageKey::KEYS, "FreeEuro Regular"}}},
      // PostScript that is no document: a resource (a CMap) and a library
      // of procedures that Ghostscript stops in. Each keeps its
      // name (and the title of its comments) with no failure.
      {"PostScript CMap resource", "print/Quill-UCS2-H",
       bytes("%!PS-Adobe-3.0 Resource-CMap\n%%DocumentNeededResources: ProcSet (CIDInit)\n"
             "%%IncludeResource: ProcSet (CIDInit)\n%%BeginResource: CMap (Quill-UCS2-H)\n"
             "%%Title: (Quillcmap Adobe Identity 0)\n%%Version: 1\n%%EndComments\n"
             "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CMapName /Quill-UCS2-H def\n"
             "/CMapType 1 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
             "1 begincidrange\n<0020> <007e> 1\nendcidrange\nendcmap\n"
             "CMapName currentdict /CMap defineresource pop\nend\nend\n%%EndResource\n%%EOF\n"),
       "quillcmap", "Quillcmap Adobe Identity 0", Reader::Helper},
      {"PostScript procedures", "print/quillprocs.ps",
       bytes("%!PS-Adobe-3.0\n%%Title: Quillprocs library\n%%EndComments\n/quillsetup { quillundefined } def\n"
             "quillsetup\n"),
       "quillprocs", "Quillprocs library", Reader::Helper},
      // RTF that the own reader rejects (the data ends inside a group) and
      // UnRTF reads to nothing but its banner: a failed reading, no text.
      {"damaged RTF", "broken/cut.rtf",
       bytes("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}{\\f1 Arial;}{\\f2 Courier;}{\\f3 Symbol;}"
             "{\\f4 Helvetica;}{\\f5 Palatino;}{\\f6 Garamond;}}"),
       "", "cut.rtf", Reader::Helper, Outcome::Failed, {}, std::nullopt, {}, {"unrtf", "translation", "fonts"}},
      // RTF cut with head -c inside its document information: no body, so
      // a failed reading. No label of unrtf's is text; a field the cut
      // reached is left out, one it passed is kept.
      {"RTF cut inside its title", "broken/cut40.rtf", fixtureHead(QStringLiteral("extraction/kinds/notes.rtf"), 62),
       "", "cut40.rtf", Reader::Helper, Outcome::Failed, {}, std::nullopt, {}, {"title", "abwian", "unrtf"}},
      {"RTF cut inside its keywords", "broken/cut60.rtf", fixtureHead(QStringLiteral("extraction/kinds/notes.rtf"), 94),
       "", "Abwian title", Reader::Helper, Outcome::Failed, {{PageKey::AUTH, "Format Table"}}, std::nullopt, {},
       {"author", "unrtf"}},
      // An RTF whose last brace is missing (it ends inside the open document
      // group): unrtf's body and the title of its information.
      {"RTF ending inside a group", "broken/open.rtf", fixtureHead(QStringLiteral("extraction/kinds/notes.rtf"), -1),
       "abwtrellisant", "Abwian title", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Format Table"}, {PageKey::KEYS, "abwkeyword"}}, std::nullopt, {}, {"author", "unrtf"}},
      // AbiWord's RTF cut at 70 % and 90 % of its 3635 bytes: its
      // information group (after the stylesheet, where unrtf writes it
      // below its rule, labels and all) gives the title, author and
      // keywords; the text is the body alone.
      {"AbiWord RTF cut at 70 %", "broken/minutes70.rtf",
       fixtureHead(QStringLiteral("extraction/kinds/minutes.rtf"), 2544), "brimblewort", "Velmorack minutes",
       Reader::Helper, Outcome::Text, {{PageKey::AUTH, "Orla Trentham"}, {PageKey::KEYS, "quindlemark garden"}},
       std::nullopt, {}, {"title", "author"}},
      {"AbiWord RTF cut at 90 %", "broken/minutes90.rtf",
       fixtureHead(QStringLiteral("extraction/kinds/minutes.rtf"), 3271), "supplier", "Velmorack minutes",
       Reader::Helper, Outcome::Text, {{PageKey::AUTH, "Orla Trentham"}, {PageKey::KEYS, "quindlemark garden"}},
       std::nullopt, {"brimblewort"}, {"title", "author"}},
      // Data that Poppler cannot open: one line naming the file.
      {"damaged PDF", "broken/torn.pdf", bytes("%PDF-1.7\nthis document was torn apart\n"), "", "torn.pdf",
       Reader::Helper, Outcome::Failed, {}, std::nullopt, {}, {"apart"}},
      // xls2csv exits with 0 on a file that is no compound file, having
      // written nothing but its complaint: a failed reading too.
      {"damaged Excel", "broken/ledger.xls", bytes("this is no spreadsheet at all\n"), "", "ledger.xls",
       Reader::Helper, Outcome::Failed, {}, std::nullopt, {}, {"spreadsheet"}},
      // Archives: the names of their members are their text.
      {"ZIP archive", "archives/bundle.zip", archived(QStringLiteral("zip"), QStringLiteral("zipmembrandel.txt")),
       "zipmembrandel", "bundle.zip", Reader::Helper},
      {"tar.gz archive", "archives/sources.tar.gz",
       archived(QStringLiteral("tar"), QStringLiteral("tarquendling-notes.txt")), "tarquendling", "sources.tar.gz",
       Reader::Helper},
      {"7-Zip archive", "archives/packed.7z", archived(QStringLiteral("7z"), QStringLiteral("sevenzorbical.txt")),
       "sevenzorbical", "packed.7z", Reader::Helper},
      // A kind without a reader: said so, titled by its name, never dropped.
      {"file of a kind without a reader", "misc/blob.qqz", bytes(QByteArray("\x01\x02\x03\x00\xFFqqz", 8)), "",
       "blob.qqz", Reader::Helper, Outcome::NotSupported},
  };
}

const char* readerName(Reader r) { return r == Reader::Robot ? "robot" : "helper"; }

// A base folder and a folder-mode configuration over `folders`, as the
// application writes it; answers the configuration's path.
QString writeConfiguration(const QString& base, const QStringList& folders) {
  QDir().mkpath(base);
  const QString cfg = base + QStringLiteral("/default.plist");
  QString list;
  for (const QString& folder : folders) list += QStringLiteral("<string>%1</string>").arg(folder.toHtmlEscaped());
  testing::writeFile(cfg, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                         "<key>BaseDirectory</key><string>%1</string>"
                                         "<key>Folder</key><array>%2</array>"
                                         "<key>IndexDocuments</key><true/><key>IndexPDF</key><true/>"
                                         "<key>IndexWebPages</key><true/><key>IndexMessages</key><true/>"
                                         "<key>IndexContacts</key><true/><key>IndexSourceCodes</key><true/>"
                                         "<key>IndexImages</key><true/><key>IndexAudio</key><true/>"
                                         "<key>IndexArchives</key><true/>"
                                         "</dict></plist>\n")
                              .arg(base.toHtmlEscaped(), list)
                              .toUtf8());
  return cfg;
}

// Indexes `docs` with the robot at `robot` into a fresh base folder inside
// `dir` and checks every row against the index, loaded as the application
// loads it. `inProcess`: the robot has no helper beside it.
// One "-query -index" run of `robot` over `docs` into `base`: its exit code
// and standard error.
std::pair<int, QString> runFormatRobot(const QString& robot, const QString& base, const QString& docs) {
  const QString cfg = writeConfiguration(base, {docs});
  QProcess process;
  // A runtime folder of its own: the helper's name is this robot's alone.
  QTemporaryDir runtime;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  process.setProcessEnvironment(environment);
  process.start(robot, {QStringLiteral("-cfg=") + cfg, QStringLiteral("-query"), QStringLiteral("-index")});
  EXPECT_TRUE(process.waitForFinished(-1));
  const QString err = QString::fromUtf8(process.readAllStandardError());
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, err};
}

// The lines of a run that leave a file for the next run: the helper could
// not be started (the run gave up, status 2), ended, or was not at work for
// its time limit.
constexpr char kReadAgain[] = "; read again at the next run)";

// `busy`: runs until one makes every file good. A helper that has not
// registered 15 s after its start is a failed start, and two of them give
// up (status 2, no new index); a helper starved past its wait leaves its
// file to the next run. Each such run must say so for every file it left,
// and the next run must read them.
void indexAndCheck(const QString& robot, const QTemporaryDir& dir, const QString& docs,
                   const std::vector<FormatRow>& rows, bool inProcess, std::unique_ptr<testing::BusyMachine> busy = {}) {
  const QString base = dir.filePath(inProcess ? QStringLiteral("base-in-process") : QStringLiteral("base"));
  auto [status, err] = runFormatRobot(robot, base, docs);
  for (int run = 1; busy && run < 4; ++run) {
    const bool gaveUp = status == contract::ExitExtractionFailed;
    if (!gaveUp && !(status == 0 && err.contains(QLatin1String(kReadAgain)))) break;
    if (gaveUp) {
      EXPECT_TRUE(err.contains(QStringLiteral("Giving up."))) << err.toStdString();
    }
    std::cout << "run " << run << " left files to the next run (status " << status << ")\n";
    // Every file it left says why, and no other file failed.
    QString kept;
    for (const QString& line : err.split(u'\n')) {
      if (line.startsWith(QStringLiteral("Failed: ")) && line.endsWith(QLatin1String(kReadAgain))) continue;
      kept += line + u'\n';
    }
    EXPECT_FALSE(kept.contains(QStringLiteral("Failed: "))) << err.toStdString();
    busy.reset();  // the next runs on the machine as the suite leaves it
    auto [nextStatus, nextErr] = runFormatRobot(robot, base, docs);
    status = nextStatus;
    // Unchanged files that were read say nothing at the next run: their
    // lines ("Not supported:" and the like) come from the earlier ones.
    err = kept + nextErr;
  }
  ASSERT_EQ(status, 0) << err.toStdString();
  // Every line that tells of a file it could not read names the file.
  for (const QString& line : err.split(u'\n')) {
    if (line.contains(QLatin1String("nreadable"), Qt::CaseInsensitive) || line.startsWith(QLatin1String("Failed: "))) {
      EXPECT_TRUE(line.contains(docs + u'/')) << "a line that names no file: " << line.toStdString();
    }
  }
  if (inProcess) {
    EXPECT_TRUE(err.contains(QStringLiteral("No extraction helper at"))) << err.toStdString();
  }

  SimpleVesmor index;
  index.setLoadDirectory(base + QStringLiteral("/Index"));
  index.loadBrainInBackground();
  index.waitForLoad();
  ASSERT_TRUE(index.root());
  index.setMetaStorage(storage::Vesmor::openSharedStream(base + QStringLiteral("/Index/Vesmor.meta")));
  struct Found {
    bool found = false;
    QString title;
  };
  auto find = [&](const QString& word, const QString& path) {
    Found f;
    index.lock();
    const auto records =
        index.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(word), 511, false, 3, nullptr);
    for (engine::Neuron* n : records.value_or(search::RecordSet{})) {
      if (storage::VesmorNeuron* r = storage::asRecord(n); r && r->stringURL() == path) {
        f.found = true;
        f.title = r->title();
      }
    }
    index.unlock();
    return f;
  };
  auto recordOf = [&](const QString& path) -> storage::VesmorNeuron* {
    for (engine::Neuron* n : index.records()) {
      if (storage::VesmorNeuron* r = storage::asRecord(n); r && r->stringURL() == path) return r;
    }
    return nullptr;
  };

  // Which process reads a file: the robot reads in process what the service
  // calls a plain file and hands every other one to the helper.
  extraction::installExtractionReaders();
  const extraction::MIMETypeHelper service;
  std::cout << "format table" << (inProcess ? " without a helper" : "") << " (kind, reader, text, title):\n";
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.kind);
    const QString path = QDir::cleanPath(docs + u'/' + row.file);
    const Reader reader = service.isPlainFile(path) ? Reader::Robot : Reader::Helper;
    EXPECT_EQ(readerName(reader), std::string(readerName(row.reader)));
    const bool notSupported = err.contains(QStringLiteral("Not supported: ") + path + u'\n');
    const bool failed = err.contains(QStringLiteral("Failed: ") + path + u'\n') ||
                        err.contains(QStringLiteral("Failed: ") + path + QStringLiteral(" ("));
    EXPECT_EQ(failed, row.outcome == Outcome::Failed) << err.toStdString();
    const Found found = row.bodyWord.isEmpty() ? Found{} : find(row.bodyWord, path);
    storage::VesmorNeuron* record = recordOf(path);
    const QString title = record ? record->title() : QString();
    std::cout << "  " << row.kind << ": " << (inProcess ? "robot" : readerName(reader)) << ", "
              << (notSupported ? "not supported" : found.found ? "text" : "no text") << ", \""
              << title.toStdString() << "\"\n";
    if (row.outcome == Outcome::NotSupported) {
      EXPECT_TRUE(notSupported) << err.toStdString();
    } else if (row.outcome == Outcome::Failed) {
      EXPECT_FALSE(notSupported) << err.toStdString();
      EXPECT_TRUE(record) << "no record of the name";
    } else if (row.outcome == Outcome::Truncated) {
      EXPECT_TRUE(err.contains(QStringLiteral("Truncated: ") + path + QStringLiteral(" ("))) << err.toStdString();
      EXPECT_TRUE(found.found) << "body word " << row.bodyWord.toStdString();
    } else {
      EXPECT_FALSE(notSupported) << err.toStdString();
      EXPECT_TRUE(found.found) << "body word " << row.bodyWord.toStdString();
    }
    for (const QString& word : row.moreWords) EXPECT_TRUE(find(word, path).found) << "word " << word.toStdString();
    for (const QString& word : row.absentWords) EXPECT_FALSE(find(word, path).found) << "word " << word.toStdString();
    if (row.title) {
      EXPECT_EQ(title.toStdString(), row.title->toStdString());
    }
    if (!row.attributes.empty() || row.creation) {
      ASSERT_TRUE(record);
      const QByteArray meta = index.copyOfMetaForRecord(record);
      for (const auto& [key, value] : row.attributes) {
        EXPECT_EQ(storage::stringForKey(meta, key).toStdString(), value.toStdString())
            << std::string(reinterpret_cast<const char*>(&key), 4);
      }
      if (row.creation) {
        EXPECT_EQ(storage::timeIntervalSinceReferenceDateForKey(meta, PageKey::CREA),
                  storage::timeIntervalSinceReferenceDate(*row.creation));
      }
    }
  }
}

// The user's settings, read by this process, the robot and the helper.
void useUserSettings(const QTemporaryDir& dir) {
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
  ASSERT_TRUE(services::Defaults::standard().setValue(QVariantList{QStringLiteral("fmtxml")},
                                                      QStringLiteral("AdditionalXMLExtensions")));
  ASSERT_TRUE(services::Defaults::standard().setValue(QVariantList{QStringLiteral("fmtnote")},
                                                      QStringLiteral("AdditionalPlainTextExtensions")));
}

std::vector<FormatRow> madeRows(const QString& docs) {
  std::vector<FormatRow> rows = formatRows();
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.kind);
    row.make(docs + u'/' + row.file);
    if (::testing::Test::HasFatalFailure()) return {};
  }
  return rows;
}

TEST(FormatTable, EveryFormatReachesTheIndexThroughTheRobotAndItsHelper) {
  ASSERT_TRUE(QFileInfo::exists(QFileInfo(Robot).dir().filePath(QStringLiteral("orvixbotd64"))))
      << "the helper must sit beside the robot";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  useUserSettings(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const QString docs = dir.filePath(QStringLiteral("docs"));
  const std::vector<FormatRow> rows = madeRows(docs);
  if (::testing::Test::HasFatalFailure()) return;
  indexAndCheck(Robot, dir, docs, rows, false);
  if (::testing::Test::HasFatalFailure()) return;
  // The application's command-line search over that index (its data folder
  // is the robot's base folder) finds every planted word in its file.
  const QString appData = dir.filePath(QStringLiteral("app-data"));
  ASSERT_TRUE(QDir().mkpath(appData));
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("base")), appData + QStringLiteral("/ORVIXvesmor Nollet")));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_DATA_HOME"), appData);
  environment.insert(QStringLiteral("HOME"), dir.path());
  const auto searchAnswers = [&](const QString& word) {
    QProcess search;
    search.setProcessEnvironment(environment);
    search.start(QStringLiteral(ORVIX_APP_PATH), {QStringLiteral("--search"), word});
    EXPECT_TRUE(search.waitForFinished(60000));
    EXPECT_EQ(search.exitCode(), 0) << search.readAllStandardError().toStdString();
    return QString::fromUtf8(search.readAllStandardOutput());
  };
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.kind);
    const QString listed = u'<' + QDir::cleanPath(docs + u'/' + row.file) + u'>';
    if ((row.outcome == Outcome::Text || row.outcome == Outcome::Truncated) && !row.bodyWord.isEmpty()) {
      const QString out = searchAnswers(row.bodyWord);
      EXPECT_TRUE(out.contains(listed)) << row.bodyWord.toStdString() << ":\n" << out.toStdString();
    }
    // Words the file must not answer: a request or escape of a manual
    // page, a tool's banner, the markup of an XML kind.
    for (const QString& word : row.absentWords) {
      const QString out = searchAnswers(word);
      EXPECT_FALSE(out.contains(listed)) << word.toStdString() << ":\n" << out.toStdString();
    }
  }
}

// The same on a machine whose processors are all busy (three busy loops per
// processor): the helpers start late, and every file still gets its text.
TEST(FormatTable, EveryFormatReachesTheIndexOnABusyMachine) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  useUserSettings(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const QString docs = dir.filePath(QStringLiteral("docs"));
  const std::vector<FormatRow> rows = madeRows(docs);
  if (::testing::Test::HasFatalFailure()) return;
  indexAndCheck(Robot, dir, docs, rows, false, std::make_unique<testing::BusyMachine>(3));
}

// The robot's in-process path installs the same readers: a copy of the robot
// alone in a folder reads every format the same way.
TEST(FormatTable, TheRobotWithoutAHelperReadsEveryFormatTheSameWay) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  useUserSettings(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const QString lone = dir.filePath(QStringLiteral("bin/orvixvesmorbot"));
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
  ASSERT_TRUE(QFile::copy(Robot, lone));
  const QString docs = dir.filePath(QStringLiteral("docs"));
  const std::vector<FormatRow> rows = madeRows(docs);
  if (::testing::Test::HasFatalFailure()) return;
  indexAndCheck(lone, dir, docs, rows, true);
}

// --- The extraction pool ----------------------------------------------------------

bool processGone(qint64 pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
    QThread::msleep(20);
  }
  return false;
}

struct PoolRun {
  QString base;
  QString err;
  QSet<qint64> helpers;  // every helper seen
  qsizetype mostAtOnce = 0;
};

// The real robot with `workers` extraction workers: "-query -index" over
// `folders` into `base`, its helpers watched while it runs.
PoolRun runWithWorkers(const QString& base, const QStringList& folders, int workers) {
  PoolRun run;
  run.base = base;
  const QString cfg = writeConfiguration(base, folders);
  QTemporaryDir runtime;
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  environment.insert(QStringLiteral("ORVIX_EXTRACTION_WORKERS"), QString::number(workers));
  process.setProcessEnvironment(environment);
  process.start(Robot, {QStringLiteral("-cfg=") + cfg, QStringLiteral("-query"), QStringLiteral("-index")});
  EXPECT_TRUE(process.waitForStarted(60000));
  // Watched every 20 ms (its helpers live as long as its crawl), so that
  // the watch takes little of a busy machine's processors from the robot;
  // the deadline is only for a robot that hangs: on a busy machine two
  // hundred files take as long as the processors let them.
  constexpr qint64 kHangMs = 20 * 60 * 1000;
  QElapsedTimer timer;
  timer.start();
  while (!process.waitForFinished(20) && timer.elapsed() < kHangMs) {
    const QList<qint64> children = testing::helpersOf(process.processId());
    const QSet<qint64> now(children.begin(), children.end());
    run.helpers.unite(now);
    run.mostAtOnce = std::max(run.mostAtOnce, now.size());
  }
  run.err = QString::fromUtf8(process.readAllStandardError());
  if (process.state() != QProcess::NotRunning) {
    ADD_FAILURE() << "the robot still ran after " << kHangMs / 1000 << " s";
    process.kill();
    process.waitForFinished(60000);
  }
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << run.err.toStdString();
  // No helper outlives the robot, and its helpers' names (each of them the
  // robot's own) went with it.
  for (qint64 pid : run.helpers) EXPECT_TRUE(processGone(pid)) << "helper " << pid << " outlived the robot";
  EXPECT_EQ(QDir(runtime.path() + QStringLiteral("/orvixvesmor"))
                .entryList({QStringLiteral("orvixbotd64-*")}, QDir::AllEntries | QDir::System),
            QStringList());
  return run;
}

// The page records in storage order, each without its store time.
QList<std::pair<QString, QByteArray>> pageRecords(const QString& base) {
  struct Collector : storage::BlockStorageIteration {
    QList<std::pair<QString, QByteArray>> records;
    bool storage(storage::IterableStorage*, const QByteArray& data, std::optional<uint64_t>) override {
      QByteArray record = data;
      storage::removeDateForKey(record, PageKey::ADDE);
      records.append({storage::stringForKey(data, storage::KeyedKey::URL), record});
      return true;
    }
  } collector;
  storage::URLStorage pages(base + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL,
                            1);
  pages.iterateUsingHandler(&collector);
  return collector.records;
}

// The index as the application loads it: every record in index order (URL,
// title and kept attributes, without the store time), then the records each
// word finds, in the order found.
QStringList indexAnswers(const QString& base, const QStringList& words) {
  SimpleVesmor index;
  index.setLoadDirectory(base + QStringLiteral("/Index"));
  index.loadBrainInBackground();
  index.waitForLoad();
  EXPECT_TRUE(index.root());
  if (!index.root()) return {};
  index.setMetaStorage(storage::Vesmor::openSharedStream(base + QStringLiteral("/Index/Vesmor.meta")));
  QStringList out;
  index.lock();
  for (engine::Neuron* n : index.records()) {
    if (storage::VesmorNeuron* r = storage::asRecord(n)) {
      QByteArray meta = index.copyOfMetaForRecord(r);
      storage::removeDateForKey(meta, PageKey::ADDE);
      out.append(r->stringURL() + u'|' + r->title() + u'|' + QString::fromLatin1(meta.toHex()));
    }
  }
  for (const QString& word : words) {
    QStringList found;
    const auto records = index.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(word), 511, false, 3, nullptr);
    for (engine::Neuron* n : records.value_or(search::RecordSet{}))
      if (storage::VesmorNeuron* r = storage::asRecord(n)) found.append(r->stringURL());
    out.append(word + QStringLiteral(" → ") + found.join(u','));
  }
  index.unlock();
  return out;
}

// The lines about single files, in their order.
QStringList fileLines(const QString& err) {
  QStringList out;
  for (const QString& line : err.split(u'\n'))
    for (const char* start : {"Failed: ", "Not supported: ", "Skipped: ", "Truncated: "})
      if (line.startsWith(QLatin1String(start))) out.append(line);
  return out;
}

// Files read by a pool of workers and helpers give the page records (in the
// same storage order), the index and the lines of one worker reading them
// in turn. The folder list names a folder inside another, so that some
// files are listed twice.
TEST(FormatTable, AnExtractionPoolGivesTheRecordsAndAnswersOfOneWorker) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  useUserSettings(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const QString docs = dir.filePath(QStringLiteral("docs"));
  const std::vector<FormatRow> rows = madeRows(docs);
  if (::testing::Test::HasFatalFailure()) return;
  // More files for the helpers and the in-process readers, some unreadable.
  const QString bulk = docs + QStringLiteral("/bulk");
  QStringList words;
  for (int i = 0; i < 40; ++i) {
    const QString word = QStringLiteral("poolword%1").arg(QChar(u'a' + i % 26)) + QString::number(i / 26);
    words.append(word);
    writeBytes(bulk + QStringLiteral("/n%1.rtf").arg(i, 2, 10, QLatin1Char('0')),
               QStringLiteral("{\\rtf1\\ansi {\\info{\\title Pool %1}} %2 shared}").arg(i).arg(word).toUtf8());
    writeBytes(bulk + QStringLiteral("/n%1.html").arg(i, 2, 10, QLatin1Char('0')),
               QStringLiteral("<html><head><title>Page %1</title></head><body>%2 shared</body></html>")
                   .arg(i)
                   .arg(word)
                   .toUtf8());
    writeBytes(bulk + QStringLiteral("/n%1.txt").arg(i, 2, 10, QLatin1Char('0')),
               QStringLiteral("%1 shared text\n").arg(word).toUtf8());
  }
  writeBytes(bulk + QStringLiteral("/empty.rtf"), QByteArray());
  // Large files, which the workers take first, the largest first: read out
  // of the paths' order, stored in it.
  const auto largeText = [](const QString& word, qsizetype bytes) {
    QByteArray text;
    for (int line = 0; text.size() < bytes; ++line)
      text += QStringLiteral("line %1 of %2 filler text\n").arg(line).arg(word).toUtf8();
    return text;
  };
  writeBytes(bulk + QStringLiteral("/a-large.rtf"),
             "{\\rtf1\\ansi {\\info{\\title Large}} " + largeText(QStringLiteral("poollargertf"), 2 << 20) + "}");
  writeBytes(bulk + QStringLiteral("/n20large.txt"), largeText(QStringLiteral("poollargetxt"), 3 << 19));
  writeBytes(bulk + QStringLiteral("/z-large.html"), "<html><head><title>Large page</title></head><body>" +
                                                        largeText(QStringLiteral("poollargepage"), 3 << 19) +
                                                        "</body></html>");
  words << QStringLiteral("poollargertf") << QStringLiteral("poollargetxt") << QStringLiteral("poollargepage");
  for (const FormatRow& row : rows)
    if (!row.bodyWord.isEmpty()) words.append(row.bodyWord);
  words << QStringLiteral("shared") << QStringLiteral("pool*");
  const QStringList folders{docs, bulk};

  const PoolRun one = runWithWorkers(dir.filePath(QStringLiteral("base-one")), folders, 1);
  const PoolRun pool = runWithWorkers(dir.filePath(QStringLiteral("base-pool")), folders, 4);
  EXPECT_EQ(one.mostAtOnce, 1);
  EXPECT_GE(pool.mostAtOnce, 2) << "the pool's helpers never ran side by side";

  const QList<std::pair<QString, QByteArray>> recordsOne = pageRecords(one.base);
  const QList<std::pair<QString, QByteArray>> recordsPool = pageRecords(pool.base);
  EXPECT_GE(recordsOne.size(), qsizetype(rows.size() + 120));
  ASSERT_EQ(recordsPool.size(), recordsOne.size());
  for (qsizetype i = 0; i < recordsOne.size(); ++i) {
    ASSERT_EQ(recordsPool[i].first.toStdString(), recordsOne[i].first.toStdString()) << "storage order at " << i;
    EXPECT_EQ(recordsPool[i].second, recordsOne[i].second) << recordsOne[i].first.toStdString();
  }
  const QStringList answersOne = indexAnswers(one.base, words);
  const QStringList answersPool = indexAnswers(pool.base, words);
  ASSERT_EQ(answersPool.size(), answersOne.size());
  for (qsizetype i = 0; i < answersOne.size(); ++i)
    EXPECT_EQ(answersPool[i].toStdString(), answersOne[i].toStdString());
  // The bulk files were read (the RTF by a helper, the others in process).
  const auto answer = std::find_if(answersOne.cbegin(), answersOne.cend(),
                                   [](const QString& a) { return a.startsWith(QStringLiteral("poolwordb0 → ")); });
  ASSERT_NE(answer, answersOne.cend());
  for (const char* file : {"/n01.rtf", "/n01.html", "/n01.txt"})
    EXPECT_TRUE(answer->contains(bulk + QLatin1String(file))) << answer->toStdString();
  for (const char* word : {"poollargertf → ", "poollargetxt → ", "poollargepage → "}) {
    const auto found = std::find_if(answersOne.cbegin(), answersOne.cend(),
                                    [&](const QString& a) { return a.startsWith(QString::fromUtf8(word)); });
    ASSERT_NE(found, answersOne.cend());
    EXPECT_TRUE(found->contains(bulk + u'/')) << found->toStdString();
  }
  EXPECT_EQ(fileLines(pool.err), fileLines(one.err)) << pool.err.toStdString();
}

// --- Mail as people keep it ----------------------------------------------------

// Public test messages of a mail parser that Debian packages (enmime's
// testdata: well-formed and damaged real-world shapes), indexed once as
// ".eml" files and once as a Maildir's cur/ messages. Every record without
// text must be a message in which Python's mail parser finds no text part
// with words; a Maildir copy gets the title of its ".eml" copy; a text
// attachment's words are found.
TEST(FormatTable, PublicTestMessagesAsEmlAndMaildir) {
  const QString corpus = QStringLiteral("/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata");
  ASSERT_TRUE(QFileInfo(corpus + QStringLiteral("/mail")).isDir())
      << "the corpus of golang-github-jhillyerd-enmime-dev is missing (scripts/setup installs it)";
  QStringList messages;
  for (const char* folder : {"mail", "low-quality"})
    for (const QString& name : QDir(corpus + u'/' + QLatin1String(folder)).entryList({"*.raw"}, QDir::Files, QDir::Name))
      messages << corpus + u'/' + QLatin1String(folder) + u'/' + name;
  ASSERT_GE(messages.size(), 40);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString docs = dir.filePath(QStringLiteral("docs"));
  struct Copies {
    QString source, eml, maildir;
  };
  std::vector<Copies> copies;
  for (qsizetype i = 0; i < messages.size(); ++i) {
    const QFileInfo info(messages[i]);
    Copies c{messages[i], docs + QStringLiteral("/eml/%1-%2.eml").arg(info.dir().dirName(), info.completeBaseName()),
             docs + QStringLiteral("/Maildir/cur/%1.M%2P7.host.example.org:2,S").arg(1717500000 + i).arg(i)};
    for (const QString& copy : {c.eml, c.maildir}) {
      QDir().mkpath(QFileInfo(copy).path());
      ASSERT_TRUE(QFile::copy(c.source, copy)) << copy.toStdString();
    }
    copies.push_back(c);
  }

  // Python's answer: which messages hold a text part with words.
  QProcess oracle;
  oracle.start(QStringLiteral("/usr/bin/python3"),
               QStringList{QStringLiteral(ORVIX_SOURCE_DIR "/src/robot/testing/mail_text_parts.py")} + messages);
  ASSERT_TRUE(oracle.waitForFinished(120000));
  ASSERT_EQ(oracle.exitCode(), 0) << oracle.readAllStandardError().toStdString();
  QSet<QString> withText;
  for (const QString& line : QString::fromUtf8(oracle.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
    if (line.startsWith(QStringLiteral("1 "))) withText.insert(line.mid(2));

  const PoolRun run = runWithWorkers(dir.filePath(QStringLiteral("base")), {docs}, 2);
  QHash<QString, QByteArray> records;
  for (const auto& [url, record] : pageRecords(run.base)) records.insert(url, record);
  int textless[2] = {0, 0};
  for (const Copies& c : copies) {
    SCOPED_TRACE(c.source.toStdString());
    const QString emlTitle = storage::stringForKey(records.value(c.eml), PageKey::TITL);
    for (int k = 0; k < 2; ++k) {
      const QString& copy = k == 0 ? c.eml : c.maildir;
      ASSERT_TRUE(records.contains(copy)) << copy.toStdString() << "\n" << run.err.toStdString();
      if (storage::containsStringForKey(records.value(copy), PageKey::TEXT)) continue;
      ++textless[k];
      EXPECT_FALSE(withText.contains(c.source)) << "no text for " << copy.toStdString();
    }
    if (emlTitle != QFileInfo(c.eml).fileName()) {
      EXPECT_EQ(storage::stringForKey(records.value(c.maildir), PageKey::TITL).toStdString(), emlTitle.toStdString());
    }
  }
  std::cout << "public test messages: " << copies.size() << ", records without text: " << textless[0]
            << " as .eml, " << textless[1] << " in a Maildir (" << copies.size() - withText.size()
            << " without a text part)\n";
  // The text attachment of one message (a PDF and a text file beside its body).
  for (const Copies& c : copies) {
    if (!c.source.endsWith(QStringLiteral("/mail/inlinemultipart.raw"))) continue;
    for (const QString& copy : {c.eml, c.maildir}) {
      EXPECT_TRUE(storage::stringForKey(records.value(copy), PageKey::TEXT).contains(QStringLiteral("Text attachment")))
          << copy.toStdString();
    }
  }
  EXPECT_TRUE(fileLines(run.err).filter(QStringLiteral("Failed: ")).isEmpty()) << run.err.toStdString();
}

}  // namespace
}  // namespace orvix::robot
