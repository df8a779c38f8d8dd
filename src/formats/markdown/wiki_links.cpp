/*
 * Finds links in text and reports them as positions and strings. For wiki links, the begin flags
 * of a word enumerator drive up to three passes (names, CamelCase words, square brackets); a small
 * state machine is advanced to each word's start and tells whether the word lies in code,
 * mathematics, a tag or brackets. The passes run one after another from the same saved state, so
 * results are grouped by pass, not sorted by position. Addresses of a scheme come from a text
 * search, the e-mail pattern or the addresses of an HTML page. The remaining functions split a
 * link's inner text into name, fragment and description.
 */
#include "formats/markdown/wiki_links.h"

#include <QHash>
#include <algorithm>
#include <vector>

#include "formats/html/html_to_text.h"
#include "formats/html/page_links.h"
#include "formats/markdown/link_patterns.h"
#include "formats/markdown/markdown_scanning.h"
#include "text/character_tables.h"
#include "text/fast_word_enumerator.h"
#include "text/string_units.h"
#include "web/urls/url_classification.h"
#include "web/url_strings/url_string_tests.h"

namespace orvix::formats {

using text::characterIsMember;

namespace {

// Expects a lowercased scheme. The prefix decides, so a longer word such as "website" counts as
// well.
bool isWebScheme(const QString& lower) {
  return lower.size() > 2 && (lower.startsWith(u"web") || lower.startsWith(u"www"));
}

// A run of n equal units at i opens, closes or leaves the slot.
void handleRun(uint64_t& slot, const char16_t* s, uint64_t n, uint64_t i, char16_t c, bool dollar) {
  uint64_t end = i + 1;
  while (end < n && s[end] == c) ++end;
  const uint64_t run = end - i;
  // Three or more dollars neither open nor close mathematics.
  if (dollar && run >= 3) return;
  if (slot > 0) {
    // A longer run closes too, a shorter one does not: inside a ``` block a single backtick leaves
    // the slot at 3.
    if (run >= slot) slot = 0;
    return;
  }
  // Two or more units open at once, without a look for the closing run, so a fence may stay open
  // over many lines.
  if (run >= 2) {
    slot = run;
    return;
  }
  // A single unit opens only if an unescaped partner follows on the same line; the dollar in
  // "costs $5 today" therefore stays plain text.
  for (uint64_t k = end; k < n; ++k) {
    if (s[k] == u'\n' || s[k] == u'\r') return;
    if (s[k] == c && s[k - 1] != u'\\') {
      slot = 1;
      return;
    }
  }
}

}  // namespace

// Looks one unit back, back to the line's start for "]:", and ahead as far as n, so a text may be
// fed in consecutive pieces with the same result as in one go. That holds only if the caller
// carries both st and line from piece to piece.
void parseMarkdownSeparatorsForWikiLinking(WikiLinkMarkdownState& st, const char16_t* s, uint64_t n, Range range,
                                           bool markdown, WikiLinkLine& line) {
  const uint8_t* letters = text::alphaCharacterSetRep();
  const uint64_t from = range.location, to = std::min(range.end(), n);
  for (uint64_t i = from; i < to; ++i) {
    const char16_t c = s[i];
    const char16_t p = i > 0 ? s[i - 1] : u'\r';
    // Taken before the current unit changes the line's flags; otherwise a "-" or "." would spoil
    // the very test it has to pass.
    const bool blanksBefore = line.blanksOnly;
    const bool digitsBefore = line.digitsAndBlanks && line.digits;
    if (c != u' ' && c != u'\t') {
      line.blanksOnly = false;
      if (c >= u'0' && c <= u'9') line.digits = true;
      else line.digitsAndBlanks = false;
    }
    // An escaped unit leaves the Markdown state alone, but has already counted as content of its
    // line.
    if (p == u'\\') continue;
    switch (c) {
      case u'\t':
        // Only a tab in the first column makes code, and not below a list item: after "- item" the
        // line "\tName" is a continuation, after "para" it is code.
        if (i == line.start && !st.previousListItem) st.indentedCode = 1;
        break;
      case u'\n':
        // Second half of a CRLF. The carriage return has already moved listItem on, and a second
        // move would overwrite previousListItem with 0, so just the line start changes.
        if (p == u'\r') {
          line = WikiLinkLine{i + 1};
          break;
        }
        [[fallthrough]];
      case u'\r':
        // Must be copied before listItem is cleared below. codeRun, mathRun and inTag are not
        // reset here, so code blocks, formulas and tags can span lines.
        st.previousListItem = st.listItem;
        st.bracketDepth = 0;
        st.indentedCode = 0;
        st.listItem = 0;
        line = WikiLinkLine{i + 1};
        break;
      case u'*':
      case u'+':
      case u'-':
        // A marker counts only as the first non-blank of its line. It also takes back the code
        // state of a leading tab, so "\t- Name" is a list item.
        if (blanksBefore) {
          st.listItem = 1;
          st.indentedCode = 0;
        }
        break;
      case u'.':
        // Does the same for numbers: in "\t12." only blanks and digits precede the dot, so the
        // line turns from code into a list item.
        if (st.indentedCode && digitsBefore) {
          st.listItem = 1;
          st.indentedCode = 0;
        }
        break;
      case u'[':
        ++st.bracketDepth;
        break;
      case u'(':
        // Just the parenthesis of "[t](url)" counts: the depth goes 1, 0 at the "]", then 1 again
        // until the ")".
        if (markdown && p == u']') ++st.bracketDepth;
        break;
      case u'{':
        // The second brace raises the depth, so "{{x}}" goes to 1, back to 0 at the first closing
        // brace, and the check for a positive depth absorbs the other.
        if (p == u'{') ++st.bracketDepth;
        break;
      case u')':
        // Without Markdown no "(" was counted, so a ")" must not lower the depth of an open "[[".
        if (!markdown) break;
        [[fallthrough]];
      case u']':
      case u'}':
        if (st.bracketDepth > 0) --st.bracketDepth;
        break;
      case u':':
        if (p == u']' && i >= 2) {
          // Walks back from the "]" to the line's start for a definition such as "[id]: address".
          // Its "[" raises the depth again, which keeps the rest of the line excluded until the
          // line end resets it. A "#" or "^" stops the walk, so the text after "[^1]:" is not
          // excluded this way.
          for (uint64_t k = i - 1; k-- > line.start;) {
            const char16_t b = s[k];
            if (b == u'#' || b == u'^' || b == u'\n' || b == u'\r') break;
            if (b == u'[') {
              ++st.bracketDepth;
              break;
            }
          }
        }
        break;
      case u'<':
        // A letter must follow "<" or "</", so "a < b" and "<3" open no tag.
        if (i + 1 < n && (characterIsMember(letters, s[i + 1]) ||
                          (s[i + 1] == u'/' && i + 2 < n && characterIsMember(letters, s[i + 2]))))
          st.inTag = 1;
        break;
      case u'>':
        st.inTag = 0;
        break;
      case u'`':
        // Runs are measured from their first unit; the later units of the same run are skipped by
        // this test.
        if (p != u'`') handleRun(st.codeRun, s, n, i, c, false);
        break;
      case u'$':
        // Dollars inside open code are plain units and must not start mathematics.
        if (p != u'$' && st.codeRun == 0) handleRun(st.mathRun, s, n, i, c, true);
        break;
      default:
        break;
    }
  }
}

// --- scheme links ---------------------------------------------------------------

void _enumerateLinksWithScheme(const QString& str, const QString& scheme, SchemeLinkHandler handler) {
  if (!handler || scheme.isEmpty() || str.isEmpty()) return;
  const char16_t* s = text::units(str);
  const uint64_t n = text::length(str);
  const uint8_t* white = text::whiteCharacterSetRep();
  const uint8_t* alnum = text::alphaNumCharacterSetRep();
  const uint64_t schemeLength = text::length(scheme);
  qsizetype position = 0;
  while (true) {
    const qsizetype found = str.indexOf(scheme, position, Qt::CaseSensitive);
    if (found < 0) return;
    const uint64_t at = uint64_t(found);
    if (at > 0) {
      const char16_t b = s[at - 1];
      // The scheme must start the text or follow a NUL, a white character or an opening bracket,
      // so "x:" is not found inside "ax:abc".
      if (!(b == 0 || characterIsMember(white, b) || b == u'(' || b == u'<' || b == u'[')) {
        position = found + qsizetype(schemeLength);
        continue;
      }
    }
    uint64_t k = at + schemeLength;
    bool closed = false;
    // The address runs to the next white character or closing bracket, whichever kind of bracket
    // that is.
    while (k < n && !characterIsMember(white, s[k])) {
      if (s[k] == u')' || s[k] == u'>' || s[k] == u']') {
        closed = true;
        break;
      }
      ++k;
    }
    uint64_t end = k;
    // Sentence punctuation is cut from the end unless a bracket ended the address: "x:def." gives
    // "x:def", while "(x:a.)" keeps its dot.
    if (!closed) {
      while (end > at + schemeLength && QStringView(u"!,.:;?").contains(QChar(s[end - 1]))) --end;
    }
    bool content = false;
    // A scheme needs at least one letter or digit behind it; "x:..." is cut back to "x:" and
    // dropped.
    for (uint64_t m = at + schemeLength; m < end && !content; ++m) content = characterIsMember(alnum, s[m]);
    if (content) handler(text::stringOfUnits(s + at, end - at), at, end - at);
    // Goes on where the address stopped, not where the punctuation was cut, so a scheme inside a
    // reported address is not reported again.
    position = qsizetype(std::max(k, at + 1));
  }
}

void enumerateLinksWithScheme(const QString& s, const QString& scheme, SchemeLinkHandler handler) {
  if (!handler || s.isEmpty() || scheme.isEmpty()) return;
  QString lower = scheme.toLower();
  if (isWebScheme(lower)) {
    _enumerateLinksWithScheme(s, QStringLiteral("http:"), handler);
    _enumerateLinksWithScheme(s, QStringLiteral("https:"), handler);
  } else if (lower.startsWith(u"mailto")) {
    // The pattern alone decides here; the scheme text is not searched for, so bare addresses are
    // reported too.
    for (const Range& r : emailAddressPattern().allMatches(s))
      handler(s.mid(qsizetype(r.location), qsizetype(r.length)), r.location, r.length);
  } else {
    // The colon keeps "x" from matching a longer word. The scheme is lowercase and the search
    // case-sensitive, so an uppercase scheme in the text is not found.
    if (!lower.endsWith(u':')) lower.append(u':');
    _enumerateLinksWithScheme(s, lower, handler);
  }
}

// The set drops positions and repeated addresses.
QSet<QString> linksOfPlainTextWithScheme(const QString& s, const QString& scheme) {
  QSet<QString> links;
  enumerateLinksWithScheme(s, scheme, [&](const QString& link, uint64_t, uint64_t) { links.insert(link); });
  return links;
}

std::optional<QSet<QString>> linksOfHTMLWithScheme(const QString& s, const QString& scheme, const web::URL& baseURL) {
  if (s.isEmpty() || scheme.isEmpty()) return std::nullopt;
  const QString lower = scheme.toLower();
  web::URL pageBase;
  const QStringList addresses = htmlLinksBaseURL(s, &pageBase);
  QSet<QString> links;
  const bool web = isWebScheme(lower);
  if (web || lower.startsWith(u"http")) {
    // The page's own base wins over the caller's, and a base that is not an HTTP URL is dropped
    // before addresses are resolved.
    web::URL base = pageBase.isValid() ? pageBase : baseURL;
    if (!base.isValid() || !web::isHTTPURL(base)) base = web::URL();
    for (const QString& address : addresses) {
      const web::URL url = web::URL::fromString(address, base);
      if (!url.isValid()) continue;
      const QString urlScheme = url.scheme().toLower();
      // A "web" or "www" request accepts both schemes, whereas "http" accepts http alone and
      // "https" https alone.
      if (web ? (urlScheme == u"http" || urlScheme == u"https") : urlScheme == lower)
        links.insert(url.absoluteString());
    }
  } else if (lower.startsWith(u"mailto")) {
    for (const QString& address : addresses)
      if (web::isMailStringURL(address)) links.insert(address);
  } else {
    // Other schemes are compared as written, without resolving and with case respected.
    const QString prefix = lower + u':';
    for (const QString& address : addresses)
      if (address.startsWith(prefix)) links.insert(address);
  }
  const QString plain =
      stringByConvertingHTMLtoPlainTextNonUmlauted(s, {.reformat = true, .onlyBody = true, .googleTags = true});
  // Adds addresses that stand in the page's text without being link targets; duplicates merge in
  // the set.
  links.unite(linksOfPlainTextWithScheme(plain, scheme));
  return links;
}

// --- wiki links -----------------------------------------------------------------

namespace {

// Size of the comparison buffer in names(); longer names are left out of the table, so the copy
// cannot overrun it.
constexpr uint64_t kLongestName = 256;

// Runs the passes over one range of one text. It holds raw pointers and a reference, so the string
// and the enumerator must outlive it.
class WikiLinkScanner {
 public:
  WikiLinkScanner(const QString& s, text::FastWordEnumerator& words, uint64_t options, Range range)
      : s_(text::units(s)), n_(text::length(s)), words_(words), flags_(words.flags()), options_(options),
        markdown_(options & WikiLinkMarkdown), range_(range) {}

