#include "assistants/welcome_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include "assistants/assistant_support.h"
#include "assistants/heic_picture.h"
#include "assistants/newsletter_signup.h"
#include "assistants/welcome_geometry.h"
#include "services/defaults.h"
#include "ui/imaging/bitmap_image_rep.h"
#include "ui/imaging/image.h"
#include "ui/imaging/image_loading.h"

#include <cmath>
#include <utility>

namespace orvix::assistants {

namespace {

QFont sized(const QFont& base, double points, QFont::Weight weight = QFont::Normal) {
  QFont font = base;
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

QLabel* wrappedLabel(const QString& text, const QFont& font, QWidget* parent,
                     Qt::Alignment alignment = Qt::AlignLeft) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  label->setAlignment(alignment);
  label->setVisible(!text.isEmpty());
  return label;
}

// Dark mode: a window colour darker than its text.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// A picture file as pixels: bitmaps through Qt's readers, PDF and SVG
// through the imaging library, HEIC through libheif; null when it does not
// load.
QImage loadedPicture(const QString& path) {
  const ui::ImageRef image = ui::imageAtPath(path);
  const ui::ImageRef bitmap = image ? image->bitmapImage() : nullptr;
  if (bitmap && bitmap->bitmapImageRep()) return bitmap->bitmapImageRep()->toQImage();
  return heicPicture(path);
}

// The picture's own shape filled with one colour (a symbol in the tint).
QPixmap tintedPicture(const QPixmap& picture, const QColor& color) {
  QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  painter.end();
  QPixmap out = QPixmap::fromImage(image);
  out.setDevicePixelRatio(picture.devicePixelRatio());
  return out;
}

// A screenshot's frame: corners rounded by 12 points and a 1-point border.
QPixmap framedScreenshot(const QPixmap& picture, const QColor& border) {
  QPixmap out(picture.size());
  out.setDevicePixelRatio(picture.devicePixelRatio());
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath outline;
  outline.addRoundedRect(QRectF(QPointF(0, 0), picture.deviceIndependentSize()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.setClipPath(outline);
  painter.drawPixmap(0, 0, picture);
  painter.setClipping(false);
  painter.setPen(QPen(border, 1));
  painter.drawPath(outline);
  return out;
}

}  // namespace

// --- Feature rows ---

VXFeatureRowView::VXFeatureRowView(const WelcomeFeature& item, QWidget* parent)
    : QWidget(parent), tint_(controlAccentColor()), symbol_(new QLabel(this)),
      title_(wrappedLabel({}, sized(font(), 13, QFont::DemiBold), this)),
      description_(wrappedLabel({}, sized(font(), 12), this)) {
  symbol_->setFixedSize(28, 28);
  symbol_->setAlignment(Qt::AlignCenter);
  description_->setForegroundRole(QPalette::PlaceholderText);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->setContentsMargins(0, 2, 0, 0);
  texts->addWidget(title_);
  texts->addWidget(description_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(symbol_, 0, Qt::AlignTop);
  row->addLayout(texts, 1);
  setFeatureItem(item);
  refresh();
}

void VXFeatureRowView::setFeatureItem(const WelcomeFeature& item) {
  if (item == item_ && !title_->text().isNull()) return;
  item_ = item;
  refresh();
}

void VXFeatureRowView::setTintColor(const QColor& color) {
  tint_ = color.isValid() ? color : controlAccentColor();
  refreshSymbol();
}

void VXFeatureRowView::refreshSymbol() {
  // The symbol's shape in the tint.
  const QIcon icon = outlineSymbolImage(item_.value(QStringLiteral("symbolName")));
  symbol_->setPixmap(icon.isNull() ? QPixmap() : tintedPicture(icon.pixmap(21, 21), tint_));
}

void VXFeatureRowView::refresh() {
  const QString title = item_.value(QStringLiteral("title"));
  const QString description = item_.value(QStringLiteral("description"));
  refreshSymbol();
  title_->setText(title);
  title_->setVisible(!title.isEmpty());
  description_->setText(description);
  description_->setVisible(!description.isEmpty());
  setAccessibleName(!title.isEmpty() && !description.isEmpty() ? title + QStringLiteral(". ") + description
                                                               : title + description);
  updateGeometry();
}

// --- Slide view ---

VXWelcomeSlideView::VXWelcomeSlideView(const VXWelcomeSlide& slide, std::shared_ptr<const VXWelcomeDeck> deck,
                                       QWidget* parent)
    : QWidget(parent), slide_(slide), deck_(std::move(deck)), tint_(controlAccentColor()) {
  const bool split = slide_.layout() == VXWelcomeSlideLayout::Split;
  // Leading in the split layout, centred in the hero and features layouts.
  const Qt::Alignment align = split ? Qt::AlignLeft : Qt::AlignHCenter;
  auto* texts = new QVBoxLayout;
  texts_ = texts;
  texts->setSpacing(0);
  // Each item after the first comes `before` points under the one above:
  // 10, but 6 between title and subtitle, 22 before feature rows and the
  // newsletter form, 20 before the links.
  const auto append = [&](QWidget* widget, int before, bool wrapped) {
    if (texts->count() > 0) texts->addSpacing(before);
    texts->addWidget(widget);
    if (wrapped) wrapped_ << widget;
  };
  title_ = wrappedLabel(slide_.title(), sized(font(), split ? 23 : 27, QFont::Bold), this, align);
  append(title_, 0, true);
  if (!slide_.subtitle().isEmpty()) {
    append(wrappedLabel(slide_.subtitle(), sized(font(), 15, QFont::Medium), this, align), 6, true);
  }
  if (!slide_.body().isEmpty()) {
    // The body's lines stand 1.18 times apart.
    auto* body = wrappedLabel({}, sized(font(), 13), this, align);
    body->setTextFormat(Qt::RichText);
    body->setText(QStringLiteral("<div style=\"line-height:118%\">%1</div>")
                      .arg(slide_.body().toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
    body->setForegroundRole(QPalette::PlaceholderText);
    body->setVisible(true);
    body_ = body;
    append(body, 10, true);
  }
  if (!slide_.features().isEmpty()) {
    auto* rows = new QWidget(this);
    auto* stack = new QVBoxLayout(rows);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    for (const WelcomeFeature& feature : slide_.features()) {
      auto* row = new VXFeatureRowView(feature, rows);
      row->setTintColor(tint_);
      stack->addWidget(row);
    }
    append(rows, 22, true);
  }
  const QUrl newsletter(slide_.newsletterURL(), QUrl::StrictMode);
  if (!slide_.newsletterURL().isEmpty() && newsletter.isValid() && !newsletter.isRelative()) {
    auto* form = new VXNewsletterSignupView(newsletter, this);
    form->setTintColor(tint_);
    append(form, 22, false);
  }
  if (!slide_.links().isEmpty()) {
    auto* row = new QWidget(this);
    auto* links = new QHBoxLayout(row);
    links->setContentsMargins(0, 0, 0, 0);
    links->setSpacing(18);
    if (!split) links->addStretch(1);
    const QList<VXWelcomeLink>& list = slide_.links();
    for (qsizetype i = 0; i < list.size(); ++i) {
      const VXWelcomeLink& link = list[i];
      auto* button = new QPushButton(link.title(), row);
      if (!link.symbolName().isEmpty()) button->setIcon(outlineSymbolImage(link.symbolName()));
      button->setFlat(!link.prominent());
      button->setFont(sized(font(), link.prominent() ? 14 : 13, QFont::Medium));
      button->setProperty("linkIndex", i);
      QPalette palette = button->palette();
      palette.setColor(link.prominent() ? QPalette::Button : QPalette::ButtonText, tint_);
      button->setPalette(palette);
      connect(button, &QPushButton::clicked, this, [this, button] { linkClicked(button); });
      links->addWidget(button);
      linkButtons_ << button;
    }
    links->addStretch(1);
    append(row, 20, false);
  }
  // Every item fills the column, whose width the wrapping step sets through
  // the column's side margins: a word-wrapped label is given exactly the
  // width its height was measured for (an aligned label would get a narrower
  // width than its measured height allows, and lose its later lines). Outside
  // the split layout the labels centre their own lines.

  image_ = new QLabel(this);
  QLabel* image = image_;
  image->setAlignment(Qt::AlignCenter);
  image->setAccessibleName(slide_.imageDescription().isEmpty() ? slide_.title() : slide_.imageDescription());
  // The features layout never shows a picture.
  artwork_ = slide_.layout() == VXWelcomeSlideLayout::Features ? QPixmap() : resolvedArtwork();
  symbolArtwork_ = slide_.imageName().startsWith(u"symbol:", Qt::CaseInsensitive);
  const QSizeF pictureSize = artwork_.deviceIndependentSize();
  artworkAspect_ = pictureSize.width() > 0 && pictureSize.height() > 0 ? pictureSize.width() / pictureSize.height() : 1;
  artworkMaxHeight_ = slide_.imageStyle() == VXWelcomeImageStyle::Icon ? 128 : 250;
  artworkHeight_ = static_cast<int>(artworkMaxHeight_);
  image->setVisible(!artwork_.isNull());
  image->setGraphicsEffect(new QGraphicsDropShadowEffect(image));
  refreshArtwork();
  updateChrome();

  // Hero and features: picture above the column, 30 apart. Split: picture
  // and column side by side, 34 apart, both on the row's middle line (a
  // split slide without a picture is laid out as a hero slide).
  const bool besidePicture = split && !artwork_.isNull();
  QBoxLayout* stack = besidePicture ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(besidePicture ? 34 : 30);
  if (besidePicture) {
    texts->insertStretch(0, 1);
    texts->addStretch(1);
  }
  // Beside the text the picture stands centred in a holder 0.46 times as
  // wide as the stack (set by the wrapping step); the text takes the rest.
  QWidget* picture = image;
  if (besidePicture) {
    imageHolder_ = new QWidget(this);
    auto* holder = new QVBoxLayout(imageHolder_);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->addWidget(image, 0, Qt::AlignCenter);
    picture = imageHolder_;
  }
  if (besidePicture && slide_.imageOnTrailingEdge()) {
    stack->addLayout(texts, 1);
    stack->addWidget(picture, 0);
  } else {
    stack->addWidget(picture, 0, besidePicture ? Qt::Alignment() : Qt::AlignHCenter);
    stack->addLayout(texts, besidePicture ? 1 : 0);
  }
  anchorContentStack(stack);
  setAutoFillBackground(true);
}

namespace {

// The layout of a slide: one content stack, centred on the slide's middle
// line where it fits, never closer than 40 points to the top, 24 to the
// bottom or 48 to either side (when it does not fit, the top margin holds).
// The stack gets the whole width between the side margins: a stack that
// does not fill it centres its own items.
class AnchoredContentLayout : public QLayout {
 public:
  AnchoredContentLayout(QWidget* parent, QLayout* stack) : QLayout(parent) {
    setContentsMargins(48, 40, 48, 24);
    addChildLayout(stack);
    stack_ = stack;
  }
  ~AnchoredContentLayout() override { delete stack_; }

  void addItem(QLayoutItem* item) override { delete item; }  // the one stack only
  int count() const override { return stack_ ? 1 : 0; }
  QLayoutItem* itemAt(int index) const override { return index == 0 ? stack_ : nullptr; }
  QLayoutItem* takeAt(int index) override {
    if (index != 0 || !stack_) return nullptr;
    return std::exchange(stack_, nullptr);
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return stack_ && stack_->hasHeightForWidth(); }
  int heightForWidth(int width) const override {
    const QMargins m = contentsMargins();
    return stackHeight(width - m.left() - m.right()) + m.top() + m.bottom();
  }
  QSize sizeHint() const override { return withMargins(stack_ ? stack_->sizeHint() : QSize(0, 0)); }
  QSize minimumSize() const override { return withMargins(stack_ ? stack_->minimumSize() : QSize(0, 0)); }

  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    if (!stack_) return;
    const QMargins m = contentsMargins();
    const int width = std::max(0, rect.width() - m.left() - m.right());
    const int height = std::min(stackHeight(width), std::max(0, rect.height() - m.top() - m.bottom()));
    // The middle line where room allows; else as low as the bottom margin
    // lets it, but never above the top margin.
    const int centred = (rect.height() - height) / 2;
    const int top = std::max(m.top(), std::min(centred, rect.height() - m.bottom() - height));
    stack_->setGeometry(QRect(rect.x() + m.left(), rect.y() + top, width, height));
  }

 private:
  int stackHeight(int width) const {
    if (!stack_) return 0;
    return stack_->hasHeightForWidth() ? stack_->heightForWidth(width) : stack_->sizeHint().height();
  }
  QSize withMargins(QSize size) const {
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
  }
  QLayoutItem* stack_ = nullptr;
};

}  // namespace

void VXWelcomeSlideView::anchorContentStack(QBoxLayout* stack) { new AnchoredContentLayout(this, stack); }

QPixmap VXWelcomeSlideView::resolvedArtwork() const {
  const QString& name = slide_.imageName();
  if (name.isEmpty()) return QPixmap();
  // Symbols at 88 points, in the slide's tint (refreshArtwork).
  if (name.startsWith(u"symbol:", Qt::CaseInsensitive)) return outlineSymbolImage(name.mid(7)).pixmap(88, 88);
  if (name == u"AppIcon" || name == u"NSApplicationIcon") {
    const QIcon icon = QGuiApplication::windowIcon();
    return icon.isNull() ? QPixmap() : icon.pixmap(256, 256);
  }
  // A file beside the deck: the name as it stands, then with each picture
  // extension; the first that loads wins. Files outside the deck's folder
  // (through links or "..") are never read.
  if (deck_ && !deck_->baseURL().isEmpty()) {
    const QDir folder(deck_->baseURL());
    for (const char* extension : {"", ".png", ".pdf", ".tiff", ".jpg", ".jpeg", ".heic"}) {
      const QString path = folder.filePath(name + QLatin1String(extension));
      const QFileInfo info(path);
      if (!info.isFile() || !info.canonicalFilePath().startsWith(folder.canonicalPath() + QLatin1Char('/'))) continue;
      if (const QImage picture = loadedPicture(path); !picture.isNull()) return QPixmap::fromImage(picture);
    }
  }
  // The application's own image of that name (its resources, then the
  // icon theme), as every named image of the program is found.
  const ui::ImageRef named = ui::imageNamed(name);
  if (!named) return QPixmap();
  if (const auto bitmap = named->bitmapImageRep()) return QPixmap::fromImage(bitmap->toQImage());
  // Icons and vector pictures are drawn 256 points on their longer side.
  QSizeF size = named->size();
  size = size.isEmpty() ? QSizeF(256, 256) : size.scaled(256, 256, Qt::KeepAspectRatio);
  const ui::ImageRef drawn = named->bitmapImageWithSize(size);
  return drawn && drawn->bitmapImageRep() ? QPixmap::fromImage(drawn->bitmapImageRep()->toQImage()) : QPixmap();
}

void VXWelcomeSlideView::refreshArtwork() {
  if (artwork_.isNull()) return;
  const QSize size(std::max(1, static_cast<int>(std::lround(artworkHeight_ * artworkAspect_))),
                   std::max(1, artworkHeight_));
  QPixmap picture = artwork_.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (symbolArtwork_) picture = tintedPicture(picture, tint_);
  if (slide_.imageStyle() == VXWelcomeImageStyle::Screenshot) picture = framedScreenshot(picture, palette().color(QPalette::Mid));
  image_->setPixmap(picture);
  image_->setFixedSize(size);
}

void VXWelcomeSlideView::setTintColor(const QColor& color) {
  const QColor tint = color.isValid() ? color : controlAccentColor();
  if (tint == tint_) return;
  tint_ = tint;
  for (auto* row : findChildren<VXFeatureRowView*>()) row->setTintColor(tint_);
  for (auto* form : findChildren<VXNewsletterSignupView*>()) form->setTintColor(tint_);
  // Prominent links take the tint as their bezel, the others as their text.
  for (QPushButton* button : linkButtons_) {
    QPalette palette = button->palette();
    palette.setColor(button->isFlat() ? QPalette::ButtonText : QPalette::Button, tint_);
    button->setPalette(palette);
  }
  if (symbolArtwork_) refreshArtwork();
  update();
}

void VXWelcomeSlideView::linkClicked(QPushButton* sender) {
  const qsizetype index = sender ? sender->property("linkIndex").toLongLong() : -1;
  if (index < 0 || index >= slide_.links().size() || !linkHandler_) return;
  linkHandler_(slide_.links()[index]);
}

void VXWelcomeSlideView::setShowsTintWash(bool on) {
  if (on == showsTintWash_) return;
  showsTintWash_ = on;
  update();
}

void VXWelcomeSlideView::paintEvent(QPaintEvent*) {
  if (!showsTintWash_) return;
  QPainter painter(this);
  const QRectF bounds(rect());
  painter.fillRect(QRectF(bounds.topLeft(), QSizeF(bounds.width(), 0.62 * bounds.height())),
                   welcomeTintWash(bounds, tint_));
}

void VXWelcomeSlideView::applyWrappingForWidth(int width) {
  if (width <= 0 || std::abs(width - appliedWidth_) < 0.5) return;
  appliedWidth_ = width;
  const bool besidePicture = slide_.layout() == VXWelcomeSlideLayout::Split && artworkView();
  wrapWidth_ = welcomeSlideWrapWidth(width, besidePicture, welcomeMaximumTextWidth(slide_.layout()));
  const int wrap = static_cast<int>(wrapWidth_);
  for (QWidget* widget : wrapped_) widget->setMaximumWidth(wrap);
  // The column is exactly the wrap width: the room the stack gives it (the
  // slide less the 48-point sides, less the picture and the 34-point gap
  // beside one) less side margins, centred outside the split layout.
  const int available = std::max(0, width - 96);
  if (besidePicture && imageHolder_) {
    const int holder = static_cast<int>(std::floor(0.46 * available));
    imageHolder_->setFixedWidth(holder);
    const int surplus = std::max(0, available - 34 - holder - wrap);
    texts_->setContentsMargins(0, 0, surplus, 0);
  } else {
    const int surplus = std::max(0, available - wrap);
    texts_->setContentsMargins(surplus / 2, 0, surplus - surplus / 2, 0);
  }
  if (artworkView()) {
    artworkHeight_ = static_cast<int>(welcomeArtworkHeight(width, besidePicture, artworkMaxHeight_, artworkAspect_));
    refreshArtwork();
  }
}

void VXWelcomeSlideView::resizeEvent(QResizeEvent* event) {
  applyWrappingForWidth(event->size().width());
  QWidget::resizeEvent(event);
}

void VXWelcomeSlideView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) {
    updateChrome();
    refreshArtwork();
  }
  QWidget::changeEvent(event);
}

void VXWelcomeSlideView::setMoving(bool moving) {
  if (moving) {
    if (QGraphicsEffect* effect = image_->graphicsEffect()) effect->setEnabled(false);
  } else {
    updateChrome();
  }
}

void VXWelcomeSlideView::updateChrome() {
  // The artwork's shadow follows light and dark mode without a rebuild.
  auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(image_->graphicsEffect());
  if (!effect) return;
  const WelcomeArtworkShadow shadow = welcomeArtworkShadow(slide_.imageStyle(), isDark(palette()));
  QColor color(Qt::black);
  color.setAlphaF(static_cast<float>(shadow.opacity));
  effect->setColor(color);
  effect->setBlurRadius(shadow.radius);
  effect->setOffset(shadow.offset);
  effect->setEnabled(shadow.opacity > 0);
}

int VXWelcomeSlideView::fittingHeightForWidth(int width) {
  applyWrappingForWidth(width);
  return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->totalSizeHint().height();
}

// --- The page dots ---

namespace {

// The page dots as assistive technologies see them: a value indicator whose
// value is the page number, from 1 to the page count (a plain element with
// one page or none).
class PageIndicatorAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit PageIndicatorAccessible(VXWelcomePageIndicator* dots) : QAccessibleWidget(dots, QAccessible::Indicator) {}
  VXWelcomePageIndicator* dots() const { return static_cast<VXWelcomePageIndicator*>(widget()); }
  QAccessible::Role role() const override {
    return dots()->numberOfPages() > 1 ? QAccessible::Indicator : QAccessible::Client;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return dots()->accessibleValue();
    return QAccessibleWidget::text(t);
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface && dots()->numberOfPages() > 1)
      return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QVariant currentValue() const override { return dots()->currentPage() + 1; }
  void setCurrentValue(const QVariant&) override {}  // the owner moves the pages
  QVariant maximumValue() const override { return dots()->numberOfPages(); }
  QVariant minimumValue() const override { return 1; }
  QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* pageIndicatorAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("orvix::assistants::VXWelcomePageIndicator") && object && object->isWidgetType())
    return new PageIndicatorAccessible(static_cast<VXWelcomePageIndicator*>(object));
  return nullptr;
}

}  // namespace


VXWelcomePageIndicator::VXWelcomePageIndicator(QWidget* parent) : QWidget(parent), tint_(controlAccentColor()) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(&pageIndicatorAccessible);
    return true;
  }();
  (void)factoryInstalled;
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize VXWelcomePageIndicator::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(pageIndicatorWidth(pages_))), 7);
}

