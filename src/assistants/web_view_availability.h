// Whether this process may make a web view.
//
// The web engine's sandbox refuses to run as root (or with differing real,
// effective and saved ids) and then ends the whole process, so the
// assistants ask here before they make their first web view. The sandbox
// may be switched off by the user (QTWEBENGINE_DISABLE_SANDBOX, or
// "--no-sandbox" in QTWEBENGINE_CHROMIUM_FLAGS); the engine then starts as
// root too.
#pragma once

#include <QString>

namespace orvix::assistants {

// True when a web view can start; otherwise false with the reason (for a
// log line) in `reason`.
bool webViewsCanStart(QString* reason = nullptr);

}  // namespace orvix::assistants
