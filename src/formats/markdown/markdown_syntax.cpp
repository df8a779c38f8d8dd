/*
 * Walks a text line by line and hands its styled spans to a caller's handler, then builds a count
 * and a Markdown test on that walk. run() gathers the line ranges, line() settles the block state
 * (metadata, quote, code, heading, list) and inlineScan() finds the constructs inside the line.
 * Their findings go through report(), which adds detected links when asked, and on to deliver(),
 * which calls the handler. Open quotes and code live in fields and so cross line ends, while
 * emphasis is local to one line. A true from the handler sets stopped_ and ends the walk.
 */
#include "formats/markdown/markdown_syntax.h"

#include <vector>

#include "formats/html/page_resources.h"
#include "formats/markdown/markdown_lines.h"
#include "formats/markdown/markdown_links.h"
#include "formats/markdown/markdown_scanning.h"
#include "text/character_tables.h"
#include "text/string_lines.h"
#include "text/string_units.h"

namespace orvix::formats {

using text::characterIsMember;

// True for exactly two tokens at i: a third one on either side, a '{' before or a '}' after rules
// the pair out, which leaves braced marks to their own branch.
bool isMarkdownDoubleToken(const char16_t* u, uint64_t i, uint64_t n, char16_t token) {
  if (i + 1 >= n || u[i] != token || u[i + 1] != token) return false;
  if (i > 0 && (u[i - 1] == u'{' || u[i - 1] == token)) return false;
  if (i + 2 < n && (u[i + 2] == u'}' || u[i + 2] == token)) return false;
  return true;
}

// A letter must follow '<' or '</', so "<1" is no tag. Bounds are tested before each read, so i
// may be the last unit.
bool isTagStart(const char16_t* u, uint64_t i, uint64_t n) {
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (i + 1 >= n || u[i] != u'<') return false;
  if (letter(u[i + 1])) return true;
  return u[i + 1] == u'/' && i + 2 < n && letter(u[i + 2]);
}

namespace {

constexpr uint64_t kLongestLine = 4095;

// Half-open overlap for a limit with a length; an empty limit also counts at either edge. With
// area {5, 3} the point {8, 0} meets, while the range {8, 1} does not.
bool meets(Range area, Range limit) {
  if (!limit.found()) return true;
  if (limit.length == 0) return limit.location >= area.location && limit.location <= area.end();
  return area.location < limit.end() && limit.location < area.end();
}

// One walk over one text. It keeps a reference to the string and a pointer to its units, so the
// string must stay alive and unchanged until run() returns. The state is not reset, so an object
// serves a single run.
class SyntaxEnumerator {
 public:
  SyntaxEnumerator(const QString& s, MarkdownSyntaxHandler handler, bool mathJax, bool linkDetection, Range linkRange)
      : s_(s), u_(text::units(s)), n_(text::length(s)), handler_(handler), mathJax_(mathJax),
        linkDetection_(linkDetection), linkRange_(linkRange) {}

  void run() {
    // Gathered up front because a Setext heading is recognised by the line after it.
    std::vector<Range> lines;
    text::enumerateLineRanges(s_, [&](const char16_t*, uint64_t loc, uint64_t len) {
      lines.push_back(makeRange(loc, len));
      return false;
    });
    const uint64_t metaEnd = markdownMetadataBlockEnd(u_, n_);
    for (size_t index = 0; index < lines.size() && !stopped_; ++index) {
      lineIndex_ = index;
      if (line(lines, index, metaEnd)) break;
    }
    if (stopped_) return;
    // A quote still open runs to the end of the text. This comes before the search for links in
    // the tail, since the report moves reached_ to the end.
    if (quoteStart_ != NotFound && report(makeRange(quoteStart_, n_ - quoteStart_), CriticMarkupNone, context_, 0, 0))
      return;
    if (linkDetection_ && reached_ < n_) {
      const Range rest = makeRange(reached_, n_ - reached_);
      if (meets(rest, linkRange_)) {
        forEachLink(rest, [&](Range link) {
          return deliver(link, CriticMarkupNone, uint16_t(context_ | MarkdownStyleLink), 0, 0);
        });
      }
    }
  }

