// Printing a web view without the dialog, to a PDF file set on the job's
// printer, on a virtual display.
#include "assistants/support_window/web_view_printing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageLayout>
#include <QProcess>
#include <QPrinter>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <memory>
#include <optional>
#include <poppler-qt6.h>

#include "testing/wait_until.h"

namespace orvix::assistants {
namespace {

QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) process.kill(), process.waitForFinished();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The left edge, in points, of the first word on the PDF's first page.
double leftOfFirstWord(const QString& pdf) {
  const QRegularExpressionMatch word =
      QRegularExpression(QStringLiteral("<word xMin=\"([0-9.]+)\"")).match(run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
  return word.hasMatch() ? word.captured(1).toDouble() : -1;
}

// A shown view with the markup loaded.
bool showMarkup(QWebEngineView& view, const QString& html) {
  bool loaded = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  view.setHtml(html);
  view.resize(400, 300);
  view.show();
  return orvix::testing::waitUntilProcessingEvents([&] { return loaded; }, std::chrono::seconds(60));
}

TEST(WebViewPrinting, WithoutTheDialogThePagePrintsToThePrinter) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
  QString jobName;
  QMarginsF jobMargins;
  setWebViewPrinterHook([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    jobName = printer.docName();
    jobMargins = printer.pageLayout().margins(QPageLayout::Point);
  });
  QWebEngineView view;
  bool loaded = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  view.setHtml(QStringLiteral(
      "<html><head><title>Printed page</title></head><body style='margin:0'><p>Printed words</p></body></html>"));
  view.resize(400, 300);
  view.show();
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return loaded; }, std::chrono::seconds(60)));
  std::optional<bool> printed;
  ASSERT_TRUE(printWithoutDialog(&view, [&](bool ok) { printed = ok; }));
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return printed.has_value(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(*printed);
  EXPECT_EQ(jobName, QStringLiteral("Printed page"));
  QFile file(pdf);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.read(5).startsWith("%PDF"));
  // The printer's own margins, not none: the page's words start inside
  // them, although the page itself has no margin.
  const QMarginsF printerMargins = QPrinter(QPrinter::HighResolution).pageLayout().margins(QPageLayout::Point);
  ASSERT_GT(printerMargins.left(), 0);
  EXPECT_EQ(jobMargins, printerMargins);
  EXPECT_GE(leftOfFirstWord(pdf), printerMargins.left() - 0.5);
  EXPECT_FALSE(printWithoutDialog(nullptr));
  EXPECT_FALSE(print(nullptr));
  setWebViewPrinterHook({});
}

// Two prints asked for at once (the second while the first runs) give two
// files, each the page as text over its pages: the second waits for the
// first instead of being dropped.
TEST(WebViewPrinting, ASecondPrintWaitsForTheFirstAndBothWriteTheirFile) {
  QTemporaryDir dir;
  QStringList files;
  setWebViewPrinterHook([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    files << dir.filePath(QStringLiteral("page%1.pdf").arg(files.size() + 1));
    printer.setOutputFileName(files.last());
  });
  QWebEngineView view;
  bool loaded = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  QString html = QStringLiteral("<html><head><title>Long page</title></head><body><p>Firstline words</p>");
  for (int i = 0; i < 150; ++i) html += QStringLiteral("<p>Paragraph %1 of the long page</p>").arg(i);
  html += QStringLiteral("<p>Lastline words</p></body></html>");
  view.setHtml(html);
  view.resize(400, 300);
  view.show();
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return loaded; }, std::chrono::seconds(60)));
  QList<bool> outcomes;
  ASSERT_TRUE(printWithoutDialog(&view, [&](bool ok) { outcomes << ok; }));
  ASSERT_TRUE(printWithoutDialog(&view, [&](bool ok) { outcomes << ok; }));
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return outcomes.size() == 2; }, std::chrono::seconds(60)))
      << outcomes.size() << " of 2 prints ended";
  EXPECT_EQ(outcomes, (QList<bool>{true, true}));
  ASSERT_EQ(files.size(), 2);
  for (const QString& pdf : files) {
    SCOPED_TRACE(pdf.toStdString());
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll().trimmed().endsWith("%%EOF")) << "no whole file written";
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printed.contains(QLatin1String("Firstline words")) && printed.contains(QLatin1String("Lastline words")))
        << printed.left(400).toStdString();
    EXPECT_GE(printed.count(u'\f'), 2) << "one page per form feed";
  }
  setWebViewPrinterHook({});
}

