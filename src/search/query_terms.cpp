/*
 * Turns a search string into a tree of QueryTerms, writes such a tree back as text and draws word
 * lists from it. QueryParser::parse() cuts the string into tokens and adds each part through
 * appendPart(), while leafWithWord() splits a token into its words. Operators and signs read
 * between tokens wait in a State that belongs to one parse() call, until the next part takes them.
 * Serializer walks the finished tree with one set of option bits, and the list methods share
 * walkPlusLeaves() or stringsForQueryTerm(). isQueryTermString() stands apart from the parser and
 * only judges whether a string looks like query syntax.
 */
#include "search/query_terms.h"

#include <QSet>
#include <algorithm>

#include "text/character_tables.h"
#include "text/fast_word_enumerator.h"
#include "text/wildcard.h"

namespace orvix::search {
namespace {

// Opening and closing quotes are not told apart, so any of these characters ends a phrase begun by
// any other.
bool isQuote(char16_t c) { return c == u'"' || (c >= 0x201C && c <= 0x201F); }

// The leading decimal number of text, 0 when there is none (saturating).
uint64_t leadingNumber(QStringView text) {
  uint64_t value = 0;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') break;
    const uint64_t digit = c.unicode() - u'0';
    // Tests before multiplying, so nothing wraps. With 1844674407370955161 read so far, a digit 5
    // still fits and gives UINT64_MAX exactly, while a digit 6 lowers the limit to
    // 1844674407370955160 and saturates. A saturated value stays so for all further digits.
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

// Strips white space, then plus signs, then minus signs, once each and in that order: "+-word"
// gives "word", but "-+word" gives "+word". A token made only of these characters comes back
// empty, and addPart() drops it.
QString trimmedToken(QStringView text) {
  const uint8_t* white = text::whiteCharacterSetRep();
  qsizetype b = 0, e = text.size();
  while (b < e && text::characterIsMember(white, text[b].unicode())) ++b;
  while (e > b && text::characterIsMember(white, text[e - 1].unicode())) --e;
  while (b < e && text[b] == u'+') ++b;
  while (e > b && text[e - 1] == u'+') --e;
  while (b < e && text[b] == u'-') ++b;
  while (e > b && text[e - 1] == u'-') --e;
  return text.mid(b, e - b).toString();
}

// Visits the leaves that are not negated, from left to right. A negated group ends the walk for
// everything below it, so a negation inside a negated group does not bring a leaf back. The
// visitor is copied at each level, so it must keep its results outside itself, by reference.
template <typename Visit>
void walkPlusLeaves(const QueryTerms& node, Visit visit) {
  if (node.queryNot()) return;
  if (node.isString()) {
    visit(node);
    return;
  }
  for (const QueryTerms& part : node.parts()) walkPlusLeaves(part, visit);
}

// Looks up the caller's own word for an operator; without a table, or without an entry in it, the
// key itself is written.
QString wordFor(const OperatorWords* words, const char* key) {
  const QString k = QString::fromLatin1(key);
  if (words) {
    auto it = words->constFind(k);
    if (it != words->constEnd()) return it.value();
  }
  return k;
}

struct Serializer {
  uint64_t bits;
  const OperatorWords* words;
  QString out;
  // Where in out the "+" of a group's first part would go, or -1 when none is waiting. It is put
  // in late because only a following AND joint shows that it is needed.
  qsizetype plusPosition = -1;

  bool has(uint64_t bit) const { return (bits & bit) != 0; }

  void proximity(const char* key, const QueryTerms& part) {
    out += QStringLiteral(" %1/%2 ").arg(wordFor(words, key)).arg(part.proximityDistance());
  }

  void andJoint(const QueryTerms& part) {
    // The negated part needs only a space here, since write() puts the word for the negation in
    // front of it.
    if (has(QueryTermAndWords) && has(QueryTermNotWords)) {
      out += part.queryNot() ? QStringLiteral(" ") : QStringLiteral(" %1 ").arg(wordFor(words, "AND"));
      return;
    }
    // Plus mode for "a AND b": out holds "a" and the position is 0, so it becomes "+a", then " +"
    // and the second part give "+a +b". Clearing the position keeps a third part from inserting
    // another sign at the front.
    if (plusPosition >= 0) {
      out.insert(plusPosition, u'+');
      plusPosition = -1;
    }
    out += has(QueryTermPlusMode) && !part.queryNot() ? QStringLiteral(" +") : QStringLiteral(" ");
  }

  void orJoint() {
    // In plus mode an OR is a bare space, because there the AND parts are told apart by their "+".
    // The symbol form is written without spaces, as in "a|b".
    if (has(QueryTermOrWords) && !has(QueryTermPlusMode)) {
      if (has(QueryTermOrSymbol)) {
        out += wordFor(words, "|");
      } else {
        out += QStringLiteral(" %1 ").arg(wordFor(words, "OR"));
      }
    } else {
      out += u' ';
    }
  }

  // Writes the joint of part; false when the part is left out.
  bool joint(const QueryTerms& part) {
    // An operator whose option is off falls back to a weaker joint: XOR to the OR joint, proximity
    // to the AND joint. The distance is lost in that last case.
    switch (part.queryOperator()) {
      case QueryXor:
        if (has(QueryTermXorWords)) {
          out += QStringLiteral(" %1 ").arg(wordFor(words, "XOR"));
        } else {
          orJoint();
        }
        return true;
      case QueryOr:
        orJoint();
        return true;
      case QueryNear:
        if (has(QueryTermNear)) proximity("NEAR", part); else andJoint(part);
        return true;
      case QueryAfter:
        if (has(QueryTermAfter)) proximity("AFTER", part); else andJoint(part);
        return true;
      case QueryBefore:
        if (has(QueryTermBefore)) proximity("BEFORE", part); else andJoint(part);
        return true;
      case QueryNext:
        // Only a distance of 1 can be written as plain NEXT, the distance the parser gives that
        // word when it has no number. With the BEFORE option on, NEXT/3 is written as " BEFORE/3
        // ".
        if (has(QueryTermNext) && part.proximityDistance() == 1) {
          out += QStringLiteral(" %1 ").arg(wordFor(words, "NEXT"));
        } else if (has(QueryTermBefore)) {
          proximity("BEFORE", part);
        } else {
          andJoint(part);
        }
        return true;
      case QueryOpt:
        // Without its option an optional part is left out whole: write() sees false and skips the
        // part with everything below it.
        if (!has(QueryTermOptWords)) return false;
        out += QStringLiteral(" %1 ").arg(wordFor(words, "OPT"));
        return true;
      case QueryAnd:
        andJoint(part);
        return true;
      default:
        return true;
    }
  }

  void write(const QueryTerms& node, bool top) {
    // The negation comes before the "~" and before any parenthesis, so it covers the whole node.
    // The words need a space after them, the default sign "-" does not.
    if (node.queryNot()) {
      if (has(QueryTermAndNot)) {
        out += wordFor(words, "ANDNOT") + u' ';
      } else if (has(QueryTermNotWords)) {
        out += wordFor(words, "NOT") + u' ';
      } else {
        out += wordFor(words, "-");
      }
    }
    if (has(QueryTermSubstring) && node.querySubstring()) out += u'~';
    if (node.isString()) {
      QString t = node.term();
      if (has(QueryTermUpperCase)) {
        t = t.toUpper();
      } else if (has(QueryTermLowerCase)) {
        t = t.toLower();
      }
      // Quotes win over parentheses when both options are set. The quoted form keeps the term as
      // it was written, the other one joins its separated words with spaces.
      if (node.numberOfWords() > 1 && has(QueryTermQuotedPhrases)) {
        out += u'"' + t + u'"';
      } else if (node.numberOfWords() > 1 && has(QueryTermParentheses)) {
        QString joined = node.separatedWords().join(u' ');
        // The joined words come from the leaf and not from t, so the change of case has to be made
        // again.
        if (has(QueryTermUpperCase)) {
          joined = joined.toUpper();
        } else if (has(QueryTermLowerCase)) {
          joined = joined.toLower();
        }
        out += u'(' + joined + u')';
      } else {
        out += t;
      }
      return;
    }
    const auto& parts = node.parts();
    if (parts.empty()) return;
    const bool several = parts.size() >= 2;
    // A negated group of several parts is enclosed even at the top and without the parentheses
    // option; otherwise the "-" of "-(a b)" would seem to cover only the first part.
    const bool enclosed = several && (node.queryNot() || (has(QueryTermParentheses) && !top));
    if (has(QueryTermPlusMode) && several && !node.queryNot()) plusPosition = out.size();
    if (enclosed) out += u'(';
    for (size_t i = 0; i < parts.size(); ++i) {
      const QueryTerms& part = parts[i];
      // Tested before joint() is called, so a negated part that is left out does not write its
      // operator either.
      if (!has(QueryTermNegatedParts) && part.queryNot()) continue;
      // The operator stored on the first part is not written; operators belong between a part and
      // the one before it.
      if (i > 0 && !joint(part)) continue;
      write(part, false);
    }
    if (enclosed) out += u')';
  }
};

// Search strings of a node into set (and pairs); returns the string the
// node produced, or a null string.
QString stringsForQueryTerm(const QueryTerms& node, QSet<QString>& set, QSet<QString>* pairs, bool includeTerms,
                            bool positive, const RelatedStrings* related) {
  // A group adds the strings of its parts but returns a null string itself, so it never forms a
  // pair with its neighbours. The positive pass skips negated groups whole, while the negative
  // pass goes into all groups to look for negated leaves.
  if (!node.isString()) {
    if (positive && node.queryNot()) return QString();
    QString previous;
    for (const QueryTerms& part : node.parts()) {
      const QString produced = stringsForQueryTerm(part, set, pairs, includeTerms, positive, related);
      const int32_t op = part.queryOperator();
      // Pairs join direct neighbours only. "red AND green OR blue" gives "red green" but not
      // "green blue", because the operator is the one stored on the right-hand part.
      if (pairs && !previous.isNull() && !produced.isNull() && (op == QueryAnd || isProximityOperator(op))) {
        pairs->insert(previous + u' ' + produced);
      }
      // A null result is stored as well and breaks the chain: in "red AND NOT old AND blue" no
      // pair "red blue" is made.
      previous = produced;
    }
    return QString();
  }
  // The positive pass takes the leaves without negation, the negative pass those with it; the
  // other kind returns null.
  if (node.queryNot() == positive) return QString();
  const QStringList& words = node.separatedWords();
  if (words.isEmpty()) return QString();
  if (includeTerms) set.insert(node.term());
  if (words.size() == 1) {
    const QString& word = words.first();
    set.insert(word);
    if (positive && related) {
      // The table is asked with the word in upper case, so its keys must be in upper case to be
      // found. What it yields is added in lower case.
      for (const QString& r : related->value(word.toUpper())) set.insert(r.toLower());
    }
    return word;
  }
  QString produced = words.join(u' ');
  set.insert(produced);
  // A hyphenated leaf with the words "e" and "mail" adds both "e mail" and "email". The solid form
  // is returned, so a pair with the next word reads "email server".
  if (node.isHyphenated()) {
    produced = words.join(QString());
    set.insert(produced);
  }
  return produced;
}

// Shorter strings come first, then the order ignores case, and an exact comparison settles the
// rest, so "AB" precedes "ab". Without that last step the order of such strings would depend on
// the hash set's iteration order.
std::optional<QStringList> sortedStrings(const QSet<QString>& set) {
  QStringList list(set.begin(), set.end());
  std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
  return list;
}

}  // namespace

// The parser: one group per call, recursing into parenthesised groups up to
// MaxQueryDepth.
class QueryParser {
 public:
  QueryParser(bool wildcard, int32_t defaultOperator, uint64_t defaultDistance)
      : wildcard_(wildcard), defaultOperator_(defaultOperator), defaultDistance_(defaultDistance) {}

