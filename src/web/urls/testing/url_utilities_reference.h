// Plain reference forms of the canonical-key rules (tests only).
#pragma once

#include <QString>
#include <cstdint>

#include "web/urls/url_utilities.h"

namespace orvix::web::reference {

// Decodes percent escapes in place and returns the new count. Full mode
// decodes every escape below 0x80; standard mode only tab, line feed,
// carriage return, blank, "$%&'+/:;=@~", and "?" when the buffer holds no
// literal "?". Buffers shorter than 3 units are left alone.
uint64_t convertPercentEscapesOfURL(char16_t* buffer, uint64_t count, bool standard);
QString stringByReplacingStandardPercentEscapesOfURL(const QString& string);

// The text before the first "#", except for hash-bang addresses ("#!x").
QString stringURLWithoutAnchor(const QString& string);
// Doubled slashes removed before the parameters (not after the scheme's
// colon) and trailing "/." and "/.." dropped; "file:///" strings unchanged.
QString standardizedStringURL(const QString& string);
// Session-identifier parameters removed, rule by rule, until none is left.
QString stringURLByRemovingSessionIDs(const QString& string);
// The "utm_" parameters removed.
QString stringURLByRemovingAnalytics(const QString& string);
// Every counting occurrence of the parameter `name` (ending in "=") removed.
QString stringURLByRemovingQueryParam(const QString& string, const QString& name);
// Parameters without a value removed ("?a=&b=1" → "?b=1").
QString stringURLByRemovingEmptyParams(const QString& string);
// A trailing "/index.html" (and its kin) cut off.
QString stringURLByRemovingIndexPages(const QString& string);

QString simplifiedStringURL(const QString& string);
QString simplifiedStringURLByRemovingSessionIDs(const QString& string, const URLSimplification& remove);

// Forum topic and thread pages ("viewtopic.php" …, or "name-t-123.html").
bool stringURLIsTopicOrThread(const QString& string);

// Feed links repaired for the web engine: "feed:http:…" and
// "feed:https:…" lose "feed:", any other "feed:" becomes "http:".
QString WebKitStringURL(const QString& string);
// Like WebKitStringURL for wrapped web addresses; a host written right after
// "feed:" gets "http://" in place of "feed:"; "feed:/…" stays.
QString validFeedStringURL(const QString& string);

// Equal after anchor removal, standard form and trailing "/" removal,
// ignoring case; a nil side is unequal.
bool isEqualToStringURL(const QString& string, const QString& other);

// The URL forms of these rules (file URLs give their standardised path) are
// in url_construction.h.

}  // namespace orvix::web::reference
