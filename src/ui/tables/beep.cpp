/*
 * Keeps one replaceable beep function for the whole program in a function-local static and falls
 * back to the application's beep while that is empty.
 */
#include "ui/tables/beep.h"

#include <QApplication>

namespace orvix::ui {

namespace {
std::function<void()>& handler() {
  static std::function<void()> h;
  return h;
}
}  // namespace

void systemBeep() {
  if (handler())
    handler()();
  else
    QApplication::beep();
}

std::function<void()> setBeepHandler(std::function<void()> h) {
  std::function<void()> old = std::move(handler());
  handler() = std::move(h);
  return old;
}

}  // namespace orvix::ui