void VXWelcomePageIndicator::setNumberOfPages(qint64 pages) {
  if (pages == pages_) return;
  pages_ = pages;
  setCursor(pages_ >= 2 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  updateGeometry();
  updateAccessibility();
  update();
}

void VXWelcomePageIndicator::setCurrentPage(qint64 page) {
  if (page == current_) return;
  current_ = page;
  updateAccessibility();
  update();
}

void VXWelcomePageIndicator::setTintColor(const QColor& color) {
  tint_ = color.isValid() ? color : controlAccentColor();
  update();
}

QRectF VXWelcomePageIndicator::rectForPage(qint64 page) const {
  return pageIndicatorRect(QRectF(rect()), pages_, page);
}

qint64 VXWelcomePageIndicator::pageAt(QPointF point) const {
  for (qint64 i = 0; i < pages_; ++i)
    if (rectForPage(i).adjusted(-4.5, -12, 4.5, 12).contains(point)) return i;
  return -1;
}

void VXWelcomePageIndicator::paintEvent(QPaintEvent*) {
  if (pages_ < 2) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor before = palette().color(QPalette::WindowText);
  before.setAlphaF(0.26);
  QColor after = before;
  after.setAlphaF(0.1);
  for (qint64 i = 0; i < pages_; ++i) {
    painter.setBrush(i == current_ ? tint_ : i < current_ ? before : after);
    painter.drawEllipse(rectForPage(i));
  }
}

void VXWelcomePageIndicator::mousePressEvent(QMouseEvent* event) {
  const qint64 page = pageAt(event->position());
  if (page >= 0 && page != current_ && pageHandler_) pageHandler_(page);
  event->accept();
}

void VXWelcomePageIndicator::updateAccessibility() {
  if (pages_ > 1) {
    setAccessibleName(welcomeTr("Slide %1 of %2").arg(current_ + 1).arg(pages_));
    if (QAccessible::isActive()) {
      QAccessibleValueChangeEvent changed(this, current_ + 1);
      QAccessible::updateAccessibility(&changed);
    }
  } else {
    setAccessibleName(QString());
  }
}

QString VXWelcomePageIndicator::accessibleValue() const {
  return pages_ > 1 ? QString::number(current_ + 1) : QString();
}

// --- The window ---

VXWelcomeAssistant::VXWelcomeAssistant(services::Defaults* defaults, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      defaults_(defaults ? *defaults : services::Defaults::standard()),
      container_(new QWidget(this)),
      back_(new VXFocusFramedButton(welcomeTr("Back"), this)),
      continue_(new VXFocusFramedButton(welcomeTr("Continue"), this)),
      startup_(new QCheckBox(welcomeTr("Show this window at startup"), this)),
      dots_(new VXWelcomePageIndicator(this)),
      tint_(controlAccentColor()) {
  // Back: a plain borderless text button, 13 points medium, in the
  // secondary text colour. No picture before its title: a small round
  // symbol there reads as a radio button.
  back_->setFlat(true);
  back_->setFont(sized(font(), 13, QFont::Medium));
  back_->setAutoDefault(false);
  {
    QPalette palette = back_->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::PlaceholderText));
    back_->setPalette(palette);
  }
  continue_->setDefault(true);
  continue_->setMinimumWidth(120);
  continue_->setFont(sized(font(), 14, QFont::Medium));
  startup_->hide();
  // [check box] [Back] … dots … [Continue]; Back moves beside Continue
  // while the check box takes the leading edge.
  auto* bar = bar_ = new QHBoxLayout;
  bar->setContentsMargins(22, 0, 22, 0);
  bar->setSpacing(0);
  bar->addWidget(startup_);
  bar->addWidget(back_);
  bar->addStretch(1);
  bar->addWidget(dots_);
  bar->addStretch(1);
  bar->addWidget(continue_);
  auto* barWidget = new QWidget(this);
  barWidget->setFixedHeight(WelcomeBarHeight);
  barWidget->setLayout(bar);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(container_, 1);
  layout->addWidget(barWidget);
  dots_->setPageHandler([self = QPointer<VXWelcomeAssistant>(this)](qint64 page) {
    if (self) self->goToIndex(static_cast<int>(page), true);
  });
  connect(continue_, &QPushButton::clicked, this, &VXWelcomeAssistant::goForward);
  connect(back_, &QPushButton::clicked, this, &VXWelcomeAssistant::goBack);
  // The window is worked from the keyboard (Return, the arrows, Space on a
  // focused button), so the control that has the focus always shows it, in
  // the style's own drawing. Styles draw their focus frames only while the
  // window carries WA_KeyboardFocusChange: Qt 6.4 sets it at the first Tab
  // and keeps it, later versions clear it whenever the focus moves by
  // anything but Tab (a click, a disabled field, setFocus), so it is set
  // when the window shows and again at every focus change inside it.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && now->window() == this) setAttribute(Qt::WA_KeyboardFocusChange);
  });
  connect(startup_, &QCheckBox::toggled, this, [this](bool on) { setShowsAtStartup(on, &defaults_); });
}