// A page busy in its own script that then leaves for another page never
// answers the print's preparation: the print fails within its wait and the
// user is told; a print queued behind it ends too, and so does the wait
// for the view's prints (a closed window waits on it before it goes).
TEST(WebViewPrinting, APageThatNeverGetsReadyFailsItsPrintAndSaysSo) {
  QTemporaryDir dir;
  QStringList files;
  setWebViewPrinterHook([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    files << dir.filePath(QStringLiteral("busy%1.pdf").arg(files.size() + 1));
    printer.setOutputFileName(files.last());
  });
  QWebEngineView view;
  ASSERT_TRUE(showMarkup(view, QStringLiteral("<html><head><title>Busy page</title></head><body><p>Busy words</p></body></html>")));
  // Busy for a minute, then off to another page: the print's script waits
  // behind this one.
  view.page()->runJavaScript(QStringLiteral(
      "var t=Date.now(); while(Date.now()-t<60000){} location.href='data:text/html,<p>Elsewhere</p>'; true"));
  QList<bool> outcomes;
  ASSERT_TRUE(printWithoutDialog(&view, [&](bool ok) { outcomes << ok; }));
  ASSERT_TRUE(printWithoutDialog(&view, [&](bool ok) { outcomes << ok; }));
  bool idle = false;
  afterPrinting(&view, &view, [&] { idle = true; });
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return outcomes.size() == 2 && idle; },
                                                        std::chrono::seconds(50)))
      << outcomes.size() << " of 2 prints ended";
  EXPECT_EQ(outcomes, (QList<bool>{false, false}));
  EXPECT_FALSE(isPrinting(&view));
  QMessageBox* said = nullptr;
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("printFailed") && w->isVisible()) said = qobject_cast<QMessageBox*>(w);
    return said != nullptr;
  })) << "the user was not told";
  EXPECT_TRUE(said->text().contains(QLatin1String("Busy page"))) << said->text().toStdString();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("printFailed")) w->close();
  for (const QString& file : files) EXPECT_FALSE(QFileInfo(file).size() > 0) << file.toStdString();
  setWebViewPrinterHook({});
}

// A page that navigates while the engine makes its PDF: its own print
// handler, the first time only, changes its words and starts a reload that
// it stops at once (so the page is no longer loading when the PDF is done).
// That PDF may show whatever the view had meanwhile, so it is dropped and
// the page, still the one asked for, printed again: the file holds the
// second print's words.
TEST(WebViewPrinting, APageThatNavigatesWhileItsPDFIsMadeIsPrintedAgain) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("moved.pdf"));
  setWebViewPrinterHook([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
  });
  const QString page = dir.filePath(QStringLiteral("moving.html"));
  {
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><head><title>Moving page</title><script>var prints = 0;"
               "addEventListener('beforeprint', function () { prints++;"
               " document.getElementById('w').textContent = prints == 1 ? 'Stalequill words' : 'Freshquill words';"
               " if (prints == 1) { location.reload(); window.stop(); } });</script></head>"
               "<body><p id='w'>Screen words</p></body></html>");
  }
  QWebEngineView view;
  bool loaded = false;
  int navigations = 0;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  QObject::connect(view.page(), &QWebEnginePage::loadStarted, [&] { ++navigations; });
  view.load(QUrl::fromLocalFile(page));
  view.resize(400, 300);
  view.show();
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return loaded; }, std::chrono::seconds(60)));
  const int before = navigations;
  std::optional<bool> printed;
  ASSERT_TRUE(printWithoutDialog(&view, [&](bool ok) { printed = ok; }));
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return printed.has_value(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(*printed);
  // The page did navigate while it was printed, as the case needs.
  EXPECT_GT(navigations, before) << "the page never navigated";
  const QString words = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
  EXPECT_TRUE(words.contains(QLatin1String("Freshquill words"))) << "printed: \"" << words.toStdString() << "\"";
  EXPECT_FALSE(words.contains(QLatin1String("Stalequill"))) << "the PDF made while the page navigated was printed";
  setWebViewPrinterHook({});
}

