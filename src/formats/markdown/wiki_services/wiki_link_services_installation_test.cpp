/*
 * Checks that installing the wiki link services makes them callable through the attributed text
 * layer, and clears that shared slot at the end so the installation does not outlast the test.
 */
#include "formats/markdown/wiki_services/wiki_link_services_installation.h"

#include <gtest/gtest.h>

#include "attributed/search/wiki_link_services.h"
#include "formats/markdown/wiki_links.h"
#include "text/string_units.h"

namespace orvix::formats {
namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

TEST(WikiLinkServicesTest, InstalledIntoAttributedText) {
  installWikiLinkServices();
  const auto& services = text::wikiLinkServices();
  ASSERT_TRUE(services.enumerateWikiLinks);
  std::vector<Range> ranges;
  // The opening brackets take units 6 and 7, so the expected range (8, 4) covers Home alone.
  services.enumerateWikiLinks(U("go to [[Home]]"), {}, WikiLinkSquareBrackets, makeRange(0, 14),
                              [&](Range r) { ranges.push_back(r); });
  EXPECT_EQ(ranges, std::vector<Range>{makeRange(8, 4)});
  EXPECT_EQ(services.linksOfPlainTextWithScheme(U("a y:b"), U("y")), QSet<QString>{U("y:b")});
  text::setWikiLinkServices({});
}

}  // namespace
}  // namespace orvix::formats