 private:
  // One line; true stops the walk.
  bool line(const std::vector<Range>& lines, size_t index, uint64_t metaEnd) {
    const Range r = lines[index];
    const uint64_t off = r.location, len = r.length;
    const char16_t* u = u_ + off;
    // Metadata lines get no inline scan, and those that do not begin with an alphanumeric unit go
    // unreported.
    if (off < metaEnd) {
      if (len > 0 && characterIsMember(text::alphaNumCharacterSetRep(), u[0])) {
        metadataLine_ = true;
        const bool stop = report(r, CriticMarkupNone, MarkdownStyleMetadata, 0, 0);
        metadataLine_ = false;
        return stop;
      }
      return false;
    }
    if (skipNextLine_) {
      skipNextLine_ = false;
      return false;
    }
    // The length includes the terminator. An over-long line leaves the state as it was, so an open
    // quote or fence stays open across it.
    if (len > kLongestLine) return false;

    const bool codeOpen = codeStart_ != NotFound;
    uint16_t type = 0;
    bool indentedCode = false;
    // Inside a fence type stays 0 and previousType_ is kept, so code text does not start a quote
    // or an indented block.
    if (!codeOpen) {
      indentationOfMarkdownLine(u, len, previousType_, context_, &type);
      previousType_ = type;
      if (type & MarkdownLineQuote) {
        context_ |= MarkdownStyleQuote;
        if (quoteStart_ == NotFound) quoteStart_ = off;
      }
      if ((type & MarkdownLineIndentedCode) && !(type & (MarkdownLineListItem | MarkdownLineQuote))) {
        indentedCode = true;
        if (report(r, CriticMarkupNone, uint16_t(context_ | MarkdownStyleIndentedCode), 0, 0)) return true;
      }
    }
    if (!(type & MarkdownLineQuote) && quoteStart_ != NotFound) {
      if (report(makeRange(quoteStart_, off - quoteStart_), CriticMarkupNone, context_, 0, 0)) return true;
      // Inside a fence the quote is reported line by line: both starts move to this line and the
      // quote bit stays set. For "> " and three backticks, then a line "code", the reports so far
      // are {0, 2} and {2, 4}, the second with the code bit.
      if (codeStart_ != NotFound) {
        quoteStart_ = codeStart_ = off;
      } else {
        quoteStart_ = NotFound;
        context_ &= uint16_t(~MarkdownStyleQuote);
      }
    }
    headingStyle_ = 0;
    level_ = 0;
    uint16_t listKind = 0;
    // An open quote, code or math bit bars headings and list items.
    if (context_ == 0) {
      if (len >= 3 && u[0] == u'#' && !characterIsMember(text::alphaNumCharacterSetRep(), u[1])) {
        headingStyle_ = MarkdownStyleHeading;
        uint64_t k = 0;
        while (k < len && u[k] == u'#') ++k;
        level_ = k;
        section_ = text::stringOfUnits(u, len);
      } else if (index + 1 < lines.size()) {
        // The level comes from the following line, which is then skipped so that it yields no
        // report of its own.
        const Range next = lines[index + 1];
        const int level = levelOfMarkdownLine(u_ + next.location, next.length);
        if (level != 0) {
          headingStyle_ = MarkdownStyleSetextHeading;
          level_ = uint64_t(level);
          section_ = text::stringOfUnits(u, len);
          skipNextLine_ = true;
        }
      }
      if (!headingStyle_) listKind = listTypeOfMarkdownLine(u, len, nullptr);
    }
    // Inline spans go first, so a heading or list line is reported after the spans it covers.
    if (!indentedCode && inlineScan(off, len)) return true;
    if (headingStyle_ || listKind)
      return report(r, CriticMarkupNone, headingStyle_, listKind, level_);
    return false;
  }

