/*
 * Implements shadows, segmented controls, path controls and plain background views on top of Qt
 * widgets. A segmented control is a row of checkable tool buttons: setters change a button or its
 * record, and layoutSegments places the row wherever widths may have changed. The variants by tag
 * look up the segment first and then use the setters by index. A path control rebuilds one button
 * per path component whenever its URL changes; a double click is caught by an event filter, sent
 * out as a signal, and in the clickable variant checked by isSafeToOpen before the URL opener
 * runs.
 */
#include "ui/widgets/segmented.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <cmath>
#include <sys/stat.h>

#include "platform/log.h"
#include "text/paths.h"
#include "ui/imaging/image_loading.h"

namespace orvix::ui {

// --- Shadows ------------------------------------------------------------------------------------

QColor Shadow::effectiveColor() const {
  // Without a valid colour the shadow is black at one-third opacity.
  if (color.isValid()) return color.toQColor();
  return QColor::fromRgbF(0, 0, 0, 1.0f / 3);
}

// The offset is stored with y pointing up while Qt's y points down, hence the sign change: (0, −2)
// is drawn 2 below the image. graphicsEffect does the same.
Image::Shadow Shadow::imageShadow() const {
  return Image::Shadow{effectiveColor(), blurRadius, QPointF(offset.width(), -offset.height())};
}

QGraphicsDropShadowEffect* Shadow::graphicsEffect(QObject* parent) const {
  auto* effect = new QGraphicsDropShadowEffect(parent);
  effect->setBlurRadius(blurRadius);
  effect->setOffset(offset.width(), -offset.height());
  effect->setColor(effectiveColor());
  return effect;
}

Shadow shadowWithOffset(const QSizeF& offset, double blurRadius, const Color& color) {
  return Shadow{offset, blurRadius, color};
}

Shadow imageShadow() { return shadowWithOffset(QSizeF(0, -2), 4, Color::calibratedWhite(0, kShadowAlpha)); }

// The fraction scales only the opacity; offset and blur stay fixed.
Shadow snapshotShadowWithFraction(double fraction) {
  return shadowWithOffset(QSizeF(0, -1), 3, Color::calibratedWhite(0, fraction * kShadowAlpha));
}

// --- Segmented bar arithmetic -------------------------------------------------------------------------

std::vector<double> segmentedBarWidths(int count, double width, double maximum, bool roundedStyle) {
  // Splits a width among the segments in whole points as far as possible and gives the remainder
  // to the last one, so that the sum stays exact. For 3 segments in 300 points, square style, 296
  // are available and the widths are 98, 98 and 100.
  const double inset = roundedStyle ? 2 : 0;
  if (count <= 0) return {};
  if (count == 1) return {width - 2 - inset};
  // The count + 1 points are the count − 1 gaps that layoutSegments leaves between buttons and two
  // more for the ends.
  const double available = width - (count + 1) - inset;
  const double share = std::floor(available / count);
  std::vector<double> widths(size_t(count), share);
  // The maximum holds only for the inner segments; the outer two take up what is left. Two
  // segments have no inner one, so they skip this. With a maximum of 50 in the example above, the
  // middle gets 50 and the outer two share 246 as 123 each.
  if (count != 2 && maximum > 0 && share > maximum) {
    for (int i = 1; i < count - 1; ++i) widths[size_t(i)] = maximum;
    const double rest = available - (count - 2) * maximum;
    widths.front() = std::floor(rest / 2);
    widths.back() = rest - std::floor(rest / 2);
    return widths;
  }
  widths.back() = available - (count - 1) * share;
  return widths;
}

// --- Segmented controls ---------------------------------------------------------------------------------

namespace {

// Draws the image at twice its size so that the icon stays sharp on dense screens: 16 × 16 points
// become 32 × 32 pixels. A null or empty image gives a null icon.
QIcon iconForImage(const ImageRef& image) {
  if (!image) return QIcon();
  const QSizeF size = image->size();
  if (size.isEmpty()) return QIcon();
  QPixmap pixmap(QSize(int(std::ceil(size.width() * 2)), int(std::ceil(size.height() * 2))));
  pixmap.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is changed and copied into the icon.
    QPainter painter(&pixmap);
    painter.scale(2, 2);
    image->drawInRect(painter, QRectF(QPointF(0, 0), size));
  }
  // Set only after painting: a painter opened on a pixmap with ratio 2 already scales by 2, and
  // together with scale(2, 2) the image would come out too large.
  pixmap.setDevicePixelRatio(2);
  return QIcon(pixmap);
}

}  // namespace

