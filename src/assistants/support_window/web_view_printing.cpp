#include "assistants/support_window/web_view_printing.h"

#include <QAction>
#include <QKeySequence>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPrintEngine>
#include <QPrinter>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <algorithm>
#include <cups/cups.h>
#include <memory>
#include <poppler-qt6.h>
#include <utility>

#include "platform/atomic_file.h"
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
// world, which the page's scripts cannot reach. The answer says whether
// the document has been read in (a page that has just begun to load is
// still empty).
constexpr char PrintColoursScript[] = R"js(
(function () {
  if (!document.getElementById('orvix-print-colours')) {
    var style = document.createElement('style');
    style.id = 'orvix-print-colours';
    style.textContent = '@media print { *, *::before, *::after { color: #000 !important; ' +
        'background: transparent !important; text-shadow: none !important; box-shadow: none !important; } }';
    (document.head || document.documentElement).appendChild(style);
  }
  return document.readyState !== 'loading';
})();
)js";

// How long the page may take to get ready for printing (loaded, and
// answering the print-colour script): a page busy in its own script, or
// leaving for another, may never answer.
constexpr int PrintReadyWaitMs = 10000;
// How often a print whose page navigated under it is tried again (each
// time once the page has loaded again, if it is still the page asked for).
constexpr int PrintTries = 3;

// The page a print was asked for, without its fragment (a jump within the
// page is the same page).
QUrl pageOf(const QUrl& url) { return url.adjusted(QUrl::RemoveFragment); }

// Writes the engine's PDF to the file a PDF printer prints to, as a whole:
// a print that fails leaves an existing file as it was.
bool writePDFFile(const QByteArray& pdf, const QString& path) {
  AtomicFile file(path, kUserFileMode);
  if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit()) {
    logError(QStringLiteral("Printing failed: cannot write \"%1\": %2").arg(path, file.errorString()));
    file.cancelWriting();
    return false;
  }
  return true;
}

// The CUPS queue and instance a printer names ("queue/instance"); the
// queue is empty when the printer is no CUPS destination (a PDF file, no
// printer at all).
std::pair<QByteArray, QByteArray> cupsDestination(const QPrinter& printer) {
  if (printer.outputFormat() != QPrinter::NativeFormat || printer.printerName().isEmpty()) return {};
  const QStringList parts = printer.printerName().split(u'/');
  const QByteArray name = parts.value(0).toUtf8();
  const QByteArray instance = parts.size() > 1 ? parts.value(1).toUtf8() : QByteArray();
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), instance.isEmpty() ? nullptr : instance.constData());
  if (!dest) return {};
  cupsFreeDests(1, dest);
  return {name, instance};
}

// The options the print dialog chose for a CUPS printer beyond QPrinter's
// own settings (pages per sheet, billing, the printer's own options), as
// QPrinter's CUPS print engine keeps them: name, value, name, value …
// under this engine property.
constexpr int CupsOptionsProperty = 0xfe00;

