/*
 * Turns vCard text into persons held as property maps, and looks up contacts in a folder of card
 * files and in Evolution's address books. Bytes are decoded to text, folded lines are joined, each
 * line is split into name, parameters and value, and the lines of one card are then gathered into
 * a person. Lookups read the cards again on each call; what is kept between calls is the folder
 * set by the program and the user's own addresses and organisation. That shared state sits behind
 * one mutex, which must be released before any lookup, because finding the folder takes the same
 * mutex. Setting another folder drops the kept answers.
 */
#include "services/contacts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QTimeZone>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

#include "services/defaults.h"
#include "services/evolution_contacts.h"

namespace orvix::services {

// Gives an invalid QVariant both when no primary is set and when the identifier matches no entry.
// Callers that need some value must choose their own fallback, as proposedName does with the first
// entry.
QVariant ABMultiValue::primaryValue() const {
  if (primaryIdentifier.isEmpty()) return {};
  for (const Entry& e : entries) {
    if (e.identifier == primaryIdentifier) return e.value;
  }
  return {};
}

// Order counts: the same entries in another order compare unequal. The sizes are compared first so
// that the loop can index both vectors with one counter.
bool operator==(const ABMultiValue& a, const ABMultiValue& b) {
  if (a.primaryIdentifier != b.primaryIdentifier || a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    if (a.entries[i].identifier != b.entries[i].identifier || a.entries[i].label != b.entries[i].label ||
        a.entries[i].value != b.entries[i].value)
      return false;
  }
  return true;
}

namespace {

QString prop(const char* name) { return QString::fromLatin1(name); }

// --- Reading vCard text ------------------------------------------------------

struct ContentLine {
  QString group;                      // upper-case, may be empty
  QString name;                       // upper-case
  // A parameter that occurs more than once adds to the same list, so a name can hold several
  // values.
  QMap<QString, QStringList> params;  // upper-case names, values as written
  QString value;                      // raw value (escapes not yet undone)
};

QString decodeText(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // UTF-8 is tried on the whole input, and one invalid sequence switches all of it to Latin-1,
  // where each byte is a character. A lone byte E9 thus becomes "é" instead of a replacement mark.
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) text = QString::fromLatin1(bytes);
  // A byte order mark left in place would become part of the first name, so the first BEGIN would
  // not be recognised and its card would be lost.
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return text;
}

// Quoted-printable bytes of a 2.1 value.
QByteArray decodeQuotedPrintable(const QString& value) {
  const QByteArray in = value.toLatin1();
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // Both hex digits must be present. "=C3=A9" gives the two bytes C3 and A9, which are still
    // undecoded here; lineText applies the character set afterwards. A "=" without two valid
    // digits is copied as it stands.
    if (c == '=' && i + 2 < in.size()) {
      bool ok = false;
      const int v = in.mid(i + 1, 2).toInt(&ok, 16);
      if (ok) {
        out.append(char(v));
        i += 2;
        continue;
      }
    }
    out.append(c);
  }
  return out;
}

// Splits a content line "group.NAME;P=V;P2="a,b":value".
std::optional<ContentLine> parseContentLine(const QString& line) {
  ContentLine cl;
  qsizetype i = 0;
  const qsizetype n = line.size();
  // Name (with optional group).
  qsizetype start = 0;
  // The name ends at the first ";" or ":", and a dot before that splits off the group.
  // "item1.TEL;TYPE=home:555" gives group "ITEM1" and name "TEL". Upper-casing both lets later
  // code compare them exactly.
  while (i < n && line[i] != u';' && line[i] != u':') {
    if (line[i] == u'.') {
      cl.group = line.mid(start, i - start).trimmed().toUpper();
      start = i + 1;
    }
    ++i;
  }
  if (i >= n) return std::nullopt;
  cl.name = line.mid(start, i - start).trimmed().toUpper();
  if (cl.name.isEmpty()) return std::nullopt;
  // Parameters.
  while (i < n && line[i] == u';') {
    // Each round starts on a ";" and stops on the next ";", on the ":" before the value, or at the
    // end of the line.
    ++i;
    qsizetype nameStart = i;
    while (i < n && line[i] != u'=' && line[i] != u';' && line[i] != u':') ++i;
    QString pname = line.mid(nameStart, i - nameStart).trimmed().toUpper();
    QStringList values;
    if (i < n && line[i] == u'=') {
      ++i;
      for (;;) {
        QString v;
        // Inside quotes a comma, semicolon or colon belongs to the value. An unclosed quote runs
        // to the end of the line, so no ":" is left and the whole line is rejected below.
        if (i < n && line[i] == u'"') {
          ++i;
          while (i < n && line[i] != u'"') v.append(line[i++]);
          if (i < n) ++i;
        } else {
          while (i < n && line[i] != u',' && line[i] != u';' && line[i] != u':') v.append(line[i++]);
        }
        // An empty value is stored too: "TYPE=" gives a list with one empty string. A parameter
        // that is present therefore has a first element.
        values.append(v.trimmed());
        if (i < n && line[i] == u',') {
          ++i;
          continue;
        }
        break;
      }
    } else {
      // A 2.1 bare parameter ("TEL;HOME;VOICE:") is a type.
      if (pname.isEmpty()) continue;
      // "TEL;HOME;VOICE:" ends up as TYPE with the values HOME and VOICE, the same shape as
      // "TYPE=HOME,VOICE". An empty parameter, as in "TEL;;HOME:", is passed over.
      values.append(pname);
      pname = QStringLiteral("TYPE");
    }
    cl.params[pname].append(values);
  }
  if (i >= n || line[i] != u':') return std::nullopt;
  // Later colons stay in the value: "IMPP:xmpp:a@b" keeps "xmpp:a@b".
  cl.value = line.mid(i + 1);
  return cl;
}

