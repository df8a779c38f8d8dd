// One QApplication for the whole test binary (offscreen unless the test
// runs on a virtual X server), the Fusion style and DejaVu Sans, and a fresh
// configuration folder, so that the defaults store and the outline store
// start empty.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <memory>

#include "ui/tables/testing/tables_test_support.h"

namespace orvix::ui::testing {

QString configFolder() {
  static QTemporaryDir dir;
  return dir.path();
}

int& beepCount() {
  static int count = 0;
  return count;
}

}  // namespace orvix::ui::testing

namespace {

class TablesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifdef ORVIX_TABLES_ON_X11
    qputenv("QT_QPA_PLATFORM", "xcb");
#else
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    qputenv("XDG_CONFIG_HOME", orvix::ui::testing::configFolder().toUtf8());
    static int argc = 1;
    static char name[] = "ui_tables_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    QApplication::setFont(font);
    orvix::ui::setBeepHandler([] { ++orvix::ui::testing::beepCount(); });
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new TablesEnvironment);

}  // namespace
