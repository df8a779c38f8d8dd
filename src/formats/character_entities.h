// The named character entities of markup and the index from characters to
// their names.
//
// The table holds the named references of HTML 4.01 except quot, amp, lt,
// gt (which the converters handle themselves), cedil and fnof: 246 entries,
// the Latin-1 letters first as capital-and-small pairs, then the other
// Latin-1 characters, the symbols and the special characters. The character
// index covers U+00A0..U+2666 and is built once by initConversionTables(),
// which start-up calls before worker threads convert text.
#pragma once

#include <QString>
#include <cstddef>

namespace orvix::formats {

struct CharacterEntity {
  const char* name;
  char16_t character;
};

// The 246 entries in table order.
const CharacterEntity* entityTable();
constexpr size_t kEntityCount = 246;

// Builds the character index (idempotent and thread-safe).
void initConversionTables();

// The table position of the entity for `c`, or -1 when it has none.
int entityIndexForCharacter(char16_t c);
// The entity name for `c` ("eacute" for U+00E9), or nil.
QString entityNameForCharacter(char16_t c);

}  // namespace orvix::formats
