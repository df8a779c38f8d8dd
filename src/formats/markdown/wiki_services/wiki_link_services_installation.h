// Fills the attributed text's wiki-link services (plain-text links of a
// scheme, wiki links in a range) from this library's scanners. Programs call
// it once at start-up, before worker threads start.
#pragma once

namespace orvix::formats {

void installWikiLinkServices();

}  // namespace orvix::formats
