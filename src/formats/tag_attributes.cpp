/*
 * Reads attributes out of the UTF-16 text of a single tag, and declarations out of a STYLE value,
 * without building a tree. Lookups by name share findAttributeName and then cut out the value, on
 * the caller's buffer or, for string views, on a copy; a separate walk enumerates names and values
 * in order for a handler. The size, image and background readers are built on the lookups, and a
 * STYLE value found in a tag is searched again as CSS for the size. A null string, or
 * RangeNotFound, means absent or empty, and some readers then try another name.
 */
#include "formats/tag_attributes.h"

#include "platform/log.h"
#include "text/character_tables.h"

#include <QVarLengthArray>
#include <cstring>

namespace orvix::formats {
namespace {

inline bool isQuote(char16_t c) { return c == u'"' || c == u'\''; }
// The sets are fetched once: the attribute walk tests every unit of a tag.
inline bool isWhite(char16_t c) {
  static const uint8_t* const white = text::whiteCharacterSetRep();
  return text::characterIsMember(white, c);
}
inline bool isAlnum(char16_t c) {
  static const uint8_t* const alnum = text::alphaNumCharacterSetRep();
  return text::characterIsMember(alnum, c);
}

// Clearing bit 0x20 turns m (0x6D) into M (0x4D). Other units lose the bit as well, so upper must
// hold upper-case letters only, and the caller must know that n units can be read.
inline bool equalsFoldedASCII(const char16_t* p, const char* upper, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (static_cast<char16_t>(p[i] & ~0x20) != static_cast<char16_t>(upper[i])) return false;
  return true;
}

QString unitsToString(const char16_t* p, uint64_t n) { return QString(reinterpret_cast<const QChar*>(p), qsizetype(n)); }

// The leading integer as the platform reads it: blanks, a sign, digits.
int leadingInteger(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\n' || s[i] == u'\r')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  int64_t value = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    value = value * 10 + (s[i].unicode() - u'0');
    // Saturating at 2147483648 keeps further digits from overflowing int64_t, and its negative is
    // exactly INT32_MIN. "120px" gives 120; a null string or one without leading digits gives 0.
    if (value > INT32_MAX) value = INT32_MAX + int64_t(1);
  }
  if (negative) value = -value;
  return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int(value);
}

// The start of the value of upperName (n units, upper case) in units
// [0, length), found as the strict and lenient readers find names: quoted
// text is skipped, a candidate must not follow a letter, a digit or one of
// the disqualifying units, and "separator" must follow the name after
// optional white space. NotFound when absent; otherwise the index after the
// separator.
template <class Name>
uint64_t findAttributeName(const char16_t* u, uint64_t length, const Name& upperAt, uint64_t n, bool underscore,
                           char16_t separator) {
  if (n == 0 || length < n + 1) return NotFound;
  const text::ConversionTable upper = text::initUpperCharsTable();
  // A candidate must leave room for the name and one separator: with 10 units and a name of 4 the
  // last start is 5. This bound also keeps u[i + k] inside the units, and the length test above
  // keeps the subtraction from wrapping.
  const uint64_t lastCandidate = length - n - 1;
  for (uint64_t i = 0; i <= lastCandidate; ++i) {
    const char16_t c = u[i];
    if (isQuote(c)) {
      // A name inside a quoted value must not match, as in title="href=x". A quote without a
      // partner moves i to the length, which ends the search.
      uint64_t q = i + 1;
      while (q < length && u[q] != c) ++q;
      i = q;  // the closing quote (or the end)
      continue;
    }
    if (upper[c] != upperAt(0)) continue;
    if (i > 0) {
      // Without this test SRC would be found inside data-src.
      const char16_t before = u[i - 1];
      if (isAlnum(before) || before == u'-' || (underscore && before == u'_')) continue;
    }
    uint64_t k = 1;
    while (k < n && upper[u[i + k]] == upperAt(k)) ++k;
    if (k < n) continue;
    uint64_t e = i + n;
    while (e < length && isWhite(u[e])) ++e;
    if (e < length && u[e] == separator) return e + 1;
  }
  return NotFound;
}

}  // namespace

