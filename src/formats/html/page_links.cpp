/*
 * Pulls link and frame addresses, page facts, anchor names and IDs out of markup, and makes copies
 * of a page with links removed. The link readers run through collectLinks and the frame readers
 * through collectFrames; both normalize an address before comparing it, so repeats are found by
 * normalized form. A BASE tag is recorded and handed back but not applied to addresses, so its
 * place among the links does not matter. The strip functions share rewriteLinks, which copies the
 * page piece by piece while a callback decides about each tag. Scan state lives in locals of the
 * running call, so calls do not affect each other.
 */
#include "formats/html/page_links.h"

#include "formats/link_normalization.h"
#include "formats/link_predicates.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"
#include "platform/log.h"
#include "services/file_manager_extensions.h"
#include "text/substring_search.h"
#include "web/urls/link_classification.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_string_parts.h"

#include <QSet>

namespace orvix::formats {

namespace {

QString attribute(const char16_t* u, uint64_t tagStart, uint64_t tagLength, const char* name) {
  return attributeOfTagCharacters(u, Range{tagStart, tagLength}, name);
}

// Looks for a substring, so a REL with several words such as "noopener nofollow" counts too. A
// missing REL does not.
bool relHasNoFollow(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  return containsSubstringNoCase(attribute(u, tagStart, tagLength, "REL"), QStringLiteral("nofollow"));
}

// State of one link scan. currentHref and anchorText describe the anchor now open and are used in
// filter mode alone. links holds the result in page order, and seen holds the same strings for
// quick lookup; both must be changed together.
struct LinkCollectionContext {
  bool skipNoFollow = false;
  // Null and empty differ here: an empty string means that an anchor is open and has had no text
  // so far.
  QString anchorText;  // null: not collecting
  AnchorFilter anchorFilter = nullptr;
  const void* anchorFilterContext = nullptr;
  QString currentHref;
  QStringList links;
  QSet<QString> seen;
  web::URL base;
};

// The first null test covers a tag without the attribute, the second a value that cannot be
// normalized. Two spellings with the same normalized form give one entry, at the place of the
// first.
void addNormalizedLinkToArrayAndSet(QStringList& links, QSet<QString>& seen, const QString& link) {
  if (link.isNull()) return;
  const QString normalized = normalizedStringURL(link);
  if (normalized.isNull() || seen.contains(normalized)) return;
  seen.insert(normalized);
  links.append(normalized);
}

// Handles one tag together with the text run in front of it. Without a filter a link is taken at
// its start tag. With one, the decision waits for the end tag, since the filter needs the complete
// anchor text.
bool RetrieveLinksHandler(LinkCollectionContext& c, const MarkupTag& item) {
  const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
  // Runs before the tag is looked at, so the last piece of text is in place when the end tag calls
  // the filter. Text gathers across inner tags: "<a href=x>one <b>two</b></a>" gives "one two".
  // The comparison also keeps the unsigned difference from wrapping.
  if (!c.anchorText.isNull() && tagStart > textStart)
    c.anchorText.append(reinterpret_cast<const QChar*>(u + textStart), static_cast<qsizetype>(tagStart - textStart));
  auto plainLink = [&]() {
    if (c.skipNoFollow && relHasNoFollow(u, tagStart, tagLength)) return;
    addNormalizedLinkToArrayAndSet(c.links, c.seen, attribute(u, tagStart, tagLength, "HREF"));
  };
  const bool start = isStartTag(u, tagStart, tagLength);
  if (nameLength == 4 && start) {
    if (isAREATag(u + nameStart)) {
      // An AREA has no anchor text to test, so it is left out whenever a filter is set.
      if (!c.anchorFilter) plainLink();
    } else if (isBASETag(u + nameStart)) {
      const QString href = attribute(u, tagStart, tagLength, "HREF");
      if (!href.isNull()) c.base = baseURL(href, true);
    }
  } else if (nameLength == 1 && (u[nameStart] | 0x20) == u'a') {
    if (c.anchorFilter) {
      if (start) {
        // Clearing first means that an anchor with nofollow or without HREF leaves nothing behind.
        // It also discards an earlier anchor that was never closed, whose link is then not
        // collected.
        c.anchorText = QString();
        c.currentHref = QString();
        if (c.skipNoFollow && relHasNoFollow(u, tagStart, tagLength)) return false;
        c.currentHref = attribute(u, tagStart, tagLength, "HREF");
        if (!c.currentHref.isNull()) {
          // Must be an empty string and not QString(): a null one would keep the text step at the
          // top from collecting.
          c.anchorText = QStringLiteral("");
          c.anchorText.reserve(128);
        }
      } else {
        // An anchor with an empty HREF gathers text but stops here, before the filter is called.
        if (!c.anchorText.isNull() && !c.currentHref.isEmpty() &&
            c.anchorFilter(c.currentHref, c.anchorText, c.anchorFilterContext))
          addNormalizedLinkToArrayAndSet(c.links, c.seen, c.currentHref);
        // After this reset a stray second end tag finds no open anchor and adds nothing.
        c.anchorText = QString();
        c.currentHref = QString();
      }
    } else if (start) {
      plainLink();
    }
  }
  return false;
}

// A null filter selects the plain mode, which takes A and AREA start tags alike. The context
// pointer is passed on untouched and needs to stay valid just until this returns.
QStringList collectLinks(const QString& s, web::URL* base, bool skipNoFollow, AnchorFilter filter,
                         const void* context) {
  LinkCollectionContext c;
  c.skipNoFollow = skipNoFollow;
  c.anchorFilter = filter;
  c.anchorFilterContext = context;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) { return RetrieveLinksHandler(c, tag); });
  if (base) *base = c.base;
  return c.links;
}