  // The inline constructs of one line; true stops.
  bool inlineScan(uint64_t off, uint64_t len) {
    const char16_t* u = u_ + off;
    const uint8_t* alnum = text::alphaNumCharacterSetRep();
    const uint8_t* white = text::whiteCharacterSetRep();
    // Emphasis starts afresh on each line; a style left open at its end is dropped without a
    // report.
    uint16_t emphasis = 0;
    uint64_t textStart = 0, guard = 0;
    bool inWiki = false;
    uint64_t i = 0;
    while (i < len) {
      const char16_t c = u[i];
      const bool codeOpen = codeStart_ != NotFound;
      // Only a run of the same character at least as long as the opener closes the code; a shorter
      // one is content. With a fence of three at 0 and the next at 9, codeStart_ is 3 and the
      // report is {3, 6}.
      if (codeOpen) {
        if (c == fenceChar_) {
          uint64_t k = i;
          while (k < len && u[k] == c) ++k;
          if (k - i >= fenceRun_) {
            if (report(makeRange(codeStart_, off + i - codeStart_), CriticMarkupNone, context_, 0, 0)) return true;
            context_ &= uint16_t(~(MarkdownStyleIndentedCode | MarkdownStyleCode | MarkdownStyleMath));
            codeStart_ = NotFound;
          }
          i = k;
        } else {
          ++i;
        }
        continue;
      }
      // Hides the next unit from the scan. It stands after the fence branch, so a backslash inside
      // code hides nothing.
      if (c == u'\\') {
        i += 2;
        continue;
      }
      if (c == u'`' || (mathJax_ && c == u'$')) {
        uint64_t k = i;
        while (k < len && u[k] == c) ++k;
        // A run of two or more opens at once and may close on a later line; a single one needs an
        // unescaped partner on this line.
        bool open = k - i >= 2;
        if (!open) {
          for (uint64_t m = k; m < len; ++m) {
            if (isMarkdownLineBreak(u[m]) || u[m] == 0xFFFC) break;
            if (u[m] == c && u[m - 1] != u'\\') {
              open = true;
              break;
            }
          }
        }
        if (open) {
          // Must precede the change of context_, so that the quoted text before the fence is
          // reported without the code bit.
          if (quoteStart_ != NotFound) {
            if (report(makeRange(quoteStart_, off + i - quoteStart_), CriticMarkupNone, context_, 0, 0)) return true;
            quoteStart_ = off + i;
          }
          codeStart_ = off + k;
          context_ |= c == u'`' ? MarkdownStyleCode : MarkdownStyleMath;
          fenceChar_ = c;
          fenceRun_ = k - i;
        }
        i = k;
        continue;
      }
      const char16_t next = i + 1 < len ? u[i + 1] : 0;
      const char16_t previous = i > 0 ? u[i - 1] : 0;
      // Apart from escapes and code, which are tested earlier, nothing between "[[" and "]]" is
      // read as markup. An unclosed "[[" hides the rest of the line.
      if (inWiki) {
        if (c == u']' && next == u']') {
          inWiki = false;
          i += 2;
        } else {
          ++i;
        }
        continue;
      }
      if (c == u'[' && next == u'[') {
        inWiki = true;
        i += 2;
        continue;
      }
      if (c == u'*' || c == u'_') {
        // An underscore opens only with no alphanumeric unit before it and closes only with none
        // after it; an asterisk may do both inside a word.
        const bool opening = emphasis == 0 && (c == u'*' || i == 0 || !characterIsMember(alnum, previous));
        const bool closing = emphasis != 0 && (c == u'*' || !characterIsMember(alnum, next));
        if (opening || closing) {
          // The text before this run goes out with the old bits, then the run toggles them. "**a
          // *b***" gives {2, 2} as bold and {5, 1} as bold italic.
          if (closing && report(makeRange(off + textStart, i - textStart), CriticMarkupNone,
                                uint16_t(headingStyle_ | emphasis), 0, level_))
            return true;
          uint64_t k = i;
          while (k < len && u[k] == c) ++k;
          const uint64_t run = k - i;
          // A run of 1 is italic, 2 bold, 3 both; longer runs are bold, with italic added when
          // odd, so 4 gives 2 and 5 gives 3.
          const uint16_t bits = run == 1 ? 1 : uint16_t(2 | (run & 1));
          const uint16_t overlap = bits & emphasis;
          // The run matches the open style only in part: step over one marker and judge the
          // remainder again.
          if (overlap != 0 && overlap != bits) {
            ++i;
            continue;
          }
          // A run before white space opens no style, which keeps the marker of "* item" from
          // starting emphasis.
          if (overlap == 0 && k < len && characterIsMember(white, u[k])) {
            ++i;
            continue;
          }
          emphasis ^= bits;
          textStart = k;
          i = k;
          continue;
        }
      }
      if (c == u'{' && i + 2 < len && u[i + 1] == u[i + 2] &&
          (u[i + 1] == u'+' || u[i + 1] == u'=' || u[i + 1] == u'-')) {
        const char16_t mark = u[i + 1];
        uint64_t k = i + 3;
        while (k + 2 < len && !(u[k] == mark && u[k + 1] == mark && u[k + 2] == u'}')) ++k;
        // The closer must stand on the same line, and the report includes the braces. In "a
        // {++b++} c" k stops at 6, so the length is 6 + 3 - 2 = 7.
        if (k + 2 < len) {
          const int64_t type = mark == u'+' ? CriticMarkupInsertion
                               : mark == u'=' ? CriticMarkupHighlight
                                              : CriticMarkupDeletion;
          if (report(makeRange(off + i, k + 3 - i), type, uint16_t(headingStyle_ | emphasis), 0, level_))
            return true;
          // Steps past the opener only, so that constructs inside the mark are still found.
          i += 3;
          continue;
        }
      }
      if (i >= guard) {
        int64_t type = CriticMarkupNone;
        if (c == u'=' && next == u'=' && previous != u'=' && previous != u'{' &&
            !(i + 2 < len && (u[i + 2] == u'=' || u[i + 2] == u'}')))
          type = CriticMarkupHighlight;
        else if (c == u'~' && isMarkdownDoubleToken(u, i, len, u'~'))
          type = CriticMarkupDeletion;
        else if (c == u'^' && isMarkdownDoubleToken(u, i, len, u'^'))
          type = CriticMarkupHighlight;
        if (type != CriticMarkupNone) {
          bool found = false;
          // Starting at i + 3 leaves at least one unit between the two pairs.
          for (uint64_t k = i + 3; k + 1 < len; ++k) {
            if (u[k] == c && u[k + 1] == c && u[k - 1] != c && u[k - 1] != u'{' &&
                !(k + 2 < len && (u[k + 2] == c || u[k + 2] == u'}'))) {
              if (report(makeRange(off + i, k + 2 - i), type, uint16_t(headingStyle_ | emphasis), 0, level_))
                return true;
              // Keeps the closing pair from being taken for a new opener: in "==x==" guard becomes
              // 4, so the pair at 3 is passed over.
              guard = k + 1;
              found = true;
              break;
            }
          }
          if (found) {
            i += 3;
            continue;
          }
        }
      }
      if ((c == u'^' && previous != u'[' && previous != u'^' && previous != u'{' && next != u'^' && next != u'}') ||
          (c == u'~' && previous != u'[' && previous != u'{' && previous != u'~' && next != u'}' && next != u'~')) {
        uint64_t end = NotFound;
        for (uint64_t k = i + 1; k < len; ++k) {
          const char16_t b = u[k];
          // White space ends a superscript but not a subscript: "x^2 y" yields {2, 1}, while "H~2
          // O" lacks its second tilde and yields nothing.
          if (c == u'^' && characterIsMember(white, b)) {
            end = k;
            break;
          }
          if (b == c && u[k - 1] != u'[' && u[k - 1] != u'{' && u[k - 1] != c &&
              !(k + 1 < len && (u[k + 1] == u'}' || u[k + 1] == c))) {
            end = k;
            break;
          }
        }
        if (end != NotFound) {
          const uint16_t style = uint16_t(emphasis | headingStyle_ |
                                          (c == u'^' ? MarkdownStyleSuperscript : MarkdownStyleSubscript));
          if (end > i + 1 && report(makeRange(off + i + 1, end - i - 1), CriticMarkupNone, style, 0, level_))
            return true;
          i = end + 1;
          continue;
        }
      }
      if (c == u'<' && isTagStart(u, i, len)) {
        uint64_t k = i + 1;
        bool ok = false;
        for (; k < len; ++k) {
          const char16_t b = u[k];
          if (b == u'>') {
            ok = true;
            break;
          }
          if (characterIsMember(white, b) || b == u'"' || b == u'\'') break;
        }
        if (ok) {
          const QStringView inside(reinterpret_cast<const QChar*>(u + i + 1), qsizetype(k - i - 1));
          // Asking for both a '.' and a ':' keeps plain tags such as <b> from becoming links.
          if (inside.contains(u'.') && inside.contains(u':')) {
            if (report(makeRange(off + i + 1, k - i - 1), CriticMarkupNone, MarkdownStyleLink, 0, 0)) return true;
            i = k + 1;
            continue;
          }
        }
      }
      if (c == u'(' && previous == u']') {
        // Counting depth keeps balanced parentheses in the target: "[t](a(b)c)" reports "a(b)c".
        // White space ends the target early, which leaves out a title.
        uint64_t k = i + 1, depth = 1;
        for (; k < len; ++k) {
          const char16_t b = u[k];
          if (characterIsMember(white, b)) break;
          if (b == u'(') ++depth;
          else if (b == u')' && --depth == 0) break;
        }
        if (k > i + 1) {
          if (report(makeRange(off + i + 1, k - i - 1), CriticMarkupNone, MarkdownStyleLink, 0, 0)) return true;
          i = k;
          continue;
        }
      }
      // A reference definition: the line must begin with '[', but not with "[^", which marks a
      // footnote.
      if (c == u':' && previous == u']' && len > 0 && u[0] == u'[' && !(len > 1 && u[1] == u'^')) {
        uint64_t a = i + 1;
        while (a < len && characterIsMember(white, u[a])) ++a;
        uint64_t b = a;
        while (b < len && !characterIsMember(white, u[b])) ++b;
        if (b > a) {
          if (report(makeRange(off + a, b - a), CriticMarkupNone, MarkdownStyleLink, 0, 0)) return true;
          i = b;
          continue;
        }
      }
      ++i;
    }
    return false;
  }

