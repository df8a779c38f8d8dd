// Values in and out of inter-application event descriptors: the parts that
// exist on Linux, and "not available" for the rest.
//
// Linux has no inter-application event descriptors, no events addressed to
// applications and no scripting layer that would call conversion hooks. The
// operations that make or read them keep their names and answer nothing
// with the "not available" error (platform/not_available.h); they start no
// process and change nothing. What remains are two text conversions that
// scripts and scripting commands hand over as plain text:
//
// - `coerceToData`: the text form of raw data, "'rdat'($48690A$)" or
//   "'****'($…$)", becomes the bytes it spells (also from the UTF-16
//   little-endian bytes of the "'****'" form); anything else is returned as
//   it is.
// - `POSIXPath`: a path, a file URL or a colon-separated path whose first
//   component names a volume becomes a POSIX path. The volume name is
//   looked up among the mount points: the mount point whose last component
//   is the name ("Backup:Photos:x.jpg" → "/media/me/Backup/Photos/x.jpg");
//   a name that no mount point carries is the root volume
//   ("Macintosh HD:Users:x" → "/Users/x"). A "/" inside a component is a
//   ":" in the POSIX name; a trailing ":" (a folder) adds nothing.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/error.h"
#include "services/plist_value.h"

namespace orvix::services {

// Bytes from the raw-data text form; none when the text is not in that form.
std::optional<QByteArray> rawDataFromText(const QString& text);
// The same for the UTF-16 little-endian bytes of the "'****'($…$)" form.
std::optional<QByteArray> rawDataFromUTF16LittleEndian(const QByteArray& data);
// A string or data in the raw-data text form becomes data; any other value
// comes back unchanged.
PlistValue coerceToData(const PlistValue& value);

// See the file comment. The empty string comes back unchanged.
QString POSIXPath(const QString& path);
// The same with the given mount points in place of the system's.
QString POSIXPath(const QString& path, const QStringList& mountPoints);
// Mount points of this process's mount namespace (/proc/self/mountinfo).
QStringList mountPoints();
// The same as expandTildeInPath (services/tilde_paths.h).
QString stringByExpandingTildeInPath(const QString& path);

// An event descriptor. None is ever made on this platform; the type exists
// so that callers keep their shape.
struct AppleEventDescriptor {};

// Not available: answer none (or null, NO) and set the error when given.
std::optional<AppleEventDescriptor> appleEventDescriptor(const PlistValue& object, Error* error = nullptr);
std::optional<AppleEventDescriptor> descriptorWithPath(const QString& path, Error* error = nullptr);
std::optional<AppleEventDescriptor> createAppleEventWithEventID(uint32_t eventID, uint32_t eventClass,
                                                                const QString& bundleIdentifier,
                                                                const QString& parameterFormat = QString(),
                                                                Error* error = nullptr);
PlistValue objectValue(const AppleEventDescriptor& descriptor);
// Process information of an event's sender: always null here.
PlistValue processInformationFromDescriptor(const AppleEventDescriptor& event);
// The two run-time replacements of the scripting layer: nothing to install.
bool initializeDebugLogging();
bool initializePropertySpecifierHandler();

}  // namespace orvix::services
