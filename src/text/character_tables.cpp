/*
 * Builds the bit sets and the unit-to-unit tables used to classify, fold and split text, and
 * converts bytes of various encodings to UTF-16. Sets and tables are computed from ICU character
 * data on first use and then kept in function-local statics, so the pointers handed out stay
 * valid. The word and wildcard separator sets are the two that can change afterwards, and the
 * wildcard set starts as a copy of the word set. Encodings are served by built-in tables, then
 * ICU, then iconv, with the opened converters kept per thread.
 */
#include "text/character_tables.h"

#include "text/czech_code_pages.h"
#include "text/surrogate_pairs.h"

#include <QtGlobal>
#include <cerrno>
#include <iconv.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

namespace orvix::text {
namespace {

using SetRep = std::array<uint8_t, CharacterSetRepSize>;
using Table = std::array<char16_t, ConversionTableSize>;

// Category masks (U_MASK of the general category) for the sets.
constexpr uint32_t kLetterMask = U_GC_L_MASK | U_GC_M_MASK;
// Marks count with the letters, so a combining accent does not break a word. The number group is
// wider than decimal digits: U+00BD (one half) is alphanumeric but not in the digit set.
constexpr uint32_t kAlnumMask = kLetterMask | U_GC_N_MASK;

uint32_t categoryMask(UChar32 c) { return U_MASK(u_charType(c)); }

// Makes one pass over all 65536 units and then adds the extra ones, which lets a caller include
// control characters without taking in their whole category.
SetRep setOfCategories(uint32_t mask, std::initializer_list<char16_t> extra = {}) {
  SetRep set{};
  // The counter is wider than a unit on purpose: a char16_t would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (UChar32 c = 0; c <= 0xFFFF; ++c) {
    if (categoryMask(c) & mask) addCharacterToSetRep(set.data(), static_cast<char16_t>(c));
  }
  for (char16_t c : extra) addCharacterToSetRep(set.data(), c);
  return set;
}

SetRep whiteAndNewlineSet() {
  SetRep set = setOfCategories(U_GC_Z_MASK);
  // Tab to carriage return, and U+0085 below, are control characters by category, so the separator
  // mask does not cover them.
  for (char16_t c = 0x0009; c <= 0x000D; ++c) addCharacterToSetRep(set.data(), c);
  addCharacterToSetRep(set.data(), 0x0085);
  return set;
}

// The fixed list of word separators; the last entry is U+0000.
constexpr char16_t kWordSeparatorList[] = {
    0x0020, u',', u'.', u';', u':', u'\'', 0x0022, u'!', u'?', u'(', u')', u'=', u'/',
    u'\\', u'*', u'+', u'-', u'_', u'%', 0x2030, u'&', u'{', u'}', u'[', u']', u'|',
    u'<', u'>', u'#', 0x0040, u'^', 0x00B4, u'`', 0x2018, 0x2019, 0x201A, 0x201C,
    0x201D, 0x00A8, 0x201E, 0x00A7, 0x00AB, 0x00BB, 0x00A9, 0x00AE, 0x2039, 0x203A,
    0x00B1, 0x2014, 0x02C6, 0x2122, 0x00BD, 0x00BC, 0x00B9, 0x00B2, 0x00B3, 0x00B0,
    0x00A6, u'~', 0xFFFD, 0x00A4, 0x000C, 0x00A0, 0x000A, 0x000D, 0x2028, 0x2029,
    0x0003, 0xFFFC, 0x0009, 0xFEFF, 0x2013, 0x0000};
static_assert(std::size(kWordSeparatorList) == 73);

// Returns the one shared, changeable set. Removals made through this reference show at once in the
// pointer that defaultWordSeparators() has given out.
SetRep& wordSeparators() {
  static SetRep set = [] {
    SetRep s = whiteAndNewlineSet();
    addCharacterToSetRep(s.data(), 0x0000);
    for (char16_t c : {0x0003, 0x0008, 0x00A0, 0x2028, 0x2029, 0xFEFF, 0xFFFC}) {
      addCharacterToSetRep(s.data(), c);
    }
    for (char16_t c : kWordSeparatorList) addCharacterToSetRep(s.data(), c);
    // Surrogates and private-use units have categories of their own that the mask below leaves
    // out, so these two loops are what adds them. A caller that wants a letter beyond U+FFFF kept
    // inside a word needs isSupplementaryWordUnit() as well.
    for (UChar32 c = 0xD800; c <= 0xDFFE; ++c) addCharacterToSetRep(s.data(), static_cast<char16_t>(c));
    for (UChar32 c = 0xF400; c <= 0xF8FE; ++c) addCharacterToSetRep(s.data(), static_cast<char16_t>(c));
    // Punctuation, unassigned ("illegal"), control and format, and symbols.
    const uint32_t mask = U_GC_P_MASK | U_GC_CN_MASK | U_GC_CC_MASK | U_GC_CF_MASK | U_GC_S_MASK;
    for (UChar32 c = 0; c <= 0xFFFE; ++c) {
      if (categoryMask(c) & mask) addCharacterToSetRep(s.data(), static_cast<char16_t>(c));
    }
    return s;
  }();
  return set;
}

// The copy is taken on the first call, and later changes to the word set do not reach it. This is
// why removeSymbolsFromWordSeparators() clears its symbols in both sets.
SetRep& wildcardSeparators() {
  static SetRep set = [] {
    SetRep s = wordSeparators();
    for (char16_t c : {u'*', u'?', u'[', u']'}) removeCharacterFromSetRep(s.data(), c);
    return s;
  }();
  return set;
}

// Maps one unit through a full ICU case mapping with the root locale and
// keeps the result only when it is a single unit.
template <typename CaseFunction>
Table caseTable(uint32_t memberMask, CaseFunction mapping) {
  Table table;
  // Starts as the identity, so a unit that is skipped or has no usable mapping stands for itself
  // and lookups need no special case.
  for (uint32_t c = 0; c < ConversionTableSize; ++c) table[c] = static_cast<char16_t>(c);
  for (uint32_t c = 0; c < ConversionTableSize; ++c) {
    if (!(categoryMask(static_cast<UChar32>(c)) & memberMask)) continue;
    UChar src = static_cast<UChar>(c);
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = mapping(dst, 8, &src, 1, "", &status);
    // A longer result cannot be stored in one entry: the uppercase of U+00DF is "SS", two units,
    // so U+00DF keeps itself.
    if (U_SUCCESS(status) && n == 1) table[c] = dst[0];
  }
  return table;
}

// The diacritic-free form of one letter: canonical decomposition without its
// nonspacing marks, recomposed; kept when it is a single unit.
Table foldTable() {
  // For U+00FC the decomposition is "u" plus U+0308; the mark is dropped and "u" is stored. A
  // letter without a canonical decomposition, such as U+00F8, keeps itself.
  Table table;
  for (uint32_t c = 0; c < ConversionTableSize; ++c) table[c] = static_cast<char16_t>(c);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // Without the normalizers the identity table is returned, so folding then changes nothing.
  if (U_FAILURE(status)) return table;
  for (uint32_t c = 0; c < ConversionTableSize; ++c) {
    if (!(categoryMask(static_cast<UChar32>(c)) & kLetterMask)) continue;
    icu::UnicodeString decomposition;
    if (!nfd->getDecomposition(static_cast<UChar32>(c), decomposition)) continue;
    icu::UnicodeString base;
    for (int32_t i = 0; i < decomposition.length();) {
      // Walks by code point, since a decomposition may hold surrogate pairs; the step below is 1
      // or 2 units accordingly.
      UChar32 cp = decomposition.char32At(i);
      if (u_charType(cp) != U_NON_SPACING_MARK) base.append(cp);
      i += U16_LENGTH(cp);
    }
    UErrorCode s = U_ZERO_ERROR;
    // Recomposing brings a Hangul syllable, which decomposes into several letters but no marks,
    // back to its single unit. A mark that decomposes into another mark leaves an empty base,
    // fails the length test and keeps itself.
    icu::UnicodeString composed = nfc->normalize(base, s);
    if (U_SUCCESS(s) && composed.length() == 1) table[c] = composed.charAt(0);
  }
  return table;
}

Table combined(ConversionTable outer, ConversionTable inner) {
  Table table;
  // The inner table is applied first: with lowercase outside and folding inside, U+00DC becomes
  // "U" and then "u".
  for (uint32_t c = 0; c < ConversionTableSize; ++c) table[c] = outer[inner[c]];
  return table;
}

}  // namespace

