/*
 * Sizes, paints and places small frameless alert and tool tip windows. Free functions do the size
 * and origin arithmetic. AlertView holds the content, measures it in size() and paints it, and
 * AlertWindow wraps one such view and keeps a named alert's place in the defaults. The three tool
 * tips build on AlertWindow, each kept as one shared instance that is made on first use and
 * dropped on close. Geometry is passed around with y growing upwards, so a rect's y() is its
 * bottom edge, and is turned to Qt's top-down coordinates just before painting or moving. Content
 * has to be set before a window is sized, since the frame comes from size().
 */
#include "ui/widgets/alerts.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "attributed/gui/text_document_adapters.h"
#include "ui/imaging/bezier_path.h"
#include "ui/imaging/colors.h"
#include "ui/imaging/system_fonts.h"
#include "ui/widgets/attributed_builders.h"
#include "ui/widgets/interface_style.h"
#include "ui/widgets/windows.h"

namespace orvix::ui {

// --- Pure arithmetic ----------------------------------------------------------------------------------

QSizeF alertViewSize(const std::optional<QSizeF>& imageSize, const std::optional<QSizeF>& messageSize, int style) {
  // The image gets 8 units of padding on every side, and any style but 4 adds room for the
  // balloon's pointer. The message adds its full height but only widens the result if it needs to:
  // in style 4 a 100 by 50 image with a 120 by 14 message gives max(116, 134) = 134 by 66 + 14 =
  // 80.
  if (imageSize) {
    double width = imageSize->width() + 16;
    double height = imageSize->height() + 16;
    if (style != 4) height += kBalloonPointerDepth;
    if (messageSize) {
      height += messageSize->height();
      width = std::max(width, messageSize->width() + 14);
    }
    return QSizeF(width, height);
  }
  // The 14 and 6 are the margins of 7 and 3 on each side that paintEvent leaves around the
  // message, so the two places must change together.
  if (messageSize) return QSizeF(messageSize->width() + 14, messageSize->height() + 6);
  return QSizeF(0, 0);
}

// Centres the tip below the rect. The style is both input and output: 2 and 3 come back as 2 when
// the tip had to go above the rect and 3 when it fits below, so the caller must apply the returned
// value. A 60 by 50 tip for the rect (100, 30, 40, 20) on a visible frame starting at 0 would have
// y = -20, so it goes to (90, 50) with style 2.
QPointF imageToolTipOrigin(const QRectF& rect, const QSizeF& size, int& style, const QRectF& visibleFrame) {
  const double x = rect.x() + std::floor((rect.width() - size.width()) / 2);
  double y = rect.y() - size.height();
  if (style == 2 || style == 3) {
    if (y < visibleFrame.y()) {
      y = rect.y() + rect.height();
      style = 2;
    } else {
      style = 3;
    }
  } else if (style == 4) {
    // Style 4 has no pointer to bridge the distance, so it keeps a gap of 4 and is not moved above
    // the rect.
    y -= 4;
  }
  return QPointF(x, y);
}

// The edge picks the side of the rect: 0 left, 1 below, 2 right and any other value above. Along
// that side the tip is centred on the point, not on the rect.
QPointF expansionToolTipOrigin(const QPointF& point, int edge, const QRectF& rect, const QSizeF& size,
                               const std::optional<QRectF>& screenFrame) {
  const double w = size.width(), h = size.height();
  QPointF origin;
  switch (edge) {
    case 0: origin = QPointF(rect.x() - w, point.y() - std::floor(h / 2)); break;
    case 1: origin = QPointF(point.x() - std::floor(w / 2), rect.y() - h); break;
    case 2: origin = QPointF(rect.x() + rect.width(), point.y() - std::floor(h / 2)); break;
    default: origin = QPointF(point.x() - std::floor(w / 2), rect.y() + rect.height()); break;
  }
  // The upper limits are applied before the lower ones, so a tip larger than the screen keeps its
  // left and bottom edges in view. On a screen from 0 to 200, a 300 wide tip is first pushed to
  // -100 and then back to 0.
  if (screenFrame) {
    origin.setX(std::min(origin.x(), screenFrame->x() + screenFrame->width() - w));
    origin.setY(std::min(origin.y(), screenFrame->y() + screenFrame->height() - h));
    origin.setX(std::max(origin.x(), screenFrame->x()));
    origin.setY(std::max(origin.y(), screenFrame->y()));
  } else {
    origin.setX(std::max(origin.x(), 0.0));
    origin.setY(std::max(origin.y(), 0.0));
  }
  return origin;
}

// Puts the tip 32 units in from the screen's top left corner. For a 200 by 40 tip on a 1920 by
// 1080 screen at the origin, y is 1080 - 40 - 32 = 1008, the tip's bottom edge.
QPointF exposeToolTipOrigin(const QRectF& screenFrame, const QSizeF& size) {
  return QPointF(screenFrame.x() + 32, screenFrame.y() + screenFrame.height() - size.height() - 32);
}

// --- The view ----------------------------------------------------------------------------------------------

namespace {

// A rect of the view's bottom-left coordinates in the painter's top-down ones.
QRectF flip(const QRectF& r, double height) { return QRectF(r.x(), height - r.y() - r.height(), r.width(), r.height()); }

// Measures the cell's text on one line together with the cell's own offsets. The 2 added to the
// height is the unit that paintEvent insets the cell at top and bottom. The result is already in
// whole units, so callers need not round it.
QSizeF expansionSize(const ImageAndTextCell& cell) {
  const QFontMetricsF metrics(cell.font());
  CellDrawingContext context;
  const double width = metrics.horizontalAdvance(cell.stringValue()) + 4 + cell.widthOffset(context) +
                       cell.textInset(context);
  const double height = std::max(metrics.height(), cell.imageBounds().height()) + 2;
  return QSizeF(std::ceil(width), std::ceil(height));
}

}  // namespace

// Outside the painted shape the window has to show what lies beneath it, so the view must not fill
// its own background.
AlertView::AlertView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

QFont AlertView::messageFont() { return boldSystemFont(); }

void AlertView::setStyle(int style) {
  if (style == style_) return;
  style_ = style;
  QWidget::update();
}
void AlertView::setRounded(bool rounded) {
  if (rounded == rounded_) return;
  rounded_ = rounded;
  QWidget::update();
}
void AlertView::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  QWidget::update();
}
void AlertView::setImage(const ImageRef& image) {
  if (image == image_) return;
  image_ = image;
  QWidget::update();
}
// Keeps a copy, so the caller's cell may change or go away afterwards. Passing a cell again
// repaints even if it is equal, as cells are not compared.
void AlertView::setExpansionCell(const ImageAndTextCell* cell) {
  if (!cell && !expansionCell_) return;
  expansionCell_ = cell ? std::make_unique<ImageAndTextCell>(*cell) : nullptr;
  QWidget::update();
}