namespace {

// Dynamic property on a segment's button; a button that lacks it counts as an element.
constexpr char AccessibilityElementProperty[] = "orvixAccessibilityElement";

// The control as assistive tools see it: its segments' buttons in order,
// without those taken out with setAccessibilityElement.
class SegmentedControlAccessible : public QAccessibleWidget {
 public:
  explicit SegmentedControlAccessible(QWidget* control) : QAccessibleWidget(control, QAccessible::PageTabList) {}
  int childCount() const override { return int(elements().size()); }
  // The index counts only the segments kept as elements. With the middle one of three taken out,
  // childCount is 2 and child 1 is the third segment.
  QAccessibleInterface* child(int index) const override {
    const QList<QAccessibleInterface*> list = elements();
    return index >= 0 && index < list.size() ? list[index] : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // The list holds non-const pointers, so the cast is needed for the search, which only compares
    // them. An interface that is not a child gives −1.
    return int(elements().indexOf(const_cast<QAccessibleInterface*>(child)));
  }

 private:
  QList<QAccessibleInterface*> elements() const {
    // The cast relies on the factory below, which creates this class only for a SegmentedControl.
    const auto* control = static_cast<const SegmentedControl*>(widget());
    QList<QAccessibleInterface*> list;
    for (int i = 0; i < control->segmentCount(); ++i)
      if (control->isAccessibilityElement(i))
        if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control->button(i))) list << face;
    return list;
  }
};

QAccessibleInterface* segmentedControlAccessible(const QString& className, QObject* object) {
  // Qt asks the factories for an object's class and then for its base classes, so subclasses get
  // this interface too. Null leaves the object to the other factories.
  if (className == QLatin1String(SegmentedControl::staticMetaObject.className()) && object && object->isWidgetType())
    return new SegmentedControlAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
  // The static local installs the factory once, with the first control. installFactory returns
  // nothing, so the comma expression supplies the value.
  static const bool installed = (QAccessible::installFactory(segmentedControlAccessible), true);
  (void)installed;
}

void SegmentedControl::setAccessibilityElement(bool element, int segment) {
  if (segment < 0 || segment >= segmentCount()) return;
  segments_[size_t(segment)].button->setProperty(AccessibilityElementProperty, element);
}

bool SegmentedControl::isAccessibilityElement(int segment) const {
  if (segment < 0 || segment >= segmentCount()) return false;
  const QVariant element = segments_[size_t(segment)].button->property(AccessibilityElementProperty);
  // An invalid variant means the property was never set, which counts as true.
  return !element.isValid() || element.toBool();
}

// Adds and removes segments only at the end. The remaining ones keep their label, tag and state,
// and the index captured by each click handler stays equal to its segment's position.
void SegmentedControl::setSegmentCount(int count) {
  count = std::max(0, count);
  while (int(segments_.size()) > count) {
    delete segments_.back().button;
    segments_.pop_back();
  }
  while (int(segments_.size()) < count) {
    Segment segment;
    segment.button = new QToolButton(this);
    segment.button->setCheckable(true);
    // The click handler below keeps the selection single. Qt's own exclusivity would not let code
    // clear the last checked button, as setSelected(false, …) has to.
    segment.button->setAutoExclusive(false);
    segment.button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const int index = int(segments_.size());
    connect(segment.button, &QToolButton::clicked, this, [this, index] {
      // Qt has already toggled the clicked button by now, so a click on the selected segment would
      // leave it unchecked; the loop checks it again. The signal comes after it, so that receivers
      // read the new selection.
      for (int i = 0; i < segmentCount(); ++i) segments_[size_t(i)].button->setChecked(i == index);
      emit segmentClicked(index);
    });
    // A child added to a parent that is already visible stays hidden until it is shown.
    segment.button->show();
    segments_.push_back(segment);
  }
  layoutSegments();
}

