// The calls that test whether a place can be read, behind one replaceable
// table.
//
// Whether the system may read a folder or a file (protected places, another
// user's files, a failing disk) is learned by opening it: `openFolder` as
// opendir(3), `open` as open(2) for reading. Tests run as root, where every
// permission check passes, so they replace the calls to make a place
// unreadable.
//
//   ReadAccessCalls calls = readAccessCalls();
//   if (DIR* folder = calls.openFolder(path)) closedir(folder);
//
// Thread-safe.
#pragma once

#include <dirent.h>

#include <QByteArray>
#include <QString>
#include <optional>

namespace orvix {

struct ReadAccessCalls {
  DIR* (*openFolder)(const char* path);
  int (*open)(const char* path, int flags);
};

// The calls in use (the system's unless replaced).
ReadAccessCalls readAccessCalls();
// Replaces the calls; answers the previous ones.
ReadAccessCalls setReadAccessCalls(const ReadAccessCalls& calls);
ReadAccessCalls systemReadAccessCalls();

// Tests a path through the calls: a folder can be listed, anything else
// opened for reading (without blocking) and, when it is a regular file, its
// first bytes read. False for a path that does not exist.
bool canReadPath(const char* path);

// The bytes of a regular file of at most `maximumSize` bytes; nothing for
// anything else. The file is opened without blocking (a FIFO or a device
// never holds the caller up) and checked to be a regular file before a byte
// is read. A file that grows past the size while it is read is refused too.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maximumSize);
// The same for a file of the program's own (a journal, a build record): no
// link is followed and the file must belong to this user. Without a file,
// `problem` stays null; for anything else it says why it was refused.
// `singleName`: a file with another name too (a hard link) is refused as
// well, for files that stand alone and that nothing else may share.
std::optional<QByteArray> readOwnRegularFile(const QString& path, qint64 maximumSize, QString* problem = nullptr,
                                             bool singleName = false);

}  // namespace orvix
