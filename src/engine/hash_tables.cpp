/*
 * Compares a string atomic with raw UTF-16 units or a QString, exactly or through a conversion
 * table; the hash tables use this to confirm a member found by its key.
 */
#include "engine/hash_tables.h"

#include <vector>

namespace orvix::engine {

bool atomicStringEqualToCharactersUsingTable(const AtomicString* atomic, const char16_t* units, uint64_t count,
                                             text::ConversionTable table) {
  // Null units count as empty whatever the count, so they match only an empty atomic and are not
  // read.
  if (!units) count = 0;
  if (atomic->length() != count) return false;
  if (count == 0) return true;
  const char16_t* mine = atomic->getCharactersPtr();
  if (!table) return std::memcmp(mine, units, 2 * count) == 0;
  for (uint64_t i = 0; i < count; ++i)
    if (table[mine[i]] != table[units[i]]) return false;
  return true;
}

bool atomicStringEqualToStringUsingTable(const AtomicString* atomic, const QString& string,
                                         text::ConversionTable table) {
  return atomicStringEqualToCharactersUsingTable(atomic, reinterpret_cast<const char16_t*>(string.utf16()),
                                                 static_cast<uint64_t>(string.size()), table);
}

}  // namespace orvix::engine
