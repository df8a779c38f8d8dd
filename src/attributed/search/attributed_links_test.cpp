/*
 * Runs both link searches over one sample text that mixes string links, URL links, a bare mail
 * address, an old-style wiki link and a value that is no link. The collection test installs a stub
 * in the shared wiki-link services and clears it at the end, so that other tests don't see it.
 */
#include "attributed/search/attributed_links.h"

#include <gtest/gtest.h>

#include "attributed/search/wiki_link_services.h"
#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

// Seven one-letter runs with an unlinked space after each, so that neighbours don't merge: "a" is
// at 0, "b" at 2, "c" at 4.
AttributedString linked() {
  AttributedString s;
  auto add = [&](const QString& text, const AttributeValue& link) {
    s.append(AttributedString(text, {{LinkAttributeName, link}}));
    s.append(AttributedString(QStringLiteral(" ")));
  };
  add(QStringLiteral("a"), QStringLiteral("http://a.example/"));
  add(QStringLiteral("b"), QUrl(QStringLiteral("https://b.example/")));
  add(QStringLiteral("c"), QStringLiteral("x-orvix-wiki:doc1"));
  add(QStringLiteral("d"), QUrl(QStringLiteral("x-orvix-wiki:doc2")));
  add(QStringLiteral("e"), QStringLiteral("someone@mail.example"));
  add(QStringLiteral("f"), QStringLiteral("ORVIXwiki:old"));
  add(QStringLiteral("g"), int64_t{7});  // not a link value
  return s;
}

TEST(AttributedLinksTest, EnumerationByScheme) {
  const AttributedString s = linked();
  QStringList web, wiki;
  // The capital letter shows that the scheme is matched in any case.
  enumerateLinksWithScheme(s, QStringLiteral("Web"), [&](const QString& l, Range) { web.append(l); });
  enumerateLinksWithScheme(s, QStringLiteral("x-orvix-wiki"), [&](const QString& l, Range r) {
    wiki.append(l);
    EXPECT_EQ(r.length, 1u);
  });
  EXPECT_EQ(web, (QStringList{QStringLiteral("http://a.example/"), QStringLiteral("https://b.example/")}));
  EXPECT_EQ(wiki, (QStringList{QStringLiteral("x-orvix-wiki:doc1"), QStringLiteral("x-orvix-wiki:doc2")}));
  int calls = 0;
  enumerateLinksWithScheme(s, QString(), [&](const QString&, Range) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(AttributedLinksTest, CollectionAddsPlainTextLinksAndCountsOldWikiLinks) {
  // Stands in for the plain-text search. It answers to the lower-case scheme alone, whatever the
  // text, and the second service stays unset.
  setWikiLinkServices({[](const QString&, const QString& scheme) {
                         return scheme == QStringLiteral("mailto") ? QSet<QString>{QStringLiteral("mailto:x@y.example")}
                                                                    : QSet<QString>{};
                       },
                       {}});
  // A value that can't be a right answer, to show that the function overwrites it.
  uint64_t old = 99;
  const auto mail = linksOfRichTextWithScheme(linked(), QStringLiteral("mailto"), &old);
  ASSERT_TRUE(mail);
  // The bare address comes from an attribute, the other link from the stub.
  EXPECT_EQ(*mail, (QSet<QString>{QStringLiteral("someone@mail.example"), QStringLiteral("mailto:x@y.example")}));
  // "ORVIXwiki:old" is counted although the search was for mail.
  EXPECT_EQ(old, 1u);
  EXPECT_EQ(linksOfRichTextWithScheme(linked(), QStringLiteral("www"))->size(), 2);
  EXPECT_FALSE(linksOfRichTextWithScheme(AttributedString(), QStringLiteral("www"), &old));
  // The count is reset even when there is no result.
  EXPECT_EQ(old, 0u);
  setWikiLinkServices({});
}

}  // namespace
}  // namespace orvix::text
