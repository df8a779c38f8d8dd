/*
 * Walks UTF-16 units from left to right and hands a handler the tags, comments, sections and
 * SCRIPT or STYLE bodies it meets, with the text run before them. The public entry points differ
 * in the storage they scan (the caller's units or a private copy) and in whether exceptions are
 * caught; they end in the same scan template. Its state is a mode, the quote flags and the starts
 * of the current tag and text run, renewed after a tag is reported. The tag range search is itself
 * a handler, while the remaining helpers test or clean up units without scanning.
 */
#include "formats/markup_scanner.h"

#include "platform/log.h"
#include "text/character_tables.h"

#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

namespace orvix::formats {
namespace {

// The mode decides what a > means: nothing in Text, the end of a tag outside quotes in Tag, and in
// Section or Comment an end if the units before it fit.
enum class Mode { Text, Tag, Section, Comment };

// ASCII letters to upper case; every other unit (digits, ":" and "-" in
// names such as H1, DC:CREATOR or A-LOGIN) stays as it is.
inline char16_t foldASCII(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; }

// True when the n units at p equal upper (upper-case ASCII) by ASCII folding.
inline bool equalsFolded(const char16_t* p, const char* upper, uint64_t n) {
  // The text side alone is folded, so a lower-case letter in upper could never match.
  for (uint64_t i = 0; i < n; ++i)
    if (foldASCII(p[i]) != static_cast<char16_t>(upper[i])) return false;
  return true;
}

// A forward search that remembers its last answer. The scanner's queries
// move forward through the text, so a query inside the span already
// searched (from the last start up to its match, or to the end when nothing
// was found) is answered at once: 10^5 unclosed "<script>" tags cost one
// pass, not 10^5.
template <class Matcher>
class RememberingSearch {
 public:
  RememberingSearch(const char16_t* u, uint64_t n, Matcher matcher) : u_(u), n_(n), matches_(matcher) {}

  uint64_t find(uint64_t from) {
    // Nothing matches between from_ and match_, so a start in that span has the same answer. A
    // failed search stores n_, which makes later starts answer NotFound without a loop; a start
    // before from_ or past match_ searches afresh.
    if (searched_ && from >= from_ && from <= match_) return match_ == n_ ? NotFound : match_;
    from_ = from;
    match_ = n_;
    for (uint64_t i = from; i < n_; ++i) {
      if (matches_(u_, n_, i)) {
        match_ = i;
        break;
      }
    }
    searched_ = true;
    return match_ == n_ ? NotFound : match_;
  }

