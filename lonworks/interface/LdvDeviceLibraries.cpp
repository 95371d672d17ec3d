/*
 * Implements the descriptor-based LonWorks device libraries. They share a handle table of slots,
 * and each slot holds a non-blocking file descriptor, its device name, a gone flag and an optional
 * read notifier; two subclasses supply the descriptor. ldv_open validates the name, refuses a name
 * already open, picks the lowest free slot and asks the subclass's OpenDescriptor for a
 * descriptor. ldv_read and ldv_write then act on that descriptor, and IsSocket chooses between
 * recv/send and read/write. Once a slot is marked gone, reads and writes fail until ldv_close
 * releases it, and later opens reuse released slots.
 */
#include "LdvDeviceLibraries.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vnt::lonworks {

namespace {

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString nameOf(const std::string& deviceName) {
    return QString::fromStdString(deviceName);
}

// A read of no bytes from a packet socket is either an empty datagram or the far end's close;
// only the latter leaves the socket hung up.
bool PeerHasGone(int fd) {
    // A zero timeout makes the poll a check of the present state and never a wait; POLLRDHUP asks
    // to hear of the peer's shutdown as well.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0) {
        // An interrupted poll says nothing, so it counts as the peer still being there; any other
        // poll error counts as gone.
        return errno != EINTR;
    }
    return (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

// ---- Handles, reads and writes -------------------------------------------------------------

TLdvDescriptorLibrary::~TLdvDescriptorLibrary() {
    // Each slot still holding a descriptor is released, so destroying the library closes every
    // open device.
    for (auto& slot : slots_) {
        if (slot) {
            release(*slot);
        }
    }
}

TLdvDescriptorLibrary::Slot* TLdvDescriptorLibrary::slotOf(std::uint16_t handle) {
    // Closed slots stay in the table with fd -1 for reuse, so a handle is open only when its slot
    // exists and holds a descriptor.
    if (handle >= slots_.size() || !slots_[handle] || slots_[handle]->fd < 0) {
        return nullptr;
    }
    return slots_[handle].get();
}

int TLdvDescriptorLibrary::OpenHandles() const {
    int n = 0;
    for (const auto& slot : slots_) {
        n += slot && slot->fd >= 0 ? 1 : 0;
    }
    return n;
}

void TLdvDescriptorLibrary::watch(Slot& slot) {
    // Without an application there is no event loop to wake: waits then find frames by polling.
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    // The notifier is owned by the slot and has no parent. Resetting the slot's pointer destroys
    // it, and with it the connection below, whose context object is the notifier itself.
    slot.notifier = std::make_unique<QSocketNotifier>(slot.fd, QSocketNotifier::Read);
    QSocketNotifier* notifier = slot.notifier.get();
    // The notifier only wakes a wait. It goes quiet until the next read finds the descriptor
    // empty, so frames nobody reads yet cannot keep the event loop spinning.
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier] { notifier->setEnabled(false); });
}

void TLdvDescriptorLibrary::rearm(Slot& slot) {
    // A gone slot has had its notifier reset, and a slot opened without an application never had
    // one, so both are skipped.
    if (slot.notifier && !slot.gone) {
        slot.notifier->setEnabled(true);
    }
}

void TLdvDescriptorLibrary::release(Slot& slot) {
    // The notifier goes before the descriptor is closed, so it never watches a descriptor number
    // the system may hand out again.
    slot.notifier.reset();
    if (slot.fd >= 0) {
        ::close(slot.fd);
        slot.fd = -1;
    }
    slot.name.clear();
    // Clearing gone lets a later ldv_open reuse the slot without inheriting the failure.
    slot.gone = false;
}

