/*
 * Builds, paints and places the options balloon and passes what the user does in it to a delegate.
 * The constructor lays out the controls by fixed coordinates and fills them from Settings, which
 * this code reads but does not write: a change goes out through the delegate, and
 * didChangeSettings() brings the check boxes back in line with the settings. The category masks
 * are kept apart from the controls and reported in the same way. The controls draw themselves from
 * named images instead of the platform style. Screen frames count upwards from the bottom, widget
 * coordinates downwards from the top, and several calculations convert between the two.
 */
#include "app/findpanel/filter_panel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "app/findpanel/find_panel_delegate.h"
#include "app/findpanel/panel_geometry.h"
#include "app/findpanel/panel_images.h"
#include "app/findpanel/window_states.h"
#include "app/settings/settings.h"
#include "ui/imaging/bezier_path.h"
#include "ui/widgets/windows.h"

namespace orvix::app {
namespace {

constexpr int kPanelWidth = 214;
// The height of the full layout; the constructor cuts it to 130 when it takes the last row away.
constexpr int kPanelHeight = 150;
constexpr double kArrowFromTop = 43;

}  // namespace

// ---- FilterPanelButton ----

FilterPanelButton::FilterPanelButton(const QString& title, CategoryCell* cell, QWidget* parent)
    : QAbstractButton(parent), cell_(cell) {
  setText(title);
  // No control here accepts focus, so a click in the balloon leaves the keyboard where it was.
  setFocusPolicy(Qt::NoFocus);
}

// Changes and repaints the box without emitting toggledOnMouseDown, so didChangeSettings() can set
// states without the delegate being asked to toggle again. The state is separate from
// QAbstractButton's own checked flag.
void FilterPanelButton::setCheckState(Qt::CheckState state) {
  state_ = state;
  update();
}

QString FilterPanelButton::checkboxImage() const {
  switch (state_) {
    case Qt::Checked: return QStringLiteral("ViewFilterCheckboxChecked");
    case Qt::PartiallyChecked: return QStringLiteral("ViewFilterCheckboxPartiallyChecked");
    default: return QStringLiteral("ViewFilterCheckbox");
  }
}

QSize FilterPanelButton::sizeHint() const { return {170, 18}; }

void FilterPanelButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // On becomes off; off and mixed become on; the action runs before the
  // button is released.
  setCheckState(state_ == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  emit toggledOnMouseDown();
  event->accept();
}

// The press has done all the work; the release is consumed here so that the base class does not
// handle it as part of a click.
void FilterPanelButton::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void FilterPanelButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPixmap box = panelImage(checkboxImage());
  p.drawPixmap(QPointF(0, (height() - box.height()) / 2.0), box);
  p.setFont(font());
  // The title starts 4 points right of the box. The shared cell draws it when there is one; plain
  // text is the fallback for a null cell.
  if (cell_) cell_->drawTitle(p, QRectF(box.width() + 4, 0, width() - box.width() - 4, height()), text(), key_, false, Qt::white);
  else p.drawText(QRectF(box.width() + 4, 0, width(), height()), Qt::AlignVCenter, text());
}

// ---- FilterPanelSlider ----

FilterPanelSlider::FilterPanelSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setRange(0, kSteps);
  setFixedHeight(28);
  setFocusPolicy(Qt::NoFocus);
}

// Clamps first, then rounds to the nearest of the 100 steps: 0.357 becomes 36 and reads back as
// 0.36, while 1.7 becomes 100.
void FilterPanelSlider::setDoubleValue(double v) { setValue(int(std::lround(std::clamp(v, 0.0, 1.0) * kSteps))); }

double FilterPanelSlider::knobX() const {
  const QPixmap knob = panelImage(QStringLiteral("RelevanceSliderKnob"));
  // The inherited knob: a square of the control's height along the track.
  const double inheritedWidth = height() * 0.5;
  // The knob's left edge travels the width less one knob. At 178 by 28 the inherited knob is 14
  // wide and the span 164, so value 50 puts it at 82; sliderKnobX() then turns that into the place
  // of the wider or narrower picture. An empty range counts as 0 instead of dividing by zero.
  const double span = width() - inheritedWidth;
  const double inheritedX = span * (maximum() > minimum() ? double(value() - minimum()) / (maximum() - minimum()) : 0);
  return sliderKnobX(inheritedX, inheritedWidth, knob.width(), width());
}