// Unfolded content lines: a line break followed by a blank or a tab
// continues the line; a quoted-printable value ending in "=" continues on
// the next line.
QStringList unfoldLines(const QString& text) {
  QStringList raw;
  qsizetype start = 0;
  // The loop runs one step past the last character so that a final line without a line break is
  // collected as well. Even empty text gives one raw line.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\n' || text[i] == u'\r') {
      raw.append(text.mid(start, i - start));
      // CR LF counts as one break. Without this step each such pair would add an empty line, and
      // the fold test below would no longer meet the line it has to extend.
      if (i < text.size() && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  QStringList lines;
  bool softBreak = false;
  for (const QString& l : raw) {
    // Folding adds one blank, so one is removed and further blanks are kept as data. After a soft
    // break a leading blank belongs to the value, so that case must not be taken as a fold.
    if (!lines.isEmpty() && !l.isEmpty() && (l[0] == u' ' || l[0] == u'\t') && !softBreak) {
      lines.last().append(l.mid(1));
    } else if (softBreak && !lines.isEmpty()) {
      lines.last().chop(1);  // the "=" of the soft break
      lines.last().append(l);
    } else {
      lines.append(l);
    }
    // The list cannot be empty here, because the first raw line is appended whatever it holds.
    const QString& cur = lines.last();
    // The encoding is looked for before the colon, so Base64 padding at the end of a PHOTO value
    // does not swallow the next line. The test uses the joined line, which still carries the
    // parameters, so a value can continue over many soft breaks.
    softBreak = cur.endsWith(u'=') &&
                cur.left(cur.indexOf(u':')).contains(QLatin1String("QUOTED-PRINTABLE"), Qt::CaseInsensitive);
  }
  return lines;
}

// Undoes the text escapes "\n", "\N", "\,", "\;", "\\".
QString unescape(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == u'\\' && i + 1 < s.size()) {
      // Both characters of an escape are consumed at once. An escaped backslash followed by "n"
      // therefore gives a backslash and an "n", not a line break. A single backslash at the very
      // end is kept.
      const QChar c = s[++i];
      if (c == u'n' || c == u'N')
        out.append(u'\n');
      else
        out.append(c);
    } else {
      out.append(s[i]);
    }
  }
  return out;
}

// Splits at unescaped separators, then unescapes each part.
QStringList splitEscaped(const QString& s, QChar separator) {
  QStringList parts;
  QString cur;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == u'\\' && i + 1 < s.size()) {
      // The pair is copied still escaped, since unescape runs later on the finished part; undoing
      // it here would undo it twice. "a\;b;c" gives "a;b" and "c".
      cur.append(s[i]);
      cur.append(s[++i]);
    } else if (s[i] == separator) {
      parts.append(unescape(cur));
      cur.clear();
    } else {
      cur.append(s[i]);
    }
  }
  // The last part has no separator after it. An empty string therefore gives one empty part, not
  // an empty list.
  parts.append(unescape(cur));
  return parts;
}

bool hasType(const ContentLine& cl, const char* type) {
  for (const QString& v : cl.params.value(QStringLiteral("TYPE"))) {
    // A quoted list such as TYPE="home,work" arrives as one value, so it is split here once more.
    for (const QString& part : v.split(u',')) {
      if (part.trimmed().compare(QLatin1String(type), Qt::CaseInsensitive) == 0) return true;
    }
  }
  return false;
}

// The value of a line as text: quoted-printable and character set undone.
QString lineText(const ContentLine& cl) {
  // The result still contains the backslash escapes. Callers either unescape it or pass it to
  // splitEscaped, which has to see the escapes to tell a separator from an escaped one.
  const QStringList enc = cl.params.value(QStringLiteral("ENCODING"));
  if (!enc.isEmpty() && enc.first().compare(QLatin1String("QUOTED-PRINTABLE"), Qt::CaseInsensitive) == 0) {
    const QByteArray bytes = decodeQuotedPrintable(cl.value);
    const QStringList charset = cl.params.value(QStringLiteral("CHARSET"));
    if (!charset.isEmpty() && charset.first().compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0) {
      // A character set unknown to the decoder falls through to decodeText, which tries UTF-8 and
      // then Latin-1.
      QStringDecoder d(charset.first().toLatin1().constData());
      if (d.isValid()) return d.decode(bytes);
    }
    return decodeText(bytes);
  }
  return cl.value;
}

// Labels: "_$!<Home>!$_" (the address book's own) becomes "Home".
QString cleanLabel(const QString& label) {
  // The prefix and the suffix have four characters each and cannot overlap, so a matching label
  // has at least eight. "_$!<Home>!$_" has twelve, and four are taken from position 4.
  if (label.startsWith(QLatin1String("_$!<")) && label.endsWith(QLatin1String(">!$_")))
    return label.mid(4, label.size() - 8);
  return label;
}

// A label given through the line's group wins over its types. Among the types the order of the
// list decides, not the order on the line: "TYPE=fax,work" gives "work". With no match the label
// is a null string.
QString labelOf(const ContentLine& cl, const QMap<QString, QString>& groupLabels) {
  if (!cl.group.isEmpty() && groupLabels.contains(cl.group)) return groupLabels.value(cl.group);
  static const char* const known[] = {"home", "work", "cell", "mobile", "fax", "pager", "main", "iphone", "other"};
  for (const char* k : known) {
    if (hasType(cl, k)) return QString::fromLatin1(k);
  }
  return QString();
}

