#include "robot/markup_stand_in.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include "extraction/extraction_services.h"

namespace orvix::robot {

QString markupTitleStandIn(const QString& markup) {
  static const QRegularExpression title(
      QStringLiteral("<title[^>]*>(.*?)</title>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch m = title.match(markup);
  if (!m.hasMatch()) return QString();
  const QString t = m.captured(1).simplified();
  return t.isEmpty() ? QString() : t;
}

QString markupTextStandIn(const QString& markup) {
  static const QRegularExpression blocks(
      QStringLiteral("<(script|style|title)[^>]*>.*?</\\1\\s*>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  QString text = markup;
  text.remove(blocks);
  text.replace(tags, QStringLiteral(" "));
  static const std::pair<const char*, const char*> entities[] = {{"&nbsp;", " "},  {"&lt;", "<"},  {"&gt;", ">"},
                                                                 {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) text.replace(QLatin1StringView(from), QLatin1StringView(to));
  text.replace(spaces, QStringLiteral(" "));
  return text.trimmed();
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
  if (changed) extraction::setExtractionServices(s);
}

}  // namespace orvix::robot
