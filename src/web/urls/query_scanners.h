// Scanners over the parameters of a query string.
//
// A parameter name starts at the first letter or digit after the previous
// parameter and runs to the next "=" ("&" and ";" do not end a name, so a
// bare word runs into the following name); its value runs to the next "&"
// or ";" (for the name lookups) or to the next "&" (for the dictionary and
// the count). Names and values are compared and returned as written: no
// percent decoding, case-sensitive.
//
//   queryParamNamed(u"a=1;b=2", u"b", 0) == u"2"
//   queryParams(u"a=1;b=2", 0) == {a: "1;b=2"}
//   numberOfQueryParams(u"word&x=5", 0) == 1   // the name is "word&x"
//
// The scanners read the string's UTF-16 units in place and allocate only
// for what they return. start is the index of the first unit to scan.
#pragma once

#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>

namespace orvix::web {

using QueryParameters = QMap<QString, QString>;

// The value of the first parameter with that name and a non-empty value, or
// nil. With a non-null replacement: a copy of the query with that value
// replaced (the query unchanged when the parameter is not found or the
// input fails).
QString queryParamNamed(const QString& query, const QString& name, uint64_t start,
                        const QString& replacement = QString());
// YES when a parameter of that name is present, even with an empty value.
bool containsQueryParamNamed(const QString& query, const QString& name, uint64_t start);
// Every parameter with a non-empty value (a later one of the same name
// wins); nil for a nil query or a start at or beyond its end.
std::optional<QueryParameters> queryParams(const QString& query, uint64_t start);
// Every name followed by "=", empty values included.
uint64_t numberOfQueryParams(const QString& query, uint64_t start);

}  // namespace orvix::web
