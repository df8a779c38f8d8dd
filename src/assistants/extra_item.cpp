/*
 * Turns a category identifier into a translated title and a symbol name, and an item into a tinted
 * icon. The lookups walk the fixed table of extraCategories() and fall back when nothing matches.
 * extraItemIcon() builds on them: it settles the symbol name, then draws and caches one icon for
 * each pair of symbol and colour.
 */
#include "assistants/extra_item.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

#include "assistants/assistant_support.h"
#include "assistants/welcome_deck.h"

namespace orvix::assistants {

QString VXExtraItem::description() const {
  return u"<%1 %2 (%3)%4>"_qs.arg(u"VXExtraItem"_qs, title, category, installed ? u" installed"_qs : QString());
}

const QList<VXExtraCategory>& extraCategories() {
  // QT_TRANSLATE_NOOP only marks the titles for extraction and leaves them in English;
  // titleForExtraCategory() translates at each call.
  static const QList<VXExtraCategory> categories = {
      {"addon", QT_TRANSLATE_NOOP("VXWelcomeAssistant", "Add-Ons"), "gearshape"},
      {"script", QT_TRANSLATE_NOOP("VXWelcomeAssistant", "Scripts"), "scroll"},
      {"rule", QT_TRANSLATE_NOOP("VXWelcomeAssistant", "Smart Rules"), "wand.and.rays"},
      {"batch", QT_TRANSLATE_NOOP("VXWelcomeAssistant", "Batch Processing"), "square.stack"},
      {"skill", QT_TRANSLATE_NOOP("VXWelcomeAssistant", "Skills"), "sparkles"},
      {"template", QT_TRANSLATE_NOOP("VXWelcomeAssistant", "Templates"), "doc.on.doc"},
      {"plugin", QT_TRANSLATE_NOOP("VXWelcomeAssistant", "Plugins"), "puzzlepiece.extension"},
      {"searchset", QT_TRANSLATE_NOOP("VXWelcomeAssistant", "Search Sets"), "magnifyingglass"},
      {"workflow", QT_TRANSLATE_NOOP("VXWelcomeAssistant", "Workflows"), "flowchart"},
  };
  return categories;
}

namespace {
const VXExtraCategory* categoryNamed(const QString& identifier) {
  for (const VXExtraCategory& c : extraCategories())
    if (identifier == QLatin1String(c.identifier)) return &c;
  return nullptr;
}
}  // namespace

QString titleForExtraCategory(const QString& category) {
  if (category.isEmpty()) return u""_qs;
  const VXExtraCategory* c = categoryNamed(category);
  return c ? welcomeTr(c->title) : category;
}

QString symbolForExtraCategory(const QString& category) {
  const VXExtraCategory* c = categoryNamed(category);
  return c ? QString::fromLatin1(c->symbol) : u"shippingbox"_qs;
}

QString extraItemSymbolName(const VXExtraItem& item) {
  return item.symbolName.isEmpty() ? symbolForExtraCategory(item.category) : item.symbolName;
}

QIcon extraItemIcon(const VXExtraItem& item, const QColor& tint) {
  const QColor color = tint.isValid() ? tint : controlAccentColor();
  // Rows ask for the same few symbols in the same tint over and over.
  static QHash<QString, QIcon> cache;
  // HexArgb keeps the alpha in the key, so two tints that differ only in opacity get separate
  // icons.
  const QString cacheKey = extraItemSymbolName(item) + u'|' + color.name(QColor::HexArgb);
  if (const auto it = cache.constFind(cacheKey); it != cache.cend()) return *it;
  const QIcon symbol = outlineSymbolImage(extraItemSymbolName(item));
  QIcon tinted;
  // 44 pixels serve the same 22-point symbol on displays of double density.
  for (const int side : {22, 44}) {
    QPixmap pixmap = symbol.pixmap(side, side);
    if (pixmap.isNull()) continue;
    QPainter painter(&pixmap);
    // SourceIn keeps the symbol's alpha and replaces its colour, so the fill colours the outline
    // and not the whole square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    tinted.addPixmap(pixmap);
  }
  // If no size could be drawn, the untinted symbol is cached and returned.
  const QIcon icon = tinted.isNull() ? symbol : tinted;
  cache.insert(cacheKey, icon);
  return icon;
}

}  // namespace orvix::assistants
