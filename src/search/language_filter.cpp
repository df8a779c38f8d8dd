/*
 * Decides which language dominates a text by counting stop-word hits per list and words per
 * script. The constructors hand their lists to buildSets, which fills the parallel keys_ and sets_
 * and the membership_ lookup; a position in them is the language index used elsewhere. Each query
 * then takes the same path: countWords walks the text once into a local Counts, and evaluate picks
 * a winner from it. The queries differ in the starting winner, in whether scripts compete and in
 * the thresholds put on the outcome. Of them, only filterText depends on an earlier setLanguage.
 */
#include "search/language_filter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "platform/atomic_file.h"
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <unistd.h>

#include "platform/assertions.h"
#include "platform/types.h"
#include "text/character_tables.h"
#include "text/normalization.h"
#include "text/word_separation.h"
#include "platform/install_layout.h"

#ifndef ORVIX_INSTALL_DATADIR
// Has to be a string literal, because defaultStopWordsDirectory joins it to the rest of the path
// by literal concatenation.
#define ORVIX_INSTALL_DATADIR "/usr/local/share"
#endif

namespace orvix::search {

namespace {

// Word groups of the counting record: words that do not begin and end with
// a letter, then the scripts.
enum Group { NonLetterGroup, OtherGroup, GreekGroup, CyrillicGroup, ArabicGroup, HebrewGroup, GroupCount };

// Judges one UTF-16 unit. countWords passes the first letter of a word, so a word that starts with
// a Latin letter and ends with a Cyrillic one lands in OtherGroup.
Group scriptGroupOf(char16_t c) {
  if ((c >= 0x0370 && c <= 0x03FF) || (c >= 0x1F00 && c <= 0x1FFF)) return GreekGroup;
  if ((c >= 0x0400 && c <= 0x04FF) || (c >= 0x1C80 && c <= 0x1C8F)) return CyrillicGroup;
  if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F)) return ArabicGroup;
  if (c >= 0x0590 && c <= 0x05FF) return HebrewGroup;
  return OtherGroup;
}

Group groupOfScript(uint64_t script) {
  switch (script) {
    case CyrillicScript: return CyrillicGroup;
    case ArabicScript: return ArabicGroup;
    case HebrewScript: return HebrewGroup;
    case GreekScript: return GreekGroup;
    default: return OtherGroup;
  }
}

QString codeOfScript(uint64_t script) {
  switch (script) {
    case CyrillicScript: return QStringLiteral("RU");
    case ArabicScript: return QStringLiteral("AR");
    case HebrewScript: return QStringLiteral("HE");
    case GreekScript: return QStringLiteral("EL");
    default: return QStringLiteral("**");
  }
}

// Relies on the script codes being contiguous and on list indexes staying below CyrillicScript
// (1000), since both share one index type.
bool isScript(uint64_t index) { return index >= CyrillicScript && index <= OtherScript; }

// The script challengers, in the order they are tried.
constexpr std::array<uint64_t, 5> scriptOrder = {OtherScript, CyrillicScript, HebrewScript, GreekScript,
                                                 ArabicScript};

QStringList readStopWordFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return text::wordsUsingDefaultSeparation(QString::fromUtf8(file.readAll()), 1).value_or(QStringList{});
}

// What one text's words gave: stop-word hits per list, and words and
// lengths per script group.
struct WordCounts {
  // Indexed like sets_; counts occurrences, so a stop word used five times gives five hits.
  std::vector<uint64_t> hits;
  std::vector<QStringList> hitWords;  // at most four distinct words each
  std::array<uint64_t, GroupCount> words{};
  std::array<uint64_t, GroupCount> lengths{};
  uint64_t totalLength = 0;
  uint64_t numberOfWords = 0;  // every word the enumeration reported
};

}  // namespace

// Counts is private to the class; the free function evaluate can read it through the WordCounts
// base.
struct LanguageFilter::Counts : WordCounts {};

