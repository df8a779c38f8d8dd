/*
 * Tests print settings, page layout, print jobs, PDF output and file export. The layout tests
 * compare exact rectangles worked out from 612 × 792 paper; the PDF tests have pdfinfo, pdftoppm
 * and qpdf read the output back, so those tools must be installed. Where a callback reports the
 * result, an outcome starts at -1 and becomes 0 or 1, so that "not called yet" differs from
 * "failed". The shared print info and the fault hook outlive a single test, so the tests that set
 * them reset them before they end.
 */
#include "ui/printing/printing.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

namespace orvix::ui {
namespace {

// Returns standard output only. The status is -1 when the program did not end within 60 s or
// crashed, so a test that expects 0 cannot pass on a program that never finished.
QString run(const QString& program, const QStringList& arguments, int* status = nullptr) {
  QProcess process;
  process.start(program, arguments);
  const bool finished = process.waitForFinished(60000);
  if (status) *status = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The label "Pages:" is six characters long. Without such a line the answer is -1, which matches
// no expected count.
int pdfPages(const QString& path) {
  const QString info = run(QStringLiteral("pdfinfo"), {path});
  for (const QString& line : info.split(u'\n'))
    if (line.startsWith(u"Pages:")) return line.mid(6).trimmed().toInt();
  return -1;
}

// The file closes as it goes out of scope, so the bytes are written before another program opens
// the returned path.
QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
  return path;
}

// A widget of the given size with labels down its height.
std::unique_ptr<QWidget> tallView(int width, int height) {
  auto view = std::make_unique<QWidget>();
  view->resize(width, height);
  for (int y = 0; y < height; y += 100) {
    auto* label = new QLabel(QStringLiteral("Line at %1").arg(y), view.get());
    label->move(10, y);
  }
  return view;
}

// Points the temporary folder of the process at a fresh folder for one test.
class TemporaryFolderScope {
 public:
  // Members are built before this body runs, so dir_ is still made in the previous temporary
  // folder.
  TemporaryFolderScope() : old_(qgetenv("TMPDIR")) { qputenv("TMPDIR", dir_.path().toLocal8Bit()); }
  ~TemporaryFolderScope() { qputenv("TMPDIR", old_); }
  QStringList entries() const {
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

 private:
  QTemporaryDir dir_;
  QByteArray old_;
};

// The bounds count from the bottom left corner of the paper. For {10, 20, 580, 740} the right
// margin is 612 − 10 − 580 = 22, the bottom one 20 and the top one 792 − 20 − 740 = 32; the uneven
// numbers would show a swapped top and bottom.
TEST(PrintInfoTest, MarginsFollowTheImageableBounds) {
  struct Case {
    QRectF bounds;
    QMarginsF margins;  // left, top, right, bottom
  } cases[] = {
      {{18, 18, 576, 756}, {18, 18, 18, 18}},
      {{10, 20, 580, 740}, {10, 32, 22, 20}},
      {{0, 0, 612, 792}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bounds.x());
    PrintInfo info;
    ASSERT_EQ(info.paperSize(), QSizeF(612, 792));
    info.setImageablePageBounds(c.bounds);
    info.setMarginsToImageablePageBounds();
    EXPECT_EQ(info.margins(), c.margins);
  }
}

TEST(PrintInfoTest, FactoriesCopyTheSharedSettingsAndLeaveThemUnchanged) {
  PrintInfo shared;
  shared.jobTitle = QStringLiteral("shared");
  PrintInfo::setShared(shared);
  const PrintInfo both = PrintInfo::printInfoPaginatedHorizontal(PrintInfo::Fit, true, PrintInfo::Clip, false);
  EXPECT_EQ(both.horizontalPagination, PrintInfo::Fit);
  EXPECT_EQ(both.verticalPagination, PrintInfo::Clip);
  EXPECT_TRUE(both.horizontallyCentered);
  EXPECT_FALSE(both.verticallyCentered);
  EXPECT_EQ(both.jobTitle, u"shared");
  const PrintInfo vertical = PrintInfo::printInfoPaginatedVertical(PrintInfo::Fit, false);
  EXPECT_EQ(vertical.horizontalPagination, PrintInfo::Auto);
  EXPECT_FALSE(vertical.verticallyCentered);
  EXPECT_EQ(PrintInfo::shared().horizontalPagination, PrintInfo::Auto);
  EXPECT_TRUE(PrintInfo::shared().verticallyCentered);
  // The defaults go back so that later tests do not find this title in the shared settings.
  PrintInfo::setShared(PrintInfo());
}

TEST(PrintLayoutTest, PagesScaleAndCentring) {
  PrintInfo info;
  info.setMargins(QMarginsF(36, 36, 36, 36));  // printable 540 × 720
  // A tall view pages down; the last page holds the rest.
  PrintLayout layout = layoutPages(QSizeF(300, 2000), info);
  ASSERT_EQ(layout.pages.size(), 3);
  EXPECT_EQ(layout.scale, 1.0);
  // Two full pages take 2 × 720 = 1440 of the 2000, which leaves 560. Across, (540 − 300) / 2 =
  // 120 stays free on each side; on the last page (720 − 560) / 2 = 80 stays free above.
  EXPECT_EQ(layout.pages[2].source, QRectF(0, 1440, 300, 560));
  EXPECT_EQ(layout.pages[0].origin, QPointF(120, 0));    // centred across, a full page down
  EXPECT_EQ(layout.pages[2].origin, QPointF(120, 80));  // the short last page centred
  info.verticallyCentered = false;
  EXPECT_EQ(layoutPages(QSizeF(300, 2000), info).pages[2].origin, QPointF(120, 0));

  // Fitted across: a wide view shrinks to the printable width, one column.
  info.horizontalPagination = PrintInfo::Fit;
  // 540 / 1080 gives the scale 0.5, at which the height of 720 takes 360 points and stays on one
  // page.
  layout = layoutPages(QSizeF(1080, 720), info);
  EXPECT_EQ(layout.scale, 0.5);
  ASSERT_EQ(layout.pages.size(), 1);
  EXPECT_EQ(layout.pages[0].source, QRectF(0, 0, 1080, 720));
  // Automatic across: the wide view is tiled.
  info.horizontalPagination = PrintInfo::Auto;
  EXPECT_EQ(layoutPages(QSizeF(1080, 720), info).pages.size(), 2);
  // Clipped down: one page whatever the height.
  info.verticalPagination = PrintInfo::Clip;
  EXPECT_EQ(layoutPages(QSizeF(300, 5000), info).pages.size(), 1);
  // Nothing to lay out.
  EXPECT_TRUE(layoutPages(QSizeF(0, 100), info).pages.isEmpty());
}

TEST(PrintLayoutTest, PagesEndWhereTheViewBreaksThemWithinTheSlice) {
  PrintInfo info;
  info.setMargins(QMarginsF(36, 36, 36, 36));  // printable 540 × 720
  info.verticallyCentered = false;
  struct Case {
    const char* name;
    PageBottomAdjuster adjust;
    QList<double> bottoms;
  };
  const Case cases[] = {
      // Rows of 50: a page holds 14 whole rows (700), the last the rest.
      {"row boundaries", [](double top, double bottom) { return top + std::floor((bottom - top) / 50) * 50; },
       {700, 1400, 1500}},
      // A row taller than a page: no empty page, the slice is cut as usual.
      {"taller than a page", [](double top, double) { return top; }, {720, 1440, 1500}},
      // Beyond the slice: ignored.
      {"beyond the slice", [](double, double bottom) { return bottom + 30; }, {720, 1440, 1500}},
  };
  for (const Case& c : cases) {
    const PrintLayout layout = layoutPages(QSizeF(300, 1500), info, c.adjust);
    QList<double> bottoms;
    for (const PrintedPage& page : layout.pages) bottoms << page.source.bottom();
    EXPECT_EQ(bottoms, c.bottoms) << c.name;
    // Each page has to start where the one before ended, or a strip of the view would be lost or
    // printed twice.
    for (qsizetype i = 1; i < layout.pages.size(); ++i)
      EXPECT_EQ(layout.pages[i].source.top(), layout.pages[i - 1].source.bottom()) << c.name;
  }
}

// A true answer only means that the job was taken on: a view of no size gets one too, and its
// failure reaches the callback later.
TEST(PrintOperationTest, NullViewAnswersNoAndAFailedJobIsReported) {
  EXPECT_FALSE(printOperationWithView(PrintInfo(), nullptr, true, true));
  QWidget empty;
  empty.resize(0, 0);
  int outcome = -1;
  ASSERT_TRUE(printWithoutDialog(&empty, [&](bool printed) { outcome = printed; }));
  EXPECT_EQ(outcome, -1);  // runs from the event loop
  QCoreApplication::processEvents();
  EXPECT_EQ(outcome, 0);
}

// print() returns while its dialog is still open, so the dialog can be found among the window's
// children. Rejecting it runs the callback at once, with no event processing in between.
TEST(PrintOperationTest, PrintDialogIsWindowModalAndCancellingIsReported) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Results"));
  auto* view = new QLabel(QStringLiteral("table"), &window);
  window.show();
  int outcome = -1;
  ASSERT_TRUE(print(view, [&](bool printed) { outcome = printed; }));
  auto* dialog = window.findChild<QPrintDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->printer()->docName(), u"Results");  // the window's title names the job
  EXPECT_EQ(outcome, -1);
  dialog->reject();
  EXPECT_EQ(outcome, 0);
}

TEST(PrintedPDFTest, TallViewPaginatesIntoAValidPDFAndLeavesNoTemporaryFile) {
  // Made before TMPDIR changes, so this folder does not show up among the entries of the scoped
  // one.
  QTemporaryDir out;
  TemporaryFolderScope temporary;
  auto view = tallView(400, 2400);
  PrintInfo info;
  info.setMargins(QMarginsF(36, 36, 36, 36));
  // Guards the check after the call: centring can only be seen to go off if it was on before.
  ASSERT_TRUE(info.verticallyCentered);
  const QByteArray pdf = dataWithPrintedPDF(view.get(), false, info, QStringLiteral("Tall"));
  ASSERT_FALSE(pdf.isEmpty());
  EXPECT_FALSE(info.verticallyCentered);  // the caller's settings changed
  EXPECT_TRUE(temporary.entries().isEmpty()) << temporary.entries().join(u',').toStdString();
  const QString path = writeTemp(out, QStringLiteral("tall.pdf"), pdf);
  EXPECT_EQ(pdfPages(path), 4);  // 2400 / 720 → 4 pages
  // Each page shows its own slice: the grey view fills the first page down
  // to its bottom margin, and the last page only to a third of its height.
  run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("18"), QStringLiteral("-png"), path,
                                   out.filePath(QStringLiteral("page"))});
  const QImage first(out.filePath(QStringLiteral("page-1.png"))), last(out.filePath(QStringLiteral("page-4.png")));
  ASSERT_FALSE(first.isNull() || last.isNull());
  // Samples the middle column at a fraction of the height. At 18 dots per inch a page is 198
  // pixels high with a margin of 9. The last slice is 2400 − 3 × 720 = 240 points, or 60 pixels,
  // so it covers rows 9 to 68: 0.2 (row 39) falls inside and 0.6 (row 118) outside. A centred
  // slice would start at row 69 and fail both checks.
  auto white = [](const QImage& image, double y) {
    return image.pixelColor(image.width() / 2, int(image.height() * y)) == QColor(Qt::white);
  };
  EXPECT_FALSE(white(first, 0.2));
  EXPECT_FALSE(white(first, 0.9));
  EXPECT_FALSE(white(last, 0.2));
  EXPECT_TRUE(white(last, 0.6));
  int status = -1;
  run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &status);
  EXPECT_EQ(status, 0);
}

