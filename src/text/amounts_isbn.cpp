/*
 * Reads a text line by line and word by word, turns words that look like money into numbers, and
 * then picks one. The scan fills an AmountScan with the values seen and the best single candidate.
 * Afterwards a sum among the largest values is tried first, then the best marked amount, then the
 * largest repeated value, and last the plain largest. The ISBN search is independent of this and
 * rests on one of two regular expressions.
 */
#include "text/amounts_isbn.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "text/character_tables.h"
#include "text/character_classes.h"
#include "text/character_count.h"
#include "text/document_scanning.h"
#include "text/regex_support.h"
#include "text/string_cleaning.h"
#include "text/string_compare.h"
#include "text/string_lines.h"

namespace orvix::text {
namespace {

// Each code must be three units long: isCurrencyCode rejects other lengths, and the scan cuts
// exactly three units off a word.
const char16_t* const kCurrencyCodes[] = {u"EUR", u"CHF", u"USD", u"CAD", u"AUD", u"NZD", u"GBP", u"JPY"};

bool isCurrencySign(char16_t c) { return c == u'$' || c == 0x00A3 || c == 0x00A5 || c == 0x20AC; }

// Keyed by value, so "12,5" and "12,50" share an entry. texts keeps the decimal text seen last,
// bestWord the winning word as written.
struct AmountScan {
  std::map<double, QString> texts;
  std::map<double, int> counts;
  std::set<double> marked;
  double best = 0;
  bool bestMarked = false;
  QString bestWord;
};

}  // namespace

bool isCurrencyCode(const QString& word) {
  if (word.size() != 3) return false;
  for (const char16_t* code : kCurrencyCodes)
    if (isEqualToStringNoCase(word, QString::fromUtf16(code))) return true;
  return false;
}

QString documentAmountByFixingOCRIssues(const QString& s, bool fixOCRIssues) {
  // A copy, so that adding '/' leaves the shared table unchanged.
  std::vector<uint8_t> separators(whiteCharacterSetRep(), whiteCharacterSetRep() + CharacterSetRepSize);
  addCharacterToSetRep(separators.data(), u'/');
  const uint8_t* digits = digitCharacterSetRep();
  AmountScan scan;

  for (QString line : lines(s)) {
    if (fixOCRIssues) line = stringByFixingOCRIssues(line, true);
    const QStringList words = scanning::componentsUsingSeparators(line, separators.data(), 1);
    // Says that the word before was a code or a lone sign. The continue statements bypass the
    // reset in step 10, so the flag outlives the code itself and words of bare punctuation.
    bool currency = false;
    for (qsizetype p = 0; p < words.size(); ++p) {
      QString word = words[p];
      // 1. Trailing punctuation.
      while (!word.isEmpty() && (word.back() == u'!' || word.back() == u',' || word.back() == u'.' || word.back() == u'?'))
        word.chop(1);
      if (word.isEmpty()) continue;
      // 2. A currency code alone.
      if (word.size() == 3 && isCurrencyCode(word)) {
        currency = true;
        continue;
      }
      // 3. A code written onto the amount.
      if (word.size() >= 3) {
        for (const char16_t* codeUnits : kCurrencyCodes) {
          const QString code = QString::fromUtf16(codeUnits);
          QString rest;
          if (word.startsWith(code, Qt::CaseInsensitive)) rest = word.mid(3);
          else if (word.endsWith(code, Qt::CaseInsensitive)) rest = word.left(word.size() - 3);
          else continue;
          rest = stringByTrimmingWhiteSpaces(rest);
          currency = true;
          word = rest;
          break;
        }
        if (word.isEmpty()) continue;
      }
      // 4. Scan the word.
      QString scanned = word;
      // "12,-" is scanned as "12," and parses as 12, while word keeps the dash for the result.
      if (scanned.endsWith(u'-')) scanned.chop(1);
      int commas = 0, dots = 0, digitCount = 0, signs = 0;
      qsizetype lastSeparator = -1;
      bool other = false;
      for (qsizetype k = 0; k < scanned.size(); ++k) {
        const char16_t c = scanned.at(k).unicode();
        if (c == u',' || c == u'.') {
          (c == u',' ? commas : dots)++;
          lastSeparator = k;
        } else if (characterIsMember(digits, c)) {
          ++digitCount;
        } else if (isCurrencySign(c)) {
          ++signs;
        } else {
          other = true;
        }
      }
      // "€" or "US$" standing alone has a sign but no digit, so it marks the word after it.
      const bool nextCurrency = signs > 0 && digitCount == 0;
      // 5./6. Amount and its decimal text.
      const bool amount = digitCount > 0 && !other && (commas == 1 || dots == 1 || signs > 0);
      if (amount) {
        QString decimal;
        int digitsAfter = 0;
        // Only the last separator becomes the decimal point: "1.234.567,89" gives "1234567.89"
        // with digitsAfter 2.
        for (qsizetype k = 0; k < scanned.size(); ++k) {
          const QChar c = scanned.at(k);
          if (k == lastSeparator) decimal += u'.';
          else if (characterIsMember(digits, c.unicode())) {
            decimal += c;
            if (lastSeparator >= 0 && k > lastSeparator) ++digitsAfter;
          }
        }
        bool ok = false;
        const double value = decimal.toDouble(&ok);
        // Three digits after the last separator rule a word out, so "1,000" is no amount; neither
        // is zero.
        if (!decimal.isEmpty() && digitsAfter <= 2 && ok && value != 0) {
          // 7. Marking.
          const bool marked = currency || signs > 0 || (p + 1 < words.size() && isCurrencyCode(words[p + 1]));
          // 8. Best.
          if ((marked && (!scan.bestMarked || value > scan.best)) || (!marked && !scan.bestMarked && value > scan.best)) {
            // A marked value displaces an unmarked best of any size; between equals of one kind
            // the earlier word stays.
            scan.best = value;
            scan.bestMarked = marked;
            scan.bestWord = word;
          }
          // 9. Record.
          scan.texts[value] = decimal;
          ++scan.counts[value];
          if (marked) scan.marked.insert(value);
        }
      }
      // 10. The currency flag for the next word.
      currency = nextCurrency;
    }
  }

  // Sum rule.
  std::vector<double> values;
  for (const auto& [value, text] : scan.texts) values.push_back(value);
  std::sort(values.begin(), values.end(), std::greater<double>());
  // Looks for a = b + c, where a is one of the three largest values, b the next smaller and c any
  // value below b.
  for (size_t i = 0; i < 3 && i + 2 < values.size(); ++i) {
    const double a = values[i], b = values[i + 1];
    // Once a marked best exists that b does not exceed, only a marked value may be returned from
    // here.
    const bool open = b > scan.best || !scan.bestMarked;
    for (size_t k = i + 2; k < values.size(); ++k) {
      const double c = values[k];
      // Doubles such as 100 + 19.95 need not add up exactly, hence the tolerance.
      if (std::fabs(c + b - a) >= 0.001) continue;
      // An a with cents is the result itself (119.95 = 100 + 19.95). For a whole a, the more
      // frequent of b and c is taken, b on a tie: 119 = 100 + 19 gives "100.00".
      if (std::fabs(a - std::round(a)) >= 0.001) {
        if (open || scan.marked.count(a)) return scan.texts[a];
      } else {
        const double candidate = scan.counts[c] > scan.counts[b] ? c : b;
        if (open || scan.marked.count(candidate)) return scan.texts[candidate];
      }
    }
  }
  if (scan.bestMarked) return scan.bestWord;
  // values is still in descending order, so this finds the largest repeated amount.
  for (double v : values)
    if (scan.counts[v] > 1) return scan.texts[v];
  return scan.bestWord;
}

QString internationalStandardBookNumber(const QString& s, bool labelRequired) {
  // The lookahead fixes the total length: 10 or 13 compact, 13 with three separators, or 17 with
  // four. Group 1 leaves out the label.
  static const SharedRegex labelled(
      u"\\b(?i:ISBN(?:-?1[03])?:?)\\ ((?=[0-9X]{10}\\b|(?=(?:[0-9]+[-\\ ]){3})[-\\ 0-9X]{13}\\b|97[89][0-9]{10}\\b|"
      u"(?=(?:[0-9]+[-\\ ]){4})[-\\ 0-9]{17}\\b)(?:97[89][-\\ ]?)?[0-9]{1,5}[-\\ ]?[0-9]+[-\\ ]?[0-9]+[-\\ ]?[0-9X])\\b",
      0);
  // The label group is non-capturing here, so the number is group 1 in both patterns.
  static const SharedRegex optional(
      u"\\b(?:(?i:ISBN(?:-?1[03])?:?)\\ )?((?=[0-9X]{10}\\b|(?=(?:[0-9]+[-\\ ]){3})[-\\ 0-9X]{13}\\b|97[89][0-9]{10}\\b|"
      u"(?=(?:[0-9]+[-\\ ]){4})[-\\ 0-9]{17}\\b)(?:97[89][-\\ ]?)?[0-9]{1,5}[-\\ ]?[0-9]+[-\\ ]?[0-9]+[-\\ ]?[0-9X])\\b",
      0);
  if (s.isEmpty()) return QString();
  const std::vector<Range> groups = (labelRequired ? labelled : optional).firstMatch(s);
  if (groups.empty()) return QString();
  return groupText(s, groups, 1);
}

}  // namespace orvix::text
