/*
 * Walks a query string parameter by parameter and answers lookups, replacement, a dictionary and a
 * count from the same walk. The public functions first reject null or out-of-range input, then
 * call nextParameter in a loop; it fills a Parameter with index ranges and moves pos past the
 * separator. The ranges point into the caller's string, so they hold as long as that string is
 * unchanged.
 */
#include "web/urls/query_scanners.h"

#include <cstring>

#include "text/character_tables.h"

namespace orvix::web {

namespace {

// Half-open index ranges: in "a=1;b=2" the second parameter has its name at 4 to 5 and its value
// at 6 to 7.
struct Parameter {
  uint64_t nameStart, nameEnd, valueStart, valueEnd;
};

// Scans the next parameter from pos; false when none is left. The value ends
// at "&" (and at ";" when semicolons is set) or at the end.
bool nextParameter(const char16_t* u, uint64_t n, uint64_t& pos, bool semicolons, Parameter& p) {
  const uint8_t* alnum = text::alphaNumCharacterSetRep();
  while (pos < n && !text::characterIsMember(alnum, u[pos])) ++pos;
  if (pos >= n) return false;
  p.nameStart = pos;
  uint64_t eq = pos;
  while (eq < n && u[eq] != u'=') ++eq;
  // Trailing text without "=" ends the scan, so "word" in "a=1&word" is no parameter.
  if (eq >= n) return false;
  p.nameEnd = eq;
  p.valueStart = eq + 1;
  uint64_t end = p.valueStart;
  while (end < n && u[end] != u'&' && !(semicolons && u[end] == u';')) ++end;
  p.valueEnd = end;
  // After the last value this is n + 1, so callers must test with >= and not ==.
  pos = end + 1;
  return true;
}

bool nameEquals(const char16_t* u, const Parameter& p, const QString& name) {
  const uint64_t len = p.nameEnd - p.nameStart;
  // The length test comes first so that memcmp stays within both strings.
  return len == uint64_t(name.size()) && std::memcmp(u + p.nameStart, name.constData(), len * sizeof(char16_t)) == 0;
}

bool validNameLookup(const QString& query, const QString& name, uint64_t start) {
  if (query.isNull() || name.isNull()) return false;
  const uint64_t L = uint64_t(query.size());
  const uint64_t N = uint64_t(name.size());
  // N < L because a name needs at least its "=" after it.
  return L > 0 && start < L && N > 0 && N < L;
}

}  // namespace

QString queryParamNamed(const QString& query, const QString& name, uint64_t start, const QString& replacement) {
  // A null replacement asks for a lookup; an empty but non-null one still replaces and cuts the
  // value out.
  const bool replacing = !replacement.isNull();
  if (!validNameLookup(query, name, start)) return replacing ? query : QString();
  const char16_t* u = reinterpret_cast<const char16_t*>(query.constData());
  const uint64_t n = uint64_t(query.size());
  uint64_t pos = start;
  Parameter p;
  while (nextParameter(u, n, pos, true, p)) {
    // An empty value does not end the search: "a=&a=2" gives "2".
    if (p.valueEnd > p.valueStart && nameEquals(u, p, name)) {
      if (!replacing) return query.mid(qsizetype(p.valueStart), qsizetype(p.valueEnd - p.valueStart));
      QString out = query;
      out.replace(qsizetype(p.valueStart), qsizetype(p.valueEnd - p.valueStart), replacement);
      return out;
    }
    if (pos >= n) break;
  }
  return replacing ? query : QString();
}

bool containsQueryParamNamed(const QString& query, const QString& name, uint64_t start) {
  if (!validNameLookup(query, name, start)) return false;
  const char16_t* u = reinterpret_cast<const char16_t*>(query.constData());
  const uint64_t n = uint64_t(query.size());
  uint64_t pos = start;
  Parameter p;
  while (nextParameter(u, n, pos, true, p)) {
    if (nameEquals(u, p, name)) return true;
    if (pos >= n) break;
  }
  return false;
}

std::optional<QueryParameters> queryParams(const QString& query, uint64_t start) {
  if (query.isNull() || start >= uint64_t(query.size())) return std::nullopt;
  const char16_t* u = reinterpret_cast<const char16_t*>(query.constData());
  const uint64_t n = uint64_t(query.size());
  QueryParameters out;
  uint64_t pos = start;
  Parameter p;
  while (nextParameter(u, n, pos, false, p)) {
    if (p.valueEnd > p.valueStart) {
      out.insert(query.mid(qsizetype(p.nameStart), qsizetype(p.nameEnd - p.nameStart)),
                 query.mid(qsizetype(p.valueStart), qsizetype(p.valueEnd - p.valueStart)));
    }
    if (pos >= n) break;
  }
  return out;
}

uint64_t numberOfQueryParams(const QString& query, uint64_t start) {
  if (query.isNull() || start >= uint64_t(query.size())) return 0;
  const char16_t* u = reinterpret_cast<const char16_t*>(query.constData());
  const uint64_t n = uint64_t(query.size());
  uint64_t count = 0;
  uint64_t pos = start;
  Parameter p;
  // Semicolons stay inside values here, so "a=1;b=2" counts as one parameter.
  while (nextParameter(u, n, pos, false, p)) {
    ++count;
    if (pos >= n) break;
  }
  return count;
}

}  // namespace orvix::web
