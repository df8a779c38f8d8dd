// Reading a large book: an EPUB assembled once from the HTML pages of the
// Python documentation (Debian's python3.11-doc), then metadata and cover,
// and the whole text in reading order.
#include <QBuffer>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "formats/epub/epub.h"
#include "services/zip_archive.h"

namespace {

struct Book {
  // Deleted with its contents when the static book is destroyed at program exit, so the EPUB
  // outlives both benchmarks.
  QTemporaryDir dir;
  QString path;
  // Uncompressed size of the pages that were added, the base for the throughput figure. pages
  // counts the same files, and 0 there makes both benchmarks skip.
  qint64 htmlBytes = 0;
  int pages = 0;
};

Book& book() {
  static Book b = [] {
    Book made;
    made.path = made.dir.filePath("python.epub");
    QStringList files;
    QDirIterator it(QStringLiteral("/usr/share/doc/python3.11/html"), {QStringLiteral("*.html")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    // Directory iteration has no guaranteed order; sorting fixes which page gets which number, and
    // so the reading order, from run to run.
    files.sort();
    QString manifest, spine;
    orvix::services::ZipArchive zip;
    zip.createZipFileAtPath(made.path);
    zip.addDataToZip("application/epub+zip", QStringLiteral("mimetype"), QDateTime());
    zip.addDataToZip("<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>",
                     QStringLiteral("META-INF/container.xml"), QDateTime());
    for (int i = 0; i < files.size(); ++i) {
      QFile f(files[i]);
      // A file that can't be opened gets no member, manifest item or spine entry, so ids may have
      // gaps: if files[1] fails, the book holds p0, p2 and so on.
      if (!f.open(QIODevice::ReadOnly)) continue;
      const QByteArray data = f.readAll();
      made.htmlBytes += data.size();
      const QString name = QStringLiteral("p%1.xhtml").arg(i);
      zip.addDataToZip(data, QStringLiteral("OEBPS/") + name, QDateTime());
      manifest += QStringLiteral("<item id=\"p%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>").arg(i).arg(name);
      spine += QStringLiteral("<itemref idref=\"p%1\"/>").arg(i);
      ++made.pages;
    }
    QImage cover(600, 800, QImage::Format_RGB32);
    cover.fill(Qt::darkBlue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    cover.save(&buffer, "PNG");
    zip.addDataToZip(png, QStringLiteral("OEBPS/cover.png"), QDateTime());
    // Written after the loop because it needs the whole manifest and spine. The two-argument arg()
    // fills both places in one pass, so text inserted for %1 is not searched for %2.
    const QString opf = QStringLiteral(
                            "<package><metadata><dc:title>Python</dc:title><dc:creator opf:role=\"aut\">PSF</dc:creator>"
                            "<meta name=\"cover\" content=\"cover\"/></metadata><manifest>%1<item id=\"cover\" "
                            "href=\"cover.png\" media-type=\"image/png\"/></manifest><spine>%2</spine></package>")
                            .arg(manifest, spine);
    zip.addDataToZip(opf.toUtf8(), QStringLiteral("OEBPS/content.opf"), QDateTime());
    zip.closeFile();
    return made;
  }();
  return b;
}

void BM_MetadataAndCover(benchmark::State& state) {
  Book& b = book();
  if (b.pages == 0) {
    state.SkipWithError("python3.11-doc is not installed");
    return;
  }
  for (auto _ : state) {
    // Made anew in each iteration, since the constructor is what reads the metadata; its
    // destruction is timed too.
    orvix::formats::EPUBParser parser(b.path);
    benchmark::DoNotOptimize(parser.metaData());
    const QImage cover = parser.cover();
    if (cover.isNull()) state.SkipWithError("no cover");
  }
  state.counters["pages"] = b.pages;
}
BENCHMARK(BM_MetadataAndCover)->Unit(benchmark::kMillisecond);

void BM_TextContents(benchmark::State& state) {
  Book& b = book();
  if (b.pages == 0) {
    state.SkipWithError("python3.11-doc is not installed");
    return;
  }
  // Made outside the timed loop, so opening the book and reading its metadata are not counted.
  // With Iterations(1) below, the time is that of the first call on a fresh parser.
  orvix::formats::EPUBParser parser(b.path);
  for (auto _ : state) benchmark::DoNotOptimize(parser.textContents());
  state.SetBytesProcessed(int64_t(state.iterations()) * b.htmlBytes);
}
BENCHMARK(BM_TextContents)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