// A real printer gets the engine's PDF drawn on it: every page, where the
// engine put it (inside its margins), as drawing and not as pictures.
// A PDF printer stands for the printer: it records what was drawn.
TEST(WebViewPrinting, PDFPagesAreDrawnOnThePrinterAsDrawingNotPictures) {
  QWebEngineView view;
  QString html = QStringLiteral("<html><head><title>Drawn page</title></head><body>"
                                "<h1>Drawn heading</h1><svg width='200' height='60'><rect width='200' height='60' fill='#000'/></svg>");
  for (int i = 0; i < 120; ++i) html += QStringLiteral("<p>Paragraph %1 of the drawn page</p>").arg(i);
  ASSERT_TRUE(showMarkup(view, html + QStringLiteral("</body></html>")));
  const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(40, 50, 40, 50), QPageLayout::Point);
  auto engine = std::make_shared<std::optional<QByteArray>>();
  view.page()->printToPdf([engine](const QByteArray& pdf) { *engine = pdf; }, layout);
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return engine->has_value(); }, std::chrono::seconds(60)));
  ASSERT_TRUE((*engine)->startsWith("%PDF"));

  QTemporaryDir dir;
  const QString printed = dir.filePath(QStringLiteral("printed.pdf"));
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printed);
    printer.setPageLayout(layout);
    ASSERT_TRUE(drawPDFOnPrinter(**engine, printer));
  }
  const std::unique_ptr<Poppler::Document> source = Poppler::Document::loadFromData(**engine);
  const std::unique_ptr<Poppler::Document> drawn = Poppler::Document::load(printed);
  ASSERT_TRUE(source && drawn);
  ASSERT_GE(source->numPages(), 2);
  EXPECT_EQ(drawn->numPages(), source->numPages());
  // No pictures: the drawn PDF holds no image.
  const QStringList images = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), printed}).split(u'\n', Qt::SkipEmptyParts);
  EXPECT_EQ(images.size(), 2) << "images in the printed pages:\n" << images.join(u'\n').toStdString();
  // Each page looks like the engine's: the same ink in the same place.
  for (int i = 0; i < source->numPages(); ++i) {
    SCOPED_TRACE(i);
    const std::unique_ptr<Poppler::Page> a(source->page(i)), b(drawn->page(i));
    ASSERT_TRUE(a && b);
    // The same paper (the printer keeps whole points).
    EXPECT_NEAR(a->pageSizeF().width(), b->pageSizeF().width(), 1);
    EXPECT_NEAR(a->pageSizeF().height(), b->pageSizeF().height(), 1);
    const QImage ia = a->renderToImage(36, 36).convertToFormat(QImage::Format_Grayscale8);
    const QImage ib = b->renderToImage(36, 36).convertToFormat(QImage::Format_Grayscale8);
    // The ink's bounds and the rows that hold ink (the lines of text) are
    // the same: text drawn as shapes differs from text in fonts by a pixel
    // here and there only, a page moved or scaled everywhere.
    const int width = std::min(ia.width(), ib.width()), height = std::min(ia.height(), ib.height());
    const auto ink = [&](const QImage& image, QRect* bounds, QList<bool>* rows) {
      for (int y = 0; y < height; ++y) {
        bool inked = false;
        for (int x = 0; x < width; ++x)
          if (image.constScanLine(y)[x] < 128) {
            inked = true;
            *bounds |= QRect(x, y, 1, 1);
          }
        rows->append(inked);
      }
    };
    QRect boundsA, boundsB;
    QList<bool> rowsA, rowsB;
    ink(ia, &boundsA, &rowsA);
    ink(ib, &boundsB, &rowsB);
    ASSERT_FALSE(boundsA.isEmpty());
    for (const auto& [edgeA, edgeB] : {std::pair{boundsA.left(), boundsB.left()}, {boundsA.top(), boundsB.top()},
                                       {boundsA.right(), boundsB.right()}, {boundsA.bottom(), boundsB.bottom()}})
      EXPECT_NEAR(edgeA, edgeB, 2) << "ink bounds " << boundsA.x() << "," << boundsA.y() << " " << boundsA.width() << "x"
                                   << boundsA.height() << " on the engine's page, " << boundsB.x() << "," << boundsB.y()
                                   << " " << boundsB.width() << "x" << boundsB.height() << " printed";
    // The lines: runs of inked rows, each where the engine put it.
    const auto lines = [](const QList<bool>& rows) {
      QList<int> middles;
      for (int y = 0; y < rows.size(); ++y) {
        if (!rows[y] || (y > 0 && rows[y - 1])) continue;
        int end = y;
        while (end + 1 < rows.size() && rows[end + 1]) ++end;
        middles << (y + end) / 2;
      }
      return middles;
    };
    const QList<int> linesA = lines(rowsA), linesB = lines(rowsB);
    ASSERT_EQ(linesA.size(), linesB.size());
    for (int l = 0; l < linesA.size(); ++l) EXPECT_NEAR(linesA[l], linesB[l], 2) << "line " << l;
  }
  // Bytes that are no PDF: nothing printed.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath(QStringLiteral("none.pdf")));
  EXPECT_FALSE(drawPDFOnPrinter(QByteArrayLiteral("not a PDF"), printer));
}

}  // namespace
}  // namespace orvix::assistants