QString _attributeOfTagCharactersWithName(const char16_t* buffer, uint64_t tagStart, uint64_t tagLength,
                                          const char* upperName, bool lenient, Range* range) {
  // Set first, so that each early return reports not found. With a range the value is given only
  // as a position in buffer, and the string result is null even on success.
  if (range) *range = RangeNotFound;
  if (!buffer || !upperName) return QString();
  const uint64_t n = std::strlen(upperName);
  // The shortest tag with a value has n + 6 units: "<a href=x>" has 10 for a name of 4.
  if (n == 0 || tagLength <= n + 5) return QString();
  const char16_t* u = buffer + tagStart;
  const uint64_t end = tagLength;
  // Only the tag's units are upper-cased in the comparison, so upperName must come in upper case.
  uint64_t p = findAttributeName(
      u, end, [&](uint64_t k) { return static_cast<char16_t>(static_cast<uint8_t>(upperName[k])); }, n, true, u'=');
  if (p == NotFound) return QString();
  while (p < end && u[p] == u'=') ++p;
  while (p < end && isWhite(u[p])) ++p;
  if (p >= end) return QString();

  uint64_t valueStart = p, valueEnd = end;
  if (isQuote(u[p])) {
    const char16_t quote = u[p];
    valueStart = p + 1;
    int open = 0;  // "<" open inside a lenient value
    uint64_t q = valueStart;
    for (; q < end; ++q) {
      const char16_t c = u[q];
      if (c == quote) break;
      // The strict reader also ends a quoted value at ">", so a missing closing quote cannot carry
      // it past that; title="1>2" gives 1.
      if (!lenient) {
        if (c == u'>') break;
        continue;
      }
      if (c == u'<') {
        // In a lenient value "<META" ends the value, so one without a closing quote does not
        // swallow the next META tag. The test q + 5 <= end keeps the four compared units inside
        // the tag.
        if (q + 5 <= end && equalsFoldedASCII(u + q + 1, "META", 4)) break;
        ++open;
      } else if (c == u'>') {
        // A ">" that pairs with a "<" of the value is kept, so content="a <b> c" is read whole;
        // one without a partner ends the value.
        if (open == 0) break;
        --open;
      }
    }
    valueEnd = q;
    // A single "<" still open at the closing quote may be the start of a cut-off tag:
    // content="text<" and content="text</" both give text.
    if (lenient && open == 1 && q < end && u[q] == quote) {
      if (valueEnd > valueStart && u[valueEnd - 1] == u'<') --valueEnd;
      else if (valueEnd >= valueStart + 2 && u[valueEnd - 2] == u'<' && u[valueEnd - 1] == u'/') valueEnd -= 2;
    }
  } else {
    // An unquoted value ends at white space or ">" only; a "/" before the ">" stays in it, so
    // src=x/> gives x/.
    uint64_t q = p;
    while (q < end && u[q] != u'>' && !isWhite(u[q])) ++q;
    valueEnd = q;
  }
  while (valueEnd > valueStart && isWhite(u[valueEnd - 1])) --valueEnd;
  // White space at the end has been cut, while that after an opening quote is kept. An empty value
  // gives null, because callers test isNull to see whether there is something to use.
  if (valueEnd == valueStart) return QString();
  if (range) {
    *range = Range{tagStart + valueStart, valueEnd - valueStart};
    return QString();
  }
  return unitsToString(u + valueStart, valueEnd - valueStart);
}

QString attributeOfTagCharacters(const char16_t* buffer, Range tag, const char* upperName) {
  return _attributeOfTagCharactersWithName(buffer, tag.location, tag.length, upperName, false, nullptr);
}

QString attributeOfTagCharacters(const char16_t* buffer, uint64_t length, const char* upperName) {
  return _attributeOfTagCharactersWithName(buffer, 0, length, upperName, false, nullptr);
}

Range rangeOfAttributeOfTagCharacters(const char16_t* buffer, Range tag, const char* upperName) {
  Range range;
  _attributeOfTagCharactersWithName(buffer, tag.location, tag.length, upperName, false, &range);
  return range;
}

Range rangeOfAttributeOfTagCharacters(const char16_t* buffer, uint64_t length, const char* upperName) {
  return rangeOfAttributeOfTagCharacters(buffer, Range{0, length}, upperName);
}

QString contentAttributeOfTagCharacters(const char16_t* buffer, Range tag) {
  return _attributeOfTagCharactersWithName(buffer, tag.location, tag.length, "CONTENT", true, nullptr);
}

QString imageSourceAttributeOfTagCharacters(const char16_t* buffer, Range tag) {
  // The first name with a value wins; an empty one counts as absent, so src="" data-src="a.png"
  // gives a.png.
  for (const char* name : {"SRC", "DATA-SRC", "DATA-LAZY-SRC", "DATA-RETINA-SRC", "DATA-IMAGE"}) {
    QString value = attributeOfTagCharacters(buffer, tag, name);
    if (!value.isNull()) return value;
  }
  return QString();
}