void FilterPanelSlider::drawBar(QPainter& p, const QRectF& bar, std::optional<double> knobX) const {
  // The control's pictures are laid 10 points above the rule's base line,
  // so that track and knob share the 28-point control's middle.
  const double x = bar.x(), y = bar.y() - 10, w = bar.width(), h = bar.height();
  const QPixmap stretch = panelImage(QStringLiteral("RelevanceSliderBackgroundStretch"));
  // For a bar of height 28 at y 0, y is -10 here and the track's top is 9 - 10 + 6 = 5, so it
  // covers 5 to 15.
  drawThreePartImage(p, QRectF(x, std::floor((h - 10) / 2) + y + 6, w, 10), stretch, stretch,
                     panelImage(QStringLiteral("RelevanceSliderBackgroundCapRight")));
  // The fill runs 2 points past the knob's left edge. A knob at its lowest place, -5, gives -3,
  // and the test below then skips the fill.
  const double filled = knobX ? *knobX + 2 : 2;
  // The base line that the remaining pictures stand on: for the same bar 19 - 10 + 6 = 15, the
  // bottom of the track. Gradient and segments end 2 points above it.
  const double base = std::floor((h + 10) / 2) + y + 6;
  if (filled > 0 && w > 0) {
    const QPixmap gradient = panelImage(QStringLiteral("RelevanceSliderGradient"));
    // Takes the same share of the gradient as the fill has of the bar, so its colours stay in
    // place along the track as the knob moves: 89 of 178 points shows the left half. The source is
    // at least one pixel wide.
    p.drawPixmap(QRectF(x + 3, base - 2 - gradient.height(), filled, gradient.height()), gradient,
                 QRectF(0, 0, std::max(1.0, std::rint(filled / w * gradient.width())), gradient.height()));
    // The segments tile the filled part from its left end up to the knob.
    const QPixmap segment = panelImage(QStringLiteral("RelevanceSliderSegment"));
    // A missing picture has width 0 and would keep the loop from ever advancing. Only a segment's
    // start is tested, so the last one may reach past the fill.
    if (segment.width() > 0)
      for (double s = x + 3; s < x + 3 + filled; s += segment.width())
        p.drawPixmap(QPointF(s, base - 2 - segment.height()), segment);
  }
  // Drawn last so that it lies over the left end of track and fill.
  const QPixmap leftCap = panelImage(QStringLiteral("RelevanceSliderLeftCapMask"));
  p.drawPixmap(QPointF(x, base + 1 - leftCap.height()), leftCap);
}

void FilterPanelSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Computed once, so that the fill and the knob painted over it agree.
  const double knobX = this->knobX();
  drawBar(p, QRectF(0, 0, width(), height()), knobX);
  const QPixmap knob = panelImage(QStringLiteral("RelevanceSliderKnob"));
  p.drawPixmap(QPointF(knobX, (height() - knob.height()) / 2), knob);
}

// ---- FilterPanelPopUpButton ----

FilterPanelPopUpButton::FilterPanelPopUpButton(QWidget* parent) : QComboBox(parent) {
  setFixedHeight(kHeight);
  setFocusPolicy(Qt::NoFocus);
}

void FilterPanelPopUpButton::drawBorderAndBackground(QPainter& painter, const QRectF& frame) const {
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  drawThreePartImage(painter, frame, panelImage(QStringLiteral("SortByPopupCapLeft")),
                     panelImage(QStringLiteral("SortByPopupStretch")), panelImage(QStringLiteral("SortByPopupCapRight")));
}

void FilterPanelPopUpButton::drawTitle(QPainter& painter, const QRectF& frame) const {
  QFont font = QApplication::font();
  font.setPointSizeF(kTitlePointSize);
  painter.setFont(font);
  painter.setPen(Qt::white);
  const QRectF titleFrame = frame.adjusted(kTitleInset, 0, 0, 0);
  // Measured with the same font that paints it; other metrics would cut the title too early or too
  // late.
  const QString title = QFontMetricsF(font).elidedText(currentText(), Qt::ElideMiddle, titleFrame.width());
  painter.drawText(titleFrame, Qt::AlignLeft | Qt::AlignVCenter, title);
}

// Replaces the combo box's own painting entirely, so nothing of the platform style shows; the
// pop-up behaviour stays inherited.
void FilterPanelPopUpButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF frame(rect());
  drawBorderAndBackground(painter, frame);
  // The title stops short of the right cap, which carries the arrows.
  const double rightCap = panelImage(QStringLiteral("SortByPopupCapRight")).width();
  drawTitle(painter, frame.adjusted(0, 0, -rightCap, 0));
}

