// Simplified printing of views: print settings with pagination and
// centring, margins that match the printer's imageable area, print jobs run
// window-modally on a view's window, a view's content as PDF (one page, or
// paginated through a silent print job), and export of a view as a PDF file
// chosen in a save dialog.
//
//   PrintInfo info = PrintInfo::printInfoPaginatedHorizontal(PrintInfo::Fit, true);
//   info.setMarginsToImageablePageBounds();
//   QByteArray pdf = dataWithPrintedPDF(view, info);
//
// Lengths are in points (1/72 inch). Imageable bounds keep the printing
// convention of a bottom-left origin: (x, y) is the lower-left corner of the
// printable rectangle on the paper.
//
// Every failure is reported: the functions answer false or an empty result
// and log an "ERROR: " line; print jobs call their completion handler with
// the outcome. A paginated PDF is printed into a private temporary folder
// (mode 0700) that is removed whatever happens; exports are written through
// AtomicFile, so an existing file is replaced only by a complete one.
//
// Main thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMarginsF>
#include <QPageLayout>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QPainter;
class QPrinter;
class QWidget;

namespace orvix::ui {

class PrintInfo {
 public:
  enum Pagination { Auto, Fit, Clip };

  // US Letter, portrait, no margins, imageable bounds = the whole paper,
  // automatic pagination, centred both ways.
  PrintInfo();

  // The process-wide settings the factories copy; setShared replaces them.
  static PrintInfo shared();
  static void setShared(const PrintInfo& info);

  // Copies of the shared settings (which stay unchanged).
  static PrintInfo printInfoPaginatedHorizontal(Pagination horizontal, bool centered);
  static PrintInfo printInfoPaginatedVertical(Pagination vertical, bool centered);
  static PrintInfo printInfoPaginatedHorizontal(Pagination horizontal, bool horizontallyCentered, Pagination vertical,
                                                bool verticallyCentered);

  // Margins from the imageable bounds (x, y, w, h) and the paper (W, H):
  // left x, right W − (x + w), top H − (y + h), bottom y.
  void setMarginsToImageablePageBounds();

  QSizeF paperSize() const;  // points
  void setPaperSize(const QSizeF& points);
  QMarginsF margins() const { return layout_.margins(QPageLayout::Point); }
  void setMargins(const QMarginsF& points);
  QRectF imageablePageBounds() const { return imageable_; }
  void setImageablePageBounds(const QRectF& bounds) { imageable_ = bounds; }
  // The imageable bounds of a printer: its paper less its device's
  // smallest margins.
  static QRectF imageablePageBoundsOfPrinter(const QPrinter& printer);
  QPageLayout pageLayout() const { return layout_; }
  void setPageLayout(const QPageLayout& layout);

  Pagination horizontalPagination = Auto;
  Pagination verticalPagination = Auto;
  bool horizontallyCentered = true;
  bool verticallyCentered = true;
  QString jobTitle;