// Preference of a line: 2.1/3.0 TYPE=pref gives 1, 4.0 PREF=n gives n; 0 none.
int preference(const ContentLine& cl) {
  // Smaller numbers are preferred. A PREF that is not a number or is below 1 is ignored, and
  // TYPE=pref is then still considered.
  const QStringList pref = cl.params.value(QStringLiteral("PREF"));
  if (!pref.isEmpty()) {
    bool ok = false;
    const int v = pref.first().toInt(&ok);
    if (ok && v >= 1) return v;
  }
  return hasType(cl, "pref") ? 1 : 0;
}

// Collects the values of one property in card order and tracks which is primary. With preferences
// 0, 2 and 1 the primary moves from entry "1" to entry "2".
struct MultiBuilder {
  ABMultiValue value;
  int bestPref = 0;
  void add(const QVariant& v, const QString& label, int pref) {
    ABMultiValue::Entry e;
    // The position serves as identifier, so it is unique within this value.
    e.identifier = QString::number(value.entries.size());
    e.label = label;
    e.value = v;
    value.entries.push_back(e);
    // Zero means no preference, both for a line and for the best so far. The strict comparison
    // keeps the earlier of two equally preferred entries.
    if (pref > 0 && (bestPref == 0 || pref < bestPref)) {
      bestPref = pref;
      value.primaryIdentifier = e.identifier;
    }
  }
};

QDateTime parseTimestamp(const QString& text) {
  QString s = text.trimmed();
  if (s.isEmpty()) return {};
  // Extended ("2008-01-02T03:04:05Z") and basic ("20080102T030405Z") forms.
  QDateTime dt = QDateTime::fromString(s, Qt::ISODate);
  if (dt.isValid()) return dt.toUTC();
  QString basic = s;
  const bool utc = basic.endsWith(u'Z');
  // The patterns below do not describe the "Z", and a leftover character would make each of them
  // fail.
  if (utc) basic.chop(1);
  for (const char* format : {"yyyyMMdd'T'HHmmss", "yyyyMMdd'T'HHmm", "yyyyMMdd"}) {
    dt = QDateTime::fromString(basic, QLatin1String(format));
    if (dt.isValid()) {
      // This labels the parsed digits as UTC without moving them. Converting with toUTC instead
      // would shift them by the local offset: "20080102T030405Z" must stay 03:04:05.
      dt.setTimeSpec(Qt::UTC);
      return dt;
    }
  }
  return {};
}

// The picture of a PHOTO line: inline Base64 (3.0 "ENCODING=b", 4.0 data
// URL); addresses of pictures elsewhere are not fetched.
QByteArray photoData(const ContentLine& cl) {
  const QString value = cl.value.trimmed();
  if (value.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
    const qsizetype comma = value.indexOf(u',');
    // The ";base64" mark must stand right before the comma; a data URL in another encoding gives
    // no picture.
    if (comma < 0 || !value.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) return {};
    return QByteArray::fromBase64(value.mid(comma + 1).toLatin1());
  }
  const QStringList enc = cl.params.value(QStringLiteral("ENCODING"));
  if (!enc.isEmpty() && (enc.first().compare(QLatin1String("b"), Qt::CaseInsensitive) == 0 ||
                         enc.first().compare(QLatin1String("BASE64"), Qt::CaseInsensitive) == 0)) {
    QByteArray b64 = value.toLatin1();
    // unfoldLines removes one blank per fold, so lines indented further leave blanks inside the
    // Base64 text.
    b64.replace(' ', "");
    return QByteArray::fromBase64(b64);
  }
  return {};
}

// Instant-message property for an IMPP address ("xmpp:a@b") or an X- line.
const char* imPropertyForName(const QString& name) {
  if (name == QLatin1String("X-AIM")) return kABAIMInstantProperty;
  if (name == QLatin1String("X-ICQ")) return kABICQInstantProperty;
  if (name == QLatin1String("X-JABBER")) return kABJabberInstantProperty;
  if (name == QLatin1String("X-YAHOO")) return kABYahooInstantProperty;
  if (name == QLatin1String("X-MSN")) return kABMSNInstantProperty;
  return nullptr;
}
// Takes the part of an IMPP value before the colon, in any letter case. Null means the scheme is
// not known here, and buildPerson then drops the line.
const char* imPropertyForScheme(const QString& scheme) {
  const QString s = scheme.toLower();
  if (s == QLatin1String("aim")) return kABAIMInstantProperty;
  if (s == QLatin1String("icq")) return kABICQInstantProperty;
  if (s == QLatin1String("xmpp") || s == QLatin1String("jabber")) return kABJabberInstantProperty;
  if (s == QLatin1String("ymsgr") || s == QLatin1String("yahoo")) return kABYahooInstantProperty;
  if (s == QLatin1String("msn") || s == QLatin1String("msnim")) return kABMSNInstantProperty;
  return nullptr;
}