 private:
  const char16_t* u_;
  uint64_t n_;
  Matcher matches_;
  bool searched_ = false;
  uint64_t from_ = 0, match_ = 0;
};

struct EndTagMatcher {
  const char* upperName;  // "SCRIPT" or "STYLE"
  uint64_t nameLength;
  bool operator()(const char16_t* u, uint64_t n, uint64_t i) const {
    // The length test comes before the reads past i. Comparison stops at the end of the name, so
    // </script > is found as well.
    return u[i] == u'<' && i + 2 + nameLength <= n && u[i + 1] == u'/' && equalsFolded(u + i + 2, upperName, nameLength);
  }
};

struct CommentEndMatcher {
  bool operator()(const char16_t* u, uint64_t n, uint64_t i) const {
    return u[i] == u'-' && i + 2 < n && u[i + 1] == u'-' && u[i + 2] == u'>';
  }
};

template <class Unit, class Handler>
bool scan(Unit* u, uint64_t n, const Handler& handler) {
  using Tag = BasicMarkupTag<Unit>;
  if (!u || n == 0) return false;
  const uint8_t* alpha = text::alphaCharacterSetRep();
  const uint8_t* white = text::whiteCharacterSetRep();
  (void)text::initLowerCharsTable();  // handlers may use the case tables without checks
  (void)text::initUpperCharsTable();

  RememberingSearch scriptEnd(u, n, EndTagMatcher{"SCRIPT", 6});
  RememberingSearch styleEnd(u, n, EndTagMatcher{"STYLE", 5});
  RememberingSearch commentEnd(u, n, CommentEndMatcher{});

  Mode mode = Mode::Text;
  bool valueExpected = false, singleQuoted = false, doubleQuoted = false, singleDash = false;
  uint64_t tagStart = 0, textStart = 0;

  // Without this, <a x=1> would leave valueExpected set, and a stray quote in the next tag would
  // open a value.
  auto resetFlags = [&] { valueExpected = singleQuoted = doubleQuoted = false; };

  uint64_t i = 0;
  while (i < n) {
    const char16_t c = u[i];
    switch (c) {
      case u'<':
        if (mode != Mode::Text) break;
        tagStart = i;
        if (i + 2 < n && u[i + 1] == u'!') {
          if (u[i + 2] == u'[') {
            mode = Mode::Section;
            i += 3;
            continue;
          }
          if (u[i + 2] == u'-') {
            mode = Mode::Comment;
            // A fourth unit other than - marks the short form, which -> closes; the <!-- form
            // needs --> or --!>.
            singleDash = i + 3 >= n || u[i + 3] != u'-';
            // Skipping three units leaves i on the fourth, so in <!--> the > at 4 sees the opening
            // dashes at 2 and 3 and ends the comment.
            i += 3;
            continue;
          }
        }
        mode = Mode::Tag;
        break;
      case u'=':
        // An = inside quotes belongs to the value, as in href="?a=b"; counting it would turn the
        // closing quote into an opening one.
        if (mode == Mode::Tag && !singleQuoted && !doubleQuoted) {
          valueExpected = true;
          singleQuoted = doubleQuoted = false;
        }
        break;
      case u'"':
        if (mode != Mode::Tag) break;
        // The first quote after = opens the value, a later one closes it. In <a t="x>y"> the inner
        // > is thus passed over and the last one ends the tag.
        if (valueExpected) {
          doubleQuoted = true;
          valueExpected = false;
        } else {
          doubleQuoted = false;
        }
        break;
      case u'\'':
        if (mode != Mode::Tag) break;
        if (valueExpected) {
          singleQuoted = true;
          valueExpected = false;
        } else {
          singleQuoted = false;
        }
        break;
      case u'>': {
        if (mode == Mode::Text) break;
        if (mode == Mode::Tag && (singleQuoted || doubleQuoted)) break;
        TagKind kind = TagKindTag;
        uint64_t nameStart = NotFound, nameLength = 0;
        if (mode == Mode::Section) {
          // Accepts ]> and ]-->, as in <![endif]-->. The bound of 6 keeps u[i - 3] past the three
          // opening units.
          const bool ends = u[i - 1] == u']' ||
                            (i >= tagStart + 3 + 3 && u[i - 3] == u']' && u[i - 2] == u'-' && u[i - 1] == u'-');
          if (!ends) break;
          kind = TagKindSection;
        } else if (mode == Mode::Comment) {
          bool ends;
          if (singleDash) {
            ends = u[i - 1] == u'-';
          } else {
            ends = (u[i - 1] == u'-' && u[i - 2] == u'-') ||
                   (i >= tagStart + 3 && u[i - 1] == u'!' && u[i - 2] == u'-' && u[i - 3] == u'-');
          }
          if (!ends) break;
          kind = TagKindComment;
        } else {
          // Leading units that are not letters are skipped, so </p> and <p> both give p; a tag
          // without letters keeps NotFound and length 0.
          uint64_t k = tagStart + 1;
          while (k < i && !text::characterIsMember(alpha, u[k])) ++k;
          if (k < i) {
            uint64_t e = k;
            while (e < i && u[e] != u'/' && !text::characterIsMember(white, u[e])) ++e;
            nameStart = k;
            nameLength = e - k;
          }
          const uint64_t tagLength = i + 1 - tagStart;
          // The length is tested first, so a NotFound nameStart is never used as an offset.
          const bool isScript = nameLength == 6 && equalsFolded(u + nameStart, "SCRIPT", 6);
          const bool isStyle = !isScript && nameLength == 5 && equalsFolded(u + nameStart, "STYLE", 5);
          if (isScript || isStyle) {
            // base + 1 to base + 3 are the open, body and close kinds, so the SCRIPT and STYLE
            // values in TagKind have to stay consecutive and in that order.
            const int base = isScript ? TagKindScript : TagKindStyle;
            const uint64_t bodyStart = i + 1;
            uint64_t match = NotFound;
            if (bodyStart < n && u[tagStart + 1] != u'/' && u[i - 1] != u'/') {
              auto& endSearch = isScript ? scriptEnd : styleEnd;
              match = endSearch.find(bodyStart);
              if (match != NotFound) {
                // A body wrapped in a comment may hold the end-tag text
                // inside the comment: the end tag then follows its "-->".
                // (The body is skipped afterwards, so this look costs one pass.)
                uint64_t open = NotFound;
                for (uint64_t q = bodyStart; q + 2 < n && q < match; ++q) {
                  if (u[q] == u'<' && u[q + 1] == u'!' && u[q + 2] == u'-') {
                    open = q;
                    break;
                  }
                }
                if (open != NotFound) {
                  // In <script><!-- "</script>" --></script> the first match is 14, the comment's
                  // end is found at 25 and the search from there gives 28. If the comment stays
                  // open or no end tag follows it, the first match stands.
                  const uint64_t close = commentEnd.find(open);
                  if (close != NotFound) {
                    const uint64_t later = endSearch.find(close);
                    if (later != NotFound) match = later;
                  }
                }
              }
            }
            if (match == NotFound) {
              kind = static_cast<TagKind>(base);
              if (handler(Tag{u, nameStart, nameLength, tagStart, tagLength, textStart, kind})) return true;
            } else {
              if (handler(
                      Tag{u, nameStart, nameLength, tagStart, tagLength, textStart, static_cast<TagKind>(base + 1)}))
                return true;
              // An empty body is not reported. The answer to the body call is dropped: a handler
              // stops the scan at the open or close call.
              if (match > bodyStart)
                (void)handler(
                    Tag{u, NotFound, 0, bodyStart, match - bodyStart, bodyStart, static_cast<TagKind>(base + 2)});
              const uint64_t matchedEnd = match + 2 + nameLength;
              uint64_t close = matchedEnd;
              while (close < n && u[close] != u'>') ++close;
              // Without a > after the name the end tag reaches to the end of the units.
              const uint64_t endLength = (close < n ? close + 1 : n) - match;
              if (handler(Tag{u, match + 2, nameLength, match, endLength, match, static_cast<TagKind>(base + 3)}))
                return true;
              mode = Mode::Text;
              resetFlags();
              textStart = match + endLength;
              i = textStart;
              continue;
            }
            mode = Mode::Text;
            resetFlags();
            textStart = i + 1;
            ++i;
            continue;
          }
        }
        if (handler(Tag{u, nameStart, nameLength, tagStart, i + 1 - tagStart, textStart, kind})) return true;
        mode = Mode::Text;
        resetFlags();
        textStart = i + 1;
        break;
      }
      default:
        break;
    }
    ++i;
  }
  // An open comment or section is reported up to n, and the final text run is then empty. An open
  // tag is not reported: for the four units "a <b" the End call gets the text run [0, 4).
  if (mode == Mode::Comment || mode == Mode::Section) {
    const TagKind kind = mode == Mode::Comment ? TagKindComment : TagKindSection;
    if (handler(Tag{u, NotFound, 0, tagStart, n - tagStart, textStart, kind})) return true;
    textStart = n;
  }
  (void)handler(Tag{u, NotFound, 0, n, 0, textStart, TagKindEnd});
  return true;
}

void logHandlerException(const char* operation, const char* name, const char* reason) {
  // The system's exception format: operation (class): name:\nreason\ncall stack.
  logError(QStringLiteral("%1 (%2): %3:\n%4\n%5")
               .arg(QLatin1String(operation), QStringLiteral("QString"), QLatin1String(name),
                    QString::fromUtf8(reason), QString()));
}

}  // namespace

bool GetTagsOfCharacters(const char16_t* units, uint64_t length, MarkupTagHandler handler) {
  return scan(units, length, handler);
}

bool GetTagsOfMutableCharacters(char16_t* units, uint64_t length, MutableMarkupTagHandler handler) {
  return scan(units, length, handler);
}

bool GetTagsOfString(QStringView string, MarkupTagHandler handler) {
  return scan(reinterpret_cast<const char16_t*>(string.data()), uint64_t(string.size()), handler);
}

bool GetTagsOfStringMutable(QStringView string, MutableMarkupTagHandler handler) {
  if (string.isEmpty()) return false;
  // Freed on return, so pointers into tag.buffer do not outlive the scan; a failed allocation
  // answers false without a call.
  std::unique_ptr<char16_t[]> copy(new (std::nothrow) char16_t[size_t(string.size())]);
  if (!copy) return false;
  std::memcpy(copy.get(), string.data(), size_t(string.size()) * sizeof(char16_t));
  return scan(copy.get(), uint64_t(string.size()), handler);
}

bool parseXmlWithHandler(const QString& string, MarkupTagHandler handler) {
  if (!handler) return false;
  try {
    return GetTagsOfString(string, handler);
  } catch (const std::exception& e) {
    logHandlerException("parseXmlWithHandler:", typeid(e).name(), e.what());
  } catch (...) {
    logHandlerException("parseXmlWithHandler:", "unknown exception", "");
  }
  return false;
}

bool parseXmlWithMutableHandler(const QString& string, MutableMarkupTagHandler handler) {
  if (!handler) return false;
  try {
    return GetTagsOfStringMutable(string, handler);
  } catch (const std::exception& e) {
    logHandlerException("parseXmlWithHandler:context:mutable:", typeid(e).name(), e.what());
  } catch (...) {
    logHandlerException("parseXmlWithHandler:context:mutable:", "unknown exception", "");
  }
  return false;
}

namespace {

// The handler overwrites found at each match and answers first, so the scan either stops at the
// earliest match or runs on and leaves the latest. For P in <p></p> that is (0, 3) or (3, 4).
Range rangeOfTag(QStringView string, const char* upperName, bool first) {
  if (!upperName || !*upperName) return RangeNotFound;
  const uint64_t nameLength = std::strlen(upperName);
  const text::ConversionTable upper = text::initUpperCharsTable();
  Range found = RangeNotFound;
  GetTagsOfString(string, [&](const MarkupTag& tag) {
    if (tag.kind == TagKindEnd || tag.nameLength != nameLength) return false;
    for (uint64_t k = 0; k < nameLength; ++k)
      if (upper[tag.buffer[tag.nameStart + k]] != static_cast<char16_t>(static_cast<uint8_t>(upperName[k])))
        return false;
    found = Range{tag.tagStart, tag.tagLength};
    return first;
  });
  return found;
}

}  // namespace

Range rangeOfFirstTag(QStringView string, const char* upperName) { return rangeOfTag(string, upperName, true); }
Range rangeOfLastTag(QStringView string, const char* upperName) { return rangeOfTag(string, upperName, false); }

QString fixedXml(const QString& string) {
  if (string.isEmpty()) return string;
  // Looks before copying: a string with nothing to replace is returned sharing its data. Units are
  // replaced one for one, so positions in the text stay valid.
  qsizetype first = -1;
  for (qsizetype i = 0; i < string.size(); ++i) {
    const char16_t c = string[i].unicode();
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') {
      first = i;
      break;
    }
  }
  if (first < 0) return string;
  QString fixed = string;
  for (qsizetype i = first; i < fixed.size(); ++i) {
    const char16_t c = fixed[i].unicode();
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') fixed[i] = u' ';
  }
  return fixed;
}

