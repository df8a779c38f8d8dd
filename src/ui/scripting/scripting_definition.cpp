/*
 * Builds an sdef scripting definition, which is XML, from pairs of property lists: suites hold the
 * codes and types, terminologies the names and descriptions for the same keys. sdefDocument()
 * hands both lists to a Writer, which takes the suites in order and appends to one string. For
 * each type it meets, sdefType() gives the sdef name and notes helper types, which are defined at
 * the end of the suite that used them. writeSDEFToFile() saves the result. Separate functions load
 * such property lists, and tables of strings, from files in a folder.
 */
#include "ui/scripting/scripting_definition.h"

#include <QFile>
#include "platform/atomic_file.h"

#include "formats/entity_conversion.h"
#include "platform/log.h"
#include "services/system/bundles.h"
#include "ui/menus/strings_table.h"

namespace orvix::ui {

using services::PlistDictionary;
using services::PlistValue;

namespace {

QString keyText(const services::PlistKey& key) {
  if (const QString* s = std::get_if<QString>(&key)) return *s;
  return QString::number(std::get<qint64>(key));
}

QString esc(const QString& s) {
  const QString e = formats::stringByConvertingCharactersToStandardEntities(s);
  return e.isNull() ? QStringLiteral("") : e;
}

// The writer chains these lookups without checks, as in sub(sub(term, "Commands"), key). A missing
// step has to end as an empty string or value, which the code takes as "not given".
QString str(const PlistValue& d, const char* key) { return d.value(QString::fromLatin1(key)).toString(); }
PlistValue sub(const PlistValue& d, const char* key) { return d.value(QString::fromLatin1(key)); }
PlistValue sub(const PlistValue& d, const QString& key) { return d.value(key); }

// The keys of a dictionary in ascending literal order (a std::map keeps
// them so); nothing for other values.
QStringList keysOf(const PlistValue& d) {
  QStringList keys;
  if (!d.isDictionary()) return keys;
  // The sections of the document follow this order, so the same input gives the same text.
  for (const auto& [key, value] : d.toDictionary()) keys.append(keyText(key));
  return keys;
}

bool startsObsolete(const QString& description) {
  return description.startsWith(QLatin1String("Obsolete"), Qt::CaseInsensitive);
}

// The suite's (or its argument's) type: "SDEFType" wins over "Type".
QString typeOf(const PlistValue& d) {
  const QString sdef = str(d, "SDEFType");
  return sdef.isEmpty() ? str(d, "Type") : sdef;
}

// Tells whether a type is to be followed by "missing value". A name or an ID is taken to have a
// value at all times, and so are the plain types; a caller with a list passes "list" instead of
// the element type. A "text" called "comment" allows it, an "integer" does not.
bool allowsMissingValue(const QString& name, const QString& type) {
  if (name == u"name" || name.compare(u"ID", Qt::CaseInsensitive) == 0) return false;
  static const QStringList plain{QStringLiteral("boolean"), QStringLiteral("integer"), QStringLiteral("real"),
                                 QStringLiteral("number"), QStringLiteral("list")};
  return !plain.contains(type);
}

// Writes one document. suite() sets the fields for the suite at hand, and convert(),
// superclassName(), synonym() and members() read them, so these work only while a suite is being
// written. Where a line takes several values they go into one arg() call, which puts them in
// together, so a "%1" inside a description is not replaced by the next value.
class Writer {
 public:
  QString out;

  // Pairs suites[i] with terms[i] without a check, since sdefDocument() has compared the sizes.
  // The Standard Suite goes in as an empty element ahead of the given suites.
  void document(const services::PlistArray& suites, const services::PlistArray& terms) {
    out += u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"_qs;
    out += u"<!DOCTYPE dictionary SYSTEM \"file://localhost/System/Library/DTDs/sdef.dtd\">\n"_qs;
    out += QStringLiteral("<dictionary title=\"%1 Terminology\" xmlns:xi=\"http://www.w3.org/2003/XInclude\">\n")
               .arg(esc(services::localizedBundleName()));
    out += u"\t<suite name=\"Standard Suite\" code=\"????\" description=\"Common classes and commands for all applications.\">\n"_qs;
    logInfo("The standard scripting suite is not available here: the Standard Suite is left empty.");
    out += u"\t</suite>\n"_qs;
    logInfo("The text scripting suites are not available here: they are left out.");
    for (size_t i = 0; i < suites.size(); ++i) suite(suites[i], terms[i]);
    out += u"</dictionary>\n"_qs;
  }

