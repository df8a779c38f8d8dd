/*
 * Edits attributed strings in place: inserting, replacing, trimming, changing case, and setting or
 * removing attributes. The public functions are mostly thin and pass a predicate or callback to a
 * few shared helpers that walk the text. Positions count UTF-16 units and shift with every change
 * of length. Edits therefore either run from back to front over positions gathered beforehand, or
 * run forward and step past what they have just inserted. Functions making several edits hold an
 * EditingBatch meanwhile.
 */
#include "text/attributed/attributed_editing.h"

#include <QFileInfo>
#include <exception>

#include "platform/log.h"
#include "text/character_tables.h"
#include "text/mutable_string.h"
#include "text/normalization.h"
#include "text/paths.h"
#include "text/string_units.h"

namespace orvix::text {

namespace {

Range wholeText(const AttributedString& s) { return makeRange(0, s.length()); }

// Subtracts rather than adding location and length, so a huge length cannot overflow. For a length
// of 10, {8, 5} becomes {8, 2} and {12, 3} becomes {10, 0}.
Range clipRange(Range range, uint64_t length) {
  if (range.location >= length) return makeRange(length, 0);
  return makeRange(range.location, std::min(range.length, length - range.location));
}

// Unpacks the link variant, so the attribute holds the alternative itself and not a LinkValue.
AttributeValue linkAttribute(const LinkValue& link) {
  return std::visit([](const auto& v) { return AttributeValue(v); }, link);
}

// Deletes every unit for which pred holds, back to front so positions stay
// valid; adjacent units go in one step.
template <typename Pred>
void deleteWhere(AttributedString& s, Pred pred) {
  EditingBatch batch(s);
  uint64_t i = s.length();
  while (i > 0) {
    if (!pred(s.string().at(static_cast<qsizetype>(i - 1)).unicode())) {
      --i;
      continue;
    }
    // In "a  b" the scan stops with i at 3; end stays 3 while i falls to 1, and both blanks go as
    // the range {1, 2}.
    const uint64_t end = i;
    while (i > 0 && pred(s.string().at(static_cast<qsizetype>(i - 1)).unicode())) --i;
    s.deleteCharacters(makeRange(i, end - i));
  }
}

// Every maximal run of the class becomes the one replacement unit.
template <typename Pred>
void collapseRuns(AttributedString& s, Pred inClass, char16_t replacement) {
  EditingBatch batch(s);
  // The length is read again on each pass because replacements shorten the text.
  for (uint64_t i = 0; i < s.length();) {
    if (!inClass(s.string().at(static_cast<qsizetype>(i)).unicode())) {
      ++i;
      continue;
    }
    uint64_t end = i;
    while (end < s.length() && inClass(s.string().at(static_cast<qsizetype>(end)).unicode())) ++end;
    // A single unit that already is the replacement is left alone; a single different one, such as
    // a tab in a white space run, is still exchanged.
    if (end - i > 1 || s.string().at(static_cast<qsizetype>(i)).unicode() != replacement)
      s.replaceCharacters(makeRange(i, end - i), QString(QChar(replacement)));
    // The run is now one unit long, and the unit after it is outside the class or was never
    // reached, so one step is enough.
    ++i;
  }
}

// Applies a plain edit to each attribute run's text on its own (case
// changes, whose mapped text each run keeps).
template <typename Edit>
void editRunByRun(AttributedString& s, Edit edit) {
  EditingBatch batch(s);
  // Taken before the first edit, since replacing text changes the runs. Going backwards keeps the
  // earlier locations valid when a mapping changes the length, as "ß" to "SS" does.
  const std::vector<AttributedString::Run> runs = s.runs();
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    QString text = s.string().mid(static_cast<qsizetype>(it->location), static_cast<qsizetype>(it->length));
    const QString before = text;
    edit(text);
    // The new text carries the run's own attributes; runs the edit leaves unchanged are not
    // touched.
    if (text != before) s.replaceCharacters(makeRange(it->location, it->length), AttributedString(text, it->attributes));
  }
}

// Mode 0 is upper case, 1 lower case, and any other value title case.
void changeCase(AttributedString& s, int mode) {
  editRunByRun(s, [mode](QString& text) {
    if (mode == 0) text = fullUppercase(text);
    else if (mode == 1) text = fullLowercase(text);
    else text = fullTitlecase(text);
  });
}

// The callback must make the edit itself and return the number of units it put in place of the
// match; the search position depends on that number. Returns how many matches were replaced.
template <typename Replace>
uint64_t replaceOccurrences(AttributedString& s, const QString& target, bool caseSensitive, Replace replace) {
  // An empty target would match at every position and the loop would not end.
  if (target.isEmpty()) return 0;
  EditingBatch batch(s);
  const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
  uint64_t count = 0;
  qsizetype from = 0;
  for (qsizetype at = s.string().indexOf(target, from, cs); at >= 0; at = s.string().indexOf(target, from, cs)) {
    const uint64_t inserted = replace(makeRange(static_cast<uint64_t>(at), static_cast<uint64_t>(target.size())));
    // Continues behind the inserted text, so replacing "a" with "aa" terminates. Text joined by a
    // deletion is not searched again from its start: removing "ab" from "aabb" leaves "ab".
    from = at + static_cast<qsizetype>(inserted);
    ++count;
  }
  return count;
}

}  // namespace

