// The application's tests run inside one application object on the
// offscreen platform, with private XDG folders.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/orvix_application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir home;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
  orvix::app::OrvixApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