 private:
  QSet<QString> written_;  // class names written so far
  PlistValue suite_, term_;
  QString suiteCode_;
  // Helper types that convert() met in the current suite; usedTypes() defines them at its end.
  QSet<QString> used_;

  // Looks up classes of the current suite only; other types go by the fixed rules of sdefType().
  QString convert(const QString& type, bool* list) {
    return sdefType(sub(suite_, "Classes"), sub(term_, "Classes"), type, &used_, list);
  }

  void typeLine(const QString& type, bool list) {
    if (list) out += QStringLiteral("\t\t\t\t<type type=\"%1\" list=\"yes\"/>\n").arg(type);
    else out += QStringLiteral("\t\t\t\t<type type=\"%1\"/>\n").arg(type);
  }
  void missingValueLine() { out += u"\t\t\t\t<type type=\"missing value\"/>\n"_qs; }
  void cocoaKey(const QString& key) { out += QStringLiteral("\t\t\t\t<cocoa key=\"%1\"/>\n").arg(key); }
  void cocoaClass(const QString& name) { out += QStringLiteral("\t\t\t<cocoa class=\"%1\"/>\n").arg(name); }

  // The order of the steps matters. Classes come before synonyms, so that a synonym whose name is
  // already taken extends that class, and usedTypes() comes last because the earlier steps fill
  // used_.
  void suite(const PlistValue& suite, const PlistValue& term) {
    suite_ = suite;
    term_ = term;
    used_.clear();
    suiteCode_ = str(suite, "AppleEventCode");
    QString name = str(term, "Name");
    if (name.isEmpty()) name = str(suite, "Name");
    out += QStringLiteral("\t<suite name=\"%1\" code=\"%2\" description=\"Classes and commands for %3\">\n")
               .arg(esc(name), suiteCode_, esc(name));
    const PlistValue commands = sub(suite, "Commands");
    for (const QString& key : keysOf(commands)) command(key, sub(commands, key), sub(sub(term, "Commands"), key));
    const PlistValue enumerations = sub(suite, "Enumerations");
    for (const QString& key : keysOf(enumerations))
      enumeration(key, sub(enumerations, key), sub(sub(term, "Enumerations"), key));
    const PlistValue classes = sub(suite, "Classes");
    for (const QString& key : keysOf(classes)) scriptClass(key, sub(classes, key), sub(sub(term, "Classes"), key));
    const PlistValue synonyms = sub(suite, "Synonyms");
    for (const QString& code : keysOf(synonyms)) synonym(code, sub(synonyms, code).toString());
    // Value types of the suite are not written from here. Binary passes silently, as sdefType()
    // has a rule for NSData<Binary>; the others are logged.
    for (const QString& key : keysOf(sub(suite, "ValueTypes")))
      if (key != u"Binary") logWarning(QStringLiteral("Script suite value type not converted: %1").arg(key));
    usedTypes();
    out += u"\t</suite>\n"_qs;
  }

