// GNOME's address book through the real programs: a private Evolution Data
// Server (its source registry and address-book factory under a private home)
// on the private session bus the test runs in, contacts made and changed
// with the server's own client library, the robot indexing them and
// `orvixvesmornollet --search` finding them.
//
// GIO's headers use "signals" as a name, which Qt defines as a keyword:
// they come first.
#define GLIB_DISABLE_DEPRECATION_WARNINGS
#include <libebook/libebook.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>

#include "robot/testing/robot_run.h"
#include "services/contacts.h"
#include "testing/wait_until.h"

namespace orvix::robot {
namespace {

using testing::RobotRunOptions;
using testing::runRobot;

bool nameHasOwner(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

// The private home, its XDG folders and the environment every program of the
// test gets (this process too: the client library reads them).
struct PrivateHome {
  QTemporaryDir dir;
  QString home, data, base, docs;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

  PrivateHome() {
    home = dir.filePath(QStringLiteral("home"));
    data = home + QStringLiteral("/.local/share");
    base = data + QStringLiteral("/ORVIXvesmor Nollet");
    docs = home + QStringLiteral("/docs");
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    for (const QString& folder : {base, docs, runtime}) QDir().mkpath(folder);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    const std::pair<const char*, QString> variables[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + QStringLiteral("/config")},  // as runRobot sets it
        {"XDG_DATA_HOME", data},
        {"XDG_CACHE_HOME", home + QStringLiteral("/.cache")},
        {"XDG_RUNTIME_DIR", runtime}};
    for (const auto& [name, value] : variables) {
      environment.insert(QLatin1String(name), value);
      qputenv(name, value.toUtf8());
    }
  }

  // The configuration the application writes for the robot: the documents
  // folder and contacts.
  QString configuration() const {
    const QString path = base + QStringLiteral("/default.plist");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>BaseDirectory</key><string>%1</string>"
                           "<key>Folder</key><array><string>%2</string></array>"
                           "<key>IndexDocuments</key><true/><key>IndexContacts</key><true/>"
                           "</dict></plist>\n")
                .arg(base.toHtmlEscaped(), docs.toHtmlEscaped())
                .toUtf8());
    return path;
  }

  testing::RobotRun robot(const QStringList& words, bool withSessionBus = true) const {
    RobotRunOptions o;
    o.home = home;
    o.runtimeDir = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    o.withoutSessionBus = !withSessionBus;
    o.timeoutMs = 120000;
    return runRobot(QStringList{QStringLiteral("-cfg=") + configuration()} + words, o);
  }

  // What `orvixvesmornollet --search` prints for the query.
  QString search(const QString& query) const {
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(ORVIX_APP_PATH), {QStringLiteral("--search"), query});
    if (!p.waitForFinished(60000)) {
      p.kill();
      p.waitForFinished();
      return QStringLiteral("(the search did not end)");
    }
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
  }
};

// Whatever the bus starts from now on (the server's programs, dconf, GVfs)
// runs under the private home of this process's environment, never the
// user's.
bool activateUnderThePrivateHome() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
    g_variant_builder_add(&b, "{ss}", name, qgetenv(name).constData());
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "UpdateActivationEnvironment",
                                                g_variant_new("(a{ss})", &b), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// The server's two programs, started under the private home. The
