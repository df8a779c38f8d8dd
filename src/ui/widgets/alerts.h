// The transient heads-up message: a frameless, translucent window that never
// takes the focus (AlertWindow) around a view (AlertView) that draws a short
// message, optionally with an image, as a dark translucent plate (style 1),
// a balloon pointing down (2) or up (3, and other styles with an image), a
// plain panel (4), or white text outlined in black (other styles without an
// image). It can also show a list cell in full (an expansion cell). The
// window sizes itself to its content; its frame is in the system's screen
// coordinates (windows.h), placed on the screen by the X11 platform plug-in.
//
// The three shared tool tips are built on it: ExposeToolTip (a message near
// the top-left corner of a screen, ordered out after a delay), ImageToolTip
// (an image balloon below, or when there is no room above, a rectangle;
// hidden when the pointer leaves the rectangle or the application is
// deactivated) and ExpansionToolTip (a truncated cell shown in full beside a
// rectangle, fading in and out over 0.2 s, fading out when the pointer
// leaves the rectangle).
#pragma once

#include <QFont>
#include <QPointer>
#include <QRectF>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "services/defaults.h"
#include "text/attributed/attributed_string.h"
#include "ui/imaging/image.h"
#include "ui/widgets/image_and_text_cell.h"

namespace orvix::ui {

// --- Pure arithmetic -------------------------------------------------------------------------------
// The size the view needs: `imageSize` and `messageSize` empty when absent.
QSizeF alertViewSize(const std::optional<QSizeF>& imageSize, const std::optional<QSizeF>& messageSize, int style);
// Image tool tip placement: centred under the rectangle; styles 2 and 3 go
// above it (style 2) when they would fall below the visible frame's bottom,
// else below it (style 3); style 4 sits 4 points lower. Bottom-left
// coordinates. `style` is updated.
QPointF imageToolTipOrigin(const QRectF& rect, const QSizeF& size, int& style, const QRectF& visibleFrame);
// Expansion tool tip placement beside the rectangle at an edge (0 left,
// 1 below, 2 right, 3 above), kept inside the screen frame (or at
// non-negative coordinates without one).
QPointF expansionToolTipOrigin(const QPointF& point, int edge, const QRectF& rect, const QSizeF& size,
                               const std::optional<QRectF>& screenFrame);
// The heads-up origin 32 points in from a screen's top-left corner.
QPointF exposeToolTipOrigin(const QRectF& screenFrame, const QSizeF& size);

// --- The view ---------------------------------------------------------------------------------------
class AlertView : public QWidget {
  Q_OBJECT
 public:
  explicit AlertView(QWidget* parent = nullptr);

  int style() const { return style_; }
  void setStyle(int style);
  bool rounded() const { return rounded_; }
  void setRounded(bool rounded);
  double radius() const { return radius_; }
  void setRadius(double radius);
  ImageRef image() const { return image_; }
  void setImage(const ImageRef& image);
  // A copy of the cell is kept; null clears.
  void setExpansionCell(const ImageAndTextCell* cell);
  const ImageAndTextCell* expansionCell() const { return expansionCell_.get(); }

  // The message as plain text (null without one). A plain message is set
  // in the bold system font, white and centred.
  QString message() const { return message_ ? message_->string() : QString(); }
  bool hasMessage() const { return message_.has_value(); }
  // A null string leaves no message.
  void setMessage(const QString& message);
  // Appends the text with the attributes at the message's end (or starts a
  // message as setMessage does); null does nothing.
  void appendMessage(const QString& message);
  // The styled message: fonts, colours and paragraph styles of its own
  // (text without a colour draws black). A copy is kept; none clears.
  const std::optional<text::AttributedString>& attributedMessage() const { return message_; }
  void setAttributedMessage(const std::optional<text::AttributedString>& message);
  // Appends it to the message, or makes it the message.
  void appendAttributedMessage(const text::AttributedString& message);
  // The font of plain messages: the bold system font.
  static QFont messageFont();
  // The attributes a plain message gets.
  static text::Attributes messageAttributes();