const uint8_t* spaceCharacterSetRep() {
  // The three extra units are control characters, which the space category does not contain. Line
  // breaks stay out, and that is the difference from the white set.
  static const SetRep set = setOfCategories(U_GC_ZS_MASK, {0x0009, 0x0000, 0x0008});
  return set.data();
}

const uint8_t* whiteCharacterSetRep() {
  static const SetRep set = [] {
    SetRep s = whiteAndNewlineSet();
    // Some of these are members already; adding a unit twice changes nothing.
    for (char16_t c : {0x0000, 0x0003, 0x0008, 0x0009, 0x000A, 0x000C, 0x000D, 0x00A0, 0x2028,
                       0x2029, 0xFEFF, 0xFFFC}) {
      addCharacterToSetRep(s.data(), c);
    }
    return s;
  }();
  return set.data();
}

const uint8_t* alphaCharacterSetRep() {
  static const SetRep set = setOfCategories(kLetterMask);
  return set.data();
}

const uint8_t* alphaNumCharacterSetRep() {
  static const SetRep set = setOfCategories(kAlnumMask);
  return set.data();
}

const uint8_t* digitCharacterSetRep() {
  // Decimal digits of every script, but not superscripts or fractions, which belong to another
  // number category.
  static const SetRep set = setOfCategories(U_GC_ND_MASK);
  return set.data();
}

