#include "extraction/mail/mail_message.h"

#include <QDateTime>
#include <QFile>
#include <QStringDecoder>
#include <QStringList>
#include <QTimeZone>
#include <algorithm>
#include <cctype>
#include <cstring>
// GLib names a field "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")
#include <memory>
#include <mutex>
#include <optional>
#include <unicode/ucnv.h>
#include <vector>

#include "extraction/extraction_services.h"
#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"
#include "extraction/reading_notes.h"
#include "text/string_construction.h"

namespace orvix::extraction {
namespace {

// --- GMime objects owned here --------------------------------------------------

template <typename T>
struct Unref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

struct FreeOptions {
  void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};
using OptionsPtr = std::unique_ptr<GMimeParserOptions, FreeOptions>;

void initializeGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Loose parsing as mailers write; raw 8-bit words in encoded words of an
// unknown charset are tried as UTF-8, then as Windows-1252.
OptionsPtr parserOptions() {
  OptionsPtr options(g_mime_parser_options_new());
  const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
  g_mime_parser_options_set_fallback_charsets(options.get(), fallback);
  g_mime_parser_options_set_rfc2047_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_address_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_parameter_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_allow_addresses_without_domain(options.get(), TRUE);
  return options;
}

QString fromGChars(char* owned) {
  if (!owned) return {};
  QString s = QString::fromUtf8(owned);
  g_free(owned);
  return s;
}

// --- Character sets --------------------------------------------------------------

bool isValidUTF8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString decoded = decoder.decode(bytes);  // decodes only when converted
  return !decoder.hasError();
}

// The bytes in the named character set, or null when the set is unknown or
// the bytes are not valid in it.
QString strictlyDecoded(const QByteArray& bytes, const QByteArray& charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.constData(), &status);
  if (U_FAILURE(status) || !converter) return {};
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  QString out(bytes.size() * 2 + 1, Qt::Uninitialized);
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                  bytes.constData(), static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) return {};
  out.truncate(n);
  return out;
}

// Text bytes as declared; undeclared or wrong ones by the 8-bit rule.
QString decodedText(const QByteArray& bytes, const QByteArray& charset) {
  if (!charset.isEmpty()) {
    QString text = strictlyDecoded(bytes, charset);
    if (!text.isNull()) return text;
  } else if (isValidUTF8(bytes)) {
    return QString::fromUtf8(bytes);
  }
  uint64_t used = 0;
  return text::stringWithEightBitFallback(bytes, text::stringEncodingForCharsetName(QString::fromLatin1(charset)), &used);
}

// A raw header value as UTF-8 for GMime's decoders: unfolded as RFC 5322
// says (a line break before white space is taken out, the white space
// stays), raw 8-bit bytes that are no UTF-8 read by the 8-bit rule.
QByteArray unfoldedUTF8(const char* raw) {
  QByteArray value(raw ? raw : "");
  value.replace("\r\n", "\n");
  QByteArray out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == '\n' && (i + 1 == value.size() || value[i + 1] == ' ' || value[i + 1] == '\t')) continue;
    out += value[i] == '\n' ? ' ' : value[i];
  }
  if (isValidUTF8(out)) return out.trimmed();
  uint64_t used = 0;
  return text::stringWithEightBitFallback(out, 0, &used).toUtf8().trimmed();
}

// --- Encoded words (RFC 2047) ---------------------------------------------------

struct EncodedWord {
  qsizetype end = 0;  // after its "?="
  QByteArray charset;
  QByteArray bytes;  // the payload decoded from B or Q
};

