#include "assistants/support_window/web_view_printing.h"

#include <QAction>
#include <QKeySequence>
#include <QPointer>
#include <QPrinter>
#include <QWebEngineView>
#include <memory>

#include "platform/log.h"
#include "ui/printing/printing.h"

namespace orvix::assistants {

namespace {

std::function<void(QPrinter&)>& printerHook() {
  static std::function<void(QPrinter&)> hook;
  return hook;
}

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
    // The engine prints asynchronously and keeps the printer until it ends.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(target, &QWebEngineView::printFinished, target,
                                   [printer, completion, connection](bool printed) {
                                     QObject::disconnect(*connection);
                                     if (!printed) logError(QStringLiteral("Printing the web page failed"));
                                     if (completion) completion(printed);
                                   });
    target->print(printer.get());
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

void setWebViewPrinterHook(std::function<void(QPrinter&)> hook) { printerHook() = std::move(hook); }

}  // namespace orvix::assistants
