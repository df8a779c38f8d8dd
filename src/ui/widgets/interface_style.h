// The look that follows the light or dark appearance, as plain functions
// over QtGui (no widgets): string equality, the named appearances, the
// readable variants of text colours, tinted icons, widened menu icons, and
// colours and fonts kept in the defaults store.
//
// Whether the interface is dark comes from the imaging core's provider
// (colorsUseDarkInterfaceStyle), which the appearance monitor
// (appearance_monitor.h) installs; without it everything here is light.
#pragma once

#include <QFont>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "services/defaults.h"
#include "ui/imaging/colors.h"
#include "ui/imaging/image.h"

namespace orvix::ui {

struct ImageBundle;

// YES when both are non-null, equally long and equal character by character
// (case-sensitive); two null strings are not equal, two empty strings are.
bool equalStrings(const QString& a, const QString& b);

// --- Named appearances ----------------------------------------------------------
inline constexpr char NSAppearanceNameAqua[] = "NSAppearanceNameAqua";
inline constexpr char NSAppearanceNameDarkAqua[] = "NSAppearanceNameDarkAqua";
inline constexpr char NSAppearanceNameAccessibilityHighContrastAqua[] =
    "NSAppearanceNameAccessibilityHighContrastAqua";
inline constexpr char NSAppearanceNameAccessibilityHighContrastDarkAqua[] =
    "NSAppearanceNameAccessibilityHighContrastDarkAqua";

// The desktop's "increase contrast" setting (GNOME's a11y "high-contrast"
// key, desktop_contrast.h), read afresh at each call: the dark and light
// appearances below are the high-contrast ones while it is on.
bool accessibilityDisplayShouldIncreaseContrast();
QString appearanceForDarkMode(bool dark);
QString darkAppearance();
QString lightAppearance();
QString printingAppearance();
// YES when the name contains "dark" in any letter case; NO for null.
bool isDarkAppearance(const QString& name);
bool isHighContrastAppearance(const QString& name);

// --- System colours (catalogue colours resolved from the application palette) ---
Color systemTextColor();                    // "textColor"
Color controlTextColor();                   // "controlTextColor"
Color selectedControlTextColor();           // "selectedControlTextColor"
Color alternateSelectedControlTextColor();  // "alternateSelectedControlTextColor"
Color windowBackgroundColor();              // "windowBackgroundColor"
Color controlAccentColor();                 // "controlAccentColor"
Color controlDarkShadowColor();             // "controlDarkShadowColor"
Color selectedContentBackgroundColor();     // "selectedContentBackgroundColor"
// The catalogue colour of that name in the "System" catalogue; invalid for
// names not known here.
Color namedSystemColor(const QString& catalog, const QString& name);

// --- Text colours for the light and dark appearance ----------------------------------
// Invalid when the colour has no device-RGB form.
Color lightTextColor(const Color& color, bool foreground);
Color darkTextColor(const Color& color, bool foreground);
inline Color lightTextBackgroundColor(const Color& c) { return lightTextColor(c, false); }
inline Color lightTextForegroundColor(const Color& c) { return lightTextColor(c, true); }
inline Color darkTextBackgroundColor(const Color& c) { return darkTextColor(c, false); }
inline Color darkTextForegroundColor(const Color& c) { return darkTextColor(c, true); }

// --- Images that follow the appearance ------------------------------------------------
// A new image tinted with calibrated white over the image's own pixels
// (source atop).
ImageRef imageTintedWithCalibratedWhite(const ImageRef& image, double white);
ImageRef imageTintedForDarkAppearance(const ImageRef& image);  // white 0.8
ImageRef imageTintedForDarkToolbar(const ImageRef& image);     // white 1.0
// Tinted for the dark appearance while it is in effect, else the image.
ImageRef AppleInterfaceImage(const ImageRef& image);
// Symbol images unchanged; tinted white while dark; else the image.
ImageRef AppleToolbarImage(const ImageRef& image);
// Tinted only when the dark appearance draws to the screen.
ImageRef contextAppleInterfaceImage(const ImageRef& image, bool drawingDarkOnScreen);
ImageRef cachedAppleInterfaceImageNamed(const QString& name);
ImageRef cachedAppleInterfaceImageNamed(const QString& name, const QSizeF& size);
ImageRef cachedAppleInterfaceImageNamed(const QString& name, const ImageBundle& bundle);

// Menu icons share one column 24 points wide: a narrower image is drawn into
// a new image 24 points wide and as high, at x = (24 − width) / 2, y = 0.
// Null and wider images pass unchanged.
inline constexpr double kMenuImageWidth = 24.0;
ImageRef menuImageWidenedToColumn(const ImageRef& image);
// Where the image lands inside the widened one (bottom-left coordinates).
QPointF menuImageOrigin(const QSizeF& imageSize);

// --- Colours in the defaults store ------------------------------------------------------
// Dictionaries keyed "colorSpace" plus the components of that space.
Color colorWithPersistentDictionary(const QVariantMap& dictionary);
// Empty for a colour that cannot be converted to calibrated RGB (a pattern)
// or an invalid one.
QVariantMap persistentDictionary(const Color& color);
// The stored colour, or the fallback when the key holds no dictionary or
// the dictionary yields no colour.
Color colorForKey(const QString& key, const Color& fallback,
                  services::Defaults& defaults = services::Defaults::standard());
// An invalid colour (or one without a dictionary) removes the key.
void setColor(const Color& color, const QString& key, services::Defaults& defaults = services::Defaults::standard());

// --- Fonts in the defaults store ------------------------------------------------------------
// The stored name: ".SFNSMono-Bold", ".SFNSMono-Regular" and ".SFNSText",
// ".SFNS-Regular", ".AppleSystemUIFont" are the system fonts; any other name is
// a family with an optional "-Bold", "-Italic" or "-BoldItalic" suffix.
std::optional<QFont> fontWithName(const QString& name, double size);
std::optional<QFont> fontWithNameKey(const QString& nameKey, double size,
                                     services::Defaults& defaults = services::Defaults::standard());
std::optional<QFont> fontWithNameKey(const QString& nameKey, const QString& sizeKey,
                                     services::Defaults& defaults = services::Defaults::standard());
// Never empty: the stored font, else the fallback, else the system font of
// the default size. A null size key keeps the default size.
QFont fontWithNameKey(const QString& nameKey, const QString& sizeKey, double defaultSize,
                      const std::optional<QFont>& fallback,
                      services::Defaults& defaults = services::Defaults::standard());
// The name under which a font is stored (see fontWithName).
QString persistentFontName(const QFont& font);
// A null font removes both keys.
void setFont(const std::optional<QFont>& font, const QString& nameKey, const QString& sizeKey,
             services::Defaults& defaults = services::Defaults::standard());

// --- Download folder -------------------------------------------------------------------------
// "DLDirectory" with "~" expanded, else the user's Downloads folder.
QString downloadDirectory(services::Defaults& defaults = services::Defaults::standard());
// Stores the path with the home folder abbreviated to "~". Nothing here is
// sandboxed, so no folder bookmark is kept: "DLDirectoryBookmark" is removed
// when the folder changes.
void setDownloadDirectory(const QString& path, services::Defaults& defaults = services::Defaults::standard());

}  // namespace orvix::ui