void insertString(AttributedString& s, const QString& string, uint64_t index) { s.insert(index, string); }
void insertString(AttributedString& s, const AttributedString& string, uint64_t index) { s.insert(index, string); }

// A null string leaves the text as it is.
void appendString(AttributedString& s, const QString& string) {
  if (!string.isNull()) s.append(string);
}

void appendString(AttributedString& s, const AttributedString& string) { s.append(string); }
void setString(AttributedString& s, const QString& string) { s.setString(string); }
void setString(AttributedString& s, const AttributedString& string) { s.setAttributedString(string); }

void insertString(AttributedString& s, const QString& string, uint64_t index, const Attributes& attributes) {
  s.insert(index, AttributedString(string, attributes));
}

void appendString(AttributedString& s, const QString& string, const std::optional<Attributes>& attributes) {
  if (string.isEmpty()) return;
  EditingBatch batch(s);
  // Must be read before the append, as it marks where the new text begins.
  const uint64_t start = s.length();
  s.append(string);
  // Sets the whole attribute set of the new text, so nothing is carried over from the text before
  // it; without attributes the new text has none.
  s.setAttributes(attributes.value_or(Attributes{}), makeRange(start, static_cast<uint64_t>(string.size())));
}

void setString(AttributedString& s, const QString& string, const Attributes& attributes) {
  s.setAttributedString(AttributedString(string, attributes));
}

namespace {
// The same string serves as visible text and as link target.
Attributes linkAttributes(const QString& string) {
  return {{ForegroundColorAttributeName, linkColor()},
          {UnderlineStyleAttributeName, int64_t{1}},
          {LinkAttributeName, string}};
}

// The list is read in order and ends at the first missing entry: with a link and a color but no
// font, only link and underline are set. The underline entry is written even when it is 0.
Attributes attributeList(const LinkAttributeList& list) {
  const auto& [link, underlined, font, color, backgroundColor] = list;
  Attributes a;
  if (!link) return a;
  a[LinkAttributeName] = linkAttribute(*link);
  a[UnderlineStyleAttributeName] = int64_t{underlined ? 1 : 0};
  if (!font) return a;
  a[FontAttributeName] = *font;
  if (!color) return a;
  a[ForegroundColorAttributeName] = *color;
  if (!backgroundColor) return a;
  a[BackgroundColorAttributeName] = *backgroundColor;
  return a;
}
}  // namespace

void insertStringAsLink(AttributedString& s, const QString& string, uint64_t index) {
  s.insert(index, AttributedString(string, linkAttributes(string)));
}

