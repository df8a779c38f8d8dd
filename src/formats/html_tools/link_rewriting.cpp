/*
 * Rewrites the addresses and texts of links in a page and turns whole pages into other forms, such
 * as single files, notes or the plain text of a TINDERBOX document. convertLinksUsingHandler does
 * the address work: it finds the link attribute of a tag, offers the normalized address to a
 * handler and writes the answer back; resolving and flattening are handlers run through it.
 * Renaming has its own pass, which holds back the content of a link until its closing tag. The
 * note and single-file forms only combine strippers from html_cleanup, where order and options
 * matter.
 */
#include "formats/html_tools/link_rewriting.h"

#include "formats/entity_conversion.h"
#include "formats/html/page_metadata.h"
#include "formats/html/tag_stripping.h"
#include "formats/html_tools/html_cleanup.h"
#include "formats/markup_output.h"
#include "formats/link_normalization.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"

namespace orvix::formats {

using detail::appendUnits;
using detail::nameEquals;

namespace {

// Copies the tag with every occurrence of raw inside its attribute values
// replaced by replacement; names and the text between values are copied as
// they are.
void appendTagReplacingInValues(QString& out, const char16_t* u, uint64_t tagStart, uint64_t tagLength,
                                const QString& raw, const QString& replacement) {
  const char16_t* tag = u + tagStart;
  // Offset in the tag up to which it has been written. A changed value first writes what lies
  // between, so everything untouched goes out unit for unit.
  uint64_t copied = 0;
  enumerateAttributesOfTagCharacters(tag, tagLength,
                                     [&](const char16_t*, uint64_t, uint64_t, uint64_t vs, uint64_t vl, AttributeKind) {
                                       // A value shorter than the text sought cannot contain it,
                                       // which saves building a string for it.
                                       if (vs == NotFound || vl < uint64_t(raw.size())) return false;
                                       QString value(reinterpret_cast<const QChar*>(tag + vs), qsizetype(vl));
                                       if (!value.contains(raw)) return false;
                                       appendUnits(out, tag, copied, vs - copied);
                                       value.replace(raw, replacement);
                                       out.append(value);
                                       copied = vs + vl;
                                       return false;
                                     });
  // Writes the rest behind the last changed value, or the whole tag if nothing matched.
  appendUnits(out, tag, copied, tagLength - copied);
}

bool isTemplateAddress(const QString& a) { return a.startsWith(QLatin1String("${")) && a.endsWith(u'}'); }

bool isOpeningA(const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart, uint64_t tagLength) {
  return nameEquals(u, nameStart, nameLength, "A") && tagLength > 2 && detail::isOpenTag(u, tagStart, tagLength);
}

}  // namespace

// The attribute that holds the address of a tag, in capitals, or null for a tag that has none.
// Switching on the length first keeps the name comparisons few, as this runs for each tag. The
// results are string literals, so a handler may keep the pointer.
const char* linkAttributeOfTag(const char16_t* u, uint64_t nameStart, uint64_t nameLength) {
  switch (nameLength) {
    case 1:
      return nameEquals(u, nameStart, nameLength, "A") ? "HREF" : nullptr;
    case 3:
      return nameEquals(u, nameStart, nameLength, "IMG") ? "SRC" : nullptr;
    case 4:
      return nameEquals(u, nameStart, nameLength, "AREA") || nameEquals(u, nameStart, nameLength, "LINK") ? "HREF"
                                                                                                          : nullptr;
    case 5:
      return nameEquals(u, nameStart, nameLength, "AUDIO") || nameEquals(u, nameStart, nameLength, "FRAME") ||
                     nameEquals(u, nameStart, nameLength, "TRACK") || nameEquals(u, nameStart, nameLength, "VIDEO") ||
                     nameEquals(u, nameStart, nameLength, "EMBED")
                 ? "SRC"
                 : nullptr;
    case 6:
      if (nameEquals(u, nameStart, nameLength, "OBJECT")) return "DATA";
      return nameEquals(u, nameStart, nameLength, "IFRAME") || nameEquals(u, nameStart, nameLength, "SOURCE") ||
                     nameEquals(u, nameStart, nameLength, "SCRIPT")
                 ? "SRC"
                 : nullptr;
    case 8:
      return nameEquals(u, nameStart, nameLength, "A-SCRIPT") ? "SRC" : nullptr;
    default:
      return nullptr;
  }
}

// The handler sees the normalized address and answers with the new one. A null answer, or the
// address itself, leaves the tag exactly as written.
QString convertLinksUsingHandler(const QString& s, LinkConversionHandler handler, bool replacePercentEscapes) {
  if (!handler || s.isEmpty()) return s;
  QString out;
  out.reserve(s.size());
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    appendUnits(out, u, textStart, tagStart - textStart);
    // The scanner reports script start tags under kinds of their own; without them the SRC of a
    // SCRIPT would not be offered.
    const bool tagKind = kind == TagKindTag || kind == TagKindScript || kind == TagKindScriptOpen;
    const char* attribute = tagKind && nameLength ? linkAttributeOfTag(u, nameStart, nameLength) : nullptr;
    if (attribute) {
      // Both forms are needed: the raw one to find the value again in the tag, the normalized one
      // for the handler.
      const QString raw = attributeOfTagCharacters(u, Range{tagStart, tagLength}, attribute);
      const QString address = raw.isEmpty() ? QString() : normalizedStringURL(raw, replacePercentEscapes);
      if (!address.isNull()) {
        const QString answer = handler(u, nameStart, nameLength, tagStart, tagLength, attribute, address);
        // Compared with the normalized address, not the raw one. A handler that returns what it
        // was given thus does not change the spelling in the page.
        if (!answer.isNull() && answer != address) {
          // The answer is plain text and goes into markup, so its special characters are written
          // as entities.
          appendTagReplacingInValues(out, u, tagStart, tagLength, raw,
                                     stringByConvertingCharactersToStandardEntities(answer));
          return false;
        }
      }
    }
    appendUnits(out, u, tagStart, tagLength);
    return false;
  });
  return out;
}