  // Each nested group is parsed by a further call on the text between its parentheses, with a
  // fresh State. The operator, negation, substring mark and distance passed in describe the group
  // as a part of its parent.
  QueryTerms parse(QStringView s, int32_t op, bool negated, bool substring, uint64_t distance, int depth) const {
    QueryTerms group;
    group.queryOperator_ = op;
    group.queryNot_ = negated;
    group.querySubstr_ = substring;
    group.proximityDistance_ = distance;
    group.parts_.reserve(8);

    State st{defaultOperator_, false, defaultDistance_, false};
    const qsizetype n = s.size();
    const uint8_t* white = text::whiteCharacterSetRep();
    // The token being read is s[h, i). Each branch that ends a token must flush it and then move h
    // past the separator, or the separator would become part of the next token.
    qsizetype h = 0;
    qsizetype i = 0;
    // True only when a part was appended, and the callers reset the state only then. In "red OR
    // green" the flush after "OR" returns false, so the OR stays in st until "green" takes it.
    auto flush = [&](qsizetype end) { return addPart(group, st, s.mid(h, end - h), false); };
    auto reset = [&] { st = State{defaultOperator_, false, defaultDistance_, false}; };
    while (i < n) {
      const char16_t c = s[i].unicode();
      if (c == u'&' || c == u'^' || c == u'|') {
        if (flush(i)) {
          st.negated = false;
          st.distance = defaultDistance_;
          st.substring = false;
        }
        // Set after the flush, because the token before the symbol still needs its own operator:
        // in "red|green" the OR goes to "green".
        st.op = c == u'&' ? QueryAnd : c == u'^' ? QueryXor : QueryOr;
        h = ++i;
      } else if (c == u'(' && depth + 1 < MaxQueryDepth) {
        if (flush(i)) reset();
        qsizetype j = i + 1;
        // Finds the matching ")" by counting depth, quoted ones included. If there is none, j ends
        // at n and the rest of the text is the group.
        for (int open = 1; j < n; ++j) {
          if (s[j] == u'(') {
            ++open;
          } else if (s[j] == u')' && --open == 0) {
            break;
          }
        }
        QueryTerms sub = parse(s.mid(i + 1, j - i - 1), st.op, st.negated, st.substring, st.distance, depth + 1);
        // A group with one part is replaced by that part. The operator and distance come from
        // outside the parentheses, and the two negations cancel each other: "-(-a)" gives true !=
        // true, so a is not negated. An empty group adds nothing.
        if (sub.parts_.size() == 1) {
          QueryTerms part = std::move(sub.parts_.front());
          part.queryOperator_ = st.op;
          part.queryNot_ = part.queryNot_ != st.negated;
          part.querySubstr_ = part.querySubstr_ || st.substring;
          part.proximityDistance_ = st.distance;
          group.appendPart(std::move(part));
        } else if (!sub.parts_.empty()) {
          group.appendPart(std::move(sub));
        }
        reset();
        h = i = j + 1;
      } else if (c == u'(' || c == u')') {
        // A stray ")" (and a "(" nested too deep) is a token boundary.
        if (flush(i)) reset();
        h = ++i;
      } else if (isQuote(c)) {
        if (flush(i)) reset();
        qsizetype j = i + 1;
        while (j < n && !isQuote(s[j].unicode())) ++j;
        // Passing true keeps the text from being read as an operator, so a quoted "or" is a word
        // to search for. When the closing quote is missing, the phrase runs to the end.
        addPart(group, st, s.mid(i + 1, j - i - 1), true);
        reset();
        h = i = j + 1;
      } else if (((c == u'+' || c == u'-') && i == h) || c == u'!') {
        // A "+" or "-" counts only at the start of a token, which keeps "e-mail" in one piece,
        // while "!" cuts anywhere. If no part was appended, the operator is kept, so "red OR
        // -green" still joins with OR.
        if (flush(i)) {
          st.op = defaultOperator_;
          st.distance = defaultDistance_;
          st.substring = false;
        }
        // The signs set the negation outright, unlike the word NOT, which toggles it: "NOT -a"
        // stays negated, "NOT NOT a" does not.
        st.negated = c != u'+';
        h = ++i;
      } else if (c == u'~') {
        if (flush(i)) reset();
        // Set after the possible reset, which would clear it. With no token pending there is no
        // reset, so "-~a" keeps its negation too.
        st.substring = true;
        h = ++i;
      } else if (c == u'[' || c == u']') {
        // With wildcards a bracket expression belongs to the token. The scan jumps to its "]", so
        // that white space or an operator sign inside does not cut the token.
        if (wildcard_) {
          if (c == u'[') {
            qsizetype j = i + 1;
            while (j < n && s[j] != u']') ++j;
            i = j;  // the "]" (if any) is an ordinary unit
          } else {
            ++i;
          }
          continue;
        }
        if (flush(i)) reset();
        if (c == u'[') {
          qsizetype j = i + 1;
          while (j < n && s[j] != u']') ++j;
          i = j + 1;  // dropped through the "]"; an open "[" drops the rest
        } else {
          ++i;
        }
        h = i;
      } else if (text::characterIsMember(white, c)) {
        if (flush(i)) reset();
        h = ++i;
      } else {
        ++i;
      }
    }
    // After a missing ")", "]" or closing quote h can be n + 1, so this test also keeps the last
    // flush from asking for a negative length.
    if (h < n) flush(n);
    return group;
  }