// Turns the untyped context back into the QString that htmlLinksContaining passed. Any other
// context type here would be undefined behaviour.
bool containingFilter(const QString& href, const QString& text, const void* needle) {
  return ContainingHandler(href, text, *static_cast<const QString*>(needle));
}

struct FrameCollectionContext {
  bool includeLinks = false;
  bool isFeed = false;
  bool documentStarted = false;
  QStringList urls;
  QSet<QString> seen;
  web::URL base;
};

// One scan fills the address list and whatever facts the caller asked for. The string facts are
// cleared up front, so a page that lacks one gives null and not a value left from an earlier call.
// Robots is built in a local and stored at the end, and starts as "" so that no instructions gives
// an empty string.
QStringList collectFrames(const QString& s, bool includeLinks, const PageFacts& facts) {
  FrameCollectionContext c;
  c.includeLinks = includeLinks;
  if (facts.title) *facts.title = QString();
  if (facts.refresh) *facts.refresh = QString();
  if (facts.favIcon) *facts.favIcon = QString();
  if (facts.revisit) *facts.revisit = QString();
  QString robots;
  if (facts.robots) robots = QStringLiteral("");
  const bool wantRobots = facts.robots != nullptr;

  auto add = [&](const QString& value) {
    if (value.isNull()) return;
    const QString normalized = normalizedStringURL(value);
    if (normalized.isNull() || c.seen.contains(normalized)) return;
    c.seen.insert(normalized);
    c.urls.append(normalized);
  };

  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    // Items without a name leave here, before nameStart is used as an offset into the buffer.
    if (nameLength == 0) return false;
    const char16_t* name = u + nameStart;
    if (nameLength == 4 && (isBODYTag(name) || isNameOf(name, "HEAD") || isNameOf(name, "HTML")))
      c.documentStarted = true;
    // A feed root counts only before HEAD, HTML or BODY has been met. "<rss>" at the start makes a
    // feed, "<html><rss>" does not. Once set, isFeed stays set.
    if (!c.documentStarted && ((nameLength == 3 && isNameOf(name, "RSS")) ||
                               (nameLength == 4 && isNameOf(name, "FEED")) ||
                               (nameLength == 7 && isNameOf(name, "RDF:RDF"))))
      c.isFeed = true;
    const bool start = isStartTag(u, tagStart, tagLength);
    // The name tests get a pointer without a length, so the length is settled first and each case
    // compares with names of that size.
    switch (nameLength) {
      case 1:
        if (c.includeLinks && start && (name[0] | 0x20) == u'a') add(attribute(u, tagStart, tagLength, "HREF"));
        break;
      case 4:
        if (isAREATag(name)) {
          if (c.includeLinks && start) add(attribute(u, tagStart, tagLength, "HREF"));
        } else if (isBASETag(name)) {
          if (start) {
            const QString href = attribute(u, tagStart, tagLength, "HREF");
            if (!href.isNull()) c.base = baseURL(href, true);
          }
        } else if (isLINKTag(name)) {
          if (facts.favIcon) {
            const QString icon = getFavIcon(u, nameStart, nameLength, tagStart, tagLength);
            // getFavIcon answers null for other LINK tags, and the test keeps these from erasing
            // an icon already found. Among several icons the last one stays.
            if (!icon.isNull()) *facts.favIcon = icon;
          }
        } else if (isMETATag(name)) {
          if (facts.refresh &&
              services::equalStringsNoCase(attribute(u, tagStart, tagLength, "HTTP-EQUIV"), QStringLiteral("refresh"))) {
            *facts.refresh = contentAttributeOfTagCharacters(u, Range{tagStart, tagLength});
            // Leaves the switch: a refresh tag that was stored is not examined for NAME as well.
            break;
          }
          if (!wantRobots && !facts.revisit) break;
          const QString metaName = attribute(u, tagStart, tagLength, "NAME");
          if (metaName.isNull()) break;
          if (wantRobots && services::equalStringsNoCase(metaName, QStringLiteral("robots"))) {
            const QString content = contentAttributeOfTagCharacters(u, Range{tagStart, tagLength});
            // The comparison is with the whole joined string, not with its parts. "noindex" twice
            // stays "noindex"; a following "nofollow" makes "noindex,nofollow", and a further
            // "noindex" would be appended again.
            if (!content.isEmpty() && content != robots) {
              if (!robots.isEmpty()) robots.append(u',');
              robots.append(content);
            }
          } else if (facts.revisit && services::equalStringsNoCase(metaName, QStringLiteral("revisit-after"))) {
            *facts.revisit = contentAttributeOfTagCharacters(u, Range{tagStart, tagLength});
          }
        }
        break;
      case 5:
        if (isNameOf(name, "FRAME")) {
          if (start) add(attribute(u, tagStart, tagLength, "SRC"));
        } else if (isNameOf(name, "TITLE")) {
          // Taken at the end tag, where the run before it is the title text. The null test lets
          // the first title win, and works because the caller's string was cleared before the
          // scan.
          if (facts.title && facts.title->isNull() && tagLength >= 4 &&
              (isEndTag(u, tagStart, tagLength) || isSelfClosingTag(u, tagStart, tagLength)))
            *facts.title = QString(reinterpret_cast<const QChar*>(u + textStart), static_cast<qsizetype>(tagStart - textStart));
        }
        break;
      case 6:
        if (isIFRAMETag(name) && start) add(attribute(u, tagStart, tagLength, "SRC"));
        break;
      default:
        break;
    }
    return false;
  });

  if (facts.frameSet) *facts.frameSet = false;
  if (facts.isFeed) *facts.isFeed = c.isFeed;
  if (facts.base) *facts.base = c.base;
  if (facts.robots) *facts.robots = robots;
  return c.urls;
}

}  // namespace