ABPerson buildPerson(const std::vector<ContentLine>& lines) {
  ABPerson person;
  // Labels are collected in a pass of their own, because the X-ABLABEL line of a group may come
  // after the line it labels.
  QMap<QString, QString> groupLabels;
  for (const ContentLine& cl : lines) {
    if (cl.name == QLatin1String("X-ABLABEL") && !cl.group.isEmpty())
      groupLabels.insert(cl.group, cleanLabel(unescape(lineText(cl))));
  }

  // Repeatable properties are gathered here and stored after the loop, since the primary entry is
  // settled once all lines have been seen.
  QMap<QString, MultiBuilder> multis;  // property -> values
  QString fullName, kind, showAs;
  for (const ContentLine& cl : lines) {
    const QString& name = cl.name;
    if (name == QLatin1String("N")) {
      const QStringList parts = splitEscaped(lineText(cl), u';');
      // Components the line leaves out are skipped, and empty ones set nothing.
      // "N:Doe;Ann;Mary,Lou" gives last name "Doe", first name "Ann" and middle name "Mary Lou".
      auto setPart = [&](int index, const char* property) {
        if (index < parts.size()) {
          const QString v = parts[index].split(u',').join(u' ').trimmed();
          if (!v.isEmpty()) person.setValueForProperty(prop(property), v);
        }
      };
      setPart(0, kABLastNameProperty);
      setPart(1, kABFirstNameProperty);
      setPart(2, kABMiddleNameProperty);
    } else if (name == QLatin1String("FN")) {
      // Held back until the end, when it is known whether the card has name parts of its own.
      fullName = unescape(lineText(cl)).trimmed();
    } else if (name == QLatin1String("NICKNAME")) {
      // One nickname is kept: the first of the list, from the first line that has one. ORG below
      // works the same way with its first component, so department names are dropped.
      const QStringList nicks = splitEscaped(lineText(cl), u',');
      if (!nicks.isEmpty() && !nicks.first().trimmed().isEmpty() &&
          !person.valueForProperty(prop(kABNicknameProperty)).isValid())
        person.setValueForProperty(prop(kABNicknameProperty), nicks.first().trimmed());
    } else if (name == QLatin1String("ORG")) {
      const QStringList parts = splitEscaped(lineText(cl), u';');
      if (!parts.isEmpty() && !parts.first().trimmed().isEmpty() &&
          !person.valueForProperty(prop(kABOrganizationProperty)).isValid())
        person.setValueForProperty(prop(kABOrganizationProperty), parts.first().trimmed());
    } else if (name == QLatin1String("ADR")) {
      const QStringList p = splitEscaped(lineText(cl), u';');
      auto at = [&](int i) { return i < p.size() ? p[i].trimmed() : QString(); };
      QStringList street;
      // The first three components are post office box, extended address and street; those with
      // text become lines of one street value. "ADR:;;1 Main St;Town;;12345;" gives a street, a
      // city and a postal code, and no keys for the rest.
      for (int i : {0, 1, 2}) {
        if (!at(i).isEmpty()) street.append(at(i));
      }
      QVariantMap address;
      auto put = [&](const char* key, const QString& v) {
        if (!v.isEmpty()) address.insert(prop(key), v);
      };
      put(kABAddressStreetKey, street.join(u'\n'));
      put(kABAddressCityKey, at(3));
      put(kABAddressStateKey, at(4));
      put(kABAddressZIPKey, at(5));
      put(kABAddressCountryKey, at(6));
      // An address with empty components throughout adds no entry, so the property does not appear
      // just because the line exists.
      if (!address.isEmpty())
        multis[prop(kABAddressProperty)].add(address, labelOf(cl, groupLabels), preference(cl));
    } else if (name == QLatin1String("TEL")) {
      QString v = unescape(lineText(cl)).trimmed();
      if (v.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) v = v.mid(4);
      if (!v.isEmpty()) multis[prop(kABPhoneProperty)].add(v, labelOf(cl, groupLabels), preference(cl));
    } else if (name == QLatin1String("EMAIL")) {
      QString v = unescape(lineText(cl)).trimmed();
      if (v.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) v = v.mid(7);
      if (!v.isEmpty()) multis[prop(kABEmailProperty)].add(v, labelOf(cl, groupLabels), preference(cl));
    } else if (name == QLatin1String("IMPP")) {
      const QString v = unescape(lineText(cl)).trimmed();
      const qsizetype colon = v.indexOf(u':');
      // The address needs a scheme before the colon, because the scheme decides which property
      // receives it.
      if (colon > 0) {
        if (const char* p = imPropertyForScheme(v.left(colon))) {
          const QString address = v.mid(colon + 1);
          if (!address.isEmpty()) multis[prop(p)].add(address, labelOf(cl, groupLabels), preference(cl));
        }
      }
    } else if (const char* im = imPropertyForName(name)) {
      const QString v = unescape(lineText(cl)).trimmed();
      if (!v.isEmpty()) multis[prop(im)].add(v, labelOf(cl, groupLabels), preference(cl));
    } else if (name == QLatin1String("NOTE")) {
      const QString v = unescape(lineText(cl));
      if (!v.trimmed().isEmpty()) {
        // Several NOTE lines are joined with line breaks in card order instead of replacing one
        // another.
        const QString old = person.valueForProperty(prop(kABNoteProperty)).toString();
        person.setValueForProperty(prop(kABNoteProperty), old.isEmpty() ? v : old + u'\n' + v);
      }
    } else if (name == QLatin1String("URL")) {
      const QString v = unescape(lineText(cl)).trimmed();
      if (v.isEmpty()) continue;
      const QString label = labelOf(cl, groupLabels);
      // The first URL labelled as home page also fills the single home page property. It still
      // joins the list of URLs below, so that list is complete.
      if (label.compare(QLatin1String("HomePage"), Qt::CaseInsensitive) == 0 &&
          !person.valueForProperty(prop(kABHomePageProperty)).isValid())
        person.setValueForProperty(prop(kABHomePageProperty), v);
      multis[prop(kABURLsProperty)].add(v, label, preference(cl));
    } else if (name == QLatin1String("UID")) {
      const QString v = unescape(lineText(cl)).trimmed();
      if (!v.isEmpty()) person.setValueForProperty(prop(kABUIDProperty), v);
    } else if (name == QLatin1String("REV")) {
      const QDateTime d = parseTimestamp(lineText(cl));
      // A date that cannot be parsed sets nothing, which leaves room for folderPeople to fill in
      // the file's own date.
      if (d.isValid()) person.setValueForProperty(prop(kABModificationDateProperty), d);
    } else if (name == QLatin1String("X-CREATED") || name == QLatin1String("CREATED")) {
      const QDateTime d = parseTimestamp(lineText(cl));
      if (d.isValid()) person.setValueForProperty(prop(kABCreationDateProperty), d);
    } else if (name == QLatin1String("KIND") || name == QLatin1String("X-ADDRESSBOOKSERVER-KIND")) {
      kind = lineText(cl).trimmed().toLower();
    } else if (name == QLatin1String("X-ABSHOWAS")) {
      showAs = lineText(cl).trimmed().toUpper();
    } else if (name == QLatin1String("PHOTO")) {
      const QByteArray data = photoData(cl);
      // The first PHOTO with inline data wins; one that merely points elsewhere yields no bytes
      // and does not block a later one.
      if (!data.isEmpty() && !person.valueForProperty(prop(kABImageDataProperty)).isValid())
        person.setValueForProperty(prop(kABImageDataProperty), data);
    }
  }
  for (auto it = multis.begin(); it != multis.end(); ++it)
    person.setValueForProperty(it.key(), QVariant::fromValue(it.value().value));

  const bool company = kind == QLatin1String("org") || kind == QLatin1String("organization") ||
                       showAs == QLatin1String("COMPANY");
  // Stored for every card, including those that do not say what kind they are, which count as
  // persons.
  person.setValueForProperty(prop(kABPersonFlags), qint64(company ? kABShowAsCompany : kABShowAsPerson));

  // A card without name parts (4.0 makes N optional) is named by its FN,
  // unless that only repeats the organisation of a company card.
  const bool hasNameParts = person.valueForProperty(prop(kABFirstNameProperty)).isValid() ||
                            person.valueForProperty(prop(kABLastNameProperty)).isValid();
  // A company card with ORG "Mill" and FN "Mill" gets no first name. With one, proposedName would
  // see a name beside the organisation and could build "Mill - Mill".
  if (!hasNameParts && !fullName.isEmpty() &&
      !(company && fullName == person.valueForProperty(prop(kABOrganizationProperty)).toString()))
    person.setValueForProperty(prop(kABFirstNameProperty), fullName);
  return person;
}