// The encoded word that starts at `at` ("=?charset?B|Q?payload?="), with
// its payload decoded, or nothing when none starts there.
std::optional<EncodedWord> encodedWordAt(const QByteArray& value, qsizetype at) {
  if (!QByteArrayView(value).sliced(at).startsWith("=?")) return std::nullopt;
  const qsizetype charsetEnd = value.indexOf('?', at + 2);
  if (charsetEnd <= at + 2 || charsetEnd + 2 >= value.size() || value[charsetEnd + 2] != '?') return std::nullopt;
  const char encoding = char(std::toupper(static_cast<unsigned char>(value[charsetEnd + 1])));
  if (encoding != 'B' && encoding != 'Q') return std::nullopt;
  const qsizetype payloadStart = charsetEnd + 3;
  const qsizetype payloadEnd = value.indexOf("?=", payloadStart);
  if (payloadEnd < 0) return std::nullopt;
  EncodedWord word;
  word.end = payloadEnd + 2;
  word.charset = value.sliced(at + 2, charsetEnd - at - 2);
  const QByteArray payload = value.sliced(payloadStart, payloadEnd - payloadStart);
  if (word.charset.contains(' ') || word.charset.contains('\t') || payload.contains(' ') || payload.contains('\t'))
    return std::nullopt;
  if (encoding == 'B') {
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    word.bytes = *decoded;
    return word;
  }
  const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (qsizetype i = 0; i < payload.size(); ++i) {
    const char c = payload[i];
    if (c == '_') {
      word.bytes += ' ';
    } else if (c == '=' && i + 2 < payload.size() && isHex(payload[i + 1]) && isHex(payload[i + 2])) {
      word.bytes += char(payload.mid(i + 1, 2).toInt(nullptr, 16));
      i += 2;
    } else {
      word.bytes += c;
    }
  }
  return word;
}

// The value with every run of adjacent encoded words of one charset (only
// white space between them) joined into one, as mail readers read them: a
// mailer may split a character's bytes over two words (an emoji of a long
// subject), and of such base64 words GMime loses that character and all
// that follows. The joined bytes go into one base64 word for GMime to
// decode.
QByteArray joinedEncodedWords(const QByteArray& value) {
  if (!value.contains("=?")) return value;
  QByteArray out;
  qsizetype copied = 0;
  for (qsizetype at = value.indexOf("=?"); at >= 0; at = value.indexOf("=?", at)) {
    std::optional<EncodedWord> first = encodedWordAt(value, at);
    if (!first) {
      at += 2;
      continue;
    }
    QByteArray bytes = first->bytes;
    qsizetype end = first->end;
    int joined = 1;
    for (;;) {
      qsizetype next = end;
      while (next < value.size() && (value[next] == ' ' || value[next] == '\t')) ++next;
      const std::optional<EncodedWord> word = next > end ? encodedWordAt(value, next) : std::nullopt;
      if (!word || qstricmp(word->charset.constData(), first->charset.constData()) != 0) break;
      bytes += word->bytes;
      end = word->end;
      ++joined;
    }
    if (joined > 1) {
      out += value.sliced(copied, at - copied);
      out += "=?" + first->charset + "?B?" + bytes.toBase64() + "?=";
      copied = end;
    }
    at = end;
  }
  if (copied == 0) return value;
  out += value.sliced(copied);
  return out;
}

QByteArray rawHeader(GMimeObject* object, const char* name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, name) : nullptr;
  if (!header) return {};
  const char* raw = g_mime_header_get_raw_value(header);
  return raw ? joinedEncodedWords(unfoldedUTF8(raw)) : QByteArray();
}

// A header value as a title or an attribute shows it: every run of white
// space (the tab of a folded line, blanks around encoded words) one blank.
QString collapsedWhiteSpace(const QString& value) { return value.simplified(); }

QString decodedHeader(GMimeParserOptions* options, GMimeObject* object, const char* name) {
  const QByteArray value = rawHeader(object, name);
  if (value.isNull()) return {};
  return collapsedWhiteSpace(fromGChars(g_mime_utils_header_decode_text(options, value.constData())));
}

// Display names (or the address where there is none) and addresses of the
// mailboxes of an address header, groups opened.
void addMailboxes(InternetAddressList* list, QStringList& names, QStringList& mails) {
  if (!list) return;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      addMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), names, mails);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    const QString mail =
        QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))).trimmed();
    const QString name = collapsedWhiteSpace(QString::fromUtf8(internet_address_get_name(address)));
    if (mail.isEmpty() && name.isEmpty()) continue;
    if (!mail.isEmpty()) mails << mail;
    names << (name.isEmpty() ? mail : name);
  }
}

void addAddresses(GMimeParserOptions* options, GMimeObject* message, const char* header, QStringList& names,
                  QStringList& mails) {
  const QByteArray value = rawHeader(message, header);
  if (value.isEmpty()) return;
  GPtr<InternetAddressList> list(internet_address_list_parse(options, value.constData()));
  addMailboxes(list.get(), names, mails);
}

// --- Bounds --------------------------------------------------------------------