void SegmentedControl::setSegmentStyle(Style style) {
  style_ = style;
  layoutSegments();
}

// Leaves the method when the index is out of range. Void methods pass an empty fallback, which
// expands to a bare return.
#define ORVIX_SEGMENT_OR(segment, fallback) \
  if ((segment) < 0 || (segment) >= segmentCount()) return fallback

void SegmentedControl::setLabel(const QString& label, int segment) {
  ORVIX_SEGMENT_OR(segment, );
  segments_[size_t(segment)].button->setText(label);
  // A segment without a fixed width is as wide as its button's hint, which changes with the text.
  layoutSegments();
}
QString SegmentedControl::label(int segment) const {
  ORVIX_SEGMENT_OR(segment, QString());
  return segments_[size_t(segment)].button->text();
}
void SegmentedControl::setImage(const ImageRef& image, int segment) {
  ORVIX_SEGMENT_OR(segment, );
  segments_[size_t(segment)].button->setIcon(iconForImage(image));
  // A null image clears the icon but keeps the last icon size.
  if (image) segments_[size_t(segment)].button->setIconSize(image->size().toSize());
}
void SegmentedControl::setTag(int tag, int segment) {
  ORVIX_SEGMENT_OR(segment, );
  segments_[size_t(segment)].tag = tag;
}
int SegmentedControl::tag(int segment) const {
  ORVIX_SEGMENT_OR(segment, 0);
  return segments_[size_t(segment)].tag;
}
void SegmentedControl::setWidth(double width, int segment) {
  ORVIX_SEGMENT_OR(segment, );
  // Zero or less means that the button's natural width is used.
  segments_[size_t(segment)].width = width;
  layoutSegments();
}
double SegmentedControl::width(int segment) const {
  ORVIX_SEGMENT_OR(segment, 0);
  return segments_[size_t(segment)].width;
}
void SegmentedControl::setSelected(bool selected, int segment) {
  ORVIX_SEGMENT_OR(segment, );
  // Selecting one segment clears the others, while deselecting touches only that segment and can
  // leave none selected. Neither emits segmentClicked, since setChecked does not cause a click.
  if (selected)
    for (int i = 0; i < segmentCount(); ++i) segments_[size_t(i)].button->setChecked(i == segment);
  else
    segments_[size_t(segment)].button->setChecked(false);
}
bool SegmentedControl::isSelected(int segment) const {
  ORVIX_SEGMENT_OR(segment, false);
  return segments_[size_t(segment)].button->isChecked();
}
void SegmentedControl::setSegmentEnabled(bool enabled, int segment) {
  ORVIX_SEGMENT_OR(segment, );
  segments_[size_t(segment)].button->setEnabled(enabled);
}
bool SegmentedControl::isSegmentEnabled(int segment) const {
  ORVIX_SEGMENT_OR(segment, false);
  return segments_[size_t(segment)].button->isEnabled();
}
void SegmentedControl::setSegmentToolTip(const QString& toolTip, int segment) {
  ORVIX_SEGMENT_OR(segment, );
  segments_[size_t(segment)].button->setToolTip(toolTip);
}
QString SegmentedControl::segmentToolTip(int segment) const {
  ORVIX_SEGMENT_OR(segment, QString());
  return segments_[size_t(segment)].button->toolTip();
}
QToolButton* SegmentedControl::button(int segment) const {
  ORVIX_SEGMENT_OR(segment, nullptr);
  return segments_[size_t(segment)].button;
}
#undef ORVIX_SEGMENT_OR

int SegmentedControl::selectedSegment() const {
  for (int i = 0; i < segmentCount(); ++i)
    if (segments_[size_t(i)].button->isChecked()) return i;
  return -1;
}

// When several segments share a tag, the first one is found.
int SegmentedControl::segmentForTag(int tag) const {
  for (int i = 0; i < segmentCount(); ++i)
    if (segments_[size_t(i)].tag == tag) return i;
  return -1;
}

int SegmentedControl::selectedTag() const {
  const int selected = selectedSegment();
  return selected < 0 ? -1 : tag(selected);
}