  // Reads the text before the range, so that a range starting inside a code block or a bracket is
  // recognised. Must run before the passes; without it they start from the zeroed state.
  void primeState() {
    parseMarkdownSeparatorsForWikiLinking(base_, s_, n_, Range{0, range_.location}, markdown_, baseLine_);
  }

  // Calls f(location, length) for each word of the range, with the state
  // advanced to the word's start in state_.
  template <class F>
  void forEachWord(F f) {
    // Restarting from the saved state makes the passes independent of each other.
    state_ = base_;
    line_ = baseLine_;
    position_ = range_.location;
    const uint64_t end = range_.end();
    uint64_t i = range_.location;
    // A link needs two units, so a word that begins on the range's last unit is not visited.
    while (i + 1 < end) {
      if (!(flags_[i] & text::FastWordEnumerator::WordBeginFlag)) {
        ++i;
        continue;
      }
      uint64_t e = i;
      while (e < n_ && !(flags_[e] & text::FastWordEnumerator::WordEndFlag)) ++e;
      // The end flag sits on the word's last unit, hence the + 1; if no end flag follows, the word
      // reaches to the text's end.
      const uint64_t length = std::min(e + 1, n_) - i;
      advanceTo(i);
      const uint64_t next = f(i, length);
      // The callback names the next index to look at, and the maximum guarantees progress.
      i = std::max(next, i + 1);
    }
  }

