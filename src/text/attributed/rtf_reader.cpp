/*
 * Reads RTF in one pass over the bytes and builds the attributed text as it goes. The loop in
 * read() sends braces to the group stack, backslashes to the control word parser and other
 * characters to text(), which passes them on by the current destination. Document bytes are
 * collected until formatting or code page changes, then decoded and appended with the attributes
 * in force. This order matters: pending bytes must be flushed before the state changes. Paragraph
 * styles are added afterwards, when the paragraph's extent is known.
 */
#include "text/attributed/rtf_reader.h"

#include <unicode/ucnv.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <vector>

#include "platform/log.h"

namespace orvix::text {

namespace {

// Destinations whose content is never text.
bool isSkippedDestination(const QByteArray& word) {
  // The comparison is case-sensitive, as control words are. Groups nested in a skipped one inherit
  // the Skip destination, so the whole subtree is dropped.
  static const char* const skipped[] = {
      "stylesheet", "info", "pict", "object", "themedata", "colorschememapping", "latentstyles", "datastore",
      "xmlnstbl", "listtable", "listoverridetable", "rsidtbl", "generator", "header", "headerl", "headerr",
      "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "annotation", "atnid", "atnauthor",
      "bkmkstart", "bkmkend", "filetbl", "revtbl", "pgdsctbl", "private", "nonshppict", "shppict", "mmathPr",
      "listtext", "pntext", "pntxta", "pntxtb", "userprops", "docvar", "template", "expandedcolortbl"};
  for (const char* s : skipped)
    if (word == s) return true;
  return false;
}

// The ICU converter of a Windows code page.
QByteArray converterNameOfCodePage(int codePage) {
  switch (codePage) {
    case 437: return "ibm-437";
    case 850: return "ibm-850";
    case 10000: return "macintosh";
    case 932: return "windows-932";  // Shift JIS
    case 936: return "windows-936";
    case 949: return "windows-949";
    case 950: return "windows-950";
    // Other numbers are put into the name directly: 1251 gives "windows-1251". If ICU does not
    // know the name, decodeBytes falls back.
    default: return "windows-" + QByteArray::number(codePage);
  }
}

// Maps the number of \fcharset to a code page: 204 gives 1251. A number not listed gives the
// fallback; the caller passes 0, which means that the font names no code page.
int codePageOfCharset(int charset, int fallback) {
  switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return fallback;
  }
}

// Decodes with the named code page, with Windows-1252 if that converter cannot be opened, and as
// Latin-1 if this fails too or the conversion reports an error. Bytes are thus never dropped for
// want of a converter.
QString decodeBytes(const QByteArray& bytes, int codePage) {
  if (bytes.isEmpty()) return QString();
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(converterNameOfCodePage(codePage).constData(), &status);
  if (U_FAILURE(status)) {
    // ICU calls do nothing when they are given a status that already holds a failure, so it must
    // be reset before the second try.
    status = U_ZERO_ERROR;
    converter = ucnv_open("windows-1252", &status);
    if (U_FAILURE(status)) return QString::fromLatin1(bytes);
  }
  // Two units for each byte plus two leave room for the converted text and its terminator; the
  // surplus is cut off below.
  QString out(bytes.size() * 2 + 2, Qt::Uninitialized);
  const int32_t n = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                  bytes.constData(), static_cast<int32_t>(bytes.size()), &status);
  // Closed before the status is checked, so the converter is released on the failure path as well.
  ucnv_close(converter);
  if (U_FAILURE(status)) return QString::fromLatin1(bytes);
  out.truncate(n);
  return out;
}

// Character formatting as the control words give it. Font -1 stands for no font, the size is in
// half points (24 is 12 points), and the colours are indexes into the colour table, where 0 means
// none.
struct CharacterState {
  int font = -1;
  int halfPoints = 24;
  bool bold = false, italic = false, underline = false, strike = false;
  int foreground = 0, background = 0;
  int skipAfterUnicode = 1;
};

// Distances in twentieths of a point, as RTF gives them; endParagraph converts them to points.
struct ParagraphState {
  TextAlignment alignment = TextAlignment::Natural;
  int spaceBefore = 0, spaceAfter = 0, leftIndent = 0, rightIndent = 0, firstIndent = 0;
};