 private:
  // What has been read for the next part but not yet used. It outlives operator words and signs
  // and is reset once a part has taken it.
  struct State {
    int32_t op;
    bool negated;
    uint64_t distance;
    bool substring;
  };

  // One token; true only when a part was appended.
  bool addPart(QueryTerms& group, State& st, QStringView range, bool phrase) const {
    if (range.isEmpty()) return false;
    QString t = trimmedToken(range);
    if (t.isEmpty()) return false;
    // Comes after the trimming, so an operator word with signs around it is still recognised. The
    // word changes st and adds no part.
    if (!phrase && recognizeOperator(t, st)) return false;
    // Substring search is expressed through the pattern itself: "harb" becomes "*harb*". A token
    // that has an asterisk at both ends already is left as it is.
    if (wildcard_ && st.substring && !(t.startsWith(u'*') && t.endsWith(u'*'))) t = u'*' + t + u'*';
    group.appendPart(QueryTerms::leafWithWord(t, st.op, st.negated, st.substring, st.distance));
    return true;
  }

  // Compares in upper case, so "or" is an operator just like "OR". True means that the token was
  // used up and st now describes the part to come.
  bool recognizeOperator(const QString& t, State& st) const {
    const QString u = t.toUpper();
    const qsizetype length = u.size();
    if (length == 3) {
      if (u == u"AND" || u == u"BUT") return setOp(st, QueryAnd);
      if (u == u"XOR" || u == u"EOR") return setOp(st, QueryXor);
      if (u == u"OPT") return setOp(st, QueryOpt);
      if (u == u"NOT") {
        // Leaves operator and distance alone, so "a NOT NEAR/2 b" collects the negation first and
        // then NEAR with distance 2 for b.
        st.negated = !st.negated;
        return true;
      }
    } else if (length == 2) {
      if (u == u"OR") return setOp(st, QueryOr);
    } else if (length == 1) {
      if (u == u"|") return setOp(st, QueryOr);
      if (u == u"^") return setOp(st, QueryXor);
      if (u == u"&") return setOp(st, QueryAnd);
    }
    if (length >= 4 && u.startsWith(u"NEAR")) {
      if (length == 4) return setOp(st, QueryNear);
      // The length test demands at least one character after the slash. "NEAR/3" gives 3 and
      // "NEAR/x" gives 0, while "NEAR/" is too short and, like "NEARBY", remains an ordinary word.
      if (length >= 6 && u[4] == u'/') return setOp(st, QueryNear, leadingNumber(QStringView(u).mid(5)));
    }
    if (u.startsWith(u"NEXT")) {
      if (length == 4) return setOp(st, QueryNext, 1);
      if (length >= 6 && u[4] == u'/') return setOp(st, QueryNext, leadingNumber(QStringView(u).mid(5)));
    }
    if (length == 4) return false;
    if (u.startsWith(u"AFTER")) {
      if (length == 5) return setOp(st, QueryAfter, defaultDistance_);
      if (length >= 7 && u[5] == u'/') return setOp(st, QueryAfter, leadingNumber(QStringView(u).mid(6)));
    }
    if (length >= 6 && u.startsWith(u"BEFORE")) {
      if (length == 6) return setOp(st, QueryBefore, defaultDistance_);
      if (length >= 8 && u[6] == u'/') return setOp(st, QueryBefore, leadingNumber(QStringView(u).mid(7)));
    }
    return false;
  }

