/*
 * Checks the address rule and the form encoding as plain functions, and the signup view against a
 * Python HTTPS server on the loopback address. The fixture makes a certificate, adds it to the
 * process's default TLS configuration, starts the server and reads its port, in that order. The
 * tests drive the view through its field and button, wait for finished() and compare the status
 * line with the lines the server wrote to its log. No line in the log means that nothing was
 * posted.
 */
#include "assistants/newsletter_signup.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

namespace orvix::assistants {
namespace {

TEST(NewsletterTest, AddressRule) {
  struct Case {
    const char* address;
    bool valid;
  };
  const Case cases[] = {
      {"a@b.c", true},         {"  a@b.c\n", true},  {"x@y@mail.example", true},
      {"@b.c", false},         {"a@bc", false},      {"a@.bc", false},
      {"a@bc.", false},        {"a b@c.d", false},   {"a@b.", false},
      {"a@y.z@nodot", false},  {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidNewsletterAddress(QString::fromUtf8(c.address)), c.valid) << c.address;
}

TEST(NewsletterTest, FormEncodingUsesTheStrictUnreservedSet) {
  EXPECT_EQ(newsletterFormEncoded(QStringLiteral("a+b c@d.e~_-")), u"a%2Bb%20c%40d.e~_-");
  // Two UTF-8 bytes give two escapes, and "&" and "=" must be escaped or they would split the form
  // field.
  EXPECT_EQ(newsletterFormEncoded(QString::fromUtf8("ü&=")), u"%C3%BC%26%3D");
}

// A loopback HTTPS server with a fresh self-signed certificate that the
// process trusts for the duration of the test.
class NewsletterServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_ = dir_.filePath("cert.pem");
    const QString key = dir_.filePath("key.pem");
    ASSERT_EQ(QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                            "-keyout", key, "-out", cert_}),
              0);
    QFile certFile(cert_);
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly));
    // The default configuration is shared by the whole process. It is kept here for TearDown() and
    // replaced before a view sends its first request.
    saved_ = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusted = saved_;
    trusted.addCaCertificates(QSslCertificate::fromData(certFile.readAll()));
    QSslConfiguration::setDefaultConfiguration(trusted);
    log_ = dir_.filePath("posts.log");
    server_.start("/usr/bin/python3", {ORVIX_SOURCE_DIR "/src/assistants/testdata/newsletter_server.py", cert_, key, log_});
    // The server's first output line is its port, so having read it also means that the server is
    // up.
    ASSERT_TRUE(server_.waitForReadyRead(60000));
    port_ = server_.readLine().trimmed().toInt();
    ASSERT_GT(port_, 0);
  }
  // The server is stopped first, and its process is waited for before the temporary folder with
  // its key and log goes.
  void TearDown() override {
    server_.kill();
    server_.waitForFinished();
    QSslConfiguration::setDefaultConfiguration(saved_);
  }
  QUrl url(const char* path) const { return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path)); }
  // One line for each POST: the content type, a space and the body. A log that cannot be opened
  // counts as no posts.
  QStringList posts() const {
    QFile file(log_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  // Types the address and presses Return; waits for the answer.
  bool send(VXNewsletterSignupView& view, const QString& address) {
    // Listens before the key is pressed. A timeout also returns false, so the tests that expect a
    // failure look at the status line as well.
    QSignalSpy finished(&view, &VXNewsletterSignupView::finished);
    view.emailField()->setText(address);
    QTest::keyClick(view.emailField(), Qt::Key_Return);
    if (!finished.wait(60000)) return false;
    return finished.first().first().toBool();
  }

  QTemporaryDir dir_;
  QString cert_, log_;
  QProcess server_;
  int port_ = 0;
  QSslConfiguration saved_;
};

TEST_F(NewsletterServerTest, PostsTheFormAndReportsTheOutcome) {
  VXNewsletterSignupView view(url("/ok"));
  view.setLanguageCode(QStringLiteral("de"));
  // The spaces around the address are trimmed before sending, and its "+" has to arrive as %2B: in
  // a form a bare "+" would be read as a space.
  EXPECT_TRUE(send(view, QStringLiteral("  anna+news@example.org ")));
  ASSERT_EQ(posts().size(), 1);
  EXPECT_EQ(posts()[0],
            u"application/x-www-form-urlencoded; charset=utf-8 email=anna%2Bnews%40example.org&language=de");
  EXPECT_EQ(view.statusLabel()->text(), u"Subscription request sent. Please check your mailbox.");
  EXPECT_TRUE(view.emailField()->text().isEmpty());
  // The field was emptied without its change signal, so this shows that the button was updated all
  // the same.
  EXPECT_FALSE(view.subscribeButton()->isEnabled());

  // The post must arrive with its body intact after the redirect. The empty language code falls
  // back to "en".
  VXNewsletterSignupView redirected(url("/redirect"));
  redirected.setLanguageCode(QString());
  EXPECT_TRUE(send(redirected, QStringLiteral("b@c.de")));
  EXPECT_TRUE(posts().last().endsWith(u"email=b%40c.de&language=en"));

  VXNewsletterSignupView missing(url("/missing"));
  EXPECT_FALSE(send(missing, QStringLiteral("b@c.de")));
  // The general text and not an error text from Qt: the answer was judged by its HTTP status.
  EXPECT_EQ(missing.statusLabel()->text(), u"The subscription could not be sent. Please try again later.");
  EXPECT_EQ(missing.emailField()->text(), u"b@c.de");  // kept for another try
  EXPECT_TRUE(missing.subscribeButton()->isEnabled());
  missing.emailField()->setText(QStringLiteral("b@c.def"));  // typing clears the message
  EXPECT_TRUE(missing.statusLabel()->text().isEmpty());
}

TEST_F(NewsletterServerTest, OneRequestAtATime) {
  VXNewsletterSignupView view(url("/slow"));
  QSignalSpy finished(&view, &VXNewsletterSignupView::finished);
  view.emailField()->setText(QStringLiteral("a@b.cd"));
  QTest::keyClick(view.emailField(), Qt::Key_Return);
  EXPECT_TRUE(view.isSending());
  // The field is disabled by now, so this key press may not reach subscribe() at all. The direct
  // call below tests the check of sending_ itself.
  QTest::keyClick(view.emailField(), Qt::Key_Return);
  view.subscribe();
  ASSERT_TRUE(finished.wait(60000));
  QTest::qWait(700);  // a second request, had one gone, would have reached the server and ended by now
  EXPECT_EQ(finished.size(), 1);
  EXPECT_EQ(posts().size(), 1);
}

// An http endpoint sends nothing, and pressing Subscribe says why in red;
// typing clears the message. An invalid address gets no message.
TEST_F(NewsletterServerTest, PlainHttpEndpointsSendNothingAndSayWhy) {
  QUrl plain = url("/ok");
  plain.setScheme(QStringLiteral("http"));
  VXNewsletterSignupView view(plain);
  EXPECT_TRUE(view.endpoint().isEmpty());
  view.emailField()->setText(QStringLiteral("a@b"));
  // The address check comes before the endpoint check, so an invalid address stays without a
  // message.
  QTest::keyClick(view.emailField(), Qt::Key_Return);
  EXPECT_TRUE(view.statusLabel()->text().isEmpty());
  view.emailField()->setText(QStringLiteral("a@b.cd"));
  // The button follows the address alone and stays enabled on a refused endpoint; otherwise the
  // user could not press it and learn the reason.
  ASSERT_TRUE(view.subscribeButton()->isEnabled());
  view.subscribeButton()->click();
  EXPECT_FALSE(view.isSending());
  EXPECT_EQ(view.statusLabel()->text().toStdString(), InsecureNewsletterEndpointText);
  EXPECT_EQ(view.statusLabel()->palette().color(QPalette::WindowText).name().toStdString(), "#ff3b30");
  // The address is kept, since only a successful answer clears the field.
  EXPECT_EQ(view.emailField()->text(), u"a@b.cd");
  QTest::qWait(300);  // time for a request, had one gone, to reach the server
  EXPECT_TRUE(posts().isEmpty());
  view.emailField()->setText(QStringLiteral("a@b.cde"));
  EXPECT_TRUE(view.statusLabel()->text().isEmpty());
}

}  // namespace
}  // namespace orvix::assistants
