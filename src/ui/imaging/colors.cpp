/*
 * Implements the colour value type, its conversions and the shared named colours. Cross-space work
 * goes through calibratedRGBColor, which yields plain RGB numbers or an invalid colour;
 * comparisons, formatting and brightness tests build on that and check validity before reading
 * components. Named colours are built on request from fixed numbers, or resolved through
 * systemColor, which asks an installed provider, then the application palette, then constants. The
 * providers and the text highlight live in one mutex-guarded state object, and provider callbacks
 * run after the lock is released.
 */
#include "ui/imaging/colors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <atomic>
#include <cmath>
#include <mutex>

#include "ui/imaging/image_geometry.h"

namespace orvix::ui {
namespace {

// The weights add up to 1, so a grey keeps its level. A half-strength blue (0, 0, 0.5) gives
// 0.057, which is why textColor puts white text on it.
double luminance(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// Settings shared by the whole process. Each access to the three values takes the mutex first; it
// is not recursive, so no function may call another locking one while holding it.
struct ColorState {
  std::mutex mutex;
  std::function<bool()> darkProvider;
  std::function<std::optional<QColor>(SystemColor, bool)> systemProvider;
  std::optional<Color> textHighlight;
};

// A function-local static is built on first use and its initialisation is thread-safe, so the
// setters work even when called from another file's static initialiser.
ColorState& state() {
  static ColorState instance;
  return instance;
}

// A single independent flag, so an atomic is enough and the mutex in ColorState is not involved.
std::atomic<bool> linksUnderlined{true};

// Resolves a system colour in three stages, each reached only if the one before gives no answer.
// The index tells the two alternating row colours apart: 0 is the first row, 1 the second. The
// other colours ignore it once the provider has been passed by.
QColor systemColor(SystemColor which, bool dark, int index = 0) {
  std::function<std::optional<QColor>(SystemColor, bool)> provider;
  {
    // The provider is copied under the lock and called after it is released. Calling it while
    // locked would deadlock as soon as it used one of the setters or getters here.
    std::lock_guard lock(state().mutex);
    provider = state().systemProvider;
  }
  // The provider's signature carries no index, so it can only speak for index 0. The second row
  // colour goes straight to the palette or the constants.
  if (provider && index == 0) {
    if (std::optional<QColor> answer = provider(which, dark)) return *answer;
  }
  // The palette belongs to the GUI application. With no application object, or with a plain
  // QCoreApplication, the cast gives null and the fixed values below are used. The palette route
  // does not look at the dark argument.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    const QPalette palette = QGuiApplication::palette();
    switch (which) {
      case SystemColor::SecondaryLabel: return palette.color(QPalette::PlaceholderText);
      case SystemColor::ControlBackground: return palette.color(QPalette::Base);
      case SystemColor::AlternatingRow:
        return palette.color(index == 0 ? QPalette::Base : QPalette::AlternateBase);
    }
  }
  switch (which) {
    case SystemColor::SecondaryLabel: return dark ? QColor::fromRgbF(1, 1, 1, 0.55f) : QColor::fromRgbF(0, 0, 0, 0.5f);
    case SystemColor::ControlBackground: return dark ? QColor::fromRgbF(0.118f, 0.118f, 0.118f) : QColor(Qt::white);
    case SystemColor::AlternatingRow: return index == 0 ? QColor(Qt::white) : QColor::fromRgbF(0.929f, 0.953f, 0.996f);
  }
  return QColor();
}

}  // namespace

// --- Color -----------------------------------------------------------------------

Color Color::deviceRGB(double r, double g, double b, double a) {
  // Components are stored as given, without clamping; toQColor and htmlColor limit the range when
  // they produce output. Setting valid_ is what separates a colour from the default "no colour".
  Color c;
  c.valid_ = true;
  c.space_ = ColorSpace::DeviceRGB;
  c.components_[0] = r;
  c.components_[1] = g;
  c.components_[2] = b;
  c.alpha_ = a;
  return c;
}

Color Color::calibratedRGB(double r, double g, double b, double a) {
  // Only the tag differs from device RGB. The tag still matters: operator== compares it, and
  // invertedColor chooses its branch by it.
  Color c = deviceRGB(r, g, b, a);
  c.space_ = ColorSpace::CalibratedRGB;
  return c;
}

Color Color::sRGB(double r, double g, double b, double a) {
  Color c = deviceRGB(r, g, b, a);
  c.space_ = ColorSpace::SRGB;
  return c;
}

Color Color::deviceWhite(double white, double a) {
  // Only the first component is used for white. The rest keep their zeros, so the defaulted
  // operator== does not see stray values in unused slots.
  Color c;
  c.valid_ = true;
  c.space_ = ColorSpace::DeviceWhite;
  c.components_[0] = white;
  c.alpha_ = a;
  return c;
}

Color Color::calibratedWhite(double white, double a) {
  Color c = deviceWhite(white, a);
  c.space_ = ColorSpace::CalibratedWhite;
  return c;
}

Color Color::deviceCMYK(double cyan, double magenta, double yellow, double black, double a) {
  Color c;
  c.valid_ = true;
  c.space_ = ColorSpace::DeviceCMYK;
  c.components_[0] = cyan;
  c.components_[1] = magenta;
  c.components_[2] = yellow;
  c.components_[3] = black;
  c.alpha_ = a;
  return c;
}

Color Color::pattern() {
  Color c;
  c.valid_ = true;
  c.space_ = ColorSpace::Pattern;
  return c;
}

Color Color::catalog(const QString& name, const QColor& resolved) {
  // The RGB numbers are fixed at this moment. A catalog colour that is kept does not follow a
  // later change of appearance or palette; ask the named function again for that.
  Color c = deviceRGB(resolved.redF(), resolved.greenF(), resolved.blueF(), resolved.alphaF());
  c.space_ = ColorSpace::Catalog;
  c.name_ = name;
  return c;
}

Color Color::fromQColor(const QColor& color) {
  if (!color.isValid()) return Color();
  // CMYK input keeps its four components instead of being flattened to RGB. Other valid specs are
  // read through the RGB accessors.
  if (color.spec() == QColor::Cmyk)
    return deviceCMYK(color.cyanF(), color.magentaF(), color.yellowF(), color.blackF(), color.alphaF());
  return deviceRGB(color.redF(), color.greenF(), color.blueF(), color.alphaF());
}

QColor Color::toQColor() const {
  // Invalid and pattern colours have no RGB form and come back as an invalid QColor.
  const Color rgb = calibratedRGBColor();
  if (!rgb.valid_) return QColor();
  auto unit = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
  return QColor::fromRgbF(unit(rgb.components_[0]), unit(rgb.components_[1]), unit(rgb.components_[2]), unit(alpha_));
}

// The central conversion: the other converters and the comparisons rely on it. RGB-like spaces
// just change tag, white is repeated in three channels, and alpha is carried over.
Color Color::calibratedRGBColor() const {
  if (!valid_) return Color();
  switch (space_) {
    case ColorSpace::DeviceRGB:
    case ColorSpace::CalibratedRGB:
    case ColorSpace::SRGB:
    case ColorSpace::Catalog:
      return calibratedRGB(components_[0], components_[1], components_[2], alpha_);
    case ColorSpace::DeviceWhite:
    case ColorSpace::CalibratedWhite:
      return calibratedRGB(components_[0], components_[0], components_[0], alpha_);
    case ColorSpace::DeviceCMYK: {
      // Black scales what the inks leave over. CMYK (1, 0, 0.5, 0.25) has k = 0.75 and becomes RGB
      // (0, 0.75, 0.375); full black gives k = 0 and so RGB 0 whatever the inks are.
      const double k = 1.0 - components_[3];
      return calibratedRGB((1.0 - components_[0]) * k, (1.0 - components_[1]) * k, (1.0 - components_[2]) * k,
                           alpha_);
    }
    case ColorSpace::Pattern: return Color();
  }
  return Color();
}

Color Color::deviceRGBColor() const {
  Color c = calibratedRGBColor();
  // An invalid result is left untouched, so that it still compares equal to Color().
  if (c.valid_) c.space_ = ColorSpace::DeviceRGB;
  return c;
}

Color Color::sRGBColor() const {
  Color c = calibratedRGBColor();
  if (c.valid_) c.space_ = ColorSpace::SRGB;
  return c;
}

Color Color::RGBColor() const {
  if (valid_ && (space_ == ColorSpace::DeviceRGB || space_ == ColorSpace::CalibratedRGB)) return *this;
  return calibratedRGBColor();
}

Color Color::calibratedWhiteColor() const {
  if (!valid_) return Color();
  // White input skips the luminance sum, so its value passes through without rounding.
  if (space_ == ColorSpace::DeviceWhite || space_ == ColorSpace::CalibratedWhite)
    return calibratedWhite(components_[0], alpha_);
  const Color rgb = calibratedRGBColor();
  if (!rgb.valid_) return Color();
  return calibratedWhite(luminance(rgb.components_[0], rgb.components_[1], rgb.components_[2]), alpha_);
}

Color Color::invertedColor() const {
  if (!valid_) return Color();
  switch (space_) {
    case ColorSpace::DeviceRGB:
      return deviceRGB(1 - components_[0], 1 - components_[1], 1 - components_[2], alpha_);
    case ColorSpace::CalibratedRGB:
      return calibratedRGB(1 - components_[0], 1 - components_[1], 1 - components_[2], alpha_);
    case ColorSpace::DeviceWhite: return deviceWhite(1 - components_[0], alpha_);
    case ColorSpace::CalibratedWhite: return calibratedWhite(1 - components_[0], alpha_);
    case ColorSpace::DeviceCMYK:
      return deviceCMYK(1 - components_[0], 1 - components_[1], 1 - components_[2], 1 - components_[3], alpha_);
    // sRGB, pattern and catalog colours end here, so a named system colour has to be converted,
    // for example with deviceRGBColor, before it can be inverted.
    default: return Color();
  }
}

QString Color::htmlColor() const {
  const Color rgb = deviceRGBColor();
  if (!rgb.valid_) return QString();
  // Adding 0.5 before truncation rounds to nearest: 0.5 gives 128.0, hence "80". The clamp keeps
  // each channel at two digits; alpha is dropped.
  auto byte = [](double v) { return std::clamp(int(v * 255.0 + 0.5), 0, 255); };
  return QString::asprintf("#%02x%02x%02x", byte(rgb.components_[0]), byte(rgb.components_[1]),
                           byte(rgb.components_[2]));
}

bool Color::isHtmlHighlightColor() const {
  const Color rgb = deviceRGBColor();
  if (!rgb.valid_) return false;
  // Greys are judged on the 0 to 255 scale, so differences too small to show do not count: 0.501
  // and 0.502 both round to 128.
  const double r = std::nearbyint(rgb.components_[0] * 255.0);
  const double g = std::nearbyint(rgb.components_[1] * 255.0);
  const double b = std::nearbyint(rgb.components_[2] * 255.0);
  return !(r == g && g == b);
}

Color Color::textColor() const {
  const Color white = calibratedWhiteColor();
  // A level of exactly 0.5 gets white text, as does a colour without a white equivalent, such as a
  // pattern.
  return white.valid_ && white.components_[0] > 0.5 ? blackColor() : whiteColor();
}

Color Color::textColorUsingFillColor(const Color& fill) const {
  if (!fill.valid_) return *this;
  const Color fillWhite = fill.calibratedWhiteColor(), ownWhite = calibratedWhiteColor();
  if (!fillWhite.valid_ || !ownWhite.valid_) return *this;
  // The own colour is kept when its brightness is at least 0.5 away from the fill. White 0.6 on a
  // white fill is only 0.4 away, so it is replaced, here by black because the fill is bright.
  if (std::abs(fillWhite.components_[0] - ownWhite.components_[0]) >= 0.5) return *this;
  return fillWhite.components_[0] > 0.5 ? blackColor() : whiteColor();
}

bool Color::isAlmostWhite() const {
  const Color c = calibratedRGBColor();
  // Each channel must pass by itself: (0.98, 0.96, 0.99) fails although its mean is above 0.97.
  return c.valid_ && c.components_[0] >= 0.97 && c.components_[1] >= 0.97 && c.components_[2] >= 0.97;
}

bool Color::isAlmostBlack() const {
  const Color c = calibratedRGBColor();
  return c.valid_ && c.components_[0] <= 0.03 && c.components_[1] <= 0.03 && c.components_[2] <= 0.03;
}

double Color::grayComponent() const {
  const Color c = calibratedRGBColor();
  return c.valid_ ? (c.components_[0] + c.components_[1] + c.components_[2]) / 3 : 0.0;
}

// Compares exact doubles after conversion, ignoring alpha and colour space. A colour without an
// RGB form equals nothing here, so a pattern differs even from itself, unlike with operator==.
bool Color::isRGBEqualToColor(const Color& other) const {
  if (!other.valid_) return false;
  const Color a = calibratedRGBColor(), b = other.calibratedRGBColor();
  return a.valid_ && b.valid_ && a.components_[0] == b.components_[0] && a.components_[1] == b.components_[1] &&
         a.components_[2] == b.components_[2];
}

bool Color::isRGBAEqualToColor(const Color& other) const {
  return isRGBEqualToColor(other) && alpha_ == other.alpha_;
}

double Color::analogyToColor(const Color& other) const {
  if (!other.valid_) return 0.0;
  const Color a = calibratedRGBColor(), b = other.calibratedRGBColor();
  // 0.0 also serves as the answer for colours that cannot be compared, so it is not
  // distinguishable from black against white.
  if (!a.valid_ || !b.valid_) return 0.0;
  return 1.0 - (0.299 * std::abs(a.components_[0] - b.components_[0]) +
                0.587 * std::abs(a.components_[1] - b.components_[1]) +
                0.114 * std::abs(a.components_[2] - b.components_[2]));
}

void Color::drawPixelThickLine(QPainter& painter, const QRectF& rect, const PixelLine& pixelLine) const {
  // A Qt painter is top-down, like a flipped view.
  const QLineF line = pixelThickLine(rect, pixelLine, true);
  // Saving and restoring keeps the caller's pen unchanged.
  painter.save();
  QPen pen(toQColor());
  pen.setWidth(0);  // cosmetic: the thinnest line the device draws
  painter.setPen(pen);
  painter.drawLine(line);
  painter.restore();
}

// --- Hooks and named colours ----------------------------------------------------------

void setDarkInterfaceStyleProvider(std::function<bool()> provider) {
  std::lock_guard lock(state().mutex);
  state().darkProvider = std::move(provider);
}

bool colorsUseDarkInterfaceStyle() {
  std::function<bool()> provider;
  {
    std::lock_guard lock(state().mutex);
    provider = state().darkProvider;
  }
  // The provider is called on a copy outside the lock, as in systemColor, on each request; the
  // result is not cached. Passing nullptr to the setter brings back the light answer.
  return provider ? provider() : false;
}

void setSystemColorProvider(std::function<std::optional<QColor>(SystemColor, bool)> provider) {
  std::lock_guard lock(state().mutex);
  state().systemProvider = std::move(provider);
}

Color blackColor() { return Color::calibratedWhite(0.0); }
Color whiteColor() { return Color::calibratedWhite(1.0); }
Color blueColor() { return Color::calibratedRGB(0, 0, 1); }
Color yellowColor() { return Color::calibratedRGB(1, 1, 0); }
Color greenColor() { return Color::calibratedRGB(0, 1, 0); }

Color secondaryLabelColor() {
  return Color::catalog("secondaryLabelColor", systemColor(SystemColor::SecondaryLabel, colorsUseDarkInterfaceStyle()));
}

Color controlBackgroundColor() {
  return Color::catalog("controlBackgroundColor",
                        systemColor(SystemColor::ControlBackground, colorsUseDarkInterfaceStyle()));
}

Color infoLinkColor() { return secondaryLabelColor(); }
Color infoLabelColor() { return secondaryLabelColor(); }

Color stripeColor() {
  // The static is filled once, so the palette and appearance at the first call decide the stripe
  // for good. Calling this before the application object exists fixes the constant colour.
  static const Color stripe = [] {
    const QColor second = systemColor(SystemColor::AlternatingRow, colorsUseDarkInterfaceStyle(), 1);
    if (second.isValid()) return Color::catalog("controlAlternatingRowBackgroundColors", second);
    return Color::calibratedRGB(0.929, 0.953, 0.996);
  }();
  return stripe;
}

Color headerGridColor() { return Color::calibratedWhite(0.873); }
Color viewBackgroundColor() { return controlBackgroundColor(); }
// Unlike the stripe, this and the other appearance-dependent colours ask again on each call, so
// callers should not keep the result across an appearance change.
Color screenSeparatorColor() { return Color::calibratedWhite(colorsUseDarkInterfaceStyle() ? 0.175 : 0.84); }

Color popoverSeparatorColor() {
  return colorsUseDarkInterfaceStyle() ? Color::calibratedRGB(0.229, 0.229, 0.233)
                                       : Color::calibratedRGB(0.775, 0.769, 0.774);
}

Color screenLinkColor() { return colorsUseDarkInterfaceStyle() ? darkLinkColor() : linkColor(); }
Color linkColor() { return blueColor(); }
Color darkLinkColor() { return Color::calibratedRGB(0, 0.675, 0.902); }
Color autoLinkColor() { return Color::deviceRGB(0, 0, 0.75); }
Color screenAutoLinkColor() { return colorsUseDarkInterfaceStyle() ? Color::deviceRGB(0.5, 0.5, 0.75) : autoLinkColor(); }
Color primaryForegroundHighlightingColor() { return blueColor(); }
Color primaryBackgroundHighlightingColor() { return yellowColor(); }
Color secondaryForegroundHighlightingColor() { return blueColor(); }
Color secondaryBackgroundHighlightingColor() { return greenColor(); }
Color defaultTextHighlightColor() { return yellowColor(); }

Color textHighlightColor() {
  // The lock covers both the test and the copy, so a concurrent reset cannot empty the optional in
  // between. The default colour takes no lock itself.
  std::lock_guard lock(state().mutex);
  return state().textHighlight ? *state().textHighlight : defaultTextHighlightColor();
}

void setTextHighlightColor(const Color& color) {
  std::lock_guard lock(state().mutex);
  if (color.isValid()) state().textHighlight = color;
  else state().textHighlight.reset();
}

bool infoLinkUnderlined() { return linksUnderlined.load(); }
void setInfoLinkUnderlined(bool underlined) { linksUnderlined.store(underlined); }
int infoLinkLineBreakMode() { return 5; }

}  // namespace orvix::ui
