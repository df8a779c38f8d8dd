// "~" at the start of a path: the one expansion and abbreviation that every
// layer above this one uses (settings, folder lists, file URLs, scripts).
#pragma once

#include <QString>

namespace orvix::services {

// "~" and "~/..." become the home folder ("$HOME"; inside a Flatpak sandbox
// the user's real home folder from the password database); outside the
// sandbox "~name/..." becomes that user's home folder. An unknown user, and
// any path without a leading "~", is returned as it is.
QString expandTildeInPath(const QString& path);

// The home folder at the start of a path (followed by "/" or nothing)
// becomes "~".
QString abbreviateWithTildeInPath(const QString& path);

}  // namespace orvix::services
