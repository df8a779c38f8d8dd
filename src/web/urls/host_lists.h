// Compiled-in host and URL-fragment tables of the URL classification.
//
// Every list is a null-terminated array of lower-case ASCII C strings, the
// form text::fastContainsSubCStrings() scans. The entries were written for
// this project from the public URL forms of the services named (their own
// documentation and the addresses their pages use); they are facts about
// addresses, not copied from any filter list, and carry the project's
// licence. An empty list is a valid configuration: its test answers NO.
#pragma once

namespace orvix::web::hosts {

// URL classification of links (advertisements, share buttons, cached copies …).
extern const char* const kImageAds[];
extern const char* const kAdSense[];
extern const char* const kCommonAds[];
extern const char* const kAdPaths[];
extern const char* const kAdPathExceptions[];   // compared case-sensitively
extern const char* const kCommonAdHosts[];
extern const char* const kBookmarkletsWithQuery[];
extern const char* const kBookmarkletsWithoutQuery[];
extern const char* const kRecaptcha[];
extern const char* const kTranslation[];
extern const char* const kTopics[];
extern const char* const kForums[];
extern const char* const kCached[];
extern const char* const kCrashy[];             // compared case-sensitively
extern const char* const kVendorLinks[];        // the last entry counts only with a legal path

// Search portals recognised by their host (isSearchEngine).
extern const char* const kSearchPortals[];

// Whole-host lists.
extern const char* const kWikipediaHosts[];
extern const char* const kDisinformationHosts[];

}  // namespace orvix::web::hosts
