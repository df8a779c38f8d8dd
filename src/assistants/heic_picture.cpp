/*
 * Decodes the primary picture of a HEIF file into a QImage. The first bytes are checked before
 * libheif reads the file, and the pixels are then decoded to interleaved RGB or RGBA and copied
 * out. A step that fails returns a null image, and the unique_ptr deleters release what the
 * earlier steps had obtained.
 */
#include "assistants/heic_picture.h"

#include <QFile>

#include <libheif/heif.h>

#include <memory>

namespace orvix::assistants {

namespace {

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};

}  // namespace

QImage heicPicture(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QImage();
  // The file type box tells a HEIF file from any other without decoding.
  const QByteArray head = file.read(12);
  // Only a full "supported" goes on: libheif can also answer "maybe" or "unsupported", and both
  // end here.
  if (head.size() < 12 ||
      heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), head.size()) != heif_filetype_yes_supported)
    return QImage();
  file.close();

  // Loads libheif's decoders once per process (never undone: other
  // readers may still be using them).
  static const bool initialised = heif_init(nullptr).code == heif_error_Ok;
  if (!initialised) return QImage();
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) return QImage();
  if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
    return QImage();
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return QImage();
  // Declared after context and therefore released before it.
  std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
  // Decides both the layout asked of libheif and the QImage format below. The two must agree: 4
  // bytes a pixel with alpha, 3 without.
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  heif_image* rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
          .code != heif_error_Ok)
    return QImage();
  std::unique_ptr<heif_image, ImageRelease> image(rawImage);
  int stride = 0;
  // stride is the length of a row in bytes and may include padding: 101 RGB pixels take 303 bytes,
  // but the next row can start later.
  const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!pixels || width <= 0 || height <= 0 || stride <= 0) return QImage();
  // A deep copy: the decoded planes go with the libheif image.
  return QImage(pixels, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888).copy();
}

}  // namespace orvix::assistants
