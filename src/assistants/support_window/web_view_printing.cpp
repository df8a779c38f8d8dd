#include "assistants/support_window/web_view_printing.h"

#include <QAction>
#include <QKeySequence>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <memory>
#include <poppler-qt6.h>
#include <utility>

#include "platform/log.h"
#include "ui/printing/printing.h"

namespace orvix::assistants {

namespace {

std::function<void(QPrinter&)>& printerHook() {
  static std::function<void(QPrinter&)> hook;
  return hook;
}

// Print colours, whatever the page looks like on the screen: black text
// and no backgrounds, for paper only (the screen keeps the page's look).
// Added once to the page's document from the application's own script
// world, which the page's scripts cannot reach.
constexpr char PrintColoursScript[] = R"js(
(function () {
  if (document.getElementById('orvix-print-colours')) return true;
  var style = document.createElement('style');
  style.id = 'orvix-print-colours';
  style.textContent = '@media print { *, *::before, *::after { color: #000 !important; ' +
      'background: transparent !important; text-shadow: none !important; box-shadow: none !important; } }';
  (document.head || document.documentElement).appendChild(style);
  return true;
})();
)js";

// How long the page may take to answer the print-colour script: a page
// busy in its own script, or leaving for another, may never answer.
constexpr int PrintColoursWaitMs = 10000;

// Draws each page of the engine's PDF on a sheet of the printer.
bool drawEnginePDF(const QByteArray& pdf, QPrinter& printer) {
  if (pdf.isEmpty()) {
    logError(QStringLiteral("Printing failed: the web engine made no PDF of the page"));
    return false;
  }
  return drawPDFOnPrinter(pdf, printer);
}

// Prints the view's page on the printer and calls done(printed); `context`
// ends the wait when it goes away. The engine lays the page out as a PDF
// for the printer's paper and margins: text over as many pages as it
// takes. A printer that writes a PDF file gets that PDF as it is; any other
// printer gets its pages drawn on it as text and vector drawing.
void printPrepared(QWebEngineView* view, QObject* context, const std::shared_ptr<QPrinter>& printer,
                   const std::function<void(bool printed)>& done) {
  if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    const QString path = printer->outputFileName();
    *connection = QObject::connect(view->page(), &QWebEnginePage::pdfPrintingFinished, context,
                                   [path, done, connection](const QString& filePath, bool printed) {
                                     if (filePath != path) return;
                                     QObject::disconnect(*connection);
                                     done(printed);
                                   });
    view->page()->printToPdf(path, printer->pageLayout(), printer->pageRanges());
    return;
  }
  // The engine answers also when the page goes (with no PDF): a queue gone
  // by then has failed its jobs itself.
  QPointer<QObject> waiting(context);
  view->page()->printToPdf(
      [waiting, printer, done](const QByteArray& pdf) {
        if (!waiting) return;
        done(drawEnginePDF(pdf, *printer));
      },
      printer->pageLayout(), printer->pageRanges());
}

// Puts the print colours in the page, then prints it. A page that gives no
// answer in time is not printed (done(false)): its print would wait as long.
void printPage(QWebEngineView* view, QObject* context, const std::shared_ptr<QPrinter>& printer,
               const std::function<void(bool printed)>& done) {
  QPointer<QWebEngineView> target(view);
  QPointer<QObject> waiting(context);
  // Whichever comes first, the answer or the end of the wait, settles the
  // job; the other then does nothing.
  auto settled = std::make_shared<bool>(false);
  auto* wait = new QTimer(context);
  wait->setSingleShot(true);
  QObject::connect(wait, &QTimer::timeout, context, [settled, done, wait] {
    wait->deleteLater();
    if (*settled) return;
    *settled = true;
    logError(QStringLiteral("Printing failed: the page did not get ready for printing within %1 s")
                 .arg(PrintColoursWaitMs / 1000));
    done(false);
  });
  wait->start(PrintColoursWaitMs);
  QPointer<QTimer> waitTimer(wait);
  view->page()->runJavaScript(QString::fromLatin1(PrintColoursScript), QWebEngineScript::ApplicationWorld,
                              [target, waiting, printer, done, settled, waitTimer](const QVariant& ran) {
                                // No answer (the page is going, or the
                                // script was dropped): the queue's end or
                                // the wait's fails the job.
                                if (*settled || !ran.toBool() || !target || !waiting) return;
                                *settled = true;
                                if (waitTimer) waitTimer->deleteLater();
                                printPrepared(target, waiting, printer, done);
                              });
}

