/*
 * Implements a restartable delayed call, key lookups over property-list values, per-object side
 * values, and queries on Qt's class descriptions. The key-path functions all go through one lookup
 * that reports "has no keys" separately from a null value, and only the single-key read turns that
 * into a log line. Side values sit in one process-wide table under a mutex, and an object's
 * destroyed signal removes its entry. The class dumps build text from a QMetaObject, while the
 * class list comes from mapping an ELF file and demangling its symbol names.
 */
#include "services/object_extensions.h"

#include <cxxabi.h>
#include <elf.h>

#include <QFile>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QMetaType>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/log.h"

namespace orvix::services {

DelayedCall::DelayedCall(std::function<void()> action) : action_(std::move(action)) {
  timer_.setSingleShot(true);
  // The lambda holds this, which stays valid because the timer is a member and its connection ends
  // with it. The class cannot be copied, so the pointer never refers to another instance.
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (action_) action_();
  });
}

void DelayedCall::cancelPreviousPerformRequestsAndPerform(double delay) {
  // Stopping first matters for the immediate branch too: otherwise an earlier request would still
  // fire after the action has already run here.
  timer_.stop();
  if (delay > 0) {
    // Rounded up to whole milliseconds, so a tiny delay is still a delay.
    const double ms = delay * 1000.0;
    // A delay of 0.0001 s is 0.1 ms, and 0.1 + 0.999999 truncates to 1, while 0.3 s stays at 300.
    // The interval is an int, so longer delays are held at its maximum, which also keeps the cast
    // in range.
    const int interval = ms >= 2147483647.0 ? 2147483647 : static_cast<int>(ms + 0.999999);
    timer_.start(interval);
  } else if (action_) {
    action_();
  }
}

void DelayedCall::cancel() { timer_.stop(); }

bool DelayedCall::isPending() const { return timer_.isActive(); }

namespace {

// The value for one key, without logging: dictionaries answer their entry,
// arrays map the key over their elements, anything else has no keys.
std::optional<PlistValue> valueForKey(const PlistValue& object, const QString& key) {
  // Null and no result mean different things here. An empty optional says the value cannot be
  // asked for keys, which getSafeValueForKey logs; a null value is an ordinary answer and passes
  // silently.
  switch (object.type()) {
    case PlistValue::Type::Null:
      return PlistValue();
    case PlistValue::Type::Dictionary:
      return object.value(key);
    case PlistValue::Type::Array: {
      PlistArray values;
      values.reserve(object.toArray().size());
      for (const PlistValue& element : object.toArray()) {
        std::optional<PlistValue> v = valueForKey(element, key);
        // One element without keys fails the whole array: asking [{"a": 1}, "x"] for "a" gives no
        // result, not a shorter array. Null elements do contribute a null, so results keep the
        // positions of their elements.
        if (!v) return std::nullopt;
        values.push_back(std::move(*v));
      }
      return PlistValue(std::move(values));
    }
    default:
      return std::nullopt;
  }
}

// The integer at the start of text, read like the platform's integer value
// of a string: leading blanks, a sign, then digits up to the first other
// character ("2]" is 2, "x]" is 0).
qint64 leadingInteger(QStringView text) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  qint64 value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // With value at most (INT64_MAX - 9) / 10, multiplying by ten and adding a digit up to 9
    // cannot overflow. The result is therefore never above INT64_MAX and can also be negated
    // below.
    if (value > (INT64_MAX - 9) / 10) break;  // saturate; such an index never fits anyway
    value = value * 10 + (text[i].unicode() - u'0');
  }
  return negative ? -value : value;
}

}  // namespace

PlistValue valueForKeyPath(const PlistValue& object, const QString& keyPath) {
  PlistValue current = object;
  for (const QString& key : keyPath.split(QLatin1Char('.'))) {
    std::optional<PlistValue> next = valueForKey(current, key);
    // Only a value without keys ends the walk early. A null in the middle is carried on, since
    // each further key on null answers null again.
    if (!next) return PlistValue();
    current = std::move(*next);
  }
  return current;
}

