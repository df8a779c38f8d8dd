/*
 * Reads attributed text without changing it and builds link and attachment strings. The line
 * functions share isAttributedLineEnd and work on UTF-16 units, returning substrings that keep
 * their attributes. The attachment and font functions step from one attribute run to the next,
 * while the markup functions first split the text into lines, then into runs, and hand each marked
 * passage to a callback. A null attachment reference is treated as no attachment.
 */
#include "text/attributed/attributed_reading.h"

#include <array>

#include "text/character_tables.h"
#include "text/string_lines.h"
#include "text/string_units.h"

namespace orvix::text {

QString linkText(const LinkValue& link) {
  if (const auto* url = std::get_if<QUrl>(&link)) return QString::fromUtf8(url->toEncoded());
  return std::get<QString>(link);
}

// Values of other types give nothing. An empty string still counts as a link, so callers that need
// visible text must check for it.
std::optional<LinkValue> linkOfAttribute(const AttributeValue& value) {
  if (const auto* s = std::get_if<QString>(&value)) return LinkValue(*s);
  if (const auto* u = std::get_if<QUrl>(&value)) return LinkValue(*u);
  return std::nullopt;
}

bool isAttributedLineEnd(char16_t c) {
  switch (c) {
    case 0x0003: case 0x000A: case 0x000C: case 0x000D:
    case 0x2028: case 0x2029: case 0xFEFF:
      return true;
    default:
      return false;
  }
}

AttributedString attributedStringWithLink(const LinkValue& link, const QString& description,
                                          const std::optional<Font>& font) {
  Attributes attributes{{ForegroundColorAttributeName, linkColor()},
                        {UnderlineStyleAttributeName, int64_t{1}},
                        {LinkAttributeName, std::visit([](const auto& v) { return AttributeValue(v); }, link)}};
  if (font) attributes[FontAttributeName] = *font;
  return AttributedString(description.isEmpty() ? linkText(link) : description, attributes);
}

namespace {

AttributedString attachmentString(std::shared_ptr<FileWrapper> wrapper) {
  // Each call makes a new attachment object. Two strings built from the same file are therefore
  // different attachments to rangeOfTextAttachment, which compares the references.
  auto attachment = std::make_shared<TextAttachment>();
  attachment->fileWrapper = std::move(wrapper);
  return AttributedString(QString(QChar(AttachmentCharacter)), {{AttachmentAttributeName, attachment}});
}

}  // namespace

std::optional<AttributedString> attributedStringWithAttachmentAtPath(const QString& path) {
  auto wrapper = FileWrapper::fromPath(path);
  if (!wrapper) return std::nullopt;
  return attachmentString(std::move(wrapper));
}

std::optional<AttributedString> attributedStringWithAttachmentContents(const QByteArray& data, const QString& filename) {
  if (data.isEmpty() || filename.isEmpty()) return std::nullopt;
  return attachmentString(FileWrapper::regularFile(data, filename));
}

// Text after the last line end becomes a line of its own, but a closing line end adds no empty
// line: "a\r\nb" gives "a\r\n" and "b", "a\n" gives just "a\n", and an empty text gives no lines.
std::vector<AttributedString> lines(const AttributedString& s) {
  std::vector<AttributedString> result;
  const char16_t* u = units(s.string());
  const uint64_t n = s.length();
  uint64_t start = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (!isAttributedLineEnd(u[i])) continue;
    // Stepping over the LF keeps CR LF together; without it the LF would come out as an extra
    // line.
    if (u[i] == u'\r' && i + 1 < n && u[i + 1] == u'\n') ++i;
    result.push_back(s.attributedSubstring(makeRange(start, i + 1 - start)));
    start = i + 1;
  }
  if (start < n) result.push_back(s.attributedSubstring(makeRange(start, n - start)));
  return result;
}

std::optional<AttributedString> firstLine(const AttributedString& s) {
  const char16_t* u = units(s.string());
  const uint64_t n = s.length();
  if (n == 0 || isAttributedLineEnd(u[0])) return std::nullopt;
  // Index 0 was tested above, so a line end found here leaves at least one character before it.
  for (uint64_t i = 1; i < n; ++i)
    if (isAttributedLineEnd(u[i])) return s.attributedSubstring(makeRange(0, i));
  return s;
}

std::optional<AttributedString> feedOfLine(const AttributedString& s) {
  const char16_t* u = units(s.string());
  // Walks back from the end over line ends. For "a\r\n\n" i goes from 4 to 1 and the last three
  // units are returned; a text made up of line ends is returned whole.
  uint64_t i = s.length();
  while (i > 0 && isAttributedLineEnd(u[i - 1])) --i;
  if (i == s.length()) return std::nullopt;
  return s.attributedSubstring(makeRange(i, s.length() - i));
}

bool hasFeedOfLine(const AttributedString& s) {
  return !s.isEmpty() && isAttributedLineEnd(s.string().back().unicode());
}

bool containsSubstring(const AttributedString& s, const QString& substring) {
  // QString::contains finds an empty string in every text, so that case is ruled out first.
  return !substring.isEmpty() && s.string().contains(substring, Qt::CaseSensitive);
}

bool isEmailContactCard(const TextAttachment& attachment) {
  const FileWrapper* w = attachment.fileWrapper.get();
  if (!w || !w->isRegularFile()) return false;
  static constexpr std::array<qsizetype, 5> Sizes{1447, 1693, 3534, 3558, 3778};
  // Size and name must both match, so a 1447-byte "photo.png" still counts as content. The
  // preferred name is used just when the wrapper has no file name.
  if (std::find(Sizes.begin(), Sizes.end(), w->contents.size()) == Sizes.end()) return false;
  const QString name = w->filename.isEmpty() ? w->preferredFilename : w->filename;
  return name.compare(u"single card.png", Qt::CaseInsensitive) == 0 ||
         name.compare(u"multi card.png", Qt::CaseInsensitive) == 0;
}

