// Connects the subsystems the application's windows and readers call on:
// extension lists from the defaults store, network reads for URL contents,
// the HTML document-properties reader of attributed text, and the light or
// dark interface style.
#pragma once

namespace orvix::app {

// Call once, after the application object exists and before any window.
void installApplicationServices();

}  // namespace orvix::app
