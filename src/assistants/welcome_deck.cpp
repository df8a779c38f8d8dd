/*
 * Turns a JSON file into a deck of slides and supplies the text helpers that go with it. A load
 * runs from a name to a path, through the JSON parser, into the deck constructor, which builds the
 * slides, which build their links; the finished deck is then refused if it holds no slide. The
 * builders below the deck answer "nothing" for an unusable object and their caller skips it, so a
 * bad link costs that link and not its slide. An absent text travels as a null QString, and the
 * fallbacks between alternative keys rest on that.
 */
#include "assistants/welcome_deck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPalette>
#include <QTextDocument>
#include <QVariant>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace orvix::assistants {

WelcomeError welcomeError(qint64 code, const QString& description) {
  return WelcomeError{QString::fromLatin1(WelcomeErrorDomain), code, description};
}

namespace {

// Callers may pass null when they do not want the reason, so failure paths report without testing
// the pointer themselves.
void report(WelcomeError* out, WelcomeError error) {
  if (out) *out = std::move(error);
}

// QVariant writes a double without needless decimals, so 2 becomes "2" and 2.5 becomes "2.5"; a
// numeric title or identifier thus reads as it was typed.
QString numberText(double value) { return QVariant(value).toString(); }

}  // namespace

QString welcomeStringValue(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  switch (value.type()) {
    case QJsonValue::String: {
      QString text = value.toString();
      // An empty string is turned into a null one, so callers need only isNull() and an empty
      // value lets the alternative key take over.
      return text.isEmpty() ? QString() : text;
    }
    case QJsonValue::Double: return numberText(value.toDouble());
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // Arrays, objects, JSON null and a missing key, which value() returns as Undefined, all end
    // here.
    default: return QString();
  }
}

bool welcomeBoolValue(const QJsonObject& object, const QString& key, bool fallback) {
  const QJsonValue value = object.value(key);
  if (value.isBool()) return value.toBool();
  // Any number but zero is true, so 0.5 switches a flag on.
  if (value.isDouble()) return value.toDouble() != 0;
  // Only the case is evened out, not surrounding blanks: "YES" is true, while " yes" and "maybe"
  // fall through to fallback.
  if (value.isString()) {
    const QString text = value.toString().toLower();
    if (text == u"true" || text == u"yes" || text == u"1") return true;
    if (text == u"false" || text == u"no" || text == u"0") return false;
  }
  return fallback;
}

QList<QJsonObject> welcomeArrayValue(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  QList<QJsonObject> list;
  if (value.isObject()) {
    list.append(value.toObject());
  } else if (value.isArray()) {
    // Elements keep the order of the file; strings, numbers and nested arrays among them are
    // skipped without an error.
    for (const QJsonValue& element : value.toArray())
      if (element.isObject()) list.append(element.toObject());
  }
  return list;
}

double welcomeDoubleValue(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  if (value.isDouble()) return value.toDouble();
  if (value.isString()) {
    // The leading decimal number, as strtod reads it in the C locale.
    const QByteArray text = value.toString().trimmed().toLatin1();
    const double number = std::strtod(text.constData(), nullptr);
    // strtod reads "600px" as 600 and "abc" as 0, but it also takes "inf" and "nan" and overflows
    // to infinity on "1e999"; those become 0 so that no caller computes with them.
    return std::isfinite(number) ? number : 0;
  }
  return 0;
}

namespace {

// The named system colours of the light appearance. The accent colour comes
// from the palette's highlight, as the desktop's accent.
std::optional<QColor> systemColor(const QString& selector) {
  struct Named {
    const char16_t* name;
    QRgb rgb;
  };
  // Names are compared whole and with their case, in the long form ending in "Color"; the caller
  // adds that ending to short names first.
  static constexpr Named kNamed[] = {
      {u"systemBlueColor", 0xff007aff},   {u"systemBrownColor", 0xffa2845e},
      {u"systemGrayColor", 0xff8e8e93},   {u"systemGreenColor", 0xff28cd41},
      {u"systemIndigoColor", 0xff5856d6}, {u"systemOrangeColor", 0xffff9500},
      {u"systemPinkColor", 0xffff2d55},   {u"systemPurpleColor", 0xffaf52de},
      {u"systemRedColor", 0xffff3b30},    {u"systemTealColor", 0xff55bef0},
      {u"systemYellowColor", 0xffffcc00}, {u"systemMintColor", 0xff00c7be},
      {u"systemCyanColor", 0xff32ade6},
  };
  if (selector == u"controlAccentColor") {
    // The palette belongs to QGuiApplication, so a process with a plain QCoreApplication, or with
    // none, gets the fixed blue below.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      return QGuiApplication::palette().color(QPalette::Highlight);
    return QColor(0xff007aff);
  }
  for (const Named& named : kNamed)
    if (selector == QStringView(named.name)) return QColor::fromRgba(named.rgb);
  return std::nullopt;
}

}  // namespace

