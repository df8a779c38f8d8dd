/*
 * Turns markup into a title and plain text by scanning the string forward, without building a
 * tree. The title and text functions both rely on startsElement to tell a whole tag name from a
 * longer one, and the text scan jumps over unwanted elements with skipElement. Neither keeps state
 * between calls. installMarkupStandIns takes the process's services, fits these functions and a
 * file reader into them, and sets them back only if something was filled.
 */
#include "robot/markup_stand_in.h"

#include <QFile>
#include <QStringDecoder>

#include "extraction/extraction_services.h"

namespace orvix::robot {

namespace {

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == 0xA0; }

// The position behind the element's end tag ("</name" … ">"), or the end.
qsizetype skipElement(const QString& markup, qsizetype from, QLatin1StringView name) {
  const QString endTag = QStringLiteral("</") + name;
  const qsizetype end = markup.indexOf(endTag, from, Qt::CaseInsensitive);
  // An element that is never closed runs to the end of the markup, which also ends the caller's
  // loop.
  if (end < 0) return markup.size();
  const qsizetype close = markup.indexOf(u'>', end);
  return close < 0 ? markup.size() : close + 1;
}

bool startsElement(const QString& markup, qsizetype at, QLatin1StringView name) {
  // The index is that of the "<". Near the end of the markup mid() gives a shorter view, which
  // compares unequal.
  if (QStringView(markup).mid(at + 1, name.size()).compare(name, Qt::CaseInsensitive) != 0) return false;
  const qsizetype after = at + 1 + name.size();
  return after >= markup.size() || markup[after] == u'>' || isSpace(markup[after].unicode()) || markup[after] == u'/';
}

}  // namespace

QString markupTitleStandIn(const QString& markup) {
  qsizetype at = 0;
  while ((at = markup.indexOf(QLatin1StringView("<title"), at, Qt::CaseInsensitive)) >= 0) {
    if (startsElement(markup, at, QLatin1StringView("title"))) break;
    // A longer name such as "<titlebar>" matched the search; without this step the same place
    // would be found for ever.
    ++at;
  }
  if (at < 0) return QString();
  const qsizetype open = markup.indexOf(u'>', at);
  if (open < 0) return QString();
  const qsizetype end = markup.indexOf(QLatin1StringView("</title"), open, Qt::CaseInsensitive);
  if (end < 0) return QString();
  // For "<title> A  b </title>", open is 6 and end is 13, so the 6 characters from 7 on become "A
  // b".
  const QString t = markup.mid(open + 1, end - open - 1).simplified();
  return t.isEmpty() ? QString() : t;
}

// One pass: tags dropped (a blank in their place), script, style and title
// elements dropped with their contents, the common entities replaced, runs
// of white space collapsed.
QString markupTextStandIn(const QString& markup) {
  // Output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
  static const std::pair<QLatin1StringView, char16_t> entities[] = {
      {QLatin1StringView("&nbsp;"), u' '}, {QLatin1StringView("&lt;"), u'<'},   {QLatin1StringView("&gt;"), u'>'},
      {QLatin1StringView("&quot;"), u'"'}, {QLatin1StringView("&#39;"), u'\''}, {QLatin1StringView("&amp;"), u'&'}};
  QString out;
  out.reserve(markup.size() / 2);
  bool pendingSpace = false;
  // A blank is held back until a visible character follows, so the text neither starts nor ends
  // with one: "a <b> c" gives "a c".
  auto put = [&](char16_t c) {
    if (isSpace(c)) {
      pendingSpace = !out.isEmpty();
      return;
    }
    if (pendingSpace) out.append(u' ');
    pendingSpace = false;
    out.append(QChar(c));
  };
  const qsizetype n = markup.size();
  for (qsizetype i = 0; i < n;) {
    const char16_t c = markup[i].unicode();
    if (c == u'<') {
      bool skipped = false;
      for (const char* name : {"script", "style", "title"}) {
        if (startsElement(markup, i, QLatin1StringView(name))) {
          i = skipElement(markup, i, QLatin1StringView(name));
          skipped = true;
          break;
        }
      }
      if (!skipped) {
        const qsizetype close = markup.indexOf(u'>', i);
        i = close < 0 ? n : close + 1;
      }
      put(u' ');
      continue;
    }
    if (c == u'&') {
      bool replaced = false;
      for (const auto& [name, ch] : entities) {
        if (QStringView(markup).mid(i, name.size()) == name) {
          put(ch);
          i += name.size();
          replaced = true;
          break;
        }
      }
      // An unlisted entity is copied as it stands, starting with its "&".
      if (replaced) continue;
    }
    put(c);
    ++i;
  }
  return out;
}

void installMarkupStandIns() {
  extraction::ExtractionServices s = extraction::extractionServices();
  bool changed = false;
  if (!s.markupContentsOfFile) {
    s.markupContentsOfFile = [](const QString& path, uint64_t) -> QString {
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) return QString();
      const QByteArray bytes = f.readAll();
      QStringDecoder utf8(QStringDecoder::Utf8);
      const QString s = utf8.decode(bytes);
      // One malformed sequence makes the whole file Latin-1, where every byte has a character.
      return utf8.hasError() ? QString::fromLatin1(bytes) : s;
    };
    changed = true;
  }
  if (!s.normalizedHtmlTitle) {
    s.normalizedHtmlTitle = markupTitleStandIn;
    changed = true;
  }
  if (!s.htmlToPlainText) {
    s.htmlToPlainText = [](const QString& markup, bool, bool, bool, bool) { return markupTextStandIn(markup); };
    changed = true;
  }
  // Only this call makes the slots filled in the local s count for the process.
  if (changed) extraction::setExtractionServices(s);
}

}  // namespace orvix::robot
