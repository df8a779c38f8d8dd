// Attributed strings for labels and links, built from a plain string with a
// font, a colour, underline and strike-through (the attribute model of
// src/text/attributed). A font or colour that is missing is left out; the
// link builder's attributes form one list (font, colour, underline, link,
// background) that ends at the first missing value.
#pragma once

#include <QFont>
#include <QString>
#include <QUrl>
#include <optional>

#include "text/attributed/attributed_string.h"
#include "ui/imaging/colors.h"
#include "ui/widgets/string_drawing.h"

namespace orvix::ui {

// The colour of a strike-through line (the foreground at half alpha).
inline const QString StrikethroughColorAttributeName = QStringLiteral("strikethroughColor");

text::Font textFont(const QFont& font);
text::Color textColor(const Color& color);

// Underline style (0 or 1), font, foreground colour.
text::AttributedString asAttributedString(const QString& string, const std::optional<QFont>& font, const Color& color,
                                          bool underlined);
// Paragraph style with the line-break mode (no tightening), underline,
// strike-through, font, colour; with strike-through also its colour.
text::AttributedString attributedStringByTruncating(const QString& string, LineBreakMode mode,
                                                    const std::optional<QFont>& font, const Color& color,
                                                    bool underlined, bool strikethrough = false);
// The small system font, the link colour, underline, the link and the
// background colour (left out when invalid).
text::AttributedString asAttributedLink(const QString& string, const QUrl& link, const Color& background = Color());
// The string linked to itself.
text::AttributedString asAttributedLinkWithBackgroundColor(const QString& string, const Color& background);

}  // namespace orvix::ui
