// Which files hold rich text, plain text, word-processor documents,
// compressed RTF or text clippings.
//
// A file's kind comes from its path extension (compared ignoring case) and
// its HFS type code ("'TEXT'", compared exactly). Linux files have no type
// codes: the file tests pass a null code, so extensions alone decide; the
// extension tests still take a code for data that carries one.
//
// The user's extra plain-text extensions come from the user default
// "AdditionalPlainTextExtensions", read through the reader a program
// installs (setPathExtensionsReader) on first use and kept for the process.
//
// Thread-safety: the lists are built once under C++ static initialisation;
// every test may run on any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace orvix::text {

// The extensions stored under a defaults key (a string split at ".", or an
// array), only valid path extensions kept.
using PathExtensionsReader = std::function<QStringList(const QString& key)>;
// Installs the reader of extension lists from the defaults store (an empty
// function removes it). Set it at start-up, before the first test.
void setPathExtensionsReader(PathExtensionsReader reader);
// Forgets the user's extensions read so far (tests).
void resetCustomTextFileTypes();

// The HFS type code of a file: always null here.
QString hfsTypeOfFile(const QString& path);

QStringList AttributedFileTypes();  // 41 entries
QStringList TextFileExtensions();   // 128 entries ("tab" twice)
QStringList CustomTextFileTypes();  // the user's, possibly empty
QStringList TextFileTypes();        // type codes, then each extension and its upper case
QStringList WordFileTypes();
QStringList OpenOfficeFileTypes();
QStringList RTFFileTypes();
QStringList TextClippingTypes();

bool isAttributedExtension(const QString& extension, const QString& type = QString());
bool isAttributedFile(const QString& path);
bool isTextExtension(const QString& extension, const QString& type = QString());
bool isTextFile(const QString& path);
bool isWordExtension(const QString& extension, const QString& type = QString());
bool isWordFile(const QString& path);
bool isRTFExtension(const QString& extension, const QString& type = QString());
bool isRTFFile(const QString& path);
bool isOpenOfficeExtension(const QString& extension);
bool isOpenOfficeFile(const QString& path);
bool isNisusWriterRTFExtension(const QString& extension);
bool isNisusWriterRTFFile(const QString& path);
bool isTextClippingExtension(const QString& extension, const QString& type = QString());
bool isTextClippingFile(const QString& path);
// The path ends with ".pages", ".key", ".keynote" or ".numbers" (any case).
bool isIWorksFile(const QString& path);

}  // namespace orvix::text
