// File types: the MIME type of a file and whether it belongs to a type group.
//
// The type of a file is its shared-mime-info type (QMimeDatabase: file name
// globs, then content), with three fixed answers the database lacks:
// "inode/symlink" for a symbolic link (never followed), "inode/directory"
// for a folder, and "application/x-webarchive" / "application/x-webloc" by
// extension, and "message/rfc822" for a file typed by its content (one no
// file-name pattern matches and the database calls plain text or an mbox,
// and every Maildir message) that begins with a mail header: a first field
// of Content-Type, From, Received, Return-Path or Delivered-To, or an mbox
// "From " line, followed by further fields; or From and a Date, Subject or
// Message-ID among the fields before the first empty line. A path that does
// not exist, or an unreadable file the database can only call
// "application/octet-stream", has no type (null).
//
// Groups are named by the type identifiers callers test ("public.movie",
// "public.source-code" …); each maps to MIME types and everything that
// inherits from them (the table `kGroups` in type_identifiers.cpp).
// A MIME type name may be passed as the group too.
//
//   QString type = typeOfFile(path);
//   if (typeConformsTo(type, "public.html")) …
#pragma once

#include <QString>

namespace orvix::extraction {

QString typeOfFile(const QString& path);

// Whether the path has the form of a Maildir message: a name that begins
// with digits and a dot (the delivery time of the unique name), in a folder
// named "cur" or "new". Such a name may end in anything ("….example.org",
// "…:2,S"), so its extension says nothing; typeOfFile types a file of this
// form by its content, as "message/rfc822" when it holds a mail header.
bool isMaildirMessageFile(const QString& path);
bool typeConformsTo(const QString& mimeType, const QString& group);

}  // namespace orvix::extraction
