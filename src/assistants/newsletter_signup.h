// The newsletter form: an e-mail field, a "Subscribe" button, a spinner and
// a status line. One form-encoded POST per subscription, one at a time, to
// an https endpoint only: an address never travels in the clear.
#pragma once
#include <QColor>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;

namespace orvix::assistants {

// The address rule: trimmed, a last "@" that is not the first character,
// after it at least 3 characters with a "." that neither begins nor ends
// them, and no white space anywhere.
bool isValidNewsletterAddress(const QString& text);

// text percent-encoded from UTF-8 outside A–Z a–z 0–9 - . _ ~ ("+" → %2B).
QString newsletterFormEncoded(const QString& text);

// The language of the newsletter: the language part of the first UI
// language ("pt" for pt-BR), else "en".
QString defaultNewsletterLanguage();

// Shown when Subscribe is pressed on a form whose endpoint was refused.
inline constexpr char InsecureNewsletterEndpointText[] =
    "The subscription was not sent: the newsletter's address is not secure (https).";

class VXNewsletterSignupView : public QWidget {
  Q_OBJECT

 public:
  // An endpoint that is not https is refused: the form never sends, and
  // Subscribe with a valid address says why in the status line.
  explicit VXNewsletterSignupView(const QUrl& endpoint, QWidget* parent = nullptr);

  QUrl endpoint() const { return endpoint_; }
  QColor tintColor() const { return tintColor_; }
  void setTintColor(const QColor& color);  // invalid: the accent colour
  QString languageCode() const { return languageCode_; }
  void setLanguageCode(const QString& code) { languageCode_ = code; }
  bool isSending() const { return sending_; }

  QLineEdit* emailField() const { return field_; }
  QPushButton* subscribeButton() const { return button_; }
  QLabel* statusLabel() const { return status_; }

  // Sends the request when allowed (button and Return in the field).
  void subscribe();
  // Handles an answer: an HTTP status (0 when none) and an error text.
  void finishedWithStatus(int status, const QString& error);
  void setStatus(const QString& text, bool isError);

 signals:
  // A request is about to be sent: the field is disabled right after.
  void sendingStarted();
  // After every answer was handled, with the outcome.
  void finished(bool success);

 private:
  void textChanged();
  void updateButton();

  QUrl endpoint_;
  bool insecureEndpoint_;
  QColor tintColor_;
  QString languageCode_;
  bool sending_ = false;
  QLineEdit* field_;
  QPushButton* button_;
  QProgressBar* spinner_;
  QLabel* status_;
  QNetworkAccessManager* network_;
};

}  // namespace orvix::assistants