// Tries the named colours first, then hexadecimal digits. A text starting with "system" is settled
// by the name table alone, so an unknown name there gives no colour and is not tried as digits.
std::optional<QColor> welcomeColorFromString(const QString& string) {
  const QString trimmed = string.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (trimmed.startsWith(u"system") || trimmed == u"controlAccentColor") {
    // Both spellings lead to one table entry: "systemBlue" is completed to "systemBlueColor",
    // which stays as it is.
    const QString selector = trimmed.endsWith(u"Color") ? trimmed : trimmed + QStringLiteral("Color");
    return systemColor(selector);
  }
  QString rest = trimmed.startsWith(u'#') ? trimmed.mid(1) : trimmed;
  // The short form doubles each digit, so "f80" becomes "ff8800" and goes on as a six-digit
  // colour.
  if (rest.size() == 3) rest = QString(rest[0]) + rest[0] + rest[1] + rest[1] + rest[2] + rest[2];
  if (rest.size() != 6 && rest.size() != 8) return std::nullopt;
  // toUInt accepts a leading sign, and "+12345" has six characters, so each character is checked
  // here first. One outside ASCII is replaced by 'x', which is no hexadecimal digit and keeps the
  // argument within the range isxdigit allows.
  for (QChar c : rest)
    if (!isxdigit(c.unicode() < 128 ? c.toLatin1() : 'x')) return std::nullopt;
  bool ok = false;
  const quint32 value = rest.toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  if (rest.size() == 6) return QColor::fromRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
  // Alpha stands last in the text but goes first in a QRgb: "11223380" gives red 0x11, green 0x22,
  // blue 0x33 and alpha 0x80, which is 0x80112233 as a QRgb.
  return QColor::fromRgb((value >> 24) & 0xff, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

// --- Links ---

std::optional<VXWelcomeLink> VXWelcomeLink::fromDictionary(const QJsonObject& dictionary) {
  VXWelcomeLink link;
  link.title_ = welcomeStringValue(dictionary, QStringLiteral("title"));
  if (link.title_.isNull()) return std::nullopt;
  // The order is the precedence when an object names several targets:
  // {"help":"intro","action":"x"} becomes a help link and its action is ignored. An empty "url"
  // counts as absent and lets "help" be tried.
  static const std::pair<const char*, VXWelcomeLinkKind> kTargets[] = {
      {"url", VXWelcomeLinkKind::Url}, {"help", VXWelcomeLinkKind::Help}, {"action", VXWelcomeLinkKind::Action}};
  for (const auto& [key, kind] : kTargets) {
    link.target_ = welcomeStringValue(dictionary, QString::fromLatin1(key));
    if (!link.target_.isNull()) {
      link.kind_ = kind;
      break;
    }
  }
  // Each round overwrites target_, so it is null here only if none of the keys gave a text.
  if (link.target_.isNull()) return std::nullopt;
  link.prominent_ = welcomeBoolValue(dictionary, QStringLiteral("prominent"), false);
  link.symbolName_ = welcomeStringValue(dictionary, QStringLiteral("symbolName"));
  if (link.symbolName_.isNull()) link.symbolName_ = welcomeStringValue(dictionary, QStringLiteral("symbol"));
  return link;
}

QString VXWelcomeLink::description() const {
  // Indexed by the value of the enum, so the names must keep the order of VXWelcomeLinkKind.
  static const char* const kNames[] = {"url", "help", "action"};
  // The three texts go into one arg() call, which replaces all places in a single pass; a "%2"
  // inside a title is therefore left alone.
  return QStringLiteral("<VXWelcomeLink %1 → %2:%3>")
      .arg(title_, QLatin1String(kNames[static_cast<int>(kind_)]), target_);
}

// --- Slides ---

std::optional<VXWelcomeSlide> VXWelcomeSlide::fromDictionary(const QJsonObject& d) {
  // Reads the texts first, then features and links, and chooses layout and image style last,
  // because their defaults depend on what was found before.
  auto text = [&d](const char* key) { return welcomeStringValue(d, QString::fromLatin1(key)); };
  VXWelcomeSlide slide;
  slide.title_ = text("title");
  if (slide.title_.isNull()) return std::nullopt;
  slide.subtitle_ = text("subtitle");
  slide.body_ = text("body");
  // "text" is consulted only when "body" is absent or empty; the features below treat
  // "description" and "text" alike.
  if (slide.body_.isNull()) slide.body_ = text("text");
  slide.imageName_ = text("image");
  slide.imageDescription_ = text("imageDescription");
  // Any other value, or none, leaves the image on the leading edge.
  slide.imageOnTrailingEdge_ = text("imageAlignment").toLower() == u"trailing";
  slide.continueTitle_ = text("continueTitle");
  slide.tint_ = text("tint");
  slide.newsletterURL_ = text("newsletter");
  for (const QJsonObject& object : welcomeArrayValue(d, QStringLiteral("features"))) {
    auto value = [&object](const char* key, const char* alternative) {
      QString v = welcomeStringValue(object, QString::fromLatin1(key));
      return v.isNull() ? welcomeStringValue(object, QString::fromLatin1(alternative)) : v;
    };
    const QString title = welcomeStringValue(object, QStringLiteral("title"));
    const QString description = value("description", "text");
    // A symbol alone does not make a row: {"symbolName":"x"} is dropped, while a title or a
    // description is enough by itself.
    if (title.isNull() && description.isNull()) continue;
    WelcomeFeature feature;
    // Absent values get no key at all, so a reader of the map can tell by contains() what the row
    // has.
    if (const QString symbol = value("symbolName", "symbol"); !symbol.isNull())
      feature.insert(QStringLiteral("symbolName"), symbol);
    if (!title.isNull()) feature.insert(QStringLiteral("title"), title);
    if (!description.isNull()) feature.insert(QStringLiteral("description"), description);
    slide.features_.append(feature);
  }
  for (const QJsonObject& object : welcomeArrayValue(d, QStringLiteral("links")))
    if (auto link = VXWelcomeLink::fromDictionary(object)) slide.links_.append(*link);

  // A missing or unknown layout is derived from the content, so features_ and imageName_ must be
  // filled by now. Features without an image give Features; features with "shot.png", or no
  // features, give Hero.
  const QString layout = text("layout").toLower();
  if (layout == u"hero") slide.layout_ = VXWelcomeSlideLayout::Hero;
  else if (layout == u"split") slide.layout_ = VXWelcomeSlideLayout::Split;
  else if (layout == u"features" || layout == u"list") slide.layout_ = VXWelcomeSlideLayout::Features;
  else
    slide.layout_ = !slide.features_.isEmpty() && slide.imageName_.isNull() ? VXWelcomeSlideLayout::Features
                                                                           : VXWelcomeSlideLayout::Hero;

  const QString style = text("imageStyle").toLower();
  if (style == u"icon") slide.imageStyle_ = VXWelcomeImageStyle::Icon;
  else if (style == u"screenshot" || style == u"window") slide.imageStyle_ = VXWelcomeImageStyle::Screenshot;
  else if (style == u"plain" || style == u"none") slide.imageStyle_ = VXWelcomeImageStyle::Plain;
  else {
    // Without a known style the image name decides. The "symbol:" prefix is matched in any case,
    // but the two icon names exactly: "AppIcon" is an icon, "appicon" a screenshot. A slide
    // without an image ends as Screenshot too.
    const QString& name = slide.imageName_;
    const bool icon = name.startsWith(u"symbol:", Qt::CaseInsensitive) || name == u"AppIcon" ||
                      name == u"NSApplicationIcon";
    slide.imageStyle_ = icon ? VXWelcomeImageStyle::Icon : VXWelcomeImageStyle::Screenshot;
  }
  return slide;
}

QString VXWelcomeSlide::description() const {
  // Indexed by the value of the enum, so the names must keep the order of VXWelcomeSlideLayout.
  static const char* const kNames[] = {"hero", "split", "features"};
  QString text = QStringLiteral("<VXWelcomeSlide %1 (%2)").arg(title_, QLatin1String(kNames[static_cast<int>(layout_)]));
  if (!imageName_.isNull()) text += QStringLiteral(" image:") + imageName_;
  if (!features_.isEmpty()) text += QStringLiteral(" %1 features").arg(features_.size());
  return text + u'>';
}

// --- Decks ---

VXWelcomeDeck::VXWelcomeDeck(const QJsonObject& d, const QString& baseFolder, const QString& appVersion)
    : baseFolder_(baseFolder) {
  identifier_ = welcomeStringValue(d, QStringLiteral("identifier"));
  if (identifier_.isNull()) {
    // Version "3.2.1" gives "3". An empty version, or one like ".5" with nothing before the point,
    // gives "1", so the identifier is not left empty.
    identifier_ = appVersion.section(u'.', 0, 0);
    if (identifier_.isEmpty()) identifier_ = QStringLiteral("1");
  }
  windowTitle_ = welcomeStringValue(d, QStringLiteral("windowTitle"));
  tint_ = welcomeStringValue(d, QStringLiteral("tint"));
  // The second key is read as the fallback of the first, so it counts only when the first is
  // absent or not understood: "no" in the first wins over true in the second, "maybe" does not.
  showsStartupOption_ = welcomeBoolValue(d, QStringLiteral("showsStartupOption"),
                                         welcomeBoolValue(d, QStringLiteral("showAtStartupOption"), false));
  // Without a size object the preferred size stays 0 by 0; within one, each unusable side becomes
  // 0 on its own.
  if (const QJsonValue size = d.value(QStringLiteral("size")); size.isObject()) {
    const QJsonObject object = size.toObject();
    preferredSize_ = QSizeF(welcomeDoubleValue(object, QStringLiteral("width")),
                            welcomeDoubleValue(object, QStringLiteral("height")));
  }
  for (const QJsonObject& object : welcomeArrayValue(d, QStringLiteral("slides")))
    if (auto slide = VXWelcomeSlide::fromDictionary(object)) slides_.append(*slide);
}

QString VXWelcomeDeck::description() const {
  return QStringLiteral("<VXWelcomeDeck %1: %2 slides>").arg(identifier_).arg(slides_.size());
}

std::shared_ptr<const VXWelcomeDeck> VXWelcomeDeck::deckWithContentsOfFile(const QString& path, WelcomeError* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    // The file's own error is handed on when it has one; code 1 of the assistants' domain stands
    // in when it offers no text.
    report(error, file.error() != QFileDevice::NoError && !file.errorString().isEmpty()
                      ? WelcomeError{QStringLiteral("QFileDevice"), file.error(), file.errorString()}
                      : welcomeError(1, QStringLiteral("No welcome deck at %1").arg(path)));
    return nullptr;
  }
  const QByteArray data = file.readAll();
  const QString fileName = QFileInfo(path).fileName();
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    report(error, WelcomeError{QStringLiteral("QJsonParseError"), parseError.error,
                               QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)});
    return nullptr;
  }
  // Valid JSON may still have an array at the top, such as a bare list of slides, and that has no
  // place for the deck's own keys.
  if (!document.isObject()) {
    report(error, welcomeError(2, QStringLiteral("%1 is not a JSON object").arg(fileName)));
    return nullptr;
  }
  // The folder is stored as an absolute path, so a later change of the working directory does not
  // move it. The application version must be set before loading if it is to serve as the default
  // identifier.
  auto deck = std::make_shared<const VXWelcomeDeck>(document.object(), QFileInfo(path).absolutePath(),
                                                    QCoreApplication::applicationVersion());
  // The constructor accepts a deck without slides, so this is the place that guarantees at least
  // one to whoever loads from a file.
  if (deck->slides().isEmpty()) {
    report(error, welcomeError(3, QStringLiteral("%1 describes no usable slide — every slide needs a \"title\"")
                                      .arg(fileName)));
    return nullptr;
  }
  // Success clears the error, so a caller reusing one variable does not find the message of an
  // earlier failure.
  report(error, WelcomeError{});
  return deck;
}

