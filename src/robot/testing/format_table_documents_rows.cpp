// The format table's documents for reading and printing: PDF, PostScript, EPS,
// XPS, DjVu, help files and e-books; archives, and a kind that has no reader.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "robot/testing/format_table.h"

namespace orvix::robot::format_table {
namespace {

// A manual page typeset to PostScript by groff.
Maker typeset(const QString& word) {
  // The lambda copies `word` because the maker runs later, when the arguments of this call are
  // gone. The manual page lives in a temporary folder that is removed when the lambda returns, so
  // only the typeset output stays at `path`.
  return [=](const QString& path) {
    QTemporaryDir tmp;
    writeBytes(tmp.filePath(QStringLiteral("quill.1")), manualPage(word));
    // groff writes PostScript to standard output, which runToolIn sends into `path`. The row built
    // from this expects the title "quill.ps", the file's own name, not a title from inside the
    // document.
    runToolIn(tmp.path(), QStringLiteral("groff"), {"-man", "-Tps", tmp.filePath(QStringLiteral("quill.1"))}, path);
  };
}

// A one-page PDF with a text layer and a document title.
QByteArray pdfWithText(const QByteArray& title, const QByteArray& text) {
  // `text` stands in a PDF literal string and is not escaped, so it must hold no backslash and no
  // unbalanced parenthesis; the same goes for `title` below. For "A page with the word
  // huxtaplomb." the stream is 24 + 32 + 7 = 63 bytes, and that is the number written as /Length.
  const QByteArray stream = "BT /F1 14 Tf 72 720 Td (" + text + ") Tj ET";
  // The place in this list is the object's number: index 0 becomes object 1. The references are
  // written out by hand (catalog 1 to pages 2, to page 3, to font 4 and contents 5, with the title
  // in 6), so inserting or moving an entry means changing them and the trailer too. /Length counts
  // the stream alone, without the line break before "endstream".
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Title (" + title + ") /Author (Format Table) >>",
  };
  // From here on the bytes are only appended, since the cross-reference table records positions
  // counted from the start of the file. Anything put in front later would make them all wrong.
  QByteArray pdf = "%PDF-1.4\n";
  QList<qsizetype> offsets;
  for (int i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the object's number. The
    // header is 9 bytes, so object 1 starts at 9; it takes 49 bytes with its "obj" and "endobj"
    // lines, so object 2 starts at 58.
    offsets.append(pdf.size());
    pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // Kept now because startxref must give the position of the word "xref" itself, and `pdf` grows
  // past it in the next statements.
  const qsizetype xref = pdf.size();
  // The count is one more than the objects because entry 0, the head of the free list, belongs to
  // the table: six objects give "0 7".
  pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
  // A cross-reference entry has a fixed width of 20 bytes, so that a reader can jump to the one it
  // wants. The offset is padded to ten digits, 9 becoming 0000000009, and the space before the
  // line break counts as one of the 20.
  for (qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  // /Size is again the number of entries with entry 0. /Root and /Info name objects 1 and 6 of the
  // list above; without /Info a reader would not find the title.
  pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" +
         QByteArray::number(xref) + "\n%%EOF\n";
  return pdf;
}

// An EPS file written by Ghostscript from a PDF page.
Maker encapsulated(const QByteArray& pdf) {
  // `pdf` is captured as finished bytes, so the PDF is built when the row is made, while
  // Ghostscript runs only when the maker is called.
  return [=](const QString& path) {
    QTemporaryDir tmp;
    writeBytes(tmp.filePath(QStringLiteral("page.pdf")), pdf);
    // -dBATCH and -dNOPAUSE let Ghostscript end by itself; without them it would wait for input
    // after the page and the test would hang.
    runTool(QStringLiteral("gs"), {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                                   "-sOutputFile=" + path, tmp.filePath(QStringLiteral("page.pdf"))});
  };
}

// A one-page DjVu book (cjb2) with a text layer and a title (djvused).
Maker djvu(const QString& title, const QString& word) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    // cjb2 writes straight to `path` and does not create folders, so the one above it ("books" for
    // books/scan.djvu) has to exist first.
    QDir().mkpath(QFileInfo(path).path());
    const QString pbm = tmp.filePath(QStringLiteral("page.pbm"));
    // The page is a blank image, so the planted word cannot be read from the picture and has to
    // come from the text layer.
    runTool(QStringLiteral("convert"), {"-size", "200x100", "xc:white", "-depth", "1", pbm});
    runTool(QStringLiteral("cjb2"), {pbm, path});
    // The zones are in pixels and fit the 200x100 image made above: the planted word takes the
    // left half, "text" the right. `word` goes into a quoted string as it is, so it must hold no
    // quotation mark or backslash.
    writeBytes(tmp.filePath(QStringLiteral("text")),
               QStringLiteral("(page 0 0 200 100 (line 0 0 200 100 (word 0 0 100 100 \"%1\") "
                              "(word 100 0 200 100 \"text\")))\n").arg(word).toUtf8());
    writeBytes(tmp.filePath(QStringLiteral("meta")), QStringLiteral("title\t\"%1\"\n").arg(title).toUtf8());
    // set-txt works on a selected page, hence "select 1" before it. djvused changes the file only
    // at "save", so both runs end with it. They edit the file in place and must come after cjb2
    // has written it.
    runTool(QStringLiteral("djvused"), {path, "-e", "select 1; set-txt " + tmp.filePath(QStringLiteral("text")) + "; save"});
    runTool(QStringLiteral("djvused"), {path, "-e", "set-meta " + tmp.filePath(QStringLiteral("meta")) + "; save"});
  };
}

// A compiled HTML help file of one page, made by Free Pascal's chmcmd.
Maker compiledHelp(const QString& title, const QString& word) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    // The names in the project file tie the steps together: page.htm is written below under the
    // name listed here, and help.chm is what gets read back after the compiler has run. The
    // project's title differs from the page's own "Page", so the title the row expects can come
    // only from the project.
    writeBytes(tmp.filePath(QStringLiteral("help.hhp")),
               QStringLiteral("[OPTIONS]\nCompiled file=help.chm\nDefault topic=page.htm\nTitle=%1\n"
                              "Language=0x409 English (United States)\n\n[FILES]\npage.htm\n").arg(title).toUtf8());
    writeBytes(tmp.filePath(QStringLiteral("page.htm")),
               QStringLiteral("<html><head><title>Page</title></head><body><p>A help page with %1 inside.</p>"
                              "</body></html>\n").arg(word).toUtf8());
    // Run inside the temporary folder because the project names its files without a path.
    runToolIn(tmp.path(), QStringLiteral("chmcmd"), {"help.hhp"});
    QFile help(tmp.filePath(QStringLiteral("help.chm")));
    // ASSERT_TRUE returns from this lambda alone, which it can do because a Maker returns nothing.
    // The test is marked as failed and no file is written to `path`, but the caller goes on.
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
    // The first tool gives the book its title and text but writes it to a temporary file, since
    // mobimeta reads one file and writes another.
    runTool(QStringLiteral("/usr/bin/python3"),
            {TestingScripts + QStringLiteral("make_mobi.py"), bare, title, "A chapter with " + word + " inside."});
    // The comma separates the two assignments, so `subject` must not hold one. The row checks both
    // values as record attributes: the author under AUTH, the subject under KEYS.
    runTool(QStringLiteral("mobimeta"), {"-a", "author=Format Table,subject=" + subject, bare, path});
  };
}

