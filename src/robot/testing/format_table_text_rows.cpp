// The format table's text, markup and saved pages: plain text in its
// encodings, HTML, Markdown, MHTML, contact cards, Tinderbox and XML.
#include <QDir>
#include <QFile>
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

// `text` converted by iconv from UTF-8 to `encoding`.
Maker iconvText(const QString& text, const QString& encoding) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    writeBytes(tmp.filePath(QStringLiteral("utf8")), text.toUtf8());
    runToolIn(tmp.path(), QStringLiteral("iconv"),
              {"-f", "UTF-8", "-t", encoding, tmp.filePath(QStringLiteral("utf8"))}, path);
  };
}

// The first 3,000 characters of the Russian manual page of man without its
// requests, then a sentence with `word`, in KOI8-R (letters KOI8-R lacks
// transliterated by iconv).
Maker russianManualText(const QString& word) {
  return [=](const QString& path) {
    const QString page = QStringLiteral("/usr/share/man/ru/man1/man.1.gz");
    ASSERT_TRUE(QFileInfo::exists(page)) << page.toStdString() << " is missing (scripts/setup installs man-db)";
    QTemporaryDir tmp;
    runToolIn(tmp.path(), QStringLiteral("gzip"), {"-dc", page}, tmp.filePath(QStringLiteral("page")));
    QFile file(tmp.filePath(QStringLiteral("page")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n'))
      if (!line.startsWith(u'.') && !line.startsWith(u'\'')) lines << line;
    const QString text = lines.join(u'\n').left(3000) + QStringLiteral("\nСлово %1.\n").arg(word);
    iconvText(text, QStringLiteral("KOI8-R//TRANSLIT"))(path);
  };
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
      // Words separated by NULs (as find -print0 writes them) and fields
      // separated by 0x01: UTF-8 with controls, not UTF-16.
      {"NUL-separated list", "lists/fruit-print0.txt",
       bytes(QByteArrayLiteral("damson\0medlar\0zelvantrope\0fig\0plum\0rowan\0sloe\0")),
       "zelvantrope", "fruit-print0.txt", Reader::Robot, Outcome::Text, {}, std::nullopt, {"damson", "medlar"}},
      {"0x01-separated fields", "lists/fields.txt",
       bytes("orchard\x01gorvineth\x01Lyon\x01quince\x01medlar\x01plum\x01" "fig\x01"), "gorvineth",
       "fields.txt", Reader::Robot, Outcome::Text, {}, std::nullopt, {"Lyon", "quince", "medlar"}},
      // Pages and text without a declared charset in 8-bit code pages: the
      // HTML as browsers read it (Windows-1252), the text in the code page
      // that the detector finds; UTF-8 with a stray byte stays UTF-8.
      {"Windows-1252 HTML without charset", "ueberblick.html",
       bytes("<html><head><title>\xDC" "berblick</title></head><body><p>Das Caf\xE9 in K\xF6ln an der Stra\xDF" "e "
             "hei\xDF" "t wendrivalt.</p></body></html>"),
       "wendrivalt", "\u00dc" "berblick", Reader::Robot, Outcome::Text, {}, std::nullopt,
       {"caf\u00e9", "K\u00f6ln", "Stra\u00dfe"}},
      {"UTF-8 HTML with a stray byte", "uebersicht.html",
       bytes("<html><head><title>\xC3\x9C" "bersicht</title></head><body><p>Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln "
             "\xFF vom ploddervink.</p></body></html>"),
       "ploddervink", "\u00dc" "bersicht", Reader::Robot, Outcome::Text, {}, std::nullopt, {"K\u00f6ln"}},
      {"KOI8-R text", "ru-koi8.txt", russianManualText(QStringLiteral("зябловитка")), "зябловитка", "ru-koi8.txt",
       Reader::Robot, Outcome::Text, {}, std::nullopt, {"пейджер", "Библиотечные"}},
      {"ISO-8859-7 text", "el-iso8859-7.txt",
       iconvText(QStringLiteral(
                     "Η Θεσσαλονίκη είναι η δεύτερη μεγαλύτερη πόλη της Ελλάδας και το σημαντικότερο λιμάνι του βορρά. "
                     "Χτισμένη στον μυχό του Θερμαϊκού κόλπου, η πόλη έχει μακρά ιστορία που ξεκινά από την εποχή των "
                     "Μακεδόνων βασιλέων. Στους δρόμους της συναντά κανείς βυζαντινές εκκλησίες, ρωμαϊκά ερείπια και "
                     "οθωμανικά λουτρά, δίπλα σε σύγχρονα κτίρια και πολύβουες αγορές. Το καλοκαίρι οι κάτοικοι "
                     "περπατούν στην παραλία μέχρι τον Λευκό Πύργο, ενώ τον χειμώνα γεμίζουν τα καφενεία και τις "
                     "ταβέρνες του κέντρου. Το πανεπιστήμιο της πόλης είναι το μεγαλύτερο της χώρας και χιλιάδες "
                     "φοιτητές ζουν εδώ κάθε χρόνο. Η κουζίνα της περιοχής είναι φημισμένη για τα γλυκά της, όπως η "
                     "μπουγάτσα και τα τρίγωνα, αλλά και για τα φρέσκα ψάρια που φτάνουν κάθε πρωί στο λιμάνι. "
                     "Πολλοί επισκέπτες έρχονται για το φεστιβάλ κινηματογράφου, που γίνεται κάθε φθινόπωρο, και για "
                     "τη διεθνή έκθεση. Από τη Θεσσαλονίκη μπορεί κανείς εύκολα να ταξιδέψει στη Χαλκιδική, στον "
                     "Όλυμπο ή στα μοναστήρια του Άθω, όπου ζει ο σκαλοβρίνθας.\n"),
                 QStringLiteral("ISO-8859-7")),
       "σκαλοβρίνθας", "el-iso8859-7.txt", Reader::Robot, Outcome::Text, {}, std::nullopt,
       {"Θεσσαλονίκη", "μπουγάτσα"}},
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
