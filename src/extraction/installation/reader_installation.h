// The one start-up installation of every extraction reader.
//
// The robot (for the files it reads in process) and the extraction helper
// (for every other file) must read the same files the same way, so both
// call installExtractionReaders() once at start-up, before any extraction
// runs, and nothing else: the markup readers of the document formats, the
// PDF text reader, the readers of other subsystems (rich text, ZIP, books,
// locations, contacts), the image and audio metadata readers (exiv2,
// TagLib), the real file-type lists (HTML, XML with the user's
// "AdditionalXMLExtensions", property lists, the attributed-text, plain-text,
// Word, RTF, OpenDocument and clipping kinds) in place of the extraction
// library's stand-ins, and the defaults reader of the user's extra
// plain-text extensions ("AdditionalPlainTextExtensions").
//
//   int main(int argc, char** argv) {
//     QCoreApplication app(argc, argv);
//     orvix::extraction::installExtractionReaders();
//     ...
//   }
#pragma once

namespace orvix::extraction {

void installExtractionReaders();

}  // namespace orvix::extraction
