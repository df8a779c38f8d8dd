/*
 * Turns plain text into Markdown and back, rewrites line ends, math and placeholders within
 * Markdown, and builds the script and style elements for a preview page's head. The text functions
 * walk UTF-16 units and append to a new string. Line-break and math conversion share convertRuns,
 * where a callback rewrites the runs reported by the scanner while the rest, such as fenced code,
 * is copied as it stands. The head snippets depend on two folders whose overrides sit behind one
 * mutex, so a folder has to be set before the header is asked for. A snippet whose local file is
 * missing is left out, and the call still succeeds.
 */
#include "formats/markdown/markdown_conversions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <mutex>
#include <unicode/uregex.h>
#include <unistd.h>

#include "formats/markdown/markdown_lines.h"
#include "formats/markdown/markdown_scanning.h"
#include "platform/log.h"
#include "text/character_tables.h"
#include "text/regex_support.h"
#include "text/string_lines.h"
#include "text/string_units.h"
#include "platform/install_layout.h"

#ifndef ORVIX_INSTALL_DATADIR
// Used when the build defines no data directory. It has to be a string literal, since
// markdownResourceFolder joins it to another literal at compile time.
#define ORVIX_INSTALL_DATADIR "/usr/local/share"
#endif

namespace orvix::formats {

using text::characterIsMember;

namespace {

// Characters escaped wherever they stand. '[', '.' and ':' are absent because the caller decides
// on them by context or option.
bool isEscapedOnWrite(char16_t c) {
  switch (c) {
    case u'#': case u'$': case u'*': case u'<': case u'>': case u'\\': case u']': case u'^':
    case u'_': case u'`': case u'{': case u'}': case u'~':
      return true;
    default:
      return false;
  }
}

// Not the same set as on writing: '(', ')', '.' and '[' are taken here, while '<', '>', '^' and
// '~' keep their backslash, so "\<\~" comes back as it was.
bool isUnescapable(char16_t c, bool colon) {
  switch (c) {
    case u'#': case u'$': case u'(': case u')': case u'*': case u'.': case u'[': case u'\\':
    case u']': case u'_': case u'`': case u'{': case u'}':
      return true;
    case u':':
      return colon;
    default:
      return false;
  }
}

}  // namespace

QString stringByConvertingCharactersToMarkdownUsingOptions(const QString& str, uint32_t options) {
  if (str.isNull()) return QString();
  if (str.isEmpty()) return str;
  const char16_t* s = text::units(str);
  const uint64_t n = text::length(str);
  const uint8_t* alpha = text::alphaCharacterSetRep();
  const uint8_t* digit = text::digitCharacterSetRep();
  const uint8_t* space = text::spaceCharacterSetRep();
  QString out;
  out.reserve(qsizetype(n + n / 8 + 4));
  // lineStart stays true over digits, blanks and other plain characters and is cleared by a letter
  // or an escape. That is how "1. b" counts as a list number but "a1. b" does not.
  bool changed = false, lineStart = true;
  auto escape = [&](char16_t c) {
    out.append(QChar(u'\\'));
    out.append(QChar(c));
    changed = true;
    lineStart = false;
  };
  for (uint64_t i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (isMarkdownLineBreak(c)) {
      lineStart = true;
      out.append(QChar(c));
    } else if (characterIsMember(alpha, c)) {
      lineStart = false;
      out.append(QChar(c));
    } else if (isEscapedOnWrite(c) || (c == u':' && (options & MarkdownEscapeColon))) {
      escape(c);
    } else if (c == u'[') {
      if ((options & MarkdownEscapeWikiLinks) && i + 1 < n && s[i + 1] == u'[') {
        // Looks for the closing "]]" up to the end of the string. In "x [[Page]] y" i is 2 and k
        // stops at 8, so 8 units are copied and i becomes 9, the last bracket; the loop then goes
        // on at 10.
        uint64_t k = i + 2;
        while (k + 1 < n && !(s[k] == u']' && s[k + 1] == u']')) ++k;
        // False when no "]]" was found. Control then falls to the plain escape below, and the
        // second '[' gets its own escape in the next round.
        if (k + 1 < n) {
          out.append(reinterpret_cast<const QChar*>(s + i), qsizetype(k + 2 - i));
          i = k + 1;
          continue;
        }
      }
      escape(c);
    } else if (c == u'.' && lineStart && i > 0 && characterIsMember(digit, s[i - 1]) && i + 1 < n &&
               characterIsMember(space, s[i + 1])) {
      // The dot of an ordered list number: a digit before it, a space after it and no letter
      // earlier in the line. In "1. a" this is the dot at index 1, giving "1\. a".
      escape(c);
    } else {
      out.append(QChar(c));
    }
  }
  return changed ? out : str;
}

QString stringByConvertingMarkdownToCharactersUsingOptions(const QString& str, uint32_t options) {
  if (str.isNull()) return QString();
  if (str.isEmpty()) return str;
  const char16_t* s = text::units(str);
  const uint64_t n = text::length(str);
  const bool colon = options & MarkdownEscapeColon;
  QString out;
  bool changed = false;
  for (uint64_t i = 0; i < n; ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (s[i] == u'\\' && i + 1 < n && isUnescapable(s[i + 1], colon)) {
      // The copy begins at the first escape found, with the i units before it taken over in one
      // go. Text without escapes thus costs no allocation.
      if (!changed) {
        out.reserve(qsizetype(n));
        out.append(reinterpret_cast<const QChar*>(s), qsizetype(i));
        changed = true;
      }
      // Only the backslash is dropped here; the character behind it is handled by the next round
      // of the loop.
      continue;
    }
    if (changed) out.append(QChar(s[i]));
  }
  return changed ? out : str;
}

QString stringByQuotingMarkdown(const QString& s) {
  if (s.isNull()) return QString();
  if (s.isEmpty()) return s;
  QString out;
  out.reserve(s.size() + s.size() / 16 + 2);
  text::enumerateLineRanges(s, [&](const char16_t* u, uint64_t loc, uint64_t len) {
    // The ranges include their line terminators, so an empty line in the middle has length 1 and
    // still gets its '>': "a\n\nb" becomes ">a\n>\n>b". A range of length 0 adds nothing.
    if (len > 0) {
      out.append(QChar(u'>'));
      out.append(reinterpret_cast<const QChar*>(u + loc), qsizetype(len));
    }
    // Returning false keeps the enumeration going.
    return false;
  });
  return out;
}

namespace {

// Copies the text between the runs unchanged and hands each run (location,
// length) to convert, which appends its converted form.
template <class Convert>
QString convertRuns(const QString& s, Convert convert) {
  QString out;
  out.reserve(s.size() + 16);
  const char16_t* u = text::units(s);
  // End of the source text already written. Runs must arrive in ascending order without overlap,
  // since loc - copied is unsigned and would wrap round.
  uint64_t copied = 0;
  enumerateMarkdownInRange(s, makeRange(0, text::length(s)), 0xFF,
                           [&](const char16_t*, uint64_t loc, uint64_t len) {
                             out.append(reinterpret_cast<const QChar*>(u + copied), qsizetype(loc - copied));
                             convert(out, loc, len);
                             copied = loc + len;
                             return false;
                           });
  // The tail after the last run, or the whole string when there was no run.
  out.append(reinterpret_cast<const QChar*>(u + copied), qsizetype(text::length(s) - copied));
  return out;
}

// Lines of a run with their terminators (a CR LF pair is one).
template <class F>
void forEachLine(const char16_t* u, uint64_t loc, uint64_t len, F f) {
  // Calls f with the line's start, the end of its content and the end of its terminator. "a\r\nb"
  // from 0 gives (0, 1, 3) and then (3, 4, 4); the two ends are equal only for a last line without
  // terminator.
  const uint64_t end = loc + len;
  uint64_t start = loc;
  while (start < end) {
    uint64_t k = start;
    while (k < end && !text::isLineEndUnit(u[k])) ++k;
    uint64_t contentEnd = k;
    if (k < end) {
      if (u[k] == u'\r' && k + 1 < end && u[k + 1] == u'\n') ++k;
      ++k;
    }
    f(start, contentEnd, k);
    start = k;
  }
}

}  // namespace

QString _stringByConvertingMarkdownLineBreaks(const QString& s, bool paragraphs) {
  if (s.isEmpty()) return s;
  const uint8_t* white = text::whiteCharacterSetRep();
  return convertRuns(s, [&](QString& out, uint64_t loc, uint64_t len) {
    const char16_t* u = text::units(s);
    struct Line { uint64_t start, contentEnd, end; };
    std::vector<Line> lines;
    forEachLine(u, loc, len, [&](uint64_t a, uint64_t b, uint64_t c) { lines.push_back({a, b, c}); });
    for (size_t k = 0; k < lines.size(); ++k) {
      const Line& line = lines[k];
      // With no terminator there is no break to force, so the line keeps even its trailing blanks.
      if (line.contentEnd == line.end) {  // no terminator: the last line
        out.append(reinterpret_cast<const QChar*>(u + line.start), qsizetype(line.end - line.start));
        continue;
      }
      // Starts behind the terminator, so the old line end goes together with the blanks before it.
      // "a  \n" shrinks to "a" before the new ending is added; blanks already there do not pile
      // up, and CR LF becomes LF.
      uint64_t e = line.end;
      while (e > line.start && characterIsMember(white, u[e - 1])) --e;
      out.append(reinterpret_cast<const QChar*>(u + line.start), qsizetype(e - line.start));
      // A heading underline and the line above it keep a single line feed. An extra blank line
      // between "Title" and "===" would part them, and the heading would be lost.
      bool setext = levelOfMarkdownLine(u + line.start, line.end - line.start) != 0;
      if (!setext && k + 1 < lines.size())
        setext = levelOfMarkdownLine(u + lines[k + 1].start, lines[k + 1].end - lines[k + 1].start) != 0;
      if (setext) out.append(QChar(u'\n'));
      else if (paragraphs) out.append(QStringLiteral("\n\n"));
      else out.append(QStringLiteral("   \n"));
    }
  });
}

QString stringByConvertingHTMLMathJAXToMarkdown(const QString& s) {
  if (s.isEmpty()) return s;
  return convertRuns(s, [&](QString& out, uint64_t loc, uint64_t len) {
    QString run = s.mid(qsizetype(loc), qsizetype(len));
    // Both delimiters must occur in the same run, otherwise nothing is replaced: "\[x\]" becomes
    // "$$x$$", but "\[x" stays.
    if (run.contains(QStringLiteral("\\[")) && run.contains(QStringLiteral("\\]"))) {
      run.replace(QStringLiteral("\\["), QStringLiteral("$$"));
      run.replace(QStringLiteral("\\]"), QStringLiteral("$$"));
    }
    out.append(run);
  });
}

QString stringByReplacingMarkdownPlaceholders(const QString& s, const QMap<QString, QString>& placeholders) {
  if (s.isNull()) return QString();
  if (s.isEmpty()) return s;
  QString out = s;
  // Keys are taken in the map's sorted order, each over the result of those before. With a =
  // "[%b]" and b = "x", "[%a]" first becomes "[%b]" and then "x".
  for (auto it = placeholders.begin(); it != placeholders.end(); ++it) {
    const QString pattern = QStringLiteral("[%") + it.key();
    qsizetype from = 0;
    while (from < out.size()) {
      const qsizetype at = out.indexOf(pattern, from, Qt::CaseInsensitive);
      if (at < 0) break;
      const qsizetype after = at + pattern.size();
      // Stays 0 when the name goes on, as in "[%names]" for the key "name". For "[%name]" it is 7
      // and for "[%name%]" 8.
      qsizetype length = 0;
      if (after < out.size() && out.at(after) == u']') length = pattern.size() + 1;
      else if (after + 1 < out.size() && out.at(after) == u'%' && out.at(after + 1) == u']')
        length = pattern.size() + 2;
      if (length == 0) {
        from = at + 1;
        continue;
      }
      out.replace(at, length, it.value());
      // Continues behind the inserted value. Without this a value containing its own placeholder
      // would be replaced for ever.
      from = at + it.value().size();
    }
  }
  return out;
}

QString suggestedTitle(const QString& s) {
  // Multiline mode lets ^ and $ match at every line. The required whitespace keeps "#hashtag" from
  // counting as a heading.
  static const text::SharedRegex heading(u"^#+\\s(.*)$", UREGEX_MULTILINE);
  const QString body = stringByStrippingMarkdownMetadata(s);
  if (body.isEmpty()) return text::emptyString();
  for (const Range& m : heading.allMatches(body)) {
    const QString match = body.mid(qsizetype(m.location), qsizetype(m.length));
    // allMatches gives whole matches only, so the expression runs again on the matched text to get
    // at group 1.
    const std::vector<Range> groups = heading.firstMatch(match);
    const QString title = text::groupText(match, groups, 1);
    // A heading without text, such as "# ", is passed over in favour of the next one.
    if (!title.isEmpty()) return title;
  }
  return text::emptyString();
}

// --- head snippets --------------------------------------------------------------

namespace {

// Guards both folder overrides below. They are handed out by reference, so a caller must hold this
// lock for as long as it uses one.
std::mutex& folderLock() {
  static std::mutex m;
  return m;
}
// Null means that no override is set.
QString& folderOverride() {
  static QString f;
  return f;
}
QString& mathJaxFolderOverride() {
  static QString f;
  return f;
}

// MathJax 2's combined configuration for TeX, MathML and AsciiMath input
// with HTML-CSS output; it and everything it needs lie below the MathJax
// folder.
constexpr char16_t kMathJaxConfiguration[] = u"TeX-MML-AM_CHTML";

// Null when the file cannot be opened; callers test for that to leave their snippet out.
QString readUtf8(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

// The line feeds matter: script engines treat "<!--" and a leading "-->" as one-line comments, so
// code on the same line would be ignored. The text goes in unescaped and must not contain
// "</script", which would end the element early.
QString scriptWrapping(const QString& text) {
  return QStringLiteral("<script type=\"text/javascript\"><!--\n%1\n--></script>\n").arg(text);
}

// The address and the integrity value belong together and have to change together, along with the
// shipped mermaid.js, whose hash the tests compare with this value. Browsers need the crossorigin
// attribute to check the hash of a script from another host.
constexpr char kMermaidScriptElement[] =
    "<script type=\"text/javascript\" src=\"https://cdn.jsdelivr.net/npm/mermaid@11.14.0/dist/mermaid.min.js\" "
    "integrity=\"sha384-1CMXl090wj8Dd6YfnzSQUOgWbE6suWCaenYG7pox5AX7apTpY3PmJMeS2oPql4Gk\" "
    "crossorigin=\"anonymous\"></script>\n";

QString resourceFile(const QString& name) { return markdownResourceFolder() + u'/' + name; }

// The folder is the cache key: it tells where the two texts were read.
struct PrismTexts {
  QString folder, css, js;
};

}  // namespace

QString markdownResourceFolder() {
  {
    // Held only for the look at the override, and released before the program's data folder is
    // searched.
    std::lock_guard<std::mutex> lock(folderLock());
    if (!folderOverride().isNull()) return folderOverride();
  }
  const QString found = platform::programDataFolder(QStringLiteral("Markdown"));
  if (!found.isEmpty()) return found;
  return QStringLiteral(ORVIX_INSTALL_DATADIR "/orvixvesmor/Markdown");
}

void setMarkdownResourceFolder(const QString& folder) {
  std::lock_guard<std::mutex> lock(folderLock());
  folderOverride() = folder;
}

QString markdownMathJaxFolder() {
  std::lock_guard<std::mutex> lock(folderLock());
  if (!mathJaxFolderOverride().isNull()) return mathJaxFolderOverride();
  return QStringLiteral("/usr/share/javascript/mathjax");
}

void setMarkdownMathJaxFolder(const QString& folder) {
  std::lock_guard<std::mutex> lock(folderLock());
  mathJaxFolderOverride() = folder;
}

QString markdownHeaderWithOptions(uint32_t options) {
  if (options == 0) return QString();
  // Empty but not null, so a caller can tell "nothing found" from "nothing asked for".
  QString out = text::emptyString();
  // MathJax takes its configuration, input and output code and fonts from
  // its root folder: the folder of the linked "MathJax.js", or for the
  // embedded loader the root given before it. Either way that is the local
  // folder, never a public host.
  const QString mathJaxFolder = markdownMathJaxFolder();
  const QString mathJaxFile = mathJaxFolder + QStringLiteral("/MathJax.js");
  const QString configuration = QString::fromUtf16(kMathJaxConfiguration);
  if (options & MarkdownHeaderMathJaxEmbedded) {
    const QString js = readUtf8(mathJaxFile);
    if (!js.isNull()) {
      // The root must be set before the loader runs, because an inline script has no address of
      // its own to derive it from. Both values go in through one arg call, which fills the markers
      // in a single pass, so an encoded space (%20) in the folder's URL is not mistaken for a
      // marker.
      out += QStringLiteral("<script type=\"text/javascript\">window.MathJax={root:\"%1\",config:[\"%2.js\"]};"
                            "</script>\n")
                 .arg(QUrl::fromLocalFile(mathJaxFolder).toString(QUrl::FullyEncoded), configuration);
      out += scriptWrapping(js);
    }
  } else if (options & MarkdownHeaderMathJax) {
    if (QFileInfo(mathJaxFile).isFile()) {
      out += QStringLiteral("<script type=\"text/javascript\" async src=\"%1?config=%2\"></script>\n")
                 .arg(QUrl::fromLocalFile(mathJaxFile).toString(QUrl::FullyEncoded), configuration);
    }
  }
  if (options & MarkdownHeaderMermaidEmbedded) {
    const QString js = readUtf8(resourceFile(QStringLiteral("mermaid.js")));
    if (!js.isNull()) {
      out += scriptWrapping(js);
    } else {
      // The resource folder lacks the script: the diagrams stay code blocks.
      static std::once_flag told;
      // The message comes once per process, but the file is looked for again at each call.
      std::call_once(told, [] { logInfo("Mermaid diagrams are not rendered: no local Mermaid script"); });
    }
  } else if (options & MarkdownHeaderMermaid) {
    // One fixed release; the engine runs it only when its bytes have this
    // hash, so a changed file on the host never runs in the page.
    out += QString::fromLatin1(kMermaidScriptElement);
  }
  if (options & MarkdownHeaderPrismEmbedded) {
    // Read once per resource folder and kept for the process (a missing
    // file is looked for again).
    static std::mutex lock;
    static PrismTexts cached;
    PrismTexts prism;
    {
      std::lock_guard<std::mutex> guard(lock);
      const QString folder = markdownResourceFolder();
      // Reads again when the folder changed or either text is missing. Once both are cached, later
      // edits to the files go unnoticed until another folder is set.
      if (cached.folder != folder || cached.css.isNull() || cached.js.isNull()) {
        cached = {folder, readUtf8(folder + QStringLiteral("/prism.css")),
                  readUtf8(folder + QStringLiteral("/prism.js"))};
      }
      // Copied under the lock so that the texts can be used after it is released, while another
      // thread may refill the cache.
      prism = cached;
    }
    // Style and script are useful only as a pair, so one missing file drops both; the linked form
    // below keeps the same rule.
    if (!prism.css.isNull() && !prism.js.isNull()) {
      out += QStringLiteral("<style><!--\n%1\n--></style>\n").arg(prism.css);
      out += scriptWrapping(prism.js);
    }
  } else if (options & MarkdownHeaderPrismFiles) {
    const QString css = resourceFile(QStringLiteral("prism.css"));
    const QString js = resourceFile(QStringLiteral("prism.js"));
    if (QFileInfo(css).isFile() && QFileInfo(js).isFile()) {
      out += QStringLiteral("<link type=\"text/css\" rel=\"stylesheet\" href=\"%1\"/>")
                 .arg(QUrl::fromLocalFile(css).toString(QUrl::FullyEncoded));
      out += QStringLiteral("<script type=\"text/javascript\" src=\"%1\"></script>\n")
                 .arg(QUrl::fromLocalFile(js).toString(QUrl::FullyEncoded));
    }
  }
  return out;
}

}  // namespace orvix::formats
