// Reading attributed text without changing it: lines, first line and
// trailing line ends, attachments (with the mail contact-card images that
// do not count as content), the average font size and the passages marked
// by a background colour, an underline or a strikethrough; and building
// link and attachment strings.
//
// Line ends here: U+0003, LF, FF, CR, U+2028, U+2029 and U+FEFF; CR LF is
// one line end. U+FFFC (an attachment) does not end a line here. The link
// readers that need the URL tests live in src/attributed/search.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "text/attributed/attributed_string.h"

namespace orvix::text {

// A link attribute holds a string or a URL.
using LinkValue = std::variant<QString, QUrl>;
// The text of a link: a URL's absolute (encoded) string, or the string.
QString linkText(const LinkValue& link);
// The link held by a link attribute value, when it is a string or a URL.
std::optional<LinkValue> linkOfAttribute(const AttributeValue& value);

bool isAttributedLineEnd(char16_t c);

// Link colour, single underline, the link and the font (left out when
// absent). The visible text is the description, or the link's text when the
// description is empty.
AttributedString attributedStringWithLink(const LinkValue& link, const QString& description,
                                          const std::optional<Font>& font = std::nullopt);
// One U+FFFC whose attachment wraps the file or folder at path; nothing for
// an empty path or an unreadable item.
std::optional<AttributedString> attributedStringWithAttachmentAtPath(const QString& path);
// One U+FFFC whose attachment is a regular file with these contents and this
// preferred name; nothing when the data or the name is empty.
std::optional<AttributedString> attributedStringWithAttachmentContents(const QByteArray& data, const QString& filename);

// One substring per line, each with its line end.
std::vector<AttributedString> lines(const AttributedString& s);
// The text before the first line end; the receiver without one; nothing for
// an empty text or one that begins with a line end.
std::optional<AttributedString> firstLine(const AttributedString& s);
// The trailing run of line ends; nothing when there is none.
std::optional<AttributedString> feedOfLine(const AttributedString& s);
bool hasFeedOfLine(const AttributedString& s);
bool containsSubstring(const AttributedString& s, const QString& substring);

// A contact-card image of a mail: a regular file of 1447, 1693, 3534, 3558
// or 3778 bytes named "single card.png" or "multi card.png" (any case).
bool isEmailContactCard(const TextAttachment& attachment);
bool containsTextAttachments(const AttributedString& s);
// Attachment runs whose attachment is not a contact-card image.
uint64_t numberOfAttachments(const AttributedString& s);
// The run of that very attachment object; RangeNotFound when absent.
Range rangeOfTextAttachment(const AttributedString& s, const AttachmentRef& attachment);
// Mean point size weighted by run length; 0 without fonts.
double averageFontSize(const AttributedString& s);

// Text markup kinds.
enum TextMarkupKind : int { TextMarkupHighlight = 0, TextMarkupStrikethrough = 1, TextMarkupUnderline = 2 };
// Called with the text, the run's range, its line number, the kind, the
// run's text with white space collapsed and trimmed, and the run's
// attributes; returns true to stop.
using TextMarkupHandler = std::function<bool(const AttributedString& s, Range range, uint64_t line, int kind,
                                             const QString& text, const Attributes& attributes)>;
void enumerateTextMarkup(const AttributedString& s, const TextMarkupHandler& handler);
uint64_t numberOfTextMarkups(const AttributedString& s);

}  // namespace orvix::text
