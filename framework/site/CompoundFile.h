#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vnt {

// A structured-storage compound file held in memory: the container of the site file
// SiteData.Dat and of the watch files. The reader takes files of any conforming writer (version 3
// with 512-byte sectors and version 4 with 4096-byte sectors, mini stream and regular sectors,
// FAT chains through the header and further DIFAT sectors, nested storages) and checks every
// chain: a sector outside the file, a chain that loops or is too short, a directory tree that
// revisits an entry, or a size the file cannot hold makes the whole file unreadable. The writer
// produces version 3 files (512-byte sectors, mini stream below 4096 bytes) that other readers
// open.
class CompoundFile {
public:
    struct Stream {
        QString name;
        QByteArray data;
    };
    struct Storage {
        QString name;
        std::vector<Stream> streams;
        std::vector<Storage> storages;
    };

    // An empty file: a root storage without entries.
    CompoundFile() = default;

    // Nothing when the bytes are not a sound compound file; `error` (when given) says why.
    static std::optional<CompoundFile> parse(QByteArrayView bytes, QString* error = nullptr);
    static std::optional<CompoundFile> load(const QString& path, QString* error = nullptr);
    QByteArray serialize() const;
    // Writes the file through a temporary file in the same folder that replaces the old one only
    // when complete, created with `permissions` (owner read/write by default: site files hold
    // passwords).
    bool save(const QString& path,
              QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                     QFileDevice::WriteOwner) const;

    Storage& root() { return root_; }
    const Storage& root() const { return root_; }

    // Streams of the root storage; names match ignoring case, as the format compares them.
    QStringList streamNames() const;
    bool hasStream(const QString& name) const;
    std::optional<QByteArray> stream(const QString& name) const;
    // Creates or replaces the stream; false when the name cannot be an entry name.
    bool setStream(const QString& name, const QByteArray& data);
    bool removeStream(const QString& name);

    // 1 to 31 characters, none of / \ : !
    static bool IsValidEntryName(const QString& name);

    // Files larger than this are not read (the drivers' files are a few kilobytes).
    static constexpr qint64 MaxFileSize = 256 * 1024 * 1024;

private:
    Storage root_;
};

} // namespace vnt