// Contact-card images count here, so this can be true while numberOfAttachments returns 0.
bool containsTextAttachments(const AttributedString& s) {
  for (const auto& run : s.runs()) {
    const auto* a = attributeValue<AttachmentRef>(run.attributes, AttachmentAttributeName);
    if (a && *a) return true;
  }
  return false;
}

uint64_t numberOfAttachments(const AttributedString& s) {
  uint64_t count = 0;
  uint64_t index = 0;
  while (index < s.length()) {
    Range run;
    const auto value = s.attributeAtIndex(AttachmentAttributeName, index, &run);
    // An empty run would leave index where it is and the loop would never end. The other loops
    // over runs have the same guard.
    if (run.length == 0) break;
    if (value) {
      const auto* a = std::get_if<AttachmentRef>(&*value);
      if (a && *a && !isEmailContactCard(**a)) ++count;
    }
    index = run.end();
  }
  return count;
}

Range rangeOfTextAttachment(const AttributedString& s, const AttachmentRef& attachment) {
  if (!attachment) return RangeNotFound;
  for (uint64_t index = 0; index < s.length();) {
    Range run;
    const auto value = s.attributeAtIndex(AttachmentAttributeName, index, &run);
    if (run.length == 0) break;
    if (value) {
      const auto* a = std::get_if<AttachmentRef>(&*value);
      if (a && *a == attachment) return run;
    }
    index = run.end();
  }
  return RangeNotFound;
}

// Runs without a font are left out of both the sum and the divisor. Ten characters at 12 points
// and five at 18 give (120 + 90) / 15 = 14.
double averageFontSize(const AttributedString& s) {
  double sum = 0;
  uint64_t counted = 0;
  for (uint64_t index = 0; index < s.length();) {
    Range run;
    const auto value = s.attributeAtIndex(FontAttributeName, index, &run);
    if (run.length == 0) break;
    if (value) {
      if (const auto* f = std::get_if<Font>(&*value)) {
        sum += f->pointSize * static_cast<double>(run.length);
        counted += run.length;
      }
    }
    index = run.end();
  }
  return counted == 0 ? 0 : sum / static_cast<double>(counted);
}

namespace {

// Runs of white characters become one blank; the ends are trimmed.
QString collapsedAndTrimmed(const QString& text) {
  // The first pass leaves at most one blank per white run, the second removes those at the ends: "
  // a \n b " becomes " a b ", then "a b". All-white text becomes empty, which enumerateTextMarkup
  // skips.
  const uint8_t* white = whiteCharacterSetRep();
  QString out;
  out.reserve(text.size());
  bool inWhite = false;
  for (QChar c : text) {
    if (characterIsMember(white, c.unicode())) {
      if (!inWhite) out.append(u' ');
      inWhite = true;
    } else {
      out.append(c);
      inWhite = false;
    }
  }
  qsizetype begin = 0, end = out.size();
  while (begin < end && characterIsMember(white, out.at(begin).unicode())) ++begin;
  while (end > begin && characterIsMember(white, out.at(end - 1).unicode())) --end;
  return out.mid(begin, end - begin);
}

// The first match wins, so highlighted and underlined text is reported as a highlight. A
// transparent or almost white background does not count, and the test falls through to the
// underline. Since a highlight is 0, "no markup" has to be -1.
int markupKind(const Attributes& attributes) {
  if (const auto* background = attributeValue<Color>(attributes, BackgroundColorAttributeName)) {
    if (background->alpha > 0 && !background->isAlmostWhite()) return TextMarkupHighlight;
  }
  if (integerAttribute(attributes, UnderlineStyleAttributeName) > 0) return TextMarkupUnderline;
  if (integerAttribute(attributes, StrikethroughStyleAttributeName) > 0) return TextMarkupStrikethrough;
  return -1;
}

}  // namespace

void enumerateTextMarkup(const AttributedString& s, const TextMarkupHandler& handler) {
  // Calling an empty std::function would throw.
  if (!handler) return;
  uint64_t lineNumber = 0;
  bool stopped = false;
  enumerateLineRanges(s.string(), [&](const char16_t*, uint64_t location, uint64_t n) {
    const Range line = makeRange(location, n);
    for (uint64_t index = line.location; index < line.end() && !stopped;) {
      Range run;
      // Limiting the run to the line splits a passage that crosses a line end, so the handler gets
      // one call per line with the right line number. A change in another attribute, such as the
      // font, also splits it.
      const Attributes attributes = s.attributesAtIndex(index, &run, line);
      if (run.length == 0) break;
      const int kind = markupKind(attributes);
      if (kind >= 0) {
        const QString text = collapsedAndTrimmed(
            s.string().mid(static_cast<qsizetype>(run.location), static_cast<qsizetype>(run.length)));
        if (!text.isEmpty() && handler(s, run, lineNumber, kind, text, attributes)) stopped = true;
      }
      index = run.end();
    }
    // Lines without markup are counted too, so the number is the line's zero-based position in the
    // text.
    ++lineNumber;
    return stopped;
  });
}

uint64_t numberOfTextMarkups(const AttributedString& s) {
  uint64_t count = 0;
  enumerateTextMarkup(s, [&](const AttributedString&, Range, uint64_t, int, const QString&, const Attributes&) {
    ++count;
    return false;
  });
  return count;
}

}  // namespace orvix::text
