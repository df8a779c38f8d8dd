// A stand-in accessibility bus for tests, on the session bus it is started
// in: it owns "org.a11y.Bus" (whose address is that session bus itself) and
// "org.a11y.atspi.Registry", and serves one application over a second
// connection, with two windows that each show one document:
//
//   registry root → application (name from --name)
//     ├─ window 0 (not active) → document "DocURL" = --background-url
//     └─ window 1 (active)     → panel → document "DocURL" = --url
//
// Prints "ready" on standard output once every name is owned; ends at end
// of file on standard input.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

struct Reference {
  QString bus;
  QDBusObjectPath path;
};

// The structure pair makes the wire signature (so), and a list of references a(so); without it the
// bus name and the path would go out as two separate values.
QDBusArgument& operator<<(QDBusArgument& argument, const Reference& reference) {
  argument.beginStructure();
  argument << reference.bus << reference.path;
  argument.endStructure();
  return argument;
}

// Reads the fields in the order operator<< writes them. This program only sends references, but
// qDBusRegisterMetaType needs both operators.
const QDBusArgument& operator>>(const QDBusArgument& argument, Reference& reference) {
  argument.beginStructure();
  argument >> reference.bus >> reference.path;
  argument.endStructure();
  return argument;
}

}  // namespace

// Stands at global scope because the macro specialises a Qt template, which cannot be done inside
// the anonymous namespace.
Q_DECLARE_METATYPE(Reference)

namespace {

const QString Root = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString Base = QStringLiteral("/org/a11y/atspi/accessible");

struct Node {
  QString name;
  // Low word of the state set, one bit per state; the front window has 1u << 1, which is 2, for
  // active.
  uint32_t state = 0;
  QStringList children;  // paths
  QString docURL;        // non-empty: a document
};

// Answers messages of one connection from a table of nodes.
class Tree : public QDBusVirtualObject {
 public:
  Tree(QDBusConnection connection, std::map<QString, Node> nodes)
      : connection_(std::move(connection)), nodes_(std::move(nodes)) {}

  QString introspect(const QString&) const override { return QString(); }

  // Looks up the path first, then the member name alone; the interface is not compared. False, for
  // a path outside the table, leaves the error reply to QtDBus; every other path through here
  // sends one reply itself and answers true.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    const QString member = message.member();
    auto it = nodes_.find(message.path());
    if (it == nodes_.end()) return false;
    const Node& node = it->second;
    if (member == QLatin1String("GetChildren")) {
      QList<Reference> children;
      // The base service is this connection's unique name, so a client following the reference
      // calls the application and not the registry.
      for (const QString& path : node.children) children.append({connection_.baseService(), QDBusObjectPath(path)});
      return reply(message, {QVariant::fromValue(children)});
    }
    if (member == QLatin1String("GetState")) {
      // The state set travels as two 32-bit words, low word first: {2, 0} for the front window,
      // {0, 0} for the other nodes.
      return reply(message, {QVariant::fromValue(QList<uint>{node.state, 0u})});
    }
    if (member == QLatin1String("GetInterfaces")) {
      QStringList interfaces{QStringLiteral("org.a11y.atspi.Accessible")};
      if (!node.docURL.isEmpty()) interfaces << QStringLiteral("org.a11y.atspi.Document");
      return reply(message, {interfaces});
    }
    // The arguments of Get are interface and property, hence index 1; if it is missing, value()
    // gives an empty string and the test fails. The reply is wrapped in QDBusVariant because Get
    // returns a variant.
    if (member == QLatin1String("Get") && message.arguments().value(1).toString() == QLatin1String("Name")) {
      return reply(message, {QVariant::fromValue(QDBusVariant(node.name))});
    }
    // A document answers an unknown attribute with an empty string, while a node that is no
    // document falls through to the error.
    if (member == QLatin1String("GetAttributeValue") && !node.docURL.isEmpty()) {
      const bool docURL = message.arguments().value(0).toString() == QLatin1String("DocURL");
      return reply(message, {docURL ? node.docURL : QString()});
    }
    connection_.send(message.createErrorReply(QDBusError::UnknownMethod, member));
    return true;
  }

