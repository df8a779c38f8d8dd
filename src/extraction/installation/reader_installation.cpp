/*
 * Runs the installers one after another, then puts the file-type tests of the formats and text
 * libraries into the shared services table. Those tests go in last, so they replace whatever the
 * earlier steps left in the same entries.
 */
#include "extraction/installation/reader_installation.h"

#include "attributed/files/file_kinds.h"
#include "extraction/containers/container_readers.h"
#include "extraction/extraction_services.h"
#include "extraction/html/html_services.h"
#include "extraction/mail/mail_message.h"
#include "extraction/media_metadata/media_metadata.h"
#include "extraction/pdf_text/pdf_text.h"
#include "extraction/readers/standard_readers.h"
#include "formats/markup_file_types.h"
#include "service_strings/defaults_extensions.h"
#include "services/defaults.h"

namespace orvix::extraction {

namespace {

// The file-type lists of the subsystems that own them.
void installFileTypeLists() {
  // The standard defaults are fetched at each call instead of being captured here.
  text::setPathExtensionsReader(
      [](const QString& key) { return services::pathExtensionsForKey(services::Defaults::standard(), key); });
  // This copy must be taken after the other installers have stored theirs: an older one would
  // write back a table without their entries, such as htmlToPlainText.
  ExtractionServices s = extractionServices();
  s.isHTMLExtension = [](const QString& e) { return formats::isHTMLExtension(e); };
  s.isXMLExtension = [](const QString& e) { return formats::isXMLExtension(e); };
  s.isPropertyListExtension = [](const QString& e) { return formats::isPropertyListExtension(e); };
  // The second argument is the HFS type, passed on although it is empty on Linux.
  s.isAttributedExtension = [](const QString& e, const QString& t) { return text::isAttributedExtension(e, t); };
  s.isTextExtension = [](const QString& e, const QString& t) { return text::isTextExtension(e, t); };
  s.isWordExtension = [](const QString& e, const QString& t) { return text::isWordExtension(e, t); };
  s.isRTFExtension = [](const QString& e, const QString& t) { return text::isRTFExtension(e, t); };
  s.isOpenOfficeExtension = [](const QString& e) { return text::isOpenOfficeExtension(e); };
  s.isNisusWriterRTFExtension = [](const QString& e) { return text::isNisusWriterRTFExtension(e); };
  s.isTextClippingExtension = [](const QString& e, const QString& t) { return text::isTextClippingExtension(e, t); };
  // Tests not assigned above, such as isPDFExtension and the MIME type ones, go back unchanged.
  setExtractionServices(s);
}

}  // namespace

void installExtractionReaders() {
  installHTMLExtractionServices();
  installPDFText();
  installStandardReaders();
  installMediaMetadataReaders();
  installMailMessageReader();
  installContainerReaders();
  installFileTypeLists();
}

}  // namespace orvix::extraction