PlistValue valueForKeyPathWithIndexes(const PlistValue& object, const QString& keyPath) {
  // Paths without a bracket take the plain walk. The loop below handles mixed paths, where each
  // component is either a plain key or a key followed by an index.
  if (!keyPath.contains(QLatin1Char('['))) return valueForKeyPath(object, keyPath);
  PlistValue current = object;
  for (const QString& component : keyPath.split(QLatin1Char('.'))) {
    const qsizetype bracket = component.indexOf(QLatin1Char('['));
    if (bracket < 0) {
      std::optional<PlistValue> next = valueForKey(current, component);
      if (!next || next->isNull()) return PlistValue();
      current = std::move(*next);
      continue;
    }
    // For "items[2]" the bracket is at 5, so the key is "items" and the number is read from "2]".
    // The list is a separate value from current, so replacing current below does not destroy the
    // element being copied.
    std::optional<PlistValue> list = valueForKey(current, component.left(bracket));
    if (!list || !list->isArray()) return PlistValue();
    const qint64 index = leadingInteger(QStringView(component).mid(bracket + 1));
    // The sign is checked before the cast to size_t, where a negative index would turn into a huge
    // one.
    if (index < 0 || index >= static_cast<qint64>(list->toArray().size())) return PlistValue();
    current = list->toArray()[static_cast<size_t>(index)];
  }
  return current;
}

QString stringValueForKeyPathWithIndexes(const PlistValue& object, const QString& keyPath) {
  const PlistValue value = valueForKeyPathWithIndexes(object, keyPath);
  if (value.isString()) return value.toString();
  // Only the first element decides whether the array counts as text; after that each element adds
  // one line through toString().
  if (value.isArray() && !value.toArray().empty() && value.toArray().front().isString()) {
    QStringList lines;
    for (const PlistValue& element : value.toArray()) lines.append(element.toString());
    return lines.join(QLatin1Char('\n'));
  }
  return QString();
}

PlistValue getSafeValueForKey(const PlistValue& object, const QString& key, OnceFlag* token) {
  if (std::optional<PlistValue> value = valueForKey(object, key)) return *value;
  // The exchange tests and sets the flag in one atomic step, so of several threads failing
  // together only one logs. Without a token each failure is logged.
  if (!token || token->exchange(1) == 0) {
    logMessage(LogLevel::Plain, QStringLiteral("Class %1 is not key value coding-compliant for the key '%2'.")
                                    .arg(QString::fromLatin1(object.typeName()), key));
  }
  return PlistValue();
}

bool safeRespondsToSelector(const QObject* object, const char* name, OnceFlag* token) {
  if (!object || !name) return false;
  const QMetaObject* meta = object->metaObject();
  // The property lookup and the method loop both cover inherited members. Methods are compared by
  // bare name without parameter types, so any overload is enough for a match.
  if (meta->indexOfProperty(name) >= 0) return true;
  for (int i = 0; i < meta->methodCount(); ++i) {
    if (meta->method(i).name() == name) return true;
  }
  if (!token || token->exchange(1) == 0) {
    logMessage(LogLevel::Plain, QStringLiteral("Class %1 does not respond to selector %2.")
                                    .arg(QLatin1String(meta->className()), QLatin1String(name)));
  }
  return false;
}

// --- Associated values and class descriptions ------------------------------------------------

namespace {

// Values live beside their objects, never inside them, so no dynamic
// property of the object can be hit by a key. The table is never destroyed:
// objects may end during static destruction.
struct AssociatedTable {
  // Guards both the outer map and the per-object maps inside it, so a reference or iterator into
  // either must not be used after the lock is released.
  std::mutex mutex;
  // The pointer serves only as a key and is not dereferenced through the table. An entry outliving
  // its object would be inherited by a new object at the same address.
  std::unordered_map<const QObject*, QVariantMap> values;
};

AssociatedTable& associatedTable() {
  static AssociatedTable* table = new AssociatedTable;
  return *table;
}

}  // namespace