// The boundary a header line declares ("boundary=x", "boundary*0=\"x\"" …),
// or nothing.
QByteArray declaredBoundary(QByteArrayView line) {
  static constexpr QByteArrayView kName("boundary");
  for (qsizetype at = 0; at + kName.size() <= line.size(); ++at) {
    if (qstrnicmp(line.data() + at, kName.size(), kName.data(), kName.size()) != 0) continue;
    qsizetype i = at + kName.size();
    while (i < line.size() && (line[i] == '*' || (line[i] >= '0' && line[i] <= '9') || line[i] == ' ')) ++i;
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    qsizetype end = i;
    if (i < line.size() && line[i] == '"') {
      ++i;
      end = i;
      while (end < line.size() && line[end] != '"') ++end;
    } else {
      while (end < line.size() && line[end] != ';' && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    }
    if (end > i) return line.sliced(i, end - i).toByteArray();
  }
  return {};
}

bool startsWithNoCase(QByteArrayView line, const char* prefix) {
  const qsizetype n = qsizetype(qstrlen(prefix));
  return line.size() >= n && qstrnicmp(line.data(), n, prefix, n) == 0;
}

// Where to end the bytes handed to GMime so that it builds at most `limit`
// parts: parts start at a delimiter line of a boundary declared before it
// ("--" and the boundary) and at an enclosed message (a Content-Type of
// "message/…"). Past a few hundred distinct boundaries every line that
// begins with "--" counts. Nothing when the whole message fits.
std::optional<qsizetype> partLimitCut(QByteArrayView data, int limit) {
  constexpr size_t kMostBoundaries = 256;
  std::vector<QByteArray> boundaries;
  bool tooManyBoundaries = false;
  int parts = 0;
  qsizetype pos = 0;
  while (pos < data.size()) {
    qsizetype end = data.indexOf('\n', pos);
    if (end < 0) end = data.size();
    const QByteArrayView line = data.sliced(pos, end - pos);
    bool starts = false;
    if (line.startsWith("--")) {
      starts = tooManyBoundaries;
      for (const QByteArray& b : boundaries) starts = starts || line.sliced(2).startsWith(b);
    } else if (startsWithNoCase(line, "content-type:")) {
      QByteArrayView rest = line.sliced(13).trimmed();
      starts = startsWithNoCase(rest, "message/");
    }
    if (!line.startsWith("--")) {
      if (QByteArray b = declaredBoundary(line); !b.isEmpty()) {
        if (std::find(boundaries.begin(), boundaries.end(), b) == boundaries.end()) {
          if (boundaries.size() < kMostBoundaries) boundaries.push_back(std::move(b));
          else tooManyBoundaries = true;
        }
      }
    }
    if (starts && ++parts > limit) return pos;
    pos = end + 1;
  }
  return std::nullopt;
}

// --- The body --------------------------------------------------------------------

struct BodyReader {
  GMimeParserOptions* options;
  int parts = 0;
  qsizetype length = 0;  // characters gathered so far, in every branch
  bool tooMany = false;
  bool tooDeep = false;

  bool full() const { return length > kMaximumTextLength; }

  void add(QStringList& out, const QString& text) {
    if (text.trimmed().isEmpty()) return;
    out << text;
    length += text.size() + 1;
  }

  static QByteArray contentBytes(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return {};
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, mem.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return bytes ? QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len)) : QByteArray();
  }

  static QString htmlText(const QString& html) {
    const auto services = currentExtractionServicesPointer();
    return services->htmlToPlainText ? services->htmlToPlainText(html, {.onlyBody = true, .googleTags = true}) : QString();
  }

  // Enriched text (RFC 1896) or richtext as HTML, through GMime's filter.
  static QString enrichedAsHTML(const QString& enriched, bool richtext) {
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    GPtr<GMimeStream> filtered(g_mime_stream_filter_new(mem.get()));
    GPtr<GMimeFilter> filter(g_mime_filter_enriched_new(richtext ? GMIME_FILTER_ENRICHED_IS_RICHTEXT : 0));
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), filter.get());
    const QByteArray utf8 = enriched.toUtf8();
    g_mime_stream_write(filtered.get(), utf8.constData(), size_t(utf8.size()));
    g_mime_stream_flush(filtered.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return bytes ? QString::fromUtf8(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len)) : QString();
  }

  void readTextPart(GMimePart* part, QStringList& out) {
    GMimeObject* object = GMIME_OBJECT(part);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    // "Content-Type: text" (no subtype) is read as plain text.
    const QByteArray media = QByteArray(g_mime_content_type_get_media_type(type)).toLower();
    const QByteArray subtype = media == "text" ? QByteArray(g_mime_content_type_get_media_subtype(type)).toLower()
                                               : QByteArray("plain");
    if (const char* name = g_mime_part_get_filename(part)) add(out, QString::fromUtf8(name).trimmed());
    if (subtype == "rtf") {
      // Rich text is no text to read as it stands.
      const auto services = currentExtractionServicesPointer();
      if (services->readAttributedData) {
        if (const std::optional<AttributedText> rtf = services->readAttributedData(contentBytes(part)))
          add(out, rtf->string);
      }
      return;
    }
    const QString text = decodedText(contentBytes(part), g_mime_object_get_content_type_parameter(object, "charset"));
    if (subtype == "html" || subtype == "xhtml+xml") {
      add(out, htmlText(text));
    } else if (subtype == "enriched" || subtype == "richtext") {
      add(out, htmlText(enrichedAsHTML(text, subtype == "richtext")));
    } else {
      add(out, text);
    }
  }

  // A multipart without its parts: its boundary was missing or wrong, so
  // GMime kept the body as the prologue. Read it by its first delimiter line,
  // else as plain text.
  void readBoundarylessMultipart(GMimeMultipart* multipart, int depth, QStringList& out) {
    const QByteArray body(g_mime_multipart_get_prologue(multipart));
    if (body.trimmed().isEmpty()) return;
    QByteArray boundary;
    for (qsizetype pos = 0; pos < body.size();) {
      qsizetype end = body.indexOf('\n', pos);
      if (end < 0) end = body.size();
      const QByteArrayView line = QByteArrayView(body).sliced(pos, end - pos).trimmed();
      pos = end + 1;
      if (line.isEmpty()) continue;
      if (line.startsWith("--") && line.size() > 2) boundary = line.sliced(2).toByteArray();
      break;
    }
    if (boundary.isEmpty() || boundary.contains('"') || boundary.contains('\\')) {
      add(out, decodedText(body, QByteArray()));
      return;
    }
    GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(multipart));
    const QByteArray header = "Content-Type: multipart/" + QByteArray(g_mime_content_type_get_media_subtype(type)) +
                              "; boundary=\"" + boundary + "\"\n\n";
    GByteArray* bytes = g_byte_array_sized_new(guint(header.size() + body.size()));
    g_byte_array_append(bytes, reinterpret_cast<const guint8*>(header.constData()), guint(header.size()));
    g_byte_array_append(bytes, reinterpret_cast<const guint8*>(body.constData()), guint(body.size()));
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(bytes));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeObject> reparsed(g_mime_parser_construct_part(parser.get(), options));
    if (reparsed && GMIME_IS_MULTIPART(reparsed.get()) && g_mime_multipart_get_count(GMIME_MULTIPART(reparsed.get())) > 0)
      read(reparsed.get(), depth, out);
    else
      add(out, decodedText(body, QByteArray()));
  }

  void readMessage(GMimeMessage* message, int depth, QStringList& out) {
    add(out, decodedHeader(options, GMIME_OBJECT(message), "Subject"));
    if (GMimeObject* body = g_mime_message_get_mime_part(message)) read(body, depth + 1, out);
  }

  void read(GMimeObject* object, int depth, QStringList& out) {
    if (!object || full()) return;
    if (depth > kMaximumMailDepth) {
      tooDeep = true;
      return;
    }
    if (++parts > kMaximumMailParts) {
      tooMany = true;
      return;
    }
    if (GMIME_IS_MULTIPART_ENCRYPTED(object)) return;  // nothing readable without the key
    if (GMIME_IS_MULTIPART_SIGNED(object)) {
      GMimeMultipart* signedPart = GMIME_MULTIPART(object);
      if (g_mime_multipart_get_count(signedPart) > GMIME_MULTIPART_SIGNED_CONTENT)
        read(g_mime_multipart_get_part(signedPart, GMIME_MULTIPART_SIGNED_CONTENT), depth + 1, out);
      return;
    }
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      const int count = g_mime_multipart_get_count(multipart);
      if (count == 0) {
        readBoundarylessMultipart(multipart, depth, out);
        return;
      }
      const QByteArray subtype =
          QByteArray(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(object))).toLower();
      if (subtype != "alternative") {
        for (int i = 0; i < count && !full(); ++i) read(g_mime_multipart_get_part(multipart, i), depth + 1, out);
        return;
      }
      // One of the alternatives: the plain one when it has text, else the
      // last one with text.
      QStringList chosen;
      bool plainChosen = false;
      for (int i = 0; i < count && !full(); ++i) {
        GMimeObject* child = g_mime_multipart_get_part(multipart, i);
        QStringList text;
        read(child, depth + 1, text);
        if (text.isEmpty()) continue;
        GMimeContentType* type = g_mime_object_get_content_type(child);
        const bool plain = GMIME_IS_TEXT_PART(child) && g_mime_content_type_is_type(type, "text", "plain");
        if (plain && !plainChosen) {
          chosen = text;
          plainChosen = true;
        } else if (!plainChosen) {
          chosen = text;
        }
      }
      out << chosen;
      return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
      if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)))
        readMessage(inner, depth, out);
      return;
    }
    if (GMIME_IS_TEXT_PART(object)) readTextPart(GMIME_PART(object), out);
    // Any other part (images, archives, encrypted or signed data) has no text.
  }
};

