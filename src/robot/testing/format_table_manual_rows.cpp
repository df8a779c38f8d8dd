// The format table's manual pages, as a reader sees them: typeset, no
// request or escape left, titled by their NAME section, in every
// compression and encoding.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "robot/testing/format_table.h"

namespace orvix::robot::format_table {
// A manual page in troff: the word set in bold, a tagged paragraph, a
// cross-reference.
QByteArray manualPage(const QString& word) {
  return QStringLiteral(".TH QUILL 1\n.SH NAME\nquill \\- trims feathers\n.SH DESCRIPTION\nIt holds \\fB%1\\fR.\n"
                        ".TP\n.B \\-x\ntrims the tip.\n.SH \"SEE ALSO\"\n.BR fletch (1)\n")
      .arg(word)
      .toUtf8();
}

namespace {

// The same in the mdoc macros.
QByteArray mdocPage(const QString& word) {
  return QStringLiteral(".Dd June 4, 2024\n.Dt MDQUILL 8\n.Os\n.Sh NAME\n.Nm mdquill\n.Nd trims quills\n"
                        ".Sh DESCRIPTION\nThe\n.Nm\nutility holds\n.Sy %1 .\n.Bl -tag -width Ds\n.It Fl x\n"
                        "trims the tip.\n.El\n")
      .arg(word)
      .toUtf8();
}
// The same compressed by gzip (or another compressor that writes to its
// standard output with -c).
Maker gzippedManualPage(const QString& word, const QString& compressor = QStringLiteral("gzip")) {
  return [=](const QString& path) {
    QTemporaryDir tmp;
    writeBytes(tmp.filePath(QStringLiteral("quill.1")), manualPage(word));
    runToolIn(tmp.path(), compressor, {compressor == QLatin1String("gzip") ? "-n" : "-q", "-c",
                                       tmp.filePath(QStringLiteral("quill.1"))},
              path);
  };
}

}  // namespace

std::vector<FormatRow> manualPageRows() {
  return {
      // Manual pages as a reader sees them: typeset, no request or escape
      // left, titled by their NAME section.
      {"manual page", "man/quill.1", bytes(manualPage(QStringLiteral("manplumbiter"))), "manplumbiter",
       "quill - trims feathers", Reader::Helper, Outcome::Text, {}, std::nullopt, {"fletch"},
       {"fBmanplumbiter", "TP", "SH", "BR"}},
      {"compressed manual page", "man/quill.1.gz", gzippedManualPage(QStringLiteral("manquibbet")), "manquibbet",
       "quill - trims feathers", Reader::Helper, Outcome::Text, {}, std::nullopt, {}, {"fBmanquibbet", "TP", "SH"}},
      // Compression suffixes in any letter case, as the robot names pages.
      {"compressed manual page, suffix in capitals", "man/QUILL.1.GZ",
       gzippedManualPage(QStringLiteral("manupperzebu")), "manupperzebu", "quill - trims feathers", Reader::Helper},
      {"compressed manual page, suffix in mixed case", "man/quill.3Pm.Xz",
       gzippedManualPage(QStringLiteral("manmixedokapi"), QStringLiteral("xz")), "manmixedokapi",
       "quill - trims feathers", Reader::Helper},
      {"manual page in the mdoc macros", "man/mdquill.8", bytes(mdocPage(QStringLiteral("mdocwhistlen"))),
       "mdocwhistlen", "mdquill \u2013 trims quills", Reader::Helper, Outcome::Text, {}, std::nullopt, {},
       {"Sy", "Nm", "Dd"}},
      {"Debian manual page passwd.5.gz", "man/passwd.5.gz",
       debianFile(QStringLiteral("/usr/share/man/man5/passwd.5.gz")), "sulogin", "passwd - the password file",
       Reader::Helper, Outcome::Text, {}, std::nullopt, {}, {"fBsulogin", "fR"}},
      {"Debian manual page getpwnam.3.gz", "man/getpwnam.3.gz",
       debianFile(QStringLiteral("/usr/share/man/man3/getpwnam.3.gz")), "getpwnam",
       "getpwnam, getpwnam_r, getpwuid, getpwuid_r - get password file entry", Reader::Helper, Outcome::Text, {},
       std::nullopt, {}, {"fBgetpwnam", "BI", "BR"}},
      {"French manual page grep.1.gz", "man/fr/grep.1.gz",
       debianFile(QStringLiteral("/usr/share/man/fr/man1/grep.1.gz")), "intervalle",
       "grep, egrep, fgrep, rgrep - Afficher les lignes correspondant \u00e0 un motif donn\u00e9", Reader::Helper,
       Outcome::Text, {}, std::nullopt,
       {}, {"fIintervalle"}},
      {"French manual page in Latin-1", "man/fr-latin1/grep.1",
       debianFile(QStringLiteral("/usr/share/man/fr/man1/grep.1.gz"), QStringLiteral("ISO-8859-1")),
       "interpr\u00e9tation", "grep, egrep, fgrep, rgrep - Afficher les lignes correspondant \u00e0 un motif donn\u00e9",
       Reader::Helper},
      {"Russian manual page in KOI8-R", "man/ru/cat.1.gz",
       debianFile(QStringLiteral("/usr/share/man/ru/man1/cat.1.gz"), QStringLiteral("KOI8-R")),
       "\u043d\u0443\u043c\u0435\u0440\u043e\u0432\u0430\u0442\u044c",
       "cat - \u043e\u0431\u044a\u0435\u0434\u0438\u043d\u044f\u0435\u0442 \u0444\u0430\u0439\u043b\u044b "
       "\u0438 \u043d\u0430\u043f\u0440\u0430\u0432\u043b\u044f\u0435\u0442 \u0438\u0445 \u043d\u0430 "
       "\u0441\u0442\u0430\u043d\u0434\u0430\u0440\u0442\u043d\u044b\u0439 \u0432\u044b\u0432\u043e\u0434",
       Reader::Helper},
      // A compressed page cut in half: the text of its readable part.
      {"compressed manual page cut in half", "man/cut/passwd.5.gz",
       debianFile(QStringLiteral("/usr/share/man/man5/passwd.5.gz"), {}, true), "colons",
       "passwd - the password file", Reader::Helper},
  };
}

}  // namespace orvix::robot::format_table