void SegmentedControl::setToolTipForTag(const QString& toolTip, int tag) {
  const int segment = segmentForTag(tag);
  if (segment < 0 || segmentToolTip(segment) == toolTip) return;
  setSegmentToolTip(toolTip, segment);
}
QString SegmentedControl::toolTipForTag(int tag) const {
  const int segment = segmentForTag(tag);
  return segment < 0 ? QString() : segmentToolTip(segment);
}
// An unknown tag gives index −1, which the setters by index ignore, so these four need no check of
// their own.
void SegmentedControl::setSelectedForTag(bool selected, int tag) { setSelected(selected, segmentForTag(tag)); }
void SegmentedControl::setEnabledForTag(bool enabled, int tag) { setSegmentEnabled(enabled, segmentForTag(tag)); }
void SegmentedControl::setLabelForTag(const QString& label, int tag) { setLabel(label, segmentForTag(tag)); }
void SegmentedControl::setWidthForTag(double width, int tag) { setWidth(width, segmentForTag(tag)); }
double SegmentedControl::widthForTag(int tag) const {
  const int segment = segmentForTag(tag);
  return segment < 0 ? 0.0 : width(segment);
}
void SegmentedControl::setCachedImageNamed(const QString& name, int segment) {
  // A null name clears the image.
  setImage(name.isNull() ? nullptr : cachedImageNamed(name), segment);
}
void SegmentedControl::setCachedImageNamedForTag(const QString& name, int tag) {
  const int segment = segmentForTag(tag);
  if (segment >= 0) setCachedImageNamed(name, segment);
}

int SegmentedControl::segmentForPoint(const QPointF& point) const {
  // The qualified call is needed because width(int) in this class hides QWidget's own width().
  const QRectF frame(0, 0, QWidget::width(), height());
  if (point.x() < frame.left() || point.x() > frame.right() || point.y() < frame.top() || point.y() > frame.bottom())
    return -1;
  double s = 0;
  for (int i = 0; i < segmentCount(); ++i) {
    const double w = segments_[size_t(i)].button->width();
    // Both edges count as inside. With widths 40 and 50 the segments cover 0 to 40 and 41 to 91,
    // so 40.5 lies in the gap and gives −1.
    if (s <= point.x() && point.x() <= s + w) return i;
    s += w + 1;
  }
  return -1;
}

void SegmentedControl::setAccessibilityLabel(const QString& text, int segment) {
  // A null text leaves the present name alone, and so does an index out of range.
  if (text.isNull() || segment < 0 || segment >= segmentCount()) return;
  segments_[size_t(segment)].button->setAccessibleName(text);
}

void SegmentedControl::setAccessibilityRoleDescription(const QString& text, int segment) {
  if (text.isNull() || segment < 0 || segment >= segmentCount()) return;
  segments_[size_t(segment)].button->setAccessibleDescription(text);
}

void SegmentedControl::layoutSegments() {
  // Segment i starts one point after the end of segment i − 1, as
  // segmentForPoint counts.
  int x = 0;
  for (Segment& segment : segments_) {
    const int w = segment.width > 0 ? int(std::lround(segment.width)) : segment.button->sizeHint().width();
    segment.button->setGeometry(x, 0, w, height());
    x += w + 1;
  }
  // Tells a surrounding layout that sizeHint may have changed.
  updateGeometry();
}

void SegmentedControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSegments();
}

QSize SegmentedControl::sizeHint() const {
  int w = 0, h = 0;
  for (const Segment& segment : segments_) {
    const QSize hint = segment.button->sizeHint();
    w += (segment.width > 0 ? int(std::lround(segment.width)) : hint.width()) + 1;
    h = std::max(h, hint.height());
  }
  // Each segment added one point for a gap, and the last has none: widths 40 and 50 give 41 + 51 −
  // 1 = 91. With no segments the maximum keeps the width at 0 instead of −1.
  return QSize(std::max(0, w - 1), h);
}

SegmentedBar::SegmentedBar(QWidget* parent) : SegmentedControl(parent) {}

void SegmentedBar::setMaximumSegmentWidth(double maximum) {
  if (maximum == maximum_) return;
  maximum_ = maximum;
  distributeWidths();
}

void SegmentedBar::setSegmentCount(int count) {
  // The segments have to exist before the widths are shared out among them.
  SegmentedControl::setSegmentCount(count);
  distributeWidths();
}

