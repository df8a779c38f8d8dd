// The welcome slide show: feature rows, one view per slide, and the window
// that pages through a deck with Back, dots and Continue.
#pragma once
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "assistants/welcome_deck.h"

class QBoxLayout;
class QCheckBox;
class QHBoxLayout;
class QParallelAnimationGroup;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace orvix::services {
class Defaults;
}

namespace orvix::assistants {

inline constexpr char WelcomeShownVersionKey[] = "VXWelcomeAssistantShownVersion";
// The user's wish to see the window at every start (absent: no).
inline constexpr char WelcomeShowsAtStartupKey[] = "VXWelcomeAssistantShowsAtStartup";
// Where earlier versions kept that wish; read once, when the key above is
// absent, moved over to it and removed.
inline constexpr char WelcomeShowsAtStartupFormerKey[] = "VXWelcomeAssistantShowAtStartup";
inline constexpr char WelcomeDidCloseNotification[] = "VXWelcomeAssistantDidClose";

// One feature: a 28-point symbol, a bold title and a wrapped description.
class VXFeatureRowView : public QWidget {
  Q_OBJECT

 public:
  explicit VXFeatureRowView(const WelcomeFeature& item = {}, QWidget* parent = nullptr);
  void setFeatureItem(const WelcomeFeature& item);
  const WelcomeFeature& featureItem() const { return item_; }
  // The symbol's colour (invalid: the accent colour).
  void setTintColor(const QColor& color);
  QColor tintColor() const { return tint_; }
  QString accessibleText() const { return accessibleName(); }
  QLabel* symbolLabel() const { return symbol_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* descriptionLabel() const { return description_; }

 private:
  void refresh();
  void refreshSymbol();
  WelcomeFeature item_;
  QColor tint_;
  QLabel* symbol_;
  QLabel* title_;
  QLabel* description_;
};

// One slide: artwork, title, subtitle, body, feature rows, links and the
// newsletter form, laid out by the slide's layout.
class VXWelcomeSlideView : public QWidget {
  Q_OBJECT

