// Property lists in their two text forms that libplist does not know: JSON
// (read through QJsonDocument) and the OpenStep form (a small grammar of our
// own, read and written here).
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QTimeZone>

#include "services/property_list.h"

namespace orvix::services {

namespace {

// --- reading the OpenStep form ---------------------------------------------

// Characters of a string written without quotes.
bool isUnquotedCharacter(char16_t c) {
  // The reader's loop over unquoted strings and the writer's choice of quoting both rest on this
  // set, so a change here alters what is read and what is written. Only ASCII letters count: a
  // string holding é is written in quotes.
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
}

// Gives -1 for anything but a digit, which readQuoted takes as the end of a \U escape and readData
// as an error.
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// A recursive-descent reader over one string. at_ is the next unread character and moves forward,
// apart from the restart in read(); a failure travels up as an empty optional, and an unclosed
// comment also sets broken_. Each reader serves for one read(), since the first attempt starts
// wherever at_ stands.
class OpenStepReader {
 public:
  explicit OpenStepReader(const QString& text) : text_(text) {}

  // The whole text as one value, or else as the brace-less dictionary of a
  // strings file ("key" = "value"; …).
  std::optional<QVariant> read() {
    std::optional<QVariant> value = readValue(0);
    // An unclosed comment moves at_ to the end, so atEnd() alone would accept a value followed by
    // one. broken_ must be tested after atEnd(), because that call may be what sets it.
    if (value && atEnd() && !broken_) return value;
    // For a = b; the first attempt reads the word a and stops at the equals sign, so the text is
    // read again from the start as entries without braces.
    at_ = 0;
    broken_ = false;
    value = readDictionaryBody(0, /*braced=*/false);
    // The dictionary body takes an unclosed comment for the end of the text and still returns its
    // map; the flag turns that result into a refusal.
    if (broken_) return std::nullopt;
    return value;
  }

 private:
  // Nesting beyond this is refused rather than followed (the reader
  // recurses).
  static constexpr int kMaximumDepth = 512;

  bool atEnd() {
    skipSpace();
    return at_ >= text_.size();
  }

