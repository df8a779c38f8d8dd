// Helpers shared by the imaging tests: an offscreen QGuiApplication for the
// whole test binary, bitmaps filled with one colour, temporary folders.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "ui/imaging/bitmap_image_rep.h"

namespace orvix::ui::testing {

// An 8-bit bitmap of `samples` samples (the last one alpha when `alpha`),
// every pixel holding `pixel`.
std::shared_ptr<BitmapImageRep> filledBitmap(int width, int height, int samples, bool alpha,
                                             std::initializer_list<uint8_t> pixel);
uint8_t* pixelAt(BitmapImageRep& rep, int x, int y);

// Runs a program and answers its exit status (-1 when it did not start or
// finish within the time limit); standard output goes to `output` when given.
int runProgram(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
               int timeoutMs = 60000);

}  // namespace orvix::ui::testing