// address-book factory runs until the test ends it: left to itself it quits
// ten seconds after its start while no client has opened a book, and a book
// opened as it quits gets no answer (the test waits that long for a run
// against a server that hangs).
class PrivateServer {
 public:
  explicit PrivateServer(const PrivateHome& home) {
    activationSet_ = activateUnderThePrivateHome();
    struct Program {
      const char* path;
      const char* name;
      QStringList arguments;
    };
    const Program programs[] = {
        {"/usr/libexec/evolution-source-registry", "org.gnome.evolution.dataserver.Sources5", {}},
        {"/usr/libexec/evolution-addressbook-factory", "org.gnome.evolution.dataserver.AddressBook10",
         {QStringLiteral("--keep-running")}}};
    for (const auto& [program, name, arguments] : programs) {
      auto p = std::make_unique<QProcess>();
      p->setProcessEnvironment(home.environment);
      p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      p->start(QString::fromLatin1(program), arguments);
      processes_.push_back(std::move(p));
      // One after the other: the factory asks for the registry, which the
      // bus would otherwise start itself.
      if (!orvix::testing::waitUntil([&] { return nameHasOwner(name); })) return;
    }
    runs_ = true;
  }
  ~PrivateServer() {
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
      ::kill(pid_t((*it)->processId()), SIGCONT);
      (*it)->terminate();
      if (!(*it)->waitForFinished(30000)) {
        (*it)->kill();
        (*it)->waitForFinished();
      }
    }
  }
  bool runs() const { return runs_ && activationSet_; }
  // Stops or continues the source registry (a server that hangs).
  void signalRegistry(int signal) const {
    if (!processes_.empty()) ::kill(pid_t(processes_.front()->processId()), signal);
  }

 private:
  bool activationSet_ = false;
  bool runs_ = false;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

// The server's built-in personal address book, opened with its library.
class PersonalBook {
 public:
  PersonalBook() {
    GError* error = nullptr;
    registry_ = e_source_registry_new_sync(nullptr, &error);
    if (!registry_) {
      error_ = error->message;
      g_error_free(error);
      return;
    }
    ESource* source = e_source_registry_ref_builtin_address_book(registry_);
    client_ = e_book_client_connect_sync(source, guint32(-1), nullptr, &error);  // no wait to go online
    g_object_unref(source);
    if (!client_) {
      error_ = error->message;
      g_error_free(error);
    }
  }
  ~PersonalBook() {
    if (client_) g_object_unref(client_);
    if (registry_) g_object_unref(registry_);
  }
  bool open() const { return client_ != nullptr; }
  std::string error() const { return error_; }

  // Adds a contact from vCard text; its unique id, empty on failure.
  QString add(const char* vcard) {
    EContact* contact = e_contact_new_from_vcard(vcard);
    gchar* uid = nullptr;
    GError* error = nullptr;
    const bool added =
        e_book_client_add_contact_sync(book(), contact, E_BOOK_OPERATION_FLAG_NONE, &uid, nullptr, &error);
    g_object_unref(contact);
    if (!added) {
      error_ = error->message;
      g_error_free(error);
      return {};
    }
    const QString id = QString::fromUtf8(uid);
    g_free(uid);
    return id;
  }
  // Replaces the contact `uid` with the card (which gets that id).
  bool modify(const QString& uid, const char* vcard) {
    EContact* contact = e_contact_new_from_vcard_with_uid(vcard, uid.toUtf8().constData());
    GError* error = nullptr;
    const bool done = e_book_client_modify_contact_sync(book(), contact, E_BOOK_OPERATION_FLAG_NONE, nullptr, &error);
    g_object_unref(contact);
    return finish(done, error);
  }
  bool remove(const QString& uid) {
    GError* error = nullptr;
    return finish(e_book_client_remove_contact_by_uid_sync(book(), uid.toUtf8().constData(),
                                                           E_BOOK_OPERATION_FLAG_NONE, nullptr, &error),
                  error);
  }

 private:
  EBookClient* book() { return E_BOOK_CLIENT(client_); }
  bool finish(bool done, GError* error) {
    if (!done) {
      error_ = error ? error->message : "failed";
      if (error) g_error_free(error);
    }
    return done;
  }
  ESourceRegistry* registry_ = nullptr;
  EClient* client_ = nullptr;
  std::string error_;
};