// ---- FilterPanel ----

FilterPanel::FilterPanel(Settings& settings, FindPanelDelegate* delegate, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint),
      settings_(settings),
      delegate_(delegate),
      cell_(delegate) {
  setObjectName(QStringLiteral("filterPanel"));
  // Lets the desktop show through outside the balloon's outline; paintEvent() clears those pixels
  // itself.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setFixedWidth(kPanelWidth);
  setFixedHeight(kPanelHeight);

  auto* caption = new QLabel(tr("Relevance"), this);
  caption->setStyleSheet(QStringLiteral("color: white"));
  caption->setGeometry(12, 6, 170, 16);
  relevancy_ = new FilterPanelSlider(this);
  relevancy_->setObjectName(QStringLiteral("relevancy"));
  relevancy_->setGeometry(12, 22, 178, 28);
  // Set before the signal is connected, so loading the stored value is not reported to the
  // delegate as a change.
  relevancy_->setDoubleValue(settings_.relevancy());
  // The whole control is repainted because the fill changes along with the knob. The delegate is
  // looked up at each change, so one set later through setDelegate() is used.
  connect(relevancy_, &QSlider::valueChanged, this, [this] {
    relevancy_->update();
    if (delegate_) delegate_->didChangeRelevancy(relevancy_->doubleValue());
  });

  sorting_ = new FilterPanelPopUpButton(this);
  sorting_->setObjectName(QStringLiteral("sorting"));
  sorting_->setGeometry(12, 56, 178, FilterPanelPopUpButton::kHeight);
  // The number beside each title is the sorting value, not the row: there is no 3, and "Newest
  // First" is row 3 with value 4.
  sorting_->addItem(tr("Sort by Kind"), 0);
  sorting_->addItem(tr("Sort by Relevance"), 1);
  sorting_->addItem(tr("Sort by Date"), 2);
  sorting_->addItem(tr("Newest First"), 4);
  // Looks up the row by value: 4 gives row 3, while an unlisted value such as 3 gives -1 and falls
  // back to the first row.
  const int sortIndex = sorting_->findData(qlonglong(settings_.sorting()));
  sorting_->setCurrentIndex(sortIndex < 0 ? 0 : sortIndex);
  // activated is emitted for a choice by the user and not for setCurrentIndex(), so code that
  // selects a row does not call the delegate.
  connect(sorting_, &QComboBox::activated, this, [this](int index) {
    if (delegate_) delegate_->didChangeSorting(sorting_->itemData(index).toInt());
  });

  iconPreview_ = new FilterPanelButton(tr("Icon Previews"), &cell_, this);
  iconPreview_->setObjectName(QStringLiteral("iconPreview"));
  iconPreview_->setGeometry(12, 84, 178, 18);
  // The signal carries no state: the delegate is asked to toggle, not told which state the box now
  // shows.
  connect(iconPreview_, &FilterPanelButton::toggledOnMouseDown, this, [this] {
    if (delegate_) delegate_->toggleIconPreviews();
  });
  additionalDetails_ = new FilterPanelButton(tr("Additional Details"), &cell_, this);
  additionalDetails_->setObjectName(QStringLiteral("additionalDetails"));
  additionalDetails_->setGeometry(12, 104, 178, 18);
  connect(additionalDetails_, &FilterPanelButton::toggledOnMouseDown, this, [this] {
    if (delegate_) delegate_->toggleAdditionalDetails();
  });

  // The all-categories button of the layout, below the last check box, is
  // taken away at once: the panel shrinks by the room it took, so the check
  // boxes keep their place and the same margin is left below the last one.
  auto* allCategories = new FilterPanelButton(tr("All Categories"), &cell_, this);
  allCategories->setGeometry(12, 124, 178, 18);
  // The distance between the bottoms of the two rows: 141 - 121 = 20, which takes the height from
  // 150 to 130.
  const double d = allCategories->geometry().bottom() - additionalDetails_->geometry().bottom();
  resizeDeltaY(d);
  delete allCategories;
  typeMask_ = 0;
  enabledTypeMask_ = 0;
  didChangeSettings();
}

FilterPanel::~FilterPanel() = default;

QColor FilterPanel::defaultBackgroundColor() { return QColor::fromRgbF(0.355f, 0.419f, 0.487f); }
QColor FilterPanel::defaultBorderColor() { return QColor::fromRgbF(0.314f, 0.361f, 0.400f); }

