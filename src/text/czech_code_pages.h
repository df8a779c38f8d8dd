// Decoding of the Kamenický (DOS) and KOI8-CS2 code pages, which neither ICU
// nor iconv offers: each byte becomes one UTF-16 unit through a fixed table.
#pragma once

#include <QByteArray>
#include <QString>

namespace orvix::text {

// The decoded text; the empty string (not nil) for null or empty data.
QString stringWithKamenickyData(const QByteArray& data);
QString stringWithKoi8cs2Data(const QByteArray& data);

// The 256-entry tables, indexed by byte.
const char16_t* kamenickyTable();
const char16_t* koi8cs2Table();

}  // namespace orvix::text
