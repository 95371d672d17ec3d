#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

class QFile;

namespace vnt {

// File helpers shared by every driver. None of them throws; each reports an input/output error
// in its result (false, -1 or no handle).

// An open file, or none (nullptr). Opened by OpenForRead/OpenForWrite, released by
// CloseFileHandle, which every opened handle must reach.
using FileHandle = QFile*;

// Size in bytes, -1 on error (also for a folder).
qint64 FileSizeOf(const QString& path);
// True when a file (not a folder) exists at path.
bool FileExistsAt(const QString& path);
// True when the file was renamed; an existing file at newPath is not replaced.
bool RenameFileTo(const QString& path, const QString& newPath);
// Reads the whole file into buffer: byte count, 0 for an empty file, -1 on error (buffer then
// empty).
qint64 ReadWholeFile(const QString& path, QByteArray& buffer);
// Writes the first n bytes of buffer over the start of an existing file (the rest of the file is
// kept): byte count, or -1 when the file does not exist, n is out of range or writing fails.
qint64 WriteWholeFile(const QString& path, const QByteArray& buffer, qint64 n);
// Creates the file, or empties an existing one; true when done.
bool CreateEmptyFile(const QString& path);
// True when the file was deleted.
bool DeleteFileAt(const QString& path);
// Opens an existing file for reading / creates or empties a file for writing.
FileHandle OpenForRead(const QString& path);
FileHandle OpenForWrite(const QString& path);
// Closes and releases the handle; true when everything written reached the file.
bool CloseFileHandle(FileHandle handle);
// True when all n bytes from the start of buffer were written.
bool WriteBlock(FileHandle handle, const QByteArray& buffer, qint64 n);
// Appends the name of every entry of the folder part of mask whose name matches the wildcard
// part ("Sites/[*", "*.Vwt") and whose kind is in `filters` (QDir::Files, QDir::Dirs, ...).
// "." and ".." are never listed.
void ListFiles(QStringList& list, const QString& mask, QDir::Filters filters = QDir::Files);
// True when the folder was created; false when it exists already or cannot be created.
bool MakeDir(const QString& path);

} // namespace vnt
