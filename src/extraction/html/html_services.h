// The document formats' markup readers in the extraction services table.
//
// installHTMLExtractionServices() puts the markup decoder, the HTML to text
// converter, the title and META readers, the tag strippers, the entity
// converters, the Tinderbox note reader and the image embedding of web
// archives of src/formats into the process's extraction services
// (extraction_services.h). Programs that
// extract (the robot, the extraction helper) call it once at start-up,
// before any extraction runs, so that titles and texts of pages and markup
// files come out with every entity decoded.
#pragma once

namespace orvix::extraction {

void installHTMLExtractionServices();

}  // namespace orvix::extraction
