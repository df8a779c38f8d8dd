// The result list's own preview renderers, added to the imaging core's file
// previews (ui/imaging/previews.h), which tries them after the thumbnail
// cache and the desktop's thumbnailer service:
// - an EPUB book's cover, zipped or kept as a folder
//   (formats::EPUBParser::coverForFile);
// - a frame of a video through `ffmpegthumbnailer`, under a time limit, for
//   the machines where no thumbnailer service answers.
//
//   registerResultPreviewRenderers();     // once, at start-up
//
// Thread-safety: the functions run on any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace orvix::app {

// Milliseconds `ffmpegthumbnailer` may take before it is killed. A tool
// that a busy machine holds back while it is at work is waited for until it
// has had that much processor time, at most kVideoThumbnailStarvedWaitFactor
// times as long in all.
inline constexpr int kVideoThumbnailTimeoutMs = 5000;
inline constexpr int kVideoThumbnailStarvedWaitFactor = 4;

// Adds both renderers (once per process; later calls do nothing).
void registerResultPreviewRenderers();

// A frame of the video fitted into the size; null when the tool is missing,
// fails or takes longer than the limit (as above).
QImage videoThumbnail(const QString& path, const QSize& size, int timeoutMs = kVideoThumbnailTimeoutMs);

}  // namespace orvix::app