  QSizeF size() const;
  QSizeF messageSize() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<text::AttributedString> message_;
  bool rounded_ = false;
  int style_ = 1;
  double radius_ = 10.0;
  ImageRef image_;
  std::unique_ptr<ImageAndTextCell> expansionCell_;
};

// --- The window ------------------------------------------------------------------------------------
class AlertWindow : public QWidget {
  Q_OBJECT
 public:
  // The level is kept for callers; every alert stays above normal windows.
  // Without a name the window lets the pointer through. With a name it can
  // be moved by its background and keeps its place: its frame is saved
  // under the name in the defaults store, and an alert made later with the
  // name opens there (its size still follows its content). The store is
  // the standard one unless another is given.
  AlertWindow(const QRectF& frame, int level, double alpha, const QString& message, const QString& name,
              services::Defaults* defaults = nullptr);
  // The same with a styled message (setAttributedMessage).
  AlertWindow(const QRectF& frame, int level, double alpha, const text::AttributedString& message,
              const QString& name, services::Defaults* defaults = nullptr);
  explicit AlertWindow(const QRectF& frame = QRectF());

  AlertView* alertView() const { return view_; }
  int style() const { return view_->style(); }
  void setStyle(int style) { view_->setStyle(style); }
  bool rounded() const { return view_->rounded(); }
  void setRounded(bool rounded) { view_->setRounded(rounded); }
  void setImage(const ImageRef& image) { view_->setImage(image); }
  void setMessage(const QString& message) { view_->setMessage(message); }
  void appendMessage(const QString& message) { view_->appendMessage(message); }
  void setAttributedMessage(const std::optional<text::AttributedString>& message) {
    view_->setAttributedMessage(message);
  }
  void appendAttributedMessage(const text::AttributedString& message) { view_->appendAttributedMessage(message); }
  int level() const { return level_; }

  // Sizes the window to its view (origin kept) and shows it; hides it when
  // the view needs no space.
  void sizeToFit();
  // The frame in the system's screen coordinates.
  QRectF frame() const;
  void setFrame(const QRectF& frame);
  // The autosave name (empty for none).
  QString name() const { return name_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  AlertWindow(const QRectF& frame, int level, double alpha, const QString& name, services::Defaults* defaults,
              std::nullptr_t);
  void saveFrame();

  AlertView* view_;
  int level_;
  QString name_;
  services::Defaults* defaults_;  // set for a named alert
  // Where the background was grabbed, from the window's top-left corner.
  std::optional<QPointF> grab_;
};

// --- Tool tips --------------------------------------------------------------------------------------
class ExposeToolTip : public AlertWindow {
  Q_OBJECT
 public:
  static ExposeToolTip* sharedExposeToolTip();
  // The shared tip (made on first use) showing the message on the screen; a
  // positive delay hides it after that many seconds.
  static ExposeToolTip* openExposeToolTip(const QString& message, QScreen* screen, double delay);
  static void closeExposeToolTip();
  void setToolTip(const QString& message, QScreen* screen, double delay);

 private:
  ExposeToolTip();
  QTimer orderOutTimer_;
};

class ImageToolTip : public AlertWindow {
  Q_OBJECT
 public:
  static ImageToolTip* sharedImageToolTip();
  // Rectangle in the system's screen coordinates; without an image and
  // without a label the shared tip is hidden.
  static ImageToolTip* openImageToolTip(const ImageRef& image, const QString& label, int style, bool rounded,
                                        const QRectF& rect);
  static void closeImageToolTip();
  QRectF toolTipRect() const { return rect_; }
  void setToolTipRect(const QRectF& rect) { rect_ = rect; }
  // Hides the tip when the pointer has left the rectangle (run on a short
  // timer while the tip shows).
  void update();

 private:
  ImageToolTip();
  QRectF rect_;
  QTimer pointerTimer_;
};

class ExpansionToolTip : public AlertWindow {
  Q_OBJECT
 public:
  static ExpansionToolTip* sharedExpansionToolTip();
  // Shows the cell in full beside the rectangle (all in the system's screen
  // coordinates); a null cell fades the tip out.
  static ExpansionToolTip* showExpansionToolTip(const ImageAndTextCell* cell, const QPointF& point, int edge,
                                                const QRectF& rect, QScreen* screen);
  static void closeExpansionToolTip();
  static void hideExpansionToolTip();
  void setExpansionCell(const ImageAndTextCell* cell, const QPointF& point, int edge, const QRectF& rect,
                        QScreen* screen);
  void fadeIn();
  void fadeOut();
  // Fades out when the pointer is outside the tool-tip rectangle.
  void mouseMoved();
  QRectF toolTipRect() const { return rect_; }

 private:
  ExpansionToolTip();
  QRectF rect_;
  QTimer pointerTimer_;
};

// How long the expansion tip fades, and how often the tips look at the pointer.
inline constexpr double kToolTipFadeDuration = 0.2;
inline constexpr int kPointerPollMs = 50;

}  // namespace orvix::ui