// String values of a property: a string gives one, a multi-value its string
// values (nothing when it has no values).
std::optional<QStringList> stringValues(const QVariant& value) {
  // The exact type is tested because QVariant would also convert numbers and dates to text. A
  // multi-value without any strings gives an empty list, while one without entries gives nothing.
  if (value.typeId() == QMetaType::QString) return QStringList{value.toString()};
  if (value.canConvert<ABMultiValue>() && value.typeId() == qMetaTypeId<ABMultiValue>()) {
    const ABMultiValue mv = value.value<ABMultiValue>();
    if (mv.entries.empty()) return std::nullopt;
    QStringList out;
    for (const auto& e : mv.entries) {
      if (e.value.typeId() == QMetaType::QString) out.append(e.value.toString());
    }
    return out;
  }
  return std::nullopt;
}

bool isMulti(const QVariant& v) { return v.typeId() == qMetaTypeId<ABMultiValue>(); }

}  // namespace

// An invalid value removes the property instead of storing it. This keeps isValid() on the
// returned value usable as the test for whether a property is set.
void ABPerson::setValueForProperty(const QString& property, const QVariant& value) {
  if (!value.isValid())
    properties_.remove(property);
  else
    properties_.insert(property, value);
}

std::vector<ABPerson> parseVCards(const QByteArray& data) {
  std::vector<ABPerson> people;
  const QStringList lines = unfoldLines(decodeText(data));
  // Counts open BEGIN:VCARD lines. A card nested inside another raises it to 2, and since lines
  // are stored at depth 1 alone, the inner card's fields do not mix with those of the outer one.
  int depth = 0;
  std::vector<ContentLine> card;
  for (const QString& line : lines) {
    if (line.trimmed().isEmpty()) continue;
    const std::optional<ContentLine> cl = parseContentLine(line);
    if (!cl) continue;
    if (cl->name == QLatin1String("BEGIN") && cl->value.trimmed().compare(QLatin1String("VCARD"), Qt::CaseInsensitive) == 0) {
      if (depth++ == 0) card.clear();
      continue;
    }
    if (cl->name == QLatin1String("END") && cl->value.trimmed().compare(QLatin1String("VCARD"), Qt::CaseInsensitive) == 0) {
      // An END without a BEGIN is ignored, so the depth cannot go below zero. A card with no
      // content lines gives no person, and one whose END is missing is dropped.
      if (depth > 0 && --depth == 0 && !card.empty()) people.push_back(buildPerson(card));
      continue;
    }
    if (depth == 1) card.push_back(*cl);
  }
  return people;
}

// Takes the first person when the data holds several cards, and nothing when it holds none.
std::optional<ABPerson> ABPerson::initWithVCardRepresentation(const QByteArray& data) {
  std::vector<ABPerson> people = parseVCards(data);
  if (people.empty()) return std::nullopt;
  return std::move(people.front());
}

std::optional<ABPerson> ABPerson::initWithContentsOfFile(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Contact cards are small; a file beyond 64 MiB is no card.
  if (file.size() > 64 * 1024 * 1024) return std::nullopt;
  return initWithVCardRepresentation(file.readAll());
}