TEST(PrintedPDFTest, AFailedJobGivesNothingAndLeavesNoTemporaryFile) {
  TemporaryFolderScope temporary;
  auto view = tallView(200, 300);
  QString seen;
  // The hook is given the path of the temporary PDF, and its false makes the job fail; keeping the
  // path lets the test look for that very file afterwards.
  setPrintedPDFFaultHook([&](const QString& path) {
    seen = path;
    return false;
  });
  PrintInfo info;
  const QByteArray pdf = dataWithPrintedPDF(view.get(), false, info);
  // Cleared because the hook refers to seen, which ends with this test.
  setPrintedPDFFaultHook({});
  EXPECT_TRUE(pdf.isEmpty());
  EXPECT_TRUE(seen.endsWith(u"/__orvix_printing_temporary_paginated__.pdf"));
  EXPECT_FALSE(QFile::exists(seen));
  EXPECT_TRUE(temporary.entries().isEmpty());
  EXPECT_TRUE(dataWithPrintedPDF(nullptr).isEmpty());
}

TEST(ViewPDFTest, OnePageOfTheViewsSize) {
  QTemporaryDir out;
  auto view = tallView(300, 1500);
  const QString path = writeTemp(out, QStringLiteral("one.pdf"), dataWithPDF(view.get()));
  EXPECT_EQ(pdfPages(path), 1);
  // One view unit becomes one point, and the height of 1500 stays on a single page instead of
  // being cut.
  EXPECT_TRUE(run(QStringLiteral("pdfinfo"), {path}).contains(u"300 x 1500 pts"));
  QWidget empty;
  empty.resize(0, 10);
  EXPECT_TRUE(dataWithPDF(&empty).isEmpty());
  EXPECT_TRUE(dataWithPDF(nullptr).isEmpty());
}

