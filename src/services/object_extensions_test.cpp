// Associated values, class-name tests, class dumps from the meta-object
// system and the classes an ELF file defines.
#include "services/object_extensions.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <thread>
#include <vector>

#include "services/testing/helper_test_support.h"

namespace orvix::services::dumptest {

// A class whose declaration the dumps describe.
class Shelf : public QObject {
  Q_OBJECT
  Q_PROPERTY(int count READ count CONSTANT)
  Q_PROPERTY(QString title READ title WRITE setTitle)
  Q_PROPERTY(QObject* owner READ owner WRITE setOwner)

 public:
  Q_INVOKABLE explicit Shelf(QObject* parent = nullptr) : QObject(parent) {}
  int count() const { return 0; }
  QString title() const { return QString(); }
  QObject* owner() const { return nullptr; }
  Q_INVOKABLE bool open(const QString& path, int mode) { return !path.isEmpty() && mode > 0; }

 public slots:
  void setTitle(const QString&) {}
  void setOwner(QObject*) {}
  void reload() {}

 signals:
  void changed(QObject* sender);
};

class BookShelf : public Shelf {
  Q_OBJECT
  Q_PROPERTY(double width READ width)

 public:
  double width() const { return 1; }
};

}  // namespace orvix::services::dumptest

namespace orvix::services {
namespace {

using dumptest::BookShelf;
using dumptest::Shelf;
using testing::LogCapture;

TEST(AssociatedValues, StoreRemoveAndStayApartFromProperties) {
  QObject object;
  EXPECT_EQ(associatedValues(&object), std::nullopt);
  EXPECT_FALSE(associatedValueForKey(&object, QStringLiteral("a")).isValid());
  // Removing from an object without values makes no dictionary.
  setAssociatedValue(&object, QVariant(), QStringLiteral("a"));
  EXPECT_EQ(associatedValues(&object), std::nullopt);

  setAssociatedValue(&object, 42, QStringLiteral("a"));
  setAssociatedObject(&object, QVariant::fromValue(&object), QStringLiteral("self"));
  setAssociatedValue(&object, 1, QString());  // no key: nothing
  EXPECT_EQ(associatedValueForKey(&object, QStringLiteral("a")), QVariant(42));
  EXPECT_EQ(associatedObjectForKey(&object, QStringLiteral("self")).value<QObject*>(), &object);
  EXPECT_FALSE(associatedValueForKey(&object, QString()).isValid());
  EXPECT_EQ(associatedValues(&object)->keys(), (QStringList{QStringLiteral("a"), QStringLiteral("self")}));

  // A key named like a property never touches the property.
  setAssociatedValue(&object, QStringLiteral("renamed"), QStringLiteral("objectName"));
  EXPECT_TRUE(object.objectName().isEmpty());

  setAssociatedValue(&object, QVariant(), QStringLiteral("a"));
  EXPECT_FALSE(associatedValueForKey(&object, QStringLiteral("a")).isValid());
  EXPECT_EQ(associatedValues(&object)->size(), 2);

  // Another object has its own dictionary; null objects have none.
  QObject other;
  EXPECT_EQ(associatedValues(&other), std::nullopt);
  EXPECT_EQ(associatedValues(nullptr), std::nullopt);
  setAssociatedValue(nullptr, 1, QStringLiteral("a"));
}

TEST(AssociatedValues, ThreadsShareOneObjectAndValuesGoWithIt) {
  auto object = std::make_unique<QObject>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        setAssociatedValue(object.get(), i, QStringLiteral("%1-%2").arg(t).arg(i));
        associatedValueForKey(object.get(), QStringLiteral("0-0"));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(associatedValues(object.get())->size(), 800);

  // The entry is dropped when the object is destroyed, so a new object
  // that happens to reuse the address starts without values.
  object.reset();
  for (int i = 0; i < 64; ++i) {
    auto fresh = std::make_unique<QObject>();
    EXPECT_EQ(associatedValues(fresh.get()), std::nullopt);
  }
}

TEST(ClassNames, EqualityKindAndUnknownNames) {
  BookShelf shelf;
  EXPECT_TRUE(descriptionOfClassIsEqualTo(&shelf, QStringLiteral("orvix::services::dumptest::BookShelf")));
  EXPECT_FALSE(descriptionOfClassIsEqualTo(&shelf, QStringLiteral("orvix::services::dumptest::Shelf")));
  EXPECT_FALSE(descriptionOfClassIsEqualTo(nullptr, QStringLiteral("QObject")));

  LogCapture log;
  EXPECT_TRUE(isKindOfClassFromString(&shelf, QStringLiteral("orvix::services::dumptest::Shelf")));
  EXPECT_TRUE(isKindOfClassFromString(&shelf, QStringLiteral("QObject")));
  // A class Qt knows (a registered type) that the object is not: NO
  // without a log line.
  qRegisterMetaType<QTimer*>();
  EXPECT_FALSE(isKindOfClassFromString(&shelf, QStringLiteral("QTimer")));
  EXPECT_TRUE(log.lines().isEmpty());
  EXPECT_FALSE(isKindOfClassFromString(&shelf, QStringLiteral("NoSuchClass")));
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Class NoSuchClass not found.")});
  EXPECT_FALSE(isKindOfClassFromString(nullptr, QStringLiteral("QObject")));
}

TEST(ClassNames, RespondsToMethodsAndPropertiesAndLogsAMissOnce) {
  Shelf shelf;
  LogCapture log;
  EXPECT_TRUE(safeRespondsToSelector(&shelf, "reload"));
  EXPECT_TRUE(safeRespondsToSelector(&shelf, "open"));
  EXPECT_TRUE(safeRespondsToSelector(&shelf, "title"));
  EXPECT_TRUE(safeRespondsToSelector(&shelf, "deleteLater"));  // inherited
  EXPECT_TRUE(log.lines().isEmpty());
  OnceFlag token{0};
  EXPECT_FALSE(safeRespondsToSelector(&shelf, "fly", &token));
  EXPECT_FALSE(safeRespondsToSelector(&shelf, "swim", &token));
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                             "Class orvix::services::dumptest::Shelf does not respond to selector fly.")});
  EXPECT_FALSE(safeRespondsToSelector(nullptr, "fly"));
  EXPECT_EQ(log.lines().size(), 1);
}