// An archive of one file named `member`, made by `tool` ("zip", "tar" or "7z").
Maker archived(const QString& tool, const QString& member) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    QDir().mkpath(QFileInfo(path).path());
    // The content shares no word with the rows' search words, so a hit on an archive can come only
    // from the name of its member.
    writeBytes(tmp.filePath(member), "the member's own words are not the archive's\n");
    // The tool runs in the temporary folder so that the member is stored under its bare name,
    // without the folder's path. `path` must therefore be absolute, or the archive would land in
    // that folder and vanish with it. A tool other than "zip" or "tar" gets the arguments of 7z.
    if (tool == QLatin1String("zip")) runToolIn(tmp.path(), tool, {"-q", "-X", path, member});
    else if (tool == QLatin1String("tar")) runToolIn(tmp.path(), tool, {"-czf", path, member});
    else runToolIn(tmp.path(), tool, {"a", "-bd", "-bso0", path, member});
  };
}

// An XPS or OpenXPS package of one page whose one run of glyphs holds
// `text`, with core properties titled `title`.
Maker xpsPackage(const QByteArray& title, const QByteArray& text, bool open) {
  // `open` changes this namespace alone, which the sequence, the document and the page carry.
  const QByteArray ns = open ? "http://schemas.openxps.org/oxps/v1.0" : "http://schemas.microsoft.com/xps/2005/06";
  // A reader follows the parts by name: the relationships lead to the sequence, that to the
  // document, and that to the page. A Source or Target has to match a member's name after its
  // leading slash. `title` and `text` are put into the XML unescaped, so they must hold no "&" or
  // "<", and `text` no double quote.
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

// The members of a one-chapter EPUB for zipped(). "mimetype" must stay first, as the first member
// is the one stored uncompressed. The container names the package file, whose spine names the
// chapter; "chapter.xhtml" is relative to the package file and so means OEBPS/chapter.xhtml. The
// chapter's own title is "Chapter", so the expected title can come only from the package metadata.
// Both arguments go into the XML unescaped.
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

}  // namespace

// Building the rows runs no tool: each holds a maker that is called later with the full path.
// Where the format carries no title, the row expects the file's name, as for the archives.
std::vector<FormatRow> documentRows() {
  // Fields are given by position, and those left out take their defaults, so a row without an
  // outcome expects Text. A row that needs a later field must spell out the ones before it, as the
  // Mobipocket row does to reach its attributes. The damaged PDF also lists "apart" as a word that
  // must not find it, so its raw bytes may not be indexed as text. The blob passes its length, 8,
  // because a plain string would end at its zero byte.
  return {
      {"EPUB", "book.epub", zipped(epubMembers("Epubian title", "A chapter with the word gastrovinel.")),
       "gastrovinel", "Epubian title", Reader::Helper},
      {"PDF", "paper.pdf", bytes(pdfWithText("Pdfonian title", "A page with the word huxtaplomb.")), "huxtaplomb",
       "Pdfonian title", Reader::Helper},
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
      {"XPS", "print/page.xps", xpsPackage("Xpsian title", "The XPS page holds xpsbrindlewort.", false),
       "xpsbrindlewort", "Xpsian title", Reader::Helper},
      {"OpenXPS", "print/page.oxps", xpsPackage("Oxpsian title", "The OpenXPS page holds oxpsfennimore.", true),
       "oxpsfennimore", "Oxpsian title", Reader::Helper},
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
      // Data that Poppler cannot open: one line naming the file.
      {"damaged PDF", "broken/torn.pdf", bytes("%PDF-1.7\nthis document was torn apart\n"), "", "torn.pdf",
       Reader::Helper, Outcome::Failed, {}, std::nullopt, {}, {"apart"}},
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

}  // namespace orvix::robot::format_table
