/*
 * Builds the widget for one extra and the table that holds such widgets. VXExtraRowView takes an
 * item in setItem(), fills its labels and works out the button; tint and busy state may change
 * later and refresh just what depends on them. A click hands the item to the action handler, so
 * the row itself installs and removes nothing. VXExtrasTableView likewise turns keys into
 * callbacks and leaves the rest to QTableWidget.
 */
#include "assistants/extra_rows.h"

#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

#include "assistants/assistant_support.h"
#include "assistants/welcome_deck.h"

namespace orvix::assistants {

namespace {

// The text colour is the palette's colour for the role at the given alpha (0 to 255), so the
// dimmer lines derive from the theme's own text colour.
QLabel* makeLabel(QWidget* parent, qreal pointSize, QFont::Weight weight, QPalette::ColorRole role, int alpha) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setPointSizeF(pointSize);
  font.setWeight(weight);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  // An ignored width hint lets a long title or path be cut by its column instead of widening the
  // row.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QPalette palette = label->palette();
  QColor color = palette.color(role);
  color.setAlpha(alpha);
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

// One date formatter for all rows: the short date of the user's locale.
QString shortDate(const QDateTime& date) { return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat); }

}  // namespace

// Joins the known facts with middle dots and puts the coloured status in front when installed. In
// English, 1500000 bytes, no date and the place Library give "1.5 MB · in Library". With nothing
// known and nothing installed the result is empty, and updateMetaLabel() then hides the line.
QString extraMetaText(const VXExtraItem& item) {
  QStringList parts;
  if (item.byteCount > 0) parts.append(QLocale().formattedDataSize(item.byteCount, 1, QLocale::DataSizeSIFormat));
  if (item.date.isValid()) parts.append(shortDate(item.date));
  if (!item.installLocation.isEmpty()) parts.append(welcomeTr("in %1").arg(item.installLocation));
  // The label shows rich text: the feed's words (the install location) are
  // escaped on both branches, so markup in them shows as typed.
  const QString joined = parts.join(u" \u00B7 "_qs);
  if (!item.installed) return joined.toHtmlEscaped();
  const bool update = item.updateAvailable;
  const QString status = update ? welcomeTr("Update available") : welcomeTr("Installed");
  const QString colored = u"<span style=\"color:%1\">%2</span>"_qs.arg(update ? u"#FF9500"_qs : u"#28A745"_qs,
                                                                        status.toHtmlEscaped());
  // Both values go in with one arg() call, so a percent sign and digit in the feed's text are not
  // taken for a placeholder.
  return joined.isEmpty() ? colored : welcomeTr("%1 \u00B7 %2").arg(colored, joined.toHtmlEscaped());
}

VXExtraRowView::VXExtraRowView(QWidget* parent)
    : QWidget(parent),
      iconView_(new QLabel(this)),
      titleLabel_(makeLabel(this, 13, QFont::DemiBold, QPalette::WindowText, 255)),
      descriptionLabel_(makeLabel(this, 12, QFont::Normal, QPalette::WindowText, 170)),
      metaLabel_(makeLabel(this, 11, QFont::Normal, QPalette::WindowText, 120)),
      actionButton_(new QPushButton(this)),
      spinner_(new QProgressBar(this)) {
  iconView_->setFixedSize(32, 32);
  iconView_->setAlignment(Qt::AlignCenter);
  QFont buttonFont = actionButton_->font();
  buttonFont.setPointSizeF(12);
  buttonFont.setWeight(QFont::Medium);
  actionButton_->setFont(buttonFont);
  // A click must not take the focus from the table, whose key handlers act on the selection.
  actionButton_->setFocusPolicy(Qt::NoFocus);
  actionButton_->setMinimumWidth(88);
  actionButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(actionButton_, &QPushButton::clicked, this, &VXExtraRowView::actionButtonClicked);
  spinner_->setRange(0, 0);  // busy indicator
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(32, 8);
  spinner_->hide();
  metaLabel_->setTextFormat(Qt::RichText);
  titleLabel_->setTextFormat(Qt::PlainText);
  descriptionLabel_->setTextFormat(Qt::PlainText);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(8, 9, 8, 6);
  layout->setHorizontalSpacing(12);
  layout->setVerticalSpacing(2);
  // Icon, button and spinner span the three text rows. Button and spinner share one cell, since
  // setBusy() shows the button only while the spinner is hidden.
  layout->addWidget(iconView_, 0, 0, 3, 1, Qt::AlignVCenter);
  layout->addWidget(titleLabel_, 0, 1);
  layout->addWidget(descriptionLabel_, 1, 1);
  layout->addWidget(metaLabel_, 2, 1);
  layout->addWidget(actionButton_, 0, 2, 3, 1, Qt::AlignVCenter);
  layout->addWidget(spinner_, 0, 2, 3, 1, Qt::AlignCenter);
  layout->setColumnStretch(1, 1);
  // Row 3 is empty and takes the spare height, so the text stays together at the top when a line
  // is hidden.
  layout->setRowStretch(3, 1);
  // Keep this equal to the default section size in VXExtrasTableView, or the rows are cut off or
  // leave gaps.
  setFixedHeight(66);
}

