#include "assistants/support_window/web_view_printing.h"

#include <QAction>
#include <QKeySequence>
#include <QPointer>
#include <QPrinter>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <memory>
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

// Prints the view's page on the printer and calls done(printed); `context`
// ends the wait when it goes away. A printer that writes a PDF file gets
// the engine's own PDF of the page, laid out for the printer's paper and
// margins: text over as many pages as it takes. Any other printer gets the
// engine's print of the page, which draws those pages as pictures.
void printPrepared(QWebEngineView* view, QObject* context, const std::shared_ptr<QPrinter>& printer,
                   const std::function<void(bool printed)>& done) {
  auto connection = std::make_shared<QMetaObject::Connection>();
  if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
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
  // The engine keeps the printer until it ends.
  *connection = QObject::connect(view, &QWebEngineView::printFinished, context,
                                 [printer, done, connection](bool printed) {
                                   QObject::disconnect(*connection);
                                   done(printed);
                                 });
  view->print(printer.get());
}

// Puts the print colours in the page, then prints it.
void printPage(QWebEngineView* view, QObject* context, const std::shared_ptr<QPrinter>& printer,
               const std::function<void(bool printed)>& done) {
  QPointer<QWebEngineView> target(view);
  QPointer<QObject> waiting(context);
  view->page()->runJavaScript(QString::fromLatin1(PrintColoursScript), QWebEngineScript::ApplicationWorld,
                              [target, waiting, printer, done](const QVariant& ran) {
                                // No answer: the page is going (its queue
                                // fails what is left).
                                if (!ran.toBool() || !target || !waiting) return;
                                printPrepared(target, waiting, printer, done);
                              });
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
    if (!printed) logError(QStringLiteral("Printing the web page failed"));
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
  ui::PrintInfo info = ui::PrintInfo::printInfoPaginatedHorizontal(ui::PrintInfo::Fit, true);
  info.verticallyCentered = false;
  info.setMarginsToImageablePageBounds();
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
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

void setWebViewPrinterHook(std::function<void(QPrinter&)> hook) { printerHook() = std::move(hook); }

}  // namespace orvix::assistants