LanguageFilter::LanguageFilter() : LanguageFilter(defaultStopWordsDirectory(), true) {}

LanguageFilter::LanguageFilter(const QString& directory, bool ignoreUmlauts)
    : languageIndex_(NotFound), ignoreUmlauts_(ignoreUmlauts) {
  QStringList keys;
  std::vector<QStringList> lists;
  // Sorting by name fixes the language indexes, and with them which list wins a tie, whatever
  // order the file system reports.
  const QStringList names = QDir(directory).entryList({QStringLiteral("StopWords*")}, QDir::Files, QDir::Name);
  for (const QString& name : names) {
    // Skips the nine characters of "StopWords": "StopWordsDE" gives "DE".
    QString code = name.mid(9);
    if (code.isEmpty() || code.compare(QLatin1String("Gen"), Qt::CaseInsensitive) == 0) continue;
    keys.append(code);
    lists.push_back(readStopWordFile(directory + QLatin1Char('/') + name));
  }
  buildSets(keys, lists);
}

LanguageFilter::LanguageFilter(const QStringList& keys, const std::vector<QStringList>& stopWords,
                               bool ignoreUmlauts)
    : languageIndex_(NotFound), ignoreUmlauts_(ignoreUmlauts) {
  buildSets(keys, stopWords);
}

void LanguageFilter::buildSets(const QStringList& keys, const std::vector<QStringList>& stopWords) {
  uint64_t cnt = stopWords.size();
  ORVIX_ASSERT(cnt == uint64_t(keys.size()));
  text::initLowerUmlautsCharsTable();
  text::initLowerCharsTable();
  keys_.clear();
  sets_.clear();
  for (uint64_t i = 0; i < cnt; ++i) {
    QSet<QString> set;
    for (const QString& word : stopWords[i]) {
      // Entries of one or two characters could not match anyway, because minWordLen_ is at least 3
      // and countWords skips shorter words.
      if (word.size() <= 2 || word.contains(QLatin1Char('\'')) || word.contains(QLatin1Char('.'))) continue;
      // Must agree with the table countWords uses for lookups. When diacritics are kept, the entry
      // is stored as listed, so it has to be in lower case already.
      QString stored = ignoreUmlauts_ ? text::nonUmlautedString(word) : word;
      maxWordLen_ = std::max<uint64_t>(maxWordLen_, stored.size());
      set.insert(stored);
    }
    keys_.append(keys[int(i)]);
    sets_.push_back(std::move(set));
  }
  // English first, so that it wins ties.
  int en = keys_.indexOf(QStringLiteral("EN"));
  // 0 means English is already first, -1 that it has no list. Both containers must shift alike to
  // stay parallel: DA, DE, EN, ES becomes EN, DA, DE, ES.
  if (en > 0) {
    keys_.move(en, 0);
    std::rotate(sets_.begin(), sets_.begin() + en, sets_.begin() + en + 1);
  }
  // Built after the reordering, because the bit numbers are the final list indexes.
  membership_.clear();
  for (size_t l = 0; l < sets_.size() && l < 64; ++l)
    for (const QString& word : sets_[l]) membership_[word] |= uint64_t(1) << l;
}

QString LanguageFilter::defaultStopWordsDirectory() {
  const QString found = platform::programDataFolder(QStringLiteral("StopWords"));
  if (!found.isEmpty()) return found;
  return QStringLiteral(ORVIX_INSTALL_DATADIR "/orvixvesmor/StopWords");
}

// Writes the stored sets, so entries dropped or folded by buildSets do not come back. A failed
// file makes the result false, but the remaining languages are still written.
bool LanguageFilter::writeToDirectory(const QString& directory) const {
  bool ok = true;
  for (qsizetype i = 0; i < keys_.size(); ++i) {
    QStringList words(sets_[i].begin(), sets_[i].end());
    words.sort();
    AtomicFile file(directory + QStringLiteral("/StopWords") + keys_[i]);
    if (!file.open(QIODevice::WriteOnly)) {
      ok = false;
      continue;
    }
    file.write(words.join(QLatin1Char('\n')).toUtf8());
    if (!file.commit()) ok = false;
  }
  return ok;
}