// The labels hold copies of the item's texts, so this must be called again after the shared item
// changes.
void VXExtraRowView::setItem(const VXExtraItemRef& item) {
  item_ = item;
  if (!item_) return;
  iconView_->setPixmap(extraItemIcon(*item_, tintColor_).pixmap(22, 22));
  titleLabel_->setText(item_->title.isNull() ? u""_qs : item_->title);
  descriptionLabel_->setText(item_->itemDescription);
  descriptionLabel_->setVisible(!item_->itemDescription.isEmpty());
  descriptionLabel_->setToolTip(plainTextToolTip(item_->itemDescription, 240));
  updateMetaLabel();
  updateActionButton();
}

void VXExtraRowView::updateMetaLabel() {
  const QString text = item_ ? extraMetaText(*item_) : QString();
  metaLabel_->setText(text);
  metaLabel_->setVisible(!text.isEmpty());
}

// Picks the title in a fixed order: the item's own action title, Update, Remove, Install. An
// installed item with a newer version therefore offers Update even when it is not removable, while
// one that is up to date and not removable has no button.
void VXExtraRowView::updateActionButton() {
  QString title;
  bool tinted = true;
  hasAction_ = true;
  if (!item_) {
    hasAction_ = false;
  } else if (!item_->actionTitle.isEmpty()) {
    title = item_->actionTitle;
  } else if (item_->installed && item_->updateAvailable) {
    title = welcomeTr("Update");
  } else if (item_->installed) {
    title = welcomeTr("Remove");
    // Remove keeps the ordinary button colour; the other actions take the tint.
    tinted = false;
    hasAction_ = item_->removable;
  } else {
    title = welcomeTr("Install");
  }
  actionButton_->setText(title);
  const QColor tint = tintColor_.isValid() ? tintColor_ : controlAccentColor();
  QPalette palette = actionButton_->palette();
  palette.setColor(QPalette::ButtonText, tinted ? tint : QApplication::palette().color(QPalette::ButtonText));
  actionButton_->setPalette(palette);
  actionButton_->setVisible(hasAction_ && !busy_);
}

// hasAction_ is left alone here, so the button comes back after the work only if the item had one.
void VXExtraRowView::setBusy(bool busy) {
  busy_ = busy;
  actionButton_->setVisible(hasAction_ && !busy_);
  spinner_->setVisible(busy_);
}

// An invalid colour is resolved at once, so tintColor() gives a real colour afterwards. Without an
// item there is nothing to repaint; setItem() picks the tint up later.
void VXExtraRowView::setTintColor(const QColor& color) {
  tintColor_ = color.isValid() ? color : controlAccentColor();
  if (item_) {
    updateActionButton();
    iconView_->setPixmap(extraItemIcon(*item_, tintColor_).pixmap(22, 22));
  }
}

void VXExtraRowView::actionButtonClicked() {
  if (actionHandler_ && item_) actionHandler_(item_);
}

VXExtrasTableView::VXExtrasTableView(QWidget* parent) : QTableWidget(parent) {
  setColumnCount(1);
  horizontalHeader()->hide();
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(66);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setShowGrid(false);
  setAlternatingRowColors(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setStyleSheet(u"QTableWidget::item { border-bottom: 1px solid palette(mid); }"_qs);
}

// Return, Enter, Backspace and Delete act only while something is selected, and are then consumed
// even without a handler. Printable text goes to the type handler; other keys, such as the arrows,
// keep the table's behaviour.
void VXExtrasTableView::keyPressEvent(QKeyEvent* event) {
  const bool selected = selectionModel() && selectionModel()->hasSelection();
  const int key = event->key();
  if (selected && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
    if (returnHandler_) returnHandler_();
    event->accept();
    return;
  }
  if (selected && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
    if (deleteHandler_) deleteHandler_();
    event->accept();
    return;
  }
  const QString text = event->text();
  // Keys such as Escape or Delete can carry text too: control characters below 0x20 and 0x7F must
  // not start a search, and neither may shortcuts with Ctrl, Alt or Meta. Text taken here no
  // longer reaches the table's own jump-to-row typing.
  if (typeHandler_ && !text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7F &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    typeHandler_(event);
    event->accept();
    return;
  }
  QTableWidget::keyPressEvent(event);
}

}  // namespace orvix::assistants