QString resolveLinksUsingBaseURL(const QString& s, const web::URL& base) {
  if (base.isNull()) return s;
  const bool fileBase = base.isFileURL();
  return convertLinksUsingHandler(
      s,
      [&](const char16_t*, uint64_t, uint64_t, uint64_t, uint64_t, const char*, const QString& address) -> QString {
        // A link within the page and a template such as "${u}" have nothing to resolve; null
        // leaves them as they are.
        if (address.isEmpty() || address.startsWith(u'#') || isTemplateAddress(address)) return QString();
        // Against a file base the fragment is kept: resolved apart, so that
        // it stays a fragment and is not escaped into the path.
        QString link = address, fragment;
        // For a file base "guide.html#top" splits into "guide.html" and "#top", and the fragment
        // is put back after resolving. For any other base hash stays -1 and the address is
        // resolved whole, as is one whose fragment begins with "#!".
        const qsizetype hash = fileBase ? address.indexOf(u'#') : -1;
        if (hash > 0 && !address.mid(hash).startsWith(QLatin1String("#!"))) {
          link = address.left(hash);
          fragment = address.mid(hash);
        }
        const web::URL url = web::URLRelativeTo(base, link, !fileBase);
        // An address that does not resolve, or resolves to something neither downloadable nor a
        // file, stays as written.
        if (url.isNull() || !(web::isDownloadableURL(url) || url.isFileURL())) return QString();
        return url.absoluteString() + fragment;
      },
      false);
}

QString flattenLinksUsingBaseURL(const QString& s, const web::URL& base, const QString& prefix) {
  if (base.isNull()) return s;
  const bool fileBase = base.isFileURL();
  return convertLinksUsingHandler(
      s,
      [&](const char16_t*, uint64_t, uint64_t, uint64_t, uint64_t, const char*, const QString& address) -> QString {
        const web::URL url = web::URLRelativeTo(base, address, !fileBase);
        if (url.isNull() || !(web::isDownloadableURL(url) || url.isFileURL())) return QString();
        // Only the last path component survives: "img/a.png" with the prefix "files/" becomes
        // "files/a.png". Two links whose files share a name in different folders end up with the
        // same address.
        const QString name = url.lastPathComponent();
        return prefix.isEmpty() ? name : prefix + name;
      },
      false);
}