 private:
  bool reply(const QDBusMessage& message, const QVariantList& arguments) {
    connection_.send(message.createReply(arguments));
    return true;
  }

  QDBusConnection connection_;
  std::map<QString, Node> nodes_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Registration has to precede the first reply that carries these types, or QtDBus cannot marshal
  // them.
  qDBusRegisterMetaType<Reference>();
  qDBusRegisterMetaType<QList<Reference>>();
  qDBusRegisterMetaType<QList<uint>>();
  QCommandLineParser parser;
  parser.addOption({QStringLiteral("name"), QStringLiteral("application name"), QStringLiteral("name")});
  parser.addOption({QStringLiteral("url"), QStringLiteral("front document"), QStringLiteral("url")});
  parser.addOption({QStringLiteral("background-url"), QStringLiteral("other document"), QStringLiteral("url")});
  parser.process(app);

  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  QDBusConnection session = QDBusConnection::sessionBus();
  // A second connection to the same bus gets its own unique name, so clients see the application
  // as a peer separate from the registry.
  QDBusConnection application = QDBusConnection::connectToBus(address, QStringLiteral("application"));
  if (!session.isConnected() || !application.isConnected()) {
    std::fprintf(stderr, "fake accessibility: no session bus\n");
    return 2;
  }

  // The background window is listed first, so a client that takes the first window without
  // checking its state lands on the wrong page. The front page is reached by root, /2, /4, /5. An
  // omitted URL option leaves docURL empty, and that page then no longer offers the Document
  // interface.
  std::map<QString, Node> applicationNodes{
      {Root, Node{parser.value("name"), 0, {Base + "/1", Base + "/2"}, QString()}},
      {Base + "/1", Node{QStringLiteral("background"), 0, {Base + "/3"}, QString()}},
      {Base + "/2", Node{QStringLiteral("front"), 1u << 1, {Base + "/4"}, QString()}},
      {Base + "/3", Node{QStringLiteral("page"), 0, {}, parser.value("background-url")}},
      {Base + "/4", Node{QStringLiteral("panel"), 0, {Base + "/5"}, QString()}},
      {Base + "/5", Node{QStringLiteral("page"), 0, {}, parser.value("url")}},
  };
  Tree applicationTree(application, applicationNodes);
  // The registry lists the application connection's root; the same
  // object answers org.a11y.Bus.
  struct RegistryTree : QDBusVirtualObject {
    QDBusConnection session, application;
    QString address;
    RegistryTree(QDBusConnection s, QDBusConnection a, QString ad)
        : session(std::move(s)), application(std::move(a)), address(std::move(ad)) {}
    QString introspect(const QString&) const override { return QString(); }
    // GetAddress is answered at both registered paths, GetChildren only at the registry root.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
      if (message.member() == QLatin1String("GetAddress")) {
        session.send(message.createReply(QVariantList{address}));
      } else if (message.member() == QLatin1String("GetChildren") && message.path() == Root) {
        QList<Reference> children{{application.baseService(), QDBusObjectPath(Root)}};
        session.send(message.createReply({QVariant::fromValue(children)}));
      } else {
        session.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
      }
      return true;
    }
  } registryTree(session, application, address);

  // The objects are registered before the names, so a client that waits for a name finds its
  // object already there. SubPath sends calls for Base and everything below it to the one Tree;
  // the registry object gets only its two exact paths.
  if (!session.registerVirtualObject(QStringLiteral("/org/a11y/bus"), &registryTree) ||
      !session.registerVirtualObject(Root, &registryTree) ||
      !application.registerVirtualObject(Base, &applicationTree, QDBusConnection::SubPath) ||
      !session.registerService(QStringLiteral("org.a11y.atspi.Registry")) ||
      !session.registerService(QStringLiteral("org.a11y.Bus"))) {
    std::fprintf(stderr, "fake accessibility: cannot register\n");
    return 3;
  }
  std::printf("ready\n");
  // Standard output to a pipe is fully buffered, so without the flush a waiting parent would not
  // see the line while the event loop runs.
  std::fflush(stdout);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[64];
    // Input is read only to drain it, since the notifier would otherwise keep firing; 0 (end of
    // file) and a read error both end the program.
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });
  return app.exec();
}
