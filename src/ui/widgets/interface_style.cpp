/*
 * Works out the colours, icons and fonts for the current light or dark interface, and turns
 * colours, fonts and the download folder into stored values and back. The functions keep no state
 * between calls: appearance, contrast and palette are asked for again at the time of use, so a
 * result held by a caller does not follow a later change. The storing half comes in pairs,
 * persistentDictionary with colorWithPersistentDictionary and persistentFontName with
 * fontWithName, which must agree on key names and spellings. A value that cannot be read back
 * gives an invalid Color or an empty optional, and the ForKey and NameKey functions that take a
 * fallback then put it in its place.
 */
#include "ui/widgets/interface_style.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <cmath>

#include "services/tilde_paths.h"
#include "text/paths.h"
#include "ui/widgets/desktop_contrast.h"
#include "ui/imaging/image_effects.h"
#include "ui/imaging/image_loading.h"

namespace orvix::ui {

bool equalStrings(const QString& a, const QString& b) {
  // Tested before the sizes, because a null QString has size 0 and would otherwise pass as equal
  // to an empty one.
  if (a.isNull() || b.isNull()) return false;
  if (a.size() != b.size()) return false;
  return a.isEmpty() || QStringView(a).compare(QStringView(b), Qt::CaseSensitive) == 0;
}

// --- Appearances -------------------------------------------------------------------

bool accessibilityDisplayShouldIncreaseContrast() { return desktopHighContrast(); }

QString darkAppearance() {
  return QString::fromLatin1(accessibilityDisplayShouldIncreaseContrast() ? NSAppearanceNameAccessibilityHighContrastDarkAqua
                                                                          : NSAppearanceNameDarkAqua);
}
QString lightAppearance() {
  return QString::fromLatin1(accessibilityDisplayShouldIncreaseContrast() ? NSAppearanceNameAccessibilityHighContrastAqua
                                                                          : NSAppearanceNameAqua);
}
QString appearanceForDarkMode(bool dark) { return dark ? darkAppearance() : lightAppearance(); }
// Stays the plain light appearance even while the desktop asks for high contrast, unlike
// lightAppearance.
QString printingAppearance() { return QString::fromLatin1(NSAppearanceNameAqua); }

bool isDarkAppearance(const QString& name) {
  return !name.isNull() && name.contains(QLatin1String("dark"), Qt::CaseInsensitive);
}

// Compares whole names case-sensitively, where isDarkAppearance accepts any name containing the
// word.
bool isHighContrastAppearance(const QString& name) {
  return equalStrings(name, QString::fromLatin1(NSAppearanceNameAccessibilityHighContrastAqua)) ||
         equalStrings(name, QString::fromLatin1(NSAppearanceNameAccessibilityHighContrastDarkAqua));
}

// --- System colours ----------------------------------------------------------------------

namespace {

// The palette colour of the running application; fixed light or dark values
// without one.
QColor paletteColor(QPalette::ColorGroup group, QPalette::ColorRole role, const QColor& light, const QColor& dark) {
  // QGuiApplication::palette() needs a GUI application; with a bare QCoreApplication, or no
  // application at all, the cast gives null and the fixed pair is used.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
    return colorsUseDarkInterfaceStyle() ? dark : light;
  return QGuiApplication::palette().color(group, role);
}

// Ignores the palette even when an application is running, so the result depends on the interface
// style alone.
QColor fixed(const QColor& light, const QColor& dark) { return colorsUseDarkInterfaceStyle() ? dark : light; }

}  // namespace

// The catalogue name travels with the value resolved now. persistentDictionary stores that name
// and not the value, so a saved system colour is resolved again when it is read.
Color systemTextColor() {
  return Color::catalog(u"textColor"_qs, paletteColor(QPalette::Active, QPalette::Text, Qt::black, Qt::white));
}
Color controlTextColor() {
  return Color::catalog(u"controlTextColor"_qs,
                        paletteColor(QPalette::Active, QPalette::ButtonText, Qt::black, Qt::white));
}
Color selectedControlTextColor() {
  return Color::catalog(u"selectedControlTextColor"_qs, fixed(Qt::black, Qt::white));
}
Color alternateSelectedControlTextColor() {
  return Color::catalog(u"alternateSelectedControlTextColor"_qs,
                        paletteColor(QPalette::Active, QPalette::HighlightedText, Qt::white, Qt::white));
}
Color windowBackgroundColor() {
  return Color::catalog(u"windowBackgroundColor"_qs,
                        paletteColor(QPalette::Active, QPalette::Window, QColor(236, 236, 236), QColor(50, 50, 50)));
}
Color controlAccentColor() {
  return Color::catalog(u"controlAccentColor"_qs,
                        paletteColor(QPalette::Active, QPalette::Highlight, QColor(0, 122, 255), QColor(10, 132, 255)));
}
Color controlDarkShadowColor() {
  return Color::catalog(u"controlDarkShadowColor"_qs, QColor(0, 0, 0));
}
// Takes the same palette role as controlAccentColor, so with a running application the two differ
// in name only; their fixed values differ.
Color selectedContentBackgroundColor() {
  return Color::catalog(u"selectedContentBackgroundColor"_qs,
                        paletteColor(QPalette::Active, QPalette::Highlight, QColor(0, 99, 225), QColor(0, 88, 208)));
}

Color namedSystemColor(const QString& catalog, const QString& name) {
  if (!equalStrings(catalog, u"System"_qs)) return Color();
  // Holds functions and not colours, so the static table stays valid when the palette changes: a
  // colour is made at the moment its name matches. A colour saved by catalogue name must be listed
  // here to be readable again.
  static const std::pair<const char*, Color (*)()> table[] = {
      {"textColor", systemTextColor},
      {"controlTextColor", controlTextColor},
      {"selectedControlTextColor", selectedControlTextColor},
      {"alternateSelectedControlTextColor", alternateSelectedControlTextColor},
      {"windowBackgroundColor", windowBackgroundColor},
      {"controlAccentColor", controlAccentColor},
      {"controlDarkShadowColor", controlDarkShadowColor},
      {"selectedContentBackgroundColor", selectedContentBackgroundColor},
      {"controlBackgroundColor", controlBackgroundColor},
      {"secondaryLabelColor", secondaryLabelColor},
  };
  for (const auto& [key, make] : table)
    if (name == QLatin1String(key)) return make();
  return Color();
}

// --- Text colours ---------------------------------------------------------------------------

namespace {

// Colour channels on the 0 to 255 scale. The zero defaults matter: darkTextColor leaves them in
// place to stand for black.
struct Bytes {
  long r = 0, g = 0, b = 0;
  // Both red and blue are measured against green, so they may lie up to 10 apart: 105, 100, 95
  // still counts as grey, while 106, 100, 100 does not.
  bool grey() const { return std::labs(r - g) <= 5 && std::labs(b - g) <= 5; }
};

Bytes bytesOf(const Color& rgb) {
  return Bytes{std::lround(rgb.component(0) * 255), std::lround(rgb.component(1) * 255),
               std::lround(rgb.component(2) * 255)};
}

// Mirrors each channel: 40 becomes 215. The result is opaque whatever alpha the source colour had.
Color inverseGrey(const Bytes& v) {
  return Color::deviceRGB(1 - v.r / 255.0, 1 - v.g / 255.0, 1 - v.b / 255.0, 1.0);
}

// The device-RGB colour with saturation and brightness scaled (each capped at 1).
Color scaledHSB(const Color& rgb, double saturationFactor, double brightnessFactor) {
  // Components outside 0 to 1 are clamped so that QColor receives an ordinary RGB colour.
  const QColor q = QColor::fromRgbF(float(std::clamp(rgb.component(0), 0.0, 1.0)),
                                    float(std::clamp(rgb.component(1), 0.0, 1.0)),
                                    float(std::clamp(rgb.component(2), 0.0, 1.0)));
  // QColor reports hue -1 when the channels are equal. Zero serves as well, since the saturation
  // is then 0 and the hue has no effect.
  const double hue = std::max(0.0, double(q.hsvHueF()));
  const double saturation = std::min(1.0, q.hsvSaturationF() * saturationFactor);
  const double brightness = std::min(1.0, q.valueF() * brightnessFactor);
  const QColor out = QColor::fromHsvF(float(hue), float(saturation), float(brightness));
  return Color::deviceRGB(out.redF(), out.greenF(), out.blueF(), rgb.alpha());
}

}  // namespace

// Greys are inverted and other colours keep their hue, getting darker as text and lighter as
// background. The factors mirror those of darkTextColor, so going there and back restores a colour
// except for rounding, capping at 1 and, for backgrounds, the lost alpha.
Color lightTextColor(const Color& color, bool foreground) {
  const Color rgb = color.deviceRGBColor();
  if (!rgb.isValid()) return Color();
  const Bytes v = bytesOf(rgb);
  if (v.grey()) {
    // White text becomes the named text colour instead of a fixed black, so it can follow the
    // palette. Other greys are mirrored, for example 205 to 50.
    if (foreground) return color.isRGBAEqualToColor(whiteColor()) ? systemTextColor() : inverseGrey(v);
    // Red stands for the whole grey, as the other channels are within 10 of it. Values from 0 to 5
    // become the standard control background instead of a near-white.
    return v.r > 5 ? inverseGrey(v) : controlBackgroundColor();
  }
  // Saturation 0.6 and brightness 1.0 become 0.75 and 0.8, a stronger and darker colour. Alpha is
  // kept.
  if (foreground) return scaledHSB(rgb, 1.25, 1 / 1.25);
  // Doubles the channels, so 40, 60, 100 becomes 80, 120, 200, and makes the result opaque.
  return Color::deviceRGB(2 * v.r / 255.0, 2 * v.g / 255.0, 2 * v.b / 255.0, 1.0);
}

Color darkTextColor(const Color& color, bool foreground) {
  Color rgb;
  Bytes v;
  // For the control text colour no conversion takes place: the bytes stay zero, count as grey and
  // are inverted to white, whatever the palette currently gives for that colour.
  if (color != controlTextColor()) {
    rgb = color.deviceRGBColor();
    if (!rgb.isValid()) return Color();
    v = bytesOf(rgb);
  }
  if (v.grey()) {
    // The palette's text colour may already be light in a dark interface, and inverting it would
    // make it dark, so it goes straight to white.
    if (foreground) return color == systemTextColor() ? whiteColor() : inverseGrey(v);
    // The counterpart of the near-black case in lightTextColor: 249 is mirrored to 6, while 250
    // and above become the standard control background.
    return v.r < 250 ? inverseGrey(v) : controlBackgroundColor();
  }
  if (!rgb.isValid()) return Color();
  // Saturation 0.5 and brightness 0.6 become 0.4 and 0.75. A brightness above 0.8 would pass 1 and
  // is capped there.
  if (foreground) return scaledHSB(rgb, 1 / 1.25, 1.25);
  return Color::deviceRGB(0.5 * v.r / 255.0, 0.5 * v.g / 255.0, 0.5 * v.b / 255.0, 1.0);
}

// --- Images ---------------------------------------------------------------------------------

ImageRef imageTintedWithCalibratedWhite(const ImageRef& image, double white) {
  if (!image) return nullptr;
  const QColor tint = Color::calibratedWhite(white, 1.0).toQColor();
  // The tint is opaque, so source atop replaces the image's colours completely and keeps its
  // alpha. The icon survives as a one-colour silhouette with its soft edges intact.
  return tintedImageWithColor(image, tint, CompositingOperation::SourceAtop);
}

ImageRef imageTintedForDarkAppearance(const ImageRef& image) { return imageTintedWithCalibratedWhite(image, 0.8); }
ImageRef imageTintedForDarkToolbar(const ImageRef& image) { return imageTintedWithCalibratedWhite(image, 1.0); }

// In the light interface the reference passed in comes back, not a copy, so changing the result
// would change the caller's image too.
ImageRef AppleInterfaceImage(const ImageRef& image) {
  return colorsUseDarkInterfaceStyle() ? imageTintedForDarkAppearance(image) : image;
}

ImageRef AppleToolbarImage(const ImageRef& image) {
  if (!image || image->isSymbolImage()) return image;
  return colorsUseDarkInterfaceStyle() ? imageTintedForDarkToolbar(image) : image;
}

// The caller decides here instead of colorsUseDarkInterfaceStyle, so one and the same icon can be
// tinted for the screen and left alone for another target, even while the interface is dark.
ImageRef contextAppleInterfaceImage(const ImageRef& image, bool drawingDarkOnScreen) {
  return drawingDarkOnScreen ? imageTintedForDarkAppearance(image) : image;
}

// The lookup goes through cachedImageNamed, but the tinted result is not kept: while the interface
// is dark, each call tints again. The other overloads work the same way.
ImageRef cachedAppleInterfaceImageNamed(const QString& name) {
  ImageRef image = cachedImageNamed(name);
  return image ? AppleInterfaceImage(image) : nullptr;
}

ImageRef cachedAppleInterfaceImageNamed(const QString& name, const QSizeF& size) {
  ImageRef image = cachedImageNamed(name, size);
  return image ? AppleInterfaceImage(image) : nullptr;
}

ImageRef cachedAppleInterfaceImageNamed(const QString& name, const ImageBundle& bundle) {
  ImageRef image = cachedImageNamedInBundle(name, bundle);
  return image ? AppleInterfaceImage(image) : nullptr;
}

// A 16 point wide image gets x = 4. A width above 24 would give a negative x, which
// menuImageWidenedToColumn avoids by returning such images early.
QPointF menuImageOrigin(const QSizeF& imageSize) { return QPointF((kMenuImageWidth - imageSize.width()) / 2, 0); }

ImageRef menuImageWidenedToColumn(const ImageRef& image) {
  if (!image || image->size().width() >= kMenuImageWidth) return image;
  const QSizeF size(kMenuImageWidth, image->size().height());
  // Without a height the canvas would have no pixels to draw on.
  if (size.height() <= 0) return image;
  // Render at the image's own pixel density so that sharp icons stay sharp.
  const double density = std::max(1.0, std::ceil(image->pixelSize().width() / std::max(1.0, image->size().width())));
  // Canvas pixels are points times density. A 16 by 16 point icon with 32 pixels across has
  // density 2 and gets a canvas of 48 by 32; rounding up keeps a fractional last row.
  QImage canvas(QSize(int(std::ceil(size.width() * density)), int(std::ceil(size.height() * density))),
                QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels, so the margins beside the icon would show garbage
  // without this.
  canvas.fill(Qt::transparent);
  {
    // The painter lives in its own block so that painting has ended before the canvas is handed to
    // withQImage.
    QPainter painter(&canvas);
    // From here on coordinates are in points, which lets menuImageOrigin be used unchanged.
    painter.scale(density, density);
    // Equal heights: the bottom-left origin y = 0 is also the top.
    const QPointF origin = menuImageOrigin(image->size());
    image->drawInRect(painter, QRectF(origin, image->size()));
  }
  ImageRef widened = Image::withQImage(canvas);
  if (!widened) return image;
  // The canvas is measured in pixels, so the size in points is set explicitly, here and on the
  // representations below. In the example the result measures 24 by 16, not 48 by 32.
  widened->setSize(size);
  widened->setName(image->name());
  for (const auto& rep : widened->representations()) rep->setSize(size);
  return widened;
}

// --- Colours in the defaults store ----------------------------------------------------------

namespace {

// These names are the stored format, shared by the writer and the reader below. Changing one makes
// colours already saved under it unreadable, and colorForKey then answers with its fallback.
const QString kColorSpace = u"colorSpace"_qs;
const QString kCalibratedRGB = u"NSCalibratedRGBColorSpace"_qs;
const QString kDeviceRGB = u"NSDeviceRGBColorSpace"_qs;
const QString kCalibratedWhite = u"NSCalibratedWhiteColorSpace"_qs;
const QString kDeviceWhite = u"NSDeviceWhiteColorSpace"_qs;
const QString kDeviceCMYK = u"NSDeviceCMYKColorSpace"_qs;
const QString kNamed = u"NSNamedColorSpace"_qs;

// A missing, non-numeric, infinite or NaN entry counts as 0, so a dictionary without "alpha"
// yields a fully transparent colour. Text that holds a number is converted.
double number(const QVariantMap& map, const char* key) {
  const QVariant v = map.value(QString::fromLatin1(key));
  bool ok = false;
  const double d = v.toDouble(&ok);
  return ok && std::isfinite(d) ? d : 0.0;
}

}  // namespace

Color colorWithPersistentDictionary(const QVariantMap& dictionary) {
  const QVariant spaceValue = dictionary.value(kColorSpace);
  // Checks the stored type itself, since toString() would also turn numbers and other values into
  // text.
  if (spaceValue.typeId() != QMetaType::QString) return Color();
  const QString space = spaceValue.toString();
  if (equalStrings(space, kCalibratedRGB) || equalStrings(space, kDeviceRGB)) {
    const double r = number(dictionary, "red"), g = number(dictionary, "green"), b = number(dictionary, "blue"),
                 a = number(dictionary, "alpha");
    return equalStrings(space, kCalibratedRGB) ? Color::calibratedRGB(r, g, b, a) : Color::deviceRGB(r, g, b, a);
  }
  if (equalStrings(space, kCalibratedWhite) || equalStrings(space, kDeviceWhite)) {
    const double w = number(dictionary, "white"), a = number(dictionary, "alpha");
    return equalStrings(space, kCalibratedWhite) ? Color::calibratedWhite(w, a) : Color::deviceWhite(w, a);
  }
  if (equalStrings(space, kDeviceCMYK))
    return Color::deviceCMYK(number(dictionary, "cyan"), number(dictionary, "magenta"), number(dictionary, "yellow"),
                             number(dictionary, "black"), number(dictionary, "alpha"));
  if (equalStrings(space, kNamed)) {
    const QString catalog = dictionary.value(u"catalog"_qs).toString();
    const QString name = dictionary.value(u"color"_qs).toString();
    if (catalog.isEmpty() || name.isEmpty()) return Color();
    // Resolved against the current palette, not the one in force when the colour was saved. A
    // catalogue other than "System" or an unlisted name gives an invalid colour.
    return namedSystemColor(catalog, name);
  }
  return Color();
}

// White, CMYK and catalogue colours are written in their own form and return early. The rest end
// up as RGB, either directly or through a conversion.
QVariantMap persistentDictionary(const Color& color) {
  QVariantMap d;
  if (!color.isValid()) return d;
  switch (color.colorSpace()) {
    case ColorSpace::CalibratedWhite:
    case ColorSpace::DeviceWhite:
      d[kColorSpace] = color.colorSpace() == ColorSpace::CalibratedWhite ? kCalibratedWhite : kDeviceWhite;
      d[u"white"_qs] = color.component(0);
      d[u"alpha"_qs] = color.alpha();
      return d;
    case ColorSpace::DeviceCMYK:
      d[kColorSpace] = kDeviceCMYK;
      d[u"cyan"_qs] = color.component(0);
      d[u"magenta"_qs] = color.component(1);
      d[u"yellow"_qs] = color.component(2);
      d[u"black"_qs] = color.component(3);
      d[u"alpha"_qs] = color.alpha();
      return d;
    // Just the name is kept, without components, so a saved system colour goes on following the
    // palette.
    case ColorSpace::Catalog:
      d[kColorSpace] = kNamed;
      d[u"catalog"_qs] = u"System"_qs;
      d[u"color"_qs] = color.catalogName();
      return d;
    default:
      break;
  }
  Color rgb = color;
  // Anything that is not device RGB is labelled calibrated, which fits the conversion below, as
  // that produces calibrated RGB.
  QString space = color.colorSpace() == ColorSpace::DeviceRGB ? kDeviceRGB : kCalibratedRGB;
  if (color.colorSpace() != ColorSpace::DeviceRGB && color.colorSpace() != ColorSpace::CalibratedRGB) {
    rgb = color.calibratedRGBColor();
    // A colour without RGB components (a pattern) has nothing to keep.
    if (!rgb.isValid()) return QVariantMap();
  }
  d[kColorSpace] = space;
  d[u"red"_qs] = rgb.component(0);
  d[u"green"_qs] = rgb.component(1);
  d[u"blue"_qs] = rgb.component(2);
  d[u"alpha"_qs] = rgb.alpha();
  return d;
}

Color colorForKey(const QString& key, const Color& fallback, services::Defaults& defaults) {
  const QVariant value = defaults.objectForKey(key);
  // A value that is not a dictionary (hand-edited or written by another
  // program) reads like a missing one.
  if (value.typeId() != QMetaType::QVariantMap) return fallback;
  const Color color = colorWithPersistentDictionary(value.toMap());
  // Also covers a dictionary with an unknown colour space or system colour name.
  return color.isValid() ? color : fallback;
}

void setColor(const Color& color, const QString& key, services::Defaults& defaults) {
  const QVariantMap dictionary = persistentDictionary(color);
  // Removing the key, instead of leaving it alone, keeps the previous colour from reappearing: the
  // next colorForKey gives its fallback.
  if (dictionary.isEmpty()) {
    defaults.removeObjectForKey(key);
    return;
  }
  defaults.setValue(dictionary, key);
}

// --- Fonts ------------------------------------------------------------------------------------

namespace {

// Relies on QFontDatabase and so needs a running QGuiApplication, unlike the palette colours
// above. A size of 0 or less keeps the size the desktop has set.
QFont generalSystemFont(double size) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (size > 0) font.setPointSizeF(size);
  return font;
}

QFont monospacedSystemFont(double size, bool bold) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (size > 0) font.setPointSizeF(size);
  font.setBold(bold);
  return font;
}

bool familyInstalled(const QString& family) {
  return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

}  // namespace

std::optional<QFont> fontWithName(const QString& name, double size) {
  if (name.isNull()) return std::nullopt;
  if (name == u".SFNSMono-Bold") return monospacedSystemFont(size, true);
  if (name == u".SFNSMono-Regular") return monospacedSystemFont(size, false);
  if (name == u".SFNSText" || name == u".SFNS-Regular" || name == u".AppleSystemUIFont")
    return generalSystemFont(size);
  QString family = name;
  bool bold = false, italic = false;
  // The full name is tried first, so a family whose own name ends in something like "-Bold" is
  // found as it is and not split.
  if (!familyInstalled(family)) {
    // The order is free, because the hyphen keeps the suffixes apart: "-BoldItalic" does not end
    // in "-Italic".
    static const std::pair<const char*, std::pair<bool, bool>> suffixes[] = {
        {"-BoldItalic", {true, true}}, {"-Bold", {true, false}}, {"-Italic", {false, true}}, {"-Regular", {false, false}}};
    bool matched = false;
    for (const auto& [suffix, style] : suffixes) {
      // The suffix counts only if the remaining family is installed: "Serif-Bold" becomes family
      // "Serif" in bold when "Serif" exists.
      if (name.endsWith(QLatin1String(suffix)) && familyInstalled(name.chopped(int(strlen(suffix))))) {
        family = name.chopped(int(strlen(suffix)));
        bold = style.first;
        italic = style.second;
        matched = true;
        break;
      }
    }
    // QFont would silently substitute another family for an unknown one; an empty result lets the
    // caller choose its own fallback.
    if (!matched) return std::nullopt;
  }
  QFont font(family);
  if (size > 0) font.setPointSizeF(size);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

std::optional<QFont> fontWithNameKey(const QString& nameKey, double size, services::Defaults& defaults) {
  return fontWithName(defaults.stringForKey(nameKey), size);
}

std::optional<QFont> fontWithNameKey(const QString& nameKey, const QString& sizeKey, services::Defaults& defaults) {
  // Size 0 means no stored size, and fontWithName then leaves the font's default size in place.
  return fontWithNameKey(nameKey, sizeKey.isNull() ? 0.0 : double(defaults.floatForKey(sizeKey, 0.0f)), defaults);
}

QFont fontWithNameKey(const QString& nameKey, const QString& sizeKey, double defaultSize,
                      const std::optional<QFont>& fallback, services::Defaults& defaults) {
  double size = defaultSize;
  if (!sizeKey.isNull()) size = defaults.floatForKey(sizeKey, float(defaultSize));
  if (std::optional<QFont> font = fontWithNameKey(nameKey, size, defaults)) return *font;
  if (fallback) return *fallback;
  // Uses the default size, not the stored one, because the stored size belonged to a font that
  // could not be found. The fallback above likewise keeps its own size.
  return generalSystemFont(defaultSize);
}

// Writes names that fontWithName can parse. System fonts get symbolic names, so that after a
// change of the desktop font the stored choice follows it.
QString persistentFontName(const QFont& font) {
  const QFont fixedFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Checked first, so if the fixed and general fonts share a family the monospaced name wins.
  // Italic is not recorded for this family.
  if (font.family() == fixedFont.family()) return font.bold() ? u".SFNSMono-Bold"_qs : u".SFNSMono-Regular"_qs;
  const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // The symbolic name has no room for a style, so a bold or italic general font is stored by
  // family and suffix below.
  if (font.family() == general.family() && !font.bold() && !font.italic()) return u".AppleSystemUIFont"_qs;
  QString name = font.family();
  if (font.bold() && font.italic()) name += u"-BoldItalic";
  else if (font.bold()) name += u"-Bold";
  else if (font.italic()) name += u"-Italic";
  return name;
}

void setFont(const std::optional<QFont>& font, const QString& nameKey, const QString& sizeKey,
             services::Defaults& defaults) {
  if (!font) {
    defaults.removeObjectForKey(nameKey);
    defaults.removeObjectForKey(sizeKey);
    return;
  }
  defaults.setString(persistentFontName(*font), nameKey);
  // Narrowed to float because the size is read back with floatForKey. A font sized in pixels
  // reports -1 here, which the size checks on reading treat as no size.
  defaults.setDouble(double(float(font->pointSizeF())), sizeKey);
}

// --- Download folder ----------------------------------------------------------------------------

namespace {

QString abbreviateTilde(const QString& path) {
  const QString home = text::homeDirectory();
  // With the root as home, abbreviating would say nothing useful, so the path stays as it is.
  if (home.isEmpty() || home == u"/") return path;
  if (path == home) return u"~"_qs;
  // The added slash makes the match end at a folder boundary: with home "/home/ann",
  // "/home/ann/files" becomes "~/files" and "/home/anna" stays whole.
  if (path.startsWith(home + u'/')) return u"~"_qs + path.mid(home.size());
  return path;
}

}  // namespace

QString downloadDirectory(services::Defaults& defaults) {
  const QString stored = defaults.stringForKey(u"DLDirectory"_qs);
  // An empty stored path counts as none, so setting an empty path leads back to the Downloads
  // folder.
  if (stored.isEmpty()) return text::downloadsDirectory();
  return services::expandTildeInPath(stored);
}

void setDownloadDirectory(const QString& path, services::Defaults& defaults) {
  // Must be read before the new value is written. Comparing expanded paths means that a different
  // spelling of the same folder, "~/files" against its full path, leaves the bookmark key alone.
  const QString before = downloadDirectory(defaults);
  defaults.setString(abbreviateTilde(path), u"DLDirectory"_qs);
  if (downloadDirectory(defaults) != before) defaults.removeObjectForKey(u"DLDirectoryBookmark"_qs);
}

}  // namespace orvix::ui