// Contacts of the server are found by name, address and note; a changed
// contact is found by its new words and no longer by its old ones, and a
// removed one is gone, at the next run that builds the index. The vCard
// folder's contacts are read beside them.
TEST(EvolutionContacts, FoundThroughTheRobotAndFollowTheirChanges) {
  PrivateHome home;
  ASSERT_TRUE(home.dir.isValid());
  PrivateServer server(home);
  ASSERT_TRUE(server.runs()) << "the private Evolution Data Server did not start";
  PersonalBook book;
  ASSERT_TRUE(book.open()) << book.error();
  const QString quill = book.add(
      "BEGIN:VCARD\nVERSION:3.0\nFN:Quillondra Vexmarrow\nN:Vexmarrow;Quillondra;;;\n"
      "EMAIL;TYPE=WORK:quillondra@harbour.example\nTEL;TYPE=CELL:+49 30 5550199\n"
      "NOTE:Plays the zyxwick harpsichord.\nEND:VCARD");
  ASSERT_FALSE(quill.isEmpty()) << book.error();
  const QString bran = book.add(
      "BEGIN:VCARD\nVERSION:3.0\nFN:Brannoch Tellivar\nN:Tellivar;Brannoch;;;\n"
      "NOTE:Collects quorvatine maps.\nEND:VCARD");
  ASSERT_FALSE(bran.isEmpty()) << book.error();
  // A card of the vCard folder, read in the same run.
  QDir().mkpath(home.data + QStringLiteral("/contacts"));
  QFile card(home.data + QStringLiteral("/contacts/folder.vcf"));
  ASSERT_TRUE(card.open(QIODevice::WriteOnly));
  card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:folder-card-1\r\nFN:Ellisande Morrow\r\n"
             "NOTE:Keeps the plimbarrow lighthouse.\r\nEND:VCARD\r\n");
  card.close();
  QFile doc(home.docs + QStringLiteral("/notes.txt"));
  ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
  doc.write("Notes of the week.\n");
  doc.close();

  const testing::RobotRun first = home.robot({QStringLiteral("-query"), QStringLiteral("-index")});
  ASSERT_EQ(first.status, 0) << first.err.toStdString();
  EXPECT_FALSE(first.err.contains(QStringLiteral("address book"), Qt::CaseInsensitive)) << first.err.toStdString();

  const QString quillURL = QStringLiteral("addressbook://") + quill;
  const QString branURL = QStringLiteral("addressbook://") + bran;
  const struct {
    const char* query;
    QString url;
  } found[] = {{"zyxwick", quillURL},
               {"Vexmarrow", quillURL},
               {"quillondra@harbour.example", quillURL},
               {"quorvatine", branURL},
               {"plimbarrow", QStringLiteral("addressbook://folder-card-1")}};
  for (const auto& row : found) {
    SCOPED_TRACE(row.query);
    const QString out = home.search(QString::fromLatin1(row.query));
    EXPECT_TRUE(out.contains(row.url)) << out.toStdString();
  }
  EXPECT_TRUE(home.search(QStringLiteral("zyxwick")).contains(QStringLiteral("Quillondra Vexmarrow")));

  // One contact changed, one removed; the next automatic run builds because
  // a document changed.
  ASSERT_TRUE(book.modify(quill, "BEGIN:VCARD\nVERSION:3.0\nFN:Quillondra Ashgrove\nN:Ashgrove;Quillondra;;;\n"
                                 "NOTE:Tunes the plomquist organ.\nEND:VCARD"))
      << book.error();
  ASSERT_TRUE(book.remove(bran)) << book.error();
  ASSERT_TRUE(doc.open(QIODevice::Append));
  doc.write("One more line.\n");
  doc.close();
  const testing::RobotRun next = home.robot({QStringLiteral("-query+index"), QStringLiteral("-quiet")});
  ASSERT_EQ(next.status, 0) << next.err.toStdString();

  const QString changed = home.search(QStringLiteral("plomquist"));
  EXPECT_TRUE(changed.contains(quillURL)) << changed.toStdString();
  EXPECT_TRUE(changed.contains(QStringLiteral("Quillondra Ashgrove"))) << changed.toStdString();
  for (const char* gone : {"zyxwick", "Vexmarrow", "quorvatine"}) {
    SCOPED_TRACE(gone);
    const QString out = home.search(QString::fromLatin1(gone));
    EXPECT_FALSE(out.contains(QStringLiteral("addressbook://"))) << out.toStdString();
  }
  EXPECT_TRUE(home.search(QStringLiteral("plimbarrow")).contains(QStringLiteral("addressbook://folder-card-1")));
}

