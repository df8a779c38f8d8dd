// Pages that stand for an error: "not found" and "forbidden" answers that a
// server sends as an ordinary page, and "slow down" pages of sites that
// limit how often a page may be loaded. The robot drops the first and does
// not index the second. Pure functions of their arguments; nil arguments
// count as empty.
#pragma once

#include <QString>

namespace orvix::formats {

bool isErrorPageTitle(const QString& title, const QString& text, const QString& url);
// The title is not looked at.
bool exceededPageLoadFrequencyTitle(const QString& title, const QString& text);

}  // namespace orvix::formats
