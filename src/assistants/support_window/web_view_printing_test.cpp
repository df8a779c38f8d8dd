// Printing a web view without the dialog, to a PDF file set on the job's
// printer, on a virtual display.
#include "assistants/support_window/web_view_printing.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <optional>

#include "testing/wait_until.h"

namespace orvix::assistants {
namespace {

TEST(WebViewPrinting, WithoutTheDialogThePagePrintsToThePrinter) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
  QString jobName;
  setWebViewPrinterHook([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    jobName = printer.docName();
  });
  QWebEngineView view;
  bool loaded = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  view.setHtml(QStringLiteral("<html><head><title>Printed page</title></head><body><p>Printed words</p></body></html>"));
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
  EXPECT_FALSE(printWithoutDialog(nullptr));
  EXPECT_FALSE(print(nullptr));
  setWebViewPrinterHook({});
}

}  // namespace
}  // namespace orvix::assistants