text::Attributes AlertView::messageAttributes() {
  text::ParagraphStyle centred = text::ParagraphStyle::defaultParagraphStyle();
  centred.alignment = text::TextAlignment::Center;
  return {{text::FontAttributeName, textFont(messageFont())},
          {text::ForegroundColorAttributeName, text::Color::rgb(1, 1, 1)},
          {text::ParagraphStyleAttributeName, centred}};
}

// A null string removes the message, while an empty but non-null one stays a message and still
// counts in size().
void AlertView::setMessage(const QString& message) {
  if (message.isNull()) message_.reset();
  else message_ = text::AttributedString(message, messageAttributes());
  QWidget::update();
}

// The first text goes through setMessage() so that it gets the standard attributes; later text has
// a run to continue from.
void AlertView::appendMessage(const QString& message) {
  if (message.isNull()) return;
  if (!message_) {
    setMessage(message);
    return;
  }
  // Inserting at the end continues the last run's attributes.
  message_->append(message);
  QWidget::update();
}

void AlertView::setAttributedMessage(const std::optional<text::AttributedString>& message) {
  message_ = message;
  QWidget::update();
}

void AlertView::appendAttributedMessage(const text::AttributedString& message) {
  if (!message_) message_ = message;
  else message_->append(message);
  QWidget::update();
}

// Without a message this is QSizeF's invalid size, -1 by -1, so callers have to check for a
// message first.
QSizeF AlertView::messageSize() const {
  if (!message_) return QSizeF();
  return text::sizeOfAttributedString(*message_);
}