std::shared_ptr<const VXWelcomeDeck> VXWelcomeDeck::deckNamed(const QString& name, const QString& folder,
                                                              WelcomeError* error) {
  const QString path = QDir(folder).filePath(name + QStringLiteral(".json"));
  // Checked before opening so that a missing deck is reported with code 1 and the folder's name,
  // where opening it would give the file reader's error instead.
  if (!QFileInfo::exists(path)) {
    report(error, welcomeError(1, QStringLiteral("%1 bundles no %2.json").arg(QDir(folder).dirName(), name)));
    return nullptr;
  }
  return deckWithContentsOfFile(path, error);
}

std::shared_ptr<const VXWelcomeDeck> VXWelcomeDeck::mainBundleDeck() {
  // No error is asked for, so the reason for a null deck is dropped here; a caller that wants it
  // can call deckNamed with the same arguments.
  return deckNamed(QStringLiteral("Welcome"), welcomeAssistantResourceFolder());
}

// --- Shared functions ---

QString welcomeAssistantResourceFolder() {
  const QString fromEnvironment = qEnvironmentVariable("ORVIX_RESOURCES_DIR");
  // A variable that is set but empty counts as unset; otherwise the deck would be looked up
  // relative to the working directory.
  if (!fromEnvironment.isEmpty()) return fromEnvironment;
  return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/orvixvesmor"));
}