  // Moves forward only and feeds the units not yet read, so a pass stays linear in the length of
  // the range.
  void advanceTo(uint64_t index) {
    if (index <= position_) return;
    parseMarkdownSeparatorsForWikiLinking(state_, s_, n_, Range{position_, index - position_}, markdown_, line_);
    position_ = index;
  }

  // The Markdown exclusions of a word (state advanced to its start).
  bool excludedInMarkdown(uint64_t location, uint64_t length) const {
    if (!markdown_) return false;
    if (state_.codeRun) return true;
    // Dollars within the word are tried on copies, because state_ must stay at the word's start
    // for the next advanceTo.
    WikiLinkMarkdownState word = state_;
    WikiLinkLine line = line_;
    for (uint64_t k = location; k < location + length; ++k)
      if (s_[k] == u'$') parseMarkdownSeparatorsForWikiLinking(word, s_, n_, Range{k, 1}, true, line);
    return word.mathRun || word.inTag || word.indentedCode || word.bracketDepth > 0;
  }

  // Groups the names by their first two units, so a word is compared with few candidates. At one
  // location the longest fitting name wins, and a name listed twice is reported once.
  void names(const QStringList& names, WikiLinkHandler handler) {
    const bool ignoreCase = options_ & WikiLinkIgnoreCase;
    const text::ConversionTable upper = text::initUpperCharsTable();
    const uint8_t* alnum = text::alphaNumCharacterSetRep();
    auto key = [&](char16_t a, char16_t b) {
      if (ignoreCase) {
        a = upper[a];
        b = upper[b];
      }
      return (uint32_t(a) << 16) | b;
    };
    QHash<uint32_t, std::vector<qsizetype>> table;
    for (qsizetype k = 0; k < names.size(); ++k) {
      const QString& name = names[k];
      const uint64_t len = text::length(name);
      // The key needs two units, so one-unit names are left out, as are names that cannot fit the
      // range or do not begin with a letter or digit.
      if (len <= 1 || len > range_.length || len > kLongestName || !characterIsMember(alnum, name.at(0).unicode()))
        continue;
      table[key(name.at(0).unicode(), name.at(1).unicode())].push_back(k);
    }
    if (table.isEmpty()) return;
    char16_t buffer[kLongestName];
    forEachWord([&](uint64_t location, uint64_t length) -> uint64_t {
      if (location + 1 >= n_ || excludedInMarkdown(location, length)) return location + 1;
      const auto it = table.constFind(key(s_[location], s_[location + 1]));
      if (it == table.constEnd()) return location + 1;
      uint64_t best = 0;
      for (qsizetype k : it.value()) {
        const QString& name = names[k];
        const uint64_t len = text::length(name);
        // Only a name longer than the best so far can replace it, and it must end within the
        // range.
        if (len <= best || location + len > range_.end()) continue;
        std::copy_n(text::units(name), len, buffer);
        bool equal = true;
        for (uint64_t m = 0; m < len && equal; ++m) {
          const char16_t a = s_[location + m], b = buffer[m];
          equal = ignoreCase ? upper[a] == upper[b] : a == b;
        }
        if (!equal) continue;
        const uint64_t last = location + len - 1;
        // A match must finish at a word's end or before a separator: "New York" fails in "New
        // Yorkers", while "New" still fits.
        const bool atWordEnd = (flags_[last] & text::FastWordEnumerator::WordEndFlag) ||
                               (last + 1 < n_ && (flags_[last + 1] & text::FastWordEnumerator::WordSeparatorFlag));
        if (atWordEnd) best = len;
      }
      if (best) handler(words_, location, best, WikiLinkKindName);
      // Continues with the next unit, not behind the match, so "York" is also reported inside a
      // found "New York".
      return location + 1;
    });
  }

