// A stable identifier of the machine, and its network addresses.
//
// `uniqueDeviceIdentifier` never hands out a machine's own identifiers: the
// first source found (/etc/machine-id, the DMI serial number, the primary
// Ethernet address) is keyed with HMAC-SHA-256 under the main bundle's
// identifier and answered as 64 lowercase hexadecimal digits, so each
// application sees its own pseudonym and the source cannot be read back
// (machine-id(5) asks for exactly this). Without any source a random UUID is
// kept in ".<bundle identifier>.deviceid" in the preferences folder.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace orvix::services {

// The file-system UUID of the volume mounted at "/", without "-"; empty
// when unknown. Kept for the process.
QString bootVolumeUUID();
// The DMI serial number; empty (and "ERROR: No platform serial number."
// logged) while none is found.
QString platformSerialNumber();
// The hardware address of the first physical Ethernet interface.
QByteArray primaryMACAddress();
QString primaryMACAddressString();
// See the file comment. Kept for the process.
QString uniqueDeviceIdentifier();
// HMAC-SHA-256 of source under key, as lowercase hexadecimal.
QString keyedIdentifier(const QByteArray& source, const QByteArray& key);

// The first IPv4 address of the host name; null when none resolves.
QString IPv4Address();
// Interface name → address text of interfaces that are up and not the
// loopback (the last address of each in the system's order).
QMap<QString, QString> interfaceIP4Addresses();
QMap<QString, QString> interfaceIP6Addresses();
QMap<QString, QString> interfaceIPAddresses();

// Replaces the machine-id file and the DMI and network folders (tests);
// empty strings restore the system's. Also forgets the kept answers.
void setIdentifierSourcesForTesting(const QString& machineIdFile, const QString& dmiFolder,
                                    const QString& netFolder);

}  // namespace orvix::services
