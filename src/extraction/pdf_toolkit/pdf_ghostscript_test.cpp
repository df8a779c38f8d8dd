/*
 * Runs the Ghostscript-backed outputs against an installed gs and judges the bytes with two
 * independent readers, qpdf for the file structure and Poppler for text and document information.
 * The tests skip themselves when gs is absent. The failure test changes PATH and the Ghostscript
 * time limit, which belong to the whole process, so it puts both back for whatever runs next.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <poppler-qt6.h>

#include "extraction/pdf_toolkit/pdf_document.h"

namespace orvix::extraction::pdf {
namespace {

QByteArray fixtureData(const char* name) {
  QFile f(QStringLiteral(ORVIX_PDF_FIXTURES "/") + QString::fromLatin1(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs qpdf over the data: its exit code and standard output.
std::pair<int, QByteArray> qpdf(const QByteArray& data, const QStringList& arguments) {
  // The folder and both files in it vanish on return, so out.pdf has to be read into memory before
  // that.
  QTemporaryDir dir;
  const QString path = dir.filePath("in.pdf");
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(data);
  f.close();
  QProcess p;
  // With --qdf the rewritten document goes to out.pdf; other runs such as --check take just the
  // input and answer on standard output.
  p.start("qpdf", QStringList(arguments) << path << (arguments.contains("--qdf") ? QStringList{dir.filePath("out.pdf")}
                                                                                 : QStringList{}));
  // A qpdf that cannot start or outlasts 60 s gives -1, which checks() counts as a failure.
  if (!p.waitForFinished(60000)) return {-1, {}};
  QByteArray out = p.readAllStandardOutput();
  if (arguments.contains("--qdf")) {
    QFile o(dir.filePath("out.pdf"));
    if (o.open(QIODevice::ReadOnly)) out = o.readAll();
  }
  return {p.exitCode(), out};
}

bool checks(const QByteArray& data) {
  const int code = qpdf(data, {"--check"}).first;
  return code == 0 || code == 3;  // 3: warnings only
}

// Looks gs up the same way as the code under test, so a skip here matches its "not installed"
// error.
bool haveGhostscript() { return !QStandardPaths::findExecutable("gs").isEmpty(); }

TEST(PDFGhostscript, PDFAOutputCarriesIdentificationOutputIntentAndAttributes) {
  if (!haveGhostscript()) GTEST_SKIP() << "gs is not installed";
  Error error;
  auto doc = XPDFDocument::withData(fixtureData("tasn1-pages.pdf"), &error);
  ASSERT_TRUE(doc) << error.text.toStdString();
  // Markup characters in an attribute stay text; one that Ghostscript
  // cannot keep is left out, not the others with it.
  doc->setDocumentAttribute("Title", QString::fromUtf8("Report [draft] <a&b> 2024"));
  // The parentheses make postScriptText() refuse this value, so it must be missing from the result
  // while the title and author stay.
  doc->setDocumentAttribute("Keywords", QString::fromUtf8("one (two)"));
  doc->setDocumentAttribute("Author", "Ann Author");
  // Left out because it is not ASCII. The literal is split before the final e, which would
  // otherwise be read as a further digit of the \x9f escape.
  doc->setDocumentAttribute("Subject", QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e"));
  const std::optional<QByteArray> pdfa = doc->PDFADataRepresentation(&error);
  ASSERT_TRUE(pdfa) << error.text.toStdString();
  EXPECT_TRUE(checks(*pdfa));

  // The --qdf form uncompresses the streams, so the XMP packet and the dictionaries can be
  // searched as plain bytes.
  const QByteArray expanded = qpdf(*pdfa, {"--qdf", "--object-streams=disable"}).second;
  // XMP may carry a property as an element or as an attribute in either kind of quote, and all
  // three spellings are accepted.
  EXPECT_TRUE(expanded.contains("<pdfaid:part>2</pdfaid:part>") || expanded.contains("pdfaid:part='2'") ||
              expanded.contains("pdfaid:part=\"2\""));
  // The XML escapes show that this match comes from the XMP packet, since the information
  // dictionary would hold the bare characters.
  EXPECT_TRUE(expanded.contains("Report [draft] &lt;a&amp;b&gt; 2024"));  // in the XMP packet as well
  EXPECT_TRUE(expanded.contains("/OutputIntents"));
  EXPECT_TRUE(expanded.contains("/GTS_PDFA1"));
  EXPECT_TRUE(expanded.contains("/DestOutputProfile"));

  auto reread = Poppler::Document::loadFromData(*pdfa);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->numPages(), doc->pageCount());
  EXPECT_EQ(reread->info("Title"), QString::fromUtf8("Report [draft] <a&b> 2024"));
  EXPECT_TRUE(reread->info("Keywords").isEmpty());
  EXPECT_TRUE(reread->info("Subject").isEmpty());
  EXPECT_EQ(reread->info("Author"), "Ann Author");
  EXPECT_TRUE(reread->page(0)->text(QRectF()).size() > 10);  // the text survives
}

TEST(PDFGhostscript, PDFAFailsClearlyAndRespectsTheTimeLimit) {
  if (!haveGhostscript()) GTEST_SKIP() << "gs is not installed";
  Error error;
  auto doc = XPDFDocument::withData(fixtureData("tasn1-pages.pdf"), &error);
  ASSERT_TRUE(doc);
  // A path without gs: an error, no plain data passed off as PDF/A.
  const QByteArray path = qgetenv("PATH");
  // The code under test searches PATH on each run, so the change takes effect at once.
  qputenv("PATH", "/nonexistent");
  EXPECT_FALSE(doc->PDFADataRepresentation(&error));
  // The sRGB profile is looked for before gs, so getting this message also needs a profile on the
  // machine.
  EXPECT_TRUE(error.text.contains("not installed"));
  // Without gs the filters give the plain data.
  const std::optional<QByteArray> plain = doc->dataRepresentationUsingQuartzFilterCompression(0.5);
  // PATH has to be back before checks(), which starts qpdf through it.
  qputenv("PATH", path);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(checks(*plain));

  // A Ghostscript that hangs is stopped at the time limit.
  QTemporaryDir tools;
  QFile hanging(tools.filePath("gs"));
  ASSERT_TRUE(hanging.open(QIODevice::WriteOnly));
  // With exec the shell turns into sleep, leaving a single process to kill. Its 60 s lie well
  // beyond both the 1 s limit and the 20 s allowed below.
  hanging.write("#!/bin/sh\nexec sleep 60\n");
  hanging.close();
  hanging.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The folder goes first so its gs is found before the installed one; the old PATH stays behind
  // it so that sleep is still found.
  qputenv("PATH", tools.path().toLocal8Bit() + ":" + path);
  XPDFDocument::setGhostscriptTimeLimit(1);
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(doc->PDFADataRepresentation(&error));
  EXPECT_LT(timer.elapsed(), 20000);
  EXPECT_TRUE(error.text.contains("stopped")) << error.text.toStdString();
  XPDFDocument::setGhostscriptTimeLimit(120);
  qputenv("PATH", path);
}

TEST(PDFGhostscript, FilterRecompressesAndDownsamplesImages) {
  if (!haveGhostscript()) GTEST_SKIP() << "gs is not installed";
  // The platform is read when the application object is built, so this must come first for the
  // test to run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps a reference to argc, so the variable must live as long as app.
  int argc = 0;
  QGuiApplication app(argc, nullptr);
  // A photo-like page: a 1200 × 1200 pixel noisy gradient on a 4-inch square.
  QImage image(1200, 1200, QImage::Format_RGB32);
  // The fixed seed gives the same noise on each run, which keeps the size comparison below
  // repeatable.
  QRandomGenerator random(7);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb((x / 5 + int(random.bounded(40))) & 255, (y / 5) & 255, int(random.bounded(256))));
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    // Leaving this block ends the painter and then the writer, which completes the PDF before the
    // buffer is read.
    QPdfWriter writer(&buffer);
    writer.setResolution(300);
    QPainter painter(&writer);
    painter.drawImage(QRect(0, 0, 1200, 1200), image);
  }
  Error error;
  auto doc = XPDFDocument::withData(buffer.data(), &error);
  ASSERT_TRUE(doc) << error.text.toStdString();
  const std::optional<QByteArray> plain = doc->dataRepresentation(PDFWriteOptions{}, &error);
  ASSERT_TRUE(plain);

  // Quality 1.0 becomes a QFactor of 0.15, and 0.1 becomes 0.15 + 0.9 * 2.25 = 2.175, a much
  // coarser quantisation.
  const std::optional<QByteArray> best = doc->dataRepresentationUsingQuartzFilterCompression(1.0);
  const std::optional<QByteArray> small = doc->dataRepresentationUsingQuartzFilterCompression(0.1, 72, 0.0, true);
  const std::optional<QByteArray> subsampled = doc->dataRepresentationUsingQuartzFilterCompression(0.1, 72, 0.0, false);
  ASSERT_TRUE(best && small && subsampled);
  for (const QByteArray* data : {&*best, &*small, &*subsampled}) {
    EXPECT_TRUE(checks(*data));
    // The filter falls back to the plain data when Ghostscript fails, so a difference shows that
    // it really ran.
    EXPECT_NE(*data, *plain);
    EXPECT_TRUE(data->contains("/DCTDecode"));  // recompressed as JPEG
  }
  EXPECT_LT(small->size(), best->size() / 4) << small->size() << " vs " << best->size();
  // 72 dpi over 4 inches: the image is about 288 pixels wide afterwards.
  const QByteArray expanded = qpdf(*small, {"--qdf", "--object-streams=disable"}).second;
  const QRegularExpressionMatch width = QRegularExpression(R"(/Width (\d+))").match(QString::fromLatin1(expanded));
  ASSERT_TRUE(width.hasMatch());
  EXPECT_NEAR(width.captured(1).toInt(), 288, 4);
  // The name is ignored and the plain data comes back; the comparison also relies on two writes of
  // the same document being identical byte for byte.
  EXPECT_EQ(doc->dataRepresentationUsingQuartzFilterNamed("Reduce File Size"), plain);
}

}  // namespace
}  // namespace orvix::extraction::pdf
