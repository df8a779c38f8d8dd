// The status item in the desktop's tray until the find panel brings its
// own: the application's icon with a menu that quits it.
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "app/collaborators.h"

namespace orvix::app {

class TrayStatusItem : public QObject, public StatusItem {
  Q_OBJECT
 public:
  TrayStatusItem();
  ~TrayStatusItem() override;
  void show() override;
  void remove() override;
  bool isShown() const { return icon_ && icon_->isVisible(); }
  QMenu* menu() const { return menu_.get(); }
  QAction* quitAction() const { return quit_; }

 private:
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QAction* quit_ = nullptr;
};

}  // namespace orvix::app