void SegmentedBar::resizeEvent(QResizeEvent* event) {
  // Skips SegmentedControl's handler on purpose, since either branch below does the layout. With
  // autoresizing off the widths stay and only positions and heights are renewed.
  QWidget::resizeEvent(event);
  if (autoresizes_) distributeWidths();
  else layoutSegments();
}

void SegmentedBar::distributeWidths() {
  const std::vector<double> widths =
      segmentedBarWidths(segmentCount(), QWidget::width(), maximum_, segmentStyle() == Style::Rounded);
  // setWidth lays out the row each time, so no separate layout call follows.
  for (size_t i = 0; i < widths.size(); ++i) setWidth(widths[i], int(i));
}

uint64_t CountedSegmentedControl::countForSegment(int segment) const {
  if (segment < 0) return 0;
  return counts_.value(segment, 0);
}

void CountedSegmentedControl::setCount(uint64_t count, int segment) {
  // An unchanged count causes no repaint; a segment without an entry counts as 0.
  if (segment < 0 || countForSegment(segment) == count) return;
  counts_[segment] = count;
  update();
}

void CountedSegmentedControl::setSegmentCount(int count) {
  // The counts are dropped even when the number of segments stays the same.
  counts_.clear();
  SegmentedControl::setSegmentCount(count);
}

// --- Path controls ---------------------------------------------------------------------------------------

bool isSafeToOpen(const QString& path, QString* reason) {
  // Stores the reason only if the caller asked for one, and returns false so that each check can
  // end in a single return.
  auto refuse = [&](const QString& why) {
    if (reason) *reason = why;
    return false;
  };
  struct stat info {};
  // stat follows symbolic links, so the type and mode checks judge the target and not the link.
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0) return refuse(u"does not exist"_qs);
  // Has to come before the execute-bit check, because folders normally carry those bits to allow
  // entry.
  if (S_ISDIR(info.st_mode)) return true;
  if (!S_ISREG(info.st_mode)) return refuse(u"not a regular file or folder"_qs);
  // One of the three bits is enough: mode 0644 passes, 0755 and 0700 are refused.
  if (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return refuse(u"executable"_qs);
  // A desktop entry can start a program without an execute bit of its own. Both the given name and
  // the resolved one are compared, so a link counts whichever end has the suffix.
  const QString resolved = QFileInfo(path).canonicalFilePath();
  if (path.endsWith(u".desktop", Qt::CaseInsensitive) || resolved.endsWith(u".desktop", Qt::CaseInsensitive))
    return refuse(u"desktop entry"_qs);
  return true;
}

PathControl::PathControl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  // The stretch stays the last item and pushes the buttons to the left; rebuild inserts in front
  // of it.
  layout->addStretch(1);
}

void PathControl::setPath(const QString& path) {
  // An empty path keeps the present one.
  if (path.isEmpty()) return;
  QString expanded = path;
  // Only a lone tilde and a leading ~/ are expanded; a form such as ~name is taken literally.
  if (expanded == u"~") expanded = text::homeDirectory();
  else if (expanded.startsWith(u"~/")) expanded = text::homeDirectory() + expanded.mid(1);
  setUrl(QUrl::fromLocalFile(expanded));
}

QString PathControl::path() const { return url_.isLocalFile() ? url_.toLocalFile() : url_.path(); }

QString PathControl::pathByAbbreviatingWithTildeInPath() const {
  const QString p = path();
  const QString home = text::homeDirectory();
  // With / as the home folder nothing is shortened, or the root itself would read as a tilde.
  if (!home.isEmpty() && home != u"/") {
    if (p == home) return u"~"_qs;
    // The slash in the comparison keeps /home/ab from matching /home/abc; mid starts at that
    // slash, so /home/ab/x becomes ~/x.
    if (p.startsWith(home + u'/')) return u"~"_qs + p.mid(home.size());
  }
  return p;
}

void PathControl::setUrl(const QUrl& url) {
  url_ = url;
  rebuild();
}

QList<QUrl> PathControl::itemUrls() const { return urls_; }

QToolButton* PathControl::itemButton(int index) const {
  return index >= 0 && index < buttons_.size() ? buttons_[index] : nullptr;
}