// The size the content wants, not the widget's current one, although it hides QWidget::size(). An
// expansion cell takes precedence over image and message. A missing message must be passed on as
// an empty optional: the invalid -1 by -1 would be padded to 13 by 5 and look like real content.
QSizeF AlertView::size() const {
  if (expansionCell_) return expansionSize(*expansionCell_);
  std::optional<QSizeF> image;
  if (image_) image = image_->size();
  std::optional<QSizeF> message;
  if (message_) message = messageSize();
  return alertViewSize(image, message, style_);
}

// Paints one of three forms, tried in this order: an expansion cell, an image balloon with an
// optional label, or a message alone. The first two return early.
void AlertView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double H = height();
  QRectF r(0, 0, width(), height());  // bottom-left coordinates of the view
  if (expansionCell_) {
    // The cell on the list background, outlined.
    painter.fillRect(rect(), controlBackgroundColor().toQColor());
    CellDrawingContext context = CellDrawingContext::forPainter(painter);
    context.toolTipWindow = true;
    expansionCell_->drawWithFrame(painter, QRectF(rect()).adjusted(0, 1, 0, -1), context);
    painter.setPen(QPen(QColor(128, 128, 128), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    return;
  }
  // The message laid out in the width of the rect (its paragraph styles
  // align it there), from the rect's top.
  auto drawText = [&](const text::AttributedString& message, const QRectF& into) {
    const QRectF target = flip(into, H);
    // Written as a negated comparison so that a NaN size is turned away as well as an empty one.
    if (!(target.width() > 0) || !(target.height() > 0)) return;
    const auto document = text::textDocumentOfAttributedString(message);
    document->setTextWidth(target.width());
    painter.save();
    painter.translate(target.topLeft());
    document->drawContents(&painter, QRectF(0, 0, target.width(), target.height()));
    painter.restore();
  };
  auto drawMessage = [&](const QRectF& into) { drawText(*message_, into); };
  if (image_) {
    QPainterPath outline;
    if (style_ == 4) {
      outline = (rounded_ ? bezierPathWithRoundedRect(r, radius_) : bezierPathWithRoundedRect(r, 0)).toQtPath(H);
    } else {
      QRectF body;
      outline = toolTipRect(r, rounded_, radius_, style_ == 2 ? 1u : 3u, &body).toQtPath(H);
      // From here on r is only the balloon's body, so the image and label below stay clear of the
      // pointer.
      r = body;
    }
    QColor fill;
    if (style_ == 4) fill = windowBackgroundColor().toQColor();
    else if (rounded_) {
      fill = controlDarkShadowColor().toQColor();
      fill.setAlphaF(0.5f);
    } else {
      fill = Qt::white;
    }
    painter.fillPath(outline, fill);
    painter.strokePath(outline, QPen(style_ == 4 ? QColor(128, 128, 128) : QColor(85, 85, 85), 1));
    const QSizeF imageSize = image_->size();
    // The image sits 8 above the bottom and the label hangs from the top. With a 50 high image and
    // a 14 high label the body is 80 high: the image covers 8 to 58 and the label 63 to 77,
    // measured upwards.
    const QRectF imageRect(r.x() + std::floor((r.width() - imageSize.width()) / 2), r.y() + 8, imageSize.width(),
                           imageSize.height());
    image_->drawInRect(painter, flip(imageRect, H), QRectF(), CompositingOperation::SourceOver, rounded_ ? 0.9 : 1.0);
    if (message_) drawMessage(r.adjusted(7, 3, -7, -3));
    return;
  }
  // Source mode writes the transparent pixels themselves; painting them with SourceOver would
  // change nothing. The mode has to be put back before the shape and text are drawn.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (style_ == 1) {
    painter.fillPath(bezierPathWithRoundedRect(r, radius_).toQtPath(H), QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.85f));
  } else if (message_) {
    // A black copy drawn three times, slightly offset, outlines the text.
    text::AttributedString outline = *message_;
    // Recolours the whole length, so runs with colours of their own turn black in the outline too.
    outline.addAttribute(text::ForegroundColorAttributeName, text::Color::rgb(0, 0, 0),
                         makeRange(0, outline.length()));
    const QSizeF size = messageSize();
    // In a view sized by size() the message itself is drawn at (7, 3). These origins lie to its
    // left, below it and slightly up and to the right, and the message is painted last, on top of
    // them.
    for (const QPointF origin : {QPointF(5.5, 3), QPointF(7, 1.5), QPointF(7.5, 3.5)}) {
      drawText(outline, QRectF(origin, size));
    }
  }
  if (message_) drawMessage(r.adjusted(7, 3, -7, -3));
}

