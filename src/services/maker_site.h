// The maker's web site, as this installation names it.
//
// One setting names it: "MakerDomain" in the standard defaults (a plain
// host name such as "example.com"). The program's own build leaves it
// empty, and then nothing reaches out to a maker: no web welcome page, no
// support feed, no update check, no download pages, no usage reports and no
// web links in the Help menu. A packager who runs the web service sets it
// (for every user, by shipping a defaults file with that key), and the
// hosts below are made from it:
//
//   makerHost(u"www"_s)   -> "www.example.com"   (update list, web site)
//   makerHost(u"usage"_s) -> "usage.example.com" (usage reports)
//   makerHost({})         -> "example.com"
//
// Reading is cheap (the store caches the file): callers ask when they need
// the host, so a changed setting takes effect at the next request.
#pragma once

#include <QString>
#include <QUrl>

namespace orvix::services {

class Defaults;

inline constexpr char MakerDomainKey[] = "MakerDomain";

// Whether text is a usable domain: dot-separated labels of ASCII letters,
// digits and "-" (no label empty, none beginning or ending with "-"), at
// least two labels, at most 253 characters. Anything else (a scheme, a
// path, a port, blanks, an address) is refused.
bool isMakerDomain(const QString& text);

// The domain of the setting in defaults (the standard store when null),
// lower-cased; empty when the setting is absent or not a usable domain.
QString makerDomain(const Defaults* defaults = nullptr);

// "<subdomain>.<domain>", the domain itself for an empty subdomain; empty
// without a domain.
QString makerHost(const QString& subdomain, const QString& domain);
QString makerHost(const QString& subdomain, const Defaults* defaults = nullptr);

// "https://<host><path>" on makerHost(subdomain); an empty URL without a
// domain.
QUrl makerURL(const QString& subdomain, const QString& path, const Defaults* defaults = nullptr);

// Whether url is an https address of the domain or one of its subdomains
// (never for an empty domain).
bool isMakerHttpsURL(const QUrl& url, const QString& domain);

}  // namespace orvix::services
