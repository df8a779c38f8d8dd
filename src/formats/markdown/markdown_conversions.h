// Conversions between plain characters and Markdown and within Markdown:
// backslash escaping and unescaping, quoting, forced line breaks and
// paragraphs, display-math delimiters, placeholders, a title proposal and the
// page-head snippets a Markdown preview needs for math, diagrams and code
// colouring.
//
//   stringByConvertingCharactersToMarkdown(u"1. a*b"_s)   // "1\. a\*b"
//   stringByConvertingMarkdownToCharacters(u"\\*a\\*"_s)  // "*a*"
//
// String results: null for a null receiver, the receiver itself (shared
// data) where nothing changed. The head snippets refer to local files:
// MathJax is the system's (Debian's libjs-mathjax), Prism and Mermaid are
// shipped in the Markdown resource folder (share/orvixvesmor/Markdown). Only
// Mermaid's web form links a public host, one release checked by its hash.
#pragma once

#include <QMap>
#include <QString>
#include <cstdint>

namespace orvix::formats {

enum MarkdownEscapeOptions : uint32_t {
  MarkdownEscapeColon = 1,      // ':' takes part
  MarkdownEscapeWikiLinks = 2,  // "[[...]]" copied verbatim (escaping only)
};

QString stringByConvertingCharactersToMarkdownUsingOptions(const QString& s, uint32_t options);
inline QString stringByConvertingCharactersToMarkdown(const QString& s) {
  return stringByConvertingCharactersToMarkdownUsingOptions(s, 0);
}
QString stringByConvertingMarkdownToCharactersUsingOptions(const QString& s, uint32_t options);
inline QString stringByConvertingMarkdownToCharacters(const QString& s) {
  return stringByConvertingMarkdownToCharactersUsingOptions(s, 0);
}

QString stringByQuotingMarkdown(const QString& s);
QString _stringByConvertingMarkdownLineBreaks(const QString& s, bool paragraphs);
inline QString stringByForcingMarkdownLineBreaks(const QString& s) { return _stringByConvertingMarkdownLineBreaks(s, false); }
inline QString stringByForcingMarkdownParagraphs(const QString& s) { return _stringByConvertingMarkdownLineBreaks(s, true); }
QString stringByConvertingHTMLMathJAXToMarkdown(const QString& s);
// "[%name]" and "[%name%]" (name without regard to case) become the values.
QString stringByReplacingMarkdownPlaceholders(const QString& s, const QMap<QString, QString>& placeholders);
// The first heading's text after the metadata block, or "".
QString suggestedTitle(const QString& s);

enum MarkdownHeaderOptions : uint32_t {
  MarkdownHeaderMathJax = 0x01,          // the system's MathJax, loaded from its file
  MarkdownHeaderMathJaxEmbedded = 0x02,  // its loader embedded; the rest from its folder
  MarkdownHeaderPrismFiles = 0x04,
  MarkdownHeaderPrismEmbedded = 0x08,
  MarkdownHeaderMermaid = 0x10,          // a pinned Mermaid from its public host, checked by its hash
  MarkdownHeaderMermaidEmbedded = 0x20,  // the shipped "mermaid.js" of the resource folder embedded
};

// The HTML to place in a page's head; null for 0.
QString markdownHeaderWithOptions(uint32_t options);

// The folder of "prism.js", "prism.css" and "mermaid.js": share/orvixvesmor/Markdown
// above the program (platform/install_layout.h), else under the install prefix. Tests point
// it elsewhere (start-up only; a null path restores the default).
QString markdownResourceFolder();
void setMarkdownResourceFolder(const QString& folder);

// The folder of MathJax 2's "MathJax.js" with its "config", "jax",
// "extensions" and "fonts": /usr/share/javascript/mathjax. Tests point it
// elsewhere (start-up only; a null path restores the default).
QString markdownMathJaxFolder();
void setMarkdownMathJaxFolder(const QString& folder);

}  // namespace orvix::formats