 public:
  VXWelcomeSlideView(const VXWelcomeSlide& slide, std::shared_ptr<const VXWelcomeDeck> deck,
                     QWidget* parent = nullptr);
  const VXWelcomeSlide& slide() const { return slide_; }
  void setTintColor(const QColor& color);
  QColor tintColor() const { return tint_; }
  void setLinkHandler(std::function<void(const VXWelcomeLink&)> handler) { linkHandler_ = std::move(handler); }
  // The height the slide needs at a given width.
  int fittingHeightForWidth(int width);
  // A soft wash of the tint over the upper part of the slide.
  void setShowsTintWash(bool on);
  bool showsTintWash() const { return showsTintWash_; }
  // While the slide moves and fades, its picture goes without its shadow:
  // Qt cannot draw a widget's effect inside another widget's effect.
  void setMoving(bool moving);
  // Gives the text the wrap width that belongs to a slide this wide.
  void applyWrappingForWidth(int width);
  double wrapWidth() const { return wrapWidth_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* bodyLabel() const { return body_; }
  // The picture, or null when the slide shows none.
  QLabel* artworkView() const { return image_->isHidden() ? nullptr : image_; }
  // The picture's height: at most 128 points for an icon, 250 for other
  // styles, and never wider than the room it has at the applied width.
  int artworkHeight() const { return artworkHeight_; }
  double artworkAspect() const { return artworkAspect_; }
  const QList<QPushButton*>& linkButtons() const { return linkButtons_; }
  // The text column (title, subtitle, body, features, form and links).
  QVBoxLayout* textColumn() const { return texts_; }
  // A link button's click: the slide's link of the button's index goes to
  // the link handler (nothing for an index out of range).
  void linkClicked(QPushButton* sender);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The slide's picture: a symbol, the application icon, a file beside the
  // deck, else the application's image of that name; null without one.
  QPixmap resolvedArtwork() const;
  // Makes the content stack the slide's layout: centred on the slide's
  // middle line where it fits, at least 40 points below the top, 24 above
  // the bottom and 48 from either side, as wide as the room between (a
  // stack with a picture beside its text fills it; the hero stack centres
  // its items in it).
  void anchorContentStack(QBoxLayout* stack);
  // Scales the picture to the artwork height, tints a symbol and frames a
  // screenshot.
  void refreshArtwork();
  void updateChrome();
  VXWelcomeSlide slide_;
  QVBoxLayout* texts_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  QLabel* image_ = nullptr;
  // The picture's holder beside the text in the split layout, else null.
  QWidget* imageHolder_ = nullptr;
  QPixmap artwork_;
  bool symbolArtwork_ = false;
  double artworkAspect_ = 1;
  double artworkMaxHeight_ = 250;
  int artworkHeight_ = 0;
  QList<QPushButton*> linkButtons_;
  QList<QWidget*> wrapped_;
  bool showsTintWash_ = false;
  double appliedWidth_ = 0;
  double wrapWidth_ = 0;
  std::shared_ptr<const VXWelcomeDeck> deck_;
  QColor tint_;
  std::function<void(const VXWelcomeLink&)> linkHandler_;
};

// The row of page dots under the slides: 7-point dots 16 apart, the current
// page in the tint, earlier pages darker than later ones. A click on another
// page's dot (with a generous margin) asks the owner to move there; the
// indicator never changes its own page.
class VXWelcomePageIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit VXWelcomePageIndicator(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  qint64 numberOfPages() const { return pages_; }
  void setNumberOfPages(qint64 pages);
  qint64 currentPage() const { return current_; }
  void setCurrentPage(qint64 page);
  QColor tintColor() const { return tint_; }
  // An invalid colour means the control accent colour.
  void setTintColor(const QColor& color);
  QRectF rectForPage(qint64 page) const;
  // The page whose enlarged dot holds the point, or -1.
  qint64 pageAt(QPointF point) const;
  // Assistive technologies see a value indicator (with more than one page)
  // named "Slide n of m" whose value is the page number (from 1).
  QString accessibleValue() const;
  void setPageHandler(std::function<void(qint64)> handler) { pageHandler_ = std::move(handler); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void updateAccessibility();
  qint64 pages_ = 0;
  qint64 current_ = 0;
  QColor tint_;
  std::function<void(qint64)> pageHandler_;
};

class VXWelcomeAssistant : public QWidget {
  Q_OBJECT

 public:
  explicit VXWelcomeAssistant(services::Defaults* defaults = nullptr, QWidget* parent = nullptr);
  ~VXWelcomeAssistant() override;

  void setDeck(std::shared_ptr<const VXWelcomeDeck> deck);
  // Reads a deck file and makes it the deck; a file that does not read is
  // logged ("VXWelcomeAssistant: <reason>") and leaves the deck as it was.
  bool loadDeckFromURL(const QUrl& url);
  std::shared_ptr<const VXWelcomeDeck> deck() const { return deck_; }
  // Shows the deck when it was never shown, its identifier changed, or the
  // user asked for it at every start.
  bool showIfNeeded();
  void showAssistantAtSlideIndex(int index);
  void goForward();
  void goBack();
  void goToIndex(int index, bool animated);
  // Right and Left page the slides, Return (or Enter) clicks Continue and
  // Escape closes while any control of this window has the focus (a focused
  // button would take the arrows to move the focus, and Return to press
  // itself). Installed when the window shows, once; removed when it closes.
  void installEventMonitor();
  void removeEventMonitor();
  bool hasEventMonitor() const { return eventMonitor_; }

  int currentIndex() const { return currentIndex_; }
  bool isAnimating() const { return animating_; }
  int slideCount() const { return static_cast<int>(slides_.size()); }
  VXWelcomeSlideView* slideView(int index) const { return slides_.value(index); }
  QPushButton* continueButton() const { return continue_; }
  // The bezel colour given to Continue; invalid while it has the system's.
  QColor continueBezelColor() const { return continueBezel_; }
  QPushButton* backButton() const { return back_; }
  QCheckBox* startupCheckbox() const { return startup_; }
  VXWelcomePageIndicator* pageIndicator() const { return dots_; }

  // The stored state, in the given defaults (the standard ones when null).
  // The start-up wish; a value stored by an earlier version under the
  // former key is moved to the current key at the first read or write.
  static bool showsAtStartup(services::Defaults* defaults = nullptr);
  static void setShowsAtStartup(bool shows, services::Defaults* defaults = nullptr);
  // Whether a deck identifier was ever recorded as shown; resetShownState
  // forgets it, so that showIfNeeded shows the deck again.
  static bool hasEverBeenShown(services::Defaults* defaults = nullptr);
  static void resetShownState(services::Defaults* defaults = nullptr);

  // Link callbacks: an action handler answers whether it handled the
  // action; help anchors go to the help handler, else the application's
  // help; web addresses go to the external handler, else the browser.
  std::function<bool(const QString&)> actionHandler;
  std::function<void(const QString&)> helpHandler;
  std::function<bool(const QUrl&)> externalLinkHandler;
  std::function<void()> completionHandler;
  void performLink(const VXWelcomeLink& link);

 signals:
  // Sent once per close ("VXWelcomeAssistantDidClose").
  void didClose();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void rebuildSlides();
  void tearDownSlides();
  void updateBar();
  // The Continue button's bezel: the colour, or the system's (invalid).
  void setContinueBezel(const QColor& color);

  services::Defaults& defaults_;
  std::shared_ptr<const VXWelcomeDeck> deck_;
  QList<VXWelcomeSlideView*> slides_;
  QWidget* container_;
  QPushButton* back_;
  QPushButton* continue_;
  QCheckBox* startup_;
  VXWelcomePageIndicator* dots_;
  QHBoxLayout* bar_ = nullptr;
  QColor tint_;
  bool explicitTint_ = false;
  QColor continueBezel_;
  int currentIndex_ = 0;
  bool animating_ = false;
  bool eventMonitor_ = false;
  // The Return a text field of the window was handed, while it travels up
  // to the field's parents (it is dropped there).
  const QEvent* fieldReturn_ = nullptr;
  QPointer<QWidget> returnField_;
  QPointer<QParallelAnimationGroup> animation_;
};

}  // namespace orvix::assistants
