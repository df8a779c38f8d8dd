/*
 * Reads small documents, mostly built in memory, through the installed standard readers and checks
 * the text and properties that come back. The fixture swaps the readers in before a test and puts
 * the earlier services back afterwards, so no test depends on another's setup. Some tests call the
 * rich text functions directly to compare exact text and attributes; others go through
 * MIMETypeHelper to show that it reaches the right reader. The expectations follow from the sample
 * constants, so a change to one calls for a change to the other.
 */
#include "extraction/readers/standard_readers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "extraction/mime_type_helper.h"
#include "extraction/rtf_information.h"
#include "services/zip_archive.h"

namespace orvix::extraction {
namespace {

class StandardReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before installing: the other way round, TearDown would put the standard readers back
    // instead of what was there before.
    saved_ = extractionServices();
    installStandardReaders();
    ASSERT_TRUE(dir_.isValid());
  }
  void TearDown() override { setExtractionServices(saved_); }

  // The file object closes, and so flushes, when the function returns; a reader given the path
  // finds the bytes on disk.
  QString write(const QString& name, const QByteArray& data) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
  }
  // Builds a container from (member name, bytes) pairs in the order given, which keeps the EPUB's
  // mimetype member first. The archive has to be closed before the path is handed out, as a zip's
  // central directory is written last and a reader needs it to find the members.
  QString zip(const QString& name, const std::vector<std::pair<QString, QByteArray>>& members) {
    const QString path = dir_.filePath(name);
    services::ZipArchive archive;
    EXPECT_TRUE(archive.createZipFileAtPath(path));
    for (const auto& [member, data] : members) EXPECT_TRUE(archive.addDataToZip(data, member, QDateTime()));
    EXPECT_TRUE(archive.closeFile());
    return path;
  }

  ExtractionServices saved_;
  QTemporaryDir dir_;
};

// Two paragraphs that must read as "Hello world\nA\tB\n": runs join without a gap, so the space
// has to come from the preserved one in the second run; w:tab becomes a tab; deleted text
// (w:delText) and the field code (w:instrText) stay out.
const QByteArray kDocx =
    "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:body><w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t xml:space=\"preserve\"> world</w:t></w:r></w:p>"
    "<w:p><w:r><w:t>A</w:t><w:tab/><w:t>B</w:t></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
    "<w:r><w:instrText>HYPERLINK x</w:instrText></w:r></w:p></w:body></w:document>";
const QByteArray kCore =
    "<?xml version=\"1.0\"?><cp:coreProperties "
    "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\">"
    "<dc:title>Quarterly</dc:title><dc:creator>Ada</dc:creator><cp:keywords>one, two;three</cp:keywords>"
    "<dcterms:created>2024-02-03T04:05:06Z</dcterms:created></cp:coreProperties>";
// The heading and the paragraph each end in a line end; text:s with a count of 3 stands for three
// spaces and text:line-break for a line end inside the paragraph. The paragraph under
// text:tracked-changes is deleted text and must not appear.
const QByteArray kOdt =
    "<?xml version=\"1.0\"?><office:document-content "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
    "<office:body><office:text><text:tracked-changes><text:changed-region><text:deletion>"
    "<text:p>removed</text:p></text:deletion></text:changed-region></text:tracked-changes>"
    "<text:h>Title line</text:h><text:p>two<text:s text:c=\"3\"/>spaces<text:line-break/>next</text:p>"
    "</office:text></office:body></office:document-content>";
const QByteArray kMeta =
    "<?xml version=\"1.0\"?><office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<office:meta><meta:initial-creator>Grace</meta:initial-creator><meta:keyword>alpha</meta:keyword>"
    "<meta:keyword>beta</meta:keyword></office:meta></office:document-meta>";