 private:
  QPageLayout layout_;
  QRectF imageable_;
};

// How a view is laid out on pages: the scale and the source rectangle of
// every page (in view coordinates) with its place in the page's printable
// rectangle (in points). Pure arithmetic, tested without a printer.
struct PrintedPage {
  QRectF source;      // the part of the view on this page
  QPointF origin;     // where its top-left corner goes, relative to the printable rectangle
};
struct PrintLayout {
  double scale = 1.0;
  QList<PrintedPage> pages;
};
PrintLayout layoutPages(const QSizeF& viewSize, const PrintInfo& info);
// The same with page breaks chosen by the view: a page that would end at
// `bottom` (view coordinates) ends at adjustBottom(top, bottom) instead when
// that lies between top and bottom (so a page never comes out empty).
using PageBottomAdjuster = std::function<double(double top, double bottom)>;
PrintLayout layoutPages(const QSizeF& viewSize, const PrintInfo& info, const PageBottomAdjuster& adjustBottom);

// A view whose printout differs from its look on screen: a table prints all
// its rows, not the visible ones, in a paper look, and breaks pages between
// rows. Print jobs and PDFs of a QWidget that also implements this use it
// instead of drawing the widget.
class PrintableView {
 public:
  virtual ~PrintableView() = default;
  // The size of the whole printout in the view's points.
  virtual QSizeF printedSize() const = 0;
  // Draws the part `source` of the printout with source's top-left corner
  // at the painter's origin.
  virtual void drawPrintedRect(QPainter& painter, const QRectF& source) = 0;
  // Where a page that would end at `bottom` should end instead.
  virtual double adjustPrintedPageBottom(double /*top*/, double bottom) const { return bottom; }
  // The view's own print settings; none: the shared ones.
  virtual std::optional<PrintInfo> viewPrintInfo() const { return std::nullopt; }
};

// The outcome of a print job (true: printed).
using PrintCompletion = std::function<void(bool printed)>;

// Starts `run` from the event loop (the caller gets its answer first), or,
// with the print dialog, shows the dialog for `printer` window-modally on
// the view's window and runs once the user confirms; a cancelled dialog
// gives `completion` false. Shared by every print job of a view.
void runPrintJob(QPrinter* printer, QWidget* view, bool printPanel, std::function<void()> run,
                 PrintCompletion completion);

// Print jobs for a view with the receiver's settings. False for a null view
// (nothing shown). Otherwise the job starts: with the print dialog it is
// shown window-modally on the view's window and the job prints when the
// user confirms; the answer is true at once and the outcome reaches the
// handler (and a failure is logged).
bool printOperationWithView(const PrintInfo& info, QWidget* view, bool printPanel, bool progressPanel,
                            PrintCompletion completion = {});
inline bool printOperationWithView(const PrintInfo& info, QWidget* view, PrintCompletion completion = {}) {
  return printOperationWithView(info, view, true, true, std::move(completion));
}

// The settings a view prints with: the view's own when it carries them in
// the property "orvixPrintInfo" (a PrintInfo in a QVariant), else those of a
// printable view, else a copy of the shared ones; the job title is the
// window's title.
PrintInfo printInfo(const QWidget* view);
void setPrintInfo(QWidget* view, const PrintInfo& info);
QString printJobTitle(const QWidget* view);
// With the print dialog; without it (progress only).
bool print(QWidget* view, PrintCompletion completion = {});
bool printWithoutDialog(QWidget* view, PrintCompletion completion = {});

// One page exactly the view's size with the view drawn on it. Empty for a
// null view or one without area.
QByteArray dataWithPDF(QWidget* view);
// Paginated PDF through a silent print job. The settings given stop
// centring vertically (the caller's object changes). Empty on failure.
QByteArray dataWithPrintedPDF(QWidget* view);
QByteArray dataWithPrintedPDF(QWidget* view, bool showingProgressPanel);
QByteArray dataWithPrintedPDF(QWidget* view, bool showingProgressPanel, PrintInfo& info);
QByteArray dataWithPrintedPDF(QWidget* view, bool showingProgressPanel, PrintInfo& info, const QString& jobTitle);
// The file name of the paginated job's output inside its private folder.
inline constexpr const char* PaginatedPDFTemporaryName = "__orvix_printing_temporary_paginated__.pdf";
// For tests: called with the output file after the job has painted; false
// makes the job fail there.
void setPrintedPDFFaultHook(std::function<bool(const QString& path)> hook);

// The path an export writes: "pdf" appended unless the chosen name already
// ends in ".pdf" in any letter case.
QString exportPDFPath(const QString& chosenPath);
// Writes the view's one-page PDF to the path through AtomicFile. False (and
// logged) when the view gives no PDF or the file cannot be written; an
// existing file is then left as it was.
bool writePDFOfView(QWidget* view, const QString& path);
// A save dialog (title, prompt, type "pdf", name preset when given) as a
// sheet on the view's window; on confirmation the PDF is written to the
// chosen path (extended when needed) from the event loop, and a failure
// beeps and is logged. The handler, when given, gets the outcome (not
// called when the user cancels).
void exportPDFWithTitle(QWidget* view, const QString& title, const QString& prompt, const QString& name,
                        PrintCompletion completion = {});

// The controller of a print dialog's accessory: the job and the document
// view it prints; the summary is always empty.
class PrintingAccessoryViewController {
 public:
  QPrinter* printOperation() const { return printOperation_; }
  void setPrintOperation(QPrinter* printer) { printOperation_ = printer; }
  QWidget* documentView() const { return docView_; }
  void setDocumentView(QWidget* view) { docView_ = view; }
  // The job's page layout, none without a job.
  std::optional<QPageLayout> printInfo() const;
  QList<QPair<QString, QString>> localizedSummaryItems() const { return {}; }

 private:
  QPrinter* printOperation_ = nullptr;
  QPointer<QWidget> docView_;
};

}  // namespace orvix::ui

Q_DECLARE_METATYPE(orvix::ui::PrintInfo)
