// The window source generator: turning a window as it stands into program
// source text that builds it again. The source it would write is in the
// message-send notation of another desktop's interface framework, which
// means nothing to a Qt program, so here it is not available: it answers a
// null text at once and fills the error.
#pragma once

#include <QString>

#include "platform/not_available.h"

class QWidget;

namespace orvix::ui {

inline QString windowGenerator(const QWidget* /*window*/, Error* error = nullptr) {
  setNotAvailable(error);
  return QString();
}

}  // namespace orvix::ui