TEST_F(StandardReaders, WordAndOpenDocumentTextWithTheirProperties) {
  const auto docx = readRichTextFile(zip("report.docx", {{"word/document.xml", kDocx}, {"docProps/core.xml", kCore}}));
  ASSERT_TRUE(docx);
  EXPECT_EQ(docx->string, QStringLiteral("Hello world\nA\tB\n"));
  EXPECT_EQ(docx->documentAttributes.value(NSTitleDocumentAttribute).toString(), QStringLiteral("Quarterly"));
  EXPECT_EQ(docx->documentAttributes.value(NSAuthorDocumentAttribute).toString(), QStringLiteral("Ada"));
  EXPECT_EQ(docx->documentAttributes.value(NSKeywordsDocumentAttribute).toStringList(),
            (QStringList{"one", "two", "three"}));
  EXPECT_EQ(docx->documentAttributes.value(NSCreationTimeDocumentAttribute).toDateTime(),
            QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC));

  const auto odt = readRichTextFile(zip("notes.odt", {{"content.xml", kOdt}, {"meta.xml", kMeta}}));
  ASSERT_TRUE(odt);
  EXPECT_EQ(odt->string, QStringLiteral("Title line\ntwo   spaces\nnext\n"));
  EXPECT_EQ(odt->documentAttributes.value(NSAuthorDocumentAttribute).toString(), QStringLiteral("Grace"));
  EXPECT_EQ(odt->documentAttributes.value(NSKeywordsDocumentAttribute).toStringList(), (QStringList{"alpha", "beta"}));

  // The same bytes downloaded, without a name.
  QFile file(dir_.filePath("notes.odt"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto fromData = readRichTextData(file.readAll());
  ASSERT_TRUE(fromData);
  EXPECT_EQ(fromData->string, odt->string);
}

// The inputs fail at different depths: no archive behind the signature, no word/document.xml in a
// sound archive, XML that breaks off, a few header bytes alone, plain text. The expected answer is
// an empty optional, not an empty text.
TEST_F(StandardReaders, DamagedOrForeignFilesGiveNothing) {
  EXPECT_FALSE(readRichTextFile(write("broken.docx", "PK\x03\x04 not really a zip")));
  EXPECT_FALSE(readRichTextFile(zip("empty.docx", {{"other.txt", "x"}})));
  EXPECT_FALSE(readRichTextFile(zip("bad.odt", {{"content.xml", "<office:body><text:p>unterminated"}})));
  EXPECT_FALSE(readRichTextFile(write("legacy.doc", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))));
  EXPECT_FALSE(readRichTextData("plain words"));
}

// Goes through MIMETypeHelper, so the choice of reader is tested along with the reading:
// word-saved-as.doc holds RTF under a Word extension and still has to give its text.
TEST_F(StandardReaders, ExtractionReadsEveryInstalledKind) {
  struct Case {
    const char* name;
    QByteArray data;
    const char* text;
  };
  const Case cases[] = {
      {"letter.rtf", "{\\rtf1\\ansi Dear {\\b reader}\\par}", "Dear reader"},
      {"word-saved-as.doc", "{\\rtf1\\ansi Hidden rtf\\par}", "Hidden rtf"},
      {"card.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;;\r\nFN:Ada Lovelace\r\nEND:VCARD\r\n", "Ada"},
  };
  const MIMETypeHelper helper;
  for (const Case& c : cases) {
    const ExtractedContent content = helper.openFile(write(c.name, c.data));
    EXPECT_TRUE(content.string(ContentKey::Text).contains(QLatin1String(c.text)))
        << c.name << ": " << content.string(ContentKey::Text).toStdString();
  }
  const ExtractedContent docx =
      helper.openFile(zip("memo.docx", {{"word/document.xml", kDocx}, {"docProps/core.xml", kCore}}));
  EXPECT_TRUE(docx.string(ContentKey::Text).startsWith(QLatin1String("Hello world")));
  EXPECT_EQ(docx.string(ContentKey::Title), QStringLiteral("Quarterly"));

  // The chapter is reached by a chain, and a break in one link loses the text: container.xml names
  // content.opf, the spine's idref "c" selects the manifest item with that id, and its href leads
  // to c.xhtml. The title comes from the package metadata.
  const ExtractedContent book = helper.openFile(zip(
      "book.epub",
      {{"mimetype", "application/epub+zip"},
       {"META-INF/container.xml",
        "<container><rootfiles><rootfile full-path=\"content.opf\"/></rootfiles></container>"},
       {"content.opf",
        "<package><metadata><dc:title>Plain Book</dc:title></metadata><manifest><item id=\"c\" href=\"c.xhtml\" "
        "media-type=\"application/xhtml+xml\"/></manifest><spine><itemref idref=\"c\"/></spine></package>"},
       {"c.xhtml", "<html><body><p>Chapter words</p></body></html>"}}));
  EXPECT_EQ(book.string(ContentKey::Title), QStringLiteral("Plain Book"));
  EXPECT_TRUE(book.string(ContentKey::Text).contains(QLatin1String("Chapter words")));

  const ExtractedContent link =
      helper.openFile(write("site.url", "[InternetShortcut]\r\nURL=https://example.org/a/b\r\n"));
  EXPECT_EQ(link.string(ContentKey::URL), QStringLiteral("https://example.org/a/b"));
}

