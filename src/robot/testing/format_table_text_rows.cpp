// The format table's text, markup and saved pages: plain text in its
// encodings, HTML, Markdown, MHTML, contact cards, Tinderbox and XML.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "robot/testing/format_table.h"

namespace orvix::robot::format_table {
namespace {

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

}  // namespace

std::vector<FormatRow> textRows() {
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
      {"web archive", "saved.webarchive",
       bytes(webArchivePlist("<html><head><title>Archivian page</title></head><body>Archived "
                             "yestrumble text.</body></html>")),
       "yestrumble", "Archivian page", Reader::Helper},
      {"MHTML", "saved.mht",
       bytes(mhtml("<html><head><title>Mimeian page</title></head><body style=\"x\">Saved "
                   "cornuvelt text.</body></html>")),
       "cornuvelt", "Mimeian page", Reader::Helper},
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
  };
}

}  // namespace orvix::robot::format_table
