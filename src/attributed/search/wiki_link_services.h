// The document-format services the link readers and the wiki-link
// highlighting call: the links written in plain text and the wiki links
// naming other documents. The markup readers provide them; a program
// installs them at start-up. Until then no plain-text link and no wiki link
// is found.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/types.h"

namespace orvix::text {

struct WikiLinkServices {
  // The link texts of the scheme written in the plain text.
  std::function<QSet<QString>(const QString& text, const QString& scheme)> linksOfPlainTextWithScheme;
  // Calls handler with the range of each wiki link in range (nothing for a
  // range shorter than 2, or without names unless one of the two lowest
  // option bits is set).
  std::function<void(const QString& text, const QStringList& names, uint64_t options, Range range,
                     const std::function<void(Range)>& handler)>
      enumerateWikiLinks;
};

// Installs the services (start-up only); empty members stay unavailable.
void setWikiLinkServices(WikiLinkServices services);
const WikiLinkServices& wikiLinkServices();

}  // namespace orvix::text
