/*
 * Cuts a text into sections at its headings, finds the heading line at a position, and derives a
 * title or an identifier from a heading. Sections are built from line ranges in one pass that
 * tracks backtick fences. Title and identifier share one cleaning step, whose null result means
 * that nothing was left; the title feeds it searchable text, the identifier the raw heading.
 */
#include "formats/markdown/markdown_sections.h"

#include <vector>

#include "formats/markdown/markdown_conversions.h"
#include "formats/markdown/markdown_lines.h"
#include "formats/markdown/markdown_scanning.h"
#include "text/character_tables.h"
#include "text/string_lines.h"
#include "text/string_units.h"

namespace orvix::formats {

using text::characterIsMember;

namespace {

std::vector<Range> lineRanges(const QString& s) {
  std::vector<Range> lines;
  text::enumerateLineRanges(s, [&](const char16_t*, uint64_t loc, uint64_t len) {
    lines.push_back(makeRange(loc, len));
    return false;
  });
  return lines;
}

// Runs of white units become one space; the ends are trimmed.
QString collapseWhite(QStringView s) {
  const uint8_t* white = text::whiteCharacterSetRep();
  QString out;
  out.reserve(s.size());
  bool pendingSpace = false;
  for (QChar c : s) {
    if (characterIsMember(white, c.unicode())) {
      // The space is only noted here and written before the next other unit, so leading and
      // trailing white leaves no trace: " a  b " gives "a b".
      pendingSpace = !out.isEmpty();
      continue;
    }
    if (pendingSpace) out.append(u' ');
    pendingSpace = false;
    out.append(c);
  }
  return out;
}

QString trimWhite(const QString& s) {
  const uint8_t* white = text::whiteCharacterSetRep();
  qsizetype a = 0, b = s.size();
  while (a < b && characterIsMember(white, s.at(a).unicode())) ++a;
  while (b > a && characterIsMember(white, s.at(b - 1).unicode())) --b;
  return s.mid(a, b - a);
}

}  // namespace

// The sections join up to the whole text, each starting with its own heading line. Text before the
// first heading gets an empty heading and index 0; headingIndex counts lines, not units.
QList<MarkdownSection> markdownSections(const QString& s) {
  QList<MarkdownSection> sections;
  const char16_t* u = text::units(s);
  const uint64_t n = text::length(s);
  const std::vector<Range> lines = lineRanges(s);
  const uint8_t* alnum = text::alphaNumCharacterSetRep();
  bool inFence = false;
  uint64_t sectionStart = 0, headingIndex = 0;
  QString heading = text::emptyString();
  for (size_t i = 0; i < lines.size();) {
    const Range line = lines[i];
    const char16_t* l = u + line.location;
    bool isHeading = false, setext = false;
    if (line.length >= 3 && !inFence) {
      // A letter or digit right after the "#" makes it no heading here, as in "#tag". The length
      // test above keeps l[1] and l[2] within the line.
      if (l[0] == u'#' && !characterIsMember(alnum, l[1])) {
        isHeading = true;
      } else if (i + 1 < lines.size() &&
                 levelOfMarkdownLine(u + lines[i + 1].location, lines[i + 1].length) != 0) {
        isHeading = setext = true;
      }
    }
    // Toggled after the heading test, so that a closing fence is still judged as inside the code
    // and cannot become a heading through the line below it.
    if (line.length >= 3 && l[0] == u'`' && l[1] == u'`' && l[2] == u'`') inFence = !inFence;
    if (isHeading) {
      // False when the text opens with a heading, which avoids an empty section in front of it.
      if (line.location > sectionStart)
        sections.append({heading, headingIndex, s.mid(qsizetype(sectionStart), qsizetype(line.location - sectionStart))});
      sectionStart = line.location;
      heading = text::stringOfUnits(l, line.length);
      headingIndex = i;
    }
    // The underline belongs to the heading above, so it is stepped over and not tested itself.
    i += setext ? 2 : 1;
  }
  if (sectionStart < n) sections.append({heading, headingIndex, s.mid(qsizetype(sectionStart))});
  return sections;
}

QString markdownSectionInRange(const QString& s, Range range) {
  if (range.length == 0) return QString();
  QString found;
  text::enumerateLineRanges(s, [&](const char16_t* u, uint64_t loc, uint64_t len) {
    const Range line = makeRange(loc, len);
    // Both ranges are half-open, so a range starting exactly at a line's end belongs to the next
    // line.
    const bool meetsRange = line.location < range.end() && range.location < line.end();
    if (!meetsRange || line.location > range.location) return false;
    const QString collapsed = collapseWhite(QStringView(reinterpret_cast<const QChar*>(u + loc), qsizetype(len)));
    // The length counts the "#" and the space: "# AB" has 4 units and passes, "# A" has 3 and
    // gives null. The search stops at this line either way.
    if (collapsed.size() > 3 && collapsed.startsWith(u'#')) found = collapsed;
    return true;
  });
  return found;
}

// The order matters: white is trimmed first so that the "#" marks stand at the ends, and
// collapsing comes last to absorb the spaces left by removed marks. From "## Foo ##" on, the steps
// give " Foo " and then "Foo".
QString _preprocessMarkdownSection(const QString& s) {
  if (s.isNull()) return QString();
  QString t = stringByConvertingMarkdownToCharactersUsingOptions(s, MarkdownEscapeColon);
  t.remove(QStringLiteral("[["));
  t.remove(QStringLiteral("]]"));
  t = trimWhite(t);
  qsizetype a = 0, b = t.size();
  while (a < b && t.at(a) == u'#') ++a;
  while (b > a && t.at(b - 1) == u'#') --b;
  t = t.mid(a, b - a);
  for (QChar& c : t) {
    // Marks become spaces instead of vanishing, so "a*b" stays two words.
    if (c == u'*' || c == u'`' || c == u'~' || c == u'^') c = u' ';
  }
  t = collapseWhite(t);
  if (t.isEmpty()) return QString();
  return t;
}

QString titleOfMarkdownSection(const QString& s) {
  QString searchable = stringByConvertingMarkdownToSearchableTextUsingOptions(s, 0);
  if (searchable.isNull()) searchable = s;
  QString t = _preprocessMarkdownSection(searchable);
  if (t.isNull()) return text::emptyString();
  // A single pair is removed with its content when text precedes it, but only unwrapped when it
  // encloses everything, so "[Intro]" becomes "Intro". Other positions stay as they are.
  if (t.count(u'[') == 1 && t.count(u']') == 1) {
    const qsizetype open = t.indexOf(u'['), close = t.indexOf(u']');
    if (open > 0 && open < close) t.remove(open, close - open + 1);
    else if (open == 0 && close == t.size() - 1) t = t.mid(1, t.size() - 2);
  }
  t.remove(QStringLiteral("{++"));
  t.remove(QStringLiteral("++}"));
  return t;
}

QString identifierOfMarkdownSection(const QString& s) {
  const QString t = _preprocessMarkdownSection(s);
  if (t.isNull()) return QString();
  // part is a view into t, so t must outlive it unchanged.
  QStringView part(t);
  if (t.count(u'[') == 1 && t.count(u']') == 1) {
    const qsizetype open = t.indexOf(u'['), close = t.indexOf(u']');
    const bool followedByParenthesis = close + 1 < t.size() && t.at(close + 1) == u'(';
    // A non-empty bracketed label replaces the whole heading as source, so "Intro [id]" gives
    // "id". A parenthesis after the bracket marks an inline link, whose text is no label.
    if (close > open + 1 && !followedByParenthesis) part = QStringView(t).mid(open + 1, close - open - 1);
  }
  const uint8_t* white = text::whiteCharacterSetRep();
  static const QStringView dropped(u"!\"#$%&'()*+,/;<=>?[]^{}~");
  QString id;
  for (QChar c : part) {
    const char16_t u = c.unicode();
    if (u <= 0x20 || dropped.contains(c) || characterIsMember(white, u)) continue;
    // Only A to Z are lowered, and other capitals stay as they are. "Foo Bar, 2" becomes
    // "foobar2".
    id.append(u >= u'A' && u <= u'Z' ? QChar(text::toLower(u)) : c);
  }
  if (id.isEmpty()) return QString();
  return id;
}

}  // namespace orvix::formats