VXWelcomeAssistant::~VXWelcomeAssistant() { removeEventMonitor(); }

namespace {

services::Defaults& storeOf(services::Defaults* defaults) {
  return defaults ? *defaults : services::Defaults::standard();
}

// A wish stored under the former key moves to the current one, once: a
// user who turned the window off before keeps it off.
void moveFormerStartupKey(services::Defaults& defaults) {
  const QString former = QString::fromLatin1(WelcomeShowsAtStartupFormerKey);
  if (!defaults.hasValue(former)) return;
  const QString key = QString::fromLatin1(WelcomeShowsAtStartupKey);
  if (!defaults.hasValue(key)) defaults.setBool(defaults.boolForKey(former), key);
  defaults.removeObjectForKey(former);
}

}  // namespace

bool VXWelcomeAssistant::showsAtStartup(services::Defaults* defaults) {
  services::Defaults& store = storeOf(defaults);
  moveFormerStartupKey(store);
  return store.boolForKey(QString::fromLatin1(WelcomeShowsAtStartupKey));
}

void VXWelcomeAssistant::setShowsAtStartup(bool shows, services::Defaults* defaults) {
  services::Defaults& store = storeOf(defaults);
  store.removeObjectForKey(QString::fromLatin1(WelcomeShowsAtStartupFormerKey));
  store.setBool(shows, QString::fromLatin1(WelcomeShowsAtStartupKey));
}

