// Styled text: a QString plus runs of attribute maps.
//
// The model is our own rather than QTextDocument because the text keeps
// every unit as it is: CR, LF, CR LF, FF, U+0003 and U+FEFF stay distinct
// characters (a text document would turn each into a block boundary).
// Attribute values (fonts, colours, paragraph styles, links, attachments)
// are small value types defined here, so the model needs no QtGui; the
// adapters to QTextDocument for display, printing and HTML import live in
// src/attributed/gui.
//
// Runs: the text is covered by runs, each a range with one attribute map.
// Adjacent runs always differ, so a run is the longest range over which all
// attributes are the same. Editing batches nest (beginEditing/endEditing);
// the change handler is called once when the outermost batch that changed
// something ends, and once per change outside a batch.
//
//   AttributedString s(u"Hello"_s, {{FontAttributeName, Font{"DejaVu Sans", 12, 700}}});
//   s.replaceCharacters(makeRange(5, 0), u" world"_s);  // continues the bold run
//
// Thread-safety: a value type; one thread at a time per object.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/types.h"

namespace orvix::text {

// An RGB colour with alpha, each component 0..1.
struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;

  static constexpr Color rgb(double r, double g, double b, double a = 1) { return Color{r, g, b, a}; }
  // Red, green and blue all at least 0.97.
  bool isAlmostWhite() const { return red >= 0.97 && green >= 0.97 && blue >= 0.97; }
  friend bool operator==(const Color&, const Color&) = default;
};

// The named colours of links and highlights, defined once here; the imaging
// core answers them from these.
Color linkColor();                             // blue
Color autoLinkColor();                         // 0, 0, 0.75
Color primaryForegroundHighlightingColor();    // blue
Color primaryBackgroundHighlightingColor();    // yellow
Color secondaryForegroundHighlightingColor();  // blue
Color secondaryBackgroundHighlightingColor();  // green
inline bool isAlmostWhite(const Color& c) { return c.isAlmostWhite(); }

// A font by family, point size, weight (100 thin … 400 regular … 700 bold
// … 900 black) and slant. A font is bold when its weight is at least 700.
struct Font {
  QString family;
  double pointSize = 12;
  int weight = 400;
  bool italic = false;

  static constexpr int BoldWeight = 700;
  bool isBold() const { return weight >= BoldWeight; }
  friend bool operator==(const Font&, const Font&) = default;
};

enum class TextAlignment { Left, Right, Center, Justified, Natural };
enum class LineBreakMode { WordWrapping, CharWrapping, Clipping, TruncatingHead, TruncatingTail, TruncatingMiddle };

struct TextTab {
  double location = 0;
  TextAlignment alignment = TextAlignment::Left;
  friend bool operator==(const TextTab&, const TextTab&) = default;
};

// A box around paragraphs: padding inside the border, the border, and the
// margin outside it, each with a width per edge. A table cell block also
// names its cell.
struct TextBlock {
  enum Edge { MinX = 0, MinY = 1, MaxX = 2, MaxY = 3 };
  enum Layer { Padding = 0, Border = 1, Margin = 2 };

  bool isTableCell = false;
  int row = 0, column = 0, rowSpan = 1, columnSpan = 1, numberOfColumns = 0;
  std::array<std::array<double, 4>, 3> widths{};  // [layer][edge], points
  std::array<std::optional<Color>, 4> borderColors;
  std::optional<Color> backgroundColor;
  double contentWidth = 0;  // 0: automatic
  bool contentWidthIsPercentage = false;

  void setWidth(double width, Layer layer, Edge edge) { widths[layer][edge] = width; }
  void setWidth(double width, Layer layer) { widths[layer] = {width, width, width, width}; }
  double width(Layer layer, Edge edge) const { return widths[layer][edge]; }
  void setBorderColor(const Color& c, Edge edge) { borderColors[edge] = c; }
  void setBorderColor(const Color& c) { borderColors = {c, c, c, c}; }
  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

struct ParagraphStyle {
  TextAlignment alignment = TextAlignment::Natural;
  LineBreakMode lineBreakMode = LineBreakMode::WordWrapping;
  bool allowsDefaultTighteningForTruncation = false;
  std::vector<TextTab> tabStops;
  double defaultTabInterval = 0;
  double lineSpacing = 0;
  double paragraphSpacing = 0;        // after the paragraph
  double paragraphSpacingBefore = 0;
  double headIndent = 0, firstLineHeadIndent = 0, tailIndent = 0;
  double minimumLineHeight = 0, maximumLineHeight = 0;  // 0: no limit
  std::vector<TextBlock> textBlocks;

