// Manual pages through the real programs: pages in a listed folder, indexed
// by the real robot (with its extraction helper), then searched with
// `orvixvesmornollet --search`.
//
// - A page that names another file by a request (".so", ".mso", ".nx",
//   ".cf", ".trf", ".hpf"), by an absolute path (~/.ssh/id_rsa, ~/.netrc) or
//   one relative to the robot's folder, gets none of that file's words, and
//   (where strace can watch the robot) no program opens it. Each page is
//   there twice: as one mandoc typesets, and with a request inside a table
//   that mandoc would leave out, so that groff typesets it.
// - An alias page (Debian's console_ioctl.4.gz: a ".so" line and a comment)
//   gives no troff.
// - The title of a page whose NAME section goes on past its first paragraph
//   (calibre's Russian ebook-meta.1) is its NAME line.
// - A gzip bomb behind ".TH" is skipped with a log line, as a long page is.
// - A page in Latin-1, KOI8-R or ISO-8859-15 whose coding tag says so
//   (Debian's German and Russian pages converted by iconv, the tag spelled
//   as such pages spell it; a page of our own whose tag has Emacs's
//   line-end suffix, one whose tag stands on its second line) is found by
//   its words and titled without "?".
// - The path a ".so" names is no word of the page, also behind conditions
//   (".if n", ".ie t" / ".el", "\n(.g", in a block), behind ".nop", by
//   another name (".als inc so"), after another control character or
//   blanks, or continued onto the next line; the page's words
//   around it are read. A page made of nothing but 100,000 ".so" lines gives
//   no troff.
// - Pages compressed by xz, bzip2, zstd, lzma and compress (whole, two bzip2
//   or zstd streams one after another, an xz page with a 512 MiB dictionary,
//   pages cut in half, bombs behind a title request) are read as
//   gzip-compressed ones are, and so are pages compressed twice with gzip
//   inside (gzip of gzip, bzip2 of gzip, compress of gzip), as man reads
//   them. One that cannot be read gets a line that says why: an lzma header
//   asking for a 4 GiB dictionary, compressed twice otherwise (xz of xz) or
//   three times, a file of no bytes, empty when uncompressed, binary, no
//   compress data under a ".Z" name.
// - No process the robot starts (extraction helper, typesetter) outlives
//   it unwaited for: their processor time counts as the robot's children's.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/wait_until.h"

extern char** environ;

