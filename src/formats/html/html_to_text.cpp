/*
 * Turns HTML into plain text in at most two scans of the source. The scanner reports a tag or
 * comment together with the text run before it, and the chosen handler updates one shared
 * ConverterState. fullHandler decides whether the run is visible, passes it to
 * appendRangeToPlainText, and then lets the tag set breaks, blanks and hiding flags;
 * simplifiedHandler merely copies runs found inside the body. When a body-only scan yields no
 * text, the state is reset and the whole document is scanned again. The public wrappers differ in
 * the handler and options they pass.
 */
#include "formats/html/html_to_text.h"

#include "formats/charsets.h"
#include "formats/entity_conversion.h"
#include "formats/link_predicates.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"
#include "services/file_manager_extensions.h"
#include "text/buffer_compare.h"
#include "text/character_tables.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvix::formats {

namespace {

constexpr int64_t kOutsideBody = 0;
// Text counts as inside the body from depth 1 up. Starting this high means that stray end tags
// cannot bring the depth below 1.
constexpr int64_t kWholeDocument = (int64_t(1) << 62) - 1;

// The state of one conversion, changed by the handlers in document order. Blanks are mostly not
// written at once but noted in separatorPending, so that a break or the end of the text can
// swallow them.
struct ConverterState {
  HTMLtoTextOptions options;
  PlainTextHandlerKind kind = PlainTextHandlerKind::Full;
  std::vector<char16_t> out;  // the output; appends are checked by the vector
  // The output length just after the last break. It never exceeds out.size(), which the unsigned
  // subtraction in appendRangeToPlainText relies on.
  size_t breakMark = 0;
  // Tells whether a further break is wanted: it stays false after a break until a run adds output,
  // so repeated block tags do not pile up blank lines.
  bool textSinceBreak = false;
  bool separatorPending = false;
  bool collapse = true;
  bool produced = false;
  bool tagSeen = false;
  int64_t bodyDepth = kWholeDocument;
  // Counts open links and open headings together; junk removal uses a lower length limit while it
  // is above 0.
  uint64_t linkDepth = 0;
  uint64_t tableDepth = 0;
  QString bodyColor;
  bool inMarquee = false, inTextarea = false, inFrame = false, inNoscript = false, inOption = false;
  bool hiddenDiv = false, hiddenSpan = false, hiddenFont = false, feedDate = false;
  bool secondPass = false;
  bool junkRemoved = false;
  // The bits of googleBits, with index, snippet and anchor all on at the start.
  unsigned google = 7;

  // The second pass takes the whole document even if onlyBody is set. junkRemoved is cleared too,
  // so the caller is told about the last pass alone.
  void resetForPass(bool onlyBody, bool second) {
    out.clear();
    breakMark = 0;
    textSinceBreak = separatorPending = produced = tagSeen = false;
    collapse = true;
    bodyDepth = onlyBody && !second ? kOutsideBody : kWholeDocument;
    linkDepth = tableDepth = 0;
    bodyColor = QString();
    inMarquee = inTextarea = inFrame = inNoscript = inOption = false;
    hiddenDiv = hiddenSpan = hiddenFont = feedDate = false;
    secondPass = second;
    junkRemoved = false;
    google = 7;
  }