void setAssociatedValue(const QObject* object, const QVariant& value, const QString& key) {
  if (!object || key.isNull()) return;
  AssociatedTable& table = associatedTable();
  // Set only by the call that makes the entry, so an object gets one cleanup connection however
  // many values are stored. The connection is made after the lock's scope ends, so the table is
  // not locked during Qt's connect.
  bool created = false;
  {
    std::lock_guard lock(table.mutex);
    auto it = table.values.find(object);
    if (it == table.values.end()) {
      if (!value.isValid()) return;
      it = table.values.emplace(object, QVariantMap()).first;
      created = true;
    }
    // Removing the last key leaves an empty map in place. The entry then still counts as existing,
    // so associatedValues answers an empty map, and a later store does not connect a second time.
    if (value.isValid()) it->second.insert(key, value);
    else it->second.remove(key);
  }
  // The entry goes with the object (connected once, when it is made; a
  // connection without a context object is direct, on whichever thread
  // destroys the object).
  if (created) {
    // The signal comes from QObject's own destructor, when derived parts are already gone, so the
    // handler uses nothing but the address.
    QObject::connect(object, &QObject::destroyed, [object] {
      AssociatedTable& t = associatedTable();
      std::lock_guard lock(t.mutex);
      t.values.erase(object);
    });
  }
}

QVariant associatedValueForKey(const QObject* object, const QString& key) {
  if (!object || key.isNull()) return QVariant();
  AssociatedTable& table = associatedTable();
  std::lock_guard lock(table.mutex);
  auto it = table.values.find(object);
  return it == table.values.end() ? QVariant() : it->second.value(key);
}

std::optional<QVariantMap> associatedValues(const QObject* object) {
  if (!object) return std::nullopt;
  AssociatedTable& table = associatedTable();
  std::lock_guard lock(table.mutex);
  auto it = table.values.find(object);
  if (it == table.values.end()) return std::nullopt;
  return it->second;
}

bool descriptionOfClassIsEqualTo(const QObject* object, const QString& className) {
  return object && QLatin1String(object->metaObject()->className()) == className;
}

bool isKindOfClassFromString(const QObject* object, const QString& className) {
  if (!object || className.isEmpty()) return false;
  for (const QMetaObject* m = object->metaObject(); m; m = m->superClass()) {
    if (QLatin1String(m->className()) == className) return true;
  }
  const QByteArray name = className.toUtf8();
  // Reached only when no ancestor matched, so it decides just whether to log. Object classes are
  // commonly registered as pointers, so "QTimer" is also looked up as "QTimer*".
  if (!QMetaType::fromName(name).isValid() && !QMetaType::fromName(name + '*').isValid()) {
    logMessage(LogLevel::Plain, QStringLiteral("Class %1 not found.").arg(className));
  }
  return false;
}

namespace {

// "QWidget*" reads "QWidget *"; an empty type is void.
QString readableType(const char* typeName) {
  QString type = QString::fromLatin1(typeName ? typeName : "");
  if (type.isEmpty()) return QStringLiteral("void");
  if (type.endsWith(u'*') && !type.endsWith(u" *")) type.insert(type.size() - 1, u' ');
  return type;
}

// Builds the conventional name, "title" to "setTitle", without asking which function the property
// really writes through. A setter named otherwise is thus still listed among the methods.
QString propertySetterName(const QMetaProperty& property) {
  const QString name = QString::fromLatin1(property.name());
  if (name.isEmpty()) return QString();
  return QStringLiteral("set") + name.left(1).toUpper() + name.mid(1);
}

QString methodLine(const QString& prefix, const QString& returnType, const QMetaMethod& method) {
  QString line = prefix + u'(' + returnType + u')';
  const QString name = QString::fromLatin1(method.name());
  const int count = method.parameterCount();
  if (count == 0) {
    line += name;
  } else {
    for (int i = 0; i < count; ++i) {
      if (i > 0) line += u' ';
      // The method name is written only before the first parameter; later ones get just a space, a
      // colon and their type, as in "open:(QString)arg1 :(int)arg2".
      line += (i == 0 ? name : QString()) + QStringLiteral(":(%1)arg%2").arg(
                                                    readableType(method.parameterTypeName(i).constData()))
                                                .arg(i + 1);
    }
  }
  return line + QStringLiteral(";\n");
}

}  // namespace

