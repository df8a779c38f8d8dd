// Installs the HTML document-properties reader that attributed text uses
// for the head of HTML documents. Programs call it once at start-up.
#pragma once

namespace orvix::formats {

// Lists (the keywords) are joined with ", ".
void installHTMLDocumentPropertiesReader();

}  // namespace orvix::formats
