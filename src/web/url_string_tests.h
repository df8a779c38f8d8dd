// Tests of URL strings by their text alone.
#pragma once

#include <QString>

namespace orvix::web {

// YES for a "mailto:" string (any case) longer than 11 characters, or for a
// text that looks like a bare address: an ASCII local part of letters,
// digits, "-", "." and "_" ending in a letter or digit, "@", a domain that
// starts with a letter or digit and has a dot followed by a letter, and a
// last label (up to an optional "?" query) shorter than 14 characters.
bool isMailStringURL(const QString& s);

}  // namespace orvix::web