void PathControl::rebuild() {
  // buttons_, urls_ and the index property on each button run in parallel, so all of them are
  // renewed together.
  qDeleteAll(buttons_);
  buttons_.clear();
  urls_.clear();
  auto* box = static_cast<QHBoxLayout*>(layout());
  QList<QPair<QString, QUrl>> items;
  if (url_.isLocalFile()) {
    // Cleaning first resolves dots and doubled slashes: /srv/a/../b gives the items /, srv and b,
    // with the URLs /, /srv and /srv/b.
    const QString p = QDir::cleanPath(url_.toLocalFile());
    items.append({u"/"_qs, QUrl::fromLocalFile(u"/"_qs)});
    QString prefix;
    for (const QString& component : p.split(u'/', Qt::SkipEmptyParts)) {
      prefix += u'/' + component;
      items.append({component, QUrl::fromLocalFile(prefix)});
    }
  } else if (url_.isValid()) {
    // A URL that is not a file becomes a single item, and an invalid one leaves the control empty.
    items.append({url_.toDisplayString(), url_});
  }
  int index = 0;
  for (const auto& [title, itemUrl] : items) {
    auto* button = new QToolButton(this);
    button->setText(title);
    button->setAutoRaise(true);
    button->installEventFilter(this);
    button->setProperty("orvixPathItem", index++);
    // count() − 1 is the position of the stretch, so each button lands just before it and the
    // order is kept.
    box->insertWidget(box->count() - 1, button);
    buttons_.append(button);
    urls_.append(itemUrl);
  }
}

bool PathControl::eventFilter(QObject* watched, QEvent* event) {
  // QToolButton has no double-click signal, so the event is caught here. The property tells which
  // item it was, and returning true keeps the button from handling the event as well.
  if (event->type() == QEvent::MouseButtonDblClick) {
    const QVariant index = watched->property("orvixPathItem");
    if (index.isValid()) {
      emit itemDoubleClicked(index.toInt());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

namespace {
ClickablePathControl::UrlOpener& urlOpener() {
  // One opener shared by all controls, created on first use.
  static ClickablePathControl::UrlOpener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  return opener;
}
}  // namespace

ClickablePathControl::ClickablePathControl(QWidget* parent) : PathControl(parent) {
  connect(this, &PathControl::itemDoubleClicked, this, &ClickablePathControl::doubleClickAction);
}

void ClickablePathControl::setUrlOpener(UrlOpener opener) {
  // An empty opener restores the desktop's default one.
  urlOpener() = opener ? std::move(opener) : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void ClickablePathControl::doubleClickAction(int index) {
  const QList<QUrl> urls = itemUrls();
  // Items that are not local files are ignored without a log line.
  if (index < 0 || index >= urls.size() || !urls[index].isLocalFile()) return;
  const QString path = urls[index].toLocalFile();
  QString reason;
  if (!isSafeToOpen(path, &reason)) {
    // The two-argument arg() fills both places in one pass, so a %2 inside the path is not
    // replaced.
    logWarning(QStringLiteral("Not opening %1: %2").arg(path, reason));
    return;
  }
  // Reached only after the check above has accepted the path.
  urlOpener()(urls[index]);
}

// --- Background views ----------------------------------------------------------------------------------------

BackgroundView::BackgroundView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void BackgroundView::setBackgroundColor(const Color& color) {
  color_ = color;
  update();
}

void BackgroundView::paintEvent(QPaintEvent* event) {
  const Color color = backgroundColor();
  // Without a valid colour nothing is painted and whatever lies beneath stays visible.
  if (!color.isValid()) return;
  // Fills only the part that needs repainting, cut to the widget's own area.
  const QRect dirty = event->rect().intersected(rect());
  if (dirty.isEmpty()) return;
  QPainter painter(this);
  painter.fillRect(dirty, color.toQColor());
}

Color FullScreenBackgroundView::backgroundColor() const {
  // The qualified call reads the base class's colour; unqualified, the method would call itself
  // without end. An unset colour becomes black here instead of leaving the view unpainted.
  const Color color = BackgroundView::backgroundColor();
  return color.isValid() ? color : blackColor();
}

}  // namespace orvix::ui
