// The ICU patterns shared by the link detector and the scheme-link scanner,
// each compiled once per process (function-local statics) and run with the
// time and stack limits of SharedRegex.
#pragma once

#include "text/regex_support.h"

namespace orvix::formats {

// E-mail addresses, optionally after "mailto:"; case-insensitive.
const text::SharedRegex& emailAddressPattern();
// Scheme URLs ("scheme://…", "mailto:…"), "www." hosts and e-mail addresses.
const text::SharedRegex& plainTextLinkPattern();

}  // namespace orvix::formats