QString formattedAddressFromDictionary(const QVariantMap& a) {
  auto v = [&](const char* key) { return a.value(prop(key)).toString().trimmed(); };
  QStringList lines;
  if (!v(kABAddressStreetKey).isEmpty()) lines.append(v(kABAddressStreetKey));
  QStringList cityLine;
  // Postal code, city and state share one line in this order, as in "12345 Town". Empty parts are
  // left out, so no stray blanks or empty lines appear.
  for (const char* key : {kABAddressZIPKey, kABAddressCityKey, kABAddressStateKey}) {
    if (!v(key).isEmpty()) cityLine.append(v(key));
  }
  if (!cityLine.isEmpty()) lines.append(cityLine.join(u' '));
  if (!v(kABAddressCountryKey).isEmpty()) lines.append(v(kABAddressCountryKey));
  return lines.join(u'\n');
}

QString stringForProperty(const QString& property, const QVariant& value) {
  if (!value.isValid()) return QStringLiteral("");
  const bool isAddress = property == QLatin1String(kABAddressProperty);
  if (isMulti(value)) {
    const ABMultiValue mv = value.value<ABMultiValue>();
    QStringList texts;
    // Each entry passes through this function again with the same property name, so addresses
    // inside a multi-value are still formatted as addresses. They span several lines themselves,
    // hence the blank line between them.
    for (const auto& e : mv.entries) texts.append(stringForProperty(property, e.value));
    return texts.join(isAddress ? QStringLiteral("\n\n") : QStringLiteral("\n"));
  }
  if (value.typeId() == QMetaType::QVariantMap) {
    const QVariantMap map = value.toMap();
    if (isAddress) return formattedAddressFromDictionary(map);
    QStringList texts;
    // A map that is not an address gives its values in key order, one per line, without the keys.
    for (auto it = map.begin(); it != map.end(); ++it) texts.append(stringForProperty(QString(), it.value()));
    return texts.join(u'\n');
  }
  if (value.typeId() == QMetaType::QString) return value.toString();
  // Dates, numbers and raw bytes have no text form here, so a flag or a picture gives an empty
  // string.
  return QStringLiteral("");
}

QString stringForProperty(const ABPerson& person, const QString& property) {
  return stringForProperty(property, person.valueForProperty(property));
}

// Tries the person's name, then the nickname, the organisation and lastly an e-mail address. The
// middle name is used when both first and last name exist. A null string means that none of these
// is set.
QString ABPerson::proposedName() const {
  auto text = [&](const char* p) {
    const QVariant v = valueForProperty(prop(p));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
  };
  const QString first = text(kABFirstNameProperty), middle = text(kABMiddleNameProperty),
                last = text(kABLastNameProperty), organization = text(kABOrganizationProperty);
  QString name;
  if (!first.isEmpty() && !last.isEmpty())
    name = middle.isEmpty() ? QStringLiteral("%1 %2").arg(first, last)
                            : QStringLiteral("%1 %2 %3").arg(first, middle, last);
  else if (!first.isEmpty())
    name = first;
  else if (!last.isEmpty())
    name = last;
  else
    name = text(kABNicknameProperty);

  if (!name.isEmpty()) {
    // A missing flags property reads as 0, so the organisation is put in front just for cards
    // whose flags have a bit inside the mask: "Mill - Ann Doe".
    const int64_t flags = valueForProperty(prop(kABPersonFlags)).toLongLong();
    if (!organization.isEmpty() && (flags & kABShowAsMask) != 0)
      return QStringLiteral("%1 - %2").arg(organization, name);
    return name;
  }
  if (!organization.isEmpty()) return organization;
  const QVariant email = valueForProperty(prop(kABEmailProperty));
  QVariant chosen;
  if (isMulti(email)) {
    const ABMultiValue mv = email.value<ABMultiValue>();
    // Must come before front() below, which needs at least one entry.
    if (mv.entries.empty()) return QString();
    chosen = mv.primaryValue();
    // No entry was marked as preferred, so the first one in card order stands in.
    if (!chosen.isValid()) chosen = mv.entries.front().value;
  } else {
    chosen = email;
  }
  return chosen.typeId() == QMetaType::QString ? chosen.toString() : QString();
}

std::optional<QStringList> ABPerson::_instantMessageAddresses() const {
  QStringList all;
  for (const char* p : {kABAIMInstantProperty, kABICQInstantProperty, kABJabberInstantProperty,
                        kABYahooInstantProperty, kABMSNInstantProperty}) {
    // The addresses follow the fixed order of the services in this list, not their order in the
    // card.
    if (const auto values = stringValues(valueForProperty(prop(p)))) all.append(*values);
  }
  if (all.isEmpty()) return std::nullopt;
  return all;
}

QVariantMap ABPerson::metaData() const {
  QVariantMap md;
  QString text;
  for (const char* p : {kABFirstNameProperty, kABMiddleNameProperty, kABLastNameProperty, kABNicknameProperty,
                        kABOrganizationProperty, kABAddressProperty, kABPhoneProperty, kABAIMInstantProperty,
                        kABICQInstantProperty, kABJabberInstantProperty, kABYahooInstantProperty,
                        kABMSNInstantProperty, kABNoteProperty}) {
    const QVariant v = valueForProperty(prop(p));
    // A property that is not set is skipped entirely; otherwise it would still add an empty line
    // to the text.
    if (!v.isValid()) continue;
    text += stringForProperty(prop(p), v);
    text += u'\n';
  }
  if (!text.isEmpty()) md.insert(prop(kMDItemTextContent), text);
  // An absent property leaves its key out of the result, so readers can test for the key.
  if (const auto emails = stringValues(valueForProperty(prop(kABEmailProperty))))
    md.insert(prop(kMDItemEmailAddresses), *emails);
  if (const auto phones = stringValues(valueForProperty(prop(kABPhoneProperty))))
    md.insert(prop(kMDItemPhoneNumbers), *phones);
  if (const auto im = _instantMessageAddresses()) md.insert(prop(kMDItemInstantMessageAddresses), *im);

  QString url = stringForProperty(*this, prop(kABHomePageProperty));
  // The home page comes first. Without one, the first entry of the URL list is used, whichever of
  // them is marked as primary.
  if (url.isEmpty()) {
    const QVariant urls = valueForProperty(prop(kABURLsProperty));
    if (urls.typeId() == QMetaType::QString) {
      url = urls.toString();
    } else if (isMulti(urls)) {
      const ABMultiValue mv = urls.value<ABMultiValue>();
      if (!mv.entries.empty()) url = mv.entries.front().value.toString();
    }
  }
  if (!url.isEmpty()) md.insert(prop(kMDItemURL), url);
  const QString organization = stringForProperty(*this, prop(kABOrganizationProperty));
  if (!organization.isEmpty()) md.insert(prop(kMDItemOrganizations), QStringList{organization});
  return md;
}