// A list takes precedence over a script: "ru" selects the RU list if there is one, otherwise
// CyrillicScript. An unknown code is kept in language_ with index NotFound, and filterText then
// leaves nothing out.
void LanguageFilter::setLanguage(const QString& code) {
  if (code.size() != 2) {
    language_ = QString();
    languageIndex_ = NotFound;
    return;
  }
  language_ = code.toUpper();
  for (qsizetype i = 0; i < keys_.size(); ++i)
    if (keys_[i].compare(language_, Qt::CaseInsensitive) == 0) {
      languageIndex_ = uint64_t(i);
      return;
    }
  languageIndex_ = NotFound;
  for (uint64_t script : scriptOrder)
    if (codeOfScript(script) == language_) languageIndex_ = script;
}

// "de" gives 0x4445 and "**" gives 0x2A2A.
uint16_t LanguageFilter::ISOCodeForLanguage(const QString& code) {
  if (code.size() != 2) return 0;
  char16_t first = text::toUpper(code[0].unicode());
  char16_t second = text::toUpper(code[1].unicode());
  return uint16_t((first << 8) | (second & 0xFF));
}

void LanguageFilter::countWords(const QString& text, Counts& counts) const {
  counts.hits.assign(sets_.size(), 0);
  counts.hitWords.assign(sets_.size(), {});
  if (text.isEmpty()) return;
  const uint8_t* alpha = text::alphaCharacterSetRep();
  text::ConversionTable fold = text::initLowerUmlautsCharsTable();
  text::ConversionTable lookupTable = ignoreUmlauts_ ? fold : text::initLowerCharsTable();
  QString word;
  auto perWord = [&](const QString&, const char16_t* units, uint64_t location, uint64_t n) {
    // Short words add nothing to the lengths or groups, yet they remain in numberOfWords and so
    // raise the thresholds derived from it.
    if (n < minWordLen_) return false;
    counts.totalLength += n;
    char16_t first = units[location], last = units[location + n - 1];
    if (!text::characterIsMember(alpha, first) || !text::characterIsMember(alpha, last)) {
      counts.words[NonLetterGroup]++;
      counts.lengths[NonLetterGroup] += n;
      return false;
    }
    // Only the outer letters decide: if both fold to ASCII, the word is looked up in the lists and
    // counts for no script.
    if (fold[first] <= 0x7F && fold[last] <= 0x7F) {
      // No list holds a word this long, so the lookup is spared.
      if (n > maxWordLen_) return false;
      word.resize(qsizetype(n));
      // data() detaches the buffer from copies kept in hitWords, so reusing word does not alter
      // them.
      char16_t* out = reinterpret_cast<char16_t*>(word.data());
      for (uint64_t i = 0; i < n; ++i) out[i] = lookupTable[units[location + i]];
      auto hit = [&](size_t l) {
        counts.hits[l]++;
        // Stops at four distinct words, which is as many as evaluate asks for.
        if (counts.hitWords[l].size() <= 3 && !counts.hitWords[l].contains(word)) counts.hitWords[l].append(word);
      };
      // Visits the set bits from the lowest up, clearing one each round: 0b101 hits lists 0 and 2.
      for (uint64_t bits = membership_.value(word); bits; bits &= bits - 1) hit(size_t(std::countr_zero(bits)));
      // Lists beyond the 64 bits of the mask are searched one by one.
      for (size_t l = 64; l < sets_.size(); ++l)
        if (sets_[l].contains(word)) hit(l);
      return false;
    }
    Group group = scriptGroupOf(first);
    counts.words[group]++;
    counts.lengths[group] += n;
    return false;
  };
  counts.numberOfWords = text::enumerateWordsInRange(text, Range{0, uint64_t(text.size())}, perWord);
}