// A contact's picture, which the server keeps in a file beside its book,
// reaches the result list's and preview's lookup by unique id whole; a
// contact no book holds has none.
TEST(EvolutionContacts, APictureTheServerKeepsReachesTheLookupByUniqueId) {
  PrivateHome home;
  ASSERT_TRUE(home.dir.isValid());
  PrivateServer server(home);
  ASSERT_TRUE(server.runs()) << "the private Evolution Data Server did not start";
  PersonalBook book;
  ASSERT_TRUE(book.open()) << book.error();
  // A 1×1 PNG.
  const QByteArray png = QByteArray::fromBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
  const QByteArray card = "BEGIN:VCARD\nVERSION:3.0\nFN:Pictured Person\nN:Person;Pictured;;;\nPHOTO;ENCODING=b;TYPE=PNG:" +
                          png.toBase64() + "\nEND:VCARD";
  const QString uid = book.add(card.constData());
  ASSERT_FALSE(uid.isEmpty()) << book.error();
  EXPECT_EQ(services::AddressBook::thumbnailDataForUniqueId(uid), png);
  EXPECT_EQ(services::AddressBook::proposedNameForUniqueId(uid), QStringLiteral("Pictured Person"));
  EXPECT_TRUE(services::AddressBook::thumbnailDataForUniqueId(QStringLiteral("no-such-contact")).isNull());
}

// Without the server (a session bus where it does not run, or no session bus
// at all) the robot says nothing about address books, starts nothing, and
// indexes the vCard folder's contacts.
TEST(EvolutionContacts, WithoutTheServerTheVCardFolderIsReadAndNothingIsSaid) {
  for (const bool withSessionBus : {true, false}) {
    SCOPED_TRACE(withSessionBus ? "session bus without the server" : "no session bus");
    PrivateHome home;
    ASSERT_TRUE(home.dir.isValid());
    ASSERT_TRUE(activateUnderThePrivateHome());
    QDir().mkpath(home.data + QStringLiteral("/contacts"));
    QFile card(home.data + QStringLiteral("/contacts/folder.vcf"));
    ASSERT_TRUE(card.open(QIODevice::WriteOnly));
    card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:folder-card-2\r\nFN:Ottoline Brask\r\n"
               "NOTE:Rows the vendrassel ferry.\r\nEND:VCARD\r\n");
    card.close();
    const testing::RobotRun run = home.robot({QStringLiteral("-query"), QStringLiteral("-index")}, withSessionBus);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    for (const char* word : {"address book", "libebook", "evolution", "warning", "error"}) {
      EXPECT_FALSE(run.err.contains(QLatin1String(word), Qt::CaseInsensitive)) << word << ":\n" << run.err.toStdString();
    }
    EXPECT_FALSE(nameHasOwner("org.gnome.evolution.dataserver.Sources5"));
    const QString out = home.search(QStringLiteral("vendrassel"));
    EXPECT_TRUE(out.contains(QStringLiteral("addressbook://folder-card-2"))) << out.toStdString();
  }
}

