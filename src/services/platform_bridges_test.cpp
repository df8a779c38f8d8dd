// Helpers that stand in for facilities of another desktop platform: object
// helpers, raw-data text and volume paths, the scripting dictionary, disk
// image headers, the script runner and the operations that are not
// available here.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <thread>

#include "platform/not_available.h"
#include "services/apple_events.h"
#include "services/disk_images.h"
#include "services/object_extensions.h"
#include "services/scripting_dictionary.h"
#include "services/scripts.h"
#include "services/testing/helper_test_support.h"

namespace orvix::services {
namespace {

using testing::LogCapture;

// Returning the path lets callers create a file and pass it on in one expression. close() flushes
// the bytes before the mode is set, and only the owner gets the execute bit.
QString writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  file.close();
  if (executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// Each text goes through two functions. rawDataFromText answers the bytes or nothing, and
// coerceToData answers a data value or its input unchanged. Hex digits are taken in pairs, so
// "$48690A$" gives the three bytes 48 69 0A.
TEST(RawDataText, DecodesTheTextAndUTF16Forms) {
  struct Case {
    const char* text;
    // No value here means the text is not recognised. Where bytes are expected they carry an
    // explicit length, because a plain literal would stop at the NUL in "\x00\xFF".
    std::optional<QByteArray> bytes;
  } cases[] = {
      {"'rdat'($48690A$)", QByteArray("\x48\x69\x0A", 3)},
      {"'rdat'($486$)", QByteArray("\x48", 1)},            // a lone last digit is ignored
      {"'****'($00ff$)", QByteArray("\x00\xFF", 2)},
      {"'rdat'($4g$)", QByteArray("\x40", 1)},             // other characters count as 0
      {"'rdat'($$)", std::nullopt},                         // 10 characters: stays a string
      {"'rdat'($4869", std::nullopt},                       // no closing "$)"
      {"'utxt'($4869$)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rawDataFromText(QString::fromLatin1(c.text)), c.bytes);
    const PlistValue coerced = coerceToData(PlistValue(c.text));
    // A text that does not parse must come back as the same string value, not as null or as empty
    // data.
    EXPECT_EQ(coerced, c.bytes ? PlistValue(*c.bytes) : PlistValue(c.text));
  }
  // Builds the data form of a text, two bytes for each UTF-16 unit in host order. The 16
  // characters of "'****'($48690A$)" become 32 bytes of data.
  auto utf16 = [](const char* text) {
    const QString s = QString::fromLatin1(text);
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);  // little-endian host
  };
  EXPECT_EQ(coerceToData(PlistValue(utf16("'****'($48690A$)"))), PlistValue(QByteArray("\x48\x69\x0A", 3)));
  EXPECT_EQ(coerceToData(PlistValue(utf16("'****'($486$)"))), PlistValue(QByteArray("\x48", 1)));
  // Only the "'****'" prefix is recognised in data, and 20 bytes stay data.
  EXPECT_EQ(coerceToData(PlistValue(utf16("'rdat'($4869$)"))), PlistValue(utf16("'rdat'($4869$)")));
  // Ten characters make 20 bytes with no digits between the dollar signs, so the data comes back
  // as it went in, like the ten-character string in the table.
  EXPECT_EQ(coerceToData(PlistValue(utf16("'****'($$)"))), PlistValue(utf16("'****'($$)")));
  EXPECT_EQ(coerceToData(PlistValue(7)), PlistValue(7));
}

TEST(POSIXPaths, VolumePathsURLsTildesAndBareNames) {
  // A fixed mount list keeps the table independent of the machine. A volume is named by the last
  // component of its mount point, so "Backup Disk" stands for "/media/me/Backup Disk", and the
  // space must survive.
  const QStringList mounts{QStringLiteral("/"), QStringLiteral("/proc"), QStringLiteral("/media/me/Backup Disk")};
  const QString home = QDir::homePath();
  struct Case {
    QString in, out;
  } cases[] = {
      {"Backup Disk:Photos:2024:a.jpg", "/media/me/Backup Disk/Photos/2024/a.jpg"},
      {"Backup Disk:Photos:", "/media/me/Backup Disk/Photos"},
      {"Backup Disk:", "/media/me/Backup Disk"},
      {"Backup Disk:a/b.txt", "/media/me/Backup Disk/a:b.txt"},  // "/" in a name is ":" on disk
      {"Macintosh HD:Users:x", "/Users/x"},                        // an unknown volume is the root
      {":relative:x", "relative/x"},
      {"~/x", home + "/x"},
      {"~", home},
      {"/already/posix", "/already/posix"},
      {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
      {"bare name", "/bare name"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.toStdString());
    EXPECT_EQ(POSIXPath(c.in, mounts), c.out);
  }
  // A null and an empty QString compare equal, so the table's "" row cannot tell them apart. This
  // checks separately that null input stays null.
  EXPECT_TRUE(POSIXPath(QString(), mounts).isNull());
  // The system's own table holds the root.
  EXPECT_TRUE(mountPoints().contains(QStringLiteral("/")));
  // Without a mount list the system's own mounts are used. A volume name found nowhere falls back
  // to the root, as "Macintosh HD" does in the table.
  EXPECT_EQ(POSIXPath(QStringLiteral("No Such Volume 1234:etc:hostname")), QStringLiteral("/etc/hostname"));
  EXPECT_EQ(stringByExpandingTildeInPath(QStringLiteral("~root/x")), QStringLiteral("/root/x"));
  // A user who cannot be looked up leaves the text exactly as it was, tilde included, while
  // "~root" above resolves to that user's home folder.
  EXPECT_EQ(stringByExpandingTildeInPath(QStringLiteral("~nosuchuser987/x")), QStringLiteral("~nosuchuser987/x"));
}

TEST(DelayedCall, ReplacesThePendingCallAndRunsAtOnceForZero) {
  // QCoreApplication keeps a reference to argc, so the variable has to outlive it. The application
  // object is needed for the event loop that lets the timers fire.
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  int runs = 0;
  DelayedCall call([&] { ++runs; });
  call.cancelPreviousPerformRequestsAndPerform(0.05);
  // The second request replaces the first one instead of queueing behind it.
  call.cancelPreviousPerformRequestsAndPerform(0.05);
  EXPECT_TRUE(call.isPending());
  // Delay 0 runs before returning and cancels the pending call.
  call.cancelPreviousPerformRequestsAndPerform(0);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(call.isPending());
  // The loop runs for 150 ms, well past the 50 ms delay. A request that survived the cancellation
  // would fire here and raise the count to 2.
  QTimer::singleShot(150, &app, &QCoreApplication::quit);
  app.exec();
  EXPECT_EQ(runs, 1);
  // A burst of delayed requests runs once.
  for (int i = 0; i < 5; ++i) call.cancelPreviousPerformRequestsAndPerform(0.02);
  QTimer::singleShot(150, &app, &QCoreApplication::quit);
  app.exec();
  // One run from the zero delay plus one for the whole burst of five gives 2.
  EXPECT_EQ(runs, 2);
}

TEST(KeyPaths, IndexesPlainKeysAndFailures) {
  // The five items are dictionaries titled t0 to t4, so index 4 is the last valid one and index 5
  // is the first beyond the end.
  PlistArray items;
  for (int i = 0; i < 5; ++i) {
    PlistValue item = PlistValue::dictionary();
    item.insert("title", QStringLiteral("t%1").arg(i));
    items.push_back(item);
  }
  PlistValue root = PlistValue::dictionary();
  root.insert("items", PlistValue(items));
  PlistValue inner = PlistValue::dictionary();
  inner.insert("name", "n");
  // A key that is present with a null value has to give the same answer as a key that is absent.
  inner.insert("nothing", PlistValue());
  root.insert("inner", inner);
  root.insert("text", "plain");
  struct Case {
    const char* path;
    PlistValue value;
  } cases[] = {
      {"items[2].title", "t2"},
      {"items[0].title", "t0"},
      {"items[4]", items[4]},
      {"items[5]", PlistValue()},         // index 5 of five
      {"items[-1]", PlistValue()},
      {"items[x]", items[0]},             // the integer value of "x" is 0
      {"text[0]", PlistValue()},          // not an array
      {"missing[0]", PlistValue()},
      {"inner.name", "n"},
      {"inner.nothing", PlistValue()},
      {"items[1].missing", PlistValue()},
      {"text.length", PlistValue()},      // a string has no keys
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The path is read from left to right: "items[2].title" takes the array, then its third
    // element, then that element's title. A step that cannot be taken yields null rather than an
    // error.
    EXPECT_EQ(valueForKeyPathWithIndexes(root, QString::fromLatin1(c.path)), c.value);
  }
  // A plain key on an array maps over its elements; its strings join by lines.
  EXPECT_EQ(stringValueForKeyPathWithIndexes(root, "items.title"), QStringLiteral("t0\nt1\nt2\nt3\nt4"));
  EXPECT_EQ(stringValueForKeyPathWithIndexes(root, "items[3].title"), QStringLiteral("t3"));
  // The path itself resolves, but to a dictionary, which has no string form here, so the answer is
  // a null string.
  EXPECT_TRUE(stringValueForKeyPathWithIndexes(root, "items[3]").isNull());
}

TEST(SafeValues, TheOnceFlagLogsOnlyTheFirstFailure) {
  LogCapture log;
  // The flag belongs to the caller and is shared by the calls below. The first failure uses it up,
  // and later failures with the same flag stay silent.
  OnceFlag flag{0};
  PlistValue d = PlistValue::dictionary();
  d.insert("a", 1);
  EXPECT_EQ(getSafeValueForKey(d, "a", &flag), PlistValue(1));
  // Asking a null value is not a failure: it answers null, logs nothing and leaves the flag unused
  // for the real failure below.
  EXPECT_EQ(getSafeValueForKey(PlistValue(), "a", &flag), PlistValue());
  EXPECT_TRUE(log.lines().isEmpty());
  EXPECT_EQ(getSafeValueForKey(PlistValue("s"), "first", &flag), PlistValue());
  // Another key and another value type still log nothing, since silence depends on the flag and
  // not on what failed.
  EXPECT_EQ(getSafeValueForKey(PlistValue(3), "second", &flag), PlistValue());
  EXPECT_EQ(log.lines(), QStringList(QStringLiteral("Class String is not key value coding-compliant for the key 'first'.")));
  EXPECT_EQ(getSafeValueForKey(PlistValue(3), "third"), PlistValue());
  // Without a flag a failure is logged, so "third" adds a second line to the one from "first".
  EXPECT_EQ(log.lines().size(), 2);
}

TEST(CountedSet, MostFrequentMemberFirstAmongEquals) {
  CountedSet<QString> set;
  EXPECT_EQ(set.mostFrequentObject(), std::nullopt);
  // The sequence gives a 2, b 3 and c 3. In the tie b must win; it appears before c and also
  // reaches three first.
  for (const char* member : {"a", "b", "a", "b", "c", "b", "c", "c"}) set.add(QString::fromLatin1(member));
  EXPECT_EQ(set.countForObject("a"), 2u);
  EXPECT_EQ(set.countForObject("b"), 3u);
  EXPECT_EQ(set.countForObject("c"), 3u);
  // An empty set answers no value at all, as checked above, so callers can tell that case from a
  // member that happens to be an empty string.
  EXPECT_EQ(set.mostFrequentObject(), QStringLiteral("b"));
}

TEST(ScriptingDictionary, CopiesAreIndependentAndArchivesRoundTrip) {
  ScriptingDictionary d(4);
  d.setObject("v", QStringLiteral("k"));
  // Keys may be integers as well as strings. This one must still be an integer key after
  // archiving, which is checked further down.
  d.setObject(3.5, qint64(0x706E616D));
  PlistValue nested = PlistValue::dictionary();
  nested.insert("list", PlistValue(PlistArray{1, "two"}));
  d.setObject(nested, QStringLiteral("nested"));
  ScriptingDictionary copy = d.copy();
  copy.setObject("changed", QStringLiteral("k"));
  copy.removeObjectForKey(QStringLiteral("nested"));
  // Changing and removing entries in the copy must not reach the original, which keeps "v" and all
  // three entries while the copy drops to two.
  EXPECT_EQ(d.objectForKey(QStringLiteral("k")), PlistValue("v"));
  EXPECT_EQ(d.count(), 3);
  EXPECT_EQ(copy.count(), 2);
  std::vector<PlistKey> keys;
  for (const PlistKey& key : d) keys.push_back(key);
  // Iteration must yield the keys in the same order as allKeys(), not just the same set of keys.
  EXPECT_EQ(keys, d.allKeys());
  EXPECT_EQ(keys.size(), 3u);

  std::optional<ScriptingDictionary> back = ScriptingDictionary::unarchive(d.archivedData());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
  EXPECT_EQ(back->objectForKey(qint64(0x706E616D)), PlistValue(3.5));

  Error error;
  // A plain binary property list of the same contents is well formed but is not an archive, so it
  // is refused with an error. The next case is damaged data with no error pointer to fill.
  EXPECT_FALSE(ScriptingDictionary::unarchive(binaryPlistData(d.dictionaryValue()), &error));
  EXPECT_TRUE(error.isError());
  EXPECT_FALSE(ScriptingDictionary::unarchive(QByteArray("bplist00garbage"), nullptr));
  // An empty dictionary must come back as an empty dictionary and not as a failure, so the
  // optional is dereferenced directly.
  EXPECT_EQ(ScriptingDictionary::unarchive(ScriptingDictionary().archivedData())->count(), 0);
}

TEST(DiskImages, FormatFromTheHeaderOnly) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    // The expected format follows from the leading bytes alone. "sh" is only the start of a known
    // signature and, like the empty file, must give the unknown format rather than a partial
    // match.
    QByteArray header;
    int format;
  } cases[] = {
      {"a.asif", "shdw\x01\x02", SparseImageASIF},
      {"b.sparseimage", "sprs", SparseImageSparse},
      {"c.img", "xxxxxxxx", SparseImageUnknown},
      {"d.img", "sh", SparseImageUnknown},
      {"e.img", "", SparseImageUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = writeFile(dir.filePath(c.name), c.header);
    EXPECT_EQ(formatOfSparseImageAtPath(path), c.format);
    EXPECT_EQ(isAPFSSparseImageAtPath(path), c.format == SparseImageASIF);
  }
  EXPECT_EQ(formatOfSparseImageAtPath(dir.filePath("missing")), SparseImageUnknown);
  // A directory exists but has no header to read, so it gives the same answer as a missing file.
  EXPECT_EQ(formatOfSparseImageAtPath(dir.path()), SparseImageUnknown);
}

TEST(NotAvailable, EveryOperationAnswersNothingAndLeavesNoTrace) {
  QTemporaryDir dir;
  // Disk-image tools on the search path would leave a mark if anything ran them.
  const QString bin = dir.filePath("bin");
  QDir().mkpath(bin);
  const QString mark = dir.filePath("ran");
  for (const char* tool : {"hdiutil", "diskutil", "osascript"}) {
    writeFile(bin + "/" + tool, QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(mark).toUtf8(), true);
  }
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(bin) + ":" + oldPath);
  const QString image = dir.filePath("x.sparseimage");
  const QString folder = dir.filePath("folder");
  QDir().mkpath(folder);
  writeFile(dir.filePath("existing.sparseimage"), "sprs");
  const QString script = writeFile(dir.filePath("s.applescript"), "return 1\n", true);
  const QString compiled = writeFile(dir.filePath("s.scpt"), "FasdUAS", false);
  bool handlerCalled = false;

  struct Row {
    const char* name;
    // Rows whose function takes no error pointer call setNotAvailable themselves, so one loop can
    // make the same checks on every row.
    std::function<bool(Error*)> run;  // true when the answer is NO or none
  } rows[] = {
      {"descriptor", [](Error* e) { return !appleEventDescriptor(PlistValue("x"), e); }},
      {"descriptor of a path", [&](Error* e) { return !descriptorWithPath(folder, e); }},
      {"event", [](Error* e) { return !createAppleEventWithEventID(0x6F646F63, 0x61657674, "org.mozilla.firefox", "", e); }},
      {"sender", [](Error* e) { setNotAvailable(e); return processInformationFromDescriptor({}).isNull(); }},
      {"debug log", [](Error* e) { setNotAvailable(e); return !initializeDebugLogging(); }},
      {"specifier handler", [](Error* e) { setNotAvailable(e); return !initializePropertySpecifierHandler(); }},
      {"create image", [&](Error* e) { return !createSparseImageAtPath(image, "secret", 5, e, [&](auto...) { return handlerCalled = true; }); }},
      {"create from folder", [&](Error* e) { return !createSparseImageAtPath(image, folder, "", 20, e); }},
      {"detach", [&](Error* e) { return !detachDiskImageAtMountPoint(folder, e); }},
      {"convert", [&](Error* e) { return !convertSparseImageToAPFSAtPath(dir.filePath("existing.sparseimage"), "", e); }},
      {"change passphrase", [&](Error* e) { setNotAvailable(e); return !changePassphraseOfSparseImageAtPath(dir.filePath("existing.sparseimage"), "old1", "new12"); }},
      {"compact", [&](Error* e) { setNotAvailable(e); return !optimizeSparseImageAtPath(dir.filePath("existing.sparseimage"), ""); }},
      {"source", [](Error* e) { return !compileAndExecuteSource("return 1", "", true, e); }},
      {"source handler", [](Error* e) { return !compileAndExecuteSource("on run\nend run", "", false, e, "run", {}); }},
      {"script source file", [&](Error* e) { return !compileAndExecuteFile(script, "", e); }},
      {"compiled script", [&](Error* e) { return !compileAndExecuteFile(compiled, "", e, "handler", PlistArray{}); }},
  };
  // Every row runs twice, once with an error to fill and once with a null pointer, and must refuse
  // both times.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Error error;
    EXPECT_TRUE(row.run(&error));
    EXPECT_TRUE(isNotAvailable(error)) << error.description().toStdString();
    EXPECT_TRUE(row.run(nullptr));  // no error pointer: no crash
  }
  qputenv("PATH", oldPath);
  EXPECT_FALSE(handlerCalled);
  EXPECT_FALSE(QFile::exists(mark));
  EXPECT_FALSE(QFile::exists(image));
  // The five entries are bin, folder, existing.sparseimage, s.applescript and s.scpt, all made by
  // the test itself. A sixth would be something that an operation left behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 5);
  // The compiled script yields no source text, while the plain script below is returned exactly,
  // with its final newline.
  EXPECT_TRUE(sourceAtPath(compiled).isNull());
  EXPECT_EQ(sourceAtPath(script), QStringLiteral("return 1\n"));
}

TEST(ScriptFiles, TypesExtensionsAndTemplates) {
  // Either the extension or the quoted file type is enough. Extensions match in any letter case,
  // but types are exact: 'APPL' is accepted and 'appl' is not.
  EXPECT_TRUE(isAppleScriptExtension("SCPT", QString()));
  EXPECT_TRUE(isAppleScriptExtension(QString(), "'APPL'"));
  EXPECT_FALSE(isAppleScriptExtension(QString(), "'appl'"));
  EXPECT_FALSE(isAppleScriptExtension("js", QString()));
  EXPECT_TRUE(isAppleScriptFile("/x/Menu.TemplateScriptD"));
  EXPECT_FALSE(isAppleScriptFile("/x/run.sh"));
  EXPECT_TRUE(isTemplateScriptExtension("templatescript"));
  EXPECT_FALSE(isTemplateScriptExtension("scpt"));
  EXPECT_EQ(AppleScriptTypes().size(), 8);
  QTemporaryDir dir;
  EXPECT_TRUE(sourceAtPath(writeFile(dir.filePath("a.js"), "1", true)).isNull());  // the file test comes first
  // FF FE is the little-endian UTF-16 byte order mark, and the four bytes after it spell "hi". The
  // explicit length of 6 keeps the NUL bytes in the array.
  EXPECT_EQ(sourceAtPath(writeFile(dir.filePath("b.applescript"), QByteArray("\xFF\xFEh\0i\0", 6))), QStringLiteral("hi"));
  // A lone E9 byte at the end is not valid UTF-8, so the text has to be read in an 8-bit encoding,
  // where that byte is "é".
  EXPECT_EQ(sourceAtPath(writeFile(dir.filePath("c.applescript"), "caf\xE9")), QStringLiteral("caf\u00E9"));
  PlistValue info = PlistValue::dictionary();
  info.insert("OSAScriptErrorMessageKey", "osa");
  info.insert("NSAppleScriptErrorNumber", -1728);
  info.insert("OSAScriptErrorNumberKey", 5);
  EXPECT_EQ(scriptErrorMessage(info), QStringLiteral("osa"));
  // Both number keys are present, and the NSAppleScript one wins: -1728 rather than 5. No brief
  // message was stored, so that answer is null.
  EXPECT_EQ(scriptErrorNumber(info), -1728);
  EXPECT_TRUE(scriptErrorBriefMessage(info).isNull());
}

// Tells whether a process has ended by reading its entry under /proc. An entry that cannot be
// opened counts as gone.
bool processGone(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray line = stat.readAll();
  // The process name stands in parentheses and may itself contain ")", so the last one is searched
  // for. In "123 (sleep) Z 1" it is at index 10, and the state letter follows two places later, at
  // 12.
  const qsizetype close = line.lastIndexOf(')');
  return close > 0 && line.mid(close + 2, 1) == "Z";  // a zombie waiting for its reaper
}

TEST(ScriptRunner, ArgumentsArriveLiterallyWithTheHandlerFirst) {
  QTemporaryDir dir;
  const QString mark = dir.filePath("injected");
  // The script prints each argument on a line of its own and then two more newlines. The expected
  // results end without any, so the runner must strip all trailing newlines and not just one.
  const QString echo = writeFile(dir.filePath("echo.sh"),
                                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\nprintf '\\n\\n'\n", true);
  // If any shell expanded these texts, touch would create the mark file. They must arrive as plain
  // arguments, and the file must not exist afterwards.
  const QString injection = QStringLiteral("$(touch %1)").arg(mark);
  const QString semicolon = QStringLiteral("a; touch %1").arg(mark);
  Error error;
  std::optional<QString> result =
      compileAndExecuteFile(echo, QString(), &error, QStringLiteral("addToReadingList"),
                            PlistArray{semicolon, injection, 42, true, 2.5, QString("`id`")});
  ASSERT_TRUE(result) << error.description().toStdString();
  EXPECT_FALSE(error.isError());
  // The handler name comes first and in lower case. Numbers and booleans follow in their text
  // forms, in the order of the array.
  EXPECT_EQ(*result, QStringList({"addtoreadinglist", semicolon, injection, "42", "true", "2.5", "`id`"}).join('\n'));
  EXPECT_FALSE(QFile::exists(mark));
  // No handler, no arguments; one parameter; none passes nothing.
  EXPECT_EQ(compileAndExecuteFile(echo, QString(), nullptr), QString());
  // A single value that is not an array is passed as one argument, so "x y" is not split at the
  // space.
  EXPECT_EQ(compileAndExecuteFile(echo, QString(), nullptr, "Open", PlistValue("x y")), QStringLiteral("open\nx y"));
  EXPECT_EQ(compileAndExecuteFile(echo, QString(), nullptr, "Open", PlistValue()), QStringLiteral("open"));
  // A parameter with an empty handler name is refused, which is no value at all. That differs from
  // the empty string of a successful run without output.
  EXPECT_EQ(compileAndExecuteFile(echo, QString(), nullptr, "", PlistValue("x")), std::nullopt);
  // A parameter without a text form stops the run.
  EXPECT_FALSE(compileAndExecuteFile(echo, QString(), &error, "h", PlistArray{PlistValue::dictionary()}));
  EXPECT_EQ(error.code, ScriptBadParameter);
}

TEST(ScriptRunner, FailuresFillTheErrorOrLogForHandlers) {
  QTemporaryDir dir;
  // Writes to both streams and then exits with 3. The error takes the exit status as its code and
  // the trimmed error stream as its message; "partial" is not returned.
  const QString failing = writeFile(dir.filePath("fail.sh"), "#!/bin/sh\necho partial\necho boom >&2\nexit 3\n", true);
  Error error;
  EXPECT_EQ(compileAndExecuteFile(failing, QString(), &error), std::nullopt);
  EXPECT_EQ(error, Error(ScriptErrorDomain, 3, "boom"));
  {
    LogCapture log;
    // With no error pointer to fill, a failed handler call is reported in the log instead, under
    // the handler's name as the caller wrote it.
    EXPECT_EQ(compileAndExecuteFile(failing, QString(), nullptr, "Go", PlistArray{}), std::nullopt);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("INFO: on Go: boom"))) << log.lines()[0].toStdString();
  }
  const QString plain = writeFile(dir.filePath("plain.txt"), "echo hi\n", false);
  EXPECT_EQ(compileAndExecuteFile(plain, QString(), &error), std::nullopt);
  EXPECT_EQ(error.code, ScriptNotExecutable);
  EXPECT_EQ(compileAndExecuteFile(dir.filePath("missing"), QString(), &error), std::nullopt);
  EXPECT_EQ(error.code, ScriptNotExecutable);
  // This file has the execute permission, so it passes the check that stopped the two before it
  // and fails only when the system tries to start it. That is why the code differs.
  const QString badInterpreter = writeFile(dir.filePath("bad.sh"), "#!/no/such/interpreter\n", true);
  EXPECT_EQ(compileAndExecuteFile(badInterpreter, QString(), &error), std::nullopt);
  EXPECT_EQ(error.code, ScriptCannotStart);
  // The script kills itself with a signal and so has no exit status of its own, which is reported
  // apart from an ordinary non-zero exit.
  const QString crash = writeFile(dir.filePath("crash.sh"), "#!/bin/sh\nkill -9 $$\n", true);
  EXPECT_EQ(compileAndExecuteFile(crash, QString(), &error), std::nullopt);
  EXPECT_EQ(error.code, ScriptCrashed);
}

