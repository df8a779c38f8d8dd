// The picture an attachment holds, as rich-text writers embed it: PNG or
// JPEG data recognised by its signature, with its size in pixels from the
// data's own header (PNG's IHDR, JPEG's start-of-frame). Other kinds of
// attachment (documents, folders, other image formats) are no picture here.
//
//   if (auto picture = pictureOfAttachment(attachment)) write(picture->data);
#pragma once

#include <QByteArray>
#include <optional>

#include "text/attributed/attributed_string.h"

namespace orvix::text {

struct AttachmentPicture {
  enum class Format { PNG, JPEG };
  Format format = Format::PNG;
  QByteArray data;
  int width = 0;  // pixels
  int height = 0;
  const char* mimeType() const { return format == Format::PNG ? "image/png" : "image/jpeg"; }
};

// None for no attachment, a folder, or data that is not a whole PNG or JPEG
// header with a size above zero.
std::optional<AttachmentPicture> pictureOfData(const QByteArray& data);
std::optional<AttachmentPicture> pictureOfAttachment(const AttachmentRef& attachment);

}  // namespace orvix::text