  // The full code of a command is the suite's code followed by its own: "abcd" and "efgh" give
  // "abcdefgh". NSScriptCommand is the class a command has by default, so it gets no cocoa
  // element.
  void command(const QString& key, const PlistValue& cmd, const PlistValue& term) {
    Q_UNUSED(key);
    out += QStringLiteral("\t\t<command name=\"%1\" code=\"%2%3\" description=\"%4\">\n")
               .arg(str(term, "Name"), suiteCode_, str(cmd, "AppleEventCode"), esc(str(term, "Description")));
    const QString commandClass = str(cmd, "CommandClass");
    if (!commandClass.isEmpty() && commandClass != u"NSScriptCommand") cocoaClass(commandClass);
    // Tested by presence, so an argument given as an empty dictionary still gets its element, just
    // without a type line.
    if (cmd.contains(QStringLiteral("UnnamedArgument"))) {
      const PlistValue direct = sub(cmd, "UnnamedArgument");
      out += QStringLiteral("\t\t\t<direct-parameter description=\"%1\" optional=\"%2\">\n")
                 .arg(esc(str(sub(term, "UnnamedArgument"), "Description")), optional(direct));
      bool list = false;
      const QString type = convert(typeOf(direct), &list);
      if (!type.isNull()) typeLine(type, list);
      out += u"\t\t\t</direct-parameter>\n"_qs;
    }
    const PlistValue arguments = sub(cmd, "Arguments");
    for (const QString& argKey : keysOf(arguments)) {
      const PlistValue argument = sub(arguments, argKey);
      const PlistValue argTerm = sub(sub(term, "Arguments"), argKey);
      const QString name = str(argTerm, "Name");
      const QString description = str(argTerm, "Description");
      out += QStringLiteral("\t\t\t<parameter name=\"%1\" code=\"%2\" description=\"%3\" optional=\"%4\"")
                 .arg(name, str(argument, "AppleEventCode"), esc(description), optional(argument));
      out += startsObsolete(description) ? u" hidden=\"yes\">\n"_qs : u">\n"_qs;
      cocoaKey(argKey);
      bool list = false;
      const QString type = convert(typeOf(argument), &list);
      if (!type.isNull()) {
        typeLine(type, list);
        // When the description speaks of one or many, both forms are written, so that a script can
        // pass a single object or a list.
        if (!list && mentionsList(description, name)) typeLine(type, true);
      }
      out += u"\t\t\t</parameter>\n"_qs;
    }
    // A command without a result type gets no result element. The empty name keeps the exceptions
    // for "name" and "ID" out of the test, and a list result gets no "missing value".
    const QString resultType = typeOf(cmd);
    if (!resultType.isEmpty()) {
      out += u"\t\t\t<result description=\"\">\n"_qs;
      bool list = false;
      const QString type = convert(resultType, &list);
      if (!type.isNull()) {
        typeLine(type, list);
        if (allowsMissingValue(QString(), list ? QStringLiteral("list") : type)) missingValueLine();
      }
      out += u"\t\t\t</result>\n"_qs;
    }
    out += u"\t\t</command>\n"_qs;
  }

  // The flag may be a boolean or a text: true and "YES" both give "yes", and an empty flag gives
  // "no".
  static QString optional(const PlistValue& argument) {
    const PlistValue flag = sub(argument, "Optional");
    if (flag.type() == PlistValue::Type::Boolean) return flag.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    const QString value = flag.toString();
    return value.isEmpty() ? QStringLiteral("no") : value.toLower();
  }

  // "file or a list of files", "file or list of files", "file(s)".
  static bool mentionsList(const QString& description, const QString& name) {
    // An empty name would turn the last form into a bare "(s)", which could match a description
    // about something else.
    if (name.isEmpty()) return false;
    // For "document" the forms are "document or a list of documents", "document or list of
    // documents" and "document(s)"; the plural is made with a plain s.
    for (const QString& form : {QStringLiteral("%1 or a list of %1s"), QStringLiteral("%1 or list of %1s"),
                                QStringLiteral("%1(s)")})
      if (description.contains(form.arg(name), Qt::CaseInsensitive)) return true;
    return false;
  }