namespace {

const QString kApp = QStringLiteral(ORVIX_APP_EXECUTABLE);
const QString kRobot = QStringLiteral(ORVIX_ROBOT_EXECUTABLE);

struct ProgramRun {
  int status = -1;
  QString out, err;
};

ProgramRun run(const QString& program, const QStringList& args, const QProcessEnvironment& env = {},
               const QString& folder = {}, int timeoutMs = 300000) {
  QProcess p;
  if (!env.isEmpty()) p.setProcessEnvironment(env);
  if (!folder.isEmpty()) p.setWorkingDirectory(folder);
  p.start(program, args);
  ProgramRun r;
  if (!p.waitForStarted(30000)) return r;
  p.closeWriteChannel();
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The environment of a robot and an application whose home is `home`.
QProcessEnvironment robotEnvironment(const QString& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
  return env;
}

// The robot's configuration under `home`, indexing `docs`: its path, empty
// when it could not be written.
QString robotConfiguration(const QString& home, const QString& docs) {
  const QString data = home + QStringLiteral("/data/ORVIXvesmor Nollet");
  const QString runtime = home + QStringLiteral("/runtime");
  if (!QDir().mkpath(data) || !QDir().mkpath(runtime)) return {};
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString cfg = data + QStringLiteral("/default.plist");
  const bool written = writeFile(cfg, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                                     "<key>BaseDirectory</key><string>%1</string>"
                                                     "<key>Folder</key><array><string>%2</string></array>"
                                                     "</dict></plist>\n")
                                          .arg(data.toHtmlEscaped(), docs.toHtmlEscaped())
                                          .toUtf8());
  return written ? cfg : QString();
}

// A request that names a file, the file it names (a path under the home
// folder, or relative to the robot's working folder) and a word only that
// file holds.
struct Naming {
  const char* request;
  const char* target;    // "~/…": under the home folder; else relative
  const char* secret;    // the one word of the named file
  const char* pageWord;  // a word of the page itself
};
const Naming kNamings[] = {
    {"mso", "~/.ssh/id_rsa", "rsaquokkasecret", "msoheronpage"},
    {"nx", "~/.netrc", "netrcwombatsecret", "nxheronpage"},
    {"so", "~/private/so.txt", "sonumbatsecret", "soheronpage"},
    {"so", "private/relative.txt", "relativebilbysecret", "relheronpage"},
    {"cf", "~/private/cf.txt", "cfdingosecret", "cfheronpage"},
    {"trf", "~/private/trf.txt", "trfwallabysecret", "trfheronpage"},
    {"hpf", "~/private/hpf.txt", "hpfplatypussecret", "hpfheronpage"},
    {"so", "~/.ssh/id_ed25519", "edquokkasecret", "edheronpage"},
};

// A page of Debian's packages converted by iconv to `encoding`, its
// "-*- coding: UTF-8 -*-" tag now naming `tag`, and words of it (the first
// in its title).
struct TaggedPage {
  const char* source;  // under /usr/share/man; null: `page` as it is
  const char* encoding;
  const char* tag;
  const char* file;  // under the pages' folder; ".gz": compressed again
  QStringList words;
  QByteArray page = {};
};
const TaggedPage kTaggedPages[] = {
    {"de/man4/cpuid.4.gz", "ISO-8859-1", "ISO-8859-1", "de/cpuid.4", {"Ger\u00e4t", "Zugriff"}},
    {"de/man1/df.1.gz", "ISO-8859-1", "latin1", "de/df.1.gz", {"Dateisystembelegung", "Gr\u00f6\u00dfen"}},
    {"ru/man4/msr.4.gz", "KOI8-R", "KOI8-R", "ru/msr.4", {"\u0443\u0441\u0442\u0440\u043e\u0439\u0441\u0442\u0432\u043e"}},
    {"ru/man7/aio.7.gz", "KOI8-R", "koi8-r", "ru/aio.7.gz",
     {"\u0430\u0441\u0438\u043d\u0445\u0440\u043e\u043d\u043d\u044b\u0439", "\u0440\u0435\u0430\u043b\u0438\u0437\u0430\u0446\u0438\u044f"}},
    // Emacs's own name of the code page, on a short page.
    {"ru/man6/intro.6.gz", "KOI8-R", "cyrillic-koi8", "ru/intro.6", {"\u0432\u0432\u0435\u0434\u0435\u043d\u0438\u0435", "\u0438\u0433\u0440\u0430\u043c"}},
    // ISO-8859-15 ("\xA8" \u0161, "\xB8" \u017e), which Latin-1 reads as "\u00a8" and "\u00b8": a tag with
    // Emacs's line-end suffix, and one on the second line, after the table preprocessor's.
    {nullptr, "ISO-8859-15", "iso-latin-9-unix", "sl/salvija.1", {"\u0161alvija", "\u017eerjav"},
     ".\\\" -*- coding: iso-latin-9-unix -*-\n.TH SALVIJA 1\n.SH NAME\n\xA8" "alvija \\- sage\n"
     ".SH DESCRIPTION\nA \xB8" "erjav.\n"},
    {nullptr, "ISO-8859-15", "iso-latin-9", "sl/sotor.1", {"\u0161otor", "\u017elica"},
     "'\\\" t\n.\\\" -*- coding: iso-latin-9 -*-\n.TH SOTOR 1\n.SH NAME\n\xA8" "otor \\- tent\n"
     ".SH DESCRIPTION\nA \xB8" "lica.\n"},
};

// A ".so" request written otherwise than at the start of a line: its page
// holds "<name>before" and "<name>after" around the request, and the path
// it names (under man7/) the word "<name>path".
struct HiddenInclude {
  const char* name;
  const char* lines;  // "%1": the path
};
const HiddenInclude kHiddenIncludes[] = {
    {"ifn", ".if n .so %1\n"},
    {"ieel", ".ie t .so man7/tbranch.7\n.el .so %1\n"},
    {"register", ".if \\n(.g .so %1\n.if !\\n(.g .so %1\n"},
    {"quote", "'so %1\n"},
    {"blanks", ".   so %1\n"},
    {"continued", ".so \\\n%1\n"},
    {"condcontinued", ".if n \\\n.so %1\n"},
    // A block closed on the request's line: the branch not taken ends
    // there, and the rest of the page is read.
    {"block", ".ie t \\{ .so man7/tbranch.7 \\}\n.el \\{ .so %1 \\}\n"},
    {"blocklines", ".if n \\{\\\n.so %1\n.\\}\n"},
    {"comparison", ".if '\\*(.T'\\*(.T' .so %1\n"},
    // A request that runs the rest of its line, and the request by other
    // names.
    {"nop", ".nop .so %1\n"},
    {"alias", ".als inc so\n.inc %1\n"},
    {"aliaschain", ".als inc so\n.als get inc\n.get %1\n"},
};

// Compressed pages, made by a shell command from Debian's pages ("$0": the
// file): found by a word, titled by their NAME line, or named by a line of
// the robot's log ("%1": the page). Each row has a word or a line: no
// compressed page gives a record without text and without a line.
struct CompressedPage {
  const char* file;  // under the pages' folder
  const char* command;
  const char* word;   // null: none to find
  const char* title;  // null: none to check
  const char* logLine = nullptr;
};
const CompressedPage kCompressedPages[] = {
    {"xz/passwd.5.xz", "gzip -dc /usr/share/man/man5/passwd.5.gz | xz -c > \"$0\"", "sulogin",
     "passwd - the password file"},
    {"bz2/group.5.bz2", "gzip -dc /usr/share/man/man5/group.5.gz | bzip2 -c > \"$0\"", "usernames",
     "group - user group file"},
    {"zst/passwd.5.zst", "gzip -dc /usr/share/man/man5/passwd.5.gz | zstd -q -c > \"$0\"", "sulogin",
     "passwd - the password file"},
    {"lzma/group.5.lzma", "gzip -dc /usr/share/man/man5/group.5.gz | lzma -c > \"$0\"", "usernames",
     "group - user group file"},
    // compress(1)'s LZW, which man reads too.
    {"Z/passwd.5.Z", "gzip -dc /usr/share/man/man5/passwd.5.gz | compress -c > \"$0\"", "sulogin",
     "passwd - the password file"},
    // Two streams one after another, as parallel compressors write them:
    // a word of the second.
    {"bz2/cat.1.bz2",
     "gzip -dc /usr/share/man/man1/cat.1.gz > \"$0.t\" && "
     "{ head -c 1000 \"$0.t\" | bzip2 -c; tail -c +1001 \"$0.t\" | bzip2 -c; } > \"$0\" && rm \"$0.t\"",
     "redistribute", "cat - concatenate files and print on the standard output"},
    {"zst/cat.1.zst",
     "gzip -dc /usr/share/man/man1/cat.1.gz > \"$0.t\" && "
     "{ head -c 1000 \"$0.t\" | zstd -q -c; tail -c +1001 \"$0.t\" | zstd -q -c; } > \"$0\" && rm \"$0.t\"",
     "redistribute", "cat - concatenate files and print on the standard output"},
    // A dictionary of 512 MiB, which man reads: more than the presets'.
    {"xz/dictionary/passwd.5.xz", "gzip -dc /usr/share/man/man5/passwd.5.gz | xz --lzma2=dict=512MiB -c > \"$0\"",
     "sulogin", "passwd - the password file"},
    // A header that asks for a 4 GiB dictionary.
    {"lzma/dictionary/group.5.lzma",
     "gzip -dc /usr/share/man/man5/group.5.gz | lzma -c > \"$0.t\" && "
     "{ head -c 1 \"$0.t\"; printf '\\377\\377\\377\\377'; tail -c +6 \"$0.t\"; } > \"$0\" && rm \"$0.t\"",
     nullptr, nullptr,
     "Failed: %1 (its lzma data needs 4097 MiB of memory to decompress, more than the 1024 MiB allowed)"},
    // A zstd window of 256 MiB, more than zstd reads unless told.
    {"zst/window/passwd.5.zst", "gzip -dc /usr/share/man/man5/passwd.5.gz | zstd -q --long=28 -c > \"$0\"", nullptr,
     nullptr, "Failed: %1 (its zstd data needs a window of more than the 128 MiB allowed to decompress)"},
    // Compressed twice, gzip inside: read as man reads them.
    {"twice/passwd.5.gz", "gzip -dc /usr/share/man/man5/passwd.5.gz | gzip -c | gzip -c > \"$0\"", "sulogin",
     "passwd - the password file"},
    {"twice/group.5.bz2", "gzip -dc /usr/share/man/man5/group.5.gz | gzip -c | bzip2 -c > \"$0\"", "usernames",
     "group - user group file"},
    // ("-f": compress writes also what it does not make smaller.)
    {"twice/cat.1.Z", "gzip -dc /usr/share/man/man1/cat.1.gz | gzip -c | compress -f -c > \"$0\"", "redistribute",
     "cat - concatenate files and print on the standard output"},
    // Compressed twice otherwise, or three times: man shows their bytes.
    {"twice/passwd.5.xz", "gzip -dc /usr/share/man/man5/passwd.5.gz | xz -c | xz -c > \"$0\"", nullptr, nullptr,
     "Failed: %1 (compressed twice (xz inside xz): only one gzip stream is read inside another compression)"},
    {"thrice/passwd.5.gz", "gzip -dc /usr/share/man/man5/passwd.5.gz | gzip -c | gzip -c | gzip -c > \"$0\"",
     nullptr, nullptr,
     "Failed: %1 (compressed 3 times (gzip inside gzip inside gzip): only one gzip stream is read inside another "
     "compression)"},
    {"empty/empty.5.xz", "xz -c < /dev/null > \"$0\"", nullptr, nullptr, "Failed: %1 (empty when uncompressed)"},
    {"empty/empty.5.zst", "zstd -q -c < /dev/null > \"$0\"", nullptr, nullptr,
     "Failed: %1 (empty when uncompressed)"},
    {"empty/empty.5.Z", "compress -f -c < /dev/null > \"$0\"", nullptr, nullptr,
     "Failed: %1 (empty when uncompressed)"},
    // Files of no bytes: no compressed data at all.
    {"zero/zero.5.xz", ": > \"$0\"", nullptr, nullptr, "Failed: %1 (empty file, no xz data)"},
    {"zero/zero.5.zst", ": > \"$0\"", nullptr, nullptr, "Failed: %1 (empty file, no zstd data)"},
    {"zero/zero.5.lzma", ": > \"$0\"", nullptr, nullptr, "Failed: %1 (empty file, no lzma data)"},
    {"zero/zero.5.gz", ": > \"$0\"", nullptr, nullptr, "Failed: %1 (empty file, no gzip data)"},
    {"zero/zero.5.bz2", ": > \"$0\"", nullptr, nullptr, "Failed: %1 (empty file, no bzip2 data)"},
    {"zero/zero.5.Z", ": > \"$0\"", nullptr, nullptr, "Failed: %1 (empty file, no compress data)"},
    {"binary/random.1.gz", "head -c 4096 /dev/urandom | gzip -c > \"$0\"", nullptr, nullptr,
     "Failed: %1 (binary data when uncompressed, no manual page)"},
    // A page under compress's name that is no compress data.
    {"Z/plain.5.Z", "gzip -dc /usr/share/man/man5/group.5.gz > \"$0\"", nullptr, nullptr,
     "Failed: %1 (not a readable compress stream)"},
    // Cut in half: the text of its readable part.
    {"xz/cut/passwd.5.xz",
     "gzip -dc /usr/share/man/man5/passwd.5.gz | xz -c > \"$0.t\" && "
     "head -c $(( $(stat -c %s \"$0.t\") / 2 )) \"$0.t\" > \"$0\" && rm \"$0.t\"",
     "colons", "passwd - the password file", "Truncated: %1 (its compressed data breaks off after"},
    // zstd gives nothing of a block cut short: a page of several blocks.
    {"zst/cut/bash.1.zst",
     "gzip -dc /usr/share/man/man1/bash.1.gz | zstd -q -c > \"$0.t\" && "
     "head -c $(( $(stat -c %s \"$0.t\") / 2 )) \"$0.t\" > \"$0\" && rm \"$0.t\"",
     "Bourne", "bash - GNU Bourne-Again SHell", "Truncated: %1 (its compressed data breaks off after"},
    // 20 MB of zeros behind a title request.
    {"xz/bomb.1.xz", "{ printf '.TH BOMB 1\\n'; head -c 20000000 /dev/zero; } | xz -c > \"$0\"", nullptr, nullptr,
     "Skipped: %1 (over 4 MB when uncompressed)"},
    {"bz2/bomb.1.bz2", "{ printf '.TH BOMB 1\\n'; head -c 20000000 /dev/zero; } | bzip2 -c > \"$0\"", nullptr,
     nullptr, "Skipped: %1 (over 4 MB when uncompressed)"},
    {"zst/bomb.1.zst", "{ printf '.TH BOMB 1\\n'; head -c 20000000 /dev/zero; } | zstd -q -c > \"$0\"", nullptr,
     nullptr, "Skipped: %1 (over 4 MB when uncompressed)"},
    {"lzma/bomb.1.lzma", "{ printf '.TH BOMB 1\\n'; head -c 20000000 /dev/zero; } | lzma -c > \"$0\"", nullptr,
     nullptr, "Skipped: %1 (over 4 MB when uncompressed)"},
    {"Z/bomb.1.Z", "{ printf '.TH BOMB 1\\n'; head -c 20000000 /dev/zero; } | compress -c > \"$0\"", nullptr,
     nullptr, "Skipped: %1 (over 4 MB when uncompressed)"},
    // A gzip bomb inside gzip.
    {"twice/bomb.1.gz", "{ printf '.TH BOMB 1\\n'; head -c 20000000 /dev/zero; } | gzip -c | gzip -c > \"$0\"",
     nullptr, nullptr, "Skipped: %1 (over 4 MB when uncompressed)"},
};

// 100,000 ".so" lines and nothing else: 2.4 MB.
const char kIncludesOnly[] = "man/includes-only.1";

class SearchCommandManualPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new QTemporaryDir;
    ASSERT_TRUE(home_->isValid());
    docs_ = home_->filePath(QStringLiteral("docs"));
    ASSERT_TRUE(QDir().mkpath(docs_));
    makePages();
    if (HasFatalFailure()) return;
    indexWithTheRobot();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  static QProcessEnvironment environment() { return robotEnvironment(home_->path()); }