QString renameLinksUsingHandler(const QString& s, LinkRenameHandler handler, bool replacePercentEscapes) {
  if (!handler || s.isEmpty()) return s;
  // linkText doubles as the state: null means no link is open and output goes to out; otherwise it
  // collects the content of the open link until the handler can be asked.
  QString out, linkText, address;
  out.reserve(s.size());
  uint64_t aNameStart = 0, aTagStart = 0, aTagLength = 0;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    QString& target = linkText.isNull() ? out : linkText;
    appendUnits(target, u, textStart, tagStart - textStart);
    if (kind == TagKindEnd) {
      // Its opening tag was written when it was met, so only the content is still owed.
      if (!linkText.isNull()) out.append(linkText);  // a link never closed keeps its content
      return false;
    }
    if (kind == TagKindTag && isOpeningA(u, nameStart, nameLength, tagStart, tagLength)) {
      const QString raw = attributeOfTagCharacters(u, Range{tagStart, tagLength}, "HREF");
      const QString href = raw.isNull() ? QString() : normalizedStringURL(raw, replacePercentEscapes);
      if (!href.isNull()) {
        // The outer link ends here without its handler being asked: its content so far goes out
        // unchanged and the inner link takes its place.
        if (!linkText.isNull()) out.append(linkText);  // an A opened inside an open link
        address = href;
        // Empty but not null: a link is open and has no content yet.
        linkText = QStringLiteral("");
        // Kept because the handler is asked at the closing tag but is given the position of the
        // opening one. Its name is always A, hence the length 1 in the call.
        aNameStart = nameStart;
        aTagStart = tagStart;
        aTagLength = tagLength;
        appendUnits(out, u, tagStart, tagLength);
        return false;
      }
    }
    if (kind == TagKindTag && !linkText.isNull() && nameEquals(u, nameStart, nameLength, "A") && tagLength > 3 &&
        u[tagStart + 1] == u'/') {
      // Tags are stripped before entities are decoded. The other way round, an escaped "&lt;b&gt;"
      // in the text would turn into a tag and be lost.
      const QString plain = stringByConvertingEntitiesToCharacters(stripTags(linkText)).trimmed();
      const QString answer = handler(u, aNameStart, 1, aTagStart, aTagLength, plain, address);
      // An empty or unchanged answer keeps the content with its inner markup. Any other answer
      // replaces it, so a B or IMG inside the link is gone.
      if (answer.isEmpty() || answer == plain) out.append(linkText);
      else out.append(stringByConvertingCharactersToStandardEntities(answer));
      linkText = QString();
      address = QString();
      appendUnits(out, u, tagStart, tagLength);
      return false;
    }
    appendUnits(linkText.isNull() ? out : linkText, u, tagStart, tagLength);
    return false;
  });
  return out;
}