  // A report: through the link-detection wrapper when asked for; true stops.
  bool report(Range range, int64_t type, uint16_t style, uint16_t listKind, uint64_t level) {
    if (stopped_) return true;
    // An empty plain span is dropped, as when a fence closes right at codeStart_.
    if (range.length == 0 && type == CriticMarkupNone) return false;
    if (!linkDetection_) return deliver(range, type, style, listKind, level);
    // Text passed over since the last report is searched first, so its links reach the handler
    // before this span.
    if (reached_ < range.location) {
      const Range gap = makeRange(reached_, range.location - reached_);
      if (meets(gap, linkRange_) &&
          forEachLink(gap, [&](Range link) {
            return deliver(link, CriticMarkupNone, uint16_t(previousStyle_ | MarkdownStyleLink), listKind, 0);
          }))
        return true;
    }
    // This can move backwards, since a heading is reported after its inline spans and starts
    // before them.
    reached_ = range.location;
    previousStyle_ = style;
    if (type != CriticMarkupNone || range.length == 0 || (style & MarkdownStyleLink)) {
      reached_ = range.end();
      return deliver(range, type, style, listKind, level);
    }
    Range area = range;
    if (metadataLine_) {
      const QStringView line(s_.constData() + range.location, qsizetype(range.length));
      const qsizetype colon = line.indexOf(u':');
      area = colon < 0 ? makeRange(range.end(), 0) : makeRange(range.location + uint64_t(colon) + 1,
                                                                range.length - uint64_t(colon) - 1);
    }
    // The end of what has been delivered; each link splits the range into the text before it and
    // the link itself.
    uint64_t position = range.location;
    if (area.length > 0 && meets(area, linkRange_)) {
      if (forEachLink(area, [&](Range link) {
            if (link.location > position &&
                deliver(makeRange(position, link.location - position), CriticMarkupNone, style, 0, level))
              return true;
            position = link.end();
            return deliver(link, CriticMarkupNone, uint16_t(style | MarkdownStyleLink), listKind, level);
          }))
        return true;
    }
    reached_ = range.end();
    // Delivers the tail, or the whole range when no link was found. A link that ends the range
    // leaves no empty tail.
    if (position < range.end() || position == range.location)
      return deliver(makeRange(position, range.end() - position), CriticMarkupNone, style, listKind, level);
    return false;
  }

