// The links of attributed text: link attributes of a scheme together with
// the links written in its plain text.
//
// A link attribute holds a string or a URL. The scheme "web" or "www" (any
// case, three characters or more) stands for HTTP and HTTPS links; any
// other scheme matches string links that begin with "scheme:" and URLs of
// that scheme.
#pragma once

#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "text/attributed/attributed_string.h"

namespace orvix::text {

// Called with each link's text and its run's range.
using LinkHandler = std::function<void(const QString& link, Range range)>;
void enumerateLinksWithScheme(const AttributedString& s, const QString& scheme, const LinkHandler& handler);
// The link texts of the scheme, from link attributes and from the plain text;
// nothing for an empty text or scheme. numberOfOldWikiLinks, when given,
// receives the number of old-style wiki links among the link attributes.
std::optional<QSet<QString>> linksOfRichTextWithScheme(const AttributedString& s, const QString& scheme,
                                                       uint64_t* numberOfOldWikiLinks = nullptr);

}  // namespace orvix::text