QString getFavIcon(const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart, uint64_t tagLength) {
  if (!u || nameLength != 4 || !isLINKTag(u + nameStart) || !isStartTag(u, tagStart, tagLength)) return QString();
  const QString rel = attribute(u, tagStart, tagLength, "REL");
  // Accepts REL "icon" as the complete value, or a value that contains "shortcut icon", which is
  // 13 units long, hence the size test. "apple-touch-icon" has 16 units but lacks the phrase and
  // is refused.
  if (rel.size() == 4) {
    if (rel.compare(QLatin1String("icon"), Qt::CaseInsensitive) != 0) return QString();
  } else if (rel.size() < 13 || !containsSubstringNoCase(rel, QStringLiteral("shortcut icon"))) {
    return QString();
  }
  const QString href = attribute(u, tagStart, tagLength, "HREF");
  if (href.isNull()) return QString();
  return normalizedRelLink(href);
}

// Normalizes first, so the prefix tests below see the cleaned value. Fragments and a lone "." or
// "/" cannot serve as a base and give an empty URL without a log line.
web::URL baseURL(const QString& value, bool remoteOnly) {
  if (value.isNull()) return {};
  QString s = normalizedStringURL(value);
  if (s.isNull()) return {};
  if (s.startsWith(u'#')) return {};
  if ((s.startsWith(u'.') || s.startsWith(u'/')) && s.size() < 2) return {};
  if (s.startsWith(QLatin1String("//"))) s = QStringLiteral("http:") + s;
  const web::URL url = web::URLWithNormalizedStringURL(s);
  if (url && (remoteOnly ? web::isRemoteWebKitURL(url) : web::isWebKitURL(url))) return url;
  // A file URL that failed the test above is dropped silently; other rejected values are logged in
  // normalized form.
  if (!url || !url.isFileURL()) logWarning(QStringLiteral("Invalid base: '%1'").arg(s));
  return {};
}

