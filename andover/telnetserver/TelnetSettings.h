#pragma once

#include <QByteArray>
#include <QString>

class QTextStream;

namespace vnt::andover {

// [TelnetServer] of Options.Ini: the driver's telnet server.
//
// TelnetPassword holds the password as stored: a yescrypt hash of the system's password hashing
// library ("$y$<parameters>$<salt>$<hash>"), with a fresh random salt. Two older forms are still
// accepted: "sha256$<salt hex>$<hash hex>" (one SHA-256 round over a 16-byte salt and the
// password's UTF-8 bytes), replaced by a yescrypt hash at the next successful logon, and the
// password in clear, replaced by its hash on the next save. Empty means no password, and the
// server then accepts nobody.
struct TTelnetServerSettings {
    bool Enabled = false;
    QString TelnetPort = QStringLiteral("23");
    int LocalComport = 1;
    int LocalBaudrate = 9600;
    QString TelnetPassword;
    // The address the server listens on. Only this machine by default: serving the network
    // is the operator's explicit choice ("0.0.0.0", "::" or one interface's address).
    QString ListenAddress = QStringLiteral("127.0.0.1");
    // The options file these settings were read from (LoadTelnetSettings), where the server
    // stores a stronger hash of an older one after a right password. Not a setting of its own:
    // left out of comparisons.
    QString OptionsPath;

    bool operator==(const TTelnetServerSettings& o) const {
        return Enabled == o.Enabled && TelnetPort == o.TelnetPort &&
               LocalComport == o.LocalComport && LocalBaudrate == o.LocalBaudrate &&
               TelnetPassword == o.TelnetPassword && ListenAddress == o.ListenAddress;
    }
};

inline const QString TelnetServerSection = QStringLiteral("TelnetServer");

// Reads [TelnetServer]; keys the file lacks, or whose values do not convert, keep their
// defaults. False when the file could not be read (the settings are then the defaults).
bool LoadTelnetSettings(const QString& optionsPath, TTelnetServerSettings* settings);
// Rewrites the keys of [TelnetServer] and keeps every other line of the file as it was. A
// password still in clear is written as its hash; an older "sha256$" hash never replaces a
// yescrypt hash the file holds (it is a copy read before the file was brought up to date). The
// file is written as WriteSecretFile does. False when the file could not be written, or exists
// and could not be read.
bool SaveTelnetSettings(const QString& optionsPath, const TTelnetServerSettings& settings);

// Replaces the whole file at path with bytes that hold a secret: a new file in the same folder,
// written and synced, then renamed over the old one, so a reader sees the old file or the new
// one and never a part. The new file has its final mode from the start: the old file's owner
// read and write bits, its group read bit (none when the group cannot be kept), nothing for
// others; 0600 for a file that did not exist. Run by root, the new file gets the old file's
// owner and group, or those of the folder for a new file, so that the service that owns the
// folder can still read it. A path that is a symbolic link writes the file it points to.
// False with *why set on any failure (the old file is then left as it was).
bool WriteSecretFile(const QString& path, const QByteArray& bytes, QString* why);

// The stored form of a password, a yescrypt hash with a fresh salt every call. Empty for an
// empty password, and for one holding a NUL character (which the hashing cannot take).
QString HashTelnetPassword(const QString& password);
// The same for a password given as bytes (the line a telnet client typed).
QString HashTelnetPasswordBytes(const QByteArray& password);
// True when stored is a hash: a yescrypt hash or an older "sha256$" one (otherwise it is a
// password in clear, or empty).
bool IsHashedTelnetPassword(const QString& stored);
// True when stored is a hash or a password in clear that is not yet a yescrypt hash: it should
// be rewritten once the password is known.
bool TelnetPasswordNeedsRehash(const QString& stored);
// True when line is exactly the password stored (hashed or in clear); the comparison of the
// result takes the same time wherever the first difference lies. An empty stored password
// matches nothing, and a line holding a NUL character matches no hash.
bool TelnetPasswordMatches(const QString& stored, const QByteArray& line);
// Replaces TelnetPassword in [TelnetServer] of the options file by `replacement`, but only while
// the file still holds `expected` there (an operator may have set a new password meanwhile).
// Written as WriteSecretFile does. False when nothing was written.
bool ReplaceStoredTelnetPassword(const QString& optionsPath, const QString& expected,
                                 const QString& replacement);

// Reads one line from in (the new password; a line end of "\n" or "\r\n" is not part of it)
// and stores its hash as TelnetPassword in [TelnetServer] of the options file, leaving every
// other line as it was, the file written as WriteSecretFile does. False with *why set when no
// password was given (empty input or an empty line), it holds a NUL character, or the file
// could not be read or written. The password never reaches the log.
bool SetTelnetPasswordFromStream(QTextStream& in, const QString& optionsPath, QString* why);

} // namespace vnt::andover
