// Links inside documents: addresses of a given scheme written out in plain
// text, HTML or Markdown, and wiki links, which name another document by
// its name, by a CamelCase word or between double square brackets
// ([[Name]], [[Name|description]], [[Name#fragment]],
// [[Name|description#fragment]]). Only positions and strings are reported;
// the callers turn names into documents.
//
//   enumerateWikiLinks(text, {u"New York"_s, u"York"_s}, 0, {0, len},
//       [](text::FastWordEnumerator&, uint64_t loc, uint64_t len, int kind) { ... });
//   enumerateLinksWithScheme(text, u"www"_s, [](const QString& link, uint64_t, uint64_t) { ... });
//
// In Markdown (WikiLinkMarkdown) the metadata block, code, mathematics, HTML
// tags, tab-indented code lines and brackets are skipped. No shared mutable
// state: the e-mail pattern is compiled once per process and only read.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "formats/function_ref.h"
#include "platform/types.h"
#include "web/urls/url.h"

namespace orvix::text {
class FastWordEnumerator;
}

namespace orvix::formats {

enum WikiLinkOptions : uint64_t {
  WikiLinkCamelCase = 1,
  WikiLinkSquareBrackets = 2,
  WikiLinkIgnoreCase = 4,
  WikiLinkMarkdown = 8,
};

enum WikiLinkKind : int {
  WikiLinkKindName = 0,
  WikiLinkKindCamelCase = 1,
  WikiLinkKindSquareBrackets = 2,
};

using WikiLinkHandler = FunctionRef<void(text::FastWordEnumerator& words, uint64_t location, uint64_t length, int kind)>;
using SchemeLinkHandler = FunctionRef<void(const QString& link, uint64_t location, uint64_t length)>;

// The Markdown state of the wiki-link scanner (zeroed at the start).
struct WikiLinkMarkdownState {
  int64_t bracketDepth = 0;    // open [, [...]( and {{ (reset at every line end)
  uint64_t codeRun = 0;        // length of the open backtick run
  uint64_t mathRun = 0;        // length of the open dollar run
  uint8_t inTag = 0;
  uint8_t indentedCode = 0;    // the line began with a tab and continues no list item
  uint8_t listItem = 0;
  uint8_t previousListItem = 0;
};

// What the scanner knows of the current line (kept by the caller between
// calls, so that a line is never read twice).
struct WikiLinkLine {
  uint64_t start = 0;           // where the line starts
  bool blanksOnly = true;       // only spaces and tabs so far
  bool digitsAndBlanks = true;  // only digits, spaces and tabs so far
  bool digits = false;          // a digit so far
};

// Advances the state over the units of range (cut at count). markdown:
// parentheses count.
void parseMarkdownSeparatorsForWikiLinking(WikiLinkMarkdownState& state, const char16_t* characters, uint64_t count,
                                           Range range, bool markdown, WikiLinkLine& line);

// "web…"/"www…" gives the "http:" then the "https:" links, "mailto…" the
// e-mail addresses, any other scheme the addresses that begin with it.
void enumerateLinksWithScheme(const QString& s, const QString& scheme, SchemeLinkHandler handler);
// The plain-text address finder for a scheme that ends with ":".
void _enumerateLinksWithScheme(const QString& s, const QString& scheme, SchemeLinkHandler handler);
QSet<QString> linksOfPlainTextWithScheme(const QString& s, const QString& scheme);
inline QSet<QString> linksOfMarkdownWithScheme(const QString& s, const QString& scheme) {
  return linksOfPlainTextWithScheme(s, scheme);
}
// The links of an HTML page for the scheme (resolved against the page's
// base, else baseURL, for web schemes) plus those of its text; nullopt for
// an empty page or scheme.
std::optional<QSet<QString>> linksOfHTMLWithScheme(const QString& s, const QString& scheme,
                                                   const web::URL& baseURL = web::URL());

void enumerateWikiLinks(const QString& s, const QStringList& names, uint64_t options, Range range,
                        WikiLinkHandler handler);

bool isSquareBracketWikiLink(const QString& s);
QString innerSquareBracketWikiLink(const QString& s);
QString wikiLinkName(const QString& s);
QString wikiLinkFragment(const QString& s);
QString wikiLinkDescription(const QString& s);
void getWikiLinkName(const QString& s, QString* name, QString* fragment, QString* description);

}  // namespace orvix::formats