TEST(ExportTest, ExtensionAddedOnlyWhenMissing) {
  const struct {
    const char* chosen;
    const char* written;
  } cases[] = {
      {"/t/x", "/t/x.pdf"},         {"/t/x.pdf", "/t/x.pdf"}, {"/t/x.PDF", "/t/x.PDF"},
      {"/t/x.Pdf", "/t/x.Pdf"},     {"/t/x.txt", "/t/x.txt.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(exportPDFPath(QString::fromUtf8(c.chosen)), QString::fromUtf8(c.written));
}

TEST(ExportTest, WritesAValidFileAndAFailureKeepsTheOldOne) {
  QTemporaryDir out;
  auto view = tallView(200, 200);
  const QString path = out.filePath(QStringLiteral("view.pdf"));
  ASSERT_TRUE(writePDFOfView(view.get(), path));
  int status = -1;
  run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &status);
  EXPECT_EQ(status, 0);

  const QString existing = writeTemp(out, QStringLiteral("old.pdf"), "old contents");
  QWidget empty;
  empty.resize(0, 0);
  EXPECT_FALSE(writePDFOfView(&empty, existing));
  QFile file(existing);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "old contents");
  EXPECT_FALSE(writePDFOfView(view.get(), out.filePath(QStringLiteral("missing/folder/x.pdf"))));
  // Only the two written files: no temporary file of the save is left behind.
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 2);
}

