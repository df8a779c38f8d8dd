// The system beep that answers a refused action (a drop that adds nothing,
// a copy with nothing to copy, a reveal that failed). Tests and the
// application may route it elsewhere.
#pragma once

#include <functional>

namespace orvix::ui {

// QApplication::beep() unless a handler is installed.
void systemBeep();
// Installs the handler (an empty function restores the default) and returns
// the previous one.
std::function<void()> setBeepHandler(std::function<void()> handler);

}  // namespace orvix::ui
