// One QApplication for the whole test binary on the offscreen platform (the
// X display for binaries built with ORVIX_TEST_ON_DISPLAY), the Fusion style
// and DejaVu Sans, so that painting and metrics are the same on every machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QStyleFactory>
#include <memory>

namespace {

class WidgetsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifdef ORVIX_TEST_ON_DISPLAY
    qputenv("QT_QPA_PLATFORM", "xcb");  // binaries meant for a virtual display
#else
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    static int argc = 1;
    static char name[] = "ui_widgets_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    QApplication::setFont(font);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);

}  // namespace
