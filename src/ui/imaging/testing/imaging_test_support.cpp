/*
 * Creates one offscreen application around the whole test run and offers helpers that fill bitmaps
 * pixel by pixel and run external programs with a time limit.
 */
#include "ui/imaging/testing/imaging_test_support.h"

#include <QGuiApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstring>

namespace orvix::ui::testing {
namespace {

// Fonts, icons and pixmaps need a QGuiApplication; no display is used.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Must precede the application, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so they have to outlive it.
    static int argc = 1;
    static char name[] = "ui_imaging_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QGuiApplication> app_;
};

// Runs during static initialisation, before the tests start; the test framework takes ownership of
// the object.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace

std::shared_ptr<BitmapImageRep> filledBitmap(int width, int height, int samples, bool alpha,
                                             std::initializer_list<uint8_t> pixel) {
  auto rep = BitmapImageRep::make(width, height, {.samplesPerPixel = samples, .hasAlpha = alpha});
  if (!rep) return rep;
  // Copies at most `samples` bytes, so a longer list cannot spill into the next pixel.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) std::memcpy(pixelAt(*rep, x, y), pixel.begin(), std::min<size_t>(pixel.size(), size_t(samples)));
  return rep;
}

// Rows are bytesPerRow apart, which may include padding. Coordinates are not checked.
uint8_t* pixelAt(BitmapImageRep& rep, int x, int y) {
  BitmapView& v = rep.view();
  return v.data + y * v.bytesPerRow + x * v.bytesPerPixel();
}

int runProgram(const QString& program, const QStringList& arguments, QByteArray* output, int timeoutMs) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  if (!process.waitForStarted(60000)) return -1;
  // A program that reads standard input sees its end at once instead of waiting.
  process.closeWriteChannel();
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  if (output) *output = process.readAllStandardOutput();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace orvix::ui::testing