QString dumpProperties(const QMetaObject* metaObject) {
  if (!metaObject) return QString();
  QString out;
  // Starting at the offset skips inherited properties, which keeps parents from being repeated
  // when generateHeaderForClass walks up the chain.
  for (int i = metaObject->propertyOffset(); i < metaObject->propertyCount(); ++i) {
    const QMetaProperty property = metaObject->property(i);
    out += QStringLiteral("@property ");
    QStringList words;
    if (!property.isWritable()) words << QStringLiteral("readonly");
    if (!words.isEmpty()) out += u'(' + words.join(QStringLiteral(", ")) + QStringLiteral(") ");
    out += readableType(property.typeName()) + u' ' + QString::fromLatin1(property.name()) + QStringLiteral(";\n");
  }
  return out;
}

QString dumpInstanceMethods(const QMetaObject* metaObject) {
  if (!metaObject) return QString();
  QStringList setters;
  for (int i = metaObject->propertyOffset(); i < metaObject->propertyCount(); ++i)
    setters << propertySetterName(metaObject->property(i));
  QString out;
  for (int i = metaObject->methodOffset(); i < metaObject->methodCount(); ++i) {
    const QMetaMethod method = metaObject->method(i);
    // moc lists a method with default arguments once per shorter form.
    if (method.attributes() & QMetaMethod::Cloned) continue;
    // The parameter count is part of the test, so a two-argument method that happens to be called
    // "setTitle" stays in the listing.
    if (method.parameterCount() == 1 && setters.contains(QString::fromLatin1(method.name()))) continue;
    out += methodLine(QStringLiteral("- "), readableType(method.typeName()), method);
  }
  return out;
}

QString dumpClassMethods(const QMetaObject* metaObject) {
  if (!metaObject) return QString();
  const QString returnType = readableType((QByteArray(metaObject->className()) + '*').constData());
  QString out;
  // Constructors are not inherited, so this loop starts at 0 where the property and method loops
  // need an offset.
  for (int i = 0; i < metaObject->constructorCount(); ++i) {
    const QMetaMethod constructor = metaObject->constructor(i);
    if (constructor.attributes() & QMetaMethod::Cloned) continue;
    out += methodLine(QStringLiteral("+ "), returnType, constructor);
  }
  return out;
}

QString generateHeaderForClass(const QMetaObject* metaObject, bool includeParentClasses) {
  if (!metaObject) return QString();
  static constexpr char kRoot[] = "QObject";
  const QMetaObject* super = metaObject->superClass();
  QString header = QStringLiteral("@interface %1 : %2\n\n")
                       .arg(QLatin1String(metaObject->className()), QLatin1String(super ? super->className() : kRoot));
  header += u'\n';  // Qt describes no instance variables: an empty block
  header += dumpProperties(metaObject);
  header += dumpInstanceMethods(metaObject);
  header += dumpClassMethods(metaObject);
  header += QStringLiteral("@end\n");
  // The recursion ends at a class without a superclass or directly below QObject, so the root's
  // block is never appended as a parent.
  if (includeParentClasses && super && std::strcmp(super->className(), kRoot) != 0) {
    header += QStringLiteral("\n// Parent class\n") + generateHeaderForClass(super, true);
  }
  return header;
}

namespace {

// A section of the mapped file, bounds checked against its size.
struct ElfSection {
  // Points into the mapping made by classNames, so it is valid only while that function's QFile is
  // alive.
  const uchar* data = nullptr;
  quint64 size = 0;
  // For a symbol table this is the index of the section holding its names.
  quint32 link = 0;
  quint64 entrySize = 0;
};

// The class a "staticMetaObject" symbol belongs to, or a null string.
QString classOfMetaObjectSymbol(const char* symbol) {
  static constexpr char kSuffix[] = "16staticMetaObjectE";
  const size_t length = std::strlen(symbol);
  // In the mangled form each name follows its length, and "staticMetaObject" has 16 characters.
  // The minimum length leaves at least one character between prefix and suffix and keeps the
  // suffix pointer inside the symbol. "_ZN5Shelf16staticMetaObjectE" passes, demangles to
  // "Shelf::staticMetaObject" and yields "Shelf".
  if (length < sizeof(kSuffix) + 3 || std::strncmp(symbol, "_ZN", 3) != 0 ||
      std::strcmp(symbol + length - (sizeof(kSuffix) - 1), kSuffix) != 0) {
    return QString();
  }
  int status = 0;
  // The demangler allocates its result with malloc, so each path out must release it with free;
  // the text is copied into a QString first.
  char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  if (!demangled || status != 0) {
    std::free(demangled);
    return QString();
  }
  QString name = QString::fromUtf8(demangled);
  std::free(demangled);
  static const QString kMember = QStringLiteral("::staticMetaObject");
  return name.endsWith(kMember) ? name.chopped(kMember.size()) : QString();
}

}  // namespace