const uint8_t* lowerCharacterSetRep() {
  static const SetRep set = setOfCategories(U_GC_LL_MASK);
  return set.data();
}

const uint8_t* upperCharacterSetRep() {
  // Titlecase letters such as U+01C5 count as uppercase here, in line with the lower table, which
  // maps them too.
  static const SetRep set = setOfCategories(U_GC_LU_MASK | U_GC_LT_MASK);
  return set.data();
}

ConversionTable initLowerCharsTable() {
  static const Table table = caseTable(U_GC_LU_MASK | U_GC_LT_MASK, u_strToLower);
  return table.data();
}

ConversionTable initUpperCharsTable() {
  // Only lowercase letters are mapped, so titlecase U+01C5 stays as it is here.
  static const Table table = caseTable(U_GC_LL_MASK, u_strToUpper);
  return table.data();
}

ConversionTable initUmlautsCharsTable() {
  static const Table table = foldTable();
  return table.data();
}

ConversionTable initLowerUmlautsCharsTable() {
  static const Table table = combined(initLowerCharsTable(), initUmlautsCharsTable());
  return table.data();
}

ConversionTable initUpperUmlautsCharsTable() {
  static const Table table = combined(initUpperCharsTable(), initUmlautsCharsTable());
  return table.data();
}

const uint8_t* defaultWordSeparators() { return wordSeparators().data(); }

// Answers for either half of a pair by looking at its neighbour, so both units of one character
// get the same result. For D835 DC00 (U+1D400, a letter) both positions give true; for an emoji, a
// lone surrogate or an ordinary unit the answer is false. The position i must be below length, as
// it is read unchecked.
bool isSupplementaryWordUnit(const char16_t* units, uint64_t i, uint64_t length) {
  const char16_t c = units[i];
  UChar32 cp;
  if (U16_IS_LEAD(c) && i + 1 < length && U16_IS_TRAIL(units[i + 1])) {
    cp = U16_GET_SUPPLEMENTARY(c, units[i + 1]);
  } else if (U16_IS_TRAIL(c) && i > 0 && U16_IS_LEAD(units[i - 1])) {
    cp = U16_GET_SUPPLEMENTARY(units[i - 1], c);
  } else {
    return false;
  }
  return categoryMask(cp) & kAlnumMask;
}