// Enables those categories of the mask that the settings have selected: mask 0110 with selection
// 0011 enables 0010. An unchanged mask returns early and keeps what setEnabledForTypeMask()
// switched since; `force` recomputes it from the settings. The delegate is not told.
void FilterPanel::setTypeMask(uint32_t mask, bool force) {
  if (!force && mask == typeMask_) return;
  typeMask_ = mask;
  enabledTypeMask_ = mask & settings_.selectedTypeMask();
}

// Switches the mask's bits and leaves the others: with 0101 enabled, mask 0110 gives 0111 when
// switched on and 0001 when switched off. A button follows only if its tag equals the whole mask.
// The delegate hears the new enabled mask first, then the single selection.
void FilterPanel::setEnabledForTypeMask(bool flag, uint32_t mask) {
  for (const auto& [tag, button] : categoryButtons_) {
    if (tag == mask) {
      button->setCheckState(flag ? Qt::Checked : Qt::Unchecked);
      break;
    }
  }
  if (flag) enabledTypeMask_ |= mask;
  else enabledTypeMask_ &= ~mask;
  didChangeTypeMask();
  if (delegate_) delegate_->didSelect(flag, mask);
}

void FilterPanel::didChangeTypeMask() {
  if (delegate_) delegate_->didChangeEnabledTypeMask(enabledTypeMask_);
}

// Reloads the check boxes only; the slider and the sort pop-up keep what they show.
void FilterPanel::didChangeSettings() {
  additionalDetails_->setCheckState(settings_.additionalDetails() ? Qt::Checked : Qt::Unchecked);
  iconPreview_->setCheckState(settings_.iconPreviews() ? Qt::Checked : Qt::Unchecked);
}

void FilterPanel::orderInAndAlignToFrame(const QRectF& buttonFrame) {
  const QPointF origin = filterPanelOrigin(buttonFrame, QSizeF(width(), height()));
  ui::setWindowFrame(this, QRectF(origin, QSizeF(width(), height())));
  didChangeSettings();
  ui::WindowFader* fader = ui::WindowFader::of(this);
  // A fade-out begun by orderOut() may still be running. It is stopped before the opacity is
  // restored, or it could go on fading the panel that is being shown.
  fader->cancelTimedFading();
  setWindowOpacity(1.0);
  show();
  setStickyOnAllDesktops(this);
  raise();
}

void FilterPanel::orderOut() {
  // Names the QWidget version directly, as the panel overrides isVisible() for its interface. A
  // hidden panel has nothing to fade.
  if (!QWidget::isVisible()) return;
  ui::WindowFader::of(this)->timedFadeOut(0.1);
}

void FilterPanel::resizeDeltaY(double d) {
  // Top-down, the check boxes keep their place when the bottom is cut off;
  // the frame's bottom (the system origin) moves up by d.
  const QRectF frame = ui::windowFrame(this);
  setFixedHeight(int(std::lround(height() - d)));
  // Moving the origin up by d keeps the top still: y 300 and height 150 become 320 and 130, both
  // ending at 450. With y unchanged the top would drop by 20. A hidden panel needs no move, since
  // orderInAndAlignToFrame() places it.
  if (isVisible()) ui::setWindowFrame(this, QRectF(frame.x(), frame.y() + d, frame.width(), frame.height() - d));
}

void FilterPanel::paintEvent(QPaintEvent* event) {
  if (!event->rect().intersects(rect())) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Source mode writes the transparent pixels over the old ones; blending them in the normal mode
  // would change nothing and leave the previous picture.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(event->rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const double W = width(), H = height();
  // The balloon is built with y counting upwards, hence H less the arrow's distance from the top:
  // 130 - 43 = 87. toQtPath(H) yields the outline for the widget's downward axis.
  const ui::BezierPath balloon = ui::toolTipRect(QRectF(0, 0, W, H), true, 5, unsigned(ui::BalloonEdge::Right),
                                                 QPointF(0, H - kArrowFromTop));
  const QPainterPath path = balloon.toQtPath(H);
  // The border is centred on the outline, so this clip cuts off its outer half and nothing is
  // painted beyond the balloon.
  p.setClipPath(path);
  p.fillPath(path, defaultBackgroundColor());
  QPen border(defaultBorderColor());
  border.setWidthF(0.5);
  p.setPen(border);
  p.drawPath(path);
}

}  // namespace orvix::app