bool VXWelcomeAssistant::hasEverBeenShown(services::Defaults* defaults) {
  const QVariant shown = storeOf(defaults).objectForKey(QString::fromLatin1(WelcomeShownVersionKey));
  return shown.typeId() == QMetaType::QString;
}

void VXWelcomeAssistant::resetShownState(services::Defaults* defaults) {
  storeOf(defaults).removeObjectForKey(QString::fromLatin1(WelcomeShownVersionKey));
}

void VXWelcomeAssistant::setDeck(std::shared_ptr<const VXWelcomeDeck> deck) {
  if (deck == deck_) return;
  deck_ = std::move(deck);
  tearDownSlides();
}

bool VXWelcomeAssistant::showIfNeeded() {
  if (!deck_) deck_ = VXWelcomeDeck::mainBundleDeck();
  if (!deck_) return false;
  if (defaults_.stringForKey(QString::fromLatin1(WelcomeShownVersionKey)) == deck_->identifier() &&
      !showsAtStartup(&defaults_))
    return false;
  showAssistantAtSlideIndex(0);
  return true;
}

void VXWelcomeAssistant::showAssistantAtSlideIndex(int index) {
  if (!deck_) return;
  if (slides_.isEmpty()) rebuildSlides();
  if (slides_.isEmpty()) return;
  goToIndex(std::clamp(index, 0, slideCount() - 1), false);
  defaults_.setString(deck_->identifier(), QString::fromLatin1(WelcomeShownVersionKey));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  show();
  raise();
  activateWindow();
  continue_->setFocus();
  setAttribute(Qt::WA_KeyboardFocusChange);
  installEventMonitor();
}