// Hands the engine's PDF itself to a CUPS queue, with the settings the
// printer holds: copies (collated or not), two-sided printing, the paper,
// and the dialog's CUPS options, over the destination's own defaults. The
// page range is already in the PDF (the engine printed only the pages the
// printer holds). The queue's filters get the PDF with its fonts, so a
// printer that keeps its jobs as files keeps the words.
bool printPDFOnCupsQueue(const QByteArray& pdf, QPrinter& printer, const QByteArray& name, const QByteArray& instance) {
  cups_option_t* options = nullptr;
  int count = 0;
  if (cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), instance.isEmpty() ? nullptr : instance.constData())) {
    for (int i = 0; i < dest->num_options; ++i)
      count = cupsAddOption(dest->options[i].name, dest->options[i].value, count, &options);
    cupsFreeDests(1, dest);
  }
  const auto add = [&](const QByteArray& option, const QByteArray& value) {
    count = cupsAddOption(option.constData(), value.constData(), count, &options);
  };
  const QStringList chosen = printer.printEngine()->property(QPrintEngine::PrintEnginePropertyKey(CupsOptionsProperty)).toStringList();
  for (qsizetype i = 0; i + 1 < chosen.size(); i += 2) add(chosen[i].toUtf8(), chosen[i + 1].toUtf8());
  const int copies = std::max(1, printer.copyCount());
  add("copies", QByteArray::number(copies));
  if (copies > 1)
    add("multiple-document-handling",
        printer.collateCopies() ? "separate-documents-collated-copies" : "separate-documents-uncollated-copies");
  switch (printer.duplex()) {
    case QPrinter::DuplexNone: add("sides", "one-sided"); break;
    case QPrinter::DuplexLongSide: add("sides", "two-sided-long-edge"); break;
    case QPrinter::DuplexShortSide: add("sides", "two-sided-short-edge"); break;
    case QPrinter::DuplexAuto:
      add("sides", printer.pageLayout().orientation() == QPageLayout::Landscape ? "two-sided-short-edge" : "two-sided-long-edge");
      break;
  }
  const QPageSize paper = printer.pageLayout().pageSize();
  if (paper.id() != QPageSize::Custom) add("media", paper.key().toUtf8());

  const QByteArray title = printer.docName().isEmpty() ? QByteArrayLiteral("Web page") : printer.docName().toUtf8();
  bool printed = false;
  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), title.constData(), count, options);
  if (job <= 0) {
    logError(QStringLiteral("Printing failed: the printer \"%1\" takes no job: %2")
                 .arg(QString::fromUtf8(name), QString::fromUtf8(cupsLastErrorString())));
  } else if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job, title.constData(), CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE ||
             cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), size_t(pdf.size())) != HTTP_STATUS_CONTINUE) {
    logError(QStringLiteral("Printing failed: the page could not be sent to the printer \"%1\": %2")
                 .arg(QString::fromUtf8(name), QString::fromUtf8(cupsLastErrorString())));
    cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData());
    cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), job, 0);
  } else if (cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    logError(QStringLiteral("Printing failed: the printer \"%1\" refused the page: %2")
                 .arg(QString::fromUtf8(name), QString::fromUtf8(cupsLastErrorString())));
  } else {
    printed = true;
  }
  cupsFreeOptions(count, options);
  return printed;
}

// Hands the engine's PDF to the job's printer: a PDF file gets it as it is,
// a CUPS queue gets it as a PDF document, and any other printer gets its
// pages drawn on it.
bool deliverPDF(const QByteArray& pdf, QPrinter& printer) {
  if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
    return writePDFFile(pdf, printer.outputFileName());
  if (const auto [name, instance] = cupsDestination(printer); !name.isEmpty())
    return printPDFOnCupsQueue(pdf, printer, name, instance);
  return drawPDFOnPrinter(pdf, printer);
}