QString applicationDisplayName() {
  // The display name belongs to QGuiApplication, hence the check of the type before asking; other
  // processes start with the plain name.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    const QString display = QGuiApplication::applicationDisplayName();
    if (!display.isEmpty()) return display;
  }
  const QString name = QCoreApplication::applicationName();
  if (!name.isEmpty()) return name;
  return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

namespace {

// Decomposed, without combining marks, case-folded: the form in which
// "Café" and "cafe" are equal.
icu::UnicodeString foldedForMatching(const QString& text) {
  // If ICU cannot decompose, the text goes on as it is: case is still folded, but an accent
  // contained in a single character then stays.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString source(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString stripped;
  // Goes by code point, not by UTF-16 unit, so a character made of two units is classified and
  // copied whole; U16_LENGTH steps over 1 or 2 units. "é" has become "e" and a combining accent by
  // now, and the accent is left out.
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    i += U16_LENGTH(c);
  }
  // Full case folding may lengthen the text: "ß" becomes "ss", so "straße" matches "STRASSE".
  return stripped.foldCase();
}

}  // namespace

bool stringMatchesQuery(const QString& text, const QString& query) {
  if (text.isEmpty() || query.isEmpty()) return false;
  const icu::UnicodeString folded = foldedForMatching(query);
  // A query of combining marks alone folds to nothing; it is taken as no match, like an empty
  // query.
  if (folded.isEmpty()) return false;
  return foldedForMatching(text).indexOf(folded) >= 0;
}

