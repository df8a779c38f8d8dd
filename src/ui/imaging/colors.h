// Colours of the toolkit: a colour value that remembers its colour space,
// the named colours every window shares (stripes, separators, links,
// highlights; several depend on the dark appearance), colour arithmetic, and
// the settings for informational links.
//
// Calibrated and device spaces hold the same numbers here (no colour
// management); converting between RGB and white uses the luminance
// 0.299 R + 0.587 G + 0.114 B, and CMYK to RGB (1 − C)(1 − K) … .
#pragma once

#include <QColor>
#include <QLineF>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

#include "ui/imaging/image_geometry.h"

namespace orvix::ui {

enum class ColorSpace {
  DeviceRGB,
  CalibratedRGB,
  SRGB,
  DeviceWhite,
  CalibratedWhite,
  DeviceCMYK,
  Pattern,  // a pattern image: no components
  Catalog,  // a named system colour, resolved to RGB when asked
};

class Color {
 public:
  Color() = default;  // no colour (nil)
  static Color deviceRGB(double r, double g, double b, double a = 1.0);
  static Color calibratedRGB(double r, double g, double b, double a = 1.0);
  static Color sRGB(double r, double g, double b, double a = 1.0);
  static Color deviceWhite(double white, double a = 1.0);
  static Color calibratedWhite(double white, double a = 1.0);
  static Color deviceCMYK(double c, double m, double y, double k, double a = 1.0);
  static Color pattern();
  static Color catalog(const QString& name, const QColor& resolved);
  static Color fromQColor(const QColor& color);

  bool isValid() const { return valid_; }
  ColorSpace colorSpace() const { return space_; }
  const QString& catalogName() const { return name_; }
  // Components in the colour's own space (RGB: 3, white: 1, CMYK: 4).
  double component(int index) const { return components_[index]; }
  double alpha() const { return alpha_; }
  QColor toQColor() const;

  // Conversions; an invalid colour when the colour cannot be converted.
  Color sRGBColor() const;
  Color deviceRGBColor() const;
  Color calibratedRGBColor() const;
  // The colour itself in device or calibrated RGB, else calibratedRGBColor.
  Color RGBColor() const;
  Color calibratedWhiteColor() const;

  // 1 − each component in its space, alpha kept; invalid for spaces other
  // than device and calibrated RGB and white and device CMYK.
  Color invertedColor() const;
  // "#rrggbb" of the device RGB components (×255 + 0.5, truncated).
  QString htmlColor() const;
  // NO for greys.
  bool isHtmlHighlightColor() const;
  // The readable text colour on this background.
  Color textColor() const;
  Color textColorUsingFillColor(const Color& fill) const;
  bool isAlmostWhite() const;
  bool isAlmostBlack() const;
  double grayComponent() const;
  bool isRGBEqualToColor(const Color& other) const;
  bool isRGBAEqualToColor(const Color& other) const;
  // 1 − the luminance-weighted distance; 1.0 for the same colour.
  double analogyToColor(const Color& other) const;

  // Strokes a one-device-pixel line in this colour, `rect` in the painter's
  // (top-down) coordinates.
  void drawPixelThickLine(QPainter& painter, const QRectF& rect, const PixelLine& line) const;

  friend bool operator==(const Color&, const Color&) = default;

 private:
  bool valid_ = false;
  ColorSpace space_ = ColorSpace::DeviceRGB;
  double components_[4] = {0, 0, 0, 0};
  double alpha_ = 1.0;
  QString name_;
};

// --- Appearance hooks ------------------------------------------------------------

// Whether the dark appearance is in effect; the appearance code installs
// the answer. Without a provider the interface is light.
void setDarkInterfaceStyleProvider(std::function<bool()> provider);
bool colorsUseDarkInterfaceStyle();

enum class SystemColor { SecondaryLabel, ControlBackground, AlternatingRow };
// The system colours: from the provider when it answers, else from the
// application palette (when a QGuiApplication runs), else fixed values.
void setSystemColorProvider(std::function<std::optional<QColor>(SystemColor, bool dark)> provider);

// --- Named colours ------------------------------------------------------------------

Color blackColor();
Color whiteColor();
Color blueColor();
Color yellowColor();
Color greenColor();
Color secondaryLabelColor();
Color controlBackgroundColor();

Color infoLinkColor();
Color infoLabelColor();
// Computed on the first call and kept for the life of the process.
Color stripeColor();
Color headerGridColor();
Color viewBackgroundColor();
Color screenSeparatorColor();
Color popoverSeparatorColor();
Color screenLinkColor();
Color linkColor();
Color darkLinkColor();
Color autoLinkColor();
Color screenAutoLinkColor();
Color primaryForegroundHighlightingColor();
Color primaryBackgroundHighlightingColor();
Color secondaryForegroundHighlightingColor();
Color secondaryBackgroundHighlightingColor();
Color defaultTextHighlightColor();
// The colour set with setTextHighlightColor, else the default.
Color textHighlightColor();
// An invalid colour clears it.
void setTextHighlightColor(const Color& color);

// --- Link settings --------------------------------------------------------------------

bool infoLinkUnderlined();
void setInfoLinkUnderlined(bool underlined);
// Always 5: truncation in the middle (Qt::ElideMiddle).
int infoLinkLineBreakMode();

}  // namespace orvix::ui
