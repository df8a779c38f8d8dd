// Printing a web view without the dialog, to a PDF file set on the job's
// printer, on a virtual display.
#include "assistants/support_window/web_view_printing.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

}  // namespace
}  // namespace orvix::assistants
