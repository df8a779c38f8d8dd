// Sections of a Markdown text, cut at its headings ('#' lines and Setext
// headings, never inside a fence of three backticks), and the display title
// and identifier (anchor name) of a heading.
//
//   markdownSections(u"Intro\n# A\ntext\n"_s)  // ("", 0, "Intro\n"), ("# A\n", 1, "# A\ntext\n")
//   identifierOfMarkdownSection(u"## Hello, World!"_s)  // "helloworld"
//
// Pure functions; any thread.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

#include "platform/types.h"

namespace orvix::formats {

struct MarkdownSection {
  QString section;   // the heading line with its terminator; "" before the first heading
  uint64_t line = 0; // the heading line's index; 0 before the first heading
  QString string;    // from the heading line to the next heading line or the end
};

QList<MarkdownSection> markdownSections(const QString& s);
// The heading line that holds the range's location, white space collapsed;
// null when that line is no heading of more than 3 characters.
QString markdownSectionInRange(const QString& s, Range range);
QString _preprocessMarkdownSection(const QString& s);
QString titleOfMarkdownSection(const QString& s);
QString identifierOfMarkdownSection(const QString& s);

}  // namespace orvix::formats