  static QString targetPath(const Naming& n) {
    const QString target = QString::fromLatin1(n.target);
    return target.startsWith(u'~') ? home_->path() + target.mid(1) : target;
  }
  static QString pageName(const Naming& n, bool groff) {
    return QStringLiteral("%1%2.1").arg(QString::fromLatin1(n.pageWord), groff ? QStringLiteral("-groff") : QString());
  }

  static void makePages() {
    for (const Naming& n : kNamings) {
      const QString target = targetPath(n);
      // A relative name is looked up from the robot's working folder: the
      // home folder here.
      const QString file = QFileInfo(target).isAbsolute() ? target : home_->filePath(target);
      ASSERT_TRUE(writeFile(file, QStringLiteral("%1\n").arg(QLatin1String(n.secret)).toUtf8()));
      for (bool groff : {false, true}) {
        const QString table = groff ? QStringLiteral(".TS\nl.\ncell\n.ne 2\n.TE\n") : QString();
        const QString page = QStringLiteral(".TH LEAK 1\n.SH NAME\nleak \\- names a file\n.SH DESCRIPTION\n"
                                            "The page holds %1.\n%2.%3 %4\nAfter the request.\n")
                                 .arg(QLatin1String(n.pageWord), table, QLatin1String(n.request), target);
        ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/man/") + pageName(n, groff), page.toUtf8()));
      }
    }
    // Debian's alias page, as it is.
    QFile alias(QStringLiteral("/usr/share/man/man4/console_ioctl.4.gz"));
    ASSERT_TRUE(alias.open(QIODevice::ReadOnly)) << "console_ioctl.4.gz is missing (scripts/setup installs manpages)";
    ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/man/console_ioctl.4.gz"), alias.readAll()));
    ASSERT_TRUE(QDir().mkpath(docs_ + QStringLiteral("/man/ru")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/kinds/ebook-meta.ru.1.gz"),
                            docs_ + QStringLiteral("/man/ru/ebook-meta.1.gz")));
    for (const TaggedPage& t : kTaggedPages) {
      if (!t.source) {
        ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/man/") + QLatin1String(t.file), t.page));
        continue;
      }
      const QString source = QStringLiteral("/usr/share/man/") + QLatin1String(t.source);
      ASSERT_TRUE(QFileInfo::exists(source)) << t.source << " is missing (scripts/setup installs manpages-de/-ru)";
      const QString file = docs_ + QStringLiteral("/man/") + QLatin1String(t.file);
      ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
      const ProgramRun made = run(QStringLiteral("/bin/sh"),
                                  {"-c",
                                   "gzip -dc \"$0\" | iconv -f UTF-8 -t \"$1//TRANSLIT\" |"
                                   " sed '1s/coding: UTF-8/coding: '\"$2\"'/' |"
                                   " { case \"$3\" in *.gz) gzip -n -c ;; *) cat ;; esac; } > \"$3\"",
                                   source, QLatin1String(t.encoding), QLatin1String(t.tag), file});
      ASSERT_EQ(made.status, 0) << made.err.toStdString();
    }
    for (const HiddenInclude& h : kHiddenIncludes) {
      const QString name = QLatin1String(h.name);
      const QString page = QStringLiteral(".TH HIDDEN 1\n.SH NAME\nhidden \\- includes a page\n.SH DESCRIPTION\n"
                                          "It holds %1before.\n%2It holds %1after.\n")
                               .arg(name, QString::fromLatin1(h.lines).arg(QStringLiteral("man7/%1path.7").arg(name)));
      ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/man/hidden/%1.1").arg(name), page.toUtf8()));
    }
    for (const CompressedPage& c : kCompressedPages) {
      const QString file = docs_ + QStringLiteral("/man/") + QLatin1String(c.file);
      ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
      const ProgramRun made = run(QStringLiteral("/bin/sh"), {"-c", QLatin1String(c.command), file});
      ASSERT_EQ(made.status, 0) << c.command << ": " << made.err.toStdString();
    }
    QByteArray includes;
    for (int i = 0; i < 100000; ++i) includes += QByteArrayLiteral(".so man7/kiwipath") + QByteArray::number(i % 10) + ".7\n";
    ASSERT_TRUE(writeFile(docs_ + u'/' + QLatin1String(kIncludesOnly), includes));
    // 100 MB of zeros behind a title request, compressed by gzip.
    const QString bomb = docs_ + QStringLiteral("/man/bomb.1.gz");
    const ProgramRun made =
        run(QStringLiteral("/bin/sh"), {"-c", "{ printf '.TH BOMB 1\\n'; head -c 100000000 /dev/zero; } | gzip -c > \"$0\"",
                                        bomb});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
  }

