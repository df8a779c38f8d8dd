// Text of "key  value" lines with "#" comment lines (the robot's
// configuration file, robots.txt rules), and reading typed values from text.
//
// Lines end at U+0003, LF, FF, CR, U+2028, U+2029, U+FFFC and U+FEFF (not
// at U+000B or U+0085); a CR LF pair makes an empty line, which is dropped.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "services/bool_value.h"

namespace orvix::text {

// The meaningful lines, trimmed of white characters (whiteCharacterSetRep)
// at both ends: empty lines, lines that start with "#" after their leading
// white characters, and lines of a single character are dropped.
QStringList configLines(const QString& s);
// The value of line for key: the key (ignoring case) must start the line,
// be shorter than it and be followed by a white character; the value is the
// rest, trimmed of platform white space, or nil when nothing is left.
QString configValueForKey(const QString& line, const QString& key);
// Index of the first word equal to s ignoring case, or NotFound.
uint64_t typedValueForKeys(const QString& s, const QStringList& words);
// The system's one rule for reading a Boolean from text (it lives with the
// services, below this library, so that every reader shares it): YES when
// the text starts with a non-zero integer (leading white space and one sign
// allowed), or is "on", "yes" or "true" ignoring case.
using services::boolValue;
// YES when the text is one of "on", "no", "yes", "off", "true", "false"
// ignoring case.
bool hasBoolValue(const QString& s);

}  // namespace orvix::text
