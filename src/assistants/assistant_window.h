// The window the list-style assistants share: a large centred header, a
// content area the subclass fills, an optional row of footer links and a
// 64-point bottom bar with accessory controls on the left and Close on the
// right. Escape closes (hides) the window; the start-up check box and the
// window geometry live in the defaults store.
#pragma once
#include <QColor>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>

class QCheckBox;
class QHBoxLayout;
class QLabel;

namespace orvix::services {
class Defaults;
}

namespace orvix::assistants {

// A footer link: a title and what a click does (may be empty).
struct VXAssistantFooterLink {
  QString title;
  std::function<void()> handler;
};

// A borderless text button that takes its hover colour under the pointer
// and shows the pointing hand.
class VXAssistantLinkButton : public QPushButton {
  Q_OBJECT

 public:
  explicit VXAssistantLinkButton(const QString& title, QWidget* parent = nullptr);
  void setRestingColor(const QColor& color);  // invalid: secondary text colour
  void setHoverColor(const QColor& color);    // invalid: the accent colour
  QColor restingColor() const;
  QColor hoverColor() const;
  QColor currentColor() const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void applyColor(const QColor& color);
  QColor resting_, hover_;
};

class VXAssistantWindowController : public QWidget {
  Q_OBJECT

 public:
  // autosaveName empty: no frame memory, centred on first showing. The
  // defaults store keeps the start-up key and the frame (the standard store
  // when none is given).
  explicit VXAssistantWindowController(const QString& autosaveName, services::Defaults* defaults = nullptr,
                                       QWidget* parent = nullptr);
  ~VXAssistantWindowController() override;

  void setHeaderTitle(const QString& title);
  QString headerTitle() const { return headerTitle_; }
  void addStartupCheckboxWithDefaultsKey(const QString& key);
  void setFooterLinks(const QList<VXAssistantFooterLink>& links);
  const QList<VXAssistantFooterLink>& footerLinks() const { return footerLinks_; }
  void setTintColor(const QColor& color);  // invalid: the accent colour
  QColor tintColor() const { return tintColor_; }

  void showAssistant();
  void closeAssistant();

  QWidget* contentContainer() const { return content_; }
  QWidget* bottomBar() const { return bottomBar_; }
  QHBoxLayout* accessoryStack() const { return accessories_; }
  QPushButton* closeButton() const { return closeButton_; }
  QLabel* headerLabel() const { return header_; }
  QWidget* footerView() const { return footer_; }
  QCheckBox* startupCheckbox() const { return startup_; }
  bool hasSavedFrame() const { return hasSavedFrame_; }
  QString frameDefaultsKey() const;

  // Runs a footer link by its index; out of range does nothing.
  void footerLinkClicked(int tag);

 protected:
  // Runs at the end of every showAssistant(); empty here.
  virtual void assistantDidShow() {}
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuildFooter();
  void saveFrame();

  services::Defaults& defaults_;
  QString autosaveName_;
  QString headerTitle_;
  QString startupKey_;
  QColor tintColor_;
  QList<VXAssistantFooterLink> footerLinks_;
  bool hasBeenShown_ = false;
  bool hasSavedFrame_ = false;
  bool restoring_ = false;
  QLabel* header_;
  QWidget* content_;
  QWidget* footer_;
  QWidget* bottomBar_;
  QHBoxLayout* accessories_;
  QPushButton* closeButton_;
  QCheckBox* startup_ = nullptr;
};

}  // namespace orvix::assistants