  // Natural alignment, word wrapping and twelve left tab stops every 28
  // points.
  static const ParagraphStyle& defaultParagraphStyle();
  friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// A file or a folder held in memory (the contents of an attachment).
struct FileWrapper {
  enum class Kind { RegularFile, Directory };
  Kind kind = Kind::RegularFile;
  QString filename;
  QString preferredFilename;
  QByteArray contents;                                 // regular files
  std::vector<std::shared_ptr<FileWrapper>> children;  // folders

  // The file or folder at the path, read now (folders recursively, at most
  // 64 levels); null for an empty path or an unreadable item.
  static std::shared_ptr<FileWrapper> fromPath(const QString& path);
  static std::shared_ptr<FileWrapper> regularFile(const QByteArray& contents, const QString& preferredFilename);
  bool isRegularFile() const { return kind == Kind::RegularFile; }
};

// An attachment: a file wrapper shown as one U+FFFC character. Identity
// matters (an attachment is found again as that very object).
struct TextAttachment {
  std::shared_ptr<FileWrapper> fileWrapper;
};
using AttachmentRef = std::shared_ptr<TextAttachment>;

inline constexpr char16_t AttachmentCharacter = 0xFFFC;

// The pointing-hand cursor, the one cursor value the text uses.
inline constexpr int64_t PointingHandCursor = 1;

using AttributeValue = std::variant<bool, int64_t, double, QString, QUrl, Color, Font, ParagraphStyle, AttachmentRef>;
using Attributes = std::map<QString, AttributeValue>;

// Attribute names.
inline const QString FontAttributeName = QStringLiteral("font");                        // Font
inline const QString ForegroundColorAttributeName = QStringLiteral("foregroundColor");  // Color
inline const QString BackgroundColorAttributeName = QStringLiteral("backgroundColor");  // Color
inline const QString UnderlineStyleAttributeName = QStringLiteral("underlineStyle");    // int64_t (1 single)
inline const QString UnderlineColorAttributeName = QStringLiteral("underlineColor");    // Color
inline const QString StrikethroughStyleAttributeName = QStringLiteral("strikethroughStyle");  // int64_t
inline const QString LinkAttributeName = QStringLiteral("link");                      // QString or QUrl
inline const QString AttachmentAttributeName = QStringLiteral("attachment");          // AttachmentRef
inline const QString ParagraphStyleAttributeName = QStringLiteral("paragraphStyle");  // ParagraphStyle
inline const QString CursorAttributeName = QStringLiteral("cursor");                  // int64_t

// The value of name in attributes when it holds a T, else null.
template <typename T>
const T* attributeValue(const Attributes& attributes, const QString& name) {
  const auto it = attributes.find(name);
  return it == attributes.end() ? nullptr : std::get_if<T>(&it->second);
}
// A numeric style attribute (int64_t, or a double or bool) as an integer; 0
// when absent.
int64_t integerAttribute(const Attributes& attributes, const QString& name);

class AttributedString {
 public:
  struct Run {
    uint64_t location = 0;
    uint64_t length = 0;
    Attributes attributes;
  };

  AttributedString() = default;
  explicit AttributedString(const QString& string, const Attributes& attributes = {});

  const QString& string() const { return string_; }
  uint64_t length() const { return static_cast<uint64_t>(string_.size()); }
  bool isEmpty() const { return string_.isEmpty(); }
  const std::vector<Run>& runs() const { return runs_; }