void VXWelcomeAssistant::rebuildSlides() {
  tearDownSlides();
  if (!deck_ || deck_->slides().isEmpty()) return;
  const auto deckTint = welcomeColorFromString(deck_->tint());
  explicitTint_ = deckTint.has_value();
  tint_ = deckTint.value_or(controlAccentColor());
  const int width = welcomeWindowWidth(deck_->preferredSize().width());
  QList<double> heights;
  for (const VXWelcomeSlide& slide : deck_->slides()) {
    auto* view = new VXWelcomeSlideView(slide, deck_, container_);
    const auto slideTint = welcomeColorFromString(slide.tint());
    view->setTintColor(slideTint.value_or(tint_));
    // The wash only where a tint was chosen: the slide's own or the deck's.
    view->setShowsTintWash(slideTint.has_value() || explicitTint_);
    if (isDark(palette())) view->setBackgroundRole(QPalette::Window);
    view->setLinkHandler([self = QPointer<VXWelcomeAssistant>(this)](const VXWelcomeLink& link) {
      if (self) self->performLink(link);
    });
    // Subscribing disables the address field, which would hand the focus
    // on to the next control, Back (where Space goes back): it goes to
    // Continue, the button Return and Space both press.
    for (auto* form : view->findChildren<VXNewsletterSignupView*>())
      connect(form, &VXNewsletterSignupView::sendingStarted, this, [this, form] {
        if (form->isAncestorOf(QApplication::focusWidget())) continue_->setFocus(Qt::OtherFocusReason);
      });
    heights << view->fittingHeightForWidth(width);
    view->hide();
    slides_ << view;
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize size = welcomeWindowSize(deck_->preferredSize(), heights, screen ? screen->availableGeometry().height() : 0);
  setWindowTitle(deck_->windowTitle());
  setFixedSize(size);
  container_->setFixedSize(size.width(), size.height() - WelcomeBarHeight);
  for (auto* view : slides_) view->setGeometry(0, 0, size.width(), size.height() - WelcomeBarHeight);
  dots_->setTintColor(tint_);
  setContinueBezel(explicitTint_ ? tint_ : QColor());
  startup_->setVisible(deck_->showsStartupOption());
  bar_->removeWidget(back_);
  const int gapIndex = bar_->indexOf(continue_) - 1;
  if (QLayoutItem* gap = bar_->itemAt(gapIndex); gap && gap->spacerItem() && !gap->spacerItem()->expandingDirections())
    delete bar_->takeAt(gapIndex);
  if (deck_->showsStartupOption()) {
    bar_->insertWidget(bar_->indexOf(continue_), back_);
    bar_->insertSpacing(bar_->indexOf(continue_), 10);
  } else {
    bar_->insertWidget(1, back_);
  }
  startup_->setChecked(showsAtStartup(&defaults_));
}

void VXWelcomeAssistant::tearDownSlides() {
  if (animation_) animation_->stop();
  animating_ = false;
  qDeleteAll(slides_);
  slides_.clear();
  currentIndex_ = 0;
}

void VXWelcomeAssistant::goToIndex(int index, bool animated) {
  if (slides_.isEmpty() || animating_) return;
  index = std::clamp(index, 0, slideCount() - 1);
  VXWelcomeSlideView* incoming = slides_[index];
  VXWelcomeSlideView* outgoing =
      index != currentIndex_ && !slides_[currentIndex_]->isHidden() ? slides_[currentIndex_] : nullptr;
  const int distance = std::max(container_->width(), width());
  const bool forward = index >= currentIndex_;
  currentIndex_ = index;
  updateBar();
  if (animated && outgoing) {
    incoming->move(forward ? distance : -distance, 0);
    // The incoming slide fades in while the outgoing one fades out.
    incoming->setMoving(true);
    outgoing->setMoving(true);
    auto* fadeIn = new QGraphicsOpacityEffect(incoming);
    fadeIn->setOpacity(0);
    incoming->setGraphicsEffect(fadeIn);
    auto* fadeOut = new QGraphicsOpacityEffect(outgoing);
    outgoing->setGraphicsEffect(fadeOut);
    incoming->show();
    animating_ = true;
    auto* group = new QParallelAnimationGroup(this);
    const auto animate = [group](QObject* target, const QByteArray& property, const QVariant& from, const QVariant& to) {
      auto* step = new QPropertyAnimation(target, property, group);
      step->setDuration(300);
      step->setEasingCurve(QEasingCurve::InOutQuad);
      step->setStartValue(from);
      step->setEndValue(to);
      group->addAnimation(step);
    };
    animate(incoming, "pos", incoming->pos(), QPoint(0, 0));
    animate(outgoing, "pos", outgoing->pos(), QPoint(forward ? -distance : distance, 0));
    animate(fadeIn, "opacity", 0.0, 1.0);
    animate(fadeOut, "opacity", 1.0, 0.0);
    connect(group, &QParallelAnimationGroup::finished, this, [this, incoming, outgoing] {
      outgoing->hide();
      outgoing->move(0, 0);
      outgoing->setGraphicsEffect(nullptr);
      incoming->setGraphicsEffect(nullptr);
      outgoing->setMoving(false);
      incoming->setMoving(false);
      animating_ = false;
    });
    animation_ = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
    return;
  }
  for (int i = 0; i < slideCount(); ++i) {
    slides_[i]->move(0, 0);
    slides_[i]->setVisible(i == index);
  }
}

void VXWelcomeAssistant::updateBar() {
  const VXWelcomeSlide& slide = slides_[currentIndex_]->slide();
  const bool last = currentIndex_ == slideCount() - 1;
  continue_->setText(!slide.continueTitle().isNull() ? slide.continueTitle()
                     : last                          ? welcomeTr("Get Started")
                                                     : welcomeTr("Continue"));
  back_->setVisible(currentIndex_ > 0);
  dots_->setNumberOfPages(slideCount());
  dots_->setCurrentPage(currentIndex_);
  dots_->setTintColor(slides_[currentIndex_]->tintColor());
  // Continue follows the slides' tints only when the deck has a tint.
  if (explicitTint_) setContinueBezel(slides_[currentIndex_]->tintColor());
}

void VXWelcomeAssistant::setContinueBezel(const QColor& color) {
  QPalette palette = continue_->palette();
  palette.setColor(QPalette::Button, color.isValid() ? color : this->palette().color(QPalette::Button));
  continue_->setPalette(palette);
  continueBezel_ = color;
}

bool VXWelcomeAssistant::loadDeckFromURL(const QUrl& url) {
  WelcomeError error;
  std::shared_ptr<const VXWelcomeDeck> deck;
  if (url.isLocalFile()) deck = VXWelcomeDeck::deckWithContentsOfFile(url.toLocalFile(), &error);
  else error = welcomeError(1, QStringLiteral("%1 is not a file URL").arg(url.toString()));
  if (!deck) {
    qWarning("VXWelcomeAssistant: %s", qPrintable(error.localizedDescription));
    return false;
  }
  setDeck(std::move(deck));
  return true;
}

void VXWelcomeAssistant::goForward() {
  if (slides_.isEmpty()) return;
  // The index moves at the start of a transition: a second click while the
  // last slide slides in closes the window; any other is refused there.
  if (currentIndex_ == slideCount() - 1) {
    close();
    return;
  }
  goToIndex(currentIndex_ + 1, true);
}

void VXWelcomeAssistant::goBack() {
  if (currentIndex_ > 0) goToIndex(currentIndex_ - 1, true);
}

void VXWelcomeAssistant::installEventMonitor() {
  if (eventMonitor_) return;
  // Watches every key press of the application before the focused widget
  // sees it; filters of deleted objects are dropped by Qt itself.
  qApp->installEventFilter(this);
  eventMonitor_ = true;
}

void VXWelcomeAssistant::removeEventMonitor() {
  if (!eventMonitor_) return;
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  eventMonitor_ = false;
}

bool VXWelcomeAssistant::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType() ||
      static_cast<QWidget*>(watched)->window() != this)
    return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
    return QWidget::eventFilter(watched, event);
  // A text field keeps the keys it uses: the arrows move its cursor and
  // Return is its own (the newsletter form subscribes). A field ignores
  // Return once it has acted on it (the form may even have disabled the
  // field and so moved the focus), and the same key event then travels up
  // to the field's parents: it stops there rather than reach Continue.
  const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (returnKey) {
    if (auto* field = qobject_cast<QLineEdit*>(watched); field && !field->isReadOnly()) {
      fieldReturn_ = event;
      returnField_ = field;
      // The travel up is over once the event loop runs again.
      QMetaObject::invokeMethod(this, [this] { fieldReturn_ = nullptr; }, Qt::QueuedConnection);
      return QWidget::eventFilter(watched, event);
    }
    if (event == fieldReturn_ && returnField_ && static_cast<QWidget*>(watched)->isAncestorOf(returnField_))
      return true;
  }
  if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      field && field->window() == this && !field->isReadOnly() &&
      (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right))
    return QWidget::eventFilter(watched, event);
  switch (key->key()) {
    // Return is the window's default key, whatever other control has the focus.
    case Qt::Key_Return:
    case Qt::Key_Enter: continue_->click(); return true;
    case Qt::Key_Right: goForward(); return true;
    case Qt::Key_Left: goBack(); return true;
    case Qt::Key_Escape: close(); return true;
    default: return QWidget::eventFilter(watched, event);
  }
}

