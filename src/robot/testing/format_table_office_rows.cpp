// The format table's office documents: word processors, sheets, slides,
// drawings and RTF, whole, damaged and cut short.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "robot/testing/format_table.h"

namespace orvix::robot::format_table {
namespace {

// An office document written by openpyxl or odfpy (testing/make_office.py).
Maker office(const char* kind, const QStringList& arguments) {
  return [=](const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    runTool(QStringLiteral("/usr/bin/python3"),
            QStringList{TestingScripts + QStringLiteral("make_office.py"), QString::fromLatin1(kind), path} + arguments);
  };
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

}  // namespace

std::vector<FormatRow> officeRows() {
  return {
      {"RTF with a title", "report.rtf",
       bytes("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Times;}}{\\info{\\title Tiltrovan r\\'e9sum\\'e9}"
             "{\\author Format Table}}\\f0 Body of the report with spindleqorf in it.\\par}"),
       "spindleqorf", "Tiltrovan résumé", Reader::Helper},
      {"Word .doc", "office.doc", wordDocument(QStringLiteral("zorvex")), "zorvex", "office.doc", Reader::Helper},
      {"Word .docx", "letter.docx", zipped(docxMembers("Docxian title", "The body holds brammelwick.")),
       "brammelwick", "Docxian title", Reader::Helper},
      {"OpenDocument .odt", "essay.odt", zipped(odtMembers("Odtian title", "The body holds frelmondique.")),
       "frelmondique", "Odtian title", Reader::Helper},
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
      // The last kinds a desktop keeps.
      {"Word .doc summary properties", "office/summary.doc", fixture("extraction/kinds/summary.doc"),
       "docbodyquartz", "Docian summary title", Reader::Helper, Outcome::Text,
       {{PageKey::AUTH, "Wilhelmina Quorrel"}, {PageKey::KEYS, "dockeywordplume"}, {PageKey::DESC, "Docian subject"}}},
      {"AbiWord", "office/notes.abw", fixture("extraction/kinds/notes.abw"), "abwtrellisant", "Abwian title",
       Reader::Helper, Outcome::Text, {{PageKey::AUTH, "Format Table"}, {PageKey::KEYS, "abwkeyword"}},
       std::nullopt, {}, {"abisource", "awml"}},
      {"AbiWord compressed", "office/notes.zabw", fixture("extraction/kinds/notes.zabw"), "abwtrellisant",
       "Abwian title", Reader::Helper},
      {"OpenDocument formula template", "office/formula.otf",
       zipped(formulaTemplateMembers("Otfian title", "otfquibblerate")), "otfquibblerate", "Otfian title",
       Reader::Helper},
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
      // xls2csv exits with 0 on a file that is no compound file, having
      // written nothing but its complaint: a failed reading too.
      {"damaged Excel", "broken/ledger.xls", bytes("this is no spreadsheet at all\n"), "", "ledger.xls",
       Reader::Helper, Outcome::Failed, {}, std::nullopt, {}, {"spreadsheet"}},
  };
}

}  // namespace orvix::robot::format_table
