/*
 * Checks how MIMETypeHelper turns files, folders, raw data and attribute maps into
 * ExtractedContent, and how typeOfFile and typeConformsTo classify files. The tests write small
 * files into a temporary folder or use the files under testdata/extraction, open them through the
 * helper and compare keys, texts and notes. Readers are reached through one shared table of
 * services, so a test that needs its own readers copies the table, changes entries, installs the
 * copy and puts the saved table back before the next test can see it.
 */
#include "extraction/mime_type_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include "extraction/extraction_services.h"
#include "extraction/metadata_store.h"
#include "extraction/reading_notes.h"
#include "extraction/type_identifiers.h"
#include "platform/log.h"

namespace orvix::extraction {
namespace {

// Diverts log lines into a list for as long as the object lives. The sink holds a pointer to this
// object, so the object has to stay in place until the destructor has put the previous sink back.
struct LogCapture {
  QStringList lines;
  LogSink old;
  LogCapture() { old = setLogSink([this](const QByteArray& l) { lines << QString::fromUtf8(l); }); }
  ~LogCapture() { setLogSink(old); }
};

// Creates the parent folders first, so path must contain a slash. The ASSERT macros need a void
// function and leave only this function on failure; the calling test goes on. The file is closed,
// and so flushed, when f goes out of scope, before the caller opens it.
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
  // 4 × 1024 × 1024 is 4194304, so the two files lie on either side of the limit: 4194303 bytes
  // are read whole and one byte more is left unread.
  write(skipped, QByteArray(4194304, 'a'));
  const ExtractedContent a = helper.openFile(read);
  EXPECT_EQ(a.text().size(), 4194303);
  EXPECT_EQ(a.fileSize(), 4194303u);
  const ExtractedContent b = helper.openFile(skipped);
  EXPECT_FALSE(b.contains(ContentKey::Text));
  // The size is recorded although the text is left out, so a skipped file can still be listed with
  // its true size.
  EXPECT_EQ(b.fileSize(), 4194304u);
  // Said by a note the caller writes as "Skipped: <path> (4 MB)".
  ASSERT_EQ(b.notes().size(), 1u);
  // The path is handed in when the line is formatted.
  EXPECT_EQ(readingNoteLine(b.notes()[0], skipped), QStringLiteral("Skipped: %1 (4 MB)").arg(skipped));
  EXPECT_TRUE(a.notes().empty());
}

TEST(MIMETypeHelper, EmptyAndMissingFilesKeepTitleAndSizeOnly) {
  QTemporaryDir dir;
  MIMETypeHelper helper;
  // The blanks in this name show what trimming does: the leading one is gone from the expected
  // title, the one before the extension stays.
  const QString empty = dir.filePath(" Empty note .txt");
  write(empty, "");
  const ExtractedContent e = helper.openFile(empty);
  EXPECT_EQ(e.keys(), QStringList({"Title", "FileSize"}));
  EXPECT_EQ(e.title(), "Empty note .txt");
  EXPECT_EQ(e.fileSize(), 0u);
  // A path that does not exist yields the same two keys as an empty file, not an empty result.
  const ExtractedContent m = helper.openFile(dir.filePath("missing.txt"));
  EXPECT_EQ(m.keys(), QStringList({"Title", "FileSize"}));
  // A link to a FIFO is not read (the read would block).
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
  // The link target is relative, so it resolves inside the temporary folder. The link has the
  // extension of a text file, which means that only the kind of its target can keep it from being
  // read.
  ASSERT_EQ(::symlink("fifo", QFile::encodeName(dir.filePath("pipe.txt")).constData()), 0);
  EXPECT_FALSE(helper.openFile(dir.filePath("pipe.txt")).contains(ContentKey::Text));
}

TEST(MIMETypeHelper, OpenDataNeedsDataAndATypeOrExtension) {
  MIMETypeHelper helper;
  // Each call checks another way to end with nothing: data with neither address nor type, a type
  // and address without data, and complete input whose markup holds neither title nor text.
  EXPECT_TRUE(helper.openData("%PDF-1.4", QString(), QString()).isEmpty());
  EXPECT_TRUE(helper.openData(QByteArray(), "http://h/a.pdf", "application/pdf").isEmpty());
  EXPECT_TRUE(helper.openData("<html></html>", "http://h/a.html", "text/html").isEmpty());
}

// ORVIX_SOURCE_DIR has to be defined by the build as a string literal, because it is joined to the
// folder name at compile time.
QString fixture(const char* name) { return QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/") + name; }

// Stand-ins for the document-formats and ZIP readers that other parts of
// the system provide: small enough to check the service's own decisions.
class FakeServices {
 public:
  // Starts from a copy of the installed table, so services that are not replaced below keep
  // working. A test declares this object before its helper; the helper is then destroyed first,
  // and the table is restored last.
  FakeServices() : saved_(extractionServices()) {
    ExtractionServices s = saved_;
    s.normalizedHtmlTitle = [](const QString& html) {
      // The lazy group ends at the first closing tag, and the dot does not match a line feed, so a
      // title must stand on one line of the fixture.
      const auto m = QRegularExpression("<title>(.*?)</title>").match(html);
      return m.hasMatch() ? m.captured(1) : QString();
    };
    s.htmlMetaAttributes = [](const QString& html) {
      QMap<QString, QString> meta;
      // Matches only this exact spelling, name before content and both in double quotes. When a
      // name occurs twice the later value replaces the earlier one in the map.
      auto it = QRegularExpression("<meta name=\"([^\"]*)\" content=\"([^\"]*)\">").globalMatch(html);
      while (it.hasNext()) {
        const auto m = it.next();
        meta.insert(m.captured(1), m.captured(2));
      }
      return meta;
    };
    s.htmlToPlainText = [](const QString& html, const HTMLTextOptions&) {
      // Without a body tag indexOf gives -1, and mid(-1) returns the whole string, so the text of
      // the head would be kept as well. Entities are not decoded here.
      QString body = html.mid(html.indexOf("<body>"));
      return body.remove(QRegularExpression("<[^>]*>")).trimmed();
    };
    s.zipContents = [](const QString& archive) -> std::optional<std::vector<ZipMember>> {
      QProcess p;
      p.start("unzip", {"-Z1", archive});
      // A missing unzip program, a run longer than 60 seconds and a non-zero exit all count as an
      // unreadable archive, so fixtures that are ZIP files need unzip on the machine.
      if (!p.waitForFinished(60000) || p.exitCode() != 0) return std::nullopt;
      std::vector<ZipMember> members;
      for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        members.push_back({line, false});
      }
      return members;
    };
    s.zipMemberData = [](const QString& archive, const QString& member) -> std::optional<QByteArray> {
      QProcess p;
      // The option -p writes the member's bare bytes to standard output, without the names and
      // messages that unzip prints otherwise.
      p.start("unzip", {"-p", archive, member});
      if (!p.waitForFinished(60000) || p.exitCode() != 0) return std::nullopt;
      return p.readAllStandardOutput();
    };
    setExtractionServices(s);
  }
  ~FakeServices() { setExtractionServices(saved_); }

 private:
  ExtractionServices saved_;
};

TEST(MIMETypeHelper, FixtureFolderGivesTheExpectedKeysAndTexts) {
  FakeServices fakes;
  MIMETypeHelper helper;
  struct Case {
    const char* file;
    const char* title;
    const char* textPart;  // null: no "Text"
    const char* url;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt", "Plain text fixture", nullptr},
      {"notes.md", "notes.md", "Markdown body", nullptr},
      // The title element beats the meta title in an HTML file ...
      {"page.html", "Element Title", "Body text", nullptr},
      // ... but a web archive takes the meta title, and its base URL.
      {"page.webarchive", "Meta Title", "Frame text", "https://example.org/page"},
      {"bundle.textbundle", "bundle.textbundle", "Bundle text", nullptr},
      {"sheet.csv", "sheet.csv", "\"a \"\"quoted\"\" word\",1", nullptr},
      {"prefs.plist", "Fixture App", "Fixture App", nullptr},
      {"data.xml", "data.xml", "Fish & chips", nullptr},
      {"letter.wpd", "letter.wpd", "Hello\nWorldflag end\tx", nullptr},
      {"office.doc", "office.doc", "Office fixture text with m\u00fcller.", nullptr},
      {"office.docx", "office.docx", "Office fixture text with m\u00fcller.", nullptr},
      {"office.odt", "office.odt", "Office fixture text with m\u00fcller.", nullptr},
      {"office.rtf", "office.rtf", "Office fixture text with m\u00fcller.", nullptr},
  };
  for (const Case& c : cases) {
    // Names the fixture in each failure message, since all cases share the same expectations.
    SCOPED_TRACE(c.file);
    const ExtractedContent content = helper.openFile(fixture(c.file));
    EXPECT_EQ(content.title(), QString::fromUtf8(c.title));
    if (c.textPart) {
      // Looks for a part of the text, so that layout around it may vary; on failure the first 200
      // characters are printed.
      EXPECT_TRUE(content.text().contains(QString::fromUtf8(c.textPart))) << content.text().left(200).toStdString();
    } else {
      EXPECT_FALSE(content.contains(ContentKey::Text));
    }
    // Cases without an address compare with a null string, which QString treats as equal to an
    // empty one.
    EXPECT_EQ(content.url(), c.url ? QString::fromUtf8(c.url) : QString());
    EXPECT_TRUE(content.fileSize().has_value());
  }
  const ExtractedContent page = helper.openFile(fixture("page.html"));
  EXPECT_EQ(page.string(ContentKey::Description), "Page description");
  // Plain files are read in process; office documents go to the helper.
  EXPECT_TRUE(helper.isPlainFile(fixture("page.html")));
  EXPECT_TRUE(helper.isPlainFile(fixture("sheet.csv")));
  EXPECT_TRUE(helper.isPlainFile(fixture("bundle.textbundle")));
  EXPECT_FALSE(helper.isPlainFile(fixture("office.doc")));
  // No such file has to exist: the answer follows from the path alone, as with unknown.qqq below.
  EXPECT_FALSE(helper.isPlainFile("/x/photo.png"));
  // Supported is wider than plain: office documents are supported but not plain, while the text
  // bundle is both.
  EXPECT_TRUE(helper.supportsFile(fixture("office.odt")));
  EXPECT_TRUE(helper.supportsFile(fixture("bundle.textbundle")));
  EXPECT_FALSE(helper.supportsFile("/x/unknown.qqq"));
}

// Every answer fits what the robot stores and one helper frame: the text is
// cut to 4 Mi units (not between the halves of a pair), other strings to
// 64 Ki, each cut noted.
TEST(MIMETypeHelper, AnswersAreCutToTheirBoundsWithANote) {
  QTemporaryDir dir;
  const ExtractionServices saved = extractionServices();
  ExtractionServices s = saved;
  // The emoji takes two UTF-16 units, so the text has kMaximumTextLength - 1 + 2 + 4 units, five
  // more than the limit. A cut exactly at the limit would fall between the two halves, which is
  // why the expected length is one less than the limit.
  const QString text = QString(kMaximumTextLength - 1, u'a') + QStringLiteral("😀") + QStringLiteral("tail");
  // Supplies fixed markup whatever the file holds, so the lengths under test come from the two
  // lambdas below.
  s.markupContentsOfFile = [](const QString&, uint64_t) { return QStringLiteral("<html></html>"); };
  s.htmlToPlainText = [text](const QString&, const HTMLTextOptions&) { return text; };
  s.normalizedHtmlTitle = [](const QString&) { return QString(100000, u't'); };
  setExtractionServices(s);
  write(dir.filePath("big.html"), "<html></html>");
  const ExtractedContent c = MIMETypeHelper().openFile(dir.filePath("big.html"));
  // Restored before the first expectation, since the content is complete by now and no longer
  // needs the replaced readers.
  setExtractionServices(saved);
  EXPECT_EQ(c.text().size(), kMaximumTextLength - 1);  // the pair is left out whole
  EXPECT_EQ(c.title().size(), kMaximumAttributeLength);
  QStringList lines;
  for (const ReadingNote& n : c.notes()) lines << readingNoteLine(n, "p");
  // The order counts too: the note for the title comes before the one for the text. Each gives the
  // length before and after the cut, here 100000 and 65536 for the title.
  EXPECT_EQ(lines, QStringList({QStringLiteral("Truncated: p (Title of 100000 characters cut to 65536)"),
                                QStringLiteral("Truncated: p (text of %1 characters cut to %2)")
                                    .arg(text.size())
                                    .arg(kMaximumTextLength - 1)}));
  // 16 shifted left by 20 is 16777216 bytes, the bound for the encoded answer.
  EXPECT_LT(c.toCbor().size(), qsizetype(16) << 20);
}

TEST(MIMETypeHelper, TextPackagesSkipThePlainTextRow) {
  QTemporaryDir dir;
  const ExtractionServices saved = extractionServices();
  ExtractionServices s = saved;
  // Declares every extension to be text, so that both files would qualify as plain text. Only the
  // exclusion of scptd can then explain the difference between them.
  s.isTextExtension = [](const QString&, const QString&) { return true; };
  setExtractionServices(s);
  MIMETypeHelper helper;
  write(dir.filePath("script.scptd"), "set x to 1");
  write(dir.filePath("other.scpt2"), "set x to 1");
  EXPECT_FALSE(helper.openFile(dir.filePath("script.scptd")).contains(ContentKey::Text));
  EXPECT_EQ(helper.openFile(dir.filePath("other.scpt2")).text(), "set x to 1");
  setExtractionServices(saved);
}

// A row whose reader of another library is not installed is named by the
// check, and reads as it always has without it: a PDF silently keeps only
// its title, a text clipping goes on to the fallback by type.
TEST(MIMETypeHelper, RowsWithoutTheirReaderAreNamedAndReadAsBefore) {
  QTemporaryDir dir;
  const ExtractionServices saved = extractionServices();
  // Begins with the defaults and not with the installed table, so readers that were installed
  // earlier cannot influence the result.
  ExtractionServices s = defaultExtractionServices();
  s.pdfContent = nullptr;
  s.readTextClipping = nullptr;
  setExtractionServices(s);
  write(dir.filePath("a.pdf"), "%PDF-1.4 not really");
  write(dir.filePath("b.textClipping"), "clipped words");
  MIMETypeHelper helper;
  // Rows that have their reader, here Plain text and Sheet, are left out of the answer. The others
  // appear in the order asked, with the empty service in brackets, and a name that matches no row
  // is reported as such.
  EXPECT_EQ(MIMETypeHelper::rowsWithoutReader({"PDF", "Text clipping", "Plain text", "Sheet", "No row"}),
            QStringList({"PDF (pdfContent)", "Text clipping (readTextClipping)", "No row (no such row)"}));
  const ExtractedContent pdf = helper.openFile(dir.filePath("a.pdf"));
  EXPECT_EQ(pdf.keys(), QStringList({"Title", "FileSize"}));
  // Silence is part of the contract: a missing PDF reader leaves no note on the file.
  EXPECT_TRUE(pdf.notes().empty());
  EXPECT_EQ(helper.openFile(dir.filePath("b.textClipping")).text(), "clipped words");

  // Installed, the same rows read through their readers.
  s.pdfContent = [](const QByteArray&) -> std::optional<PDFContent> { return PDFContent{"pdf words", {}}; };
  s.readTextClipping = [](const QString&) -> std::optional<AttributedText> {
    return AttributedText{"clipping words", {}};
  };
  // The helper was made before this call and still uses the new readers below, so it must look
  // services up when it reads and not keep a copy from its construction.
  setExtractionServices(s);
  EXPECT_TRUE(MIMETypeHelper::rowsWithoutReader({"PDF", "Text clipping"}).isEmpty());
  EXPECT_EQ(helper.openFile(dir.filePath("a.pdf")).text(), "pdf words");
  EXPECT_EQ(helper.openFile(dir.filePath("b.textClipping")).text(), "clipping words");
  setExtractionServices(saved);
}

TEST(MIMETypeHelper, AttributesGiveTitleURLTagsAndComment) {
  QTemporaryDir dir(QDir::currentPath() + "/xattr-XXXXXX");  // tmpfs may lack user attributes
  const QString file = dir.filePath("doc.txt");
  write(file, "body");
  // This first write doubles as a probe: where the file system refuses user attributes the test is
  // skipped, and the later writes may then be asserted.
  if (!VXMetaDataStore::setObject(QStringLiteral("Custom title"), kItemTitleAttribute, file, false)) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  ASSERT_TRUE(VXMetaDataStore::setWhereFrom("https://example.org/doc.txt", file, false));
  ASSERT_TRUE(VXMetaDataStore::setFinderTags({"Red", "Work"}, file));
  ASSERT_TRUE(VXMetaDataStore::setObject(QStringLiteral("A comment"), kFinderCommentAttribute, file, false));
  MIMETypeHelper helper;
  const ExtractedContent c = helper.openFile(file);
  EXPECT_EQ(c.title(), "Custom title");
  EXPECT_EQ(c.url(), "https://example.org/doc.txt");
  // Tags are joined by a line feed, so a tag may itself contain blanks.
  EXPECT_EQ(c.string(ContentKey::Tags), "Red\nWork");
  EXPECT_EQ(c.string(ContentKey::SpotlightComment), "A comment");
  EXPECT_EQ(c.text(), "body");
  const ExtractedContent a = helper.openAttributes(file);
  // Reading attributes alone gives neither text nor size, and it leaves out the custom title that
  // openFile takes from the same file.
  EXPECT_EQ(a.keys(), QStringList({"URL", "Tags", "SpotlightComment"}));
  const ExtractedContent d = helper.openDirectory(dir.path());
  // A folder is titled by its own name and carries no size.
  EXPECT_EQ(d.title(), QFileInfo(dir.path()).fileName());
  EXPECT_FALSE(d.contains(ContentKey::FileSize));
}

TEST(MIMETypeHelper, CopiersMapKeysAsTheRobotReadsThem) {
  ExtractedContent c;
  QVariantMap md;
  // A title in angle brackets is an unfilled placeholder and counts as absent. The subject then
  // moves up to become the title, and no description remains.
  md.insert("kMDItemTitle", "<title>");
  md.insert("kMDItemSubject", "Subject becomes title");
  md.insert("kMDItemAuthors", QStringList{"A", "B"});
  md.insert("kMDItemKeywords", QStringList{"k1", "k2"});
  md.insert("kMDItemComment", "<comments>");
  md.insert("kMDItemPhoneNumbers", QVariantList{"1", "2"});
  // A value that is no date is dropped instead of being stored as text.
  md.insert("kMDItemContentCreationDate", QString("not a date"));
  MIMETypeHelper::copyMetaData(md, c);
  EXPECT_EQ(c.title(), "Subject becomes title");
  EXPECT_FALSE(c.contains(ContentKey::Description));
  EXPECT_EQ(c.string(ContentKey::Author), "A\nB");
  // Keywords are joined by blanks, whereas authors and phone numbers get a line each.
  EXPECT_EQ(c.string(ContentKey::Keywords), "k1 k2");
  EXPECT_EQ(c.string(ContentKey::Phone), "1\n2");
  EXPECT_FALSE(c.contains(ContentKey::Comment));
  EXPECT_FALSE(c.contains(ContentKey::Creation));
  // With a usable title the same subject goes to the description instead, so one field has two
  // destinations depending on the other.
  md.insert("kMDItemTitle", "Real");
  ExtractedContent d;
  MIMETypeHelper::copyMetaData(md, d);
  EXPECT_EQ(d.title(), "Real");
  EXPECT_EQ(d.string(ContentKey::Description), "Subject becomes title");

  ExtractedContent h;
  // Shows precedence within pairs: title wins over og:title, and dc.subject wins over description.
  MIMETypeHelper::copyHTMLMetaAttributes({{"og:title", "OG"}, {"title", "T"}, {"dc.subject", "S"}, {"description", "D"}}, h);
  EXPECT_EQ(h.title(), "T");
  EXPECT_EQ(h.string(ContentKey::Description), "S");
  ExtractedContent p;
  // ModDate holds a string that is no date, so its key is missing from the result.
  MIMETypeHelper::copyPDFDocumentAttributes({{"Title", "PT"}, {"Keywords", QStringList{"a", "b"}}, {"ModDate", "x"}}, p);
  EXPECT_EQ(p.keys(), QStringList({"Title", "Keywords"}));
}

TEST(TypeIdentifiers, FilesGetMIMETypesAndGroups) {
  QTemporaryDir dir;
  write(dir.filePath("a.c"), "int main() { return 0; }\n");
  write(dir.filePath("b.png"), QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
  ASSERT_EQ(::symlink("a.c", QFile::encodeName(dir.filePath("link")).constData()), 0);
  EXPECT_EQ(typeOfFile(dir.filePath("a.c")), "text/x-csrc");
  // The link itself is classified, not the C file it points to.
  EXPECT_EQ(typeOfFile(dir.filePath("link")), "inode/symlink");
  EXPECT_EQ(typeOfFile(dir.path()), "inode/directory");
  EXPECT_TRUE(typeOfFile(dir.filePath("missing")).isNull());
  EXPECT_EQ(typeOfFile(fixture("page.webarchive")), "application/x-webarchive");
  struct Row {
    const char* type;
    const char* group;
    bool conforms;
  };
  // Conformance runs one way: source code is also plain text, but plain text is not source code.
  // HTML and RTF do not count as plain text, and a MIME type given as the group matches itself.
  const Row rows[] = {
      {"text/x-csrc", "public.source-code", true},   {"text/x-csrc", "public.plain-text", true},
      {"text/x-csrc", "public.content", true},       {"text/plain", "public.source-code", false},
      {"image/png", "public.image", true},           {"image/png", "public.movie", false},
      {"video/mp4", "public.movie", true},           {"audio/mpeg", "public.audio", true},
      {"text/html", "public.html", true},            {"application/xhtml+xml", "public.html", true},
      {"application/pdf", "com.adobe.pdf", true},    {"message/rfc822", "public.message", true},
      {"text/vcard", "public.contact", true},        {"inode/symlink", "public.symlink", true},
      {"inode/directory", "public.folder", true},    {"application/zip", "public.archive", true},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "public.content", true},
      {"application/msword", "com.microsoft.word.doc", true},
      {"text/markdown", "net.daringfireball.markdown", true},
      {"application/x-mswinurl", "public.url", true},
      {"text/plain", "com.apple.alias-file", false}, {"text/plain", "text/plain", true},
      {"application/rtf", "public.plain-text", false}, {"text/html", "public.plain-text", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.type) + " " + r.group);
    EXPECT_EQ(typeConformsTo(r.type, r.group), r.conforms);
  }
}

}  // namespace
}  // namespace orvix::extraction
