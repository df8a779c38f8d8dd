// Scanner plug-ins for the robot's tests, one source built four times
// (ORVIX_TEST_SCANNER_KIND):
//   0 documents (slot 7): objects, uses thumbnails; links ending ".pdf"
//   1 video (slot 1): objects, uses and requires thumbnails; links ending ".mp4"
//   2 gallery (slot 3): objects, uses thumbnails; links ending ".jpg"
//   3 mail (slot 12): snippets "<span class=mail>…</span>", all refused
#include <cstring>
#include <string>

#include "robot/scanner_abi.h"

#ifndef ORVIX_TEST_SCANNER_KIND
#define ORVIX_TEST_SCANNER_KIND 0
#endif

namespace {

#if ORVIX_TEST_SCANNER_KIND != 3
bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The HREF values of the page ending in the suffix.
void hrefsEndingIn(const char* html, size_t length, const char* suffix, OrvixScannerAppend append, void* list) {
  const std::string page(html, length);
  for (size_t at = page.find("href=\""); at != std::string::npos; at = page.find("href=\"", at + 1)) {
    const size_t start = at + 6, end = page.find('"', start);
    if (end == std::string::npos) break;
    const std::string href = page.substr(start, end - start);
    if (endsWith(href, suffix)) append(list, href.data(), href.size(), 0);
  }
}
#endif

}  // namespace

extern "C" {

const char* orvixScannerIdentifier() {
  switch (ORVIX_TEST_SCANNER_KIND) {
    case 1: return "com.halvenor.linked-video.scanner";
    case 2: return "com.halvenor.thumbnailgallery.scanner";
    case 3: return "com.halvenor.mail.scanner";
    default: return "com.halvenor.docs.scanner";
  }
}

unsigned orvixScannerCapabilities() {
  switch (ORVIX_TEST_SCANNER_KIND) {
    case 1: return 1 | 4 | 8;
    case 3: return 2;
    default: return 1 | 4;
  }
}

#if ORVIX_TEST_SCANNER_KIND == 3
void orvixScannerSnippetsOfHTML(const char* html, size_t length, const char*, OrvixScannerAppend append,
                                void* list) {
  const std::string page(html, length);
  const std::string open = "<span class=mail>", close = "</span>";
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    const size_t end = page.find(close, at);
    if (end == std::string::npos) break;
    append(list, page.data() + at, end + close.size() - at, 0);
  }
}

int orvixScannerAcceptSnippet(const char*, size_t, OrvixScannerAppend, void*) { return 0; }
#else
void orvixScannerObjectsOfHTML(const char* html, size_t length, const char*, const char*, OrvixScannerAppend append,
                               void* list) {
  const char* suffix = ORVIX_TEST_SCANNER_KIND == 1 ? ".mp4" : ORVIX_TEST_SCANNER_KIND == 2 ? ".jpg" : ".pdf";
  hrefsEndingIn(html, length, suffix, append, list);
}
#endif

}  // extern "C"
