/*
 * Turns HTML into Markdown in one pass over the page. The scanner hands over each tag with the
 * text in front of it; the converter first writes that text according to the elements open at that
 * moment, then changes its state or adds marks for the tag. Headings, list items, quotes and links
 * are marked later, by going back to an offset in the result noted when they opened. Text inside a
 * link is collected apart until the link closes. Metadata lines are gathered separately and put in
 * front at the end.
 */
#include "formats/html_markdown/html_markdown.h"

#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

#include "formats/entity_conversion.h"
#include "formats/html/html_to_text.h"
#include "formats/html/page_metadata.h"
#include "formats/html/page_resources.h"
#include "formats/html/tag_stripping.h"
#include "formats/html_tools/link_rewriting.h"
#include "formats/link_predicates.h"
#include "formats/markdown/markdown_conversions.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"
#include "text/character_tables.h"
#include "text/mutable_string.h"
#include "text/string_cleaning.h"
#include "text/string_lines.h"
#include "web/urls/link_classification.h"
#include "web/urls/url_classification.h"
#include "web/url_strings/url_scheme_predicates.h"
#include "web/urls/url_string_parts.h"
#include "web/url_strings/url_string_tests.h"

namespace orvix::formats {

namespace {

bool isWhite(char16_t c) { return text::characterIsMember(text::whiteCharacterSetRep(), c); }

bool onlyWhiteCharacters(const char16_t* units, uint64_t count) {
  if (!units) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (!isWhite(units[i])) return false;
  }
  return true;
}

// An address that only points into the page, or a ${...} placeholder that was not filled in, makes
// no usable link.
bool isValidHREF(const QString& href) {
  if (href.isEmpty() || href.startsWith(u'#')) return false;
  if (href.startsWith(QLatin1String("${")) && href.endsWith(u'}')) return false;
  return true;
}

// Serves opening and closing tags alike: a mark already at the end is taken back instead of
// doubled. So an empty <b></b> leaves nothing, and <b>a</b><b>b</b> becomes **a b**, because the
// second opening tag removes the mark that closed the first.
void appendMarkdownStyleIfNecessary(QString& s, const QString& mark) {
  if (s.endsWith(mark)) s.chop(mark.size());
  else s += mark;
}

QString decoded(const QString& s) { return stringByConvertingEntitiesToCharacters(s); }
QString escaped(const QString& s) { return stringByConvertingCharactersToMarkdown(s); }

// The scheme of an address, lower case; empty for a relative one.
QString schemeOf(const QString& address) {
  for (qsizetype i = 0; i < address.size(); ++i) {
    const QChar c = address[i];
    if (c == u':') return i > 0 ? address.left(i).toLower() : QString();
    // A slash, question mark or # ends the search, so "a/b:c" is relative although it has a colon.
    // The test against 127 is there because isLetterOrNumber also accepts letters outside ASCII.
    if (!(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.') || c.unicode() > 127) return {};
  }
  return {};
}

enum class LinkKind { Link, Dropped, PlainText };

// What a link address may become: script-like addresses lose the link and
// what was written inside it; addresses of schemes a reader cannot follow
// safely keep only their text.
LinkKind linkKindOf(const QString& address) {
  if (web::stringURLIsBookmarklet(address) || web::isJavaScriptStringURL(address) ||
      web::isAboutStringURL(address)) {
    return LinkKind::Dropped;
  }
  const QString scheme = schemeOf(address);
  if (scheme.isEmpty() || scheme == u"http" || scheme == u"https" || scheme == u"ftp" || scheme == u"mailto" ||
      scheme == u"file") {
    return LinkKind::Link;
  }
  if (scheme == u"javascript" || scheme == u"vbscript" || scheme == u"data" || scheme == u"about") {
    return LinkKind::Dropped;
  }
  return LinkKind::PlainText;
}

using ListEntry = std::variant<int, QString>;

// Writes the marker of an item whose text is already in result, so it must run before the stack or
// itemStart changes. For <ol><li>a<li>b</ol> the second li puts "1. " before a, and the end of the
// list puts "2. " before b. An item without content gets no marker and uses up no number.
void insertListPrefix(QString& result, std::vector<ListEntry>& stack, uint64_t position) {
  if (stack.empty() || position == NotFound || position >= uint64_t(result.size())) return;
  ListEntry& top = stack.back();
  if (int* n = std::get_if<int>(&top)) {
    result.insert(qsizetype(position), QStringLiteral("\n%1. ").arg(*n));
    ++*n;
  } else {
    result.insert(qsizetype(position), u'\n' + std::get<QString>(top));
  }
}

QString metaAttributeName(const char16_t* b, Range tag) {
  QString name = attributeOfTagCharacters(b, tag, "NAME");
  if (name.isNull()) name = attributeOfTagCharacters(b, tag, "PROPERTY");
  return name;
}

// Holds the state of one conversion. Each offset is a length of result noted when an element
// opened, with NotFound for nothing noted; each depth counts the open elements of that name, and
// zero means outside.
struct Converter {
  uint32_t options = 0;
  web::URL base;
  QString result;
  QStringList metadata;
  std::vector<ListEntry> lists;
  // Set from the opening of a link to its end, even while empty; output() tests whether it is set,
  // not what it holds.
  std::optional<QString> linkText;
  uint64_t linkStart = NotFound;
  QString linkAddress, linkTitle;
  int headDepth = 0, formDepth = 0, codeDepth = 0, preDepth = 0, tableDepth = 0;
  std::optional<QString> codeBuffer;
  uint64_t headingStart = NotFound;
  uint64_t itemStart = NotFound;
  uint64_t quoteStart = NotFound;
  // Set at the start of a table and cleared after its first row, so that the separator line is
  // written once.
  std::optional<QString> tableSeparator;

  QString& output() { return linkText ? *linkText : result; }
  bool metadataWanted() const { return options & HTMLMarkdownMetadata; }
  uint64_t length() const { return uint64_t(result.size()); }

  void addMetadata(const QString& line) {
    if (!metadata.contains(line)) metadata.append(line);
  }

  void text(const char16_t* b, uint64_t start, uint64_t end, bool titleEndFollows) {
    if (end <= start) return;
    const uint64_t count = end - start;
    // The order of these tests decides where text goes: nothing in the head reaches the body, and
    // code inside pre goes to the code buffer rather than straight to the result.
    if (headDepth > 0) {
      if (titleEndFollows && metadataWanted()) {
        QString title = QString::fromUtf16(b + start, qsizetype(count));
        text::trimWhiteSpaces(title);
        if (!title.isEmpty()) addMetadata(QStringLiteral("title: %1").arg(escaped(decoded(title))));
      }
      return;
    }
    if (codeDepth > 0) {
      if (!codeBuffer) codeBuffer = QString();
      codeBuffer->append(QStringView(b + start, qsizetype(count)));
      return;
    }
    if (preDepth > 0) {
      result += stringByConvertingStandardEntitiesToCharacters(QString::fromUtf16(b + start, qsizetype(count)));
      return;
    }
    if (formDepth > 0) return;
    QString& out = output();
    if (onlyWhiteCharacters(b + start, count)) {
      if (!out.isEmpty() && !isWhite(out.back().unicode())) out += u' ';
      return;
    }
    QString run = QString::fromUtf16(b + start, qsizetype(count));
    text::removeMultipleWhiteSpaces(run);
    // Runs on either side of a tag are kept apart by a space, except after a star: an opening **
    // followed by a space would not start bold text in Markdown. The run is not empty here, since
    // runs of white space alone have returned.
    if (!out.isEmpty() && !isWhite(run.front().unicode()) && !isWhite(out.back().unicode()) && out.back() != u'*') {
      out += u' ';
    }
    // Decoding comes first so that a Markdown character written as a reference gets escaped too.
    out += escaped(decoded(run));
  }

  void closeLink() {
    QString text = linkText.value_or(QString());
    text::removeMultipleWhiteSpaces(text);
    text::trimWhiteSpaces(text);
    QString address = decoded(linkAddress);
    text::trimWhiteSpaces(address);
    const QString title = linkTitle.isEmpty() ? QString() : escaped(decoded(linkTitle));
    auto plain = [&] {
      if (!text.isEmpty()) result += text;
      else if (!title.isEmpty()) result += title;
    };
    if (!linkAddress.isNull()) {
      const LinkKind kind = linkKindOf(address);
      if (kind == LinkKind::Dropped) {
        // Cutting back to linkStart also removes images, which were written to result while the
        // link was open.
        if (linkStart != NotFound && linkStart <= length()) result.truncate(qsizetype(linkStart));
      } else if (kind == LinkKind::PlainText) {
        plain();
      } else if (!isValidHREF(address) ||
                 ((options & HTMLMarkdownWebLinksOnly) && base.isValid() && !web::isHTTPStringURL(address))) {
        // The text goes; what the link wrote directly (images) stays.
      } else {
        plain();
        if (linkStart != NotFound && linkStart <= length()) {
          // If nothing was written since the link opened, the address becomes the visible text, as
          // the brackets would otherwise be empty. In the usual case, with "q " before the link,
          // text t and address x, linkStart is 2 and "q t" becomes "q [t](x)".
          if (linkStart == length()) result += escaped(web::displayStringURL(address));
          result.insert(qsizetype(linkStart), u'[');
          result += QStringLiteral("](%1)").arg(address);
        }
      }
    } else {
      plain();
    }
    linkAddress = QString();
    linkTitle = QString();
    linkText.reset();
    linkStart = NotFound;
  }

  void image(const char16_t* b, uint64_t tagStart, uint64_t tagLength) {
    QString source, sourceSet, title, alt;
    bool haveSource = false, haveSet = false;
    enumerateAttributesOfTagCharacters(
        b + tagStart, tagLength,
        [&](const char16_t* a, uint64_t nameStart, uint64_t nameLength, uint64_t valueStart, uint64_t valueLength,
            AttributeKind) {
          const QString name = QString::fromUtf16(a + nameStart, qsizetype(nameLength)).toLower();
          const QString value =
              valueStart == NotFound ? QString(QLatin1String("")) : QString::fromUtf16(a + valueStart, qsizetype(valueLength));
          // The first source attribute in the tag wins, whether src or one of the data names that
          // lazy-loading scripts read; data-srcset replaces an earlier srcset.
          if (!haveSource && (name == u"src" || name == u"data-src" || name == u"data-image" ||
                              name == u"data-lazy-src" || name == u"data-retina-src")) {
            source = value;
            haveSource = true;
          } else if (name == u"srcset" && !haveSet) {
            sourceSet = value;
            haveSet = true;
          } else if (name == u"data-srcset") {
            sourceSet = value;
            haveSet = true;
          } else if (name == u"title") {
            title = value;
          } else if (name == u"alt") {
            alt = value;
          }
          return haveSource && haveSet;
        });
    if (!haveSource) {
      if (!haveSet) return;
      // Without a source the first candidate of the set is used, cut at the nearest separator:
      // "a.png 1x, b.png 2x" has a space at 5 and a comma at 8, which gives "a.png".
      qsizetype cut = sourceSet.size();
      for (const char16_t c : {u',', u' ', u'\t', u'\r', u'\n'}) {
        const qsizetype i = sourceSet.indexOf(QChar(c));
        if (i >= 0 && i < cut) cut = i;
      }
      source = sourceSet.left(cut);
    }
    const QString src = decoded(source);
    // SVG data is refused before the option for data images is looked at, so it stays out with
    // that option too.
    if (src.isEmpty() || src.startsWith(u'#') || (src.startsWith(QLatin1String("${")) && src.endsWith(u'}')) ||
        src.startsWith(QLatin1String("data:image/svg"), Qt::CaseInsensitive) ||
        src.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive) ||
        (!(options & HTMLMarkdownDataImages) && src.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))) {
      return;
    }
    const QString description = title.isNull() ? alt : title;
    // Goes to result even inside a link, which is how an image survives when closeLink drops the
    // text. Both arguments are passed to arg together, so a %1 in the description is not taken as
    // a placeholder.
    result += QStringLiteral("![%1](%2)").arg(description.isEmpty() ? QString() : escaped(decoded(description)), src);
    if (linkText && tableDepth == 0) result += u'\n';
  }

  void meta(const char16_t* b, Range tag) {
    const QString name = metaAttributeName(b, tag);
    if (name.isNull()) return;
    bool known = false;
    for (const char* key : {"author", "description", "tags", "keywords", "url"}) {
      if (name.compare(QLatin1String(key), Qt::CaseInsensitive) == 0) known = true;
    }
    if (!known) return;
    const QString content = contentAttributeOfTagCharacters(b, tag);
    if (content.isNull()) return;
    QString value = decoded(content);
    uint64_t lt = 0, gt = 0;
    // The value is already decoded, so tags written as references are seen here too and reduced to
    // plain text. That can give null, in which case no line is added.
    if (countLT(value, &lt, &gt)) value = text::stringByRemovingMultipleFeeds(stringByConvertingHTMLtoPlainText(value));
    else value = text::stringByRemovingMultipleWhiteSpaces(value);
    if (!value.isNull()) addMetadata(QStringLiteral("%1: %2").arg(name, escaped(value)));
  }

  void handle(const MarkupTag& item) {
    const auto& [b, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
    // A self-closing tag counts as opening but not as startTag, so <img/> still writes its image
    // while a self-closed element leaves the depth counters alone.
    const bool opening = tagLength > 2 && b[tagStart + 1] != u'/';
    const bool startTag = opening && b[tagStart + tagLength - 2] != u'/';
    const bool endTag = tagLength > 3 && b[tagStart + 1] == u'/';
    auto depth = [&](int& counter) {
      if (startTag) ++counter;
      else if (counter > 0 && endTag) --counter;
    };
    auto is = [&](const char* upper) { return tagNameIs(b, nameStart, nameLength, upper); };

    // Text comes before the tag's own effect: what stands in front of </code> must reach the code
    // buffer while codeDepth is still above zero.
    if (tagStart > textStart) text(b, textStart, tagStart, kind != TagKindEnd && endTag && is("TITLE"));
    if (kind == TagKindEnd || nameLength == 0 || nameStart == NotFound) return;
    const Range tag{tagStart, tagLength};

    switch (nameLength) {
      case 1:
        if (is("A")) {
          if (opening && !startTag) {
            // "<a name=x/>" is an empty anchor (the book page writes one per
            // chapter): it opens no link, or all text after it would vanish.
          } else if (opening) {
            linkAddress = QString();
            linkTitle = QString();
            linkText = QString();
            linkStart = length();
            enumerateAttributesOfTagCharacters(
                b + tagStart, tagLength,
                [&](const char16_t* a, uint64_t ns, uint64_t nl, uint64_t vs, uint64_t vl, AttributeKind) {
                  const QString name = QString::fromUtf16(a + ns, qsizetype(nl)).toLower();
                  const QString value = vs == NotFound ? QString(QLatin1String("")) : QString::fromUtf16(a + vs, qsizetype(vl));
                  if (name == u"href") linkAddress = value;
                  else if (name == u"name" || name == u"title") linkTitle = value;
                  return false;
                });
          } else if (endTag && linkText) {
            closeLink();
          }
        } else if (is("B")) {
          appendMarkdownStyleIfNecessary(output(), QStringLiteral("**"));
        } else if (is("I")) {
          appendMarkdownStyleIfNecessary(output(), QStringLiteral("*"));
        } else if (is("S")) {
          // The braces here and for u, del and mark are the CriticMarkup signs for deletion,
          // addition and highlight.
          output() += opening ? QStringLiteral("{--") : endTag ? QStringLiteral("--}") : QString();
        } else if (is("U")) {
          output() += opening ? QStringLiteral("{++") : endTag ? QStringLiteral("++}") : QString();
        } else if (is("P")) {
          // Written for the opening and the closing tag, so </p><p> gives the blank line that
          // separates paragraphs.
          result += u'\n';
        }
        break;
      case 2:
        if (is("EM")) {
          appendMarkdownStyleIfNecessary(output(), QStringLiteral("*"));
        } else if (is("DT")) {
          appendMarkdownStyleIfNecessary(output(), QStringLiteral("**"));
        } else if (is("DD")) {
          output() += u'*';
        } else if (is("BR")) {
          if (tableDepth == 0 && !linkText) text::appendLineBreakIfNecessary(result);
        } else if (is("DL")) {
          if (tableDepth == 0 && !linkText) text::appendDoubleLineBreakIfNecessary(result);
        } else if (is("HR")) {
          // The blank line in front matters: in Markdown, --- directly below a line of text makes
          // that text a heading.
          result += QStringLiteral("\n\n---\n\n");
        } else if (b[nameStart] == u'h' || b[nameStart] == u'H') {
          const char16_t digit = b[nameStart + 1];
          if (digit >= u'1' && digit <= u'6') {
            if (opening) {
              headingStart = length();
            } else if (endTag && headingStart != NotFound && headingStart < length()) {
              // The signs go in once the heading has proved not to be empty: <h2>T</h2> becomes a
              // blank line and "## T".
              result.insert(qsizetype(headingStart), QStringLiteral("\n\n") + QString(int(digit - u'0'), u'#') + u' ');
              if (tableDepth == 0) text::appendDoubleLineBreakIfNecessary(result);
              headingStart = NotFound;
            }
          }
        } else if (is("OL") || is("UL")) {
          // The pending item belongs to the list now on top, so its marker is written before a
          // nested list is pushed or this one is popped.
          insertListPrefix(result, lists, itemStart);
          if (tableDepth == 0) text::appendDoubleLineBreakIfNecessary(result);
          if (startTag) {
            lists.push_back(is("OL") ? ListEntry(1) : ListEntry(QStringLiteral("- ")));
          } else if (endTag && tagLength >= 4 && !lists.empty()) {
            lists.pop_back();
          }
          itemStart = NotFound;
        } else if (is("LI")) {
          if (opening && !containsSubstringNoCase(attributeOfTagCharacters(b, tag, "CLASS"), QStringLiteral("hidden"))) {
            insertListPrefix(result, lists, itemStart);
            itemStart = length();
          }
        } else if (is("TR")) {
          if (opening) {
            text::appendLineBreakIfNecessary(result);
          } else if (endTag) {
            result += QStringLiteral("| ");
            text::appendLineBreakIfNecessary(result);
            if (tableSeparator) {
              // Two cells in the first row have collected "|:--: |:--: ", written here with a
              // closing bar; the colons on both sides ask for centred columns.
              result += QStringLiteral("%1| \n").arg(*tableSeparator);
              tableSeparator.reset();
            }
          }
        } else if (is("TH") || is("TD")) {
          if (endTag) {
            result += QStringLiteral(" |");
            if (tableSeparator) *tableSeparator += QStringLiteral("|:--: ");
          }
        }
        break;
      case 3:
        if (is("DFN")) {
          appendMarkdownStyleIfNecessary(output(), QStringLiteral("*"));
        } else if (is("DEL")) {
          output() += opening ? QStringLiteral("{--") : endTag ? QStringLiteral("--}") : QString();
        } else if (is("DIV")) {
          if (tableDepth == 0 && !linkText) text::appendDoubleLineBreakIfNecessary(result);
        } else if (is("PRE")) {
          depth(preDepth);
        } else if (is("IMG")) {
          if (opening) image(b, tagStart, tagLength);
        }
        break;
      case 4:
        if (is("CITE")) {
          appendMarkdownStyleIfNecessary(output(), QStringLiteral("*"));
        } else if (is("MARK")) {
          output() += opening ? QStringLiteral("{==") : endTag ? QStringLiteral("==}") : QString();
        } else if (is("HEAD")) {
          depth(headDepth);
        } else if (is("FORM")) {
          depth(formDepth);
        } else if (is("CODE")) {
          depth(codeDepth);
          // Nested code elements share the buffer until the outermost closes. A single line
          // becomes inline code, two or more a fenced block with blank lines around it.
          if (codeDepth == 0 && codeBuffer) {
            QString code = stringByConvertingStandardEntitiesToCharacters(*codeBuffer);
            code = text::stringByTrimmingWhiteSpaces(code);
            if (text::numberOfLines(code) < 2) result += QStringLiteral("`%1`").arg(code);
            else result += QStringLiteral("\n\n```\n%1\n```\n\n").arg(code);
            codeBuffer.reset();
          }
        } else if (is("META")) {
          if (metadataWanted()) meta(b, tag);
        }
        break;
      case 5:
        if (is("TABLE")) {
          text::appendDoubleLineBreakIfNecessary(result);
          if (startTag) tableSeparator = QString();
          else if (endTag) tableSeparator.reset();
          depth(tableDepth);
        }
        break;
      case 6:
        if (is("STRONG")) appendMarkdownStyleIfNecessary(output(), QStringLiteral("**"));
        break;
      case 10:
        if (is("BLOCKQUOTE")) {
          if (opening) {
            quoteStart = length();
          } else if (endTag && quoteStart != NotFound) {
            if (quoteStart < length()) {
              // Each line break in the quoted part gets a > after it, and the first line gets one
              // in front: lines a and b become ">a" and ">b".
              QString quoted = result.mid(qsizetype(quoteStart));
              quoted.replace(u'\n', QStringLiteral("\n>"));
              result.truncate(qsizetype(quoteStart));
              result += u'>' + quoted;
            }
            quoteStart = NotFound;
          }
        }
        break;
      default:
        break;
    }
  }
};

}  // namespace

// Takes out whole elements with their content, not just the tags, because the last argument is
// true. The conversion below does not call this itself, so a caller who wants it runs it first.
QString stringByPreprocessingHTMLForConversion(const QString& html) {
  return stripTagsUsingHandler(
      html,
      [](const MarkupTag& item) {
        if (item.kind != TagKindTag) return true;
        for (const char* name : {"SVG", "NAV", "FORM", "ASIDE", "FOOTER", "BUTTON", "A-LOGIN", "NOSCRIPT"}) {
          if (tagNameIs(item.buffer, item.nameStart, item.nameLength, name)) return true;
        }
        const Range tag{item.tagStart, item.tagLength};
        return isHiddenTag(item.buffer, tag, Range{item.nameStart, item.nameLength}) || isHiddenStyle(item.buffer, tag);
      },
      true);
}

QString stringByConvertingHTMLtoMarkdownUsingBaseURL(const QString& html, const web::URL& baseURL, uint32_t options) {
  Converter c;
  c.options = options & 0xFFFF;
  // The page's own base is used when the caller gives none that is valid. Links are resolved
  // against it before the conversion starts, because the converter writes addresses as it finds
  // them.
  c.base = baseURL.isValid() ? baseURL : htmlBaseURL(html);
  QString page = html;
  if (c.base.isValid() && web::isDownloadableURL(c.base)) page = resolveLinksUsingBaseURL(page, c.base);
  c.result.reserve(page.size());
  parseXmlWithHandler(page, [&](const MarkupTag& tag) {
    c.handle(tag);
    return false;
  });
  // This line break and the one added with the metadata form a blank line between metadata and
  // text; runs of three or more breaks are then shortened to two.
  QString out = c.result;
  out.prepend(u'\n');
  if (c.metadataWanted() && !c.metadata.isEmpty()) {
    out.prepend(u'\n');
    out.prepend(c.metadata.join(u'\n'));
  }
  while (out.contains(QLatin1String("\n\n\n"))) out.replace(QLatin1String("\n\n\n"), QLatin1String("\n\n"));
  return out;
}

}  // namespace orvix::formats