  // As the application has it run, from the home folder, watched by strace
  // where this machine lets it trace.
  static void indexWithTheRobot() {
    const QString cfg = robotConfiguration(home_->path(), docs_);
    ASSERT_FALSE(cfg.isEmpty());
    const QStringList robot = {kRobot, QStringLiteral("-cfg=") + cfg, "-query", "-index"};
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    traced_ = !strace.isEmpty() && run(strace, {"-o", "/dev/null", "/bin/true"}).status == 0;
    const QString trace = home_->filePath(QStringLiteral("trace"));
    const ProgramRun r =
        traced_ ? run(strace, QStringList{"-ff", "-qq", "-e", "trace=open,openat,openat2", "-o", trace} + robot,
                      environment(), home_->path())
                : run(kRobot, robot.mid(1), environment(), home_->path());
    robotErr_ = r.err;
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // One file a thread ("trace.<id>"), so that no call is split in two.
    if (traced_) {
      for (const QFileInfo& each : QDir(home_->path()).entryInfoList({QStringLiteral("trace.*")}, QDir::Files)) {
        QFile file(each.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        trace_ += QString::fromUtf8(file.readAll());
      }
      ASSERT_FALSE(trace_.isEmpty());
    }
  }

  // The files `--search query` lists, by their paths, and its lines.
  static QStringList found(const QString& query, QString* lines = nullptr) {
    const ProgramRun r = run(kApp, {"--search", query}, environment(), {}, 60000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    if (lines) *lines = r.out;
    QStringList paths;
    for (const QString& line : r.out.split(u'\n')) {
      const qsizetype open = line.lastIndexOf(u'<');
      if (open >= 0 && line.endsWith(u'>')) paths << line.mid(open + 1).chopped(1);
    }
    return paths;
  }

  static QTemporaryDir* home_;
  static QString docs_;
  static QString robotErr_;
  static bool traced_;
  static QString trace_;
};

QTemporaryDir* SearchCommandManualPages::home_ = nullptr;
QString SearchCommandManualPages::docs_;
QString SearchCommandManualPages::robotErr_;
bool SearchCommandManualPages::traced_ = false;
QString SearchCommandManualPages::trace_;

TEST_F(SearchCommandManualPages, ARequestNamingAnotherFileReadsNothingOfIt) {
  for (const Naming& n : kNamings) {
    for (bool groff : {false, true}) {
      const QString page = docs_ + QStringLiteral("/man/") + pageName(n, groff);
      SCOPED_TRACE(page.toStdString());
      // The page itself is typeset and found.
      EXPECT_TRUE(found(QString::fromLatin1(n.pageWord)).contains(page)) << robotErr_.toStdString();
    }
    // No record, the page's least of all, holds the named file's words.
    const QStringList leaked = found(QString::fromLatin1(n.secret));
    EXPECT_TRUE(leaked.isEmpty()) << n.request << " " << n.target << " read into " << leaked.join(u' ').toStdString();
    // No program opened it: a confined typesetter's attempt is refused.
    if (traced_) {
      const QString name = QFileInfo(targetPath(n)).fileName();
      for (const QString& line : trace_.split(u'\n')) {
        if (line.contains(name) && !line.contains(QLatin1String(" = -1 ")))
          ADD_FAILURE() << n.request << " " << n.target << " opened: " << line.toStdString();
      }
    }
  }
  if (!traced_) std::cout << "strace cannot trace here: the opens were not watched\n";
}

TEST_F(SearchCommandManualPages, ThePathAnIncludeNamesIsNoWordOfThePage) {
  // Debian's "~/.ssh/id_rsa" beside it, named by a ".so" of a page that
  // mandoc typesets and of one that groff does.
  for (const QString& word : {QStringLiteral("id_ed25519"), QStringLiteral("private")}) {
    const QStringList pages = found(word);
    EXPECT_TRUE(pages.isEmpty()) << word.toStdString() << " finds " << pages.join(u' ').toStdString();
  }
}

TEST_F(SearchCommandManualPages, AnIncludeBehindAConditionOrContinuedNamesNoWordOfThePage) {
  for (const HiddenInclude& h : kHiddenIncludes) {
    const QString name = QLatin1String(h.name);
    const QString page = docs_ + QStringLiteral("/man/hidden/%1.1").arg(name);
    SCOPED_TRACE(page.toStdString());
    for (const QString& word : {name + QStringLiteral("before"), name + QStringLiteral("after")}) {
      QString lines;
      EXPECT_TRUE(found(word, &lines).contains(page)) << word.toStdString() << " finds " << lines.toStdString();
    }
    const QStringList leaked = found(name + QStringLiteral("path"));
    EXPECT_TRUE(leaked.isEmpty()) << "the path is a word of " << leaked.join(u' ').toStdString();
  }
  EXPECT_TRUE(found(QStringLiteral("tbranch")).isEmpty());
}

TEST_F(SearchCommandManualPages, CompressedPagesAreReadAsManReadsThemOrSayWhyNot) {
  for (const CompressedPage& c : kCompressedPages) {
    const QString page = docs_ + QStringLiteral("/man/") + QLatin1String(c.file);
    SCOPED_TRACE(page.toStdString());
    ASSERT_TRUE(c.word || c.logLine);
    if (c.word) {
      QString lines;
      EXPECT_TRUE(found(QLatin1String(c.word), &lines).contains(page)) << lines.toStdString() << robotErr_.toStdString();
      for (const QString& line : lines.split(u'\n')) {
        if (line.endsWith(QStringLiteral("<%1>").arg(page))) {
          EXPECT_TRUE(line.contains(QLatin1String(c.title))) << line.toStdString();
        }
      }
    }
    if (c.logLine)
      EXPECT_TRUE(robotErr_.contains(QString::fromLatin1(c.logLine).arg(page))) << robotErr_.toStdString();
    else
      EXPECT_FALSE(robotErr_.contains(page)) << robotErr_.toStdString();
  }
}

TEST_F(SearchCommandManualPages, APageOfIncludesOnlyGivesNoTroff) {
  const QString page = docs_ + u'/' + QLatin1String(kIncludesOnly);
  EXPECT_TRUE(found(QStringLiteral("kiwipath3")).isEmpty());
  EXPECT_TRUE(found(QStringLiteral("man7")).isEmpty());
  // It keeps its name.
  QString lines;
  EXPECT_TRUE(found(QStringLiteral("includes-only.1"), &lines).contains(page)) << lines.toStdString();
  EXPECT_FALSE(robotErr_.contains(page)) << robotErr_.toStdString();
}

TEST_F(SearchCommandManualPages, APageIsReadInTheEncodingItsCodingTagNames) {
  for (const TaggedPage& t : kTaggedPages) {
    const QString page = docs_ + QStringLiteral("/man/") + QLatin1String(t.file);
    SCOPED_TRACE(page.toStdString());
    for (const QString& word : t.words) {
      QString lines;
      const QStringList pages = found(word, &lines);
      EXPECT_TRUE(pages.contains(page)) << word.toStdString() << " finds " << lines.toStdString()
                                        << robotErr_.toStdString();
      // Its line: the title, then the path.
      for (const QString& line : lines.split(u'\n')) {
        if (line.endsWith(QStringLiteral("<%1>").arg(page))) {
          EXPECT_FALSE(line.contains(u'?')) << line.toStdString();
          EXPECT_TRUE(line.contains(t.words.front())) << line.toStdString();
        }
      }
    }
  }
}

TEST_F(SearchCommandManualPages, AnAliasPageGivesNoTroff) {
  const QString alias = docs_ + QStringLiteral("/man/console_ioctl.4.gz");
  EXPECT_FALSE(found(QStringLiteral("ioctl_console")).contains(alias));
  EXPECT_FALSE(found(QStringLiteral("Link")).contains(alias));
  // It keeps its name: the record is there, titled by it.
  QString lines;
  EXPECT_TRUE(found(QStringLiteral("console_ioctl.4.gz"), &lines).contains(alias)) << lines.toStdString();
  EXPECT_FALSE(robotErr_.contains(alias)) << robotErr_.toStdString();
}

TEST_F(SearchCommandManualPages, ThePageTitleIsItsNameLine) {
  const QString page = docs_ + QStringLiteral("/man/ru/ebook-meta.1.gz");
  QString lines;
  ASSERT_TRUE(found(QStringLiteral("электронной"), &lines).contains(page)) << lines.toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("ebook-meta - ebook-meta")) && !lines.contains(QStringLiteral("EBOOK-META(1)")))
      << lines.toStdString();
}