// A run while the server is not up (a run at login before the session
// starts it) or while it hangs keeps the contacts last read from it, with
// one log line and no more than the read limit's wait; a run that reaches
// the server again follows its changes.
TEST(EvolutionContacts, TheContactsOfAServerThatDoesNotAnswerKeepTheirRecords) {
  PrivateHome home;
  ASSERT_TRUE(home.dir.isValid());
  QString uid;
  QFile doc(home.docs + QStringLiteral("/notes.txt"));
  ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
  doc.write("Notes of the week.\n");
  doc.close();
  // Each later run builds because a document changed.
  auto changeTheDocument = [&] {
    if (!doc.open(QIODevice::Append)) return false;
    doc.write("One more line.\n");
    doc.close();
    return true;
  };
  auto found = [&](const char* word) { return home.search(QString::fromLatin1(word)).contains("addressbook://" + uid); };
  {
    PrivateServer server(home);
    ASSERT_TRUE(server.runs()) << "the private Evolution Data Server did not start";
    PersonalBook book;
    ASSERT_TRUE(book.open()) << book.error();
    uid = book.add("BEGIN:VCARD\nVERSION:3.0\nFN:Orsolya Fenwarrow\nN:Fenwarrow;Orsolya;;;\n"
                   "NOTE:Restores the gravendish clock.\nEND:VCARD");
    ASSERT_FALSE(uid.isEmpty()) << book.error();
    const testing::RobotRun first = home.robot({QStringLiteral("-query"), QStringLiteral("-index")});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    ASSERT_TRUE(found("gravendish"));
  }
  ASSERT_TRUE(orvix::testing::waitUntil([] { return !nameHasOwner("org.gnome.evolution.dataserver.Sources5"); }));

  // The server is not up.
  ASSERT_TRUE(changeTheDocument());
  const testing::RobotRun down = home.robot({QStringLiteral("-query+index")});
  ASSERT_EQ(down.status, 0) << down.err.toStdString();
  EXPECT_TRUE(found("gravendish")) << down.err.toStdString();
  EXPECT_EQ(down.err.count(QStringLiteral("address books")), 1) << down.err.toStdString();

  {
    PrivateServer server(home);
    ASSERT_TRUE(server.runs()) << "the private Evolution Data Server did not start again";
    // The server hangs: its registry owns its name and answers nothing.
    server.signalRegistry(SIGSTOP);
    ASSERT_TRUE(changeTheDocument());
    QElapsedTimer clock;
    clock.start();
    const testing::RobotRun hung = home.robot({QStringLiteral("-query+index")});
    const qint64 waited = clock.elapsed();
    server.signalRegistry(SIGCONT);
    ASSERT_EQ(hung.status, 0) << hung.err.toStdString();
    EXPECT_TRUE(found("gravendish")) << hung.err.toStdString();
    EXPECT_TRUE(hung.err.contains(QStringLiteral("did not answer within")) &&
                hung.err.count(QStringLiteral("address books")) == 2)  // the time limit, the kept contacts
        << hung.err.toStdString();
    EXPECT_LT(waited, 60000) << "the run waited " << waited << " ms";

    // Reached again: a removed contact is gone.
    PersonalBook book;
    ASSERT_TRUE(book.open()) << book.error();
    ASSERT_TRUE(book.remove(uid)) << book.error();
    ASSERT_TRUE(changeTheDocument());
    const testing::RobotRun back = home.robot({QStringLiteral("-query+index")});
    ASSERT_EQ(back.status, 0) << back.err.toStdString();
    EXPECT_FALSE(found("gravendish")) << back.err.toStdString();
    EXPECT_FALSE(back.err.contains(QStringLiteral("address books"))) << back.err.toStdString();
  }
}