  bool isWhite(char16_t c) const { return text::characterIsMember(text::whiteCharacterSetRep(), c); }
  bool endsInWhite() const { return !out.empty() && isWhite(out.back()); }
  void put(char16_t c) { out.push_back(c); }
  void putBreak(const char16_t* s) {
    for (; *s; ++s) out.push_back(*s);
    breakMark = out.size();
    textSinceBreak = false;
    separatorPending = false;
  }
  void breakIfText(const char16_t* s) {
    if (textSinceBreak) putBreak(s);
  }
  // At the start of the output, or after white space, no blank is written; the wish is kept as
  // pending, and the next run drops it unless text stands since the last break.
  void blankIfNeeded() {
    if (!out.empty() && !isWhite(out.back())) {
      put(u' ');
      separatorPending = false;
    } else {
      separatorPending = true;
    }
  }
  void spaceUnlessWhite() {
    if (!out.empty() && !isWhite(out.back())) put(u' ');
  }
  // Called for tags such as DIV, TABLE or INPUT, so that a MARQUEE or TEXTAREA without an end tag
  // does not swallow the rest of the page.
  void clearMarqueeTextarea() { inMarquee = inTextarea = false; }
  // Leaves inFrame and inNoscript alone, because callers set these just before. It also clears
  // bodyColor, so a BODY tag must store its colour after this call.
  void resetGroup() {
    clearMarqueeTextarea();
    hiddenDiv = hiddenSpan = hiddenFont = feedDate = inOption = false;
    tableDepth = 0;
    bodyColor = QString();
  }
};

// The change of nesting depth for a tag: 1 for a start tag, -1 for an end tag, 0 for a
// self-closing one. The length is tested first so that the unit before the final one exists.
int delta(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  if (tagLength < 3 || u[tagStart + tagLength - 2] == u'/') return 0;
  if (u[tagStart + 1] == u'/') return -1;
  return 1;
}

// Set by a start tag (not "/>"), cleared by an end tag.
void setFlagByTag(bool& flag, const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  if (isEndTag(u, tagStart, tagLength)) flag = false;
  else if (isStartTag(u, tagStart, tagLength) && !isSelfClosingTag(u, tagStart, tagLength)) flag = true;
}

bool isAlnum(char16_t c) { return text::characterIsMember(text::alphaNumCharacterSetRep(), c); }

// In-place conversion of the eight standard references; returns the new length.
uint64_t convertStandardEntities(char16_t* u, uint64_t start, uint64_t length) {
  static const struct {
    const char16_t* text;
    uint64_t size;
    char16_t c;
  } forms[] = {{u"&quot;", 6, u'"'}, {u"&amp;", 5, u'&'}, {u"&lt;", 4, u'<'},  {u"&gt;", 4, u'>'},
               {u"&#60;", 5, u'<'},  {u"&#62;", 5, u'>'}, {u"&#38;", 5, u'&'}, {u"&#34;", 5, u'"'}};
  uint64_t in = start, out = start;
  const uint64_t end = start + length;
  while (in < end) {
    if (u[in] == u'&') {
      bool matched = false;
      for (const auto& f : forms) {
        // The size test comes first, so a reference cut off by the end of the run is copied as it
        // is, without reading past it.
        if (end - in >= f.size && std::equal(f.text, f.text + f.size, u + in)) {
          // No form is longer in its result than in its source, so out never overtakes in. The
          // result is not scanned again: "&amp;lt;" becomes "&lt;", not "<".
          u[out++] = f.c;
          in += f.size;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    u[out++] = u[in++];
  }
  return out - start;
}

// Appends a text run of the scanner's private copy (entities are converted
// in place).
void appendRangeToPlainText(ConverterState& st, char16_t* u, uint64_t start, uint64_t length) {
  const HTMLtoTextOptions& o = st.options;
  // Very long runs count as junk: over 10000 units in normal text, over 3500 inside a link or
  // heading. Preformatted text is exempt from the first limit, and a dropped run does not set
  // produced.
  if (o.removeJunk && ((st.collapse && length > 10000) || (st.linkDepth > 0 && length > 3500))) {
    st.junkRemoved = true;
    st.separatorPending = st.collapse;
    return;
  }
  // The shortest reference, such as "&lt;", has four units, so shorter runs need no conversion.
  if (length >= 4) {
    if (o.entities)
      length = convertEntities2Characters(u, u, start, length,
                                          {.markupCharacters = o.stdEntities, .diacritics = o.nonUmlauted});
    else if (o.stdEntities) length = convertStandardEntities(u, start, length);
    if (length == 0) {
      st.separatorPending = st.collapse;
      return;
    }
  }
  if (length == 0) return;
  // Both ends are looked at before trimming, which would lose the fact that the run touched white
  // space.
  const bool firstWhite = st.isWhite(u[start]);
  const bool lastWhite = st.isWhite(u[start + length - 1]);
  uint64_t b = start, e = start + length;
  if (st.collapse) {
    while (b < e && st.isWhite(u[b])) ++b;
    while (e > b && st.isWhite(u[e - 1])) --e;
    // A run of white space alone leaves a pending blank and does not count as produced text.
    if (b == e) {
      st.separatorPending = true;
      return;
    }
  }
  if (firstWhite) st.separatorPending = true;
  // In collapsed text a pending blank is written only after text that follows the last break, so
  // lines do not begin with one. Preformatted text just needs output that does not end in white
  // space.
  if (st.separatorPending &&
      (st.textSinceBreak || (!st.collapse && !st.out.empty() && !st.endsInWhite())))
    st.put(u' ');
  st.separatorPending = false;

  if (st.collapse || !o.reformat) {
    bool inWhite = false;
    for (uint64_t i = b; i < e; ++i) {
      if (st.isWhite(u[i])) {
        if (!inWhite) st.put(u' ');
        inWhite = true;
      } else {
        st.put(u[i]);
        inWhite = false;
      }
    }
    // Carries a trailing blank over to the next run: "a " followed by "b" from the next element
    // gives "a b", while "a " before a break gives no blank at the line's end.
    st.separatorPending = lastWhite;
  } else {
    // Preformatted text with reformat on: lines that were wrapped by hand are joined again, and
    // line ends that seem meant are kept.
    const uint8_t* spaces = text::spaceCharacterSetRep();
    for (uint64_t i = b; i < e;) {
      const char16_t c = u[i];
      if (isFeedCharacter(c)) {
        uint64_t feeds = 0;
        while (i < e && isFeedCharacter(u[i])) {
          // CR LF counts as one line end; otherwise each wrapped line would look like a paragraph
          // break.
          if (u[i] == u'\r' && i + 1 < e && u[i + 1] == u'\n') ++i;
          ++feeds;
          ++i;
        }
        if (feeds >= 2) {
          st.put(u'\n');
          st.put(u'\n');
          st.breakMark = st.out.size();
        } else {
          // A single line end stays if the next line starts with a blank or one of these signs, as
          // indented or listed lines do. So "one\ntwo" becomes "one two", but "one\n- two" keeps
          // its newline.
          const char16_t next = i < e ? u[i] : 0;
          if (next == u' ' || next == u'-' || next == u'/' || next == u'>' || next == u'}') {
            st.put(u'\n');
            st.breakMark = st.out.size();
          } else if (!st.endsInWhite()) {
            st.put(u' ');
          }
        }
        continue;
      }
      if (text::characterIsMember(spaces, c)) {
        while (i < e && text::characterIsMember(spaces, u[i])) ++i;
        st.put(u' ');
        continue;
      }
      st.put(c);
      ++i;
    }
    st.separatorPending = lastWhite;
  }

  // More than 20000 units without a break are taken for junk, and the output is cut back to the
  // last break, which also removes earlier runs of the same stretch.
  if (o.removeJunk && st.out.size() - st.breakMark > 20000) {
    st.out.resize(st.breakMark);
    st.junkRemoved = true;
  } else if (st.out.size() > st.breakMark) {
    st.textSinceBreak = true;
  }
  st.produced = true;
}

// A dropped run inside a hidden FONT: prose-like stuffing marks the page as
// holding junk.
void judgeHiddenFontRun(ConverterState& st, char16_t* u, uint64_t start, uint64_t length) {
  if (st.junkRemoved || length <= 99) return;
  length = convertEntities2Characters(u, u, start, length);
  // Tested again because the conversion may have shortened the run.
  if (length <= 99) return;
  uint64_t b = start, e = start + length;
  while (b < e && st.isWhite(u[b])) ++b;
  while (e > b && st.isWhite(u[e - 1])) --e;
  uint64_t gaps = 0, alnum = 0;
  bool inGap = false;
  for (uint64_t i = b; i < e; ++i) {
    if (isAlnum(u[i])) {
      ++alnum;
      inGap = false;
    } else if (!inGap) {
      ++gaps;
      inGap = true;
    }
  }
  // Asks for at least five gaps, 100 letters or digits, and more than five of these per gap on
  // average. With 100 letters, 19 gaps pass (100 > 95) and 20 do not (100 > 100).
  if (gaps > 4 && alnum > 99 && alnum > 5 * gaps) st.junkRemoved = true;
}

// Both flags are set anew by each FONT tag. An end tag without attributes therefore clears them,
// and leaving an inner FONT does not bring back the state of the outer one.
void fontFlags(ConverterState& st, const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  const Range tag{tagStart, tagLength};
  bool hidden = false;
  if (!st.bodyColor.isNull() &&
      services::equalStringsNoCase(attributeOfTagCharacters(u, tag, "COLOR"), st.bodyColor)) {
    hidden = true;
  } else {
    const QString style = attributeOfTagCharacters(u, tag, "STYLE");
    if (style.contains(QLatin1String("font-size"), Qt::CaseInsensitive)) {
      // The search starts at 2 so that the two characters before "pt" exist. "font-size:3pt" is
      // hidden, while in "13pt" the digit before the 3 rules that out.
      const qsizetype pt = style.indexOf(QLatin1String("pt"), 2, Qt::CaseInsensitive);
      if (pt >= 2) {
        const QChar d = style[pt - 1];
        hidden = d >= u'1' && d <= u'4' && !style[pt - 2].isDigit();
      }
    }
  }
  st.hiddenFont = hidden;
  st.feedDate = attributeOfTagCharacters(u, tag, "CLASS") == QLatin1String("feed_date");
}

bool nameIsUpper(const char16_t* u, uint64_t nameStart, uint64_t nameLength, const char* upper) {
  // Longer names compare through the upper-case table.
  const text::ConversionTable table = text::initUpperCharsTable();
  // Each caller has already switched on nameLength and passes a word of exactly that length, so
  // upper is not read past its terminator.
  for (uint64_t i = 0; i < nameLength; ++i)
    if (table[u[nameStart + i]] != static_cast<char16_t>(static_cast<unsigned char>(upper[i]))) return false;
  return upper[nameLength] == 0;
}

// Handles one report in a fixed order: outside the body just the depth is tracked; inside, the run
// before the tag is judged under the flags set by earlier tags, and then the tag itself takes
// effect.
void fullHandler(ConverterState& st, const MutableMarkupTag& item) {
  const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
  const HTMLtoTextOptions& o = st.options;
  const char16_t* name = nameLength ? u + nameStart : nullptr;

  if (st.bodyDepth < 1) {
    if (!name) {
      // The bits are followed outside the body too, so that a comment placed before BODY still
      // governs the text in it.
      if (kind == TagKindComment && o.googleTags) st.google = googleBits(u, tagStart, tagLength, st.google);
      return;
    }
    const int d = delta(u, tagStart, tagLength);
    if (nameLength == 8 && isNOFRAMESTag(name)) {
      st.bodyDepth += d;
      setFlagByTag(st.inFrame, u, tagStart, tagLength);
      st.resetGroup();
    } else if (nameLength == 8 && isNOSCRIPTTag(name) && !st.secondPass) {
      st.bodyDepth += d;
      setFlagByTag(st.inNoscript, u, tagStart, tagLength);
      st.resetGroup();
    } else if (nameLength == 4 && isNameOf(name, "HEAD")) {
      // HEAD counts the other way round: its start lowers the depth, its end raises it. If the end
      // tag is missing, BODY only gets from -1 to 0, no text is produced, and the second pass
      // steps in.
      st.bodyDepth -= d;
      st.inFrame = false;
      st.resetGroup();
    } else if (nameLength == 4 && isBODYTag(name)) {
      st.bodyDepth += d;
      st.inFrame = false;
      st.resetGroup();
      // Read after resetGroup, which clears the old colour; fontFlags compares font colours with
      // it.
      st.bodyColor = attributeOfTagCharacters(u, Range{tagStart, tagLength}, "BGCOLOR");
    }
    return;
  }

  // The text run before the report.
  if (tagStart > textStart) {
    const uint64_t runLength = tagStart - textStart;
    // The run before a TITLE tag of either kind, thus also the title's own text before its end
    // tag, which is dropped when junk is removed.
    const bool beforeTitle = nameLength == 5 && isNameOf(name, "TITLE");
    if (o.removeJunk && beforeTitle) {
      // dropped
    } else if (st.hiddenSpan || st.inOption || (st.hiddenDiv && st.tableDepth == 0)) {
      // dropped
    } else if (st.inFrame || st.inNoscript || st.inMarquee || st.inTextarea) {
      // dropped
    } else if (o.removeJunk && st.hiddenFont) {
      // Text in a hidden font is not output, but long prose in it still marks the page as holding
      // junk.
      judgeHiddenFontRun(st, u, textStart, runLength);
    } else if (o.googleTags && (!(st.google & 1) || st.feedDate)) {
      // dropped
    } else {
      appendRangeToPlainText(st, u, textStart, runLength);
    }
  }

  if (!name) {
    // Done after the run was handled, so the comment affects only the text behind it.
    if (kind == TagKindComment && o.googleTags) st.google = googleBits(u, tagStart, tagLength, st.google);
    return;
  }
  const bool start = isStartTag(u, tagStart, tagLength);
  const bool end = isEndTag(u, tagStart, tagLength);
  const bool selfClosing = isSelfClosingTag(u, tagStart, tagLength);
  const Range tag{tagStart, tagLength};
  auto linkDepth = [&]() {
    if (end || tagLength < 3) {
      // Never goes below 0, so a stray end tag cannot wrap the unsigned counter.
      if (st.linkDepth > 0) --st.linkDepth;
    } else {
      ++st.linkDepth;
    }
  };
  auto preformatted = [&](bool plaintext) {
    const bool opens = start && !selfClosing;
    // A switch and not a depth: the first end tag returns to collapsed text even if start tags
    // were nested.
    st.collapse = !opens;
    if (opens) {
      if (st.textSinceBreak || st.separatorPending || plaintext) st.putBreak(u"\n\n");
    }
  };

  // Clearing bit 0x20 turns an ASCII letter into its capital, so one comparison covers both cases.
  const char16_t c0 = name[0] & ~char16_t(0x20);
  switch (nameLength) {
    case 1:
      if (c0 == u'P') {
        st.breakIfText(u"\n\n");
      } else if (c0 == u'A') {
        linkDepth();
        // Keeps neighbouring links apart: "one" and "two" in adjoining A elements come out as "one
        // two".
        st.separatorPending = true;
      }
      break;
    case 2: {
      const char16_t c1 = name[1] & ~char16_t(0x20);
      // The digit is tested on the raw unit, as clearing bit 0x20 would turn "1" (0x31) into 0x11.
      const bool heading = c0 == u'H' && name[1] >= u'0' && name[1] <= u'9';
      if ((c0 == u'B' && c1 == u'R') || (c0 == u'D' && (c1 == u'D' || c1 == u'L' || c1 == u'T')) ||
          (c0 == u'L' && c1 == u'I') || (c0 == u'O' && c1 == u'L') || (c0 == u'U' && c1 == u'L')) {
        st.breakIfText(u"\n");
      } else if (c0 == u'T' && c1 == u'R') {
        // Cell tags clear textSinceBreak, so a row that ended with a cell is recognised by its
        // last output unit: any unit that is not a line end still needs a newline.
        if (st.textSinceBreak) st.putBreak(u"\n");
        else if (!st.out.empty() && !isFeedCharacter(st.out.back())) st.putBreak(u"\n");
      } else if ((c0 == u'H' && c1 == u'R') || heading) {
        st.breakIfText(u"\n\n");
        if (heading) {
          linkDepth();
          st.clearMarqueeTextarea();
        }
      } else if (c0 == u'T' && (c1 == u'D' || c1 == u'H')) {
        if (st.textSinceBreak) {
          st.blankIfNeeded();
          // The blank after a cell is already written. Clearing the flag stops the next cell's run
          // from adding a second one.
          st.textSinceBreak = false;
        } else {
          st.spaceUnlessWhite();
        }
      }
      break;
    }
    case 3:
      if (isNameOf(name, "DIV") || isNameOf(name, "DIR")) {
        st.breakIfText(u"\n\n");
        if (isNameOf(name, "DIV")) {
          // One flag, not a depth: the next DIV tag, whether an inner visible one or an end tag,
          // sets it anew.
          st.hiddenDiv = isHiddenTag(u, tag, Range{nameStart, nameLength}) || isHiddenStyle(u, tag);
          st.clearMarqueeTextarea();
        }
      } else if (isNameOf(name, "PRE")) {
        preformatted(false);
      } else if (isNameOf(name, "IMG")) {
        if (o.imageAlts) {
          st.separatorPending = true;
          Range alt = rangeOfAttributeOfTagCharacters(u, tag, "ALT");
          // TITLE stands in only if there is no ALT; an ALT that is found but empty adds nothing.
          if (!alt.found()) alt = rangeOfAttributeOfTagCharacters(u, tag, "TITLE");
          if (alt.found() && alt.length > 0) appendRangeToPlainText(st, u, alt.location, alt.length);
          st.separatorPending = true;
        }
      }
      break;
    case 4:
      if (isNameOf(name, "MENU")) {
        st.breakIfText(u"\n\n");
      } else if (isCODETag(name) || isCITETag(name)) {
        if (st.textSinceBreak) st.spaceUnlessWhite();
        if (isCODETag(name)) st.collapse = !(start && !selfClosing);
      } else if (isFONTTag(name)) {
        fontFlags(st, u, tagStart, tagLength);
      } else if (isBODYTag(name)) {
        st.bodyDepth += delta(u, tagStart, tagLength);
        st.resetGroup();
        st.bodyColor = attributeOfTagCharacters(u, tag, "BGCOLOR");
      } else if (isSPANTag(name)) {
        st.hiddenSpan = isHiddenTag(u, tag, Range{nameStart, nameLength}) || isHiddenStyle(u, tag);
      }
      break;
    case 5:
      if (isTABLETag(name)) {
        const size_t n = st.out.size();
        // Tops the output up to one blank line: after "x" two newlines are added, after "x\n" one,
        // after "x\n\n" none.
        if (n >= 2) {
          if (!isFeedCharacter(st.out[n - 1])) st.putBreak(u"\n\n");
          else if (!isFeedCharacter(st.out[n - 2])) st.putBreak(u"\n");
        }
        st.tableDepth = countNestedTag(u, tagStart, tagLength, st.tableDepth);
        st.clearMarqueeTextarea();
      } else if (isINPUTTag(name)) {
        st.blankIfNeeded();
        st.clearMarqueeTextarea();
      }
      break;
    case 6:
      if (isBUTTONTag(name)) {
        st.blankIfNeeded();
        st.clearMarqueeTextarea();
      } else if (isIFRAMETag(name)) {
        setFlagByTag(st.inFrame, u, tagStart, tagLength);
      } else if (nameIsUpper(u, nameStart, nameLength, "OPTION")) {
        setFlagByTag(st.inOption, u, tagStart, tagLength);
        st.clearMarqueeTextarea();
      } else if (nameIsUpper(u, nameStart, nameLength, "SELECT")) {
        // OPTION is often left without an end tag, so SELECT ends the hiding as well.
        st.inOption = false;
        st.clearMarqueeTextarea();
      }
      break;
    case 7:
      if (nameIsUpper(u, nameStart, nameLength, "MARQUEE")) setFlagByTag(st.inMarquee, u, tagStart, tagLength);
      break;
    case 8:
      if (isNOFRAMESTag(name)) setFlagByTag(st.inFrame, u, tagStart, tagLength);
      else if (isNOSCRIPTTag(name)) {
        // On the second pass NOSCRIPT text is kept, which gives text for a page whose body offers
        // it nowhere else.
        if (!st.secondPass) setFlagByTag(st.inNoscript, u, tagStart, tagLength);
      } else if (nameIsUpper(u, nameStart, nameLength, "TEXTAREA")) {
        setFlagByTag(st.inTextarea, u, tagStart, tagLength);
      }
      break;
    case 9:
      if (nameIsUpper(u, nameStart, nameLength, "PLAINTEXT")) preformatted(true);
      break;
    case 10:
      if (nameIsUpper(u, nameStart, nameLength, "BLOCKQUOTE")) st.breakIfText(u"\n\n");
      break;
    default:
      break;
  }
}

// Copies body text without regard to layout or hiding: a blank goes before each run and its white
// space stays. HEAD, BODY and NOFRAMES move the depth, and tagSeen records that a named tag
// occurred.
void simplifiedHandler(ConverterState& st, const MutableMarkupTag& item) {
  const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
  if (st.bodyDepth >= 1 && tagStart > textStart) {
    uint64_t length = tagStart - textStart;
    if (length >= 4) length = convertEntities2Characters(u, u, textStart, length);
    if (length > 0) {
      st.put(u' ');
      st.out.insert(st.out.end(), u + textStart, u + textStart + length);
      st.produced = true;
    }
  }
  if (nameLength == 0) return;
  st.tagSeen = true;
  const char16_t* name = u + nameStart;
  if (nameLength == 8 && isNOFRAMESTag(name)) st.bodyDepth += delta(u, tagStart, tagLength);
  else if (nameLength == 4 && isBODYTag(name)) st.bodyDepth += delta(u, tagStart, tagLength);
  else if (nameLength == 4 && isNameOf(name, "HEAD")) st.bodyDepth -= delta(u, tagStart, tagLength);
}

}  // namespace

// Units treated as line ends, beyond CR and LF also the Unicode line and paragraph separators,
// U+FFFC and U+FEFF.
bool isFeedCharacter(char16_t c) {
  return c == 0x0003 || c == u'\n' || c == 0x000C || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0xFFFC ||
         c == 0xFEFF;
}

unsigned googleBits(const char16_t* u, uint64_t commentStart, uint64_t commentLength, unsigned bits) {
  // The shortest comment that can matter, "<!--googleon:all-->", has 19 units.
  if (!u || commentLength < 19) return bits;
  const char16_t* c = u + commentStart;
  auto has = [&](const char* word) {
    return text::fastCaseInsensitiveUnicharsContainChars(c, commentLength, word, std::strlen(word)) != nullptr;
  };
  if (has("googleon:")) {
    if (has("all")) return 7;
    if (has("index")) bits |= 1;
    if (has("snippet")) bits |= 2;
    if (has("anchor")) bits |= 4;
  } else if (has("googleoff:")) {
    if (has("all")) return 0;
    // Bit 1 is index, 2 snippet, 4 anchor. Switching index off turns 7 into 6, and fullHandler,
    // which tests bit 1, drops text until index or all is switched on.
    if (has("index")) bits &= ~1u;
    if (has("snippet")) bits &= ~2u;
    if (has("anchor")) bits &= ~4u;
  }
  return bits;
}

bool isHiddenTag(const char16_t* u, Range tag, Range name) {
  if (!u) return false;
  if (name.length == 8 && isNameOf(u + name.location, "TEMPLATE")) return true;
  // The whole CLASS value has to be "hidden" in any case; a list such as "hidden box" does not
  // match.
  return attributeOfTagCharacters(u, tag, "CLASS").compare(QLatin1String("hidden"), Qt::CaseInsensitive) == 0;
}

bool isHiddenStyle(const char16_t* u, Range tag) {
  if (!u) return false;
  const QString style = attributeOfTagCharacters(u, tag, "STYLE");
  if (style.isNull()) return false;
  // The second word may stand anywhere after the first, so blanks as in "visibility: hidden" do no
  // harm. Case matters here.
  auto followedBy = [&](const char* first, const char* second) {
    const qsizetype at = style.indexOf(QLatin1String(first));
    return at >= 0 && style.indexOf(QLatin1String(second), at + qsizetype(std::strlen(first))) >= 0;
  };
  if (followedBy("visibility", "hidden") || followedBy("display:", "none") ||
      style.contains(QLatin1String("opacity:0")))
    return true;
  if (style.contains(QLatin1String("position:absolute"), Qt::CaseInsensitive)) {
    for (const char* side : {"top", "left"}) {
      const QString value = attributeOfStyleWithName(style, QString::fromLatin1(side));
      // Boxes moved far off the page: an offset of -5000 hides, exactly -1000 does not.
      if (!value.isNull() && refreshInterval(value) < -1000) return true;
    }
  }
  int width = 0, height = 0;
  getTagWidth(&width, &height, u, tag);
  // Two zeros count as no size given. Otherwise one tiny or negative side is enough, such as a
  // width of 1 beside a height of 200.
  if (width == 0 && height == 0) return false;
  return width < 0 || height < 0 || (width >= 1 && width <= 3) || (height >= 1 && height <= 3);
}

QString _convertHTMLtoPlainTextUsingHandler(const QString& s, PlainTextHandlerKind handler,
                                            const HTMLtoTextOptions& options) {
  bool* didRemoveJunk = options.didRemoveJunk;
  // Cleared before the early return, so the caller's flag is defined whenever no text comes back.
  if (didRemoveJunk) *didRemoveJunk = false;
  if (s.isEmpty()) return QString();
  text::initUpperCharsTable();
  ConverterState st;
  st.options = options;
  st.kind = handler;
  st.resetForPass(options.onlyBody, false);
  st.out.reserve(static_cast<size_t>(s.size()) + 16);

  auto scan = [&]() {
    return parseXmlWithMutableHandler(s, [&](const MutableMarkupTag& tag) {
      if (st.kind == PlainTextHandlerKind::Full)
        fullHandler(st, tag);
      else
        simplifiedHandler(st, tag);
      return false;
    });
  };
  const bool ran = scan();
  // No text in the body, for instance because BODY is missing: the source is scanned afresh as a
  // whole. The tagSeen of the first pass is saved, as the reset clears it.
  if (options.onlyBody && ran && !st.produced) {
    const bool tagSeen = st.tagSeen;
    st.resetForPass(true, true);
    scan();
    st.tagSeen = st.tagSeen || tagSeen;
  }
  if (st.produced) {
    if (didRemoveJunk) *didRemoveJunk = st.junkRemoved;
    // This constructor copies the units, so the result outlives the state.
    return QString(reinterpret_cast<const QChar*>(st.out.data()), static_cast<qsizetype>(st.out.size()));
  }
  // The simplified form hands back the source itself if it had tags but no text; otherwise the
  // result is null.
  if (handler == PlainTextHandlerKind::Simplified && st.tagSeen) return s;
  return QString();
}

QString stringByConvertingHTMLtoPlainTextEntities(const QString& s, const HTMLtoTextOptions& options) {
  return _convertHTMLtoPlainTextUsingHandler(s, PlainTextHandlerKind::Full, options);
}

QString stringByConvertingHTMLtoPlainTextNonUmlauted(const QString& s, const HTMLtoTextOptions& options) {
  HTMLtoTextOptions o = options;
  // Both entity options are forced on, whatever the caller passed; the other options stay as
  // given.
  o.entities = true;
  o.stdEntities = true;
  return stringByConvertingHTMLtoPlainTextEntities(s, o);
}

QString stringByConvertingHTMLtoReformattedPlainText(const QString& s) {
  return stringByConvertingHTMLtoPlainTextNonUmlauted(s, {.reformat = true});
}

QString stringByConvertingHTMLtoPlainText(const QString& s) { return stringByConvertingHTMLtoPlainTextNonUmlauted(s); }

QString stringByConvertingHTMLtoSimplifiedPlainText(const QString& s) {
  HTMLtoTextOptions o;
  // The only option the simplified handler's path depends on, apart from didRemoveJunk; it also
  // permits the second pass.
  o.onlyBody = true;
  return _convertHTMLtoPlainTextUsingHandler(s, PlainTextHandlerKind::Simplified, o);
}

}  // namespace orvix::formats