// One print of a view's page: waits until the page asked for is loaded and
// ready, puts the print colours in, has the engine make its PDF and hands
// that to the printer. A page that navigates while this goes on makes the
// PDF worthless (it may be of the next page, or of an empty one still
// loading): it is dropped and the page waited for again; a page that has
// left for another page is not printed. Whatever happens, `done` is called
// once.
class PagePrint : public QObject {
 public:
  PagePrint(QWebEngineView* view, QObject* parent, std::shared_ptr<QPrinter> printer, QUrl asked,
            std::function<void(bool printed)> done)
      : QObject(parent), view_(view), printer_(std::move(printer)), asked_(pageOf(asked)), done_(std::move(done)) {
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, [this] {
      fail(QStringLiteral("the page did not get ready for printing within %1 s").arg(PrintReadyWaitMs / 1000));
    });
    // Every navigation of the page while the print is prepared or made.
    connect(view->page(), &QWebEnginePage::loadStarted, this, [this] { ++navigations_; });
    // A load that ends while the print is prepared starts the preparation
    // again (a script sent to the page before it left may never answer).
    connect(view->page(), &QWebEnginePage::loadFinished, this, [this] {
      if (!printing_ && !settled_) QTimer::singleShot(0, this, [this] { prepare(); });
    });
  }

  void start() {
    wait_.start(PrintReadyWaitMs);
    prepare();
  }

 private:
  QWebEnginePage* page() const { return view_ ? view_->page() : nullptr; }

  // Waits for the page's load, checks it is the page asked for, then puts
  // the print colours in.
  void prepare() {
    if (settled_ || printing_) return;
    const int attempt = ++attempts_;
    if (!page()) return fail(QStringLiteral("the web view went away"));
    if (page()->isLoading()) return;  // the load's end prepares again
    if (!asked_.isEmpty() && pageOf(page()->url()) != asked_)
      return fail(QStringLiteral("the page left for another page (%1) before it could be printed")
                      .arg(page()->url().toDisplayString()));
    const int navigations = navigations_;
    QPointer<PagePrint> self(this);
    page()->runJavaScript(QString::fromLatin1(PrintColoursScript), QWebEngineScript::ApplicationWorld,
                          [self, navigations, attempt](const QVariant& ready) {
                            // An answer to an earlier preparation, or none
                            // (the page is going, or the script was
                            // dropped): the load's end or the wait's
                            // settles the print.
                            if (!self || self->settled_ || self->printing_ || self->attempts_ != attempt) return;
                            if (self->navigations_ != navigations || !ready.toBool()) {
                              self->prepare();
                              return;
                            }
                            self->print();
                          });
  }

  // The engine's PDF of the ready page; the engine's print step itself has
  // no time limit (once it runs, only the engine can end it, and a page must
  // not be emptied or deleted under it).
  void print() {
    wait_.stop();
    printing_ = true;
    ++tries_;
    const int navigations = navigations_;
    QPointer<PagePrint> self(this);
    page()->printToPdf(
        [self, navigations](const QByteArray& pdf) {
          if (!self || self->settled_) return;
          self->printing_ = false;
          QWebEnginePage* page = self->page();
          if (!page) return self->fail(QStringLiteral("the web view went away"));
          if (self->navigations_ != navigations || page->isLoading()) {
            // The PDF may be of whatever the view showed meanwhile.
            if (self->tries_ >= PrintTries)
              return self->fail(QStringLiteral("the page kept navigating while it was printed"));
            self->wait_.start(PrintReadyWaitMs);
            return self->prepare();
          }
          if (pdf.isEmpty()) return self->fail(QStringLiteral("the web engine made no PDF of the page"));
          self->settle(deliverPDF(pdf, *self->printer_));
        },
        printer_->pageLayout(), printer_->pageRanges());
  }

  void fail(const QString& why) {
    if (settled_) return;
    logError(QStringLiteral("Printing failed: %1").arg(why));
    settle(false);
  }

  void settle(bool printed) {
    if (settled_) return;
    settled_ = true;
    wait_.stop();
    done_(printed);
  }

  QPointer<QWebEngineView> view_;
  std::shared_ptr<QPrinter> printer_;
  QUrl asked_;  // empty: any page (it was loading when the print was asked for)
  std::function<void(bool printed)> done_;
  QTimer wait_;
  int navigations_ = 0;
  int tries_ = 0;
  int attempts_ = 0;
  bool printing_ = false;
  bool settled_ = false;
};

// Tells the user that a print could not be made (the log has the reason).
void sayPrintFailed(const QString& title) {
  const QString message = title.isEmpty() ? QObject::tr("The page could not be printed.")
                                          : QObject::tr("The page \u201c%1\u201d could not be printed.").arg(title);
  auto* box = new QMessageBox(QMessageBox::Warning, QObject::tr("Printing"), message, QMessageBox::Ok);
  box->setObjectName(QStringLiteral("printFailed"));
  box->setInformativeText(
      QObject::tr("The page did not get ready for printing in time, left for another page before it was printed, "
                  "or the printer did not take it. Try again once the page has finished loading."));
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

  void add(std::shared_ptr<QPrinter> printer, QUrl asked, WebViewPrintCompletion completion) {
    jobs_.append({std::move(printer), std::move(asked), std::move(completion)});
    startNext();
  }

 private:
  struct Job {
    std::shared_ptr<QPrinter> printer;
    QUrl asked;  // the page asked for; empty: whichever page is loading
    WebViewPrintCompletion completion;
  };

  static constexpr const char* Name = "orvixPrintQueue";

  explicit PrintQueue(QWebEngineView* view) : QObject(view), view_(view) { setObjectName(QLatin1String(Name)); }

  void startNext() {
    if (running_ || jobs_.isEmpty()) return;
    running_ = true;
    auto* print = new PagePrint(view_, this, jobs_.first().printer, jobs_.first().asked, [this](bool printed) {
      // Called from the print's own callbacks: it goes once they return.
      if (current_) current_->deleteLater();
      finish(printed);
    });
    current_ = print;
    print->start();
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
  QPointer<QObject> current_;  // the running job's print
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
  // The page the user asks to print; a page still loading prints once it
  // has loaded, wherever its load ends.
  const QUrl asked = view->page()->isLoading() ? QUrl() : view->url();
  auto run = [printer, target, asked, completion] {
    if (!target) {
      logError(QStringLiteral("Printing failed: the web view went away"));
      if (completion) completion(false);
      return;
    }
    PrintQueue::of(target)->add(printer, asked, completion);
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