// Where the header that starts at `start` ends early: the first line, after
// at least one field, that is no field line (a name of printable characters
// and a colon), no folded continuation and no mbox "From " line, before the
// empty line. A standard parser takes that line and all after it as the
// body; GMime would drop the line and take the body with it.
std::optional<qsizetype> lineThatEndsTheHeader(QByteArrayView data, qsizetype start) {
  bool fields = false;
  for (qsizetype pos = start; pos < data.size();) {
    qsizetype end = data.indexOf('\n', pos);
    if (end < 0) end = data.size();
    QByteArrayView line = data.sliced(pos, end - pos);
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) return std::nullopt;  // the header ends as it should
    bool header = line[0] == ' ' || line[0] == '\t' || line.startsWith("From ");
    if (!header) {
      qsizetype i = 0;
      while (i < line.size() && uchar(line[i]) >= 33 && uchar(line[i]) <= 126 && line[i] != ':') ++i;
      header = i < line.size() && line[i] == ':';
    }
    if (!header) return fields ? std::optional<qsizetype>(pos) : std::nullopt;
    fields = true;
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<QVariantMap> readMessageBytes(GByteArray* owned) {
  initializeGMime();
  const QByteArrayView bytes(reinterpret_cast<const char*>(owned->data), qsizetype(owned->len));
  // Blanks before the header and an mbox "From " line are no part of the
  // message.
  qsizetype start = 0;
  while (start < bytes.size() &&
         (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\r' || bytes[start] == '\n'))
    ++start;
  if (bytes.sliced(start).startsWith("From ")) {
    const qsizetype feed = bytes.indexOf('\n', start);
    start = feed < 0 ? bytes.size() : feed + 1;
  }
  // A header that ends at a line that is no field gets the empty line there
  // that it lacks, so the body starts with that line.
  if (const std::optional<qsizetype> body = lineThatEndsTheHeader(bytes, start)) {
    const guint at = guint(*body);
    g_byte_array_set_size(owned, owned->len + 1);
    memmove(owned->data + at + 1, owned->data + at, owned->len - 1 - at);
    owned->data[at] = '\n';
  }
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(owned));
  const QByteArrayView data(reinterpret_cast<const char*>(owned->data), qsizetype(owned->len));
  const std::optional<qsizetype> cut = partLimitCut(data.sliced(start), kMaximumMailParts);
  g_mime_stream_set_bounds(stream.get(), start, cut ? start + *cut : -1);

  const OptionsPtr options = parserOptions();
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options.get()));
  GMimeObject* object = message ? GMIME_OBJECT(message.get()) : nullptr;
  GMimeHeaderList* headers = object ? g_mime_object_get_header_list(object) : nullptr;
  if (!headers || g_mime_header_list_get_count(headers) == 0) {
    // No header: a file named as a message that is none is read as text.
    const QByteArrayView rest = data.sliced(start);
    if (rest.trimmed().isEmpty()) return std::nullopt;
    QVariantMap md;
    md.insert(QLatin1String(md::TextContent), decodedText(rest.first(std::min(rest.size(), kMaximumTextLength * 3)).toByteArray(), {}));
    return md;
  }

  QVariantMap md;
  // The subject alone: with no title beside it, it becomes the record's
  // title (and not its description too).
  const QString subject = decodedHeader(options.get(), object, "Subject");
  if (!subject.isNull()) md.insert(QLatin1String(md::Subject), subject);
  QStringList names, mails;
  addAddresses(options.get(), object, "From", names, mails);
  if (!names.isEmpty()) md.insert(QLatin1String(md::Authors), names);
  if (!mails.isEmpty()) md.insert(QLatin1String(md::AuthorEmailAddresses), mails);
  names.clear();
  mails.clear();
  addAddresses(options.get(), object, "To", names, mails);
  addAddresses(options.get(), object, "Cc", names, mails);
  if (!names.isEmpty()) md.insert(QLatin1String(md::Recipients), names);
  if (!mails.isEmpty()) md.insert(QLatin1String(md::RecipientEmailAddresses), mails);
  if (GDateTime* date = g_mime_message_get_date(message.get())) {
    md.insert(QLatin1String(md::ContentCreationDate),
              QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), QTimeZone::utc()));
  }

  BodyReader reader{options.get()};
  QStringList texts;
  if (GMimeObject* body = g_mime_message_get_mime_part(message.get())) reader.read(body, 0, texts);
  if (!texts.isEmpty()) md.insert(QLatin1String(md::TextContent), texts.join(u'\n'));
  if (cut || reader.tooMany) {
    noteReading(ReadingNoteKind::Truncated,
                QStringLiteral("only the first %1 parts of the message were read").arg(kMaximumMailParts));
  }
  if (reader.tooDeep) {
    noteReading(ReadingNoteKind::Truncated,
                QStringLiteral("parts nested more than %1 deep were not read").arg(kMaximumMailDepth));
  }
  return md;
}

}  // namespace

