// Fixtures of the support tests: a loopback HTTPS server over a folder of
// files (testdata/support_server.py) with a certificate made for the run and
// trusted by this process only, and a second certificate nobody trusts.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <utility>
#include <QTest>

#ifndef ORVIX_ASSISTANTS_TESTDATA
#error "ORVIX_ASSISTANTS_TESTDATA must name the test data folder"
#endif

namespace orvix::assistants::testing {

inline bool runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) return false;
  if (output) *output = process.readAllStandardOutput();
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A self-signed certificate for 127.0.0.1.
struct TestCertificate {
  QTemporaryDir folder;
  QString certificate, key;
  TestCertificate() {
    certificate = folder.filePath(u"cert.pem"_qs);
    key = folder.filePath(u"key.pem"_qs);
    runTool(u"openssl"_qs, {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"ec"_qs, u"-pkeyopt"_qs,
                            u"ec_paramgen_curve:prime256v1"_qs, u"-nodes"_qs, u"-keyout"_qs, key, u"-out"_qs,
                            certificate, u"-days"_qs, u"2"_qs, u"-subj"_qs, u"/CN=127.0.0.1"_qs, u"-addext"_qs,
                            u"subjectAltName=IP:127.0.0.1"_qs});
  }
  // Adds the certificate to this process's trusted roots.
  void trust() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
  }
};

// The certificate the servers use, trusted once per process (its folder
// goes when the process ends).
inline const TestCertificate& trustedCertificate() {
  static const TestCertificate certificate;
  [[maybe_unused]] static const bool trusted = (certificate.trust(), true);
  return certificate;
}

class SupportServer {
 public:
  // Null certificate: plain HTTP.
  explicit SupportServer(const TestCertificate* certificate = &trustedCertificate()) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral(ORVIX_ASSISTANTS_TESTDATA "/support_server.py"), root_.path()};
    if (certificate) arguments << u"--tls"_qs << certificate->certificate << certificate->key;
    scheme_ = certificate ? u"https"_qs : u"http"_qs;
    process_.start(u"/usr/bin/python3"_qs, arguments);
    if (process_.waitForReadyRead(60000)) port_ = process_.readLine().trimmed().toInt();
  }
  ~SupportServer() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(60000)) {
      process_.kill();
      process_.waitForFinished(60000);
    }
  }
  int port() const { return port_; }
  QString host() const { return u"127.0.0.1:%1"_qs.arg(port_); }
  QString url(const QString& path) const { return u"%1://127.0.0.1:%2/%3"_qs.arg(scheme_).arg(port_).arg(path); }
  QString root() const { return root_.path(); }
  // Places a file (folders created); status 0 keeps the default 200.
  void put(const QString& path, const QByteArray& bytes, int status = 0) const {
    const QString file = root_.filePath(path);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    f.close();
    QFile::remove(file + u".status"_qs);
    if (status) {
      QFile s(file + u".status"_qs);
      s.open(QIODevice::WriteOnly);
      s.write(QByteArray::number(status));
    }
  }
  // The paths requested so far, in order.
  QStringList requests() const {
    QFile log(root_.filePath(u"requests.log"_qs));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }

 private:
  QTemporaryDir root_;
  QProcess process_;
  QString scheme_;
  int port_ = 0;
};

// One HTTPS server for a whole test binary. It ends with the application
// object, so that its folder is removed too (a process that never makes one
// ends it when its standard input closes, leaving the folder).
inline SupportServer*& sharedSupportServerSlot() {
  static SupportServer* server = nullptr;
  return server;
}
inline SupportServer& sharedSupportServer() {
  SupportServer*& server = sharedSupportServerSlot();
  if (!server) {
    server = new SupportServer;
    qAddPostRoutine([] { delete std::exchange(sharedSupportServerSlot(), nullptr); });
  }
  return *server;
}

}  // namespace orvix::assistants::testing