std::uint16_t TLdvDescriptorLibrary::ldv_open(const std::string& deviceName,
                                              std::uint16_t& handle) {
    if (!IsValidLonDeviceName(deviceName)) {
        qCWarning(lcLon) << "LonWorks device name refused: not 1 to 32 letters, digits, _ or -";
        return LdvBadDeviceName;
    }
    // One open per device name within this library: a second ldv_open of a name already open gets
    // LdvDeviceBusy.
    for (const auto& slot : slots_) {
        if (slot && slot->fd >= 0 && slot->name == deviceName) {
            return LdvDeviceBusy;
        }
    }
    // The lowest free slot is reused: with slots 0 and 1 open and slot 2 closed, the next handle
    // is 2. When no slot is free, index ends at the table's size and a slot is appended below.
    std::size_t index = 0;
    while (index < slots_.size() && slots_[index] && slots_[index]->fd >= 0) {
        ++index;
    }
    // Handles stop at 0xFFFE, so kLdvNoHandle is never handed out as a real handle.
    if (index >= kLdvNoHandle) {
        return LdvNoHandles;
    }
    std::uint16_t status = LdvOk;
    const int fd = OpenDescriptor(deviceName, status);
    if (fd < 0) {
        // A subclass that fails without setting a status still reports an error rather than LdvOk.
        return status == LdvOk ? static_cast<std::uint16_t>(LdvDeviceError) : status;
    }
    // A slot is created only after the descriptor has opened, so a failed open leaves the table as
    // it was.
    if (index == slots_.size()) {
        slots_.push_back(std::make_unique<Slot>());
    } else if (!slots_[index]) {
        slots_[index] = std::make_unique<Slot>();
    }
    Slot& slot = *slots_[index];
    slot.fd = fd;
    slot.name = deviceName;
    slot.gone = false;
    watch(slot);
    handle = static_cast<std::uint16_t>(index);
    return LdvOk;
}

std::uint16_t TLdvDescriptorLibrary::ldv_close(std::uint16_t handle) {
    Slot* slot = slotOf(handle);
    if (slot == nullptr) {
        return LdvNotOpen;
    }
    release(*slot);
    return LdvOk;
}