// --- The address book ----------------------------------------------------------

namespace {

struct AddressBookState {
  std::mutex mutex;
  QString folder;  // set by the program; empty: configured
  bool meKnown = false;
  QString myEmail;
  // Unset means not looked up yet, while an empty list means looked up and none found, so a
  // missing own card is remembered as well. The two strings beside it use empty for not known, and
  // an empty result there is looked up again.
  std::optional<QStringList> myEmails;
  QString myOrganization;
};

// The function-local static is created on first use, and C++ guarantees that this happens once
// even when several threads arrive together.
AddressBookState& state() {
  static AddressBookState s;
  return s;
}

bool isCardFile(const QString& name) {
  return name.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive) ||
         name.endsWith(QLatin1String(".vcard"), Qt::CaseInsensitive);
}

}  // namespace

QString AddressBook::contactsFolder() {
  {
    // The inner block releases the lock before the defaults and the environment are read. A folder
    // set by the program comes first, then the configured one, then the user's data directory.
    std::lock_guard lock(state().mutex);
    if (!state().folder.isEmpty()) return state().folder;
  }
  const QString configured = Defaults::standard().stringForKey(QStringLiteral("ContactsFolder"));
  if (!configured.isEmpty()) {
    // mid(1) drops the "~" and keeps the slash, so "~/Cards" becomes the home directory followed
    // by "/Cards".
    if (configured.startsWith(QLatin1String("~/"))) return QDir::homePath() + configured.mid(1);
    return configured;
  }
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  // The XDG rules allow absolute paths alone, so a relative value is treated as if the variable
  // were not set.
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + QStringLiteral("/.local/share");
  return data + QStringLiteral("/contacts");
}

void AddressBook::setContactsFolder(const QString& folder) {
  std::lock_guard lock(state().mutex);
  // The folder and the remembered answers change under one lock, because those answers came from
  // cards in the old folder.
  state().folder = folder;
  state().meKnown = false;
  state().myEmail.clear();
  state().myEmails.reset();
  state().myOrganization.clear();
}

namespace {

// Every person of the vCard folder (see people()).
std::vector<ABPerson> folderPeople(const QString& folder) {
  std::vector<ABPerson> all;
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return all;
  QStringList files;
  QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // Linked files are skipped, and the iterator is not told to follow linked directories, so a
    // link does not bring in the same card twice.
    if (isCardFile(path) && !it.fileInfo().isSymLink()) files.append(path);
  }
  files.sort();  // a stable order, so the first card found is always the same
  for (const QString& path : files) {
    QFile file(path);
    if (file.size() > 64 * 1024 * 1024 || !file.open(QIODevice::ReadOnly)) continue;
    const QFileInfo info(path);
    std::vector<ABPerson> cards = parseVCards(file.readAll());
    for (size_t i = 0; i < cards.size(); ++i) {
      ABPerson& p = cards[i];
      if (p.uniqueId().isEmpty()) {
        // A card without a UID gets one from its place: the second card of "a/b.vcf" uses
        // "a/b.vcf", a line break and "1". The path is relative, so moving the whole folder keeps
        // the id. Renaming the file or changing the order of its cards gives a new one.
        const QByteArray key = QDir(folder).relativeFilePath(path).toUtf8() + '\n' + QByteArray::number(qulonglong(i));
        p.setValueForProperty(prop(kABUIDProperty),
                              QStringLiteral("file-") +
                                  QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex()));
      }
      // The card's own dates win; the file's dates fill the gaps.
      if (!p.valueForProperty(prop(kABModificationDateProperty)).isValid())
        p.setValueForProperty(prop(kABModificationDateProperty), info.lastModified().toUTC());
      if (!p.valueForProperty(prop(kABCreationDateProperty)).isValid()) {
        QDateTime born = info.birthTime();
        // Not every file system records a creation time, so the last change stands in for it.
        if (!born.isValid()) born = info.lastModified();
        p.setValueForProperty(prop(kABCreationDateProperty), born.toUTC());
      }
      all.push_back(std::move(p));
    }
  }
  return all;
}

}  // namespace

std::vector<ABPerson> AddressBook::vCardFolderPeople() { return folderPeople(contactsFolder()); }

std::vector<ABPerson> AddressBook::people() {
  std::vector<ABPerson> all = folderPeople(contactsFolder());
  // GNOME's address books after the folder; a unique id the folder already
  // holds is the folder's card (one record per id).
  QSet<QString> ids;
  for (const ABPerson& p : all) ids.insert(p.uniqueId());
  for (const QByteArray& card : evolutionContactCards()) {
    std::optional<ABPerson> p = ABPerson::initWithVCardRepresentation(card);
    // Cards from here have no file path to derive an id from, so those without a UID are left out.
    // Adding each accepted id to the set also drops repeats among these cards.
    if (!p || p->uniqueId().isEmpty() || ids.contains(p->uniqueId())) continue;
    ids.insert(p->uniqueId());
    all.push_back(std::move(*p));
  }
  return all;
}

