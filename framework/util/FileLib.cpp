/*
 * Wraps QFile, QFileInfo and QDir in small file helpers. Failure is reported as -1, false or
 * nullptr rather than by exception. A FileHandle returned by OpenForRead or OpenForWrite is a
 * heap-allocated QFile that is already open; the caller owns it until CloseFileHandle flushes,
 * closes and deletes it.
 */
#include "FileLib.h"

#include <QFile>
#include <QFileInfo>

namespace vnt {

qint64 FileSizeOf(const QString& path) {
    const QFileInfo info(path);
    // A directory counts as missing here, as it does in FileExistsAt, so its size is -1.
    if (!info.exists() || !info.isFile()) {
        return -1;
    }
    return info.size();
}

bool FileExistsAt(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

bool RenameFileTo(const QString& path, const QString& newPath) {
    return QFile::rename(path, newPath);
}

qint64 ReadWholeFile(const QString& path, QByteArray& buffer) {
    // The buffer is emptied first, so on failure it is left empty rather than holding old
    // contents.
    buffer.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return -1;
    }
    buffer = std::move(data);
    return buffer.size();
}

qint64 WriteWholeFile(const QString& path, const QByteArray& buffer, qint64 n) {
    // Only an existing file is written, and n must lie within the buffer. For example, with a
    // 10-byte file and n = 4, the first 4 bytes are replaced, the other 6 stay, and the result is
    // 4.
    if (n < 0 || n > buffer.size() || !FileExistsAt(path)) {
        return -1;
    }
    QFile file(path);
    // ReadWrite keeps what lies beyond the n bytes written.
    if (!file.open(QIODevice::ReadWrite)) {
        return -1;
    }
    const qint64 written = file.write(buffer.constData(), n);
    if (written != n || !file.flush()) {
        return -1;
    }
    return written;
}

bool CreateEmptyFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

bool DeleteFileAt(const QString& path) {
    if (!FileExistsAt(path)) {
        return false;
    }
    return QFile::remove(path);
}

FileHandle OpenForRead(const QString& path) {
    auto* file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return nullptr;
    }
    return file;
}

FileHandle OpenForWrite(const QString& path) {
    auto* file = new QFile(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete file;
        return nullptr;
    }
    return file;
}

bool CloseFileHandle(FileHandle handle) {
    if (handle == nullptr) {
        return false;
    }
    bool ok = true;
    // Only a writable handle is flushed. A failed flush or any error recorded on the file makes
    // the result false, but the handle is closed and deleted in every case.
    if (handle->isWritable()) {
        ok = handle->flush();
    }
    handle->close();
    ok = ok && handle->error() == QFileDevice::NoError;
    delete handle;
    return ok;
}

bool WriteBlock(FileHandle handle, const QByteArray& buffer, qint64 n) {
    if (handle == nullptr || !handle->isWritable() || n < 0 || n > buffer.size()) {
        return false;
    }
    return handle->write(buffer.constData(), n) == n;
}

void ListFiles(QStringList& list, const QString& mask, QDir::Filters filters) {
    const QFileInfo maskInfo(mask);
    // A mask ending in a separator has no name part, so it lists everything in that folder.
    QString pattern = maskInfo.fileName();
    if (pattern.isEmpty()) {
        pattern = QStringLiteral("*");
    }
    // "*.*" means every name here, as it does in the folder masks the drivers carry over.
    if (pattern.endsWith(QLatin1String("*.*"))) {
        // For example, "data*.*" becomes "data*", which also matches names without an extension.
        pattern.chop(2);
    }
    QDir dir(maskInfo.path());
    // Square brackets are literal in folder names here ("[North]"), not a character class.
    pattern.replace(QLatin1Char('['), QStringLiteral("[[]"));
    dir.setNameFilters({pattern});
    dir.setFilter(filters | QDir::NoDotAndDotDot | QDir::Hidden);
    dir.setSorting(QDir::Name);
    // The results are appended, so entries already in the list are kept. Hidden entries are
    // included, while "." and ".." are not.
    list.append(dir.entryList());
}

bool MakeDir(const QString& path) {
    if (path.isEmpty() || QFileInfo::exists(path)) {
        return false;
    }
    // Creates only the last level of the path; mkdir fails if the parent is missing.
    return QDir().mkdir(path);
}

} // namespace vnt