std::uint16_t TLdvDescriptorLibrary::ldv_read(std::uint16_t handle,
                                              std::span<std::uint8_t> buffer,
                                              std::size_t& received) {
    // received is 0 on every path that does not return LdvOk.
    received = 0;
    Slot* slot = slotOf(handle);
    if (slot == nullptr) {
        return LdvNotOpen;
    }
    if (slot->gone) {
        return LdvDeviceError;
    }
    ssize_t n = 0;
    if (IsSocket()) {
        // MSG_TRUNC: the datagram's own length even when it is longer than the buffer.
        n = ::recv(slot->fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    } else {
        // The character device was opened O_NONBLOCK, so this read returns at once with -1 and
        // EAGAIN when nothing is waiting.
        n = ::read(slot->fd, buffer.data(), buffer.size());
    }
    if (n > 0) {
        // With MSG_TRUNC, n may exceed the buffer: a 300-byte datagram read into a 256-byte buffer
        // gives n = 300 and received = 256.
        received = std::min(static_cast<std::size_t>(n), buffer.size());
        return LdvOk;
    }
    // For a socket, zero bytes is ambiguous, and PeerHasGone tells the close of the far end from
    // an empty datagram.
    if (n == 0 && IsSocket() && !PeerHasGone(slot->fd)) {
        // An empty datagram: no frame, but the device is still there.
        rearm(*slot);
        return LdvNoMessage;
    }
    // Resetting the notifier stops wake-ups from the hung-up descriptor. The descriptor itself
    // stays open until ldv_close.
    if (n == 0 && IsSocket()) {
        qCInfo(lcLon).noquote() << "LonWorks device" << nameOf(slot->name) << "went away";
        slot->gone = true;
        slot->notifier.reset();
        return LdvDeviceError;
    }
    // For a character device, a zero-byte read just means nothing to read, and EAGAIN and EINTR
    // are transient too. The notifier disabled itself when it fired, and it is re-enabled only on
    // these paths, once the descriptor reads empty.
    if (n == 0 || errno == EAGAIN || errno == EINTR) {
        rearm(*slot);
        return LdvNoMessage;
    }
    // Any other read error marks the slot gone, as a hang-up does.
    qCWarning(lcLon).noquote() << "LonWorks device" << nameOf(slot->name)
                               << "read failed:" << errnoText(errno);
    slot->gone = true;
    slot->notifier.reset();
    return LdvDeviceError;
}

std::uint16_t TLdvDescriptorLibrary::ldv_write(std::uint16_t handle,
                                               std::span<const std::uint8_t> frame) {
    Slot* slot = slotOf(handle);
    if (slot == nullptr) {
        return LdvNotOpen;
    }
    // Only frames of 1 to 1024 bytes are accepted. The length is checked before the gone flag, so
    // an empty frame gets LdvBadLength even on a device that has gone.
    if (frame.empty() || frame.size() > 1024) {
        return LdvBadLength;
    }
    if (slot->gone) {
        return LdvDeviceError;
    }
    // MSG_NOSIGNAL keeps a send on a closed socket from raising SIGPIPE; the send returns EPIPE
    // instead, which is handled below.
    const ssize_t n = IsSocket()
                          ? ::send(slot->fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                          : ::write(slot->fd, frame.data(), frame.size());
    if (n == static_cast<ssize_t>(frame.size())) {
        return LdvOk;
    }
    // A full queue or an interruption is temporary: the result is LdvCannotSend and the slot stays
    // usable.
    if (n < 0 && (errno == EAGAIN || errno == ENOBUFS || errno == EINTR)) {
        return LdvCannotSend;
    }
    // A short write returns an error but does not mark the slot gone.
    if (n >= 0) {
        // Part of a frame is no frame; the device is not behaving as one.
        qCWarning(lcLon).noquote() << "LonWorks device" << nameOf(slot->name) << "took" << n
                                   << "of" << frame.size() << "bytes";
        return LdvDeviceError;
    }
    qCWarning(lcLon).noquote() << "LonWorks device" << nameOf(slot->name)
                               << "write failed:" << errnoText(errno);
    // Only errors saying the connection is over mark the slot gone; after any other write error,
    // later writes still reach the descriptor.
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
        slot->gone = true;
        slot->notifier.reset();
    }
    return LdvDeviceError;
}

// ---- Sockets -------------------------------------------------------------------------------

TLdvSocketLibrary::TLdvSocketLibrary(QString folder) : folder_(std::move(folder)) {}

// The name is not checked here. ldv_open and ldv_xlate_device_name_std validate it first, so it
// cannot contain a '/' or a '.'.
QString TLdvSocketLibrary::SocketPath(const std::string& deviceName) const {
    return folder_ + QLatin1Char('/') + nameOf(deviceName);
}

std::string TLdvSocketLibrary::ldv_get_version() {
    return "VntLon socket interface 1.0";
}

std::uint16_t TLdvSocketLibrary::ldv_xlate_device_name_std(const std::string& deviceName,
                                                           std::string& fullName) {
    // Nothing checks that a listener exists: any valid name translates to a path.
    if (!IsValidLonDeviceName(deviceName)) {
        fullName.clear();
        return LdvBadDeviceName;
    }
    fullName = SocketPath(deviceName).toStdString();
    return LdvOk;
}

int TLdvSocketLibrary::OpenDescriptor(const std::string& deviceName, std::uint16_t& status) {
    const QByteArray path = QFile::encodeName(SocketPath(deviceName));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed, so keeping the path strictly shorter than sun_path leaves a
    // terminating NUL; a path that fills sun_path exactly is refused.
    if (static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) {
        qCWarning(lcLon).noquote() << "LonWorks socket path too long:" << SocketPath(deviceName);
        status = LdvNoDevice;
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    // SOCK_SEQPACKET keeps each frame one datagram. SOCK_NONBLOCK makes this connect and all later
    // reads and writes return at once.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        qCWarning(lcLon).noquote() << "LonWorks socket:" << errnoText(errno);
        status = LdvDeviceError;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // errno is saved before close, which may change it.
        const int error = errno;
        ::close(fd);
        // A missing socket file, nobody listening, or a path component that is not a folder all
        // count as no device; every other failure is a device error.
        if (error == EAGAIN) {
            status = LdvDeviceBusy; // the listener's queue is full
        } else if (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR) {
            status = LdvNoDevice;
        } else {
            status = LdvDeviceError;
        }
        qCInfo(lcLon).noquote() << "LonWorks device" << nameOf(deviceName) << "not reached at"
                                << SocketPath(deviceName) << ":" << errnoText(error);
        return -1;
    }
    qCInfo(lcLon).noquote() << "LonWorks device" << nameOf(deviceName) << "open on"
                            << SocketPath(deviceName);
    return fd;
}

// ---- Character devices ---------------------------------------------------------------------

TLdvCharDeviceLibrary::TLdvCharDeviceLibrary(std::map<QString, QString> devices)
    : devices_(std::move(devices)) {}

QString TLdvCharDeviceLibrary::DevicePath(const std::string& deviceName) const {
    // Lookups use the upper-cased name, matching the upper-cased keys ReadLdvOptions stores, so
    // lon1 and LON1 find the same entry.
    const auto it = devices_.find(nameOf(deviceName).toUpper());
    // A relative path is treated as no entry, so a name never opens a file relative to the working
    // folder.
    if (it == devices_.end() || !QDir::isAbsolutePath(it->second)) {
        return {};
    }
    return it->second;
}

std::string TLdvCharDeviceLibrary::ldv_get_version() {
    return "VntLon character-device interface 1.0";
}

std::uint16_t TLdvCharDeviceLibrary::ldv_xlate_device_name_std(const std::string& deviceName,
                                                               std::string& fullName) {
    // fullName is cleared first, so every failure leaves it empty.
    fullName.clear();
    if (!IsValidLonDeviceName(deviceName)) {
        return LdvBadDeviceName;
    }
    const QString path = DevicePath(deviceName);
    if (path.isEmpty()) {
        return LdvNoDevice;
    }
    fullName = path.toStdString();
    return LdvOk;
}

int TLdvCharDeviceLibrary::OpenDescriptor(const std::string& deviceName, std::uint16_t& status) {
    const QString path = DevicePath(deviceName);
    if (path.isEmpty()) {
        // Used only for the log message, to tell a name missing from the table from one whose path
        // is not absolute.
        const bool listed = devices_.count(nameOf(deviceName).toUpper()) != 0;
        qCWarning(lcLon).noquote() << "LonWorks device" << nameOf(deviceName)
                                   << (listed ? "has no absolute device path in [LonWorks]"
                                              : "is not listed in [LonWorks]");
        status = LdvNoDevice;
        return -1;
    }
    // O_NOCTTY keeps a terminal-like device from becoming the process's controlling terminal.
    // O_NONBLOCK makes reads return at once, as ldv_read expects.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A missing device or driver means no device, EBUSY means the device is held elsewhere,
        // and anything else is a device error.
        status = (error == ENOENT || error == ENXIO || error == ENODEV) ? LdvNoDevice
                 : error == EBUSY                                         ? LdvDeviceBusy
                                                                          : LdvDeviceError;
        qCWarning(lcLon).noquote() << "LonWorks device" << nameOf(deviceName) << "at" << path
                                   << ":" << errnoText(error);
        return -1;
    }
    // The lock is exclusive and non-blocking, so a second opener gets EWOULDBLOCK at once and with
    // it LdvDeviceBusy. The lock goes with the descriptor when release closes it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        status = error == EWOULDBLOCK ? LdvDeviceBusy : LdvDeviceError;
        qCWarning(lcLon).noquote() << "LonWorks device" << nameOf(deviceName) << "at" << path
                                   << "is in use:" << errnoText(error);
        return -1;
    }
    qCInfo(lcLon).noquote() << "LonWorks device" << nameOf(deviceName) << "open on" << path;
    return fd;
}

} // namespace vnt::lonworks
