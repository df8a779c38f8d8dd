// The application's icon, drawn from the SVG the package also installs in
// the icon theme (resources/icons/com.halvenor.vesmor.svg, built in as a Qt
// resource so that the build tree and an installed tree show the same
// picture whatever icon theme the desktop uses).
//
//   QApplication::setWindowIcon(applicationIcon());
//
// Main thread only (QPixmap).
#pragma once

#include <QIcon>
#include <QImage>

namespace orvix::app {

// The icon name in the desktop's icon theme and the desktop entry.
inline constexpr char kApplicationIconName[] = "com.halvenor.vesmor";

// Pixmaps at 16, 22, 24, 32, 48, 64, 128 and 256 pixels; a null icon only
// when the built-in picture cannot be drawn.
QIcon applicationIcon();

// The picture at one size (square, transparent background).
QImage applicationIconImage(int size);

// The application's image named "DefaultIcon" (a globe) at one size; the
// favicon store shows it for sites without an icon once
// `installDefaultFavicon` has made it the store's default (at launch).
QImage defaultIconImage(int size);
void installDefaultFavicon();

}  // namespace orvix::app
