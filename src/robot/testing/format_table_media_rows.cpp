// The format table's media: photos, songs, SVG pictures and fonts, read for
// their metadata and titles.
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "robot/testing/format_table.h"

namespace orvix::robot::format_table {
namespace {

// A small JPEG (ImageMagick) with the metadata exiftool writes from `tags`.
Maker photo(const QStringList& tags) {
  // The tags are copied into the returned maker, which runs no tool until it is called with a
  // path.
  return [=](const QString& path) {
    // convert writes straight to the path and creates no folders, so the parent (photos/ in these
    // rows) has to exist first. Makers that end in writeBytes get this from that function.
    QDir().mkpath(QFileInfo(path).path());
    // convert picks the output format from the extension of the path, so a row has to name its
    // file .jpg to get a JPEG.
    runTool(QStringLiteral("convert"), {"-size", "16x16", "xc:gray", path});
    // exiftool edits the finished picture in place, hence the order of the two runs;
    // -overwrite_original keeps it from leaving a backup copy beside the photo. The arguments pass
    // through no shell, so a value with blanks needs no quoting. A list tag given twice keeps both
    // values: the two -XMP-dc:Subject tags become the expected keywords "kelpforest tidepool".
    runTool(QStringLiteral("exiftool"), QStringList{"-q", "-overwrite_original"} + tags + QStringList{path});
  };
}

// One second of silence encoded by lame (MP3 with ID3v2), flac or oggenc
// (Vorbis comments) with the tags of `arguments`.
Maker song(const QString& encoder, const QStringList& arguments) {
  return [=](const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    // At the 8000 Hz of the header below this makes one second; with two bytes a sample, 16000
    // bytes of sound.
    const quint32 samples = 8000;
    QByteArray wav;
    QDataStream s(&wav, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, while the numbers of a RIFF file are
    // little-endian.
    s.setByteOrder(QDataStream::LittleEndian);
    // writeRawData puts down just these four bytes; the << operator would add a length before a C
    // string and a null after it.
    s.writeRawData("RIFF", 4);
    // The RIFF size counts everything after this field: 4 bytes for WAVE, 24 for the format chunk,
    // 8 for the head of the data chunk and the samples, here 36 + 16000 = 16036.
    s << quint32(36 + samples * 2);
    s.writeRawData("WAVEfmt ", 8);
    // The casts set the width of each field, as << writes as many bytes as the type has. In order:
    // chunk length 16, PCM, one channel, 8000 samples a second, 8000 * 2 = 16000 bytes a second, 2
    // bytes a frame, 16 bits a sample.
    s << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
    s.writeRawData("data", 4);
    s << quint32(samples * 2);
    // Zero is silence in signed 16-bit samples. They are appended past the stream, which works
    // because nothing is streamed after them.
    wav.append(QByteArray(int(samples * 2), '\0'));
    // The folder is deleted when the maker returns; runTool waits for the encoder, so the input
    // lasts as long as it is read.
    QTemporaryDir tmp;
    const QString input = tmp.filePath(QStringLiteral("silence.wav"));
    writeBytes(input, wav);
    // lame takes the output as its second plain argument, the others after -o. --add-id3v2 forces
    // a version 2 tag even where the older one would do.
    if (encoder == QLatin1String("lame")) {
      runTool(encoder, QStringList{"--quiet", "--add-id3v2"} + arguments + QStringList{input, path});
    } else if (encoder == QLatin1String("oggenc")) {
      runTool(encoder, QStringList{"--quiet"} + arguments + QStringList{"-o", path, input});
    } else {
      // Every other name is run with flac's options, so a further encoder needs its own branch.
      runTool(encoder, QStringList{"--silent"} + arguments + QStringList{"-o", path, input});
    }
  };
}

// The word goes in unescaped and must hold no markup characters. It sits in a nested tspan, and
// the group has a title of its own, so the rows check that text is found inside inline elements
// and that the picture's title is the root's.
QByteArray svgPicture(const QByteArray& word) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
         "<title>Svgian title</title><desc>A figure of svgdescwort</desc>"
         "<g><title>a group's own title</title><rect width=\"10\" height=\"10\" fill=\"#336699\"/>"
         "<text x=\"10\" y=\"40\">The figure holds <tspan font-weight=\"bold\">" + word + "</tspan></text></g>"
         "</svg>\n";
}

}  // namespace

// Where a photo has both kinds of metadata, the expected description and author are the XMP
// values, not the EXIF ones. A file without a title of its own is expected under its file name, as
// scan.jpg and lines.svg are.
std::vector<FormatRow> mediaRows() {
  return {
      // Media: metadata only (no body); the word is one of its metadata.
      {"JPEG with XMP and EXIF", "photos/IMG_0042.jpg",
       photo({"-XMP-dc:Title=Lighthouse at Dawn", "-XMP-dc:Description=foghorn over the harbour",
              "-XMP-dc:Subject=kelpforest", "-XMP-dc:Subject=tidepool", "-XMP-dc:Creator=Ottilie Quarry",
              "-XMP-dc:Rights=CC BY Quarry", "-EXIF:ImageDescription=exif description",
              "-EXIF:Artist=Exif Artist", "-EXIF:DateTimeOriginal=2021:05:06 07:08:09"}),
       "kelpforest", "Lighthouse at Dawn", Reader::Helper, Outcome::Text,
       {{PageKey::DESC, "foghorn over the harbour"}, {PageKey::KEYS, "kelpforest tidepool"},
        {PageKey::AUTH, "Ottilie Quarry"}, {PageKey::COPY, "CC BY Quarry"}},
       QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9))},
      // the camera's local time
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
  };
}

}  // namespace orvix::robot::format_table