QString backgroundStyleURLOfTagCharacters(const char16_t* buffer, Range tag) {
  if (!buffer || tag.length < 3 || buffer[tag.location + 1] == u'/') return QString();
  const QString style = attributeOfTagCharacters(buffer, tag, "STYLE");
  if (style.isNull()) return QString();
  // Both a background declaration and no-repeat must occur: style="background:url('a.png')
  // no-repeat" gives a.png, and without no-repeat the result is null.
  if (!style.contains(QLatin1String("background:"), Qt::CaseInsensitive) &&
      !style.contains(QLatin1String("background-image:"), Qt::CaseInsensitive))
    return QString();
  if (!style.contains(QLatin1String("no-repeat"), Qt::CaseInsensitive)) return QString();
  const qsizetype open = style.indexOf(QLatin1String("url("), 0, Qt::CaseInsensitive);
  if (open < 0) return QString();
  const qsizetype start = open + 4;
  qsizetype close = style.indexOf(u')', start);
  if (close < 0) close = style.size();
  QStringView url = QStringView(style).mid(start, close - start);
  while (url.size() >= 2 && url.front() == u'\'' && url.back() == u'\'') url = url.mid(1, url.size() - 2);
  return url.isEmpty() ? QString() : url.toString();
}

QString backgroundStyleURLOfTagCharacters(const char16_t* buffer, uint64_t length) {
  return backgroundStyleURLOfTagCharacters(buffer, Range{0, length});
}

namespace {

// The size rule over a reader of named values (tag attributes) and one of
// CSS values (the STYLE attribute).
template <class Attribute>
bool tagSize(int* width, int* height, const Attribute& attribute) {
  // The width decides where to read: the STYLE value is consulted only when the WIDTH attribute is
  // missing or 0, and the height then comes from the style too. So height=50 style="width:10px"
  // gives 10 and 0. A negative width is stored, but the result is false.
  int w = leadingInteger(attribute("WIDTH"));
  int h = 0;
  if (w != 0) {
    h = leadingInteger(attribute("HEIGHT"));
    if (h == 0) h = leadingInteger(attribute("HEIGH"));
  } else {
    const QString style = attribute("STYLE");
    if (!style.isNull()) {
      w = leadingInteger(attributeOfStyleWithName(style, u"WIDTH"));
      if (w != 0) {
        h = leadingInteger(attributeOfStyleWithName(style, u"HEIGHT"));
        if (h == 0) h = leadingInteger(attributeOfStyleWithName(style, u"HEIGH"));
      }
    }
  }
  if (width) *width = w;
  if (height) *height = h;
  return w > 0;
}

}  // namespace

bool getTagWidth(int* width, int* height, const char16_t* buffer, Range tag) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!buffer || tag.length < 10) return false;
  return tagSize(width, height, [&](const char* name) { return attributeOfTagCharacters(buffer, tag, name); });
}

bool getTagWidth(int* width, int* height, const char16_t* buffer, uint64_t length) {
  return getTagWidth(width, height, buffer, Range{0, length});
}

// A name waits in pendingStart until the units after it tell whether a value follows. In "<a async
// href=x>" async is reported without a value when the h is reached, and href with x after its "=".
// Positions count from buffer, and true from the handler ends the walk. The buffer should hold one
// tag, since units after its ">" are read as further names.
void enumerateAttributesOfTagCharacters(const char16_t* buffer, uint64_t length, AttributeHandler handler) {
  if (!buffer || length == 0 || !handler) return;
  const char16_t* u = buffer;
  // A "/" ends a name only before ">", so "<br/>" has the name br while a/b stays one name.
  auto endsName = [&](uint64_t i) {
    return u[i] == u'=' || u[i] == u'>' || isWhite(u[i]) || (u[i] == u'/' && i + 1 < length && u[i + 1] == u'>');
  };
  uint64_t i = 0;
  while (i < length && !isAlnum(u[i])) ++i;
  while (i < length && !endsName(i)) ++i;  // the tag name is not reported

  uint64_t pendingStart = NotFound, pendingLength = 0;
  auto reportPending = [&]() {
    if (pendingStart == NotFound) return false;
    const uint64_t start = pendingStart;
    pendingStart = NotFound;
    return handler(u, start, pendingLength, NotFound, 0, AttributeNoValue);
  };
  while (i < length) {
    const char16_t c = u[i];
    if (isAlnum(c)) {
      if (reportPending()) return;
      const uint64_t start = i;
      while (i < length && !endsName(i)) ++i;
      pendingStart = start;
      pendingLength = i - start;
      continue;
    }
    if (c == u'>') {
      if (reportPending()) return;
      ++i;
      continue;
    }
    if (c != u'=' || pendingStart == NotFound) {
      ++i;
      continue;
    }
    ++i;
    while (i < length && !isAlnum(u[i]) && !isQuote(u[i])) ++i;
    // Nothing usable follows the "=", as in "<a href=>"; the name is still pending, and the last
    // call below reports it without a value.
    if (i >= length) break;
    const uint64_t nameStart = pendingStart;
    pendingStart = NotFound;
    if (isQuote(u[i])) {
      const char16_t quote = u[i];
      const uint64_t start = ++i;
      while (i < length && u[i] != quote) ++i;
      if (handler(u, nameStart, pendingLength, start, i - start,
                  quote == u'"' ? AttributeDoubleQuoted : AttributeSingleQuoted))
        return;
      if (i < length) ++i;
    } else {
      const uint64_t start = i;
      while (i < length && u[i] != u'>' && !isWhite(u[i]) && !(u[i] == u'/' && i + 1 < length && u[i + 1] == u'>')) ++i;
      if (handler(u, nameStart, pendingLength, start, i - start, AttributeUnquoted)) return;
    }
  }
  reportPending();
}

