/*
 * Rebuilds attributed text into flowing paragraphs, or cleans it of special characters.
 * Reformatting takes the text line by line, collapses spaces and attachments, drops lines without
 * content and chooses a separator from the size, weight and spacing of neighbouring lines.
 * Cleaning works on a copy through whole-text replacements whose order matters.
 */
#include "text/attributed/attributed_reformatting.h"

#include "text/attributed/attributed_editing.h"
#include "text/attributed/attributed_reading.h"
#include "text/character_tables.h"

namespace orvix::text {

bool trimForReformatting(AttributedString& line) {
  if (line.isEmpty()) return false;
  const uint8_t* space = spaceCharacterSetRep();
  const uint8_t* white = whiteCharacterSetRep();
  auto inRun = [space](char16_t c) { return c == AttachmentCharacter || characterIsMember(space, c); };
  EditingBatch batch(line);
  // The length is read anew on each pass because replacements shorten the line. The new blank sits
  // at i, so the next pass starts behind it.
  for (uint64_t i = 0; i < line.length(); ++i) {
    if (!inRun(line.string().at(static_cast<qsizetype>(i)).unicode())) continue;
    uint64_t end = i;
    while (end < line.length() && inRun(line.string().at(static_cast<qsizetype>(end)).unicode())) ++end;
    line.replaceCharacters(makeRange(i, end - i), QStringLiteral(" "));
  }
  for (QChar c : line.string()) {
    if (c.unicode() != AttachmentCharacter && !characterIsMember(white, c.unicode())) return true;
  }
  return false;
}

AttributedString reformattedAttributedString(const AttributedString& s, const QString& remove) {
  AttributedString result;
  result.beginEditing();
  bool written = false;
  bool previousEndedParagraph = false;
  bool dropped = false;
  double previousSize = 0;
  bool previousBold = false;
  for (AttributedString line : lines(s)) {
    if (!remove.isEmpty()) removeCharactersOfString(line, remove);
    // A dropped line leaves its mark for the next one kept, which then starts after a blank line.
    // Before the first written line it has no effect.
    if (!trimForReformatting(line)) {
      dropped = true;
      continue;
    }
    const uint64_t lineLength = line.length();
    const Attributes& first = line.attributesAtIndex(0);
    const Font* font = attributeValue<Font>(first, FontAttributeName);
    const double size = font ? font->pointSize : 0;
    const bool bold = font && font->isBold();
    const ParagraphStyle* style = attributeValue<ParagraphStyle>(first, ParagraphStyleAttributeName);
    const double spacing = style ? style->paragraphSpacing : 0;
    ParagraphStyle flat = style ? *style : ParagraphStyle::defaultParagraphStyle();
    flat.paragraphSpacing = 0;
    flat.paragraphSpacingBefore = 0;
    line.addAttribute(ParagraphStyleAttributeName, flat, makeRange(0, line.length()));

    if (written) {
      QString separator;
      if (previousEndedParagraph || dropped) separator = QStringLiteral("\n\n");
      else if (size == previousSize && bold == previousBold) separator = QStringLiteral(" ");
      else if (size < previousSize + 2) separator = QStringLiteral("\n");
      else separator = QStringLiteral("\n\n");
      result.append(separator);
    }
    bool endsParagraph = spacing > 1;
    if (!endsParagraph && lineLength > 120)
      endsParagraph = line.string().at(static_cast<qsizetype>(lineLength - 1)).unicode() != 0x2028;

    // Removes the line's own line end, so that the separators alone decide the breaks.
    trimWhiteSpaces(line);
    result.append(line);
    written = true;
    dropped = false;
    previousEndedParagraph = endsParagraph;
    previousSize = size;
    previousBold = bold;
  }
  result.fixAttributes(makeRange(0, result.length()));
  result.endEditing();
  return result;
}

AttributedString cleanedAttributedString(const AttributedString& s, bool doubleNewlines) {
  AttributedString result = s;
  EditingBatch batch(result);
  result.removeAttribute(ParagraphStyleAttributeName, makeRange(0, result.length()));
  // The char16_t counter wraps from 0xFFFF to 0, which ends the loop. U+FFFC lies in the range, so
  // attachment characters become "*" too.
  for (char16_t special = 0xFFF9; special != 0; ++special) {  // U+FFF9 … U+FFFF
    replaceString(result, QString(QChar(special)), QStringLiteral("*"));
  }
  // This comes before the doubling, so that former U+2028 breaks are doubled as well.
  replaceString(result, QString(QChar(0x2028)), QStringLiteral("\n"));
  if (doubleNewlines) replaceString(result, QStringLiteral("\n"), QStringLiteral("\n\n"));
  return result;
}

}  // namespace orvix::text