// --- The window ---------------------------------------------------------------------------------------------

AlertWindow::AlertWindow(const QRectF& frame, int level, double alpha, const QString& name,
                         services::Defaults* defaults, std::nullptr_t)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
      view_(new AlertView(this)),
      level_(level),
      name_(name),
      defaults_(name.isEmpty() ? nullptr : (defaults ? defaults : &services::Defaults::standard())) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Only a named alert is moved by its background; any other lets the
  // pointer through to what lies under it.
  if (name.isEmpty()) setAttribute(Qt::WA_TransparentForMouseEvents);
  setProperty("orvixToolTipPanel", true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  setWindowOpacity(alpha);
  // The given frame is applied first so that a saved one can replace it. Neither move is saved,
  // because moveEvent ignores a window that is not yet visible.
  if (!frame.isEmpty()) setFrame(frame);
  if (!name.isEmpty()) {
    setObjectName(name);
    setProperty("orvixFrameAutosaveName", name);
    // The saved place; the size is the content's (sizeToFit keeps the origin).
    const QRectF saved = savedFrameWithName(name, *defaults_);
    if (!saved.isEmpty()) setFrame(saved);
  }
}

AlertWindow::AlertWindow(const QRectF& frame, int level, double alpha, const QString& message, const QString& name,
                         services::Defaults* defaults)
    : AlertWindow(frame, level, alpha, name, defaults, nullptr) {
  if (!message.isNull()) view_->setMessage(message);
}

AlertWindow::AlertWindow(const QRectF& frame, int level, double alpha, const text::AttributedString& message,
                         const QString& name, services::Defaults* defaults)
    : AlertWindow(frame, level, alpha, name, defaults, nullptr) {
  view_->setAttributedMessage(message);
}

AlertWindow::AlertWindow(const QRectF& frame) : AlertWindow(frame, -2147483624, 0.5, QString(), QString()) {}

QRectF AlertWindow::frame() const { return windowFrame(this); }

// Rounds to whole pixels, so callers that must not clip their content round the size up first. The
// fixed size also lets the window shrink or grow with each call, whatever the layout prefers.
void AlertWindow::setFrame(const QRectF& frame) {
  const QRect qt = toQtGlobal(frame).toRect();
  setFixedSize(qt.size());
  move(qt.topLeft());
}

void AlertWindow::saveFrame() {
  if (defaults_ && !frame().isEmpty()) saveFrameUsingName(this, name_, *defaults_);
}

void AlertWindow::mousePressEvent(QMouseEvent* event) {
  if (name_.isEmpty() || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Remembers where inside the window it was grabbed, in Qt's top-down coordinates. Pressing at
  // (310, 215) on a window at (300, 200) stores (10, 15), so a pointer at (400, 300) later puts
  // the window at (390, 285).
  grab_ = event->globalPosition() - QPointF(pos());
  event->accept();
}

void AlertWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!grab_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  move((event->globalPosition() - *grab_).toPoint());
  event->accept();
}

void AlertWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (!grab_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  // The last move is made while the grab is still set, so moveEvent does not save it; the grab is
  // then cleared and the final frame saved once.
  move((event->globalPosition() - *grab_).toPoint());
  grab_.reset();
  saveFrame();
  event->accept();
}

void AlertWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Wherever its owner places it while it shows, a named alert keeps that
  // place; a drag saves once, where it ends.
  if (isVisible() && !grab_) saveFrame();
}

// Keeps the frame's x and y, which is the bottom left corner, so the window grows upwards and to
// the right. With nothing to show, size() is 0 by 0 and the window is hidden.
void AlertWindow::sizeToFit() {
  const QSizeF size = view_->size();
  if (size.width() > 0 && size.height() > 0) {
    const QRectF current = frame();
    setFrame(QRectF(current.x(), current.y(), std::ceil(size.width()), std::ceil(size.height())));
    show();
    raise();
  } else {
    hide();
  }
}

// --- Tool tips ----------------------------------------------------------------------------------------------