  void camelCase(WikiLinkHandler handler) {
    const uint8_t* upper = text::upperCharacterSetRep();
    const uint8_t* lower = text::lowerCharacterSetRep();
    forEachWord([&](uint64_t location, uint64_t length) -> uint64_t {
      // "AbCd" is the shortest shape that can pass.
      if (length < 4 || excludedInMarkdown(location, length)) return location + 1;
      const char16_t* w = s_ + location;
      if (!characterIsMember(upper, w[0]) || !characterIsMember(lower, w[1])) return location + 1;
      uint64_t k = 2;
      while (k < length && characterIsMember(lower, w[k])) ++k;
      // The lowercase run must be followed by another capital and a lowercase letter: "McDonald"
      // passes with k = 2, "OpenGL" fails at "GL". What follows is not checked.
      if (k + 1 < length && characterIsMember(upper, w[k]) && characterIsMember(lower, w[k + 1]))
        handler(words_, location, length, WikiLinkKindCamelCase);
      return location + 1;
    });
  }

  void squareBrackets(WikiLinkHandler handler) {
    const uint8_t* white = text::whiteCharacterSetRep();
    const uint8_t* alnum = text::alphaNumCharacterSetRep();
    const uint64_t start = range_.location, end = range_.end();
    forEachWord([&](uint64_t location, uint64_t length) -> uint64_t {
      // The depth must be exactly two, the state right after "[[".
      if (state_.bracketDepth != 2) return location + 1;
      // excludedInMarkdown cannot serve here, since it rejects words inside brackets.
      if (markdown_ && (state_.codeRun || state_.mathRun || state_.inTag || state_.indentedCode))
        return location + 1;
      uint64_t open = NotFound;
      // Steps back over punctuation to the "[[". A blank, letter, digit or "]" stops the walk, so
      // in "[[b c]]" the word "b" finds the opening and "c" does not, which yields one report per
      // link.
      for (uint64_t k = location; k > start; --k) {
        const char16_t c = s_[k - 1];
        if (c == u'[' && k - 1 > start && s_[k - 2] == u'[') {
          open = k - 2;
          break;
        }
        if (characterIsMember(white, c) || characterIsMember(alnum, c) || c == u']') break;
      }
      // "![[" is not reported as a link.
      if (open == NotFound || (open > 0 && s_[open - 1] == u'!')) return location + 1;
      for (uint64_t q = location + length; q + 1 < end; ++q) {
        if (isMarkdownLineBreak(s_[q])) return location + 1;
        if (s_[q] == u']' && s_[q + 1] == u']') {
          // The inner text alone is reported: in "[[a]]", open = 0 and q = 3 give location 2 and
          // length 1.
          handler(words_, open + 2, q - open - 2, WikiLinkKindSquareBrackets);
          advanceTo(q + 2);
          // Clears what an unmatched "[" inside the link would leave behind, so the next "[["
          // counts from zero.
          state_.bracketDepth = 0;
          return q + 2;
        }
      }
      return location + 1;
    });
  }