bool isTagOpenCharacters(const char16_t* units, Range tag) {
  return units && tag.location != NotFound && tag.length > 2 && units[tag.location + 1] != u'/';
}

// Not the opposite of isTagOpenCharacters: <br/> passes both tests, </p> this one alone and <p>
// the other alone.
bool isTagClosedCharacters(const char16_t* units, Range tag) {
  return units && tag.location != NotFound && tag.length >= 4 &&
         (units[tag.location + 1] == u'/' || units[tag.location + tag.length - 2] == u'/');
}

namespace {
const char16_t* unitsOf(QStringView s) { return reinterpret_cast<const char16_t*>(s.data()); }
// The length is compared with what remains after location, as location + length could wrap around.
bool inside(QStringView s, Range r) { return r.location != NotFound && r.location <= uint64_t(s.size()) && r.length <= uint64_t(s.size()) - r.location; }
bool beginsWith(QStringView s, Range r, const char16_t* prefix) {
  return inside(s, r) && r.length > 6 && s.mid(qsizetype(r.location), 3) == QStringView(prefix);
}
}  // namespace

bool isTagOpen(QStringView tag) { return isTagOpenCharacters(unitsOf(tag), Range{0, uint64_t(tag.size())}); }
bool isTagClosed(QStringView tag) { return isTagClosedCharacters(unitsOf(tag), Range{0, uint64_t(tag.size())}); }
// The bounds are tested first, because the character forms read at the given offsets without
// knowing the buffer's size.
bool isTagOpenInRange(QStringView s, Range tag) { return inside(s, tag) && isTagOpenCharacters(unitsOf(s), tag); }
bool isTagClosedInRange(QStringView s, Range tag) { return inside(s, tag) && isTagClosedCharacters(unitsOf(s), tag); }
bool isMetaTag(QStringView tag) { return beginsWith(tag, Range{0, uint64_t(tag.size())}, u"<!["); }
bool isMetaTagInRange(QStringView s, Range tag) { return beginsWith(s, tag, u"<!["); }
bool isRemarkTag(QStringView tag) { return beginsWith(tag, Range{0, uint64_t(tag.size())}, u"<!-"); }
bool isRemarkTagInRange(QStringView s, Range tag) { return beginsWith(s, tag, u"<!-"); }

bool tagNameIs(const char16_t* buffer, uint64_t nameStart, uint64_t nameLength, const char* upperName) {
  if (!buffer || nameStart == NotFound || !upperName) return false;
  const uint64_t n = std::strlen(upperName);
  return n == nameLength && equalsFolded(buffer + nameStart, upperName, n);
}

}  // namespace orvix::formats