// Looks in the folder first, in line with people(), so an id present in both places gives the
// folder's card. Each call parses the folder again; code that needs many contacts is better served
// by one call to people().
std::optional<ABPerson> AddressBook::contactForUniqueId(const QString& uniqueId) {
  if (uniqueId.isEmpty()) return std::nullopt;
  for (ABPerson& p : folderPeople(contactsFolder())) {
    if (p.uniqueId() == uniqueId) return std::move(p);
  }
  std::optional<ABPerson> p = ABPerson::initWithVCardRepresentation(evolutionContactCard(uniqueId));
  // The card's own UID must equal the requested one; a result that is empty or carries another id
  // counts as not found.
  if (p && p->uniqueId() == uniqueId) return p;
  return std::nullopt;
}

std::optional<ABPerson> AddressBook::meContact() {
  const Defaults& d = Defaults::standard();
  const QString uid = d.stringForKey(QStringLiteral("MeContactUID"));
  // A configured id settles the matter: when no card has it, the answer is nothing and the e-mail
  // addresses are not tried.
  if (!uid.isEmpty()) return contactForUniqueId(uid);
  QStringList mine;
  for (const QVariant& v : d.arrayForKey(QStringLiteral("MeEmailAddresses"))) {
    if (!v.toString().isEmpty()) mine.append(v.toString());
  }
  if (mine.isEmpty()) return std::nullopt;
  for (ABPerson& p : people()) {
    for (const QString& e : stringValues(p.valueForProperty(prop(kABEmailProperty))).value_or(QStringList())) {
      // The first person in people() order who shares any configured address is taken. Moving out
      // of the loop variable is fine because the vector is a temporary that ends with the loop.
      if (mine.contains(e, Qt::CaseInsensitive)) return std::move(p);
    }
  }
  return std::nullopt;
}

// Compares without regard to letter case and gives the first match in people() order, so folder
// cards come before the others. A null string means no match.
QString AddressBook::uniqueIdForEmail(const QString& address) {
  if (address.isEmpty()) return QString();
  for (const ABPerson& p : people()) {
    for (const QString& e : stringValues(p.valueForProperty(prop(kABEmailProperty))).value_or(QStringList())) {
      if (e.compare(address, Qt::CaseInsensitive) == 0) return p.uniqueId();
    }
  }
  return QString();
}

QString AddressBook::proposedNameForUniqueId(const QString& uniqueId) {
  const std::optional<ABPerson> p = contactForUniqueId(uniqueId);
  return p ? p->proposedName() : QString();
}

QByteArray AddressBook::thumbnailDataForUniqueId(const QString& uniqueId) {
  const std::optional<ABPerson> p = contactForUniqueId(uniqueId);
  if (!p) return QByteArray();
  // A contact without a picture gives an empty array, just like an unknown contact, so callers
  // cannot tell the two apart.
  return p->valueForProperty(prop(kABImageDataProperty)).toByteArray();
}

QString AddressBook::myFullName() {
  struct passwd pw {};
  struct passwd* result = nullptr;
  // The strings in pw point into this buffer, so it must live as long as they are read. If the
  // account entry does not fit, the call fails and the USER variable is used.
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result) {
    // The first comma-separated field holds the full name: "Ann Doe,Room 1" gives "Ann Doe". When
    // it is empty, the login name is returned instead.
    const QString gecos = QString::fromLocal8Bit(pw.pw_gecos ? pw.pw_gecos : "").section(u',', 0, 0).trimmed();
    if (!gecos.isEmpty()) return gecos;
    return QString::fromLocal8Bit(pw.pw_name);
  }
  return qEnvironmentVariable("USER");
}

QString AddressBook::myEmailAddress() {
  {
    std::lock_guard lock(state().mutex);
    if (!state().myEmail.isEmpty()) return state().myEmail;
  }
  // Runs without the lock, because myEmailAddresses takes the same mutex and std::mutex cannot be
  // locked twice by one thread.
  const QStringList all = myEmailAddresses();
  if (all.isEmpty()) return QString();
  std::lock_guard lock(state().mutex);
  state().myEmail = all.first();
  return state().myEmail;
}

QStringList AddressBook::myEmailAddresses() {
  {
    std::lock_guard lock(state().mutex);
    if (state().myEmails) return *state().myEmails;
  }
  QStringList out;
  // The lookup goes through contactsFolder, which also needs the mutex, so it happens between the
  // two locked sections. Two threads may both do the work, and the later one stores its result.
  if (const std::optional<ABPerson> me = meContact()) {
    for (const QString& e : stringValues(me->valueForProperty(prop(kABEmailProperty))).value_or(QStringList())) {
      if (!e.isEmpty()) out.append(e);
    }
  }
  std::lock_guard lock(state().mutex);
  // Stored even when empty, so the cards are not searched again on each call. Changes to the own
  // card show up after setContactsFolder has cleared this.
  state().myEmails = out;
  return out;
}

QString AddressBook::myOrganization() {
  {
    std::lock_guard lock(state().mutex);
    if (!state().myOrganization.isEmpty()) return state().myOrganization;
  }
  const std::optional<ABPerson> me = meContact();
  if (!me) return QString();
  const QString org = stringForProperty(*me, prop(kABOrganizationProperty));
  // An empty organisation is not remembered, so the next call searches again and can find one
  // added meanwhile.
  if (org.isEmpty()) return QString();
  std::lock_guard lock(state().mutex);
  state().myOrganization = org;
  return org;
}

}  // namespace orvix::services