// The background color is the only addition to the standard link look; without one, that attribute
// is not set at all.
void appendStringAsLink(AttributedString& s, const QString& string, const std::optional<Color>& backgroundColor) {
  Attributes a = linkAttributes(string);
  if (backgroundColor) a[BackgroundColorAttributeName] = *backgroundColor;
  s.append(AttributedString(string, a));
}

void insertString(AttributedString& s, const QString& string, const LinkAttributeList& attributes, uint64_t index) {
  s.insert(index, AttributedString(string, attributeList(attributes)));
}

void appendString(AttributedString& s, const QString& string, const LinkAttributeList& attributes) {
  if (string.isEmpty()) return;
  s.append(AttributedString(string, attributeList(attributes)));
}

// No value means removal. An empty name, or a range that is empty after clipping, changes nothing.
void setAttribute(AttributedString& s, const std::optional<AttributeValue>& value, const QString& name, Range range) {
  if (name.isEmpty()) return;
  const Range r = clipRange(range, s.length());
  if (r.length == 0) return;
  if (value) s.addAttribute(name, *value, r);
  else s.removeAttribute(name, r);
}

void overrideAttributes(AttributedString& s, const Attributes& attributes, Range range) {
  if (attributes.empty()) return;
  s.addAttributes(attributes, clipRange(range, s.length()));
}

void overrideAttributes(AttributedString& s, const Attributes& attributes) {
  overrideAttributes(s, attributes, wholeText(s));
}

// Walks the attribute runs within the range and writes back only the listed names. An empty list
// strips everything there.
void removeAllAttributesExcept(AttributedString& s, const QStringList& names, Range range) {
  const Range r = clipRange(range, s.length());
  if (r.length == 0) return;
  EditingBatch batch(s);
  for (uint64_t index = r.location; index < r.end();) {
    Range run;
    // The run is requested within r, so that text outside the caller's range keeps its attributes.
    Attributes kept = s.attributesAtIndex(index, &run, r);
    // An empty run would leave index where it is and loop forever.
    if (run.length == 0) break;
    std::erase_if(kept, [&](const auto& entry) { return !names.contains(entry.first); });
    s.setAttributes(kept, run);
    // Still correct after the edit, because changing attributes does not move text.
    index = run.end();
  }
}

void removeAllAttributesExcept(AttributedString& s, const QStringList& names) {
  removeAllAttributesExcept(s, names, wholeText(s));
}

void removeAttribute(AttributedString& s, const QString& name) {
  if (name.isEmpty()) return;
  EditingBatch batch(s);
  s.removeAttribute(name, wholeText(s));
}

// Undoes the look given by linkAttributes: linked text loses its underline and foreground color
// too, whoever set them. A background color stays, and so does underlining on text without a link.
void removeLinks(AttributedString& s) {
  EditingBatch batch(s);
  s.fixAttributes(wholeText(s));
  for (uint64_t index = 0; index < s.length();) {
    Range run;
    const auto link = s.attributeAtIndex(LinkAttributeName, index, &run);
    if (run.length == 0) break;
    if (link) {
      s.removeAttribute(LinkAttributeName, run);
      s.removeAttribute(UnderlineStyleAttributeName, run);
      s.removeAttribute(ForegroundColorAttributeName, run);
    }
    index = run.end();
  }
}

// Deletes attachment characters that carry an attachment attribute. Other text under such an
// attribute is kept and passed one unit at a time.
void removeAttachments(AttributedString& s) {
  if (!containsTextAttachments(s)) return;
  EditingBatch batch(s);
  s.fixAttributes(wholeText(s));
  uint64_t position = 0;
  while (position < s.length()) {
    Range run;
    const auto attachment = s.attributeAtIndex(AttachmentAttributeName, position, &run);
    if (!attachment) {
      if (run.length == 0) break;
      position = run.end();
    } else if (s.string().at(static_cast<qsizetype>(position)).unicode() == AttachmentCharacter) {
      // position stays put, because the next unit moves into the gap.
      s.deleteCharacters(makeRange(position, 1));
    } else {
      ++position;
    }
  }
}