namespace {

template <typename T>
QPointer<T>& sharedSlot() {
  static QPointer<T> slot;
  return slot;
}

// Turns the cursor's top-down position to the coordinates of the tips' rects: on a 1080 high
// primary screen, y = 100 becomes 980.
QPointF pointerLocation() {
  const QPoint p = QCursor::pos();
  return QPointF(p.x(), primaryScreenHeight() - p.y());
}

// Points on the edges count as inside. As y grows upwards here, top() is the lower edge and
// bottom() the upper one.
bool containsPoint(const QRectF& rect, const QPointF& p) {
  return p.x() >= rect.left() && p.x() <= rect.right() && p.y() >= rect.top() && p.y() <= rect.bottom();
}

}  // namespace

ExposeToolTip::ExposeToolTip() : AlertWindow(QRectF(), 102, 0.75, QString(), QString()) {
  orderOutTimer_.setSingleShot(true);
  connect(&orderOutTimer_, &QTimer::timeout, this, &QWidget::hide);
}

ExposeToolTip* ExposeToolTip::sharedExposeToolTip() { return sharedSlot<ExposeToolTip>(); }

ExposeToolTip* ExposeToolTip::openExposeToolTip(const QString& message, QScreen* screen, double delay) {
  QPointer<ExposeToolTip>& slot = sharedSlot<ExposeToolTip>();
  if (!slot) slot = new ExposeToolTip();
  slot->setToolTip(message, screen, delay);
  return slot;
}

void ExposeToolTip::closeExposeToolTip() {
  QPointer<ExposeToolTip>& slot = sharedSlot<ExposeToolTip>();
  if (!slot) return;
  slot->orderOutTimer_.stop();
  slot->hide();
  // Deletion waits for the event loop, so a tip may be closed from one of its own handlers. The
  // slot is cleared at once, or an open call before the deletion would reuse the dying window.
  slot->deleteLater();
  slot = nullptr;
}

void ExposeToolTip::setToolTip(const QString& message, QScreen* screen, double delay) {
  // A countdown left from the previous message would otherwise hide the new one too early.
  orderOutTimer_.stop();
  setMessage(message);
  const QSizeF size = alertView()->size();
  if (!(size.width() > 0 && size.height() > 0)) {
    hide();
    return;
  }
  // Rounded before the origin is worked out, so the margin above the tip stays exactly 32.
  const QSizeF rounded(std::ceil(size.width()), std::ceil(size.height()));
  setFrame(QRectF(exposeToolTipOrigin(screenFrame(screen), rounded), rounded));
  show();
  raise();
  // The delay is in seconds, so 1.5 becomes 1500 ms. Zero or less starts no timer and the tip
  // stays up.
  if (delay > 0) orderOutTimer_.start(int(std::lround(delay * 1000)));
}

// A nameless alert lets mouse events through, so the tip cannot learn from them that the pointer
// has left; a timer polls its position instead. The tip also goes away when the application stops
// being active.
ImageToolTip::ImageToolTip() : AlertWindow(QRectF(), 102, 1.0, QString(), QString()) {
  pointerTimer_.setInterval(kPointerPollMs);
  connect(&pointerTimer_, &QTimer::timeout, this, &ImageToolTip::update);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) {
      pointerTimer_.stop();
      hide();
    }
  });
}

ImageToolTip* ImageToolTip::sharedImageToolTip() { return sharedSlot<ImageToolTip>(); }

// With neither image nor label this hides a tip that exists but does not create one, so the result
// may be null.
ImageToolTip* ImageToolTip::openImageToolTip(const ImageRef& image, const QString& label, int style, bool rounded,
                                             const QRectF& rect) {
  QPointer<ImageToolTip>& slot = sharedSlot<ImageToolTip>();
  if (!image && label.isEmpty()) {
    if (slot) slot->hide();
    return slot;
  }
  if (!slot) slot = new ImageToolTip();
  ImageToolTip* tip = slot;
  tip->setImage(image);
  tip->setMessage(label.isEmpty() ? QString() : label);
  tip->setRounded(rounded);
  tip->setStyle(style);
  tip->setToolTipRect(rect);
  const QRectF qtRect = toQtGlobal(rect);
  // screenAt() needs Qt's coordinates, while the placement below works with y upwards. A rect
  // whose centre is on no screen falls back to the primary one.
  QScreen* screen = QGuiApplication::screenAt(qtRect.center().toPoint());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRectF visible = screenVisibleFrame(screen);
  const QSizeF size = tip->alertView()->size();
  // The size was measured with the requested style and stays right after placement, which only
  // swaps 2 and 3: alertViewSize treats both alike. The style applied afterwards decides which way
  // the pointer faces.
  int placed = style;
  const QPointF origin = imageToolTipOrigin(rect, size, placed, visible);
  tip->setStyle(placed);
  tip->setFrame(QRectF(origin, QSizeF(std::ceil(size.width()), std::ceil(size.height()))));
  tip->show();
  tip->raise();
  tip->pointerTimer_.start();
  return tip;
}

