/*
 * Checks the interface-style helpers: appearance names, text colours for the light and dark looks,
 * menu icons, tinted bundle images, and colours, fonts and the download folder kept in the
 * defaults store. The first tests call the functions directly and compare with worked values. The
 * store tests share a fixture with its own temporary folder and write the same key several times
 * over, so the order of their steps matters. One test swaps the provider that decides whether the
 * interface is dark and has to put it back.
 */
#include "ui/widgets/interface_style.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>
#include <QTemporaryDir>

#include "ui/imaging/image_loading.h"
#include "ui/widgets/apple_interface_menu_item.h"

namespace orvix::ui {
namespace {

// Takes components from 0 to 255, so 104 stands for 104 / 255, about 0.408.
Color rgb255(int r, int g, int b) { return Color::deviceRGB(r / 255.0, g / 255.0, b / 255.0); }

TEST(InterfaceStyleTest, EqualStringsKeepsNullApartFromEmpty) {
  EXPECT_TRUE(equalStrings(u""_qs, u""_qs));
  // Two null strings are not equal here, unlike with QString's own ==.
  EXPECT_FALSE(equalStrings(QString(), QString()));
  EXPECT_FALSE(equalStrings(QString(), u""_qs));
  EXPECT_FALSE(equalStrings(u"Dark"_qs, u"dark"_qs));
  EXPECT_TRUE(equalStrings(u"Dark"_qs, u"Dark"_qs));
}

TEST(InterfaceStyleTest, NamedAppearances) {
  EXPECT_EQ(appearanceForDarkMode(true), u"NSAppearanceNameDarkAqua"_qs);
  EXPECT_EQ(appearanceForDarkMode(false), u"NSAppearanceNameAqua"_qs);
  EXPECT_EQ(printingAppearance(), u"NSAppearanceNameAqua"_qs);
  // The dark check finds the word anywhere in the name and in either case, as xDARKx shows; a null
  // name counts as not dark.
  EXPECT_TRUE(isDarkAppearance(u"NSAppearanceNameAccessibilityHighContrastDarkAqua"_qs));
  EXPECT_TRUE(isDarkAppearance(u"xDARKx"_qs));
  EXPECT_FALSE(isDarkAppearance(QString()));
  EXPECT_FALSE(isDarkAppearance(u"NSAppearanceNameAqua"_qs));
  EXPECT_TRUE(isHighContrastAppearance(u"NSAppearanceNameAccessibilityHighContrastAqua"_qs));
  EXPECT_FALSE(isHighContrastAppearance(u"NSAppearanceNameDarkAqua"_qs));
}

TEST(InterfaceStyleTest, TextColourVectors) {
  struct Row {
    const char* what;
    Color result;
    Color expected;
  };
  // The second argument is true for a foreground and false for a background. The light side
  // doubles a background that is not grey, the dark side halves it: (200, 100, 50) becomes (100,
  // 50, 25). Greys are inverted, so 249 becomes 6, while 252 on the dark side is close enough to
  // white to give the control background.
  const Row rows[] = {
      // (100,104,98): |B − G| = 6 is not grey, so the background is twice as bright.
      {"not grey", lightTextColor(rgb255(100, 104, 98), false), Color::deviceRGB(200 / 255.0, 208 / 255.0, 196 / 255.0)},
      // (100,104,99) is grey: the inverse.
      {"grey", lightTextColor(rgb255(100, 104, 99), false),
       Color::deviceRGB(1 - 100 / 255.0, 1 - 104 / 255.0, 1 - 99 / 255.0)},
      {"white foreground", lightTextColor(whiteColor(), true), systemTextColor()},
      {"black background", lightTextColor(blackColor(), false), controlBackgroundColor()},
      {"dark 252 background", darkTextColor(rgb255(252, 252, 252), false), controlBackgroundColor()},
      {"dark 249 background", darkTextColor(rgb255(249, 249, 249), false),
       Color::deviceRGB(1 - 249 / 255.0, 1 - 249 / 255.0, 1 - 249 / 255.0)},
      {"dark text colour foreground", darkTextColor(systemTextColor(), true), whiteColor()},
      {"dark control text background", darkTextColor(controlTextColor(), false), controlBackgroundColor()},
      {"dark not grey background", darkTextColor(rgb255(200, 100, 50), false),
       Color::deviceRGB(100 / 255.0, 50 / 255.0, 25 / 255.0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // An invalid result ends the whole test here, while a mere mismatch below lets the remaining
    // rows run.
    ASSERT_TRUE(row.result.isValid());
    EXPECT_TRUE(row.result.isRGBAEqualToColor(row.expected))
        << row.result.htmlColor().toStdString() << " vs " << row.expected.htmlColor().toStdString();
  }
  // Not grey foreground: saturation × 1.25 (capped) and brightness ÷ 1.25.
  const QColor in = QColor::fromRgb(200, 100, 50);
  // (200, 100, 50) has saturation 150 / 200 = 0.75, which becomes 0.9375 and so stays under the
  // cap; its brightness falls from 200 / 255 to 160 / 255.
  const QColor out = lightTextColor(Color::fromQColor(in), true).toQColor();
  EXPECT_NEAR(out.hsvSaturationF(), std::min(1.0, in.hsvSaturationF() * 1.25), 0.01);
  EXPECT_NEAR(out.valueF(), in.valueF() / 1.25, 0.01);
  // A pattern colour gives an invalid colour, not the pattern itself.
  EXPECT_FALSE(lightTextColor(Color::pattern(), true).isValid());
}

TEST(InterfaceStyleTest, NarrowMenuImagesAreWidenedToTheIconColumn) {
  QImage red(16, 16, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so each test image is filled before use.
  red.fill(Qt::red);
  ImageRef image = Image::withQImage(red);
  ImageRef widened = menuImageWidenedToColumn(image);
  ASSERT_TRUE(widened);
  // The image is centred in a column 24 wide: (24 − 16) / 2 = 4 leaves it on pixels 4 to 19, and
  // the pixel checks below sit just inside and just outside both edges.
  EXPECT_EQ(widened->size(), QSizeF(24, 16));
  EXPECT_EQ(menuImageOrigin(QSizeF(16, 16)), QPointF(4, 0));
  const QImage pixels = widened->bitmapImageRep()->toQImage();
  EXPECT_EQ(qAlpha(pixels.pixel(3, 8)), 0);   // left of the image: clear
  EXPECT_EQ(QColor(pixels.pixel(4, 8)), QColor(Qt::red));
  EXPECT_EQ(QColor(pixels.pixel(19, 8)), QColor(Qt::red));
  EXPECT_EQ(qAlpha(pixels.pixel(20, 8)), 0);
  // An image already as wide as the column comes back as it is, whatever its height, and null
  // stays null.
  QImage wide(24, 10, QImage::Format_ARGB32_Premultiplied);
  wide.fill(Qt::blue);
  ImageRef kept = Image::withQImage(wide);
  EXPECT_EQ(menuImageWidenedToColumn(kept), kept);
  EXPECT_EQ(menuImageWidenedToColumn(nullptr), nullptr);

  // The menu item widens its image itself: it is given the 16-wide one and stores the 24-wide one.
  AppleInterfaceMenuItem item(u"Open"_qs);
  item.setImage(image);
  EXPECT_EQ(item.storedImage()->size(), QSizeF(24, 16));
  EXPECT_FALSE(item.icon().isNull());
}

TEST(InterfaceStyleTest, TintingForTheDarkAppearanceKeepsTransparency) {
  QImage dot(4, 4, QImage::Format_ARGB32_Premultiplied);
  dot.fill(Qt::transparent);
  dot.setPixel(1, 1, qRgba(0, 0, 0, 255));
  ImageRef tinted = imageTintedForDarkAppearance(Image::withQImage(dot));
  ASSERT_TRUE(tinted);
  const QImage pixels = tinted->bitmapImage()->bitmapImageRep()->toQImage();
  EXPECT_EQ(qAlpha(pixels.pixel(0, 0)), 0);
  // The opaque black pixel takes the tint, 0.8 × 255 = 204, with one step of slack for rounding.
  EXPECT_NEAR(qRed(pixels.pixel(1, 1)), 204, 1);  // white 0.8
}

// A bundle's image follows the appearance like the application's own.
TEST(InterfaceStyleTest, BundleImagesAreTintedWhileDark) {
  QTemporaryDir dir;
  QImage dot(4, 4, QImage::Format_ARGB32);
  dot.fill(Qt::transparent);
  dot.setPixel(1, 1, qRgba(0, 0, 0, 255));
  ASSERT_TRUE(dot.save(dir.filePath("Dot.png")));
  const ImageBundle bundle{u"test.bundle"_qs, u"Test"_qs, dir.path()};
  // Reads the one opaque pixel. It dereferences the image, so each lookup is asserted before this
  // is called.
  const auto centre = [](const ImageRef& image) {
    return QColor(image->bitmapImage()->bitmapImageRep()->toQImage().pixel(1, 1));
  };
  // The light image is looked up first, so that the dark lookup of the same name would fail if it
  // were handed a light copy kept from this call.
  ImageRef light = cachedAppleInterfaceImageNamed(u"Dot"_qs, bundle);
  ASSERT_TRUE(light);
  EXPECT_EQ(centre(light).red(), 0);
  setDarkInterfaceStyleProvider([] { return true; });
  ImageRef dark = cachedAppleInterfaceImageNamed(u"Dot"_qs, bundle);
  // Reset before the next assertion: a failing ASSERT leaves the test at once, and the provider
  // would then stay dark for the tests that follow.
  setDarkInterfaceStyleProvider(nullptr);
  ASSERT_TRUE(dark);
  EXPECT_NEAR(centre(dark).red(), 204, 1);
  EXPECT_FALSE(cachedAppleInterfaceImageNamed(u"Missing"_qs, bundle));
}

class DefaultsFixture : public ::testing::Test {
 protected:
  // Has to be declared before defaults_: members are built in this order, and the store needs the
  // folder's path. They are destroyed in reverse, so the folder outlives the store. GoogleTest
  // builds a new fixture for each test, which therefore starts with nothing stored.
  QTemporaryDir dir_;
  std::unique_ptr<services::Defaults> defaults_ = std::make_unique<services::Defaults>(u"test.colors"_qs, dir_.path());
};

TEST_F(DefaultsFixture, ColoursRoundTripThroughTheDefaultsStore) {
  services::Defaults& d = *defaults_;
  struct Row {
    const char* what;
    Color stored;
    ColorSpace expectedSpace;
    Color expected;
  };
  // The sRGB row is the one that changes on the way: it comes back as calibrated RGB with the same
  // components.
  const Row rows[] = {
      {"device grey", Color::deviceWhite(0.5), ColorSpace::DeviceWhite, Color::deviceWhite(0.5)},
      {"calibrated grey", Color::calibratedWhite(0.25, 0.5), ColorSpace::CalibratedWhite, Color::calibratedWhite(0.25, 0.5)},
      {"calibrated RGB", Color::calibratedRGB(0.1, 0.2, 0.3, 0.4), ColorSpace::CalibratedRGB,
       Color::calibratedRGB(0.1, 0.2, 0.3, 0.4)},
      {"device RGB", Color::deviceRGB(0.9, 0.8, 0.7), ColorSpace::DeviceRGB, Color::deviceRGB(0.9, 0.8, 0.7)},
      {"sRGB", Color::sRGB(0.5, 0.25, 1.0), ColorSpace::CalibratedRGB, Color::calibratedRGB(0.5, 0.25, 1.0)},
      {"CMYK", Color::deviceCMYK(0.1, 0.2, 0.3, 0.4, 1), ColorSpace::DeviceCMYK, Color::deviceCMYK(0.1, 0.2, 0.3, 0.4, 1)},
      {"named", controlTextColor(), ColorSpace::Catalog, controlTextColor()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    setColor(row.stored, u"Colour"_qs, d);
    const Color back = colorForKey(u"Colour"_qs, Color(), d);
    ASSERT_TRUE(back.isValid());
    EXPECT_EQ(back.colorSpace(), row.expectedSpace);
    EXPECT_EQ(back, row.expected);
  }
  // Every row wrote the same key, so this reads what the last row left. The named colour has to
  // stay last in the table.
  EXPECT_EQ(d.dictionaryForKey(u"Colour"_qs).value(u"colorSpace"_qs).toString(), u"NSNamedColorSpace"_qs);
  // Overwrites the named entry, so the dictionary read next describes the blue colour.
  setColor(Color::calibratedRGB(0, 0, 1), u"Colour"_qs, d);
  const QVariantMap stored = d.dictionaryForKey(u"Colour"_qs);
  EXPECT_EQ(stored.value(u"colorSpace"_qs).toString(), u"NSCalibratedRGBColorSpace"_qs);
  EXPECT_EQ(stored.value(u"blue"_qs).toDouble(), 1.0);
  // An invalid colour removes the key.
  setColor(Color(), u"Colour"_qs, d);
  EXPECT_FALSE(d.hasValue(u"Colour"_qs));
}

TEST_F(DefaultsFixture, BrokenStoredColoursReadAsTheFallback) {
  services::Defaults& d = *defaults_;
  const Color fallback = Color::deviceRGB(1, 0, 0);
  struct Row {
    const char* what;
    QVariant value;
  };
  const Row rows[] = {
      {"a string", QVariant(u"red"_qs)},
      {"a number", QVariant(3.0)},
      {"no colour space", QVariant(QVariantMap{{u"red"_qs, 1.0}})},
      {"unknown colour space", QVariant(QVariantMap{{u"colorSpace"_qs, u"NSPatternColorSpace"_qs}})},
      {"named without colour", QVariant(QVariantMap{{u"colorSpace"_qs, u"NSNamedColorSpace"_qs}, {u"catalog"_qs, u"System"_qs}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Writes the raw value past setColor, which is how a malformed entry gets into the store.
    d.setValue(row.value, u"C"_qs);
    EXPECT_EQ(colorForKey(u"C"_qs, fallback, d), fallback);
  }
  d.removeObjectForKey(u"C"_qs);
  EXPECT_EQ(colorForKey(u"C"_qs, fallback, d), fallback);
  // Missing components read 0.
  d.setValue(QVariantMap{{u"colorSpace"_qs, u"NSDeviceRGBColorSpace"_qs}, {u"red"_qs, 1.0}}, u"C"_qs);
  // A known colour space is enough for the entry to be used. Alpha is missing as well and reads 0,
  // so the result is a fully transparent red, not the fallback.
  EXPECT_EQ(colorForKey(u"C"_qs, fallback, d), Color::deviceRGB(1, 0, 0, 0));
}

TEST_F(DefaultsFixture, FontsByNameAndSize) {
  services::Defaults& d = *defaults_;
  // The overloads without a fallback argument return an optional, which is empty while no name is
  // stored.
  EXPECT_FALSE(fontWithNameKey(u"Font"_qs, 12.0, d).has_value());
  const QFont fallback(u"DejaVu Sans"_qs, 9);
  // This overload always returns a font. With neither a stored name nor a fallback it takes the
  // system's general font at the given size.
  QFont font = fontWithNameKey(u"Font"_qs, u"FontSize"_qs, 11.0, std::nullopt, d);
  EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  EXPECT_EQ(font.pointSizeF(), 11.0);
  EXPECT_EQ(fontWithNameKey(u"Font"_qs, u"FontSize"_qs, 11.0, fallback, d).family(), u"DejaVu Sans"_qs);

  QFont bold(u"DejaVu Sans"_qs);
  bold.setPointSizeF(14.5);
  bold.setBold(true);
  setFont(bold, u"Font"_qs, u"FontSize"_qs, d);
  // The weight is stored as a suffix of the name, and reading the name back has to turn it into
  // the bold flag again.
  EXPECT_EQ(d.stringForKey(u"Font"_qs), u"DejaVu Sans-Bold"_qs);
  std::optional<QFont> back = fontWithNameKey(u"Font"_qs, u"FontSize"_qs, d);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->family(), u"DejaVu Sans"_qs);
  EXPECT_TRUE(back->bold());
  EXPECT_EQ(back->pointSizeF(), 14.5);

  // A name of the Apple system's monospaced font is mapped to the local fixed-width system font,
  // and its Bold suffix still counts.
  d.setString(u".SFNSMono-Bold"_qs, u"Font"_qs);
  back = fontWithNameKey(u"Font"_qs, 10.0, d);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->bold());
  EXPECT_EQ(back->family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  // These system font names need only give some font; which family stands in for them is left
  // open.
  for (const char* name : {".SFNSText", ".SFNS-Regular", ".AppleSystemUIFont"}) {
    d.setString(QString::fromLatin1(name), u"Font"_qs);
    ASSERT_TRUE(fontWithNameKey(u"Font"_qs, 10.0, d)) << name;
  }
  // An unknown family gives no font instead of a silent substitute.
  d.setString(u"No Such Font Family"_qs, u"Font"_qs);
  EXPECT_FALSE(fontWithNameKey(u"Font"_qs, 10.0, d).has_value());
  // The stored size is not used for the system-font fallback.
  d.setDouble(30, u"FontSize"_qs);
  // The key still holds the unknown family from the step above, which is what sends this call to
  // the fallback: 11 comes back, not 30.
  EXPECT_EQ(fontWithNameKey(u"Font"_qs, u"FontSize"_qs, 11.0, std::nullopt, d).pointSizeF(), 11.0);
  // Passing no font removes both the name and the size.
  setFont(std::nullopt, u"Font"_qs, u"FontSize"_qs, d);
  EXPECT_FALSE(d.hasValue(u"Font"_qs));
  EXPECT_FALSE(d.hasValue(u"FontSize"_qs));
}

TEST_F(DefaultsFixture, DownloadFolderIsStoredWithTilde) {
  services::Defaults& d = *defaults_;
  // The expected paths are built from HOME, so the test needs that variable to name the same home
  // folder that the helpers shorten to a tilde.
  const QString home = qEnvironmentVariable("HOME");
  // With nothing stored there is still a default folder.
  EXPECT_FALSE(downloadDirectory(d).isEmpty());
  // Planted first, so that the check below can show that choosing a new folder drops the old
  // bookmark.
  d.setValue(QByteArray("bookmark"), u"DLDirectoryBookmark"_qs);
  setDownloadDirectory(home + u"/Incoming"_qs, d);
  EXPECT_EQ(d.stringForKey(u"DLDirectory"_qs), u"~/Incoming"_qs);
  EXPECT_EQ(downloadDirectory(d), home + u"/Incoming"_qs);
  EXPECT_FALSE(d.hasValue(u"DLDirectoryBookmark"_qs));
  // A folder outside the home folder reads back unchanged.
  setDownloadDirectory(u"/srv/downloads"_qs, d);
  EXPECT_EQ(downloadDirectory(d), u"/srv/downloads"_qs);
}

}  // namespace
}  // namespace orvix::ui
