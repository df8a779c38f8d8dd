/*
 * Finds mail addresses in text with two regular expressions and strips or hashes them, computes
 * SHA-1 strings of text, and builds extractive summaries. The summaries share one path: a splitter
 * cuts the text into segments, then summarize scores these by word frequency and joins the best
 * ones. Matches and segments are offsets into the unchanged input, so edits are applied from the
 * last match back to the first. Between calls nothing is kept but the two patterns, each built on
 * first use.
 */
#include "text_extras/email_addresses.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <QSet>
#include <algorithm>
#include <memory>
#include <vector>

#include "services/digests.h"
#include "text/regex_support.h"
#include "text/string_lines.h"
#include "text/string_units.h"
#include "web/url_strings/url_string_tests.h"

namespace orvix::text {
namespace {

const SharedRegex& emailAddressRegularExpression() {
  static const SharedRegex regex(u"[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}", 0);
  return regex;
}

// Links in text: mail addresses with or without "mailto:", and web
// addresses (which the mail test then rejects).
const SharedRegex& linkRegularExpression() {
  static const SharedRegex regex(
      u"(?:mailto:)?[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}|(?i:https?|ftp)://[^\\s<>\"]+", 0);
  return regex;
}

// Accepts only properly paired surrogates. toUtf8() would put a replacement character in place of
// a lone one, and different texts would then share a digest.
bool hasUTF8Form(const QString& s) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s.at(i);
    if (c.isHighSurrogate()) {
      if (i + 1 >= s.size() || !s.at(i + 1).isLowSurrogate()) return false;
      // Steps over the low half just checked, which the next turn would otherwise take for a lone
      // one.
      ++i;
    } else if (c.isLowSurrogate()) {
      return false;
    }
  }
  return true;
}

// Hashes the matched text as it stands: equal addresses stay recognisable as equal, but "mailto:"
// and letter case change the result.
QString anonymized(const QString& address) {
  return services::SHA1DigestStringValue(address.toUtf8()) + u'@' + QString::fromLatin1(AnonymousMailDomain);
}

// Half-open range of QString offsets: the length is end - start.
struct Segment {
  qsizetype start, end;
};

std::vector<Segment> sentenceSegments(const QString& s) {
  std::vector<Segment> segments;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || s.isEmpty()) return segments;
  UText text = UTEXT_INITIALIZER;
  // The UText reads the string's units in place, so the boundaries found are QString offsets.
  utext_openUChars(&text, units(s), s.size(), &status);
  it->setText(&text, status);
  int32_t start = it->first();
  // Each boundary ends one segment and starts the next, so blanks after a sentence belong to it
  // until summarize trims them.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    if (!s.mid(start, end - start).trimmed().isEmpty()) segments.push_back({start, end});
  utext_close(&text);
  return segments;
}

// Adds up line sizes to get offsets, which relies on lines() leaving the line breaks on the lines.
// "a\nb\n\nc" gives {0, 4} and {5, 6}.
std::vector<Segment> paragraphSegments(const QString& s) {
  std::vector<Segment> segments;
  qsizetype start = -1, position = 0;
  for (const QString& line : lines(s)) {
    const bool blank = line.trimmed().isEmpty();
    if (!blank && start < 0) start = position;
    if (blank && start >= 0) {
      segments.push_back({start, position});
      start = -1;
    }
    position += line.size();
  }
  // Closes a paragraph that runs to the end of the text with no blank line after it.
  if (start >= 0) segments.push_back({start, position});
  return segments;
}

// Lower-cases runs of letters and digits and drops those under three units: "It's an index" gives
// only "index".
QStringList wordsOf(const QString& text) {
  QStringList words;
  QString word;
  for (QChar c : text) {
    if (c.isLetterOrNumber()) {
      word += c.toLower();
    } else {
      if (word.size() >= 3) words.append(word);
      word.clear();
    }
  }
  if (word.size() >= 3) words.append(word);
  return words;
}