  // The attributes at index (< length) and the run holding it, limited to
  // limit (the whole text by default).
  const Attributes& attributesAtIndex(uint64_t index, Range* effectiveRange = nullptr) const;
  Attributes attributesAtIndex(uint64_t index, Range* effectiveRange, Range limit) const;
  // The value of one attribute at index and the longest range around it
  // over which that attribute has this value (absent counts as a value),
  // within limit (the whole text by default).
  std::optional<AttributeValue> attributeAtIndex(const QString& name, uint64_t index, Range* longestEffectiveRange = nullptr,
                                                 Range limit = RangeNotFound) const;
  AttributedString attributedSubstring(Range range) const;

  // Editing. Plain text takes the attributes of the first replaced
  // character; when nothing is replaced, those of the character before the
  // insertion point, or of the first character when inserting at the start.
  void replaceCharacters(Range range, const QString& string);
  void replaceCharacters(Range range, const AttributedString& string);
  void insert(uint64_t index, const QString& string) { replaceCharacters(makeRange(index, 0), string); }
  void insert(uint64_t index, const AttributedString& string) { replaceCharacters(makeRange(index, 0), string); }
  void append(const QString& string) { replaceCharacters(makeRange(length(), 0), string); }
  void append(const AttributedString& string) { replaceCharacters(makeRange(length(), 0), string); }
  void deleteCharacters(Range range) { replaceCharacters(range, QString()); }
  void setString(const QString& string) { replaceCharacters(makeRange(0, length()), string); }
  void setAttributedString(const AttributedString& string) { replaceCharacters(makeRange(0, length()), string); }

  // Attribute changes over a range (clipped to the text).
  void setAttributes(const Attributes& attributes, Range range);
  void addAttribute(const QString& name, const AttributeValue& value, Range range);
  void addAttributes(const Attributes& attributes, Range range);
  void removeAttribute(const QString& name, Range range);

  // The platform's attribute fixing: an attachment attribute stays only on
  // U+FFFC characters, and each paragraph takes the paragraph style of its
  // first character.
  void fixAttributes(Range range);
  void fixAttachmentAttribute(Range range);
  void fixParagraphStyleAttribute(Range range);

  // Editing batches: nested; one change notice when the outermost ends.
  void beginEditing();
  void endEditing();
  int editingDepth() const { return editingDepth_; }
  void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }
  uint64_t changeNotices() const { return changeNotices_; }

  // Text and attributes equal (the change handler is not compared).
  friend bool operator==(const AttributedString& a, const AttributedString& b) {
    return a.string_ == b.string_ && a.sameRuns(b);
  }

 private:
  size_t runIndexAt(uint64_t index) const;
  size_t splitAt(uint64_t index);
  void coalesceAround(size_t first, size_t last);
  void relocateFrom(size_t first);
  void didChange();
  bool sameRuns(const AttributedString& other) const;
  template <typename F>
  void changeRuns(Range range, F&& change);

  QString string_;
  std::vector<Run> runs_;
  int editingDepth_ = 0;
  bool pendingChange_ = false;
  uint64_t changeNotices_ = 0;
  std::function<void()> changeHandler_;
};

// Brackets a scope in an editing batch.
class EditingBatch {
 public:
  explicit EditingBatch(AttributedString& s) : s_(s) { s_.beginEditing(); }
  ~EditingBatch() { s_.endEditing(); }
  EditingBatch(const EditingBatch&) = delete;
  EditingBatch& operator=(const EditingBatch&) = delete;

 private:
  AttributedString& s_;
};

// Display-only attributes over a text that leave the text itself unchanged
// (the temporary attributes of a layout): the highlighting writes here when
// one is given, and the display adapters map it to QTextLayout formats.
class TemporaryAttributes {
 public:
  explicit TemporaryAttributes(uint64_t length = 0) : overlay_(QString(static_cast<qsizetype>(length), u' ')) {}
  uint64_t length() const { return overlay_.length(); }
  // Merges attributes into the overlay over range (clipped), given ones win.
  void overrideTemporaryAttributes(const Attributes& attributes, Range range);
  // The overlay's attributes at index and their run.
  const Attributes& temporaryAttributesAtIndex(uint64_t index, Range* effectiveRange = nullptr) const;
  const std::vector<AttributedString::Run>& runs() const { return overlay_.runs(); }

 private:
  AttributedString overlay_;
};

}  // namespace orvix::text