void ImageToolTip::closeImageToolTip() {
  QPointer<ImageToolTip>& slot = sharedSlot<ImageToolTip>();
  if (!slot) return;
  slot->pointerTimer_.stop();
  slot->hide();
  slot->deleteLater();
  slot = nullptr;
}

// Runs on each tick of the pointer timer and, despite sharing a name with QWidget::update(),
// requests no repaint.
void ImageToolTip::update() {
  if (isVisible() && !containsPoint(rect_, pointerLocation())) {
    pointerTimer_.stop();
    hide();
  }
}

ExpansionToolTip::ExpansionToolTip() : AlertWindow(QRectF(), 102, 1.0, QString(), QString()) {
  // Replaces the alpha of 1.0 just passed to the base, so the tip is invisible until fadeIn()
  // hands it to the fader.
  setWindowOpacity(0);
  pointerTimer_.setInterval(kPointerPollMs);
  connect(&pointerTimer_, &QTimer::timeout, this, &ExpansionToolTip::mouseMoved);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive && isVisible()) fadeOut();
  });
}

ExpansionToolTip* ExpansionToolTip::sharedExpansionToolTip() { return sharedSlot<ExpansionToolTip>(); }

ExpansionToolTip* ExpansionToolTip::showExpansionToolTip(const ImageAndTextCell* cell, const QPointF& point, int edge,
                                                         const QRectF& rect, QScreen* screen) {
  QPointer<ExpansionToolTip>& slot = sharedSlot<ExpansionToolTip>();
  if (!slot) slot = new ExpansionToolTip();
  slot->setExpansionCell(cell, point, edge, rect, screen);
  return slot;
}

void ExpansionToolTip::closeExpansionToolTip() {
  QPointer<ExpansionToolTip>& slot = sharedSlot<ExpansionToolTip>();
  if (!slot) return;
  slot->pointerTimer_.stop();
  // A fade in progress has to end before the window is hidden, or it would keep working on a
  // window that is about to be deleted.
  WindowFader::of(slot)->cancelTimedFading();
  slot->hide();
  slot->deleteLater();
  slot = nullptr;
}

// Fades the tip out but keeps the instance for the next show, unlike closing it. Nothing is
// created if there is none.
void ExpansionToolTip::hideExpansionToolTip() {
  if (ExpansionToolTip* tip = sharedSlot<ExpansionToolTip>()) tip->fadeOut();
}

void ExpansionToolTip::setExpansionCell(const ImageAndTextCell* cell, const QPointF& point, int edge,
                                        const QRectF& rect, QScreen* screen) {
  // The cell goes to the view first because size() measures it. The null check below is still
  // needed, since without a cell size() would answer for any image or message instead.
  alertView()->setExpansionCell(cell);
  const QSizeF size = alertView()->size();
  if (!cell || !(size.width() > 0 && size.height() > 0)) {
    fadeOut();
    return;
  }
  std::optional<QRectF> frame;
  if (screen) frame = screenFrame(screen);
  setFrame(QRectF(expansionToolTipOrigin(point, edge, rect, size, frame), size));
  // Starting the poll timer before the new rect is stored does no harm: its ticks come from the
  // event loop, after this method has returned.
  fadeIn();
  rect_ = rect;
}

void ExpansionToolTip::fadeIn() {
  WindowFader::of(this)->timedFadeIn(kToolTipFadeDuration);
  pointerTimer_.start();
}

void ExpansionToolTip::fadeOut() {
  // The window stays visible while it fades, so a poll left running would find the pointer outside
  // and start the fade again on every tick.
  pointerTimer_.stop();
  WindowFader::of(this)->timedFadeOut(kToolTipFadeDuration);
}

void ExpansionToolTip::mouseMoved() {
  if (isVisible() && !containsPoint(rect_, pointerLocation())) fadeOut();
}

}  // namespace orvix::ui