TEST_F(SearchCommandManualPages, AGzipBombBehindATitleIsSkippedWithALogLine) {
  const QString bomb = docs_ + QStringLiteral("/man/bomb.1.gz");
  EXPECT_TRUE(robotErr_.contains(QStringLiteral("Skipped: %1 (over 4 MB when uncompressed)").arg(bomb)))
      << robotErr_.toStdString();
}

// The robot run as this process's child over a few pages (one typeset by
// mandocd, one by groff), this process being the reaper of whatever it
// leaves behind: a process that ended or was left to end without being
// waited for by the one that started it comes here, and its processor time
// counted for no one.
TEST(ManualPageProcesses, EveryProcessTheRobotStartsIsWaitedFor) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString docs = home.filePath(QStringLiteral("docs"));
  for (const char* page : {"man5/passwd.5.gz", "man5/group.5.gz", "man1/cat.1.gz"}) {
    const QString source = QStringLiteral("/usr/share/man/") + QLatin1String(page);
    ASSERT_TRUE(QDir().mkpath(docs + QStringLiteral("/man")));
    ASSERT_TRUE(QFile::copy(source, docs + QStringLiteral("/man/") + QFileInfo(source).fileName())) << page;
  }
  ASSERT_TRUE(writeFile(docs + QStringLiteral("/man/table.1"),
                        ".TH TABLE 1\n.SH NAME\ntable \\- a macro in a table\n.TS\nl.\ncell\n.ne 2\n.TE\n"));
  const QString cfg = robotConfiguration(home.path(), docs);
  ASSERT_FALSE(cfg.isEmpty());

  std::vector<QByteArray> strings;
  for (const QString& each : robotEnvironment(home.path()).toStringList()) strings.push_back(each.toLocal8Bit());
  std::vector<char*> envp;
  for (QByteArray& each : strings) envp.push_back(each.data());
  envp.push_back(nullptr);
  QByteArray program = kRobot.toLocal8Bit(), cfgArgument = ("-cfg=" + cfg).toLocal8Bit();
  char query[] = "-query", index[] = "-index";
  char* argv[] = {program.data(), cfgArgument.data(), query, index, nullptr};

  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  pid_t robot = -1;
  const int spawned = ::posix_spawn(&robot, argv[0], nullptr, nullptr, argv, envp.data());
  ASSERT_EQ(spawned, 0);
  int status = -1;
  while (::waitpid(robot, &status, 0) < 0 && errno == EINTR) {
  }
  // Whatever of the robot's is left comes here: each is named, then waited
  // for, until none is left.
  QStringList strays;
  const bool allGone = orvix::testing::waitUntil([&] {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    if (info.si_pid == 0) return false;  // one still running
    QFile comm(QStringLiteral("/proc/%1/comm").arg(info.si_pid));
    strays << (comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : QStringLiteral("?"));
    ::waitpid(info.si_pid, nullptr, 0);
    return false;
  });
  ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "robot status " << status;
  EXPECT_TRUE(allGone);
  EXPECT_TRUE(strays.isEmpty()) << "left unwaited for: " << strays.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
