// FindField: the two-mode search field at the top of the find panel. In
// search mode the user types a query (sent while typing after a short
// pause with live search on, else on Return); in related mode the field is
// read-only, names the item whose related records are listed and carries
// the live-update switch. A tab at its left end unfolds under the pointer
// and switches the mode in 10 steps. While the index loads it shows a
// progress bar, fed from the loader's thread.
//
//   FindField field(settings, &delegate);
//   field.awake();                    // persisted mode, live search
//   field.setRelatedMode(url, u"Report"_qs);
//   loaderThread: field.incrementBy(1.0);   // posted to the main thread
//
// The field takes no drops (the panel takes them); its height is always 26.
#pragma once

#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "app/findpanel/find_field_cell.h"
#include "app/findpanel/find_panel_delegate.h"
#include "app/findpanel/find_panel_interface.h"
#include "engine/verification.h"

namespace orvix::app {

class Settings;
class FaviconSource;

class FindField : public QLineEdit, public IFindField, public engine::ProgressIndicator {
  Q_OBJECT
 public:
  FindField(Settings& settings, FindPanelDelegate* delegate, QWidget* parent = nullptr);
  ~FindField() override;

  // The load-time set-up: index not available, the persisted mode (which
  // tells the delegate), live search.
  void awake();
  void setDelegate(FindPanelDelegate* delegate) { delegate_ = delegate; }
  void setFaviconSource(FaviconSource* source) { favicons_ = source; }

  // ---- IFindField ----
  void setSearchMode(const QString& string) override;
  void setRelatedMode(const QUrl& url, const QString& displayString) override;
  void setURL(const QUrl& url, const QString& displayString) override;
  QUrl URL() const override { return cell_.url(); }
  bool isDropMode() const override { return cell_.isDropMode(); }
  void setDropMode(bool yes) override;
  QString stringValue() const override { return text(); }
  bool liveUpdate() const override { return cell_.liveUpdate(); }
  void setLiveUpdate(bool yes) override;
  bool indexNotAvailable() const override { return cell_.indexNotAvailable(); }
  void setIndexNotAvailable(bool yes) override;
  void updateLiveSearch() override;
  void setEnabled(bool yes) override {
    QLineEdit::setEnabled(yes);
    updateCursor();
    update();
  }
  void makeFirstResponder() override;
  void setMinValue(double value) override;
  void setMaxValue(double value) override;
  void setDoubleValue(double value) override;
  void incrementBy(double delta) override;
  double doubleValue() const override { return cell_.doubleValue(); }
  void hideProgress() override;

  // engine::ProgressIndicator (the index loader's progress object).
  void reset(double minimum, double maximum, double value) override;

  // ---- the rest of the field ----
  const FindFieldCell& cell() const { return cell_; }
  bool canCancel() const { return cell_.canCancel(); }
  bool showProgress() const { return cell_.showProgress(hasFocus() && !isReadOnly()); }
  bool handleEvents() const { return !showProgress() && isEnabled(); }
  bool wasAnimatingLiveUpdate() const { return cell_.wasAnimatingLiveUpdate(); }
  QColor focusRingColor() const { return focusRingColor_; }
  void setFocusRingColor(const QColor& color);
  void setPressed(bool yes);
  // One radar step: redraws only the action button.
  void animateLiveUpdate();
  // Clears the field when it can (the clear button).
  void cancelOperation();
  // The action button's rectangle in the field.
  QRectF actionButtonRect() const;
  QImage documentIcon() const { return documentIcon_; }
  // The favicon download for `pageURL` ended with `icon`: kept only while
  // the field still shows that page.
  void setDocumentIcon(const QUrl& pageURL, const QImage& icon);

  // Animation steps (public for tests; the field schedules them itself).
  void cancelPreviousPerformRequests();
  bool isAnimating() const { return stepTimer_.isActive(); }

  QSize sizeHint() const override;

 signals:
  // The field's action (the controller's performSearch).
  void searchRequested(const QString& query);
  void dropModeChanged(bool dropMode);
  void liveUpdateChanged(bool liveUpdate);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // The arrow in related mode, while the field is disabled and while the
  // progress shows (no text to put a caret in); the text cursor otherwise.
  void updateCursor();
  enum class Tracking { None, ModeTab, ActionButton };
  void schedule(double seconds, std::function<void()> step);
  void animateHovering();
  void cancelHovering();
  void animateSwitching();
  void pointerMovedTo(const QPointF& position);
  void updateAppearance();
  void updateTextMargins();
  void chooseDocumentIcon();
  QImage documentImage() const;
  void sendSearch();
  void textWasEdited(const QString& text);
  void postOrRun(std::function<void()> apply);

  Settings& settings_;
  FindPanelDelegate* delegate_;
  FaviconSource* favicons_ = nullptr;
  FindFieldCell cell_;
  QColor focusRingColor_;
  QImage documentIcon_;
  QTimer stepTimer_;
  std::function<void()> step_;
  QTimer liveSearchTimer_;
  bool liveSearch_ = true;
  Tracking tracking_ = Tracking::None;
  bool didDelete_ = false;
};

}  // namespace orvix::app