// Rebuilds the preferred file name of each attachment's wrapper, falling back on its plain
// filename. The text keeps its length; the wrappers are changed in place, so other holders of the
// same attachment see the new name.
void fixAttachments(AttributedString& s) {
  if (!containsTextAttachments(s)) return;
  EditingBatch batch(s);
  s.fixAttachmentAttribute(wholeText(s));
  for (uint64_t index = 0; index < s.length();) {
    Range run;
    const auto value = s.attributeAtIndex(AttachmentAttributeName, index, &run);
    if (run.length == 0) break;
    // Advanced before the checks below, so that each continue still moves on to the next run.
    index = run.end();
    // Gives null when the attribute holds some other type; the next line also passes over an empty
    // reference and a missing wrapper.
    const auto* attachment = value ? std::get_if<AttachmentRef>(&*value) : nullptr;
    if (!attachment || !*attachment || !(*attachment)->fileWrapper) continue;
    FileWrapper& wrapper = *(*attachment)->fileWrapper;
    const QString name = wrapper.preferredFilename.isEmpty() ? wrapper.filename : wrapper.preferredFilename;
    if (name.isEmpty()) continue;
    try {
      const QString extension = QFileInfo(name).suffix();
      // Cuts the extension and its dot: "scan.pdf" has 8 units, less 3 and 1 leaves "scan". For
      // "a.tar.gz" only "gz" counts as the extension.
      const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
      wrapper.preferredFilename = stringByCreatingFileSystemRepresentationByAppendingExtension(base, extension);
    } catch (const std::exception& e) {
      // A name that cannot be converted is logged and the loop goes on with the remaining
      // attachments.
      logError(QStringLiteral("fixAttachments (AttributedString): %1:\n%2").arg(QString::fromLatin1(typeid(e).name()), QString::fromLocal8Bit(e.what())));
    }
  }
}

void uppercase(AttributedString& s) { changeCase(s, 0); }
void lowercase(AttributedString& s) { changeCase(s, 1); }
void capitalize(AttributedString& s) { changeCase(s, 2); }

void removeMultipleSpaces(AttributedString& s) {
  const uint8_t* set = spaceCharacterSetRep();
  collapseRuns(s, [set](char16_t c) { return characterIsMember(set, c); }, u' ');
}

void removeMultipleWhiteSpaces(AttributedString& s) {
  const uint8_t* set = whiteCharacterSetRep();
  collapseRuns(s, [set](char16_t c) { return characterIsMember(set, c); }, u' ');
}

void removeMultipleFeeds(AttributedString& s) { collapseRuns(s, isAttributedLineEnd, u'\n'); }

// Attachments at either end are removed as well; pass false to trimWhiteSpacesAndAttachments to
// keep them.
void trimWhiteSpaces(AttributedString& s) { trimWhiteSpacesAndAttachments(s, true); }

void trimWhiteSpacesAndAttachments(AttributedString& s, bool attachments) {
  if (s.isEmpty()) return;
  const uint8_t* white = whiteCharacterSetRep();
  auto trimmed = [&](char16_t c) {
    // Decided before the table lookup, so the flag alone governs attachment characters.
    if (c == AttachmentCharacter) return attachments;
    return characterIsMember(white, c);
  };
  EditingBatch batch(s);
  uint64_t begin = 0;
  while (begin < s.length() && trimmed(s.string().at(static_cast<qsizetype>(begin)).unicode())) ++begin;
  if (begin > 0) s.deleteCharacters(makeRange(0, begin));
  // Measured after the front has been cut. If the whole text was trimmed there, this is 0 and the
  // second half does nothing.
  uint64_t end = s.length();
  while (end > 0 && trimmed(s.string().at(static_cast<qsizetype>(end - 1)).unicode())) --end;
  if (end < s.length()) s.deleteCharacters(makeRange(end, s.length() - end));
}