// Collects the text inside TEXT elements and inside ATTRIBUTE elements named "Name", one line for
// each, and drops all tags. brokenOff may be null; it is cleared first, so empty input reports
// false.
QString stripTinderBoxDocument(const QString& s, bool* brokenOff) {
  QString out;
  if (brokenOff) *brokenOff = false;
  if (s.isEmpty()) return out;
  uint64_t nameDepth = 0, textDepth = 0;
  bool rootOpen = false, cut = false;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    // Taken before the tag takes effect, so the text in front of a closing tag still belongs to
    // the note.
    const bool inNote = nameDepth > 0 || textDepth > 0;
    if (kind == TagKindEnd) {
      // The data ends: a "<" left in the last run began a tag that never
      // ended ("</te" of a cut file), which is no text. A note still open
      // or a document not closed broke off.
      uint64_t end = tagStart;
      // With "abc</te" at the end of an open note, "abc" is kept and the data counts as cut. The
      // search also runs outside a note, where it can only set the flag.
      for (uint64_t k = textStart; k < tagStart; ++k) {
        if (u[k] == u'<') {
          end = k;
          cut = true;
          break;
        }
      }
      if (inNote) {
        appendUnits(out, u, textStart, end - textStart);
        // Gives a note that broke off the line end its closing tag would have written, unless one
        // is there already.
        if (!out.isEmpty() && out.back() != u'\n') out.append(u'\n');
      }
      cut = cut || inNote || rootOpen;
      return false;
    }
    if (inNote) appendUnits(out, u, textStart, tagStart - textStart);
    if (kind == TagKindSection) {
      // A CDATA section in a note: its characters as they stand. The text
      // is read with its entities decoded, so its "&" becomes "&amp;".
      static constexpr char16_t kCDATA[] = u"<![CDATA[";
      // The opening is 9 units long. Sections outside a note, and those of another kind, are
      // dropped whole.
      if (!inNote || tagLength < 9 || QStringView(u + tagStart, 9) != QStringView(kCDATA, 9)) return false;
      uint64_t bodyEnd = tagStart + tagLength;
      // Takes off "]]>" or a shorter "]>". For "<![CDATA[a&b]]>" the end moves back by 3 and
      // leaves "a&b", written as "a&amp;b"; the 11 is the opening plus the shortest end.
      if (tagLength >= 11 && u[bodyEnd - 1] == u'>' && u[bodyEnd - 2] == u']') {
        bodyEnd -= u[bodyEnd - 3] == u']' && bodyEnd - 3 >= tagStart + 9 ? 3 : 2;
      } else {
        cut = true;  // the data ends inside the section: the "]" of an end it did not reach is no text
        while (bodyEnd > tagStart + 9 && u[bodyEnd - 1] == u']' && tagStart + tagLength - bodyEnd < 2) --bodyEnd;
      }
      for (uint64_t k = tagStart + 9; k < bodyEnd; ++k) {
        if (u[k] == u'&') out.append(QLatin1String("&amp;"));
        else out.append(QChar(u[k]));
      }
      return false;
    }
    if (kind != TagKindTag || nameLength == 0) return false;
    uint64_t* counter = nullptr;
    if (nameEquals(u, nameStart, nameLength, "TINDERBOX")) {
      // Remembers whether the document element is still open when the data ends. Data without a
      // TINDERBOX element is not reported as broken off on that account.
      if (detail::isOpenTag(u, tagStart, tagLength)) rootOpen = true;
      else if (u[tagStart + 1] == u'/') rootOpen = false;
      return false;
    }
    if (nameEquals(u, nameStart, nameLength, "ATTRIBUTE")) {
      if (detail::isOpenTag(u, tagStart, tagLength)) {
        // Other attributes of a note open nothing, so their content stays out of the result.
        if (attributeOfTagCharacters(u, Range{tagStart, tagLength}, "NAME")
                .compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0)
          ++nameDepth;
        return false;
      }
      counter = &nameDepth;
    } else if (nameEquals(u, nameStart, nameLength, "TEXT")) {
      if (detail::isOpenTag(u, tagStart, tagLength)) {
        ++textDepth;
        return false;
      }
      counter = &textDepth;
    }
    // Shared by both elements. The depth must be above zero, since a stray end tag would otherwise
    // wrap the unsigned counter and turn all further text into note text.
    if (counter && *counter > 0 && tagLength > 3 &&
        (u[tagStart + 1] == u'/' || u[tagStart + tagLength - 2] == u'/')) {
      // Only the outermost end closes the line, so nested elements of one kind share it.
      if (--*counter == 0) out.append(u'\n');
    }
    return false;
  });
  if (brokenOff) *brokenOff = cut;
  return out;
}

QString singleFile(const QString& s) {
  // Runs from the inside out. Scripts are stripped last, so that pass also sees whatever the
  // earlier removals have left or joined together.
  return stripScripts(stripHtmlMetaRefresh(stripForClipping(s)), StripAllScripts);
}

QString formattedNote(const QString& s) { return formattedNoteByStrippingScripts(s, StripAllScripts, 0); }

QString formattedNoteByStrippingScripts(const QString& s, uint16_t scripts, uint16_t styles) {
  return stripObjectsAndLinks(s, {.styles = styles, .scripts = scripts, .formattedNote = true});
}

bool isFormattedNote(const QString& s) {
  // The META entry must have content; an entry with an empty value does not make a page a note.
  return !htmlMetaAttributeWithName(s, QStringLiteral("VX:isEditableNote")).isEmpty();
}

// Gives a width of 100% to TABLE tags that have attributes but no width among them, after the page
// has become a formatted note.
QString formattedNoteByAdjustingTables(const QString& s) {
  QString note = formattedNote(s);
  const QLatin1String table("<table ");
  qsizetype at = note.indexOf(table);
  while (at >= 0) {
    // Points at the space behind the tag name, so the search for " width=" also finds it as the
    // first attribute, and an insertion here lands in front of the others.
    const qsizetype p = at + 6;
    const qsizetype close = note.indexOf(u'>', p);
    const qsizetype width = note.indexOf(QLatin1String(" width="), p);
    // A width found behind the closing ">" belongs to something later, so this table still needs
    // one.
    if (width < 0 || (close >= 0 && width > close)) note.insert(p, QLatin1String(" width=\"100%\""));
    // Going on from p, which lies behind this "<table", keeps the loop from finding the same tag
    // again, with or without an insertion.
    at = note.indexOf(table, p);
  }
  return note;
}

}  // namespace orvix::formats
