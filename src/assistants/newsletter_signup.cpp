/*
 * Checks an e-mail address and posts it with a language code to a newsletter endpoint. Typing runs
 * updateButton(), which enables the button for a valid address. The button and Return both lead to
 * subscribe(), which sets sending_, locks the field and posts the form. The reply ends in
 * finishedWithStatus(), which unlocks the field, shows the outcome and emits finished(). sending_
 * is what keeps a second request from starting in between.
 */
#include "assistants/newsletter_signup.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>

#include "assistants/assistant_support.h"

namespace orvix::assistants {

namespace {

bool hasWhiteSpace(const QString& text) {
  for (QChar c : text)
    if (c.isSpace()) return true;
  return false;
}

}  // namespace

bool isValidNewsletterAddress(const QString& text) {
  const QString trimmed = text.trimmed();
  const qsizetype at = trimmed.lastIndexOf(u'@');
  // Covers both a missing "@" (-1) and one in first place (0).
  if (at <= 0) return false;
  const QString domain = trimmed.mid(at + 1);
  if (domain.size() < 3 || !domain.contains(u'.') || domain.startsWith(u'.') || domain.endsWith(u'.')) return false;
  // Checked on the trimmed text, so white space around the address is accepted but not inside it.
  return !hasWhiteSpace(trimmed);
}

QString newsletterFormEncoded(const QString& text) {
  return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

QString defaultNewsletterLanguage() {
  const QStringList languages = QLocale::system().uiLanguages();
  if (!languages.isEmpty()) {
    // The locale name has the form pt_BR, and its first section is the language. "C" stands for no
    // particular language and falls through to "en".
    const QString language = QLocale(languages.first()).name().section(u'_', 0, 0);
    if (!language.isEmpty() && language != u"C") return language;
  }
  return QStringLiteral("en");
}

// endpoint_ is declared before insecureEndpoint_ and so is initialised first; the flag reads it.
// The flag is set only when an endpoint was given and dropped: an empty URL also sends nothing,
// but brings neither the warning nor a message.
VXNewsletterSignupView::VXNewsletterSignupView(const QUrl& endpoint, QWidget* parent)
    : QWidget(parent),
      endpoint_(endpoint.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? endpoint : QUrl()),
      insecureEndpoint_(!endpoint.isEmpty() && endpoint_.isEmpty()),
      tintColor_(controlAccentColor()),
      languageCode_(defaultNewsletterLanguage()),
      field_(new QLineEdit(this)),
      button_(new QPushButton(welcomeTr("Subscribe"), this)),
      spinner_(new QProgressBar(field_)),
      status_(new QLabel(this)),
      network_(new QNetworkAccessManager(this)) {
  if (insecureEndpoint_)
    qWarning("Newsletter endpoint %s refused: only https is used", qPrintable(endpoint.toDisplayString()));
  field_->setPlaceholderText(welcomeTr("name@example.com"));
  button_->setEnabled(false);
  button_->setFocusPolicy(Qt::TabFocus);
  button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QFont buttonFont = button_->font();
  buttonFont.setPointSizeF(13);
  buttonFont.setWeight(QFont::Medium);
  button_->setFont(buttonFont);
  // A busy indicator inside the field's trailing end.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(16, 6);
  spinner_->hide();
  QFont statusFont = status_->font();
  statusFont.setPointSizeF(11);
  status_->setFont(statusFont);
  status_->setWordWrap(true);
  status_->setForegroundRole(QPalette::PlaceholderText);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(8);
  layout->setVerticalSpacing(6);
  layout->addWidget(field_, 0, 0);
  layout->addWidget(button_, 0, 1, Qt::AlignVCenter);
  layout->addWidget(status_, 1, 0, 1, 2);

  connect(field_, &QLineEdit::textChanged, this, &VXNewsletterSignupView::textChanged);
  connect(field_, &QLineEdit::returnPressed, this, &VXNewsletterSignupView::subscribe);
  connect(button_, &QPushButton::clicked, this, &VXNewsletterSignupView::subscribe);
}

void VXNewsletterSignupView::setTintColor(const QColor& color) {
  tintColor_ = color.isValid() ? color : controlAccentColor();
  updateButton();
}

void VXNewsletterSignupView::updateButton() {
  const bool enabled = !sending_ && isValidNewsletterAddress(field_->text());
  button_->setEnabled(enabled);
  // An enabled button carries the tint; a disabled one the plain style.
  QPalette palette = this->palette();
  if (enabled) palette.setColor(QPalette::Button, tintColor_);
  button_->setPalette(palette);
  // The spinner is a child of the field and in no layout, so it is placed by hand: in a field 200
  // wide it starts at 200 - 16 - 6 = 178. subscribe() comes through here before showing it.
  spinner_->move(field_->width() - spinner_->width() - 6, (field_->height() - spinner_->height()) / 2);
}

void VXNewsletterSignupView::textChanged() {
  updateButton();
  if (!status_->text().isEmpty()) setStatus(QString(), false);
}

void VXNewsletterSignupView::subscribe() {
  const QString address = field_->text().trimmed();
  // Return and direct calls do not pass through the button, so its disabled state is no protection
  // for them.
  if (sending_ || !isValidNewsletterAddress(address)) return;
  if (endpoint_.isEmpty()) {
    // A refused endpoint: the user learns why nothing is sent.
    if (insecureEndpoint_) setStatus(welcomeTr(InsecureNewsletterEndpointText), true);
    return;
  }
  // Set before the signal, so that a slot that calls subscribe() again returns at the check above.
  sending_ = true;
  // Told before the field is disabled, so that a window can give the focus
  // a place of its own before the field hands it on.
  emit sendingStarted();
  field_->setEnabled(false);
  updateButton();
  spinner_->show();
  setStatus(QString(), false);

  QNetworkRequest request(endpoint_);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // Redirects are followed, but not from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(20000);
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
  const QString language = languageCode_.isEmpty() ? QStringLiteral("en") : languageCode_;
  // Both values go into one arg() call, which replaces the markers in a single pass. With chained
  // calls, the "%2" in an encoded "anna%2Bnews" would be taken for the place of the language.
  const QByteArray body = QStringLiteral("email=%1&language=%2")
                              .arg(newsletterFormEncoded(address), newsletterFormEncoded(language))
                              .toUtf8();
  QNetworkReply* reply = network_->post(request, body);
  // The reply belongs to the manager, a child of this view: a view that is
  // gone takes its request with it.
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    // Deleted later because the reply is still emitting its signal.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Codes below ContentAccessDenied are network and proxy errors, a timeout among them, and show
    // Qt's own text. From there on the server did answer, for instance with 404, and the status
    // alone decides.
    const bool transportError =
        reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied;
    finishedWithStatus(status, transportError ? reply->errorString() : QString());
  });
}