  // The suite keeps its enumerators one level down, under Enumerators, with the code as the value.
  // The terminology lists them directly below the enumeration.
  void enumeration(const QString& key, const PlistValue& enumeration, const PlistValue& term) {
    out += QStringLiteral("\t\t<enumeration name=\"%1\" code=\"%2\">\n").arg(key, str(enumeration, "AppleEventCode"));
    const PlistValue enumerators = sub(enumeration, "Enumerators");
    for (const QString& enumerator : keysOf(enumerators)) {
      const PlistValue t = sub(term, enumerator);
      out += QStringLiteral("\t\t\t<enumerator name=\"%1\" code=\"%2\" description=\"%3\"/>\n")
                 .arg(str(t, "Name"), sub(enumerators, enumerator).toString(), esc(str(t, "Description")));
    }
    out += u"\t\t</enumeration>\n"_qs;
  }

  // Looks in this suite's terminology first, then recognises framework classes by name:
  // "NSCoreSuite.NSApplication" gives "application". The two root classes give no superclass
  // silently; other unknown names do so with a warning.
  QString superclassName(const PlistValue& cls) {
    const QString superclass = str(cls, "Superclass");
    if (superclass.isEmpty()) return QString();
    const PlistValue termClass = sub(sub(term_, "Classes"), superclass);
    if (termClass.isDictionary() && !str(termClass, "Name").isEmpty()) return str(termClass, "Name");
    if (superclass.contains(u"NSWindow", Qt::CaseInsensitive)) return QStringLiteral("window");
    if (superclass.endsWith(u"NSApplication", Qt::CaseInsensitive)) return QStringLiteral("application");
    if (superclass.endsWith(u"NSTextStorage", Qt::CaseInsensitive)) return QStringLiteral("rich text");
    if (superclass != u"NSObject" && superclass != u"NSCoreSuite.AbstractObject")
      logWarning(QStringLiteral("Unknown script suite class %1").arg(superclass));
    return QString();
  }

  void scriptClass(const QString& key, const PlistValue& cls, const PlistValue& term) {
    QString name = str(term, "Name"), plural = str(term, "PluralName");
    if (key == u"NSTextStorage") {
      name = QStringLiteral("rich text");
      plural = QStringLiteral("rich texts");
    }
    const QString superName = superclassName(cls);
    const QString description = str(term, "Description");
    // A class becomes an extension when its superclass goes by the same name or when that name was
    // written before, in this suite or an earlier one. A class named "application" whose
    // superclass resolves to "application" therefore gets no code or plural of its own.
    const bool extension = superName == name || written_.contains(name);
    if (extension) {
      out += QStringLiteral("\t\t<class-extension extends=\"%1\" description=\"%2\">\n").arg(name, esc(description));
    } else {
      out += QStringLiteral("\t\t<class name=\"%1\"").arg(name);
      if (!plural.isEmpty()) out += QStringLiteral(" plural=\"%1\"").arg(plural);
      out += QStringLiteral(" code=\"%1\"").arg(str(cls, "AppleEventCode"));
      if (!superName.isEmpty()) out += QStringLiteral(" inherits=\"%1\"").arg(superName);
      out += QStringLiteral(" description=\"%1\">\n").arg(esc(description));
    }
    written_.insert(name);
    cocoaClass(key);
    if (key == u"NSTextStorage") out += u"\t\t\t<type type=\"text\"/>\n"_qs;
    members(cls, term, true);
    out += extension ? u"\t\t</class-extension>\n"_qs : u"\t\t</class>\n"_qs;
  }

