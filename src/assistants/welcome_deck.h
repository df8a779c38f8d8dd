// The welcome deck: a short slide show read from a JSON file, so that its
// texts, pictures, links and colours change without touching code.
//
// Reading is forgiving below the top level: unknown keys are ignored, a value
// of the wrong type counts as absent, a single object stands for a list of
// one, and slides or links without their required fields are dropped. Only
// three things fail a file: it cannot be read (code 1), its top level is not
// an object (code 2), or no slide survives (code 3), all in the error domain
// "VXWelcomeAssistant". The model objects are immutable once built.
//
//   WelcomeError error;
//   auto deck = VXWelcomeDeck::deckWithContentsOfFile(path, &error);
//   if (!deck) qWarning() << error.localizedDescription;
#pragma once
#include <QColor>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace orvix::assistants {

inline constexpr char WelcomeErrorDomain[] = "VXWelcomeAssistant";

// An error of the assistants: its domain, code and message. Errors handed on
// from the file reader or the JSON parser keep their own domain and code.
struct WelcomeError {
  QString domain;
  qint64 code = 0;
  QString localizedDescription;
};

// An error in the domain "VXWelcomeAssistant" with the given code and text.
WelcomeError welcomeError(qint64 code, const QString& description);

enum class VXWelcomeLinkKind : qint64 { Url = 0, Help = 1, Action = 2 };
enum class VXWelcomeSlideLayout : qint64 { Hero = 0, Split = 1, Features = 2 };
enum class VXWelcomeImageStyle : qint64 { Icon = 0, Screenshot = 1, Plain = 2 };

// --- Value readers over one key of a JSON object ---
// Text: a non-empty string, or a number or boolean as its decimal text;
// anything else (including "") is absent (a null QString).
QString welcomeStringValue(const QJsonObject& object, const QString& key);
// Flag: a number or boolean, or "true"/"yes"/"1"/"false"/"no"/"0" in any
// case; anything else gives fallback.
bool welcomeBoolValue(const QJsonObject& object, const QString& key, bool fallback);
// List: an array's object elements; a single object is a list of one.
QList<QJsonObject> welcomeArrayValue(const QJsonObject& object, const QString& key);
// Real: a number, or a string's leading decimal number (0 when none).
double welcomeDoubleValue(const QJsonObject& object, const QString& key);

// A colour string: a system colour name ("systemBlue", "systemBlueColor",
// "controlAccentColor") or hexadecimal #rgb, #rrggbb, #rrggbbaa (the "#" is
// optional). Anything else gives no colour.
std::optional<QColor> welcomeColorFromString(const QString& string);

class VXWelcomeLink {
 public:
  // A link from a link object, or none without a title or a target.
  static std::optional<VXWelcomeLink> fromDictionary(const QJsonObject& dictionary);

  bool prominent() const { return prominent_; }
  const QString& title() const { return title_; }
  VXWelcomeLinkKind kind() const { return kind_; }
  const QString& target() const { return target_; }
  const QString& symbolName() const { return symbolName_; }  // null when absent
  QString description() const;

 private:
  bool prominent_ = false;
  QString title_;
  VXWelcomeLinkKind kind_ = VXWelcomeLinkKind::Url;
  QString target_;
  QString symbolName_;
};

// One feature row: only the keys found among "symbolName", "title" and
// "description", each a non-empty string.
using WelcomeFeature = QMap<QString, QString>;

class VXWelcomeSlide {
 public:
  // A slide from a slide object, or none without a title.
  static std::optional<VXWelcomeSlide> fromDictionary(const QJsonObject& dictionary);

  bool imageOnTrailingEdge() const { return imageOnTrailingEdge_; }
  VXWelcomeSlideLayout layout() const { return layout_; }
  const QString& title() const { return title_; }
  const QString& subtitle() const { return subtitle_; }
  const QString& body() const { return body_; }
  const QString& imageName() const { return imageName_; }
  VXWelcomeImageStyle imageStyle() const { return imageStyle_; }
  const QString& imageDescription() const { return imageDescription_; }
  const QList<WelcomeFeature>& features() const { return features_; }
  const QList<VXWelcomeLink>& links() const { return links_; }
  const QString& newsletterURL() const { return newsletterURL_; }
  const QString& continueTitle() const { return continueTitle_; }
  const QString& tint() const { return tint_; }
  QString description() const;

 private:
  bool imageOnTrailingEdge_ = false;
  VXWelcomeSlideLayout layout_ = VXWelcomeSlideLayout::Hero;
  QString title_, subtitle_, body_, imageName_;
  VXWelcomeImageStyle imageStyle_ = VXWelcomeImageStyle::Icon;
  QString imageDescription_;
  QList<WelcomeFeature> features_;
  QList<VXWelcomeLink> links_;
  QString newsletterURL_, continueTitle_, tint_;
};

class VXWelcomeDeck {
 public:
  // Reads and checks a deck file; none (and *error set) on failure.
  static std::shared_ptr<const VXWelcomeDeck> deckWithContentsOfFile(const QString& path,
                                                                     WelcomeError* error = nullptr);
  // The deck "<name>.json" in folder (the application's resource folder).
  static std::shared_ptr<const VXWelcomeDeck> deckNamed(const QString& name, const QString& folder,
                                                        WelcomeError* error = nullptr);
  // The deck "Welcome" of the application's resources, read anew at every
  // call; none when missing or broken.
  static std::shared_ptr<const VXWelcomeDeck> mainBundleDeck();

  // Builds a deck without checking the slide count. appVersion gives the
  // default identifier (the part before the first ".").
  VXWelcomeDeck(const QJsonObject& dictionary, const QString& baseFolder, const QString& appVersion);

  bool showsStartupOption() const { return showsStartupOption_; }
  const QList<VXWelcomeSlide>& slides() const { return slides_; }
  const QString& identifier() const { return identifier_; }
  const QString& windowTitle() const { return windowTitle_; }
  const QString& tint() const { return tint_; }
  const QString& baseURL() const { return baseFolder_; }  // folder of the deck file
  QSizeF preferredSize() const { return preferredSize_; }
  QString description() const;

 private:
  bool showsStartupOption_ = false;
  QList<VXWelcomeSlide> slides_;
  QString identifier_, windowTitle_, tint_, baseFolder_;
  QSizeF preferredSize_{0, 0};
};

// --- Shared functions of the assistants ---
// The folder of the application's bundled resources: $ORVIX_RESOURCES_DIR
// when set, else "<executable folder>/../share/orvixvesmor".
QString welcomeAssistantResourceFolder();
// The application's display name, else its name, else the process name.
QString applicationDisplayName();
// True when both are non-empty and text contains query, ignoring case and
// accents.
bool stringMatchesQuery(const QString& text, const QString& query);
// text decomposed, without combining marks and case-folded: the form in
// which stringMatchesQuery compares (for callers that fold once and match
// often).
QString foldedStringForMatching(const QString& text);
// text cut to at most limit UTF-16 units at a word boundary, plus "…"; a
// character beyond the BMP (two units) is never cut in half.
QString truncatedAtWordBoundary(const QString& text, qsizetype limit);
// text cut as truncatedAtWordBoundary cuts it, made into a tool tip that
// shows it literally: Qt takes a tool tip that looks like markup ("a < b and
// c > d") for rich text, so the text goes escaped into a paragraph.
QString plainTextToolTip(const QString& text, qsizetype limit);

}  // namespace orvix::assistants