TEST(ClassDumps, PropertiesMethodsConstructorsAndParents) {
  const QMetaObject* shelf = &Shelf::staticMetaObject;
  EXPECT_EQ(dumpProperties(shelf),
            "@property (readonly) int count;\n"
            "@property QString title;\n"
            "@property QObject * owner;\n");
  // The setters of declared properties are left out; a method with default
  // arguments is listed once.
  EXPECT_EQ(dumpInstanceMethods(shelf),
            "- (void)changed:(QObject *)arg1;\n"
            "- (void)reload;\n"
            "- (bool)open:(QString)arg1 :(int)arg2;\n");
  EXPECT_EQ(dumpClassMethods(shelf), "+ (orvix::services::dumptest::Shelf *)Shelf:(QObject *)arg1;\n");
  EXPECT_EQ(dumpClassMethods(&BookShelf::staticMetaObject), "");

  const QString own = generateHeaderForClass(&BookShelf::staticMetaObject, false);
  EXPECT_EQ(own,
            "@interface orvix::services::dumptest::BookShelf : orvix::services::dumptest::Shelf\n\n"
            "\n"
            "@property (readonly) double width;\n"
            "@end\n");
  // With the parents: Shelf follows, and the chain stops below QObject.
  const QString all = generateHeaderForClass(&BookShelf::staticMetaObject, true);
  EXPECT_EQ(all, own + "\n// Parent class\n" + generateHeaderForClass(shelf, true));
  EXPECT_TRUE(generateHeaderForClass(shelf, true).startsWith(
      "@interface orvix::services::dumptest::Shelf : QObject\n\n"));
  EXPECT_FALSE(generateHeaderForClass(shelf, true).contains("// Parent class"));
  EXPECT_EQ(generateHeaderForClass(nullptr, true), QString());
}

TEST(ClassNames, ReadFromTheSymbolTableOfAnExecutable) {
  const std::optional<QStringList> names = classNames(QStringLiteral("/proc/self/exe"));
  ASSERT_TRUE(names.has_value());
  EXPECT_TRUE(names->contains(QStringLiteral("orvix::services::dumptest::Shelf")));
  EXPECT_TRUE(names->contains(QStringLiteral("orvix::services::dumptest::BookShelf")));
  EXPECT_EQ(names->count(QStringLiteral("orvix::services::dumptest::Shelf")), 1);
  // Classes only referenced (QObject lives in Qt's library) are not listed.
  EXPECT_FALSE(names->contains(QStringLiteral("QObject")));

  EXPECT_EQ(classNames(QString()), std::nullopt);
  EXPECT_EQ(classNames(QStringLiteral("/nonexistent/program")), std::nullopt);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Text, and the first bytes of a real executable whose section table is
  // cut off, are no readable ELF file.
  QFile self(QStringLiteral("/proc/self/exe"));
  ASSERT_TRUE(self.open(QIODevice::ReadOnly));
  const QByteArray head = self.read(4096);
  for (const QByteArray& bytes : {QByteArray("#!/bin/sh\necho hello\n"), head}) {
    const QString path = dir.filePath(QStringLiteral("file"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    EXPECT_EQ(classNames(path), std::nullopt);
  }
}

}  // namespace
}  // namespace orvix::services

#include "object_extensions_test.moc"