TEST(ExportTest, SaveDialogOnTheWindowWritesTheChosenFile) {
  QTemporaryDir out;
  QWidget window;
  auto* view = new QLabel(QStringLiteral("export me"), &window);
  view->resize(120, 40);
  window.show();
  int outcome = -1;
  exportPDFWithTitle(view, QStringLiteral("Export"), QStringLiteral("Save"), QStringLiteral("preset"),
                     [&](bool written) { outcome = written; });
  auto* dialog = window.findChild<QFileDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->windowTitle(), u"Export");
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setDirectory(out.path());
  // The name has no extension, so finding report.pdf at the end also shows that it was added.
  dialog->selectFile(out.filePath(QStringLiteral("report")));
  // QFileDialog::accept is protected; through the QDialog base the call is public and, being
  // virtual, still runs the file dialog's version.
  static_cast<QDialog*>(dialog)->accept();  // the dialog's own accept, as its Save button
  // The callback may need several turns of the event loop; the limit of 100 keeps a lost one from
  // hanging the test.
  for (int i = 0; i < 100 && outcome < 0; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(outcome, 1);
  EXPECT_EQ(pdfPages(out.filePath(QStringLiteral("report.pdf"))), 1);
}

TEST(AccessoryTest, SettingsOfTheJobAndAnEmptySummary) {
  PrintingAccessoryViewController controller;
  EXPECT_FALSE(controller.printInfo().has_value());
  QPrinter printer;
  controller.setPrintOperation(&printer);
  EXPECT_TRUE(controller.printInfo().has_value());
  EXPECT_TRUE(controller.localizedSummaryItems().isEmpty());
}

}  // namespace
}  // namespace orvix::ui