void VXNewsletterSignupView::finishedWithStatus(int status, const QString& error) {
  sending_ = false;
  spinner_->hide();
  field_->setEnabled(true);
  const bool success = error.isEmpty() && status >= 200 && status <= 299;
  if (success) {
    // Keeps clear() from running textChanged(); the updateButton() call below brings the button up
    // to date.
    field_->blockSignals(true);
    field_->clear();
    field_->blockSignals(false);
    setStatus(welcomeTr("Subscription request sent. Please check your mailbox."), false);
  } else {
    setStatus(error.isEmpty() ? welcomeTr("The subscription could not be sent. Please try again later.") : error, true);
  }
  updateButton();
  // Emitted last, when sending_, the field and the status line are settled, so a listener may
  // start the next request.
  emit finished(success);
}

void VXNewsletterSignupView::setStatus(const QString& text, bool isError) {
  QPalette palette = status_->palette();
  QColor color = isError ? QColor(0xff3b30) : QColor(0x28cd41);
  // An empty text is neither success nor error and goes back to the placeholder colour.
  if (text.isEmpty()) color = this->palette().color(QPalette::PlaceholderText);
  palette.setColor(QPalette::WindowText, color);
  status_->setForegroundRole(QPalette::WindowText);
  status_->setPalette(palette);
  status_->setText(text);
}

}  // namespace orvix::assistants