// Picks the segments whose words are most frequent in the whole text
// (average term frequency), keeps their text order, joins them.
QString summarize(const QString& s, const std::vector<Segment>& segments, uint64_t count, const QString& joiner) {
  if (segments.empty() || count == 0) return QString();
  QHash<QString, int> frequency;
  for (const QString& w : wordsOf(s)) ++frequency[w];
  std::vector<std::pair<double, size_t>> scored;
  for (size_t i = 0; i < segments.size(); ++i) {
    const QStringList words = wordsOf(s.mid(segments[i].start, segments[i].end - segments[i].start));
    double score = 0;
    for (const QString& w : words) score += frequency.value(w);
    // The average keeps long segments from winning by length alone; a segment without words gets 0
    // instead of a division by zero.
    scored.emplace_back(words.isEmpty() ? 0 : score / words.size(), i);
  }
  // Stable, so of two segments with equal scores the earlier one is preferred.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const size_t n = std::min<size_t>(count, segments.size());
  std::vector<size_t> chosen;
  for (size_t k = 0; k < n; ++k) chosen.push_back(scored[k].second);
  std::sort(chosen.begin(), chosen.end());
  QStringList parts;
  for (size_t i : chosen) parts.append(s.mid(segments[i].start, segments[i].end - segments[i].start).trimmed());
  return parts.join(joiner);
}

}  // namespace

bool isEmailAddress(const QString& s) {
  if (s.isEmpty()) return false;
  return emailAddressRegularExpression().allMatches(s).size() == 1;
}

QString stringByStrippingEmailAddresses(const QString& s) {
  if (s.isEmpty() || !s.contains(u'@')) return s;
  const std::vector<Range> matches = emailAddressRegularExpression().allMatches(s);
  if (matches.empty()) return s;
  QString out = s;
  // Going backwards keeps the offsets of the matches still to be removed valid.
  for (auto it = matches.rbegin(); it != matches.rend(); ++it)
    out.remove(static_cast<qsizetype>(it->location), static_cast<qsizetype>(it->length));
  return out;
}

QString stringByAnonymizingEmailAddresses(const QString& s) {
  if (s.isEmpty() || !s.contains(u'@')) return s;
  const std::vector<Range> links = linkRegularExpression().allMatches(s);
  QString out;
  bool replaced = false;
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    const QString link = s.mid(static_cast<qsizetype>(it->location), static_cast<qsizetype>(it->length));
    if (!web::isMailStringURL(link)) continue;
    if (!replaced) {
      out = s;
      replaced = true;
    }
    out.replace(static_cast<qsizetype>(it->location), static_cast<qsizetype>(it->length), anonymized(link));
  }
  return replaced ? out : s;
}

QString SHA1DigestStringValue(const QString& s) {
  // Null stays null, while an empty but non-null string gets the digest of zero bytes.
  if (s.isNull() || !hasUTF8Form(s)) return QString();
  return services::SHA1DigestStringValue(s.toUtf8());
}

QString SHA1DigestStringValuePHPCompatible(const QString& s) {
  if (s.isNull() || !hasUTF8Form(s)) return QString();
  QByteArray bytes = s.toUtf8();
  const qsizetype zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  return services::SHA1DigestStringValue(bytes);
}

QString summarizeInSentences(const QString& s, uint64_t count) {
  return summarize(s, sentenceSegments(s), count, QStringLiteral(" "));
}

QString summarizeInParagraphs(const QString& s, uint64_t count) {
  return summarize(s, paragraphSegments(s), count, QStringLiteral("\n\n"));
}

void switchUsing(const QString& s, const SwitchTable& table, const std::function<void()>& defaultCase) {
  const auto it = table.constFind(s);
  // A key stored with an empty function runs nothing, not even the default case.
  if (it != table.constEnd() && it.value()) it.value()();
  else if (it == table.constEnd() && defaultCase) defaultCase();
}

bool isAsciiString(const QByteArray& data) {
  return std::all_of(data.begin(), data.end(), [](char b) { return (static_cast<unsigned char>(b) & 0x80) == 0; });
}

}  // namespace orvix::text