namespace {

struct Outcome {
  uint64_t winner = NotFound;
  uint64_t count = 0;
  // Count of the candidate the winner replaced, 0 if there was none.
  uint64_t runnerUp = 0;
};

}  // namespace

// The stop-word stage and (optionally) the script stage over one text's
// counts, starting from the winner `start`.
static Outcome evaluate(const WordCounts& counts, uint64_t start, bool scripts) {
  const std::vector<uint64_t>& hits = counts.hits;
  const std::vector<QStringList>& hitWords = counts.hitWords;
  const std::array<uint64_t, GroupCount>& words = counts.words;
  const std::array<uint64_t, GroupCount>& lengths = counts.lengths;
  const uint64_t totalLength = counts.totalLength, numberOfWords = counts.numberOfWords;
  Outcome o;
  // The starting winner has a count of 0, so it stays only when no list or script qualifies.
  o.winner = start;
  auto replace = [&](uint64_t winner, uint64_t count) {
    o.runnerUp = o.count;
    o.winner = winner;
    o.count = count;
  };
  // The strict comparison leaves a tie with the earlier list. Four distinct words are required, so
  // one frequent word cannot decide.
  for (size_t l = 0; l < hits.size(); ++l)
    if (hits[l] > o.count && hitWords[l].size() >= 4) replace(l, hits[l]);
  if (!scripts) return o;
  // The min keeps the unsigned subtraction from wrapping. With 21 words, one of them non-letter,
  // half is 10.
  uint64_t halfWords = (numberOfWords - std::min(numberOfWords, words[NonLetterGroup])) / 2;
  uint64_t halfLength = (totalLength - lengths[NonLetterGroup]) / 2;
  for (uint64_t script : scriptOrder) {
    Group g = groupOfScript(script);
    // A script must beat the leading count and also reach half by words or by length; 6 of 20
    // words suffice if they hold half the letter-word length.
    if (words[g] > o.count && (words[g] >= halfWords || lengths[g] >= halfLength)) replace(script, words[g]);
  }
  return o;
}

QString LanguageFilter::languageOfText(const QString& text) const {
  Counts c;
  countWords(text, c);
  Outcome o = evaluate(c, NotFound, true);
  if (o.winner == NotFound) return QString();
  // The division is integral: 200 words need at least 6 hits, while under 40 words the margin of 3
  // decides. Two Cyrillic words alone therefore give null.
  if (o.count <= c.numberOfWords / 40 || o.count < o.runnerUp + 3) return QString();
  return isScript(o.winner) ? codeOfScript(o.winner) : keys_[qsizetype(o.winner)];
}

bool LanguageFilter::filterText(const QString& text) const {
  if (languageIndex_ == NotFound || sets_.empty()) return false;
  Counts c;
  countWords(text, c);
  Outcome o = evaluate(c, languageIndex_, true);
  if (o.winner == languageIndex_) return false;
  // Read from the counts, because the expected language need not be the runner-up.
  uint64_t expected = isScript(languageIndex_) ? c.words[groupOfScript(languageIndex_)] : c.hits[languageIndex_];
  // With 4 expected hits, a rival needs 7 or more.
  return o.count > c.numberOfWords / 40 && o.count >= expected + 3;
}

double LanguageFilter::stopWordRatioOfText(const QString& text) const {
  if (sets_.empty()) return 0;
  Counts c;
  countWords(text, c);
  Outcome o = evaluate(c, NotFound, false);
  if (o.winner == NotFound || c.numberOfWords == 0) return 0;
  double s = double(sets_[o.winner].size());
  // The winner matched four distinct entries, so s is not zero. For a list of 3000 words the
  // divisor is 2: 60 hits in 200 words give 0.15.
  return double(o.count) / double(c.numberOfWords) / std::sqrt(s / 750.0);
}

}  // namespace orvix::search