// Tells the user that a print could not be made (the log has the reason).
void sayPrintFailed(const QString& title) {
  const QString message = title.isEmpty() ? QObject::tr("The page could not be printed.")
                                          : QObject::tr("The page \u201c%1\u201d could not be printed.").arg(title);
  auto* box = new QMessageBox(QMessageBox::Warning, QObject::tr("Printing"), message, QMessageBox::Ok);
  box->setObjectName(QStringLiteral("printFailed"));
  box->setInformativeText(
      QObject::tr("The page did not get ready for printing in time, or the printer did not take it. "
                  "Try again once the page has finished loading."));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// The print jobs of one view, one at a time: the engine runs a single print
// per page and drops one asked for while another runs (it only writes a
// warning, and no file comes out). A job asked for meanwhile waits for the
// running one to end; jobs left when the view goes away fail.
class PrintQueue : public QObject {
 public:
  // The view's queue; null when it has none.
  static PrintQueue* find(const QWebEngineView* view) {
    // Without a meta-object of its own, the queue is told from the view's
    // other children by its name and type.
    for (QObject* child : view->children())
      if (auto* queue = dynamic_cast<PrintQueue*>(child); queue && child->objectName() == QLatin1String(Name))
        return queue;
    return nullptr;
  }
  static PrintQueue* of(QWebEngineView* view) {
    PrintQueue* queue = find(view);
    return queue ? queue : new PrintQueue(view);
  }

  bool busy() const { return !jobs_.isEmpty(); }
  // `then` from the event loop once no job runs or waits.
  void whenIdle(QObject* context, std::function<void()> then) {
    if (!busy()) {
      QTimer::singleShot(0, context, std::move(then));
      return;
    }
    idle_.append({QPointer<QObject>(context), std::move(then)});
  }

  ~PrintQueue() override {
    const QList<Job> left = std::exchange(jobs_, {});
    if (!left.isEmpty()) logError(QStringLiteral("Printing failed: the web view went away"));
    for (const Job& job : left)
      if (job.completion) job.completion(false);
  }

  void add(std::shared_ptr<QPrinter> printer, WebViewPrintCompletion completion) {
    jobs_.append({std::move(printer), std::move(completion)});
    startNext();
  }

 private:
  struct Job {
    std::shared_ptr<QPrinter> printer;
    WebViewPrintCompletion completion;
  };

  static constexpr const char* Name = "orvixPrintQueue";

  explicit PrintQueue(QWebEngineView* view) : QObject(view), view_(view) { setObjectName(QLatin1String(Name)); }

  void startNext() {
    if (running_ || jobs_.isEmpty()) return;
    running_ = true;
    printPage(view_, this, jobs_.first().printer, [this](bool printed) { finish(printed); });
  }

  void finish(bool printed) {
    const Job job = jobs_.takeFirst();
    running_ = false;
    if (!printed) {
      logError(QStringLiteral("Printing the web page failed"));
      // From the event loop, before the waiters on the queue (a closed
      // window goes once its prints end); nothing once the view has gone.
      QTimer::singleShot(0, this, [title = job.printer->docName()] { sayPrintFailed(title); });
    }
    // The next job starts from the event loop, once the engine is done
    // with this one.
    if (!jobs_.isEmpty()) QTimer::singleShot(0, this, [this] { startNext(); });
    else
      for (auto& [context, then] : std::exchange(idle_, {}))
        if (context) QTimer::singleShot(0, context, std::move(then));
    if (job.completion) job.completion(printed);
  }

  QWebEngineView* view_;  // the parent
  QList<Job> jobs_;       // the running job first
  QList<std::pair<QPointer<QObject>, std::function<void()>>> idle_;
  bool running_ = false;
};

bool runPrint(QWebEngineView* view, bool printPanel, WebViewPrintCompletion completion) {
  if (!view) return false;
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  // The paper of the print settings, inside the printer's own margins (a
  // real printer's printable area): the page never runs to the paper's edge.
  const QMarginsF margins = printer->pageLayout().margins(QPageLayout::Point);
  ui::PrintInfo info = ui::PrintInfo::printInfoPaginatedHorizontal(ui::PrintInfo::Fit, true);
  info.verticallyCentered = false;
  const QSizeF paper = info.paperSize();
  info.setImageablePageBounds(QRectF(margins.left(), margins.bottom(), paper.width() - margins.left() - margins.right(),
                                     paper.height() - margins.top() - margins.bottom()));
  info.setMarginsToImageablePageBounds();
  printer->setPageLayout(info.pageLayout());
  printer->setFullPage(false);
  printer->setDocName(view->title());
  if (printerHook()) printerHook()(*printer);
  QPointer<QWebEngineView> target(view);
  auto run = [printer, target, completion] {
    if (!target) {
      logError(QStringLiteral("Printing failed: the web view went away"));
      if (completion) completion(false);
      return;
    }
    PrintQueue::of(target)->add(printer, completion);
  };
  ui::runPrintJob(printer.get(), view, printPanel, std::move(run), std::move(completion));
  return true;
}

}  // namespace