const uint8_t* defaultSentenceSeparators() {
  static const SetRep set = [] {
    SetRep s{};
    for (char16_t c : {u'!', u'.', u':', u'?'}) addCharacterToSetRep(s.data(), c);
    return s;
  }();
  return set.data();
}

const uint8_t* defaultLineSeparators() {
  static const SetRep set = [] {
    SetRep s{};
    // Carriage return and line feed are separate members, so a CR LF pair is two separator units.
    for (char16_t c : {0x000D, 0x000A, 0x000C, 0x2029, 0x2028, 0x0003, 0xFFFC, 0x0085}) {
      addCharacterToSetRep(s.data(), c);
    }
    return s;
  }();
  return set.data();
}

const uint8_t* defaultWildcardSeparators() { return wildcardSeparators().data(); }

// The calls are made for their side effect: each builds its static set now, so that the first real
// lookup does not pay for it.
void initSeparators() {
  defaultWordSeparators();
  defaultSentenceSeparators();
  defaultLineSeparators();
}

void initWildcardSeparators() { defaultWildcardSeparators(); }

// Building this combined table also builds the plain uppercase and the folding table it is made
// from.
void initWildcardTables() { initUpperUmlautsCharsTable(); }

void initSeparatorsAndTables() {
  initSeparators();
  initWildcardSeparators();
  initWildcardTables();
}

// Changes the sets for the whole process and takes no lock, so it must not run while another
// thread reads them. Fetching both references first makes sure both sets exist before a bit is
// cleared.
void removeSymbolsFromWordSeparators(const QString& symbols) {
  SetRep& words = wordSeparators();
  SetRep& wildcards = wildcardSeparators();
  for (QChar c : symbols) {
    removeCharacterFromSetRep(wildcards.data(), c.unicode());
    removeCharacterFromSetRep(words.data(), c.unicode());
  }
}

// Lists the members in ascending order, U+0000 included when it is a member, so the result must be
// read by its length. A null set gives an empty string, and U+FFFF is not looked at.
QString characterSetRepString(const uint8_t* set) {
  QString members;
  if (!set) return members;
  for (uint32_t c = 0; c < 0xFFFF; ++c) {
    if (characterIsMember(set, static_cast<char16_t>(c))) members.append(QChar(static_cast<char16_t>(c)));
  }
  return members;
}

// ---------------------------------------------------------------------------
// Converters

void initUnicodeConverters() {
  // UTF-8 <-> UTF-16 goes through ICU's stateless converters, which need no
  // set-up and are safe on any thread; the function stays so that start-up
  // code reads as elsewhere in the system.
}

namespace {

// ICU takes capacities as int32_t; a plain cast of a larger value could turn negative.
int32_t clampCapacity(uint64_t capacity) {
  return static_cast<int32_t>(std::min<uint64_t>(capacity, INT32_MAX));
}

// To-Unicode error callback: every undecodable sequence becomes one U+FFFD,
// whatever substitute character the code page itself declares.
void substituteReplacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                    UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  static const UChar replacement = 0xFFFD;
  *status = U_ZERO_ERROR;
  // The status was cleared above because ICU hands it over holding the error; left set, it would
  // end the conversion at the first bad sequence.
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

}  // namespace

// Returns 0 or the ICU error code. Malformed input fails as a whole here, unlike in
// convertEncodingToUnicode(), which substitutes and goes on. The number of units written is not
// reported.
int32_t convertUTF8ToUnicode(const char* bytes, uint64_t count, char16_t* out, uint64_t capacity) {
  if (count > INT32_MAX) return U_INDEX_OUTOFBOUNDS_ERROR;
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(out), clampCapacity(capacity), &written, bytes,
                static_cast<int32_t>(count), &status);
  // Output that fills the buffer exactly leaves no room for the closing zero, and ICU only warns
  // about it. Three ASCII bytes fit a capacity of 3 without a terminator, and a capacity of 4 with
  // one.
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  return U_FAILURE(status) ? static_cast<int32_t>(status) : 0;
}