  // Skips white space and comments; false on a comment that never ends.
  bool skipSpace() {
    while (at_ < text_.size()) {
      const char16_t c = text_.at(at_).unicode();
      if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v' || c == 0xFEFF) {
        ++at_;
      } else if (c == u'/' && at_ + 1 < text_.size() && text_.at(at_ + 1) == u'/') {
        while (at_ < text_.size() && text_.at(at_) != u'\n' && text_.at(at_) != u'\r') ++at_;
      } else if (c == u'/' && at_ + 1 < text_.size() && text_.at(at_ + 1) == u'*') {
        // The search starts behind the two opening characters, so that their asterisk cannot also
        // serve as the start of the closing mark.
        const qsizetype end = text_.indexOf(QLatin1String("*/"), at_ + 2);
        if (end < 0) {
          at_ = text_.size();
          broken_ = true;
          return false;
        }
        at_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // Shows the next significant character without consuming it: at_ is left on that character, so
  // callers step over it with ++at_ once they have accepted it.
  std::optional<char16_t> peek() {
    if (!skipSpace() || at_ >= text_.size()) return std::nullopt;
    return text_.at(at_).unicode();
  }

  std::optional<QVariant> readValue(int depth) {
    // The outermost value has depth 0 and each container reads its members one deeper, so 513
    // nested containers are still read, provided the innermost is empty.
    if (depth > kMaximumDepth) return std::nullopt;
    const std::optional<char16_t> c = peek();
    if (!c) return std::nullopt;
    // The opening character is consumed here and the closing one by the method called, which
    // therefore starts inside the container.
    switch (*c) {
      case u'{':
        ++at_;
        return readDictionaryBody(depth + 1, true);
      case u'(':
        ++at_;
        return readArray(depth + 1);
      case u'<':
        ++at_;
        return readData();
      default:
        break;
    }
    std::optional<QString> s = readString();
    if (!s) return std::nullopt;
    return QVariant(*s);
  }

  std::optional<QString> readString() {
    const std::optional<char16_t> c = peek();
    if (!c) return std::nullopt;
    if (*c == u'"' || *c == u'\'') {
      ++at_;
      return readQuoted(*c);
    }
    // peek() has already skipped the space before the word. Comments are not looked for inside the
    // run, so the slashes in a//b belong to the string.
    const qsizetype start = at_;
    while (at_ < text_.size() && isUnquotedCharacter(text_.at(at_).unicode())) ++at_;
    // An empty run means punctuation where a string should be, as in { a = ; }, and is a failure
    // rather than an empty string; that has to be written with quotes.
    if (at_ == start) return std::nullopt;
    return text_.mid(start, at_ - start);
  }

  // Starts just behind the opening quote and reads raw characters, not through peek(), so spaces
  // and slashes inside the quotes are kept. The other kind of quote is ordinary text here.
  std::optional<QString> readQuoted(char16_t quote) {
    QString out;
    while (at_ < text_.size()) {
      const char16_t c = text_.at(at_++).unicode();
      if (c == quote) return out;
      if (c != u'\\') {
        out.append(QChar(c));
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char16_t e = text_.at(at_++).unicode();
      switch (e) {
        case u'a': out.append(QChar(7)); break;
        case u'b': out.append(QChar(8)); break;
        case u'f': out.append(QChar(12)); break;
        case u'n': out.append(QChar(10)); break;
        case u'r': out.append(QChar(13)); break;
        case u't': out.append(QChar(9)); break;
        case u'v': out.append(QChar(11)); break;
        case u'U': {
          // Up to four hexadecimal digits: one UTF-16 unit.
          char16_t unit = 0;
          int digits = 0;
          while (digits < 4 && at_ < text_.size() && hexValue(text_.at(at_).unicode()) >= 0) {
            // Each digit shifts the earlier ones up by four bits: 263a gives 2, 38, 611 and then
            // 9786, which is U+263A. A fifth digit is left as ordinary text.
            unit = char16_t(unit * 16 + hexValue(text_.at(at_++).unicode()));
            ++digits;
          }
          if (digits == 0) return std::nullopt;
          out.append(QChar(unit));
          break;
        }
        default:
          if (e >= u'0' && e <= u'7') {
            // Up to three octal digits: a byte, taken as Latin-1.
            int value = e - u'0';
            // Counting starts at 1 because the first digit is already in value. For \101 the value
            // goes 1, 8, 65, the letter A.
            for (int digits = 1; digits < 3 && at_ < text_.size(); ++digits) {
              const char16_t d = text_.at(at_).unicode();
              if (d < u'0' || d > u'7') break;
              value = value * 8 + (d - u'0');
              ++at_;
            }
            // Three octal digits can exceed a byte: \777 is 511 and is cut to 255.
            out.append(QChar(char16_t(value & 0xFF)));
          } else {
            out.append(QChar(e));  // \\, \", \' and any other character as itself
          }
      }
    }
    return std::nullopt;  // no closing quote
  }

  std::optional<QVariant> readData() {
    QByteArray bytes;
    // The first digit of a pair waiting for its second, or -1 between pairs. With 0f, high becomes
    // 0 and the byte is 0 * 16 + 15 = 15.
    int high = -1;
    for (;;) {
      // peek() skips white space and comments between digits, so grouping has no meaning and even
      // the two digits of one byte may stand apart.
      const std::optional<char16_t> c = peek();
      if (!c) return std::nullopt;
      ++at_;
      if (*c == u'>') break;
      const int v = hexValue(*c);
      if (v < 0) return std::nullopt;
      if (high < 0) {
        high = v;
      } else {
        bytes.append(char(high * 16 + v));
        high = -1;
      }
    }
    if (high >= 0) return std::nullopt;  // an odd number of digits
    return QVariant(bytes);
  }

  std::optional<QVariant> readArray(int depth) {
    QVariantList list;
    for (;;) {
      const std::optional<char16_t> c = peek();
      if (!c) return std::nullopt;
      // Tested before each value, which admits both the empty array and a comma before the closing
      // parenthesis.
      if (*c == u')') {
        ++at_;
        return QVariant(list);
      }
      std::optional<QVariant> value = readValue(depth);
      if (!value) return std::nullopt;
      list.append(*value);
      const std::optional<char16_t> next = peek();
      if (!next) return std::nullopt;
      // Only a comma is consumed here; a closing parenthesis is left for the top of the loop.
      // Anything else, such as the b in (a b), fails the array.
      if (*next == u',') {
        ++at_;
      } else if (*next != u')') {
        return std::nullopt;
      }
    }
  }

  // Entries up to "}" (braced) or the end of the text; a strings file may
  // write "key;" for "key" = "key".
  std::optional<QVariant> readDictionaryBody(int depth, bool braced) {
    // insert() replaces an earlier value, so the last of two equal keys wins. The map is sorted by
    // key, so the order of the entries in the text is not kept.
    QVariantMap map;
    for (;;) {
      const std::optional<char16_t> c = peek();
      if (!c) {
        // The end of the text: a strings file needs at least one entry.
        if (braced || map.isEmpty()) return std::nullopt;
        return QVariant(map);
      }
      if (braced && *c == u'}') {
        ++at_;
        return QVariant(map);
      }
      const std::optional<QString> key = readString();
      if (!key) return std::nullopt;
      const std::optional<char16_t> op = peek();
      if (!op) return std::nullopt;
      if (*op == u';' && !braced) {
        ++at_;
        map.insert(*key, *key);
        continue;
      }
      if (*op != u'=') return std::nullopt;
      ++at_;
      std::optional<QVariant> value = readValue(depth);
      if (!value) return std::nullopt;
      // The semicolon ends an entry and does not merely separate two, so the last entry needs it
      // as well: { a = b } is refused.
      const std::optional<char16_t> end = peek();
      if (!end || *end != u';') return std::nullopt;
      ++at_;
      map.insert(*key, *value);
    }
  }

  // A reference, not a copy: the string must outlive the reader, so never construct one from a
  // temporary.
  const QString& text_;
  qsizetype at_ = 0;
  bool broken_ = false;  // a comment that never ends
};

// The text of an OpenStep list: UTF-16 with its byte-order mark, or UTF-8
// (with or without one); null for anything else.
QString openStepText(const QByteArray& data) {
  QStringConverter::Encoding encoding = QStringConverter::Utf8;
  // The bytes FF and FE do not occur in valid UTF-8, so these marks cannot be confused with the
  // start of UTF-8 text.
  if (data.startsWith("\xFF\xFE")) {
    encoding = QStringConverter::Utf16LE;
  } else if (data.startsWith("\xFE\xFF")) {
    encoding = QStringConverter::Utf16BE;
  }
  QStringDecoder decoder(encoding);
  QString text = decoder.decode(data);
  // The null string tells propertyListFromOpenStepData that the bytes could not be decoded.
  if (decoder.hasError()) return QString();
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return text;
}

// --- writing the OpenStep form ---------------------------------------------

bool writeOpenStepString(const QString& s, QString& out) {
  // An empty string must be quoted, because readString takes an empty unquoted run as a failure.
  bool plain = !s.isEmpty();
  for (const QChar c : s) {
    if (!isUnquotedCharacter(c.unicode())) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += s;
    return true;
  }
  out += u'"';
  for (const QChar c : s) {
    switch (c.unicode()) {
      case u'"': out += QLatin1String("\\\""); break;
      case u'\\': out += QLatin1String("\\\\"); break;
      case u'\n': out += QLatin1String("\\n"); break;
      case u'\r': out += QLatin1String("\\r"); break;
      case u'\t': out += QLatin1String("\\t"); break;
      default:
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
          // All four digits are written, since the reader takes up to four: character 1 followed
          // by the letter a becomes \U0001a, where a shorter escape would swallow the a.
          out += QStringLiteral("\\U%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
          out += c;
        }
    }
  }
  out += u'"';
  return true;
}

// Appends to out as it goes, so a false return leaves partial text behind that the caller must
// discard.
bool writeOpenStepValue(const QVariant& value, int depth, QString& out) {
  // Members stand one level deeper than the closing bracket: at depth 1 they get eight spaces and
  // the bracket four. The opening bracket gets none, as it follows the key or the indentation its
  // container wrote.
  const QString indent(4 * (depth + 1), u' ');
  const QString closing(4 * depth, u' ');
  switch (value.typeId()) {
    case QMetaType::QVariantMap: {
      const QVariantMap map = value.toMap();
      out += QLatin1String("{\n");
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        out += indent;
        writeOpenStepString(it.key(), out);
        out += QLatin1String(" = ");
        if (!writeOpenStepValue(it.value(), depth + 1, out)) return false;
        out += QLatin1String(";\n");
      }
      out += closing + u'}';
      return true;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      const QVariantList list = value.toList();
      out += QLatin1String("(\n");
      for (qsizetype i = 0; i < list.size(); ++i) {
        out += indent;
        if (!writeOpenStepValue(list.at(i), depth + 1, out)) return false;
        out += i + 1 < list.size() ? QLatin1String(",\n") : QLatin1String("\n");
      }
      out += closing + u')';
      return true;
    }
    case QMetaType::QString:
      return writeOpenStepString(value.toString(), out);
    case QMetaType::QByteArray: {
      // Hexadecimal digits in groups of four bytes.
      const QByteArray hex = value.toByteArray().toHex();
      out += u'<';
      // Eight hex digits are four bytes: 0fbd7a0011 is cut at 0 and 8 and gives <0fbd7a00 11>.
      // Empty data gives <>.
      for (qsizetype i = 0; i < hex.size(); i += 8) {
        if (i) out += u' ';
        out += QLatin1String(hex.mid(i, 8));
      }
      out += u'>';
      return true;
    }
    // The form has no numbers, Booleans or dates: they are written as the
    // strings that describe them.
    case QMetaType::Bool:
      out += value.toBool() ? u'1' : u'0';
      return true;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
      out += QString::number(value.toLongLong());
      return true;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
      out += QString::number(value.toULongLong());
      return true;
    case QMetaType::Double:
    case QMetaType::Float:
      // The shortest digits that still give back the same double, so 2.5 stays 2.5; an exponent
      // form such as 1e+20 also needs no quotes.
      return writeOpenStepString(QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest), out);
    case QMetaType::QDateTime: {
      const QDateTime date = value.toDateTime();
      // An invalid date has no text, and the refusal fails the whole list, not just this entry.
      if (!date.isValid()) return false;
      return writeOpenStepString(
          date.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1String(" +0000"),
          out);
    }
    default:
      return false;
  }
}

// A JSON value has a property-list form unless it holds a null.
bool holdsNoNull(const QVariant& value) {
  // Containers are searched to the bottom, so one null at any depth rejects the document; empty
  // containers pass.
  switch (value.typeId()) {
    case QMetaType::QVariantMap: {
      const QVariantMap map = value.toMap();
      for (const QVariant& v : map) {
        if (!holdsNoNull(v)) return false;
      }
      return true;
    }
    case QMetaType::QVariantList: {
      const QVariantList list = value.toList();
      for (const QVariant& v : list) {
        if (!holdsNoNull(v)) return false;
      }
      return true;
    }
    default:
      return value.isValid() && !value.isNull() && value.typeId() != QMetaType::Nullptr;
  }
}

}  // namespace

std::optional<QVariant> propertyListFromJSONData(const QByteArray& data) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || document.isNull()) return std::nullopt;
  const QVariant value = document.toVariant();
  if (!holdsNoNull(value)) return std::nullopt;
  return value;
}

std::optional<QVariant> propertyListFromOpenStepData(const QByteArray& data) {
  const QString text = openStepText(data);
  // The text stays in a local variable because the reader refers to it while it runs.
  if (text.isNull()) return std::nullopt;
  return OpenStepReader(text).read();
}

QByteArray openStepPropertyListFromValue(const QVariant& value) {
  QString out;
  // One value without a text form discards everything written so far.
  if (!writeOpenStepValue(value, 0, out)) return QByteArray();
  out += u'\n';
  return out.toUtf8();
}

std::optional<QVariant> propertyListFromDataInAnyForm(const QByteArray& data) {
  if (std::optional<QVariant> value = propertyListFromData(data)) return value;
  // JSON begins with "{" or "[" (after white space or a byte-order mark);
  // an OpenStep dictionary may too, so the OpenStep reader comes last.
  if (std::optional<QVariant> value = propertyListFromJSONData(data)) return value;
  // Being the last attempt, its empty result is also the answer for bytes that no reader accepts.
  return propertyListFromOpenStepData(data);
}

}  // namespace orvix::services
