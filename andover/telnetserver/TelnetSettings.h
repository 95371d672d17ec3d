#pragma once

#include <QByteArray>
#include <QString>

class QTextStream;

namespace vnt::andover {

// [TelnetServer] of Options.Ini: the driver's telnet server.
//
// TelnetPassword holds the password as stored: "sha256$<salt hex>$<hash hex>", the SHA-256 of a
// random 16-byte salt followed by the password's UTF-8 bytes. A file written before the
// password was hashed holds it in clear; such a value is still accepted and is replaced by its
// hash on the next save. Empty means no password, and the server then accepts nobody.
struct TTelnetServerSettings {
    bool Enabled = false;
    QString TelnetPort = QStringLiteral("23");
    int LocalComport = 1;
    int LocalBaudrate = 9600;
    QString TelnetPassword;
    // The address the server listens on. Only this machine by default: serving the network
    // is the operator's explicit choice ("0.0.0.0", "::" or one interface's address).
    QString ListenAddress = QStringLiteral("127.0.0.1");

    bool operator==(const TTelnetServerSettings&) const = default;
};

inline const QString TelnetServerSection = QStringLiteral("TelnetServer");

// Reads [TelnetServer]; keys the file lacks, or whose values do not convert, keep their
// defaults. False when the file could not be read (the settings are then the defaults).
bool LoadTelnetSettings(const QString& optionsPath, TTelnetServerSettings* settings);
// Rewrites the keys of [TelnetServer] and keeps every other line of the file as it was. A
// password still in clear is written as its hash. A file this creates is readable by its
// owner only. False when the file could not be written, or exists and could not be read.
bool SaveTelnetSettings(const QString& optionsPath, const TTelnetServerSettings& settings);

// The stored form of a password: a fresh salt every call. Empty for an empty password.
QString HashTelnetPassword(const QString& password);
// True when stored is a hash made by HashTelnetPassword (otherwise it is a password in clear,
// or empty).
bool IsHashedTelnetPassword(const QString& stored);
// True when line is exactly the password stored (hashed or in clear); the comparison takes the
// same time wherever the first difference lies. An empty stored password matches nothing.
bool TelnetPasswordMatches(const QString& stored, const QByteArray& line);

// Reads one line from in (the new password; a line end of "\n" or "\r\n" is not part of it)
// and stores its hash as TelnetPassword in [TelnetServer] of the options file, leaving every
// other line as it was. False with *why set when no password was given (empty input or an
// empty line) or the file could not be read or written. The password never reaches the log.
bool SetTelnetPasswordFromStream(QTextStream& in, const QString& optionsPath, QString* why);

} // namespace vnt::andover