void appendAttributesOfTagCharacters(QString& receiver, const char16_t* buffer, uint64_t length,
                                     AttributeHandler filter) {
  if (!buffer || length == 0 || !filter) return;
  // True from the filter means keep, while true to the walk means stop, so the lambda returns
  // false on each path.
  enumerateAttributesOfTagCharacters(buffer, length, [&](const char16_t* u, uint64_t nameStart, uint64_t nameLength,
                                                         uint64_t valueStart, uint64_t valueLength, AttributeKind kind) {
    if (!filter(u, nameStart, nameLength, valueStart, valueLength, kind)) return false;
    receiver.append(u' ').append(QStringView(u + nameStart, qsizetype(nameLength)));
    if (kind == AttributeNoValue) return false;
    const QStringView value(u + valueStart, qsizetype(valueLength));
    receiver.append(u'=');
    if (kind == AttributeUnquoted) receiver.append(value);
    else if (kind == AttributeSingleQuoted) receiver.append(u'\'').append(value).append(u'\'');
    else receiver.append(u'"').append(value).append(u'"');
    return false;
  });
}

QString _attributeOfStringWithName(QStringView string, uint64_t rangeStart, uint64_t rangeLength, QStringView name,
                                   const AttributeSyntax& syntax) {
  const uint64_t minimumExtraLength = syntax.minimumExtraLength;
  const char16_t separator = syntax.separator, terminator = syntax.terminator;
  const bool parentheses = syntax.parentheses;
  const uint64_t n = uint64_t(name.size());
  // The start is tested before the subtraction, which could wrap otherwise; the range must exceed
  // the name by more than minimumExtraLength.
  if (name.isNull() || n == 0 || rangeStart > uint64_t(string.size()) ||
      rangeLength > uint64_t(string.size()) - rangeStart || rangeLength <= n + minimumExtraLength)
    return QString();
  // The range and, behind it, the upper-cased name share one buffer, which needs the heap only
  // above 2048 units. The name may thus come in any letter case, unlike in the readers that take
  // upperName.
  QVarLengthArray<char16_t, 2048> work(qsizetype(rangeLength + n));
  std::memcpy(work.data(), string.data() + rangeStart, rangeLength * sizeof(char16_t));
  const text::ConversionTable upper = text::initUpperCharsTable();
  char16_t* upperName = work.data() + rangeLength;
  for (uint64_t k = 0; k < n; ++k) upperName[k] = upper[name[qsizetype(k)].unicode()];

  const char16_t* u = work.data();
  const uint64_t end = rangeLength;
  uint64_t p = findAttributeName(u, end, [&](uint64_t k) { return upperName[k]; }, n, false, separator);
  if (p == NotFound) return QString();
  while (p < end && (u[p] == separator || isWhite(u[p]))) ++p;
  if (p >= end) return QString();

  uint64_t valueStart = p, valueEnd;
  if (isQuote(u[p])) {
    const char16_t quote = u[p];
    valueStart = ++p;
    while (p < end && u[p] != quote && u[p] != terminator) ++p;
    valueEnd = p;
  } else {
    // Parentheses hide white space and terminators when the syntax asks for it: "background:url(a
    // b) x" gives url(a b). An opening one without its partner takes the value to the end of the
    // range.
    int depth = 0;
    for (; p < end; ++p) {
      const char16_t c = u[p];
      if (parentheses && c == u'(') {
        ++depth;
        continue;
      }
      if (parentheses && c == u')') {
        if (depth > 0) --depth;
        continue;
      }
      if (depth > 0) continue;
      if (c == terminator || isWhite(c)) break;
      // With "=" as separator, the "/>" of a self-closing tag is not part of the value: href=a/b/>
      // gives a/b.
      if (separator == u'=' && c == u'/' && p + 1 < end && u[p + 1] == u'>') break;
    }
    valueEnd = p;
  }
  while (valueEnd > valueStart && isWhite(u[valueEnd - 1])) --valueEnd;
  if (valueEnd == valueStart) return QString();
  return unitsToString(u + valueStart, valueEnd - valueStart);
}