  // Calls f with each detected link of area (a '/' right after a link is
  // added to it); true from f stops and is answered.
  template <class F>
  bool forEachLink(Range area, F f) {
    const auto links = linkMatchesInString(s_, area);
    if (!links) return false;
    for (const LinkMatch& m : *links) {
      // Match locations count from the start of area, not of the text.
      Range link = makeRange(area.location + m.range.location, m.range.length);
      if (link.end() < n_ && u_[link.end()] == u'/') ++link.length;
      // The added '/' may lie beyond area; the cut keeps the link inside it.
      if (link.end() > area.end()) link.length = area.end() - link.location;
      if (f(link)) return true;
      reached_ = std::max(reached_, link.end());
    }
    return false;
  }

  // The one place that calls the handler. Once stopped_ is set it stays set, and report() then
  // answers true without calling again.
  bool deliver(Range range, int64_t type, uint16_t style, uint16_t listKind, uint64_t level) {
    MarkdownSpan span;
    span.range = range;
    span.line = lineIndex_;
    if (!metadataLine_) span.sectionLine = section_;
    span.type = type;
    span.style = style;
    span.listKind = listKind;
    span.level = level;
    if (handler_(s_, span)) stopped_ = true;
    return stopped_;
  }

  const QString& s_;
  const char16_t* u_;
  uint64_t n_;
  MarkdownSyntaxHandler handler_;
  bool mathJax_, linkDetection_;
  Range linkRange_;