 private:
  const char16_t* s_;
  uint64_t n_;
  text::FastWordEnumerator& words_;
  const uint8_t* flags_;
  uint64_t options_;
  bool markdown_;
  Range range_;
  // base_ and baseLine_ belong to the range's start and stay fixed during the passes; state_ and
  // line_ belong to position_.
  WikiLinkMarkdownState base_, state_;
  WikiLinkLine baseLine_, line_;
  uint64_t position_ = 0;
};

}  // namespace

void enumerateWikiLinks(const QString& s, const QStringList& names, uint64_t options, Range range,
                        WikiLinkHandler handler) {
  const uint64_t n = text::length(s);
  // Comparing with n - location avoids an overflowing sum; the earlier test on location keeps the
  // subtraction from wrapping.
  if (!handler || range.length < 2 || range.location > n || range.length > n - range.location) return;
  if (names.isEmpty() && !(options & (WikiLinkCamelCase | WikiLinkSquareBrackets))) return;
  // The enumerator lives until this function returns, so a handler must not keep the reference it
  // receives.
  std::unique_ptr<text::FastWordEnumerator> words = text::FastWordEnumerator::enumeratorWithString(s, false, false);
  if (!words || !words->flags()) return;
  const bool markdown = options & WikiLinkMarkdown;
  if (markdown) {
    range = skipMultiMarkdownHeaders(text::units(s), n, range);
    if (!range.found() || range.length == 0) return;
  }
  WikiLinkScanner scanner(s, *words, options, range);
  // Names and CamelCase words consult the state only in Markdown, so plain text skips this read of
  // everything before the range.
  if ((options & WikiLinkSquareBrackets) || markdown) scanner.primeState();
  if (!names.isEmpty()) scanner.names(names, handler);
  if (options & WikiLinkCamelCase) scanner.camelCase(handler);
  if (options & WikiLinkSquareBrackets) scanner.squareBrackets(handler);
}

bool isSquareBracketWikiLink(const QString& s) {
  return s.size() > 4 && s.startsWith(QLatin1String("[[")) && s.endsWith(QLatin1String("]]"));
}

// Cuts two units from either end and then trims, so it expects double brackets: "[[ a b ]]" gives
// "a b". "[[]]" has nothing inside and comes back unchanged.
QString innerSquareBracketWikiLink(const QString& s) {
  if (s.isNull()) return QString();
  if (s.size() <= 4 || !s.startsWith(u'[') || !s.endsWith(u']')) return s;
  return s.mid(2, s.size() - 4).trimmed();
}

namespace {
// Whichever separator comes first decides how a link is split; -1 means that there is none.
qsizetype firstSeparator(const QString& s) {
  for (qsizetype i = 0; i < s.size(); ++i)
    if (s.at(i) == u'|' || s.at(i) == u'#') return i;
  return -1;
}
}  // namespace

QString wikiLinkName(const QString& s) {
  const qsizetype k = firstSeparator(s);
  return k < 0 ? s : s.left(k);
}

// Takes everything behind the first "#", a later "|" included: "name#a|b" gives "a|b". Null means
// that the link has no "#".
QString wikiLinkFragment(const QString& s) {
  const qsizetype k = s.indexOf(u'#');
  if (k < 0) return QString();
  QString fragment = s.mid(k + 1);
  if (fragment.isNull()) fragment = text::emptyString();
  return fragment;
}

QString wikiLinkDescription(const QString& s) {
  const qsizetype k = firstSeparator(s);
  if (k < 0) return s;
  // With "#" first there is no description, so the name stands in: "Page#x" gives "Page".
  if (s.at(k) == u'#') return s.left(k);
  const qsizetype hash = s.indexOf(u'#', k + 1);
  QString description = hash < 0 ? s.mid(k + 1) : s.mid(k + 1, hash - k - 1);
  if (description.isNull()) description = text::emptyString();
  return description;
}

void getWikiLinkName(const QString& s, QString* nameOut, QString* fragmentOut, QString* descriptionOut) {
  if (!nameOut && !fragmentOut && !descriptionOut) return;
  const qsizetype k = firstSeparator(s);
  const QString name = k < 0 ? s : s.left(k);
  QString fragment, description = name;
  // A separator at the very end counts as absent: "name|" keeps the name as description, where
  // wikiLinkDescription gives an empty one, and "Page#" leaves the fragment null.
  if (k >= 0 && k + 1 < s.size()) {
    const QString rest = s.mid(k + 1);
    if (s.at(k) == u'#') {
      fragment = rest;
    } else {
      const qsizetype hash = rest.indexOf(u'#');
      if (hash >= 0) {
        description = rest.left(hash);
        fragment = hash + 1 < rest.size() ? rest.mid(hash + 1) : QString();
      } else {
        description = rest;
      }
    }
  }
  // Written last, when s is no longer read, so an output may be the same string as s.
  if (nameOut) *nameOut = name;
  if (fragmentOut) *fragmentOut = fragment;
  if (descriptionOut) *descriptionOut = description;
}

}  // namespace orvix::formats