QString attributeOfTagWithName(QStringView tag, QStringView name) {
  return _attributeOfStringWithName(tag, 0, uint64_t(tag.size()), name, {});
}

QString attributeOfTagInRange(QStringView string, Range range, QStringView name) {
  return _attributeOfStringWithName(string, range.location, range.length, name, {});
}

namespace {

// CSS declarations ("name: value;"); an unquoted value keeps its parentheses ("url(a b)").
constexpr AttributeSyntax kStyleSyntax{
    .minimumExtraLength = 1, .separator = u':', .terminator = u';', .parentheses = true};

}  // namespace

// The extra length of 1 in kStyleSyntax admits "width:5", 7 units for a name of 5, as the shortest
// declaration.
QString attributeOfStyleWithName(QStringView style, QStringView name) {
  return _attributeOfStringWithName(style, 0, uint64_t(style.size()), name, kStyleSyntax);
}

QString attributeOfStyleInRange(QStringView string, Range range, QStringView name) {
  return _attributeOfStringWithName(string, range.location, range.length, name, kStyleSyntax);
}

bool getTagWidth(int* width, int* height, QStringView string, Range range) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (range.location == NotFound || range.length < 10) return false;
  return tagSize(width, height, [&](const char* name) {
    return attributeOfTagInRange(string, range, QString::fromLatin1(name));
  });
}

bool getTagWidth(int* width, int* height, QStringView tag) {
  return getTagWidth(width, height, tag, Range{0, uint64_t(tag.size())});
}

void enumerateAttributesOfTagUsingHandler(QStringView tag, AttributeHandler handler) {
  enumerateAttributesOfTagCharacters(reinterpret_cast<const char16_t*>(tag.data()), uint64_t(tag.size()), handler);
}

void appendAttributesOfTag(QString& receiver, QStringView tag, AttributeHandler filter) {
  appendAttributesOfTagCharacters(receiver, reinterpret_cast<const char16_t*>(tag.data()), uint64_t(tag.size()), filter);
}

QString xmlTag(const QVariantMap& element) { return element.value(QStringLiteral("Tag")).toString(); }

QString xmlContent(const QVariantMap& element) {
  const QVariant content = element.value(QStringLiteral("Content"));
  // An element without Content gives an empty string, not a null one.
  return content.isValid() ? content.toString() : QString::fromLatin1("", 0);
}

void testParsingOfAttributesOfTags() {
  // The tag mixes the quoting styles with a name that has no value, and data-x holds a ">" that
  // the walk must not take for the end of the tag. The results are only logged, not checked.
  const QString tag = QStringLiteral(
      "<a href1=\"u1\" href2='u2' href3=u3 async data-x=\"a>b\" width=120 height='80' style='color:red'>");
  logInfo(QStringLiteral("TAG: %1").arg(tag));
  logInfo(QStringLiteral("TEST: enumerateAttributesOfTagUsingHandler..."));
  enumerateAttributesOfTagUsingHandler(tag, [](const char16_t* u, uint64_t nameStart, uint64_t nameLength,
                                               uint64_t valueStart, uint64_t valueLength, AttributeKind) {
    const QString name = unitsToString(u + nameStart, nameLength);
    const QString value = valueStart == NotFound ? QStringLiteral("(null)") : unitsToString(u + valueStart, valueLength);
    logInfo(QStringLiteral("%1 => %2").arg(name, value));
    return false;
  });
  logInfo(QStringLiteral("TEST: attributeOfTagWithName..."));
  for (const char16_t* name : {u"href1", u"href2", u"href3", u"async", u"data-x", u"width", u"style"}) {
    const QString value = attributeOfTagWithName(tag, QStringView(name));
    logInfo(QStringLiteral("%1 => %2").arg(QStringView(name), value.isNull() ? QStringLiteral("(null)") : value));
  }
}

}  // namespace orvix::formats