// Where the characters of the current group go. Only Text and FieldResult reach the document.
enum class Destination { Text, FontTable, ColorTable, Skip, FieldInstruction, FieldResult, Graphic };

// What an opening brace saves and the matching closing brace restores. Whatever must outlive a
// group, such as the font table or the link of a field, is a member of Reader instead.
struct GroupState {
  CharacterState character;
  ParagraphState paragraph;
  Destination destination = Destination::Text;
  bool link = false;
};

struct FontEntry {
  QString family;
  // 0 means that the font sets none and the document's code page applies.
  int codePage = 0;
};

// Reads one document and is then used up: position, tables and result are never reset. It keeps a
// reference to the data, which must outlive it.
class Reader {
 public:
  Reader(const QByteArray& data, const QString& folder) : data_(data), folder_(folder) {}

  std::optional<AttributedString> read(Error* error) {
    if (!data_.startsWith("{\\rtf")) return fail(error, RTFNotRTF, QStringLiteral("no RTF header"));
    result_.beginEditing();
    while (pos_ < data_.size()) {
      const char c = data_.at(pos_);
      if (c == '{') {
        ++pos_;
        // Pending bytes belong to the outer group, so they are flushed before the group state is
        // saved and changed.
        flushBytes();
        // The limit keeps hostile or damaged data from growing the stack without bound.
        if (stack_.size() >= static_cast<size_t>(MaxRTFGroupDepth))
          return fail(error, RTFTooDeep, QStringLiteral("groups nested deeper than %1").arg(MaxRTFGroupDepth));
        stack_.push_back(state_);
        // A group inside the font table starts an entry, which closeGroup completes if its
        // semicolon is missing.
        if (state_.destination == Destination::FontTable) fontEntryOpen_ = true;
      } else if (c == '}') {
        ++pos_;
        if (!closeGroup()) break;
      } else if (c == '\\') {
        ++pos_;
        controlWord();
      } else if (c == '\r' || c == '\n') {
        // Line ends in the RTF source are mere layout and not text; a paragraph ends with \par.
        ++pos_;
      } else {
        ++pos_;
        text(c);
      }
      if (finished_) break;
    }
    // The closing brace of the outermost group sets finished_. Data that runs out earlier is an
    // error, even if text was already read.
    if (!finished_) return fail(error, RTFTruncated, QStringLiteral("the data ends inside a group"));
    flushBytes();
    endParagraph(false);
    result_.endEditing();
    return result_;
  }

 private:
  // The reader has no file name to give: its callers name the file when
  // they tell of the failure.
  std::optional<AttributedString> fail(Error* error, int code, const QString& reason) {
    setError(error, Error(RTFErrorDomain, code, reason));
    return std::nullopt;
  }

  bool closeGroup() {
    // Must come before the state is restored, or the last bytes of the group would get the outer
    // formatting.
    flushBytes();
    if (stack_.empty()) {
      finished_ = true;
      return false;
    }
    const GroupState closing = state_;
    if (closing.destination == Destination::FontTable && fontEntryOpen_) finishFontEntry();
    // Nested groups inherit the destination. Comparing with the enclosing group makes sure that
    // the instruction is parsed once, when its outermost group closes, and not at each inner
    // brace.
    if (closing.destination == Destination::FieldInstruction &&
        stack_.back().destination != Destination::FieldInstruction)
      parseFieldInstruction();
    if (closing.destination == Destination::Graphic && stack_.back().destination != Destination::Graphic)
      emitAttachment();
    // The document's group ends: a last paragraph without \par takes the
    // settings in force inside it, not those from before the document.
    if (stack_.size() == 1) endParagraph(true);
    state_ = stack_.back();
    stack_.pop_back();
    if (stack_.empty()) finished_ = true;
    // The link covers the whole result of its field and ends with the outermost result group.
    if (closing.destination == Destination::FieldResult && state_.destination != Destination::FieldResult)
      fieldLink_.clear();
    return !finished_;
  }