// One matching attribute of the three is enough. AS must be the complete word, whereas REL may
// hold more words, as in "alternate stylesheet". End tags are not ruled out here.
bool isLINKSTYLETag(const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart, uint64_t tagLength) {
  if (!u || nameLength != 4 || !isLINKTag(u + nameStart)) return false;
  if (attribute(u, tagStart, tagLength, "AS").compare(QLatin1String("style"), Qt::CaseInsensitive) == 0) return true;
  if (containsSubstringNoCase(attribute(u, tagStart, tagLength, "REL"), QStringLiteral("stylesheet"))) return true;
  return web::isStylesheetMIMEType(attribute(u, tagStart, tagLength, "TYPE"));
}

// Works through AS, REL and TYPE in the same order as isLINKSTYLETag, with the script words and
// types.
bool isLINKSCRIPTTag(const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart,
                     uint64_t tagLength) {
  if (!u || nameLength != 4 || !isLINKTag(u + nameStart)) return false;
  if (attribute(u, tagStart, tagLength, "AS").compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) return true;
  if (containsSubstringNoCase(attribute(u, tagStart, tagLength, "REL"), QStringLiteral("script"))) return true;
  return web::isJavaScriptMIMEType(attribute(u, tagStart, tagLength, "TYPE"));
}

QStringList htmlLinksBaseURL(const QString& s, web::URL* base) { return collectLinks(s, base, false, nullptr, nullptr); }

// A null context switches the filter off, and the result then holds every link of the plain form,
// AREA targets included.
QStringList htmlLinksBaseURL(const QString& s, web::URL* base, AnchorFilter handler, const void* context) {
  return collectLinks(s, base, false, context ? handler : nullptr, context);
}

QStringList htmlLinksContaining(const QString& s, const QString& needle, bool useRelNoFollow, web::URL* base) {
  const bool filter = !needle.isEmpty();
  // An empty needle means no filter. Otherwise the address of the caller's string serves as
  // context, which holds because the scan is over before this returns.
  return collectLinks(s, base, useRelNoFollow, filter ? containingFilter : nullptr, filter ? &needle : nullptr);
}

QStringList htmlFramesBaseURL(const QString& s, web::URL* base) {
  PageFacts facts;
  facts.base = base;
  return collectFrames(s, false, facts);
}
QStringList htmlFramesSet(const QString& s, bool* frameSet, web::URL* base) {
  PageFacts facts;
  facts.frameSet = frameSet;
  facts.base = base;
  return collectFrames(s, false, facts);
}
QStringList htmlFramesSet(const QString& s, const PageFacts& facts) { return collectFrames(s, false, facts); }
// Frames and links go into one list and share one set, so an address used by both an IFRAME and an
// A appears once.
QStringList htmlLinksAndFramesBaseURL(const QString& s, web::URL* base) {
  PageFacts facts;
  facts.base = base;
  return collectFrames(s, true, facts);
}
QStringList htmlLinksAndFramesSet(const QString& s, bool* frameSet, web::URL* base) {
  PageFacts facts;
  facts.frameSet = frameSet;
  facts.base = base;
  return collectFrames(s, true, facts);
}
QStringList htmlLinksAndFramesSet(const QString& s, const PageFacts& facts) { return collectFrames(s, true, facts); }

// Reads the number first and then looks for a unit word anywhere in the text. "7 days" gives 7 *
// 86400 = 604800, and a bare "30" gives 30 seconds.
double revisitAfter(const QString& s) {
  // The leading number as a single-precision float, as the platform reads it.
  const QByteArray latin = s.trimmed().toLatin1();
  char* end = nullptr;
  float value = latin.isEmpty() ? 0.0f : std::strtof(latin.constData(), &end);
  // Written as a negation so that NaN, which strtof can return, is turned away along with zero,
  // negative numbers and text without a leading number.
  if (!(value > 0.0f)) return 0.0;
  double seconds = static_cast<double>(value);
  // The order decides when several units occur: "12 hours a day" counts as hours and gives 43200.
  if (text::containsSubstring(s, QStringLiteral("hour"), false)) return seconds * 3600;
  if (text::containsSubstring(s, QStringLiteral("day"), false)) return seconds * 86400;
  if (text::containsSubstring(s, QStringLiteral("week"), false)) return seconds * 604800;
  return seconds;
}

