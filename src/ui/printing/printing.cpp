/*
 * Lays a view's content out on pages and paints it on a printer, into PDF data or into an exported
 * file. Print jobs and paginated PDFs share one path: printView asks layoutPages for a scale and
 * source rectangles, and paintPages draws each of them through drawViewRect. The one-page PDF
 * skips the layout and draws the whole view at once. Jobs start from the event loop and report
 * through a completion handler, while the PDF functions return their bytes directly. Settings come
 * from one static PrintInfo unless a view carries its own.
 */
#include "ui/printing/printing.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include "platform/atomic_file.h"
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <memory>

#include "platform/log.h"
#include "text/paths.h"
#include "ui/menus/file_panels.h"

namespace orvix::ui {

namespace {

const char* const PrintInfoProperty = "orvixPrintInfo";

// Built on the first call and handed out by reference, so setShared writes into the same object
// that shared copies from.
PrintInfo& sharedInfo() {
  static PrintInfo info;
  return info;
}

// Empty until a hook is set. Callers must test it first, because calling an empty std::function
// throws.
std::function<bool(const QString&)>& faultHook() {
  static std::function<bool(const QString&)> hook;
  return hook;
}

// PrintableView is not related to QWidget, so this casts across to a sibling base of the same
// object. It gives null for an ordinary widget.
PrintableView* printableView(QWidget* view) { return dynamic_cast<PrintableView*>(view); }

// The size of what a view prints: a printable view's printout, else the widget.
QSizeF printedSizeOf(QWidget* view) {
  if (PrintableView* printable = printableView(view)) return printable->printedSize();
  return QSizeF(view->size());
}

// Draws the part source of what the view prints with source's top-left
// corner at the painter's origin, clipped to source.
void drawViewRect(QPainter& painter, QWidget* view, const QRectF& source) {
  // Intersecting keeps a clip the painter already has. The rectangle is set before the translation
  // below, while the origin is still the corner of source.
  painter.setClipRect(QRectF(QPointF(0, 0), source.size()), Qt::IntersectClip);
  if (PrintableView* printable = printableView(view)) {
    printable->drawPrintedRect(painter, source);
    return;
  }
  // QWidget::render works in whole pixels, so the source is grown outwards: 10.4 to 20.2 becomes
  // 10 to 21. The clip above cuts off the surplus.
  const QRect aligned = source.toAlignedRect();
  painter.translate(-aligned.topLeft());
  // render puts the region's corner at the offset given, and the translation takes the same offset
  // away, so that corner lands on the origin.
  view->render(&painter, aligned.topLeft(), QRegion(aligned), QWidget::DrawWindowBackground | QWidget::DrawChildren);
}

// Paints the pages of the layout on a started painter whose device is a
// printer or PDF writer; units become points at the printable rectangle.
// False when the device refuses a new page.
bool paintPages(QPainter& painter, QPagedPaintDevice& device, QWidget* view, const PrintLayout& layout,
                QProgressDialog* progress) {
  // Device dots per point: 600 dpi gives about 8.33, and a printer set to 72 dpi gives 1.
  const double toDevice = device.logicalDpiX() / 72.0;
  for (qsizetype i = 0; i < layout.pages.size(); ++i) {
    // Starting the painter has already opened the first page, so a new one is asked for only
    // between pages. Asking after each page would leave a blank one at the end.
    if (i > 0 && !device.newPage()) return false;
    if (progress) progress->setValue(int(i));
    const PrintedPage& page = layout.pages[i];
    // Saving and restoring also drops the clip that drawViewRect sets. Without it the clips would
    // intersect from page to page, and the transforms would pile up.
    painter.save();
    painter.scale(toDevice, toDevice);
    // Comes between the two scalings because the origin is in points on paper. With a layout scale
    // of 0.5, an origin of 36 still means 36 points, not 18.
    painter.translate(page.origin);
    painter.scale(layout.scale, layout.scale);
    drawViewRect(painter, view, page.source);
    painter.restore();
  }
  if (progress) progress->setValue(int(layout.pages.size()));
  return true;
}

// Prints the view on a configured printer; the outcome.
bool printView(QPrinter& printer, QWidget* view, const PrintInfo& info, bool progressPanel) {
  // Stays empty for an ordinary widget, and layoutPages then cuts equal slices. The captured
  // pointer is used only during the layoutPages call below.
  PageBottomAdjuster adjuster;
  if (const PrintableView* printable = printableView(view))
    adjuster = [printable](double top, double bottom) { return printable->adjustPrintedPageBottom(top, bottom); };
  const PrintLayout layout = layoutPages(printedSizeOf(view), info, adjuster);
  // Checked before the painter begins, so a view without area starts no job on the printer.
  if (layout.pages.isEmpty()) {
    logError(QStringLiteral("Nothing to print: the view has no area"));
    return false;
  }
  std::unique_ptr<QProgressDialog> progress;
  if (progressPanel) {
    // The null text for the cancel button leaves the dialog without one.
    progress = std::make_unique<QProgressDialog>(QObject::tr("Printing…"), QString(), 0, int(layout.pages.size()),
                                                 view->window());
    progress->setWindowModality(Qt::WindowModal);
    // Shows the panel at once; by default QProgressDialog waits to see whether the work takes
    // long.
    progress->setMinimumDuration(0);
  }
  QPainter painter;
  if (!painter.begin(&printer)) {
    logError(QStringLiteral("Cannot start printing \"%1\"").arg(printer.docName()));
    return false;
  }
  const bool painted = paintPages(painter, printer, view, layout, progress.get());
  // The painter is ended even after a failed page, and the printer's state is read only
  // afterwards, because ending can bring up an error of its own.
  const bool ended = painter.end();
  if (!painted || !ended || printer.printerState() == QPrinter::Error) {
    logError(QStringLiteral("Printing \"%1\" failed").arg(printer.docName()));
    return false;
  }
  return true;
}

void configure(QPrinter& printer, const PrintInfo& info, const QString& title) {
  printer.setPageLayout(info.pageLayout());
  // Must follow setPageLayout, whose layout carries the full-page mode that PrintInfo keeps.
  // Turning it off puts the painter's origin at the corner inside the margins, which is where
  // paintPages counts page origins from.
  printer.setFullPage(false);
  printer.setDocName(title);
}

}  // namespace

// --- PrintInfo ---------------------------------------------------------------------

PrintInfo::PrintInfo()
    : layout_(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point) {
  layout_.setMode(QPageLayout::FullPageMode);
  // Needs layout_ to be set already. For Letter this gives 612 by 792 points.
  imageable_ = QRectF(QPointF(0, 0), paperSize());
}

PrintInfo PrintInfo::shared() { return sharedInfo(); }
void PrintInfo::setShared(const PrintInfo& info) { sharedInfo() = info; }

PrintInfo PrintInfo::printInfoPaginatedHorizontal(Pagination horizontal, bool centered) {
  PrintInfo info = shared();
  info.horizontalPagination = horizontal;
  info.horizontallyCentered = centered;
  return info;
}

PrintInfo PrintInfo::printInfoPaginatedVertical(Pagination vertical, bool centered) {
  PrintInfo info = shared();
  info.verticalPagination = vertical;
  info.verticallyCentered = centered;
  return info;
}

PrintInfo PrintInfo::printInfoPaginatedHorizontal(Pagination horizontal, bool horizontallyCentered,
                                                  Pagination vertical, bool verticallyCentered) {
  PrintInfo info = shared();
  info.horizontalPagination = horizontal;
  info.verticalPagination = vertical;
  info.horizontallyCentered = horizontallyCentered;
  info.verticallyCentered = verticallyCentered;
  return info;
}

// Takes the orientation into account but not the margins: Letter in landscape gives 792 by 612.
QSizeF PrintInfo::paperSize() const { return layout_.fullRect(QPageLayout::Point).size(); }

void PrintInfo::setPaperSize(const QSizeF& points) {
  // The second argument is the smallest margins allowed, here none. imageable_ keeps its earlier
  // bounds, so set new ones before deriving margins from them for the new paper.
  layout_.setPageSize(QPageSize(points, QPageSize::Point), QMarginsF(0, 0, 0, 0));
}

void PrintInfo::setMargins(const QMarginsF& points) {
  // setMargins reads its numbers in the layout's current units. A layout taken over by
  // setPageLayout may be in millimetres, where 36 would mean 36 mm instead of half an inch.
  layout_.setUnits(QPageLayout::Point);
  layout_.setMargins(points);
}

void PrintInfo::setPageLayout(const QPageLayout& layout) {
  layout_ = layout;
  layout_.setMode(QPageLayout::FullPageMode);  // margins may lie outside the device's minimum
}

void PrintInfo::setMarginsToImageablePageBounds() {
  const QSizeF paper = paperSize();
  const QRectF b = imageable_;
  // The arguments go left, top, right, bottom. On 612 by 792 paper, bounds at (18, 40) sized 570
  // by 732 give left 18, top 792 − 772 = 20, right 612 − 588 = 24 and bottom 40.
  setMargins(QMarginsF(b.x(), paper.height() - (b.y() + b.height()), paper.width() - (b.x() + b.width()), b.y()));
}

QRectF PrintInfo::imageablePageBoundsOfPrinter(const QPrinter& printer) {
  const QPageLayout layout = printer.pageLayout();
  const QSizeF paper = layout.fullRect(QPageLayout::Point).size();
  QPageLayout units = layout;
  // minimumMargins answers in the layout's own units, so a copy is switched to points first.
  units.setUnits(QPageLayout::Point);
  const QMarginsF m = units.minimumMargins();
  // y is the bottom margin, not the top one, because the origin is the lower-left corner of the
  // paper.
  return QRectF(m.left(), m.bottom(), paper.width() - m.left() - m.right(), paper.height() - m.top() - m.bottom());
}

// --- Page layout -------------------------------------------------------------------

PrintLayout layoutPages(const QSizeF& viewSize, const PrintInfo& info) { return layoutPages(viewSize, info, {}); }

// Cuts the view into bands from top to bottom and each band into columns. For a view of 1000 by
// 2000 on Letter without margins, fitted horizontally, the scale is 0.612 and a page holds 1000 by
// about 1294 of the view. That gives two pages, 0 to 1294 and 1294 to 2000.
PrintLayout layoutPages(const QSizeF& viewSize, const PrintInfo& info, const PageBottomAdjuster& adjustBottom) {
  PrintLayout result;
  const QPageLayout page = info.pageLayout();
  // The margins are taken off by hand because paintRect ignores them in full-page mode.
  const QRectF printable = page.fullRect(QPageLayout::Point).marginsRemoved(page.margins(QPageLayout::Point));
  const double pw = printable.width(), ph = printable.height();
  const double w = viewSize.width(), h = viewSize.height();
  // An empty page list means that nothing can be printed. Returning here also keeps zero out of
  // the divisions below.
  if (w <= 0 || h <= 0 || pw <= 0 || ph <= 0) return result;

  // Fitting only shrinks: a view smaller than the page stays at 1. One scale serves both
  // directions, so the tighter one decides and the proportions hold.
  double scale = 1.0;
  if (info.horizontalPagination == PrintInfo::Fit && w > pw) scale = std::min(scale, pw / w);
  if (info.verticalPagination == PrintInfo::Fit && h > ph) scale = std::min(scale, ph / h);
  result.scale = scale;

  // How much of the view one page holds, in view coordinates. At a scale of 0.5, 612 points of
  // paper take 1224 of the view.
  const double sliceW = pw / scale, sliceH = ph / scale;
  // A slice within a thousandth of a point of the end is not a page of its own.
  constexpr double Slack = 1e-3;
  // Slack comes off the quotient here, so it counts as a thousandth of a slice. A length of 1224.1
  // over slices of 612 is about 2.0002 and still gives two pages. Fit and Clip give one: the first
  // has been scaled to it, the second drops the rest.
  auto count = [](double length, double slice, PrintInfo::Pagination mode) {
    if (mode != PrintInfo::Auto) return 1;
    return std::max(1, int(std::ceil(length / slice - Slack)));
  };
  const int columns = count(w, sliceW, info.horizontalPagination);
  // The bands of pages from top to bottom: equal slices, or ending where
  // the view breaks them.
  QList<std::pair<double, double>> bands;
  if (info.verticalPagination != PrintInfo::Auto) {
    // A view shorter than the page keeps its own height, which the vertical centring below relies
    // on.
    bands.append({0, std::min(sliceH, h)});
  } else {
    // Each band starts where the last one ended, and its bottom lies below its top, so the loop
    // gets to the end.
    for (double top = 0; top < h - Slack;) {
      double bottom = top + sliceH;
      if (bottom >= h - Slack) {
        bottom = h;
      } else if (adjustBottom) {
        const double adjusted = adjustBottom(top, bottom);
        // A break may only shorten the page. With rows 50 high and a page ending at 792, an answer
        // of 750 is taken and the next page starts there. An answer at the top, above it or past
        // the bottom is ignored, which also prevents an endless run of empty pages.
        if (adjusted > top + Slack && adjusted < bottom) bottom = adjusted;
      }
      bands.append({top, bottom});
      top = bottom;
    }
  }
  for (const auto& [top, bottom] : bands) {
    // Pages run across all columns of a band before moving down to the next.
    for (int column = 0; column < columns; ++column) {
      const double x = column * sliceW;
      const QRectF source(x, top, std::min(sliceW, w - x), bottom - top);
      QPointF origin(0, 0);
      // The source is in view coordinates and the page in points, hence the scale. A slice 400
      // wide at scale 1 on 612 points starts at 106. Each page centres its own slice, so a narrow
      // last column is centred by itself.
      if (info.horizontallyCentered) origin.setX(std::max(0.0, (pw - source.width() * scale) / 2));
      if (info.verticallyCentered) origin.setY(std::max(0.0, (ph - source.height() * scale) / 2));
      result.pages.append({source, origin});
    }
  }
  return result;
}

// --- Print jobs --------------------------------------------------------------------

bool printOperationWithView(const PrintInfo& info, QWidget* view, bool printPanel, bool progressPanel,
                            PrintCompletion completion) {
  if (!view) return false;
  // Shared because the job runs after this function has returned. The copy captured in run keeps
  // the printer alive until then, also while the dialog works on the plain pointer.
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  configure(*printer, info, info.jobTitle);
  QPointer<QWidget> target(view);
  auto run = [printer, target, info, progressPanel, completion]() {
    bool printed = false;
    if (target) printed = printView(*printer, target, info, progressPanel);
    else logError(QStringLiteral("Printing failed: the view went away"));
    if (completion) completion(printed);
  };
  runPrintJob(printer.get(), view, printPanel, std::move(run), std::move(completion));
  return true;
}

// Takes no ownership of the printer. It must live until the dialog is done and the job has run,
// which printOperationWithView ensures by letting run hold it.
void runPrintJob(QPrinter* printer, QWidget* view, bool printPanel, std::function<void()> run,
                 PrintCompletion completion) {
  if (!printPanel) {
    // Started from the event loop, like a sheet: the caller gets its answer first.
    QTimer::singleShot(0, view, std::move(run));
    return;
  }
  auto* dialog = new QPrintDialog(printer, view->window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  // The job starts from the event loop once the dialog has finished closing:
  // run inside its `finished` signal, the progress panel's event processing
  // could delete the dialog (it deletes itself on close) before its `done`
  // returns.
  QObject::connect(dialog, &QDialog::finished, view, [view, run, completion](int result) {
    if (result == QDialog::Accepted) QTimer::singleShot(0, view, run);
    else if (completion) completion(false);
  });
  // Returns at once instead of waiting for the user; the outcome comes through the finished
  // signal.
  dialog->open();
}

PrintInfo printInfo(const QWidget* view) {
  PrintInfo info = PrintInfo::shared();
  if (view) {
    const QVariant own = view->property(PrintInfoProperty);
    // A view without the property gives an invalid QVariant, which converts to nothing, so the
    // lookup goes on.
    if (own.canConvert<PrintInfo>()) {
      info = own.value<PrintInfo>();
    } else if (const auto* printable = dynamic_cast<const PrintableView*>(view)) {
      if (std::optional<PrintInfo> viewInfo = printable->viewPrintInfo()) info = *viewInfo;
    }
  }
  // Set last and in every case, so a job title stored in the view's own settings is replaced by
  // the window's title.
  info.jobTitle = printJobTitle(view);
  return info;
}

void setPrintInfo(QWidget* view, const PrintInfo& info) {
  // The property holds a copy, so later changes to the caller's object do not reach the view until
  // it is set again.
  if (view) view->setProperty(PrintInfoProperty, QVariant::fromValue(info));
}

QString printJobTitle(const QWidget* view) {
  return view && view->window() ? view->window()->windowTitle() : QString();
}

bool print(QWidget* view, PrintCompletion completion) {
  // The settings are copied now, so changing them while the dialog is open does not alter this
  // job. A null view passes through printInfo and is refused by the callee.
  return printOperationWithView(printInfo(view), view, true, true, std::move(completion));
}

bool printWithoutDialog(QWidget* view, PrintCompletion completion) {
  return printOperationWithView(printInfo(view), view, false, true, std::move(completion));
}

// --- PDF ---------------------------------------------------------------------------

QByteArray dataWithPDF(QWidget* view) {
  if (!view) return {};
  const QSizeF size = printedSizeOf(view);
  if (size.width() <= 0 || size.height() <= 0) return {};
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    // At 72 dpi one device unit is one point, so the view can be drawn without scaling.
    writer.setResolution(72);
    // ExactMatch keeps the page at the view's size; a looser match could swap in a standard paper
    // of nearly that size.
    writer.setPageLayout(QPageLayout(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch),
                                     QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    QPainter painter;
    if (!painter.begin(&writer)) {
      logError(QStringLiteral("Cannot draw the view as PDF"));
      return {};
    }
    drawViewRect(painter, view, QRectF(QPointF(0, 0), size));
    painter.end();
  }
  // Read only after the block above has destroyed the writer, so the PDF is complete.
  return buffer.data();
}

QByteArray dataWithPrintedPDF(QWidget* view) { return dataWithPrintedPDF(view, false); }

QByteArray dataWithPrintedPDF(QWidget* view, bool showingProgressPanel) {
  // A local copy takes the change to vertical centring, so neither the view's settings nor the
  // shared ones are touched.
  PrintInfo info = printInfo(view);
  return dataWithPrintedPDF(view, showingProgressPanel, info);
}

QByteArray dataWithPrintedPDF(QWidget* view, bool showingProgressPanel, PrintInfo& info) {
  // The title comes from the view's window; info.jobTitle is not used.
  return dataWithPrintedPDF(view, showingProgressPanel, info, printJobTitle(view));
}

QByteArray dataWithPrintedPDF(QWidget* view, bool showingProgressPanel, PrintInfo& info, const QString& jobTitle) {
  // Lets every page start at the top of its printable area. A last band 200 high on a 792 page
  // would otherwise start at 296. This happens before the null check, so the caller's object
  // changes even when there is no view.
  info.verticallyCentered = false;
  if (!view) return {};
  // A private folder (0700) of its own, removed when this function returns.
  QTemporaryDir folder;
  if (!folder.isValid()) {
    logError(QStringLiteral("Cannot create a temporary folder for printing: %1").arg(folder.errorString()));
    return {};
  }
  const QString path = folder.filePath(QString::fromLatin1(PaginatedPDFTemporaryName));
  QByteArray data;
  {
    // A PDF is vector output: points as device units are exact and fast.
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // Makes the device scale in paintPages exactly 1.
    printer.setResolution(72);
    printer.setOutputFileName(path);
    configure(printer, info, jobTitle);
    bool printed = printView(printer, view, info, showingProgressPanel);
    // Runs after printView has ended the painter, so the hook finds the finished file at the path.
    if (printed && faultHook() && !faultHook()(path)) {
      logError(QStringLiteral("Printing \"%1\" failed").arg(jobTitle));
      printed = false;
    }
    if (printed) {
      QFile file(path);
      if (file.open(QIODevice::ReadOnly)) data = file.readAll();
      // Covers both a file that cannot be opened and one that is empty, since data stays empty
      // either way.
      if (data.isEmpty()) logError(QStringLiteral("Cannot read the printed PDF of \"%1\"").arg(jobTitle));
    }
  }
  return data;
}

void setPrintedPDFFaultHook(std::function<bool(const QString& path)> hook) { faultHook() = std::move(hook); }

// --- Export ------------------------------------------------------------------------

QString exportPDFPath(const QString& chosenPath) {
  return text::stringByAppendingPathExtensionIfNecessary(chosenPath, QStringLiteral("pdf"));
}

bool writePDFOfView(QWidget* view, const QString& path) {
  // The PDF is made in memory before the target is opened, so a view that gives none never touches
  // the file.
  const QByteArray data = dataWithPDF(view);
  if (data.isEmpty()) {
    logError(QStringLiteral("Cannot export \"%1\": the view gives no PDF").arg(path));
    return false;
  }
  AtomicFile file(path, kUserFileMode);
  // The steps run in order and stop at the first failure; a short write counts as one, so an
  // incomplete file is not committed.
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
    logError(QStringLiteral("Cannot export \"%1\": %2").arg(path, file.errorString()));
    file.cancelWriting();
    return false;
  }
  return true;
}

void exportPDFWithTitle(QWidget* view, const QString& title, const QString& prompt, const QString& name,
                        PrintCompletion completion) {
  if (!view) return;
  // The raw pointer takes over ownership from savePanel's result, and the completion handler below
  // gives the dialog back.
  QFileDialog* dialog = savePanel(title, prompt, QStringLiteral("pdf")).release();
  QPointer<QWidget> target(view);
  beginWithCompletionHandler(
      dialog,
      [dialog, target, completion](int result) {
        // Deletion waits for the event loop, so the dialog can still be asked for its files below.
        dialog->deleteLater();
        if (result != QDialog::Accepted) return;
        const QStringList files = dialog->selectedFiles();
        if (files.isEmpty()) return;
        const QString path = exportPDFPath(files.first());
        // Bound to the application and not to the view, so it runs even if the view is gone by
        // then. The target is null in that case, which counts as a failure: it beeps and the
        // handler gets false.
        QTimer::singleShot(0, qApp, [target, path, completion]() {
          const bool written = target && writePDFOfView(target, path);
          if (!written) QApplication::beep();
          if (completion) completion(written);
        });
      },
      view->window(), QString(), QString(), name);
}

// Reads the layout from the printer at the time of the call. The printer is not owned here, so it
// must outlive its use or be reset to null.
std::optional<QPageLayout> PrintingAccessoryViewController::printInfo() const {
  if (!printOperation_) return std::nullopt;
  return printOperation_->pageLayout();
}

}  // namespace orvix::ui
