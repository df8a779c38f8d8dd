// The fetcher behind stringByEmbeddingRemoteMarkdownImages: one blocking
// HTTP or HTTPS download through the web transport with a size cap and a
// time limit. Any other scheme, an HTTP error status, a body over the cap
// or a transfer over the time limit gives null bytes (the image keeps its
// URL). Blocking: never on the main thread.
#pragma once

#include <cstdint>

#include "formats/markdown/markdown_links.h"

namespace orvix::formats {

struct MarkdownImageFetchLimits {
  int64_t maximumBytes = 8 * 1024 * 1024;  // larger images stay remote
  double timeoutSeconds = 15.0;            // for the whole transfer
};

MarkdownImageFetcher httpMarkdownImageFetcher(MarkdownImageFetchLimits limits = {});

}  // namespace orvix::formats
