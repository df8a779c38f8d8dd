/*
 * Connects the attributed text's table of service functions to the scanners of this library, by
 * way of small lambdas that adapt the signatures.
 */
#include "formats/markdown/wiki_services/wiki_link_services_installation.h"

#include "attributed/search/wiki_link_services.h"
#include "formats/markdown/wiki_links.h"

namespace orvix::formats {

void installWikiLinkServices() {
  text::WikiLinkServices services;
  services.linksOfPlainTextWithScheme = [](const QString& text, const QString& scheme) {
    return linksOfPlainTextWithScheme(text, scheme);
  };
  services.enumerateWikiLinks = [](const QString& text, const QStringList& names, uint64_t options, Range range,
                                   const std::function<void(Range)>& handler) {
    enumerateWikiLinks(text, names, options, range,
                       [&](text::FastWordEnumerator&, uint64_t location, uint64_t length, int) {
                         // The handler behind this table takes a range alone, so the word
                         // enumerator and the kind of link are dropped.
                         handler(makeRange(location, length));
                       });
  };
  text::setWikiLinkServices(std::move(services));
}

}  // namespace orvix::formats
