// Text-like file formats: which files are Markdown, TextBundle, WordPerfect,
// sheet, contact or chat files, and readers for TextBundle/TextPack and
// WordPerfect text.
//
// Predicates ending in "Extension" take an extension without the dot; the
// ones that also take `type` accept an HFS file type ("'WPD4'"), which Linux
// files never have: pass an empty string. Predicates ending in "File" test a
// path's extension.
//
//   if (isTextBundleFile(path)) text = stringWithContentsOfTextBundleFile(path, 0xFFFFFFFF);
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace orvix::extraction {

// The lists (the predicates below are the binding tests).
QStringList MarkdownFileTypes();
QStringList TextBundleFileTypes();
QStringList WordPerfectFileTypes();
QStringList SheetFileTypes();
QStringList TabSeparatedSheetFileTypes();
QStringList CommaSeparatedSheetFileTypes();
QStringList ContactFileTypes();
QStringList ChatFileTypes();            // "chat", "ichat", "ychat", "'YMSG'"
QStringList AttributedChatFileTypes();  // "chat", "ichat"

bool isMarkdownExtension(const QString& extension, const QString& type = {});
bool isMarkdownFile(const QString& path);
bool isTextBundleExtension(const QString& extension, const QString& type = {});
bool isTextBundleFile(const QString& path);
bool isWordPerfectExtension(const QString& extension, const QString& type = {});
bool isWordPerfectFile(const QString& path);
bool isSheetExtension(const QString& extension);
bool isSheetFile(const QString& path);
bool isTabSeparatedSheetExtension(const QString& extension);
bool isTabSeparatedSheetFile(const QString& path);
bool isCommaSeparatedSheetExtension(const QString& extension);
bool isCommaSeparatedSheetFile(const QString& path);
bool isContactExtension(const QString& extension);
bool isContactFile(const QString& path);
// The chat test of plain strings: "chat", "ichat", "ychat" (exact case) or
// the HFS type "'YMSG'".
bool isChatExtension(const QString& extension, const QString& type = {});
bool isChatFile(const QString& path);
// The chat test of attributed text: "chat" or "ichat" (exact case).
bool isAttributedChatExtension(const QString& extension, const QString& type = {});
bool isAttributedChatFile(const QString& path);

// The main text of a TextBundle folder (its first entry named "text.*"), or
// of a TextPack/Highland ZIP archive (its first member containing
// ".textbundle/text.", decoded as UTF-8, used encoding 4). `encoding`
// 0xFFFFFFFF asks for detection. Null when there is none or the file is no
// bundle, and for an archive holding an absolute name, a ".." component or a
// symbolic link.
QString stringWithContentsOfTextBundleFile(const QString& path, uint64_t encoding,
                                           uint64_t* usedEncoding = nullptr);
// Copies a TextBundle folder to `destination`, or unpacks the bundle folder
// of a TextPack/Highland archive to `destination`. Archive members are read
// into memory and written only when their names stay inside the bundle: an
// archive holding an absolute name, a ".." component or a symbolic link
// writes nothing and answers false.
bool decompressTextBundleFile(const QString& source, const QString& destination);

// The text of a WordPerfect document (Mac OS Roman, after its last "{WP}"
// marker), or null.
QString stringWithContentsOfWordPerfectFile(const QString& path);

// The string in the encoding mail headers of the text's markup ask for, with
// ISO Latin 1 in place of 0, 1, UTF-8, ISO Latin 2 and unknown ones; the
// encoding through `usedEncoding`. Null for an empty string.
QByteArray dataUsingEmailEncoding(const QString& string, uint64_t* usedEncoding = nullptr);

}  // namespace orvix::extraction
