#pragma once

#include "LdvLibrary.h"

#include <QString>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

// The two libraries that reach a real or simulated network interface through a file
// descriptor: a local SOCK_SEQPACKET socket per device name, and a character device per device
// name. Both keep one frame per datagram / per read and write, never block, and wake the event
// loop when a frame arrives (a read notifier), so a waiting transaction reads it at once
// instead of at its next poll.
namespace vnt::lonworks {

// What both share: the handle table, non-blocking reads and writes, the read notifier.
class TLdvDescriptorLibrary : public TLdvLibrary {
public:
    ~TLdvDescriptorLibrary() override;

    std::uint16_t ldv_open(const std::string& deviceName, std::uint16_t& handle) override;
    std::uint16_t ldv_close(std::uint16_t handle) override;
    std::uint16_t ldv_read(std::uint16_t handle, std::span<std::uint8_t> buffer,
                           std::size_t& received) override;
    std::uint16_t ldv_write(std::uint16_t handle, std::span<const std::uint8_t> frame) override;

    // Handles open now (tests).
    int OpenHandles() const;

protected:
    TLdvDescriptorLibrary() = default;
    // Opens the device behind a valid name: a non-blocking descriptor, or -1 with the status.
    virtual int OpenDescriptor(const std::string& deviceName, std::uint16_t& status) = 0;
    // Sockets: a read of no bytes means the far end is gone, and writes must not raise
    // SIGPIPE. A character device reading nothing simply has nothing.
    virtual bool IsSocket() const = 0;

private:
    struct Slot {
        int fd = -1;
        std::string name;
        // The far end went away: reads and writes fail until the handle is closed.
        bool gone = false;
        std::unique_ptr<QSocketNotifier> notifier;
    };
    Slot* slotOf(std::uint16_t handle);
    void watch(Slot& slot);
    void rearm(Slot& slot);
    void release(Slot& slot);

    std::vector<std::unique_ptr<Slot>> slots_;
};

// One SOCK_SEQPACKET socket per device name: <folder>/<name>. The peer (vntsimlon, or a bridge
// to real hardware) listens there; no listener means no device.
class TLdvSocketLibrary final : public TLdvDescriptorLibrary {
public:
    // An absolute folder.
    explicit TLdvSocketLibrary(QString folder);

    std::string ldv_get_version() override;
    std::uint16_t ldv_xlate_device_name_std(const std::string& deviceName,
                                            std::string& fullName) override;

    const QString& Folder() const { return folder_; }
    // The socket of a valid device name (no check of the name here).
    QString SocketPath(const std::string& deviceName) const;

protected:
    int OpenDescriptor(const std::string& deviceName, std::uint16_t& status) override;
    bool IsSocket() const override { return true; }

private:
    QString folder_;
};

// One character device per device name, from a fixed table (upper-cased name -> device file).
// A name without an entry, or with an entry that is not an absolute path, has no device.
// The device is opened O_RDWR | O_NONBLOCK and locked (flock), so a second opener in this or
// another process finds it busy.
class TLdvCharDeviceLibrary final : public TLdvDescriptorLibrary {
public:
    explicit TLdvCharDeviceLibrary(std::map<QString, QString> devices);

    std::string ldv_get_version() override;
    std::uint16_t ldv_xlate_device_name_std(const std::string& deviceName,
                                            std::string& fullName) override;

    // The device file of a name: empty when the table has no usable entry.
    QString DevicePath(const std::string& deviceName) const;

protected:
    int OpenDescriptor(const std::string& deviceName, std::uint16_t& status) override;
    bool IsSocket() const override { return false; }

private:
    std::map<QString, QString> devices_;
};

} // namespace vnt::lonworks