  static bool setOp(State& st, int32_t op) {
    st.op = op;
    return true;
  }
  static bool setOp(State& st, int32_t op, uint64_t distance) {
    st.op = op;
    st.distance = distance;
    return true;
  }

  bool wildcard_;
  int32_t defaultOperator_;
  uint64_t defaultDistance_;
};

QueryTerms::QueryTerms() = default;

// The root stays a group even for a single word, since only nested groups are replaced by their
// one part. An empty string gives a root without parts.
QueryTerms QueryTerms::queryTermsWithString(const QString& string, int32_t defaultOperator, uint64_t defaultDistance) {
  return QueryParser(false, defaultOperator, defaultDistance)
      .parse(string, defaultOperator, false, false, defaultDistance, 0);
}

QueryTerms QueryTerms::queryTermsWithWildcard(const QString& string, int32_t defaultOperator,
                                              uint64_t defaultDistance) {
  return QueryParser(true, defaultOperator, defaultDistance)
      .parse(string, defaultOperator, false, false, defaultDistance, 0);
}

QueryTerms QueryTerms::leafWithWord(const QString& word, int32_t queryOperator, bool queryNot, bool querySubstring,
                                    uint64_t proximityDistance) {
  QueryTerms leaf;
  leaf.term_ = word;
  leaf.queryOperator_ = queryOperator;
  leaf.queryNot_ = queryNot;
  leaf.querySubstr_ = querySubstring;
  leaf.proximityDistance_ = proximityDistance;
  leaf.isString_ = true;
  // The query's text was divided where the index divides Asian words
  // (normalisation); a word of it stays whole.
  const text::FastWordEnumerator::QuerySplitting querySplitting;
  // When the splitting yields nothing, the leaf has zero words, and stringsForQueryTerm() passes
  // over it. The word count below must match this list, because write() uses it to tell a phrase
  // from a single word.
  leaf.separatedWords_ = text::wordsUsingWildcardSeparation(word, &leaf.hyphenated_).value_or(QStringList());
  leaf.numWords_ = static_cast<uint64_t>(leaf.separatedWords_.size());
  return leaf;
}

// Keeps commonOperator_ in step with the parts, so parts must be added here. The first part's
// operator does not count: "a OR b OR c" has OR in common, whereas "a OR b AND c" falls back to
// QueryNone and stays there.
void QueryTerms::appendPart(QueryTerms part) {
  if (parts_.empty()) {
    commonOperator_ = QueryNone;
  } else if (parts_.size() == 1) {
    commonOperator_ = part.queryOperator_;
  } else if (commonOperator_ != part.queryOperator_) {
    commonOperator_ = QueryNone;
  }
  parts_.push_back(std::move(part));
}

// Looks at the operator of the node itself first, then at its parts. Negated parts count too.
bool QueryTerms::usesProximity() const {
  if (isProximityOperator(queryOperator_)) return true;
  if (isString_) return false;
  return std::any_of(parts_.begin(), parts_.end(), [](const QueryTerms& p) { return p.usesProximity(); });
}

uint64_t QueryTerms::minTermLen() const {
  // Zero means that no leaf has been seen yet, and it is also the answer when all terms are
  // negated. Lengths are in UTF-16 units, so a letter beyond the BMP counts as two and wildcard
  // signs count as well.
  uint64_t shortest = 0;
  walkPlusLeaves(*this, [&](const QueryTerms& leaf) {
    const uint64_t length = static_cast<uint64_t>(leaf.term().size());
    if (shortest == 0 || length < shortest) shortest = length;
  });
  return shortest;
}

QString QueryTerms::plusString() const { return plusParts().join(u' '); }

// The pointers lead into this tree and may point to this node itself. They hold only as long as
// the tree lives and its parts are not changed or moved.
std::vector<const QueryTerms*> QueryTerms::plusTerms() const {
  std::vector<const QueryTerms*> leaves;
  walkPlusLeaves(*this, [&](const QueryTerms& leaf) { leaves.push_back(&leaf); });
  return leaves;
}

QStringList QueryTerms::plusParts() const {
  QStringList terms;
  walkPlusLeaves(*this, [&](const QueryTerms& leaf) { terms.append(leaf.term()); });
  return terms;
}

// A phrase contributes each of its words here, where plusParts() has one entry for the whole term.
// Order and duplicates are kept in both.
QStringList QueryTerms::separatedPlusWords() const {
  QStringList words;
  walkPlusLeaves(*this, [&](const QueryTerms& leaf) { words.append(leaf.separatedWords()); });
  return words;
}

// An invalid query gives no value, whereas a valid one with negated terms only gives an empty
// list.
std::optional<QStringList> QueryTerms::plusWildcards() const {
  if (!isValid()) return std::nullopt;
  QSet<QString> set;
  stringsForQueryTerm(*this, set, nullptr, true, true, nullptr);
  return sortedStrings(set);
}

std::optional<QStringList> QueryTerms::plusWildcardsByUsingRelatedStrings() const {
  if (!isValid()) return std::nullopt;
  QSet<QString> set;
  stringsForQueryTerm(*this, set, nullptr, true, true, relatedStrings_.get());
  return sortedStrings(set);
}

std::optional<QStringList> QueryTerms::extendedPlusWildcards() const {
  if (!isValid()) return std::nullopt;
  QSet<QString> set;
  // Pairs go into the same set as the words. "red AND green" gives "red", "green" and "red green";
  // the terms as written are left out unless they equal one of these.
  stringsForQueryTerm(*this, set, &set, false, true, nullptr);
  return sortedStrings(set);
}

std::optional<QStringList> QueryTerms::minusWildcards() const {
  if (!isValid()) return std::nullopt;
  QSet<QString> set;
  stringsForQueryTerm(*this, set, nullptr, true, false, nullptr);
  return sortedStrings(set);
}

QString QueryTerms::queryTermsForOperators(uint64_t options, const OperatorWords* words) const {
  Serializer s{options, words, QString()};
  s.write(*this, true);
  return s.out;
}

QString QueryTerms::description() const {
  QString d = QStringLiteral("QueryTerms <") + queryTermsForOperators(DescriptionQueryTermOptions) + u'>';
  if (relatedStrings_ && !relatedStrings_->isEmpty()) {
    QStringList entries;
    for (auto it = relatedStrings_->constBegin(); it != relatedStrings_->constEnd(); ++it) {
      entries.append(QStringLiteral("%1 = (%2)").arg(it.key(), it.value().join(QStringLiteral(", "))));
    }
    // Sorted so that the text does not depend on the iteration order of the table.
    entries.sort();
    d += QStringLiteral(":\n{") + entries.join(QStringLiteral("; ")) + u'}';
  }
  return d;
}

QString QueryTerms::testString() {
  return QStringLiteral(
      "Lorem ipsum dolor sit amet, consetetur sadipscing elitr, sed diam nonumy eirmod tempor invidunt ut labore et "
      "dolore magna aliquyam erat. At vero eos et accusam et justo duo dolores et ea rebum.");
}

// Each case holds the expected answer for a query against testString(), so the two must change
// together. There "labore" is the third word after "tempor", hence NEAR/3 finds it and NEAR/2 does
// not. The phrase distance runs between the facing ends: from "nonumy" to "ut" it is 4.
const std::vector<QueryTerms::TestCase>& QueryTerms::testCases() {
  static const std::vector<TestCase> cases = {
      {true, "tempor AND duo"},
      {false, "tempor AND NOT duo"},
      {false, "tempor AND missing"},
      {true, "tempor AND NOT missing"},
      {true, "tempor OR duo"},
      {true, "tempor OR NOT duo"},
      {true, "tempor OR missing"},
      {true, "tempor OR NOT missing"},
      {false, "tempor XOR duo"},
      {true, "tempor XOR NOT duo"},
      {true, "tempor XOR missing"},
      {false, "tempor XOR NOT missing"},
      {true, "tempor NEAR labore"},
      {false, "tempor NEAR/2 labore"},
      {true, "tempor BEFORE labore"},
      {false, "tempor BEFORE/2 labore"},
      {false, "tempor AFTER labore"},
      {false, "tempor AFTER/2 labore"},
      {true, "labore AFTER tempor"},
      {false, "labore AFTER/2 tempor"},
      {true, "labore NEAR/3 (magna AND tempor)"},
      {false, "labore NOT NEAR/3 (magna AND tempor)"},
      {false, "labore NEAR/2 (magna AND tempor)"},
      {true, "tempor NEAR (labore AND magna)"},
      {false, "tempor NOT NEAR (labore AND magna)"},
      {false, "tempor NEAR (labore AND rebum)"},
      {false, "tempor NOT NEAR labore"},
      {true, "tempor NOT NEAR/2 labore"},
      {false, "tempor NOT BEFORE labore"},
      {true, "tempor NOT BEFORE/2 labore"},
      {true, "tempor NOT AFTER labore"},
      {true, "tempor NOT AFTER/2 labore"},
      {false, "labore NOT AFTER tempor"},
      {true, "labore NOT AFTER/2 tempor"},
      {false, "tempor NEAR missing"},
      {false, "tempor NEAR/2 missing"},
      {false, "tempor BEFORE missing"},
      {false, "tempor BEFORE/2 missing"},
      {false, "tempor AFTER missing"},
      {false, "tempor AFTER/2 missing"},
      {false, "labore AFTER missing"},
      {false, "labore AFTER/2 missing"},
      {true, "tempor NOT NEAR missing"},
      {true, "tempor NOT NEAR/2 missing"},
      {true, "tempor NOT BEFORE missing"},
      {true, "tempor NOT BEFORE/2 missing"},
      {true, "tempor NOT AFTER missing"},
      {true, "tempor NOT AFTER/2 missing"},
      {true, "labore NOT AFTER missing"},
      {true, "labore NOT AFTER/2 missing"},
      {true, "tempor NEXT invidunt"},
      {false, "tempor NEXT NOT invidunt"},
      {false, "tempor NEXT missing"},
      {true, "tempor NEXT NOT missing"},
      {true, "\"diam nonumy\" NEAR \"ut labore\""},
      {true, "\"diam nonumy\" NEAR/4 \"ut labore\""},
      {false, "\"diam nonumy\" NEAR/3 \"ut labore\""},
      {true, "\"ut labore\" NEAR \"diam nonumy\""},
      {true, "\"ut labore\" NEAR/4 \"diam nonumy\""},
      {false, "\"ut labore\" NEAR/3 \"diam nonumy\""},
      {true, "elitr NEXT/3 diam"},
      {false, "NOT (elitr NEXT/3 diam)"},
      {true, "elitr (elitr NEXT/3 diam)"},
      {false, "elitr NOT (elitr NEXT/3 diam)"},
      {true, "tempor NEAR (labore OR rebum)"},
      {false, "tempor NEAR (labore AND rebum)"},
      {true, "tempor NOT NEAR (labore AND rebum)"},
      {true, "(labore OR rebum) NEAR tempor"},
      {false, "(labore AND rebum) NEAR tempor"},
      {false, "(labore AND rebum) NOT NEAR tempor"},
      {false, "tempor NEAR (missing OR rebum)"},
      {false, "tempor NEAR (missing AND rebum)"},
      {true, "tempor NOT NEAR (missing AND rebum)"},
      {false, "(missing OR rebum) NEAR tempor"},
      {false, "(missing AND rebum) NEAR tempor"},
      {false, "(missing AND rebum) NOT NEAR tempor"},
      {true, "(dolor OR dolore OR dolores) NEAR/2 (labore OR lorem)"},
      {false, "(dolor* OR non?my) NEAR/2 (invidunt OR vero)"},
      {true, "(dolor* OR non?my) NEAR/4 (invidunt OR vero)"},
      {true, "dolor* NEAR/2 (labore OR lorem)"},
  };
  return cases;
}

// Counts the signs of query syntax in one pass and looks for operator words only if there are
// none. Plain text such as "harbour quay" therefore gives false, though the parser would accept
// it.
bool isQueryTermString(const QString& string) {
  const uint8_t* alnum = text::alphaNumCharacterSetRep();
  const uint8_t* space = text::spaceCharacterSetRep();
  uint64_t alphaNum = 0, open = 0, close = 0, openBracket = 0, closeBracket = 0, quotes = 0;
  uint64_t plus = 0, minus = 0, tilde = 0;
  bool inQuotes = false;
  for (qsizetype i = 0; i < string.size(); ++i) {
    const char16_t c = string[i].unicode();
    // Brackets are counted inside quotes as well, and they must balance there too.
    if (c == u'[') {
      ++openBracket;
      continue;
    }
    if (c == u']') {
      ++closeBracket;
      continue;
    }
    // Letters and digits inside quotes count, so a quoted phrase alone is enough to make a query.
    if (text::characterIsMember(alnum, c)) ++alphaNum;
    if (inQuotes) {
      if (c == u'"') {
        ++quotes;
        inQuotes = false;
      }
      continue;
    }
    // These signs matter only at the start or after a space, so the hyphen of "e-mail" does not
    // make the text a query.
    const bool afterSpace = i == 0 || text::characterIsMember(space, string[i - 1].unicode());
    switch (c) {
      case u'(': ++open; break;
      case u')': ++close; break;
      case u'+': if (afterSpace) ++plus; break;
      case u'-': case u'!': if (afterSpace) ++minus; break;
      case u'~': if (afterSpace) ++tilde; break;
      case u'"': ++quotes; inQuotes = true; break;
      default: break;
    }
  }
  // Only the totals are compared, not the order of the signs. Text without a single letter or
  // digit is refused whatever signs it holds.
  if (alphaNum == 0 || open != close || openBracket != closeBracket || inQuotes) return false;
  if (close || closeBracket || quotes || plus || minus || tilde) return true;
  // Stricter than the parser, which takes operators in either case. BUT, which the parser reads as
  // AND, is not in this list and so does not by itself mark a text as a query.
  static const char16_t* const operatorWords[] = {u"OR", u"AND", u"NOT", u"XOR", u"EOR",
                                                  u"OPT", u"NEAR", u"NEXT", u"AFTER", u"BEFORE"};
  auto e = text::FastWordEnumerator::enumeratorWithString(string);
  if (!e) return false;
  bool found = false;
  e->enumerateWordsInRange(makeRange(0, e->length()), [&](text::FastWordEnumerator& en, uint64_t location,
                                                          uint64_t length) {
    // The word as written: "and" is no operator word here.
    const QString word = en.substringWithRange(makeRange(location, length));
    for (const char16_t* op : operatorWords) {
      if (word == QStringView(op)) {
        found = true;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace orvix::search
