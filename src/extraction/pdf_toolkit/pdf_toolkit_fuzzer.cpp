// libFuzzer target: open, walk (annotations, text, labels, outline) and
// render arbitrary bytes as a PDF, then write them.
#include <QByteArray>

#include "extraction/pdf_toolkit/pdf_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvix::extraction::pdf;
  orvix::Error error;
  auto doc = XPDFDocument::withData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &error);
  if (!doc) return 0;
  for (XPDFPage* page : doc->pages()) {
    (void)page->sortedAnnotations(1);
    (void)page->string();
    (void)page->label();
    (void)page->thumbnailWithMaxSize(16);
  }
  (void)doc->outlineLabelForPage(0);
  (void)doc->dataRepresentation({}, &error);
  return 0;
}
