/*
 * Finds links by walking the link attribute run by run and testing each value against a scheme.
 * One entry point hands matches to a callback in text order; the other collects them in a set,
 * counts old-style wiki links on the way and then adds what a replaceable service finds in the
 * plain text. The services live in one object shared by the whole process, and without the
 * plain-text service that last step is skipped.
 */
#include "attributed/search/attributed_links.h"

#include "attributed/search/wiki_link_services.h"
#include "text/attributed/attributed_reading.h"
#include "text/json_wiki.h"
#include "web/url_strings/url_string_tests.h"

namespace orvix::text {

namespace {

// Built on first use. No lock guards it, so replace the services only while no search is running.
WikiLinkServices& services() {
  static WikiLinkServices s;
  return s;
}

// A scheme prepared for matching: "MailTo" gives scheme "mailto", prefix "mailto:" and web false.
// The prefix is for links held as strings, the scheme for QUrl values.
struct SchemeMode {
  QString scheme;  // lower case
  QString prefix;
  bool web = false;
};

SchemeMode modeOf(const QString& scheme) {
  SchemeMode m;
  // QUrl reports schemes in lower case, so the comparisons with url->scheme() depend on this.
  m.scheme = scheme.toLower();
  m.web = m.scheme.size() >= 3 && (m.scheme.startsWith(u"web") || m.scheme.startsWith(u"www"));
  m.prefix = m.scheme.endsWith(u':') ? m.scheme : m.scheme + u':';
  return m;
}

}  // namespace

void setWikiLinkServices(WikiLinkServices s) { services() = std::move(s); }
const WikiLinkServices& wikiLinkServices() { return services(); }

namespace {

bool isHTTPURL(const QUrl& url) {
  const QString scheme = url.scheme();
  return scheme.compare(u"http", Qt::CaseInsensitive) == 0 || scheme.compare(u"https", Qt::CaseInsensitive) == 0;
}

}  // namespace

void enumerateLinksWithScheme(const AttributedString& s, const QString& scheme, const LinkHandler& handler) {
  if (scheme.isEmpty() || !handler || s.isEmpty()) return;
  const SchemeMode m = modeOf(scheme);
  for (uint64_t index = 0; index < s.length();) {
    Range run;
    const auto value = s.attributeAtIndex(LinkAttributeName, index, &run);
    // An empty run would leave index where it is and the loop would never end.
    if (run.length == 0 || run.location == NotFound) break;
    if (value) {
      if (const auto* string = std::get_if<QString>(&*value)) {
        if (m.web ? web::isHTTPStringURL(*string) : string->startsWith(m.prefix)) handler(*string, run);
      } else if (const auto* url = std::get_if<QUrl>(&*value)) {
        if (m.web ? isHTTPURL(*url) : url->scheme() == m.scheme) handler(linkText(*url), run);
      }
    }
    index = run.end();
  }
}

std::optional<QSet<QString>> linksOfRichTextWithScheme(const AttributedString& s, const QString& scheme,
                                                       uint64_t* numberOfOldWikiLinks) {
  // Cleared before the early return, so the caller never reads an old count.
  if (numberOfOldWikiLinks) *numberOfOldWikiLinks = 0;
  if (s.isEmpty() || scheme.isEmpty()) return std::nullopt;
  const SchemeMode m = modeOf(scheme);
  const bool mail = !m.web && m.scheme.startsWith(u"mailto");
  QSet<QString> links;
  uint64_t oldWikiLinks = 0;
  for (uint64_t index = 0; index < s.length();) {
    Range run;
    const auto value = s.attributeAtIndex(LinkAttributeName, index, &run);
    if (run.length == 0) break;
    // Advanced here because the continue statements below skip the rest of the body.
    index = run.end();
    if (!value) continue;
    QString text;
    if (const auto* string = std::get_if<QString>(&*value)) {
      text = *string;
      if (string->startsWith(m.prefix) || (m.web && web::isHTTPStringURL(*string)) ||
          (mail && web::isMailStringURL(*string)))
        links.insert(*string);
    } else if (const auto* url = std::get_if<QUrl>(&*value)) {
      text = linkText(*url);
      if (m.web ? isHTTPURL(*url) : url->scheme() == m.scheme) links.insert(text);
    } else {
      continue;
    }
    // Counted per run and whatever the scheme asked for, so the same old link in two runs counts
    // twice but is in the set at most once.
    if (!isOldOrvixWikiStringURL(text).isNull()) ++oldWikiLinks;
  }
  if (services().linksOfPlainTextWithScheme) links.unite(services().linksOfPlainTextWithScheme(s.string(), m.scheme));
  if (numberOfOldWikiLinks) *numberOfOldWikiLinks = oldWikiLinks;
  // An empty set means that nothing matched; nullopt is kept for an empty text or scheme.
  return links;
}

}  // namespace orvix::text
