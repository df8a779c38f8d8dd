// The system's one rule for reading a Boolean from text: the string values
// of dictionaries and keyed records read through it.
//
// YES when the text starts with a non-zero integer (leading white space and
// newlines and one sign allowed: "1", "-3", " 42", "7 days"), or when the
// whole text is "on", "yes" or "true" in any letter case. Everything else is
// NO: "no", "off", "false", "0", "y", "t", "enabled" and the empty text.
//
// The defaults store (defaults.h) reads its strings as the platform's
// defaults do, and the robot's configuration lines keep their own
// first-letter rule (robot_configuration.h).
#pragma once

#include <QString>

namespace orvix::services {

bool boolValue(const QString& s);

}  // namespace orvix::services
