/*
 * Turns one setting into the maker's hosts and addresses. makerDomain reads and checks the
 * setting, makerHost puts a subdomain before it, and makerURL builds on that host; an unusable
 * setting becomes an empty string, which every later step passes on as an empty result.
 */
#include "services/maker_site.h"

#include "services/defaults.h"

namespace orvix::services {

bool isMakerDomain(const QString& text) {
  if (text.isEmpty() || text.size() > 253) return false;
  const QStringList labels = text.split(QLatin1Char('.'));
  if (labels.size() < 2) return false;
  bool allDigits = true;
  for (const QString& label : labels) {
    if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-') return false;
    for (const QChar c : label) {
      // Compares code units, so letters outside ASCII are refused.
      const char16_t u = c.unicode();
      const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
      const bool digit = u >= u'0' && u <= u'9';
      if (!letter && !digit && u != u'-') return false;
      // A hyphen clears it too: "1-2.3" passes.
      if (!digit) allDigits = false;
    }
  }
  // "127.0.0.1" is an address, not a domain.
  return !allDigits;
}

QString makerDomain(const Defaults* defaults) {
  const Defaults& store = defaults ? *defaults : Defaults::standard();
  const QString value = store.stringForKey(QString::fromLatin1(MakerDomainKey)).trimmed();
  return isMakerDomain(value) ? value.toLower() : QString();
}

QString makerHost(const QString& subdomain, const QString& domain) {
  if (domain.isEmpty()) return QString();
  return subdomain.isEmpty() ? domain : subdomain + QLatin1Char('.') + domain;
}

QString makerHost(const QString& subdomain, const Defaults* defaults) {
  return makerHost(subdomain, makerDomain(defaults));
}

QUrl makerURL(const QString& subdomain, const QString& path, const Defaults* defaults) {
  const QString host = makerHost(subdomain, defaults);
  if (host.isEmpty()) return QUrl();
  // path is appended as it stands and must bring its own "/".
  return QUrl(QStringLiteral("https://") + host + path, QUrl::StrictMode);
}

bool isMakerHttpsURL(const QUrl& url, const QString& domain) {
  if (domain.isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https")) return false;
  const QString host = url.host().toLower();
  return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

}  // namespace orvix::services
