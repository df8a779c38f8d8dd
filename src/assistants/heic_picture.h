// HEIC and other HEIF pictures through libheif: Qt has no reader for them.
#pragma once
#include <QImage>
#include <QString>

namespace orvix::assistants {

// The primary picture of a HEIF file (HEIC, AVIF …) as pixels, with its
// rotation and mirroring applied; null when the file is not HEIF or does not
// decode.
QImage heicPicture(const QString& path);

}  // namespace orvix::assistants