  // A synonym shows a class of the suite under another name and code, with the members of that
  // class. A new name also gets the class as its type; an extension does not.
  void synonym(const QString& code, const QString& classKey) {
    const PlistValue term = sub(sub(term_, "Synonyms"), code);
    const QString name = str(term, "Name");
    const PlistValue cls = sub(sub(suite_, "Classes"), classKey);
    const PlistValue classTerm = sub(sub(term_, "Classes"), classKey);
    const bool extension = written_.contains(name);
    if (extension) {
      out += QStringLiteral("\t\t<class-extension extends=\"%1\" description=\"%2\">\n")
                 .arg(name, esc(str(term, "Description")));
    } else {
      out += QStringLiteral("\t\t<class name=\"%1\"").arg(name);
      if (!str(term, "PluralName").isEmpty()) out += QStringLiteral(" plural=\"%1\"").arg(str(term, "PluralName"));
      out += QStringLiteral(" code=\"%1\"").arg(code);
      out += QStringLiteral(" description=\"%1\">\n").arg(esc(str(term, "Description")));
      cocoaClass(classKey);
      out += QStringLiteral("\t\t\t<type type=\"%1\"/>\n").arg(str(classTerm, "Name"));
    }
    written_.insert(name);
    // Obsolete attributes are marked as hidden in the class itself but not under a synonym.
    members(cls, classTerm, false);
    out += extension ? u"\t\t</class-extension>\n"_qs : u"\t\t</class>\n"_qs;
  }

  // A null type leaves the property without a type line. NSString gives "text" and "missing
  // value", but for a property called "name" just "text".
  void propertyType(const QString& name, const QString& suiteType) {
    bool list = false;
    const QString type = convert(suiteType, &list);
    if (type.isNull()) return;
    typeLine(type, list);
    if (allowsMissingValue(name, list ? QStringLiteral("list") : type)) missingValueLine();
  }

  // Writes what classes and synonyms have in common: attributes and to-one relationships become
  // properties, to-many relationships elements, and supported commands responds-to entries. The
  // keys, codes and types come from cls, the words for properties from term.
  void members(const PlistValue& cls, const PlistValue& term, bool mayHide) {
    const PlistValue attributes = sub(cls, "Attributes");
    for (const QString& key : keysOf(attributes)) {
      const PlistValue attribute = sub(attributes, key);
      const PlistValue t = sub(sub(term, "Attributes"), key);
      const QString name = str(t, "Name"), description = str(t, "Description");
      out += QStringLiteral("\t\t\t<property name=\"%1\" code=\"%2\" description=\"%3\"")
                 .arg(name, str(attribute, "AppleEventCode"), esc(description));
      if (mayHide && startsObsolete(description)) out += u" hidden=\"yes\""_qs;
      // Only attributes can be marked read-only; to-one relationships are written without an
      // access attribute.
      out += sub(attribute, "ReadOnly").toBool() ? u" access=\"r\">\n"_qs : u">\n"_qs;
      cocoaKey(key);
      propertyType(name, typeOf(attribute));
      out += u"\t\t\t</property>\n"_qs;
    }
    const PlistValue toOne = sub(cls, "ToOneRelationships");
    for (const QString& key : keysOf(toOne)) {
      const PlistValue relationship = sub(toOne, key);
      const PlistValue t = sub(sub(term, "ToOneRelationships"), key);
      const QString name = str(t, "Name");
      out += QStringLiteral("\t\t\t<property name=\"%1\" code=\"%2\" description=\"%3\">\n")
                 .arg(name, str(relationship, "AppleEventCode"), esc(str(t, "Description")));
      cocoaKey(key);
      propertyType(name, typeOf(relationship));
      out += u"\t\t\t</property>\n"_qs;
    }
    const PlistValue toMany = sub(cls, "ToManyRelationships");
    for (const QString& key : keysOf(toMany)) {
      const PlistValue relationship = sub(toMany, key);
      QString type = str(sub(sub(term_, "Classes"), typeOf(relationship)), "Name");
      // For a target class without a name, or one called "text", the relationship's own code is
      // looked up among the synonyms. With no synonym there the element is skipped, even if the
      // class was "text".
      if (type.isEmpty() || type == u"text")
        type = str(sub(sub(term_, "Synonyms"), str(relationship, "AppleEventCode")), "Name");
      if (type.isEmpty()) {
        logWarning(QStringLiteral("Unknown script suite relationship %1").arg(key));
        continue;
      }
      out += QStringLiteral("\t\t\t<element type=\"%1\">\n").arg(type);
      cocoaKey(key);
      static const QStringList noAccessors{QStringLiteral("attachment"), QStringLiteral("attribute run"),
                                           QStringLiteral("character"), QStringLiteral("paragraph"),
                                           QStringLiteral("word")};
      // The text parts and attachments in this list get no accessor lines; other elements are
      // offered by id and by index.
      if (!noAccessors.contains(type))
        out += u"\t\t\t\t<accessor style=\"id\"/>\n\t\t\t\t<accessor style=\"index\"/>\n"_qs;
      out += u"\t\t\t</element>\n"_qs;
    }
    const PlistValue supported = sub(cls, "SupportedCommands");
    for (const QString& key : keysOf(supported)) {
      QString name = str(sub(sub(term_, "Commands"), key), "Name");
      if (name.isEmpty()) {
        // A command that this suite's terminology does not name may still be one of three common
        // ones, told by the end of its key: "NSCoreSuite.Close" gives "close".
        for (const char* verb : {"save", "close", "print"})
          if (key.endsWith(u'.' + QString::fromLatin1(verb), Qt::CaseInsensitive)) name = QString::fromLatin1(verb);
      }
      if (name.isEmpty()) {
        logWarning(QStringLiteral("Unknown script suite supported command %1").arg(key));
        continue;
      }
      out += QStringLiteral("\t\t\t<responds-to command=\"%1\">\n").arg(name);
      out += QStringLiteral("\t\t\t\t<cocoa method=\"%1\"/>\n").arg(sub(supported, key).toString());
      out += u"\t\t\t</responds-to>\n"_qs;
    }
  }