std::optional<QVariantMap> mailMessageMetaData(const QByteArray& message) {
  if (message.isEmpty()) return std::nullopt;
  GByteArray* bytes = g_byte_array_sized_new(guint(message.size()));
  g_byte_array_append(bytes, reinterpret_cast<const guint8*>(message.constData()), guint(message.size()));
  return readMessageBytes(bytes);
}

std::optional<QVariantMap> mailMessageMetaDataOfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    noteReading(ReadingNoteKind::Failed, file.errorString());
    return std::nullopt;
  }
  const qint64 size = file.size();
  if (size > kMaximumMailFileSize) {
    noteReading(ReadingNoteKind::Skipped, QStringLiteral("%1 MB, over the %2 MB limit of messages")
                                              .arg(size >> 20)
                                              .arg(kMaximumMailFileSize >> 20));
    return std::nullopt;
  }
  if (size <= 0) return std::nullopt;
  // The message is read once, into the buffer GMime parses.
  GByteArray* bytes = g_byte_array_sized_new(guint(size));
  g_byte_array_set_size(bytes, guint(size));
  const qint64 read = file.read(reinterpret_cast<char*>(bytes->data), size);
  if (read <= 0) {
    g_byte_array_free(bytes, TRUE);
    noteReading(ReadingNoteKind::Failed, file.errorString());
    return std::nullopt;
  }
  g_byte_array_set_size(bytes, guint(read));
  if (path.endsWith(QLatin1String(".emlx"), Qt::CaseInsensitive)) {
    // The byte count on the first line, then the message, then a property list.
    const QByteArrayView data(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
    const qsizetype feed = data.indexOf('\n');
    bool ok = false;
    const qint64 count = feed > 0 ? data.first(feed).trimmed().toLongLong(&ok) : 0;
    if (ok && count >= 0) {
      g_byte_array_remove_range(bytes, 0, guint(feed + 1));
      if (qint64(bytes->len) > count) g_byte_array_set_size(bytes, guint(count));
    }
  }
  return readMessageBytes(bytes);
}

void installMailMessageReader() {
  static std::once_flag once;
  std::call_once(once, [] {
    MetaDataImporter::sharedImporter().registerExtractor(QStringLiteral("Mail"), {"eml", "emlx"},
                                                         {"message/rfc822"}, &mailMessageMetaDataOfFile);
  });
}

}  // namespace orvix::extraction