// An RTF's info group gives the document's title and properties; its text
// stays out of the body.
TEST_F(StandardReaders, RTFInfoGroupGivesTheTitle) {
  const QByteArray rtf =
      "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Times;}}{\\info{\\title R\\'e9sum\\'e9 of \\{things\\}}"
      "{\\author Ada \\uc1\\u321?ovelace}{\\keywords one two}{\\doccomm A note}{\\creatim\\yr2024\\mo1}"
      "{\\*\\company Ignored}}\\f0 Body text\\par}";
  for (const std::optional<AttributedText>& read : {readRichTextData(rtf), readRichTextFile(write("info.rtf", rtf))}) {
    ASSERT_TRUE(read);
    EXPECT_EQ(read->string.trimmed(), QStringLiteral("Body text"));
    const QVariantMap& a = read->documentAttributes;
    EXPECT_EQ(a.value(NSTitleDocumentAttribute).toString(), QStringLiteral("R\u00e9sum\u00e9 of {things}"));
    EXPECT_EQ(a.value(NSAuthorDocumentAttribute).toString(), QStringLiteral("Ada \u0141ovelace"));
    EXPECT_EQ(a.value(NSKeywordsDocumentAttribute).toStringList(), (QStringList{"one", "two"}));
    EXPECT_EQ(a.value(NSCommentDocumentAttribute).toString(), QStringLiteral("A note"));
  }
  const MIMETypeHelper helper;
  EXPECT_EQ(helper.openFile(write("titled.rtf", rtf)).string(ContentKey::Title),
            QStringLiteral("R\u00e9sum\u00e9 of {things}"));
  // A title the code page cannot hold, as LibreOffice writes it: once in the
  // code page ("?" for what it lacks), then in Unicode ("\uN" with "\ucN"
  // fallbacks, N negative above 32767 or not, a pair beyond the BMP as two
  // "\u"); the Unicode one is the title, and the fields after it are read.
  const struct {
    const char* kind;
    QByteArray title;
    QString expected;
  } written[] = {
      {"GBK, negative values", "{\\upr{\\title \\'ba\\'af\\'f0\\'5e \\'3f\\'3f}{\\*\\ud{\\title \\uc2 \\u20989\\'ba\\'af"
       "\\u-26328\\'f0\\'5e \\uc1 \\u-10137\\'3f\\u-8643\\'3f}}}",
       QStringLiteral("函館 \U00029E3D")},
      {"Latin 1, positive values", "{\\upr{\\title \\'3f\\'3f \\'3f\\'3f}{\\*\\ud{\\title \\u26413\\'3f\\u24140\\'3f "
       "\\u55360\\'3f\\u56331\\'3f}}}",
       QStringLiteral("札幌 \U0002000B")},
  };
  for (const auto& w : written) {
    SCOPED_TRACE(w.kind);
    // The author follows the nested groups, so reading it shows that the scan came back out of
    // them at the right brace.
    const QByteArray rtfWithTitle = "{\\rtf1\\ansi\\ansicpg936{\\info" + w.title + "{\\author Ann}}\\f0 Body text\\par}";
    const RTFInformation info = rtfInformation(rtfWithTitle);
    EXPECT_TRUE(info.closed);
    EXPECT_EQ(info.attributes.value(NSTitleDocumentAttribute).toString(), w.expected);
    EXPECT_EQ(info.attributes.value(NSAuthorDocumentAttribute).toString(), QStringLiteral("Ann"));
    EXPECT_EQ(helper.openFile(write("upr.rtf", rtfWithTitle)).string(ContentKey::Title), w.expected);
  }
  // No info group: no title, the file name stays.
  EXPECT_EQ(helper.openFile(write("plain.rtf", "{\\rtf1\\ansi Body\\par}")).string(ContentKey::Title),
            QStringLiteral("plain.rtf"));
}

// Word data from the web is read like a .doc file on disk, through a
// temporary copy that is gone afterwards.
TEST_F(StandardReaders, WordDataIsReadThroughAPrivateTemporaryFile) {
  QFile doc(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/office.doc"));
  ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
  const QByteArray data = doc.readAll();
  // Other processes may have such files in the shared temporary directory, so later listings are
  // compared with this one, not expected to be empty.
  const QStringList before = QDir::temp().entryList({QStringLiteral("orvix-word-*")}, QDir::Files);
  const MIMETypeHelper helper;
  // Either hint alone must be enough: a .doc address with no type, or the Word type with no
  // address.
  for (const auto& [url, type] : {std::pair{QStringLiteral("https://example.org/office.doc"), QString()},
                                  std::pair{QString(), QStringLiteral("application/msword")}}) {
    const ExtractedContent content = helper.openData(data, url, type);
    EXPECT_TRUE(content.string(ContentKey::Text).contains(QStringLiteral("Office fixture text with m\u00fcller")))
        << content.string(ContentKey::Text).left(80).toStdString();
  }
  EXPECT_EQ(QDir::temp().entryList({QStringLiteral("orvix-word-*")}, QDir::Files), before);
  // Not Word at all: nothing, and nothing left behind.
  EXPECT_TRUE(helper.openData("just words", QStringLiteral("https://example.org/x.doc"), {})
                  .string(ContentKey::Text)
                  .isEmpty());
  EXPECT_EQ(QDir::temp().entryList({QStringLiteral("orvix-word-*")}, QDir::Files), before);
}

}  // namespace
}  // namespace orvix::extraction