bool print(QWebEngineView* view, WebViewPrintCompletion completion) {
  return runPrint(view, true, std::move(completion));
}

bool printWithoutDialog(QWebEngineView* view, WebViewPrintCompletion completion) {
  return runPrint(view, false, std::move(completion));
}

QAction* addPrintAction(QWebEngineView* view) {
  if (!view) return nullptr;
  auto* action = new QAction(QObject::tr("Print…"), view);
  action->setObjectName(QStringLiteral("print:"));
  action->setShortcut(QKeySequence::Print);
  action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  QPointer<QWebEngineView> target(view);
  QObject::connect(action, &QAction::triggered, view, [target] {
    if (target) print(target);
  });
  view->addAction(action);
  return action;
}

bool isPrinting(const QWebEngineView* view) {
  const PrintQueue* queue = view ? PrintQueue::find(view) : nullptr;
  return queue && queue->busy();
}

void afterPrinting(QWebEngineView* view, QObject* context, std::function<void()> then) {
  if (!view) return;
  if (PrintQueue* queue = PrintQueue::find(view)) {
    queue->whenIdle(context, std::move(then));
    return;
  }
  QTimer::singleShot(0, context, std::move(then));
}

bool drawPDFOnPrinter(const QByteArray& pdf, QPrinter& printer) {
  std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
  if (!document || document->isLocked() || document->numPages() <= 0) {
    logError(QStringLiteral("Printing failed: the page's PDF cannot be read"));
    return false;
  }
  // Drawn through QPainter, the pages reach the printer as text and vector
  // drawing (pictures only where the page has them), not as images.
  document->setRenderBackend(Poppler::Document::QPainterBackend);
  // The PDF's pages already hold the margins: each is drawn on the whole
  // sheet, one point of the PDF at the printer's resolution.
  printer.setFullPage(true);
  QPainter painter;
  if (!painter.begin(&printer)) {
    logError(QStringLiteral("Printing failed: the printer \"%1\" cannot be started").arg(printer.printerName()));
    return false;
  }
  const double resolution = printer.resolution();
  bool drawn = true;
  for (int i = 0; drawn && i < document->numPages(); ++i) {
    const std::unique_ptr<Poppler::Page> page(document->page(i));
    if (i > 0 && !printer.newPage()) drawn = false;
    else drawn = page && page->renderToPainter(&painter, resolution, resolution);
  }
  const bool ended = painter.end();
  if (!drawn || !ended || printer.printerState() == QPrinter::Error) {
    logError(QStringLiteral("Printing failed: the pages could not be drawn on the printer \"%1\"").arg(printer.printerName()));
    return false;
  }
  return true;
}

void setWebViewPrinterHook(std::function<void(QPrinter&)> hook) { printerHook() = std::move(hook); }

}  // namespace orvix::assistants