uint64_t replaceString(AttributedString& s, const QString& target, const QString& replacement, bool caseSensitive) {
  // A null replacement works like an empty one and deletes each match.
  const QString r = replacement.isNull() ? emptyString() : replacement;
  return replaceOccurrences(s, target, caseSensitive, [&](Range at) {
    s.replaceCharacters(at, r);
    return static_cast<uint64_t>(r.size());
  });
}

// Puts a link in place of each match, showing the description or, if that is empty, the link's own
// text. Only the link attribute is added; unlike insertStringAsLink, no color or underline is set.
uint64_t replaceString(AttributedString& s, const QString& target, const LinkValue& link, const QString& description,
                       bool caseSensitive) {
  const QString visible = description.isEmpty() ? linkText(link) : description;
  return replaceOccurrences(s, target, caseSensitive, [&](Range at) {
    s.replaceCharacters(at, visible);
    s.addAttribute(LinkAttributeName, linkAttribute(link), makeRange(at.location, static_cast<uint64_t>(visible.size())));
    return static_cast<uint64_t>(visible.size());
  });
}

uint64_t replaceString(AttributedString& s, const QString& target, const AttributedString& replacement,
                       bool caseSensitive) {
  return replaceOccurrences(s, target, caseSensitive, [&](Range at) {
    // Read before the replacement, which removes the units that carry it.
    const auto style = s.attributeAtIndex(ParagraphStyleAttributeName, at.location);
    s.replaceCharacters(at, replacement);
    const Range inserted = makeRange(at.location, replacement.length());
    // The inserted text takes the paragraph style of the place it lands in. Where there was none,
    // the replacement's own style is dropped, so it cannot bring a foreign layout into the
    // paragraph.
    if (style) s.addAttribute(ParagraphStyleAttributeName, *style, inserted);
    else s.removeAttribute(ParagraphStyleAttributeName, inserted);
    return replacement.length();
  });
}

// The plain string function works out the piece to add; an empty result causes no edit.
void appendSubstring(AttributedString& s, const QString& string, Range range) {
  QString added;
  text::appendSubstring(added, string, range);
  if (!added.isEmpty()) s.append(added);
}

// Matches case exactly and makes a single pass.
void deleteString(AttributedString& s, const QString& string) { replaceString(s, string, emptyString(), true); }

// The index is not checked here, so the caller must keep it below the length.
void removeCharacterAtIndex(AttributedString& s, uint64_t index) { s.deleteCharacters(makeRange(index, 1)); }
void appendUnichar(AttributedString& s, char16_t c) { s.append(QString(QChar(c))); }

// A null pointer or a count of zero adds nothing.
void appendUnichars(AttributedString& s, const char16_t* units, uint64_t count) {
  if (units && count) s.append(stringOfUnits(units, count));
}

void appendTrimmedString(AttributedString& s, const QString& string) {
  QString added;
  text::appendTrimmedString(added, string);
  if (!added.isEmpty()) s.append(added);
}

void insertCharacter(AttributedString& s, char16_t c, uint64_t index) { s.insert(index, QString(QChar(c))); }

void removeCharacters(AttributedString& s, char16_t c) {
  deleteWhere(s, [c](char16_t u) { return u == c; });
}

// Takes the string as a set of units, not as a phrase: "ab" removes every a and every b.
void removeCharactersOfString(AttributedString& s, const QString& characters) {
  if (characters.isEmpty()) return;
  deleteWhere(s, [&](char16_t u) { return characters.contains(QChar(u)); });
}

void removeFeeds(AttributedString& s) { deleteWhere(s, isLineEndUnit); }
void removeTabs(AttributedString& s) {
  deleteWhere(s, [](char16_t u) { return u == u'\t'; });
}
void removeSpaces(AttributedString& s) {
  const uint8_t* set = spaceCharacterSetRep();
  deleteWhere(s, [set](char16_t u) { return characterIsMember(set, u); });
}
void removeWhiteSpaces(AttributedString& s) {
  const uint8_t* set = whiteCharacterSetRep();
  deleteWhere(s, [set](char16_t u) { return characterIsMember(set, u); });
}

