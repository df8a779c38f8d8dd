// Junk text, mashed (camel-case) words and keyword lists.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "text/character_tables.h"

namespace orvix::text {

// YES when the text is mostly not words: no word, no more word units than
// other units, or an average word length below 3.0 (2.5 when a CJK unit
// occurs). Words are runs of alphaNumCharacterSetRep(). NO for "".
bool isJunkString(const QString& s);
// YES for one camel-case word: letters and digits only, an upper-case first
// unit, then lower case, then an upper-case unit followed by a lower-case one
// ("FooBar", "CamelCase"; not "Foobar", "FOOBAR", "FooB").
bool isMashedWord(const QString& s);
// The camel-case parts ("FooBarBaz" -> Foo, Bar, Baz; "HTMLParser" stays
// whole; "Foo2Bar" -> Foo2, Bar); an empty (null) list when the text is no
// candidate.
QStringList mashedWordComponents(const QString& s);
// A new bit set holding "," and ";".
std::vector<uint8_t> keywordSeparatorCharacterSet();
// The text split at every "," and ";" (empty parts kept, no trimming).
QStringList keywordComponents(const QString& s);

}  // namespace orvix::text