TEST(ScriptRunner, TheTimeOutKillsTheWholeProcessGroup) {
  QTemporaryDir dir;
  const QString pidFile = dir.filePath("child.pid");
  // The shell starts a 30 second sleep in the background, records its process number and waits.
  // Killing only the shell would leave that sleep running.
  const QString sleeper = writeFile(
      dir.filePath("sleep.sh"),
      QStringLiteral("#!/bin/sh\nsleep 30 &\necho $! > '%1'\necho started\nwait\n").arg(pidFile).toUtf8(), true);
  QElapsedTimer clock;
  clock.start();
  Error error;
  EXPECT_EQ(compileAndExecuteFile(sleeper, QString(), &error, 0.5), std::nullopt);
  // The limit is half a second. Anything near 30 seconds would mean that the runner had waited for
  // the sleeping child.
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_EQ(error.code, ScriptTimedOut);
  QFile file(pidFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const pid_t child = file.readAll().trimmed().toInt();
  // A missing or unreadable number converts to 0, for which processGone would answer true. Without
  // this check the test could pass without having looked at a real child.
  ASSERT_GT(child, 0);
  // The background child was in the script's group: it is gone too.
  for (int i = 0; i < 100 && !processGone(child); ++i) QThread::msleep(20);
  // The kill takes effect asynchronously, so the loop above polls for up to 100 times 20 ms, about
  // two seconds, before the final check.
  EXPECT_TRUE(processGone(child));
}

TEST(ScriptRunner, CachingSwitchWarnsOffTheMainThread) {
  setUseCachingForStaticScripts(true);
  EXPECT_TRUE(usesCachingForStaticScripts());
  clearCacheForStaticScripts();
  // The capture starts after the calls on the main thread, so the first line it holds comes from
  // the other thread.
  LogCapture log;
  std::thread([] { setUseCachingForStaticScripts(false); }).join();
  // The warning does not block the change: the value set from the other thread takes effect.
  EXPECT_FALSE(usesCachingForStaticScripts());
  ASSERT_GE(log.lines().size(), 1);
  EXPECT_EQ(log.lines()[0], QStringLiteral("WARNING: setUseCachingForStaticScripts should be called from main thread."));
}

}  // namespace
}  // namespace orvix::services