// Trims the end only; line ends at the start stay.
void trimFeeds(AttributedString& s) {
  uint64_t end = s.length();
  while (end > 0 && isLineEndUnit(s.string().at(static_cast<qsizetype>(end - 1)).unicode())) --end;
  if (end < s.length()) s.deleteCharacters(makeRange(end, s.length() - end));
}

void trimPrefixCharacter(AttributedString& s, char16_t c) {
  uint64_t begin = 0;
  while (begin < s.length() && s.string().at(static_cast<qsizetype>(begin)).unicode() == c) ++begin;
  if (begin) s.deleteCharacters(makeRange(0, begin));
}

void trimSuffixCharacter(AttributedString& s, char16_t c) {
  uint64_t end = s.length();
  while (end > 0 && s.string().at(static_cast<qsizetype>(end - 1)).unicode() == c) --end;
  if (end < s.length()) s.deleteCharacters(makeRange(end, s.length() - end));
}

// If the text consists of c alone, the prefix step empties it and the suffix step finds nothing.
void trimCharacter(AttributedString& s, char16_t c) {
  EditingBatch batch(s);
  trimPrefixCharacter(s, c);
  trimSuffixCharacter(s, c);
}

// Replaces each tab with blanks up to the next multiple of width, counting columns from the last
// line end. A width of 0 has to be refused, as it would divide by zero.
void decodeTabs(AttributedString& s, uint64_t width) {
  if (width < 1 || !s.string().contains(u'\t')) return;
  EditingBatch batch(s);
  uint64_t column = 0;
  for (uint64_t i = 0; i < s.length(); ++i) {
    const char16_t u = s.string().at(static_cast<qsizetype>(i)).unicode();
    if (isLineEndUnit(u)) {
      column = 0;
    } else if (u == u'\t') {
      // With width 4, a tab at column 2 becomes 2 blanks and one at column 4 becomes 4, so at
      // least one is inserted.
      const uint64_t spaces = width - column % width;
      s.replaceCharacters(makeRange(i, 1), QString(static_cast<qsizetype>(spaces), u' '));
      column += spaces;
      // Together with the loop's own step this moves past the inserted blanks, which column
      // already includes.
      i += spaces - 1;
    } else {
      ++column;
    }
  }
}

void encodeTabs(AttributedString& s, uint64_t width) {
  const std::vector<Range> runs = tabStopRuns(s.string(), width);
  if (runs.empty()) return;
  EditingBatch batch(s);
  // The ranges refer to the text before the edits, so the last is replaced first.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) s.replaceCharacters(*run, QStringLiteral("\t"));
}

// The plain string function decides on a copy which units change, and only those are then edited
// here. This relies on one unit replacing one, so that an index means the same place in both
// strings.
uint64_t replaceCharacter(AttributedString& s, char16_t c, char16_t replacement, bool caseSensitive) {
  QString copy = s.string();
  const uint64_t count = text::replaceCharacter(copy, c, replacement, caseSensitive);
  if (count == 0) return 0;
  EditingBatch batch(s);
  for (uint64_t i = 0; i < s.length(); ++i) {
    const QChar now = copy.at(static_cast<qsizetype>(i));
    if (now != s.string().at(static_cast<qsizetype>(i))) s.replaceCharacters(makeRange(i, 1), QString(now));
  }
  return count;
}

void normalizeString(AttributedString& s, int form) {
  const std::vector<NormalizationChange> changes = normalizationChanges(s.string(), form);
  if (changes.empty()) return;
  EditingBatch batch(s);
  // Applied from the last change to the first, since a replacement may differ in length from its
  // range and would shift the ranges behind it. Text outside the changes is not rewritten.
  for (auto change = changes.rbegin(); change != changes.rend(); ++change)
    s.replaceCharacters(change->range, change->replacement);
}

}  // namespace orvix::text