  bool stopped_ = false;
  bool metadataLine_ = false;
  // The line being walked, not the one where a span starts: a quote closed by a later line carries
  // that line's index.
  uint64_t lineIndex_ = 0;
  uint16_t previousType_ = 0;
  // The quote, code and math bits of what is open now; added to reports of code, quotes and
  // indented lines.
  uint16_t context_ = 0;
  // NotFound means no quote is open; the same holds for codeStart_.
  uint64_t quoteStart_ = NotFound;
  uint64_t codeStart_ = NotFound;
  char16_t fenceChar_ = 0;
  uint64_t fenceRun_ = 0;
  bool skipNextLine_ = false;
  QString section_;
  uint16_t headingStyle_ = 0;
  uint64_t level_ = 0;
  // How far the text has been covered for link detection; the gap from here to the next report is
  // still to be searched.
  uint64_t reached_ = 0;
  uint16_t previousStyle_ = 0;
};

}  // namespace

void enumerateCriticMarkupUsingHandler(const QString& s, MarkdownSyntaxHandler handler, bool mathJax,
                                       bool linkDetection, Range linkRange) {
  if (!handler || s.isEmpty()) return;
  SyntaxEnumerator(s, handler, mathJax, linkDetection, linkRange).run();
}

uint64_t numberOfCriticMarkups(const QString& s) {
  uint64_t count = 0;
  enumerateCriticMarkupUsingHandler(s, [&](const QString&, const MarkdownSpan& span) {
    if (span.type != CriticMarkupNone) ++count;
    return false;
  });
  return count;
}

bool isCrashLog(const QString& s) {
  return s.contains(QLatin1String("Translated Report (Full Report Below)")) ||
         s.contains(QLatin1String("com.apple.main-thread")) || s.contains(QLatin1String("com.apple.NSEventThread")) ||
         s.contains(QLatin1String("com.apple.NSURLConnectionLoader"));
}

// Needs two pipe lines in a row. A run with "---" in its second or a later line ends the search at
// once; without it the run must last to the end of the text, as any other line resets the counter.
bool containsMarkdownTable(const QString& s) {
  uint64_t counter = 0;
  bool stop = false;
  text::enumerateLineRanges(s, [&](const char16_t* u, uint64_t loc, uint64_t len) {
    uint64_t end = loc + len;
    while (end > loc && text::isLineEndUnit(u[end - 1])) --end;
    const QStringView line(reinterpret_cast<const QChar*>(u + loc), qsizetype(end - loc));
    uint64_t t = end;
    while (t > loc && (u[t - 1] == u' ' || u[t - 1] == u'\n')) --t;
    if (line.count(u'|') > 1 && line.startsWith(u'|') && t > loc && u[t - 1] == u'|') {
      ++counter;
      if (counter >= 2 && line.contains(QLatin1String("---"))) stop = true;
    } else {
      counter = 0;
    }
    return stop;
  });
  return counter > 1;
}

// One CriticMarkup, task item, code span or link is enough; emphasis and headings must add up to
// two. Link detection is off here, so a bare address does not count.
bool isMarkdown(const QString& s) {
  if (s.isEmpty() || isHTML(s) || isCrashLog(s)) return false;
  bool yes = false;
  uint64_t emphasisAndHeadings = 0;
  enumerateCriticMarkupUsingHandler(s, [&](const QString&, const MarkdownSpan& span) {
    if (span.type != CriticMarkupNone || span.listKind == MarkdownListTask ||
        (span.style & (MarkdownStyleCode | MarkdownStyleMath)) || (span.style & MarkdownStyleLink)) {
      yes = true;
      return true;
    }
    // The mask covers italic, bold, superscript and subscript. Emphasis inside a heading has bits
    // of both kinds and so counts twice.
    if (span.style & 0x000F) ++emphasisAndHeadings;
    if (span.style & (MarkdownStyleHeading | MarkdownStyleSetextHeading)) ++emphasisAndHeadings;
    if (emphasisAndHeadings > 1) {
      yes = true;
      return true;
    }
    return false;
  });
  return yes || containsMarkdownTable(s);
}

}  // namespace orvix::formats
