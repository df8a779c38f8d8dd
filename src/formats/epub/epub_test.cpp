/*
 * Assembles small EPUB archives from string constants and checks what EPUBParser makes of them,
 * from metadata and cover to texts, protection and unpacking. The fixture's book() writes one
 * common package, and a test varies it by adding members or leaving the package out. That package
 * mixes ordinary entries with awkward ones, and expected values in several tests are derived from
 * it, so a change to a constant has to be followed through the tests that use it.
 */
#include "formats/epub/epub.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "services/zip_archive.h"

namespace orvix::formats {
namespace {

using Members = std::vector<std::pair<QString, QByteArray>>;

// The body goes in as markup, unescaped. With style set, the page carries a fixed style sheet;
// chapters 1 and 2 share it, so the merged HTML page can be checked for repeats.
QByteArray page(const char* title, const char* body, bool style = false) {
  return QStringLiteral("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>%1</title>%2"
                        "</head><body>%3</body></html>")
      .arg(QString::fromUtf8(title), style ? QStringLiteral("<style>p { color: red }</style>") : QString(),
           QString::fromUtf8(body))
      .toUtf8();
}

// The uneven 3 by 2 size lets the cover checks recognise this image and notice swapped sides.
QByteArray png() {
  QImage image(3, 2, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

const char kContainer[] =
    "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
    "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
    "</rootfiles></container>";

// Each oddity here serves a check: runs of spaces in the title and a name, a creator whose role
// comes from a separate refinement, a percent-encoded href, a non-linear item, an href that climbs
// out of the book, and a spine reference with no manifest item.
const char kPackage[] = R"(<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
 <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
  <dc:title>A &amp; B   Book</dc:title>
  <dc:creator id="creator1">Ann   Author</dc:creator>
  <meta property="role" refines="#creator1" scheme="marc:relators">aut</meta>
  <dc:creator opf:role="aut" opf:file-as="Smith, Jo">Jo Smith</dc:creator>
  <dc:subject>Birds</dc:subject>
  <dc:subject>Travel</dc:subject>
  <dc:description>&lt;p&gt;About &lt;b&gt;birds&lt;/b&gt;&lt;/p&gt;</dc:description>
  <meta name="cover" content="cover-img"/>
 </metadata>
 <manifest>
  <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
  <item id="cover-img" href="images/cover.png" media-type="image/png"/>
  <item id="css" href="style.css" media-type="text/css"/>
  <item id="c1" href="ch1.xhtml" media-type="application/xhtml+xml"/>
  <item id="c2" href="ch%202.xhtml" media-type="application/xhtml+xml"/>
  <item id="c3" href="ch3.xhtml" media-type="application/xhtml+xml"/>
  <item id="c4" href="ch4.xhtml" media-type="application/xhtml+xml"/>
  <item id="c5" href="ch5.xhtml" media-type="application/xhtml+xml"/>
  <item id="c6" href="notes.xhtml" media-type="application/xhtml+xml"/>
  <item id="evil" href="../../../../../../etc/hostname" media-type="application/xhtml+xml"/>
 </manifest>
 <spine toc="ncx">
  <itemref idref="c1"/><itemref idref="c2"/><itemref idref="c3"/><itemref idref="c4"/><itemref idref="c5"/>
  <itemref idref="c6" linear="no"/><itemref idref="evil"/><itemref idref="missing"/>
 </spine>
</package>)";

// Chapters 2 and 4 have no entry here, which leaves the parser to place them.
const char kNCX[] = R"(<?xml version="1.0"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap>
 <navPoint id="n1" playOrder="1"><navLabel><text>One</text></navLabel><content src="ch1.xhtml"/></navPoint>
 <navPoint id="n3" playOrder="2"><navLabel><text>Three</text></navLabel><content src="ch3.xhtml"/></navPoint>
 <navPoint id="n5" playOrder="3"><navLabel><text>Five</text></navLabel><content src="ch5.xhtml"/></navPoint>
</navMap></ncx>)";

class EPUBBooks : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString book(const QString& name, const Members& extra = {}, bool withPackage = true) {
    // Without the package, the container still names OEBPS/content.opf, but no such member exists.
    Members members{{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", kContainer}};
    if (withPackage) {
      members.insert(members.end(), {{"OEBPS/content.opf", kPackage},
                                     {"OEBPS/toc.ncx", kNCX},
                                     {"OEBPS/images/cover.png", png()},
                                     {"OEBPS/ch1.xhtml", page("1", "<p>First words</p>", true)},
                                     {"OEBPS/ch 2.xhtml", page("2", "<h1>Second chapter</h1><p>more</p>", true)},
                                     {"OEBPS/ch3.xhtml", page("3", "<p>Third words</p>")},
                                     {"OEBPS/ch4.xhtml", page("4", "<p>Fourth words</p>")},
                                     {"OEBPS/ch5.xhtml", page("5", "<p>Fifth words</p>")},
                                     {"OEBPS/notes.xhtml", page("n", "<p>Hidden notes</p>")}});
    }
    members.insert(members.end(), extra.begin(), extra.end());
    const QString path = dir_.filePath(name);
    services::ZipArchive zip;
    // EXPECT, not ASSERT: gtest's fatal assertions return without a value and don't compile in a
    // function that returns one.
    EXPECT_TRUE(zip.createZipFileAtPath(path));
    for (const auto& [member, data] : members) EXPECT_TRUE(zip.addDataToZip(data, member, QDateTime()));
    // The ZIP directory is written at the end of the archive, so the file must be closed before a
    // parser opens it.
    EXPECT_TRUE(zip.closeFile());
    return path;
  }

  QTemporaryDir dir_;
};

TEST_F(EPUBBooks, MetadataManifestAndCover) {
  EPUBParser parser(book("birds.epub"), dir_.path());
  const QVariantMap md = parser.metaData();
  // The entity is decoded and the run of three spaces shrinks to one.
  EXPECT_EQ(md.value("kMDItemTitle").toString(), "A & B Book");
  // The role refinement moved the unroled creator to the authors.
  EXPECT_EQ(md.value("kMDItemAuthors").toStringList(), (QStringList{"Ann Author", "Smith, Jo"}));
  // Both creators count as authors, the second under its file-as form, so nobody is left over as a
  // contributor.
  EXPECT_FALSE(md.contains("kMDItemContributors"));
  EXPECT_EQ(md.value("kMDItemKeywords").toStringList(), (QStringList{"Birds", "Travel"}));
  EXPECT_EQ(md.value("kMDItemDescription").toString(), "About birds");
  // The list holds ids as the spine gives them: c6 is dropped for linear="no", while evil and
  // missing stay, though they yield no section later.
  EXPECT_EQ(parser.spines(), (QStringList{"c1", "c2", "c3", "c4", "c5", "evil", "missing"}));
  EXPECT_EQ(parser.items().value("c2"), "ch 2.xhtml");
  EXPECT_EQ(parser.coverPath(), "images/cover.png");
  EXPECT_EQ(parser.cover().size(), QSize(3, 2));
  EXPECT_EQ(EPUBParser::coverForFile(dir_.filePath("birds.epub")).size(), QSize(3, 2));
  EXPECT_EQ(parser.DRM(), "");
  EXPECT_FALSE(parser.hasDRM());

  EXPECT_TRUE(EPUBParser::isEPUBFile("/x/Book.EPUB"));
  EXPECT_TRUE(EPUBParser::isEPUBExtension("epub"));
  EXPECT_FALSE(EPUBParser::isEPUBExtension("zip"));
}

TEST_F(EPUBBooks, TextsTableOfContentsAndPage) {
  EPUBParser parser(book("birds.epub"), dir_.path());
  const QString text = parser.textContents();
  EXPECT_TRUE(text.contains("First words"));
  EXPECT_TRUE(text.contains("Fifth words"));
  EXPECT_FALSE(text.contains("Hidden notes"));  // linear="no"

  // Three NCX entries over five files: the two others go under the entry
  // before them, labelled by their first lines.
  const QVariantList toc = parser.rootChildren();
  ASSERT_EQ(toc.size(), 3);
  const QVariantList under1 = toc[0].toMap().value("children").toList();
  ASSERT_EQ(under1.size(), 1);
  EXPECT_EQ(under1[0].toMap().value("content"), "ch 2.xhtml");
  EXPECT_EQ(under1[0].toMap().value("label"), "Second chapter");
  // The page's title element is "4", so this label must come from the body.
  EXPECT_EQ(toc[1].toMap().value("children").toList().value(0).toMap().value("label"), "Fourth words");
  EXPECT_TRUE(toc[2].toMap().value("children").toList().isEmpty());

  const auto sections = parser.textSections();
  ASSERT_TRUE(sections);
  // Of the seven spine ids, evil leads out of the book and missing has no manifest item, which
  // leaves c1 to c5.
  EXPECT_EQ(sections->size(), 5);
  EXPECT_TRUE(parser.firstPage().endsWith("/OEBPS/ch1.xhtml"));
  // The fragment is lost on the way back, and the result is relative to the package document's
  // folder, not to the book's root.
  EXPECT_EQ(parser.contentForURL(parser.URLForContent("ch3.xhtml#x")), "ch3.xhtml");

  const QString html = parser.htmlContents();
  EXPECT_EQ(html.count("<style>p { color: red }</style>"), 1);
  EXPECT_TRUE(html.contains("<title>A &amp; B Book</title>"));
  EXPECT_TRUE(html.indexOf("First words") < html.indexOf("Fifth words"));
  EXPECT_FALSE(html.contains("Hidden notes"));
  const QString markdown = parser.markdownContents();
  EXPECT_TRUE(markdown.startsWith("title: A & B Book\n\n")) << markdown.toStdString();
  EXPECT_TRUE(markdown.contains("Third words")) << markdown.toStdString() << "\nHTML:\n" << html.toStdString();
}

TEST_F(EPUBBooks, ProtectedHostileCorruptAndFolderBooks) {
  EPUBParser kobo(book("kobo.epub", {{"META-INF/rights.xml", "<?xml version=\"1.0\"?><kdrm><x/></kdrm>"}}), dir_.path());
  EXPECT_EQ(kobo.DRM(), "Kobo");
  EXPECT_TRUE(kobo.hasDRM());
  EXPECT_TRUE(kobo.textContents().isNull());
  EXPECT_TRUE(kobo.htmlContents().isNull());
  EXPECT_FALSE(kobo.textSections());
  EXPECT_FALSE(kobo.metaData().isEmpty());

  // Members and hrefs leading out of the book are neither written nor read.
  const QString outside = dir_.filePath("escaped.txt");
  EPUBParser hostile(book("hostile.epub", {{"../escaped.txt", "x"}, {"/tmp/absolute.txt", "x"}}),
                     dir_.filePath("unpack"));
  ASSERT_TRUE(QDir().mkpath(dir_.filePath("unpack")));
  EXPECT_FALSE(hostile.unzippedEPUB().isNull());
  EXPECT_FALSE(QFile::exists(outside));
  EXPECT_FALSE(hostile.testForNamedFile("OEBPS/../../escaped.txt"));
  // A member was added to the archive under this very name, so null means that the name is
  // refused, not that nothing was there.
  EXPECT_TRUE(hostile.dataForNamedFile("../escaped.txt").isNull());

  QFile junk(dir_.filePath("junk.epub"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(64, 'x'));
  junk.close();
  EPUBParser corrupt(junk.fileName());
  EXPECT_TRUE(corrupt.metaData().isEmpty());
  // A null QString also equals "", so this accepts null or empty; the protected book above is
  // checked with isNull() instead.
  EXPECT_EQ(corrupt.textContents(), "");

  EPUBParser unsupported(book("empty.epub", {}, false));
  EXPECT_TRUE(unsupported.metaData().isEmpty());

  // A book kept as a folder is read through a copy.
  const QString folder = dir_.filePath("Folder.epub");
  {
    // The inner scope destroys the source parser first, so the copy in folder has to stand without
    // it.
    EPUBParser source(book("source.epub"), dir_.path());
    ASSERT_TRUE(source.unzipEPUBToPath(folder));
  }
  EPUBParser folderBook(folder, dir_.path());
  EXPECT_EQ(folderBook.metaData().value("kMDItemTitle").toString(), "A & B Book");
  EXPECT_TRUE(folderBook.textContents().contains("Third words"));
}

TEST_F(EPUBBooks, RichTextOfThePage) {
  // Qt allows one application object per process and keeps a reference to argc, so the object and
  // its arguments are static. The platform must be set before the object is made, so that no
  // display is needed.
  if (!QGuiApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "epub_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
  }
  EPUBParser parser(book("birds.epub"), dir_.path());
  const auto rich = parser.richTextContents();
  ASSERT_TRUE(rich);
  EXPECT_TRUE(rich->string().contains("Second chapter"));
  EXPECT_LT(rich->string().indexOf("First words"), rich->string().indexOf("Fifth words"));
  // An empty kdrm element is already enough to count as protected.
  EPUBParser kobo(book("kobo.epub", {{"META-INF/rights.xml", "<kdrm/>"}}), dir_.path());
  EXPECT_FALSE(kobo.richTextContents());
}

}  // namespace
}  // namespace orvix::formats
