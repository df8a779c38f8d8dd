// Printing of the application's web views: the page goes to the printer
// through the engine's own print path (its layout for paper, not a picture
// of the widget), paginated down the page and fitted to the paper's width,
// inside the printer's own margins; the job is named after the page's
// title. The engine makes a PDF of the page for the printer's paper and
// margins: a printer that writes a PDF file gets that PDF (text and fonts,
// over as many pages as it takes); a CUPS queue gets it as its document
// (libcups), with the copies, two-sided printing, paper and CUPS options
// the printer holds; any other printer gets its pages drawn on it as text
// and vector drawing, not pictures. Either way the page prints in print
// colours (black text, no backgrounds), whatever it looks like on the
// screen. A view prints one job at a time: a print asked for while one
// runs waits for it. A print waits for the page it was asked for to be
// loaded and ready; a page that does not get ready within 10 s (busy in
// its own script, say), or that has left for another page, is not printed,
// and a PDF made while the page navigated is dropped and made again once
// the page has loaded, if it is still the page asked for. The engine's own
// print step, once it runs, has no time limit. A print that fails is
// logged and the user is told in a message box (object name "printFailed").
//
//   print(view, [](bool printed) { … });            // with the print dialog
//   printWithoutDialog(view, [](bool printed) { … }); // to the default printer
//   QAction* item = addPrintAction(view);            // Ctrl+P and the menu item
//
// Main thread only. Both answer false only for a null view; the job runs
// from the event loop and its outcome reaches the handler (a failure is
// logged).
#pragma once

#include <functional>

class QAction;
class QByteArray;
class QObject;
class QPrinter;
class QWebEngineView;

namespace orvix::assistants {

using WebViewPrintCompletion = std::function<void(bool printed)>;

bool print(QWebEngineView* view, WebViewPrintCompletion completion = {});
bool printWithoutDialog(QWebEngineView* view, WebViewPrintCompletion completion = {});

// The view's "Print…" command (object name "print:"), owned by the view:
// Ctrl+P (the desktop's print key) while the view or its page has the focus
// runs print(view) with the dialog, and so does the item when the view's
// context menu offers it.
QAction* addPrintAction(QWebEngineView* view);

// True while a print job of the view runs or waits (after its dialog).
bool isPrinting(const QWebEngineView* view);
// Runs `then` from the event loop once the view has no print job running or
// waiting (at once when it has none), unless `context` has gone by then.
void afterPrinting(QWebEngineView* view, QObject* context, std::function<void()> then);

// Draws each page of a PDF on a sheet of the printer, the whole sheet
// (the PDF's pages hold their margins), as text and vector drawing. False
// (and logged) for bytes that are no readable PDF or a printer that fails.
bool drawPDFOnPrinter(const QByteArray& pdf, QPrinter& printer);

// For tests: called with each job's printer once it is set up (an output
// file instead of the default printer, say).
void setWebViewPrinterHook(std::function<void(QPrinter&)> hook);

}  // namespace orvix::assistants