  void valueType(const char* name, const char* code, const char* cocoa) {
    out += QStringLiteral("\t\t<value-type name=\"%1\" code=\"%2\" hidden=\"yes\">\n")
               .arg(QString::fromLatin1(name), QString::fromLatin1(code));
    cocoaClass(QString::fromLatin1(cocoa));
    out += u"\t\t</value-type>\n"_qs;
  }

  // The names tested here must match those that sdefType() passes to use(), or a type would be
  // referred to without being defined.
  void usedTypes() {
    if (used_.contains(u"raw data"_qs)) valueType("raw data", "rdat", "NSData");
    if (used_.contains(u"RGB color"_qs)) valueType("RGB color", "cRGB", "NSColor");
    if (used_.contains(u"dictionary"_qs)) valueType("dictionary", "reco", "NSDictionary");
    if (used_.contains(u"PDF properties"_qs)) {
      out += u"\t\t<record-type name=\"PDF properties\" code=\"PDFp\" hidden=\"no\">\n"_qs;
      for (const QString& key : {u"Author"_qs, u"Title"_qs, u"Subject"_qs, u"Keywords"_qs}) {
        // The code is the first four letters of the key, "Auth" for Author. The name is in lower
        // case, while the cocoa key keeps its spelling.
        out += QStringLiteral("\t\t\t<property name=\"%1\" code=\"%2\" type=\"text\" description=\"The document's %3\">\n")
                   .arg(key.toLower(), key.left(4), key.toLower());
        cocoaKey(key);
        out += u"\t\t\t</property>\n"_qs;
      }
      out += u"\t\t</record-type>\n"_qs;
    }
    if (used_.contains(u"reading list item"_qs)) {
      out += u"\t\t<record-type name=\"reading list item\" code=\"RDLp\" hidden=\"no\">\n"_qs;
      for (const QString& key : {u"url"_qs, u"title"_qs, u"unread"_qs, u"date"_qs}) {
        // The codes are RL and the first two letters of the key: RLur, RLti, RLun and RLda. A
        // single letter would not tell url from unread.
        if (key == u"unread")
          out += QStringLiteral("\t\t\t<property name=\"%1\" code=\"RL%2\" type=\"boolean\" description=\"The item's %3 flag\">\n")
                     .arg(key, key.left(2), key);
        else
          out += QStringLiteral("\t\t\t<property name=\"%1\" code=\"RL%2\" type=\"text\" description=\"The item's %3\">\n")
                     .arg(key, key.left(2), key);
        cocoaKey(key);
        out += u"\t\t\t</property>\n"_qs;
      }
      out += u"\t\t</record-type>\n"_qs;
    }
  }
};

bool eq(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

// The text between "<prefix<" … ">" when the type has that form.
std::optional<QString> inner(const QString& type, const char* prefix) {
  // Only the outer pair of brackets goes: "NSArray<NSArray<Int>>" gives "NSArray<Int>".
  // "NSArray<>" gives an empty text, which is not the same as no match.
  const QString open = QString::fromLatin1(prefix) + u'<';
  if (type.size() > open.size() && type.startsWith(open, Qt::CaseInsensitive) && type.endsWith(u'>'))
    return type.mid(open.size(), type.size() - open.size() - 1).trimmed();
  return std::nullopt;
}

bool writeFile(const QString& path, const QByteArray& data, bool atomically) {
  Error error;
  if (writeFileAtomicallyOrInPlace(path, data, atomically, &error)) return true;
  logError(QStringLiteral("Cannot write %1: %2").arg(path, error.text));
  return false;
}

}  // namespace

// Turns a suite type into its sdef name, or into a null string when it has none. list is cleared
// first and becomes true when an array was unwrapped: "NSArray<NSString>" gives "text" with list
// true. used is only added to, so one set can collect over many calls. Both pointers may be null.
QString sdefType(const PlistValue& suiteClasses, const PlistValue& terminologyClasses, const QString& type,
                 QSet<QString>* used, bool* list) {
  if (list) *list = false;
  QString t = type;
  auto use = [&](const char* name) {
    if (used) used->insert(QString::fromLatin1(name));
    return QString::fromLatin1(name);
  };
  // Unwraps one container per pass. The type gets shorter each time, so the loop ends.
  for (;;) {
    if (t.isEmpty()) return QString();
    // The suite's classes are tried on every pass and before the fixed names, so an array of such
    // a class resolves too, and a class of the suite wins over a built-in type of the same name. A
    // class without a name in the terminology gives null.
    for (const QString& key : keysOf(suiteClasses))
      if (key.compare(t, Qt::CaseInsensitive) == 0) {
        const QString name = str(sub(terminologyClasses, key), "Name");
        return name.isEmpty() ? QString() : name;
      }
    // An array with no stated contents is itself the type "list"; the list flag stays as it was.
    if (eq(t, "NSArray")) return QStringLiteral("list");
    if (auto x = inner(t, "NSArray")) {
      if (list) *list = true;
      t = *x;
      continue;
    }
    if (auto x = inner(t, "NSDictionary")) {
      t = *x;
      continue;
    }
    break;
  }
  if (eq(t, "NSDate")) return QStringLiteral("date");
  if (eq(t, "NSString")) return QStringLiteral("text");
  if (eq(t, "Bool") || eq(t, "NSNumber<Bool>")) return QStringLiteral("boolean");
  if (eq(t, "Float") || eq(t, "NSNumber<Float>")) return QStringLiteral("real");
  if (eq(t, "Int") || eq(t, "NSNumber<Int>")) return QStringLiteral("integer");
  // Stands after the known number types because it hands on whatever is between the brackets
  // unchanged.
  if (auto x = inner(t, "NSNumber")) return *x;
  if (eq(t, "NSNumber")) return QStringLiteral("number");
  if (eq(t, "NSDictionary")) return use("dictionary");
  if (t == u"Properties") return use("PDF properties");
  if (t == u"ReadingList") return use("reading list item");
  if (eq(t, "NSObject")) return QStringLiteral("specifier");
  // Has to come before the test for the prefix NSData, which would give "data" instead.
  if (eq(t, "NSData<Binary>")) return use("raw data");
  if (eq(t, "NSColor") || t.endsWith(u".NSColor", Qt::CaseInsensitive)) return use("RGB color");
  if (t.startsWith(u"NSData", Qt::CaseInsensitive)) return QStringLiteral("data");
  if (t.contains(u"NSTextStorage", Qt::CaseInsensitive)) return QStringLiteral("rich text");
  if (t.endsWith(u".VXRecord", Qt::CaseInsensitive)) return QStringLiteral("record");
  if (t.endsWith(u".VXDatabase", Qt::CaseInsensitive)) return QStringLiteral("database");
  // Callers take the null result as a sign to leave out the type line, so one unknown type does
  // not stop the document.
  logWarning(QStringLiteral("Unknown script suite type %1").arg(t));
  return QString();
}

QString sdefDocument(const services::PlistArray& scriptSuites, const services::PlistArray& scriptTerminologies) {
  // Lists of different sizes cannot be paired by index. The null string lets a caller tell this
  // from a finished document.
  if (scriptSuites.empty() || scriptSuites.size() != scriptTerminologies.size()) return QString();
  Writer writer;
  writer.document(scriptSuites, scriptTerminologies);
  return writer.out;
}

// The document is built in full before anything is written, so unusable input leaves an existing
// file as it was.
bool writeSDEFToFile(const QString& path, const services::PlistArray& scriptSuites,
                     const services::PlistArray& scriptTerminologies, bool atomically) {
  if (path.isEmpty()) return false;
  const QString document = sdefDocument(scriptSuites, scriptTerminologies);
  if (document.isNull()) return false;
  return writeFile(path, document.toUtf8(), atomically);
}

// Strings files go through their own parser and become a dictionary; other types are read as
// property lists. A null argument, a file that cannot be opened or parsed and a property list that
// is not a dictionary all give nullopt.
std::optional<PlistValue> dictionaryResourceNamed(const QString& folder, const QString& name, const QString& type) {
  if (folder.isNull() || name.isNull() || type.isNull()) return std::nullopt;
  QFile file(folder + u'/' + name + u'.' + type);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  if (type == u"strings") {
    const std::optional<StringsTable> table = parseStringsTable(file.readAll());
    if (!table) return std::nullopt;
    PlistValue d = PlistValue::dictionary();
    for (auto it = table->begin(); it != table->end(); ++it) d.insert(it.key(), it.value());
    return d;
  }
  std::optional<PlistValue> value = services::plistValueFromData(file.readAll());
  if (!value || !value->isDictionary()) return std::nullopt;
  return value;
}

std::optional<PlistValue> scriptSuiteNamed(const QString& folder, const QString& name) {
  return dictionaryResourceNamed(folder, name, QStringLiteral("scriptSuite"));
}

std::optional<PlistValue> scriptTerminologyNamed(const QString& folder, const QString& name) {
  return dictionaryResourceNamed(folder, name, QStringLiteral("scriptTerminology"));
}

std::optional<PlistValue> stringsResourceNamed(const QString& folder, const QString& name) {
  return dictionaryResourceNamed(folder, name, QStringLiteral("strings"));
}

// The first table that can be read is the base, and later ones only add keys it lacks: {a: 1} and
// {a: 2, b: 3} give {a: 1, b: 3}, with a message about a. Names without a table are passed over;
// nullopt means that no table was found or that the list starts with no usable name.
std::optional<PlistValue> stringsResourcesNamed(const QString& folder, const QStringList& names) {
  if (names.isEmpty() || names.first().isNull()) return std::nullopt;
  std::optional<PlistValue> merged;
  for (const QString& name : names) {
    const std::optional<PlistValue> table = stringsResourceNamed(folder, name);
    if (!table) continue;
    if (!merged) {
      merged = *table;
      continue;
    }
    for (const auto& [key, value] : table->toDictionary()) {
      if (!merged->contains(key)) {
        merged->insert(key, value);
      } else if (!(merged->value(key) == value)) {
        logMessage(LogLevel::Plain, QStringLiteral("Different values for key %1: %2!=%3")
                                        .arg(keyText(key), merged->value(key).toString(), value.toString()));
      }
    }
  }
  return merged;
}

}  // namespace orvix::ui