// An empty input gives no value, while a page without named anchors gives an empty list. Names are
// returned as written, repeats included.
std::optional<QStringList> htmlAnchors(const QString& s) {
  if (s.isEmpty()) return std::nullopt;
  QStringList names;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    // The length test comes first, so the unit after "<" is read only when the tag has one.
    if (tag.nameLength == 1 && (tag.buffer[tag.nameStart] | 0x20) == u'a' && tag.tagLength > 2 &&
        tag.buffer[tag.tagStart + 1] != u'/') {
      const QString name = attribute(tag.buffer, tag.tagStart, tag.tagLength, "NAME");
      if (!name.isNull()) names.append(name);
    }
    return false;
  });
  return names;
}

std::optional<QStringList> htmlIDs(const QString& s) {
  if (s.isEmpty()) return std::nullopt;
  QStringList ids;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    // The name position is compared with NotFound as well, so an item without a real name is not
    // searched for an ID.
    if (tag.nameLength > 0 && tag.nameStart != NotFound && isStartTag(tag.buffer, tag.tagStart, tag.tagLength)) {
      const QString id = attribute(tag.buffer, tag.tagStart, tag.tagLength, "ID");
      if (!id.isNull()) ids.append(id);
    }
    return false;
  });
  return ids;
}

namespace {

// Copies the page while decide judges each tag: true drops the tag, and skip, which it may change,
// governs the text that follows. The text in front of a tag is handled before decide runs, so the
// text before an end tag still falls under the old skip value. Swapping the two steps would let
// the last piece of a dropped anchor through.
template <class Decide>
QString rewriteLinks(const QString& s, Decide decide) {
  QString out;
  out.reserve(s.size());
  bool skip = false;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    if (!skip && tag.tagStart > tag.textStart)
      out.append(reinterpret_cast<const QChar*>(tag.buffer + tag.textStart),
                 static_cast<qsizetype>(tag.tagStart - tag.textStart));
    if (!decide(tag.buffer, tag.nameStart, tag.nameLength, tag.tagStart, tag.tagLength, skip))
      out.append(reinterpret_cast<const QChar*>(tag.buffer + tag.tagStart), static_cast<qsizetype>(tag.tagLength));
    return false;
  });
  return out;
}

}  // namespace

// Drops A and LINK tags, and the text within an A element. Other tags inside the anchor are still
// copied: "x<a href=y>t<b>u</b></a>z<br>" gives "x<b></b>z<br>".
QString stripLinks(const QString& s) {
  // decide: true drops the reported item.
  return rewriteLinks(s, [](const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart,
                            uint64_t tagLength, bool& skip) {
    if (nameLength == 4 && isLINKTag(u + nameStart)) return true;
    if (nameLength == 1 && (u[nameStart] | 0x20) == u'a') {
      // Skipping is a flag and not a depth, so the first end tag ends it even after nested
      // anchors. A self-closing anchor must not start it, since no end tag would follow to stop
      // it.
      if (tagLength < 3 || u[tagStart + 1] == u'/') skip = false;
      else skip = !isSelfClosingTag(u, tagStart, tagLength);
      return true;
    }
    return false;
  });
}

// Keeps an anchor whose HREF has a scheme other than "file", and drops the rest with their text.
// Relative links and anchors without HREF have no scheme, so they go too.
QString stripFileLinks(const QString& s) {
  return rewriteLinks(s, [](const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart,
                            uint64_t tagLength, bool& skip) {
    if (nameLength != 1 || (u[nameStart] | 0x20) != u'a') return false;
    if (isStartTag(u, tagStart, tagLength) && !isSelfClosingTag(u, tagStart, tagLength)) {
      const QString href = attribute(u, tagStart, tagLength, "HREF");
      const QString scheme = href.isNull() ? QString() : web::stringURLScheme(href);
      if (!scheme.isEmpty() && scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
        // Ends the skipping left by a dropped anchor that was never closed; otherwise the text of
        // this kept link would be lost.
        skip = false;
        return false;
      }
      skip = true;
      return true;
    }
    // With skip set, this end tag belongs to a dropped start tag and goes with it. Without it, the
    // tag closes a kept anchor and has to be copied to keep the pair complete.
    if (skip) {
      skip = false;
      return true;
    }
    return false;
  });
}

}  // namespace orvix::formats