  // Called with pos_ just after the backslash. A letter starts a control word with an optional
  // signed number; any other character is a one-character symbol.
  void controlWord() {
    if (pos_ >= data_.size()) return;
    const char c = data_.at(pos_);
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++pos_;
      controlSymbol(c);
      return;
    }
    const qsizetype start = pos_;
    while (pos_ < data_.size() && std::isalpha(static_cast<unsigned char>(data_.at(pos_)))) ++pos_;
    const QByteArray word = data_.mid(start, pos_ - start);
    bool hasParameter = false;
    int parameter = 0;
    if (pos_ < data_.size() && (data_.at(pos_) == '-' || std::isdigit(static_cast<unsigned char>(data_.at(pos_))))) {
      const qsizetype numberStart = pos_;
      if (data_.at(pos_) == '-') ++pos_;
      // At most 11 characters, sign included, are taken, which fits a 64-bit number. It is then
      // clamped: 99999999999 becomes 2147483647.
      while (pos_ < data_.size() && std::isdigit(static_cast<unsigned char>(data_.at(pos_))) && pos_ - numberStart < 11)
        ++pos_;
      parameter = static_cast<int>(std::clamp(data_.mid(numberStart, pos_ - numberStart).toLongLong(),
                                              static_cast<qlonglong>(INT32_MIN), static_cast<qlonglong>(INT32_MAX)));
      // A lone minus sign is not a parameter.
      hasParameter = pos_ - numberStart > (data_.at(numberStart) == '-' ? 1 : 0);
    }
    // One blank after a control word belongs to the word. A second one is text.
    if (pos_ < data_.size() && data_.at(pos_) == ' ') ++pos_;
    apply(word, hasParameter, parameter);
  }

  void controlSymbol(char c) {
    switch (c) {
      case '\\': case '{': case '}': text(c); break;
      case '~': output(QString(QChar(0x00A0))); break;
      case '_': output(QString(QChar(0x2011))); break;
      // Only noted here; the next control word takes the flag and decides whether to skip the
      // group.
      case '*': ignorableNext_ = true; break;
      case '\'': {
        if (pos_ + 2 > data_.size()) {
          pos_ = data_.size();
          return;
        }
        bool ok = false;
        const int value = data_.mid(pos_, 2).toInt(&ok, 16);
        // Both characters are passed over even when they are not hex digits, so they do not turn
        // up as text.
        pos_ += 2;
        if (!ok) return;
        if (unicodeSkip_ > 0) {
          --unicodeSkip_;
          return;
        }
        // Collected rather than decoded at once, as a character may need two escapes: \'82\'a0 is
        // a single character in code page 932.
        byte(static_cast<char>(value));
        break;
      }
      // A backslash before a line end means the same as \par.
      case '\r': case '\n': apply("par", false, 0); break;
      case '\t': apply("tab", false, 0); break;
      default: break;  // \- optional hyphen, \| \: and others
    }
  }

  // Carries out one control word. The checks run from binary data through destinations and table
  // entries to document words, so a word inside the font or colour table never changes the text's
  // formatting. Words that match nothing are ignored.
  void apply(const QByteArray& word, bool hasParameter, int parameter) {
    // Text before a control word carries the formatting in force before it
    // ("plain \b bold": only "bold" is bold).
    flushBytes();
    const bool ignorable = ignorableNext_;
    ignorableNext_ = false;
    CharacterState& ch = state_.character;
    ParagraphState& pa = state_.paragraph;
    // A switch without a number turns on: \b and \b1 set bold, \b0 clears it.
    const bool on = !hasParameter || parameter != 0;
    if (word == "bin") {
      flushBytes();
      // Raw bytes may contain braces and backslashes and must be jumped over unparsed. This comes
      // before the Skip test because binary data usually sits inside skipped groups. A negative
      // count moves nothing.
      pos_ = std::min<qsizetype>(data_.size(), pos_ + std::max(0, parameter));
      return;
    }
    if (state_.destination == Destination::Skip) return;
    // Destinations.
    if (word == "fonttbl") { state_.destination = Destination::FontTable; return; }
    if (word == "colortbl") { state_.destination = Destination::ColorTable; colorOpen_ = false; return; }
    if (word == "fldinst") { state_.destination = Destination::FieldInstruction; instruction_.clear(); return; }
    if (word == "fldrslt") {
      state_.destination = Destination::FieldResult;
      // The instruction comes before the result in a field, so the link is known here. Nested
      // groups inherit the flag.
      state_.link = !fieldLink_.isEmpty();
      return;
    }
    if (word == "field") { fieldLink_.clear(); return; }
    if (word == "NeXTGraphic") {
      state_.destination = Destination::Graphic;
      graphicName_.clear();
      return;
    }
    // A starred word that was not handled above hides its whole group. Known destinations are
    // tested first because files write them with a star too, as in {\*\fldinst …}.
    if (isSkippedDestination(word) || (ignorable && state_.destination != Destination::FieldInstruction)) {
      flushBytes();
      state_.destination = Destination::Skip;
      return;
    }
    if (state_.destination == Destination::FontTable) {
      if (word == "f") { fontNumber_ = parameter; fontEntryOpen_ = true; }
      else if (word == "fcharset") fontCodePage_ = codePageOfCharset(parameter, 0);
      else if (word == "cpg") fontCodePage_ = parameter;
      return;
    }
    if (state_.destination == Destination::ColorTable) {
      // An entry counts as a colour once any component is given; without one it stays an empty
      // slot.
      if (word == "red") { red_ = parameter; colorOpen_ = true; }
      else if (word == "green") { green_ = parameter; colorOpen_ = true; }
      else if (word == "blue") { blue_ = parameter; colorOpen_ = true; }
      return;
    }
    // Document.
    if (word == "ansicpg") { codePage_ = parameter; return; }
    if (word == "mac") { codePage_ = 10000; return; }
    if (word == "pc") { codePage_ = 437; return; }
    if (word == "pca") { codePage_ = 850; return; }
    if (word == "uc") { ch.skipAfterUnicode = std::clamp(parameter, 0, 8); return; }
    if (word == "u") {
      flushBytes();
      // The number is a signed 16-bit value, so codes above 32767 arrive as negative ones: -3844 +
      // 65536 = 61692, which is U+F0FC.
      output(QString(QChar(static_cast<char16_t>(parameter < 0 ? parameter + 65536 : parameter))));
      unicodeSkip_ = ch.skipAfterUnicode;
      return;
    }
    // Special characters.
    static const std::map<QByteArray, char16_t> specials{
        {"par", u'\n'},     {"line", 0x2028},  {"tab", u'\t'},       {"page", 0x000C},  {"sect", u'\n'},
        {"row", u'\n'},     {"cell", u'\t'},   {"emdash", 0x2014},   {"endash", 0x2013}, {"bullet", 0x2022},
        {"lquote", 0x2018}, {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
        {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005}, {"zwj", 0x200D}, {"zwnj", 0x200C},
        {"zwbo", 0x200B}};
    if (const auto it = specials.find(word); it != specials.end()) {
      // The line end is appended before endParagraph runs, so it lies inside the paragraph and
      // carries its style. \line yields U+2028 and leaves the paragraph open.
      output(QString(QChar(it->second)));
      const bool inText = state_.destination == Destination::Text || state_.destination == Destination::FieldResult;
      if (inText && (word == "par" || word == "sect" || word == "page" || word == "row")) endParagraph(true);
      return;
    }
    // Character formatting.
    if (word == "plain") { ch = CharacterState{-1, 24, false, false, false, false, 0, 0, ch.skipAfterUnicode}; return; }
    if (word == "f") { ch.font = parameter; return; }
    if (word == "fs") { ch.halfPoints = parameter > 0 ? parameter : 24; return; }
    if (word == "b") { ch.bold = on; return; }
    if (word == "i") { ch.italic = on; return; }
    if (word == "ul" || word == "uld" || word == "uldb" || word == "uldash" || word == "ulw" || word == "ulth" ||
        word == "ulwave") {
      ch.underline = on;
      return;
    }
    if (word == "ulnone") { ch.underline = false; return; }
    if (word == "strike" || word == "striked") { ch.strike = on; return; }
    if (word == "cf") { ch.foreground = parameter; return; }
    // Three different words set the same background; the last one read wins.
    if (word == "cb" || word == "highlight" || word == "chcbpat") { ch.background = parameter; return; }
    // Paragraph formatting.
    if (word == "pard") { pa = ParagraphState{}; return; }
    if (word == "ql") { pa.alignment = TextAlignment::Left; return; }
    if (word == "qr") { pa.alignment = TextAlignment::Right; return; }
    if (word == "qc") { pa.alignment = TextAlignment::Center; return; }
    if (word == "qj") { pa.alignment = TextAlignment::Justified; return; }
    if (word == "sb") { pa.spaceBefore = parameter; return; }
    if (word == "sa") { pa.spaceAfter = parameter; return; }
    if (word == "li") { pa.leftIndent = parameter; return; }
    if (word == "ri") { pa.rightIndent = parameter; return; }
    if (word == "fi") { pa.firstIndent = parameter; return; }
  }

  void text(char c) {
    // Comes before the destinations, so fallback characters are dropped wherever they occur.
    if (unicodeSkip_ > 0) {
      --unicodeSkip_;
      return;
    }
    switch (state_.destination) {
      case Destination::FontTable:
        if (c == ';') finishFontEntry();
        else fontName_.append(c);
        return;
      case Destination::ColorTable:
        if (c == ';') {
          // Empty entries are stored too, since \cf and \cb refer to positions: in
          // "\colortbl;\red255\green0\blue0;" slot 0 is empty and slot 1 is red.
          colors_.push_back(colorOpen_ ? std::optional<Color>(Color::rgb(red_ / 255.0, green_ / 255.0, blue_ / 255.0))
                                       : std::nullopt);
          red_ = green_ = blue_ = 0;
          colorOpen_ = false;
        }
        return;
      case Destination::FieldInstruction:
        instruction_.append(c);
        return;
      case Destination::Graphic:
        graphicName_.append(c);
        return;
      case Destination::Skip:
        return;
      default:
        break;
    }
    byte(c);
  }

  // Adds one byte to the pending ones. Bytes in the same code page are collected so that
  // multi-byte characters are decoded whole.
  void byte(char c) {
    if (state_.destination == Destination::FieldInstruction) {
      instruction_.append(c);
      return;
    }
    if (state_.destination != Destination::Text && state_.destination != Destination::FieldResult) return;
    // The placeholder that follows an attachment group stands for it.
    const bool placeholder = dropPlaceholder_ && static_cast<unsigned char>(c) == 0xAC;
    // Cleared by whichever byte comes first, so the same byte later in the text is kept.
    dropPlaceholder_ = false;
    if (placeholder) return;
    if (!bytes_.isEmpty() && bytesCodePage_ != currentCodePage()) flushBytes();
    if (bytes_.isEmpty()) bytesCodePage_ = currentCodePage();
    bytes_.append(c);
  }

  // The current font's code page if it names one, otherwise the document's.
  int currentCodePage() const {
    const auto it = fonts_.find(state_.character.font);
    if (it != fonts_.end() && it->second.codePage != 0) return it->second.codePage;
    return codePage_;
  }

  void flushBytes() {
    if (bytes_.isEmpty()) return;
    // Taken out of bytes_ first, because output() flushes pending bytes itself and would otherwise
    // decode them a second time.
    const QByteArray bytes = bytes_;
    bytes_.clear();
    output(decodeBytes(bytes, bytesCodePage_));
  }

  // Builds the attributes from the current group state, so it must run before that state changes.
  Attributes currentAttributes() const {
    const CharacterState& ch = state_.character;
    Attributes a;
    Font font;
    if (const auto it = fonts_.find(ch.font); it != fonts_.end()) font.family = it->second.family;
    font.pointSize = ch.halfPoints / 2.0;
    font.weight = ch.bold ? Font::BoldWeight : 400;
    font.italic = ch.italic;
    a[FontAttributeName] = font;
    auto color = [&](int index) -> std::optional<Color> {
      // Index 0 and indexes outside the table give no colour, and the attribute is then left out.
      if (index <= 0 || static_cast<size_t>(index) >= colors_.size()) return std::nullopt;
      return colors_[static_cast<size_t>(index)];
    };
    if (const auto c = color(ch.foreground)) a[ForegroundColorAttributeName] = *c;
    if (const auto c = color(ch.background)) a[BackgroundColorAttributeName] = *c;
    if (ch.underline) a[UnderlineStyleAttributeName] = int64_t{1};
    if (ch.strike) a[StrikethroughStyleAttributeName] = int64_t{1};
    if (state_.link && !fieldLink_.isEmpty()) {
      const QUrl url(fieldLink_);
      // A target with a scheme is stored as a QUrl. Others, such as "#top", stay strings, so
      // readers of the attribute must accept both types.
      if (url.isValid() && !url.scheme().isEmpty()) a[LinkAttributeName] = url;
      else a[LinkAttributeName] = fieldLink_;
    }
    return a;
  }

  void output(const QString& s) {
    if (s.isEmpty()) return;
    if (state_.destination == Destination::FieldInstruction) {
      instruction_.append(s.toUtf8());
      return;
    }
    if (state_.destination == Destination::Graphic) {
      graphicName_.append(s.toUtf8());
      return;
    }
    if (state_.destination != Destination::Text && state_.destination != Destination::FieldResult) return;
    // Symbols such as \~ come here without a flush. Earlier bytes must be appended first to keep
    // the text in order.
    if (!bytes_.isEmpty()) {
      const QByteArray bytes = bytes_;
      bytes_.clear();
      output(decodeBytes(bytes, bytesCodePage_));
    }
    result_.append(AttributedString(s, currentAttributes()));
  }

  // Applies the paragraph settings to the text since paragraphStart_. With ended true the next
  // paragraph starts here; an empty stretch gets no style.
  void endParagraph(bool ended) {
    const uint64_t end = result_.length();
    if (end > paragraphStart_) {
      const ParagraphState& pa = state_.paragraph;
      ParagraphStyle style = ParagraphStyle::defaultParagraphStyle();
      style.alignment = pa.alignment;
      style.paragraphSpacingBefore = pa.spaceBefore / 20.0;
      style.paragraphSpacing = pa.spaceAfter / 20.0;
      style.headIndent = pa.leftIndent / 20.0;
      // \fi is relative to \li: 720 and -360 give a head indent of 36 points and a first line at
      // 18.
      style.firstLineHeadIndent = (pa.leftIndent + pa.firstIndent) / 20.0;
      // Negative, because it is measured back from the right margin.
      style.tailIndent = -pa.rightIndent / 20.0;
      result_.addAttribute(ParagraphStyleAttributeName, style, makeRange(paragraphStart_, end - paragraphStart_));
    }
    if (ended) paragraphStart_ = end;
  }

  void finishFontEntry() {
    QString name = QString::fromLatin1(fontName_).trimmed();
    if (name.endsWith(u';')) name.chop(1);
    // A font number defined twice keeps its later definition.
    fonts_[fontNumber_] = FontEntry{name, fontCodePage_};
    fontName_.clear();
    // Reset so that the next font does not inherit this one's code page.
    fontCodePage_ = 0;
    fontEntryOpen_ = false;
  }

  // Gets the link out of a field instruction: HYPERLINK "a.html" \l "top" gives "a.html#top".
  // Other kinds of field leave fieldLink_ unchanged, which \field has emptied.
  void parseFieldInstruction() {
    const QString instruction = QString::fromUtf8(instruction_).trimmed();
    instruction_.clear();
    if (!instruction.startsWith(u"HYPERLINK", Qt::CaseInsensitive)) return;
    QString rest = instruction.mid(9).trimmed();
    QString anchor;
    QString target;
    // Arguments: a quoted or bare target, switches such as \l "anchor".
    while (!rest.isEmpty()) {
      QString token;
      if (rest.startsWith(u'"')) {
        const qsizetype close = rest.indexOf(u'"', 1);
        // Without a closing quote the rest of the instruction is the target.
        token = close < 0 ? rest.mid(1) : rest.mid(1, close - 1);
        rest = close < 0 ? QString() : rest.mid(close + 1).trimmed();
      } else {
        const qsizetype blank = rest.indexOf(u' ');
        token = blank < 0 ? rest : rest.left(blank);
        rest = blank < 0 ? QString() : rest.mid(blank + 1).trimmed();
      }
      if (token == u"\\l") {
        // A bare "#" marks that the next argument is the anchor. If none follows, the size test at
        // the end drops it.
        anchor = QStringLiteral("#");
        continue;
      }
      if (token.startsWith(u'\\')) continue;
      if (anchor == u"#") anchor += token;
      else if (target.isEmpty()) target = token;
    }
    fieldLink_ = target + (anchor.size() > 1 ? anchor : QString());
  }

  // Appends an attachment character for the named graphic. Called while the group is still on the
  // stack, since it needs the enclosing state.
  void emitAttachment() {
    QString name = QString::fromUtf8(graphicName_).trimmed();
    graphicName_.clear();
    std::shared_ptr<FileWrapper> wrapper;
    // Only a plain file name is looked up. One with a slash, or "." or "..", is not, so the path
    // stays directly inside the folder.
    if (!folder_.isEmpty() && !name.isEmpty() && !name.contains(u'/') && name != u".." && name != u".")
      wrapper = FileWrapper::fromPath(QDir(folder_).filePath(name));
    // A file that is not found still gives an attachment, with empty contents and the name, so its
    // place in the text is not lost.
    if (!wrapper) wrapper = FileWrapper::regularFile(QByteArray(), name);
    wrapper->filename = name;
    auto attachment = std::make_shared<TextAttachment>();
    attachment->fileWrapper = std::move(wrapper);
    GroupState saved = state_;
    // The attachment takes the formatting around its group; words inside the group describe the
    // graphic.
    state_ = stack_.back();
    Attributes a = currentAttributes();
    a[AttachmentAttributeName] = attachment;
    result_.append(AttributedString(QString(QChar(AttachmentCharacter)), a));
    state_ = saved;
    dropPlaceholder_ = true;
  }

  const QByteArray& data_;
  const QString folder_;
  qsizetype pos_ = 0;
  std::vector<GroupState> stack_;
  GroupState state_;
  bool finished_ = false;
  bool ignorableNext_ = false;
  int unicodeSkip_ = 0;
  int codePage_ = 1252;
  QByteArray bytes_;
  int bytesCodePage_ = 1252;
  std::map<int, FontEntry> fonts_;
  // The font entry being read: number, code page and name, stored in fonts_ when the entry ends.
  int fontNumber_ = 0;
  int fontCodePage_ = 0;
  QByteArray fontName_;
  bool fontEntryOpen_ = false;
  std::vector<std::optional<Color>> colors_;
  int red_ = 0, green_ = 0, blue_ = 0;
  bool colorOpen_ = false;
  QByteArray instruction_;
  QString fieldLink_;
  QByteArray graphicName_;
  bool dropPlaceholder_ = false;
  // Where the current paragraph starts in result_.
  uint64_t paragraphStart_ = 0;
  AttributedString result_;
};

}  // namespace

std::optional<AttributedString> readRTF(const QByteArray& rtf, Error* error, const QString& attachmentFolder) {
  Reader reader(rtf, attachmentFolder);
  return reader.read(error);
}

std::optional<AttributedString> readRTFFile(const QString& path, Error* error) {
  const QFileInfo info(path);
  const bool folder = info.isDir();
  // A folder is read as a document package: the text is in TXT.rtf and the graphics it names lie
  // beside it.
  QFile file(folder ? QDir(path).filePath(QStringLiteral("TXT.rtf")) : path);
  if (!file.open(QIODevice::ReadOnly)) {
    const QString reason = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
    logWarning(reason);
    setError(error, Error(RTFErrorDomain, RTFUnreadable, reason));
    return std::nullopt;
  }
  // A single file has no folder to search, so its attachments get a name but no contents.
  return readRTF(file.readAll(), error, folder ? path : QString());
}

}  // namespace orvix::text
