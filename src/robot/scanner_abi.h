// The interface of the robot's scanner plug-ins: shared objects in the
// installation's scanner folder that recognise special content of a web page
// (linked media, galleries, downloads, mail addresses …).
//
// A plug-in exports, with C linkage:
//   const char* orvixScannerIdentifier();   // one of the 17 slot identifiers
//   unsigned orvixScannerCapabilities();    // 1 objects, 2 snippets,
//                                           // 4 uses thumbnails, 8 requires
//                                           // thumbnails, 16 object
//                                           // extensions as file type
// and, for what it scans (all text UTF-8, lengths in bytes):
//   void orvixScannerObjectsOfHTML(const char* html, size_t htmlLength,
//       const char* url, const char* baseURL,
//       OrvixScannerAppend append, void* list);
//     objects of the page: append(list, text, length, kind) with kind 0 for
//     a link text (resolved against the base), 1 for an absolute URL;
//     other kinds are skipped.
//   void orvixScannerSnippetsOfHTML(const char* html, size_t htmlLength,
//       const char* url, OrvixScannerAppend append, void* list);
//     HTML fragments of the page (kind 0).
//   int orvixScannerAcceptSnippet(const char* text, size_t length,
//       OrvixScannerAppend replace, void* result);      // optional
//     0 refuses the snippet's text; otherwise it is kept, replaced by what
//     the plug-in passes to replace() if it calls it.
// Plug-ins answer from any thread at once.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
typedef void (*OrvixScannerAppend)(void* list, const char* text, size_t length, int kind);
typedef void (*OrvixScannerObjectsOfHTML)(const char* html, size_t htmlLength, const char* url, const char* baseURL,
                                          OrvixScannerAppend append, void* list);
typedef void (*OrvixScannerSnippetsOfHTML)(const char* html, size_t htmlLength, const char* url,
                                           OrvixScannerAppend append, void* list);
typedef int (*OrvixScannerAcceptSnippet)(const char* text, size_t length, OrvixScannerAppend replace,
                                         void* result);
#ifdef __cplusplus
}
#endif