void VXWelcomeAssistant::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (!event->isAccepted()) return;
  removeEventMonitor();
  if (slides_.isEmpty()) return;
  tearDownSlides();
  if (completionHandler) completionHandler();
  emit didClose();
}

void VXWelcomeAssistant::performLink(const VXWelcomeLink& link) {
  switch (link.kind()) {
    case VXWelcomeLinkKind::Action:
      if (actionHandler && actionHandler(link.target())) return;
      qWarning("VXWelcomeAssistant: nothing handled the action \"%s\" — set actionHandler", qPrintable(link.target()));
      return;
    case VXWelcomeLinkKind::Help:
      // No help viewer of its own: the help handler, else the help folder.
      if (helpHandler) helpHandler(link.target());
      else
        QDesktopServices::openUrl(QUrl::fromLocalFile(welcomeAssistantResourceFolder() + QStringLiteral("/help/index.html"))
                                      .adjusted(QUrl::None));
      return;
    case VXWelcomeLinkKind::Url: {
      const QUrl url(link.target(), QUrl::StrictMode);
      if (!url.isValid() || url.isRelative()) return;
      if (externalLinkHandler && externalLinkHandler(url)) return;
      QDesktopServices::openUrl(url);
      return;
    }
  }
}

}  // namespace orvix::assistants