QString foldedStringForMatching(const QString& text) {
  const icu::UnicodeString folded = foldedForMatching(text);
  // The buffer belongs to the local string and need not end in a zero, so the text is copied with
  // its explicit length.
  return QString(reinterpret_cast<const QChar*>(folded.getBuffer()), folded.length());
}

QString truncatedAtWordBoundary(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  if (limit < 0) limit = 0;
  const qsizetype space = QStringView(text).left(limit).lastIndexOf(u' ');
  // A space counts only in the second half of the allowed length, so that one long word does not
  // cost most of the text. With limit 240, a space at 130 cuts there, but one at 100 is passed
  // over and the cut falls at 240. The cut is at most limit, which is below the length here, so
  // reading the unit at the cut stays in range.
  qsizetype cut = space >= 0 && space > limit / 2 ? space : limit;
  // Never between the two halves of a character beyond the BMP.
  if (cut > 0 && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate()) --cut;
  // The ellipsis comes on top, so the result can be one unit longer than limit.
  return text.left(cut) + QChar(0x2026);
}

QString plainTextToolTip(const QString& text, qsizetype limit) {
  // Without this, empty text would become an empty paragraph, which is no longer an empty tool
  // tip.
  if (text.isEmpty()) return QString();
  // Cutting comes before escaping, so limit counts characters of the original text and no cut can
  // fall inside an entity such as "&lt;".
  return Qt::convertFromPlainText(truncatedAtWordBoundary(text, limit), Qt::WhiteSpaceNormal);
}

}  // namespace orvix::assistants