// A 32 × 32 PNG of one colour.
QByteArray solidPNG(QRgb colour) {
  QImage image(32, 32, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// The pixels of this colour in a picture of the window (ImageMagick's import).
int pixelsOfColourInWindow(const QString& window, QRgb colour) {
  QProcess grab;
  grab.start(QStringLiteral("import"), {QStringLiteral("-window"), window, QStringLiteral("png:-")});
  if (!grab.waitForFinished(60000)) return -1;
  const QImage image = QImage::fromData(grab.readAllStandardOutput()).convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
  return n;
}

QString visiblePanelWindow() {
  QProcess search;
  search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^ORVIXvesmor Nollet$"});
  search.waitForFinished(60000);
  return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
}

// The application with the server running, as in any GNOME session: a
// look-up lists two contacts of the server, one with a picture, whose rows
// are drawn with it; a second look-up is answered, and SIGTERM ends the
// program with status 0.
TEST(EvolutionContacts, TheApplicationDrawsTheServersContactsAndStillAnswers) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under src/app/testing/run-with-display";
  PrivateHome home;
  ASSERT_TRUE(home.dir.isValid());
  PrivateServer server(home);
  ASSERT_TRUE(server.runs()) << "the private Evolution Data Server did not start";
  PersonalBook book;
  ASSERT_TRUE(book.open()) << book.error();
  const QRgb magenta = qRgb(255, 0, 255);
  const QByteArray pictured = "BEGIN:VCARD\nVERSION:3.0\nFN:Ilvane Drossmark\nN:Drossmark;Ilvane;;;\n"
                              "PHOTO;ENCODING=b;TYPE=PNG:" + solidPNG(magenta).toBase64() + "\nEND:VCARD";
  ASSERT_FALSE(book.add(pictured.constData()).isEmpty()) << book.error();
  ASSERT_FALSE(book.add("BEGIN:VCARD\nVERSION:3.0\nFN:Teodor Drossmark\nN:Drossmark;Teodor;;;\nEND:VCARD").isEmpty())
      << book.error();
  const testing::RobotRun run = home.robot({QStringLiteral("-query"), QStringLiteral("-index")});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();

  QProcess app;
  QProcessEnvironment environment = home.environment;
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  app.setProcessEnvironment(environment);
  app.start(QStringLiteral(ORVIX_APP_PATH), {});
  ASSERT_TRUE(app.waitForStarted(60000));
  auto consoleLog = [&] {
    QFile f(home.base + QStringLiteral("/Logs/Console.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };
  ASSERT_TRUE(orvix::testing::waitUntil([&] { return consoleLog().contains(QStringLiteral("Loaded the index")); }))
      << consoleLog().toStdString();
  auto lookUp = [&] {
    QProcess call;
    call.setProcessEnvironment(environment);
    call.start(QStringLiteral(ORVIX_APP_PATH), {QStringLiteral("--look-up"), QStringLiteral("Drossmark")});
    if (!call.waitForFinished(60000)) {
      call.kill();
      call.waitForFinished();
      return QStringLiteral("(the look-up did not end)");
    }
    return call.exitCode() == 0 ? QString() : QString::fromUtf8(call.readAllStandardError());
  };
  const QString first = lookUp();
  ASSERT_TRUE(first.isEmpty()) << first.toStdString();
  // The picture's colour shows in the panel once its row is drawn with it.
  QString window;
  int magentaPixels = 0;
  const bool drawn = orvix::testing::waitUntil([&] {
    window = visiblePanelWindow();
    magentaPixels = window.isEmpty() ? 0 : pixelsOfColourInWindow(window, magenta);
    return magentaPixels >= 100;
  });
  EXPECT_TRUE(drawn) << "the panel " << (window.isEmpty() ? "never showed" : "showed no picture") << " ("
                     << magentaPixels << " pixels of it)";
  const QString second = lookUp();
  EXPECT_TRUE(second.isEmpty()) << second.toStdString();
  ::kill(pid_t(app.processId()), SIGTERM);
  const bool ended = app.waitForFinished(60000);
  if (!ended) {
    app.kill();
    app.waitForFinished();
  }
  EXPECT_TRUE(ended) << "SIGTERM did not end the application";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << consoleLog().toStdString();
}

}  // namespace
}  // namespace orvix::robot