int32_t convertUnicodeToUTF8(const char16_t* units, uint64_t count, char* out, uint64_t capacity) {
  if (count > INT32_MAX) return U_INDEX_OUTOFBOUNDS_ERROR;
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = 0;
  // An unpaired surrogate has no UTF-8 form and makes the call fail.
  u_strToUTF8(out, clampCapacity(capacity), &written, reinterpret_cast<const UChar*>(units),
              static_cast<int32_t>(count), &status);
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  return U_FAILURE(status) ? static_cast<int32_t>(status) : 0;
}

namespace {

// Converters kept per thread: opening an ICU converter or an iconv
// descriptor costs far more than a page's conversion, and neither may be
// shared between threads.
struct ThreadConverters {
  std::vector<std::pair<uint32_t, UConverter*>> icu;
  std::vector<std::pair<uint32_t, iconv_t>> iconv;
  // Runs when its thread ends. Failed openings are remembered as null or -1, and those entries
  // have nothing to close.
  ~ThreadConverters() {
    for (auto& c : icu)
      if (c.second) ucnv_close(c.second);
    for (auto& c : iconv)
      if (c.second != reinterpret_cast<iconv_t>(-1)) iconv_close(c.second);
  }
};

ThreadConverters& threadConverters() {
  thread_local ThreadConverters converters;
  return converters;
}

// The thread's converter for the encoding (reset), or null when ICU has none.
UConverter* icuConverter(uint32_t encoding, const char* name) {
  auto& list = threadConverters().icu;
  for (auto& c : list)
    if (c.first == encoding) {
      // A conversion that stopped early, for instance on a full buffer, can leave state and
      // pending output in the converter; the reset keeps them out of the next text.
      if (c.second) ucnv_reset(c.second);
      return c.second;
    }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (U_FAILURE(status)) {
    if (converter) ucnv_close(converter);
    converter = nullptr;
  } else {
    ucnv_setToUCallBack(converter, substituteReplacementCharacter, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
      ucnv_close(converter);
      converter = nullptr;
    }
  }
  // Failures are stored too, so an encoding that ICU cannot open is tried once per thread and not
  // on each call.
  list.emplace_back(encoding, converter);
  return converter;
}

iconv_t iconvConverter(uint32_t encoding, const char* name) {
  auto& list = threadConverters().iconv;
  for (auto& c : list)
    if (c.first == encoding) {
      // A call without input or output puts the descriptor back into its initial shift state.
      if (c.second != reinterpret_cast<iconv_t>(-1)) iconv(c.second, nullptr, nullptr, nullptr, nullptr);
      return c.second;
    }
  // The target names its byte order, so the output carries no byte order mark.
  iconv_t cd = iconv_open("UTF-16LE", name);
  list.emplace_back(encoding, cd);
  return cd;
}

// iconv with every undecodable byte as U+FFFD (and an incomplete sequence
// at the end as one U+FFFD).
int32_t convertWithIconv(iconv_t cd, const uint8_t* bytes, uint64_t count, char16_t* out, uint64_t capacity,
                         uint64_t* written) {
  // The iconv interface wants a non-const pointer, but the input bytes are only read.
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
  size_t inLeft = count;
  char16_t* const start = out;
  char16_t* const limit = out + capacity;
  bool full = false;
  while (inLeft > 0) {
    char* target = reinterpret_cast<char*>(out);
    size_t outLeft = static_cast<size_t>(limit - out) * sizeof(char16_t);
    // On failure too, iconv moves the four arguments past what it has converted, so the good part
    // before a bad byte is kept and the loop resumes right there.
    const size_t rc = iconv(cd, &in, &inLeft, &target, &outLeft);
    out = reinterpret_cast<char16_t*>(target);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      full = true;
      break;
    }
    // EILSEQ or EINVAL: one replacement character, then go on after the byte.
    if (out == limit) {
      full = true;
      break;
    }
    *out++ = 0xFFFD;
    // EINVAL means that the input ends inside a sequence, so the remaining bytes are dropped
    // together and yield a single U+FFFD. Otherwise one byte is skipped and decoding starts afresh
    // at the next, so several bad bytes in a row can give several U+FFFD.
    if (errno == EINVAL) {
      inLeft = 0;
    } else {
      ++in;
      --inLeft;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  if (!full) {
    // Flush the shift state (ISO-2022 forms).
    char* target = reinterpret_cast<char*>(out);
    size_t outLeft = static_cast<size_t>(limit - out) * sizeof(char16_t);
    // Without input, iconv writes whatever it still holds back. Running out of room here also
    // counts as not fitting.
    if (iconv(cd, nullptr, nullptr, &target, &outLeft) == static_cast<size_t>(-1) && errno == E2BIG) full = true;
    out = reinterpret_cast<char16_t*>(target);
  }
  // UTF-16LE from iconv is in little-endian order; this code runs on
  // little-endian machines only (checked at compile time below).
  static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
  *written = static_cast<uint64_t>(out - start);
  return full ? 0 : 1;
}

// One byte gives exactly one unit, so the table needs an entry for each of the 256 byte values,
// and a capacity equal to count is enough. With less room the first units are still written and
// the answer is 0.
int32_t convertWithTable(const char16_t* table, const uint8_t* bytes, uint64_t count, char16_t* out,
                         uint64_t capacity, uint64_t* written) {
  const uint64_t n = std::min(count, capacity);
  for (uint64_t i = 0; i < n; ++i) out[i] = table[bytes[i]];
  *written = n;
  return n == count ? 1 : 0;
}

}  // namespace

// Really opens the converter, which then stays cached for the conversion on this thread. The order
// of the lookups must match convertEncodingToUnicode(), or the two could disagree about an
// encoding.
bool canConvertEncoding(uint32_t encoding) {
  if (encoding == kamenickyEncoding || encoding == koi8cs2Encoding) return true;
  if (const char* name = icuConverterNameForEncoding(encoding)) return icuConverter(encoding, name) != nullptr;
  if (const char* name = iconvNameForEncoding(encoding))
    return iconvConverter(encoding, name) != reinterpret_cast<iconv_t>(-1);
  return false;
}

// Returns 1 when the whole input was converted, 0 when the conversion stopped early, as on a full
// buffer, and U_UNSUPPORTED_ERROR without a converter. That code is not zero either, so callers
// must compare with 1.
int32_t convertEncodingToUnicode(const uint8_t* bytes, uint64_t count, uint32_t encoding,
                                 char16_t* out, uint64_t capacity, uint64_t* written) {
  uint64_t ignored = 0;
  // Gives the helpers a valid target, so they can store the count without a null test.
  if (!written) written = &ignored;
  *written = 0;
  if (encoding == kamenickyEncoding) return convertWithTable(kamenickyTable(), bytes, count, out, capacity, written);
  if (encoding == koi8cs2Encoding) return convertWithTable(koi8cs2Table(), bytes, count, out, capacity, written);
  if (const char* name = icuConverterNameForEncoding(encoding)) {
    UConverter* converter = icuConverter(encoding, name);
    if (!converter) return U_UNSUPPORTED_ERROR;
    UErrorCode status = U_ZERO_ERROR;
    UChar* target = reinterpret_cast<UChar*>(out);
    UChar* targetLimit = target + std::min<uint64_t>(capacity, INT32_MAX);
    const char* source = reinterpret_cast<const char*>(bytes);
    const char* sourceLimit = source + count;
    // The input is taken as complete: with flush set, a sequence cut off at the end is reported to
    // the callback and becomes U+FFFD instead of waiting in the converter for more bytes.
    ucnv_toUnicode(converter, &target, targetLimit, &source, sourceLimit, nullptr, /*flush=*/true, &status);
    *written = static_cast<uint64_t>(target - reinterpret_cast<UChar*>(out));
    return U_SUCCESS(status) ? 1 : 0;
  }
  if (const char* name = iconvNameForEncoding(encoding)) {
    iconv_t cd = iconvConverter(encoding, name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return U_UNSUPPORTED_ERROR;
    return convertWithIconv(cd, bytes, count, out, capacity, written);
  }
  return U_UNSUPPORTED_ERROR;
}

}  // namespace orvix::text