std::optional<QStringList> classNames(const QString& executablePath) {
  if (executablePath.isEmpty()) return std::nullopt;
  QFile file(executablePath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const quint64 fileSize = quint64(file.size());
  if (fileSize < sizeof(Elf64_Ehdr)) return std::nullopt;
  const uchar* bytes = file.map(0, qint64(fileSize));
  if (!bytes) return std::nullopt;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes, sizeof header);
  // Fields are used as they lie in the file, without byte swapping, so the file must have the
  // host's byte order. The entry size must match too, because the section table is copied as an
  // array.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB) ||
      header.e_shentsize != sizeof(Elf64_Shdr)) {
    return std::nullopt;
  }
  // The offset is checked first so that the subtraction cannot wrap; adding offset and size
  // instead could overflow and let a bad table through.
  if (header.e_shoff > fileSize || quint64(header.e_shnum) * sizeof(Elf64_Shdr) > fileSize - header.e_shoff) {
    return std::nullopt;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!sections.empty()) std::memcpy(sections.data(), bytes + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  auto sectionAt = [&](quint32 index) -> std::optional<ElfSection> {
    if (index >= sections.size()) return std::nullopt;
    const Elf64_Shdr& s = sections[index];
    // A NOBITS section occupies no bytes in the file, so its offset and size do not describe
    // readable data here.
    if (s.sh_type == SHT_NOBITS || s.sh_offset > fileSize || s.sh_size > fileSize - s.sh_offset) return std::nullopt;
    return ElfSection{bytes + s.sh_offset, s.sh_size, s.sh_link, s.sh_entsize};
  };
  // The full symbol table when the file keeps one, else the dynamic one.
  std::optional<ElfSection> symbols;
  // Stripping a file removes the full table but leaves the dynamic one, which is why the second
  // type is tried.
  for (quint32 type : {quint32(SHT_SYMTAB), quint32(SHT_DYNSYM)}) {
    for (quint32 i = 0; i < sections.size() && !symbols; ++i) {
      if (sections[i].sh_type == type) symbols = sectionAt(i);
    }
    if (symbols) break;
  }
  QStringList names;
  // From here on the file is a readable ELF file, so missing or unusable symbols give an empty
  // list, not nullopt.
  if (!symbols || symbols->entrySize != sizeof(Elf64_Sym)) return names;
  const std::optional<ElfSection> strings = sectionAt(symbols->link);
  if (!strings) return names;
  std::unordered_set<QString> seen;
  // The condition needs room for a whole entry, so a partial one at the end is ignored. Each entry
  // is copied out because the mapped data need not be aligned for the struct.
  for (quint64 offset = 0; offset + sizeof(Elf64_Sym) <= symbols->size; offset += sizeof(Elf64_Sym)) {
    Elf64_Sym symbol;
    std::memcpy(&symbol, symbols->data + offset, sizeof symbol);
    // Defined here: not undefined, and not a copy of another file's object
    // that the linker placed in this file's zero-filled data.
    if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= sections.size() ||
        sections[symbol.st_shndx].sh_type == SHT_NOBITS || symbol.st_name >= strings->size) {
      continue;
    }
    const char* name = reinterpret_cast<const char*>(strings->data + symbol.st_name);
    // The name must end inside the string table.
    if (!std::memchr(name, 0, strings->size - symbol.st_name)) continue;
    // The terminator check above must come first, as the callee runs strlen on the name.
    const QString className = classOfMetaObjectSymbol(name);
    // The set drops repeats, while the list keeps the order of the symbol table.
    if (!className.isEmpty() && seen.insert(className).second) names << className;
  }
  return names;
}

}  // namespace orvix::services
