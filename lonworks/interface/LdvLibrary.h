#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// The driver library of the LonWorks network interface: the six calls the driver makes, as an
// interface with one implementation per way of reaching the interface. The driver binds one of
// them at start (LoadLdvLibraryFromOptions); the interface object (TniNetworkInterface) only ever
// talks to this seam.
//
//   socket     a local SOCK_SEQPACKET socket per device name in a runtime folder, one datagram
//              per frame (the simulated network vntsimlon listens there)
//   chardev    a character device per device name from a fixed table, one frame per read/write
//   simulated  the in-process network of the component tests (sim/lonworks)
//
// A device name never becomes a path by itself: it must be a short plain name
// (IsValidLonDeviceName), and each backend maps it through its own folder or table.
namespace vnt::lonworks {

// Results of the library calls. 0 is success; every other value is an error number the driver
// shows to the user as it stands ("...Error #%d").
enum TLdvStatus : std::uint16_t {
    LdvOk = 0,
    // No device of that name: nothing listening on its socket, no device file, not in the table.
    LdvNoDevice = 1,
    // The device is open already (in this process or, for a character device, another one).
    LdvDeviceBusy = 2,
    // The handle is not an open one.
    LdvNotOpen = 3,
    // The device failed (it went away, a read or write error).
    LdvDeviceError = 4,
    // The device name is not a plain name of 1 to 32 letters, digits, '_' or '-'.
    LdvBadDeviceName = 5,
    // ldv_read: no frame is waiting now (the call never waits).
    LdvNoMessage = 6,
    // ldv_write: the device cannot take the frame now.
    LdvCannotSend = 7,
    // ldv_write: a frame of no bytes or longer than a read buffer holds.
    LdvBadLength = 8,
    // No more handles (65535 open at once).
    LdvNoHandles = 9,
};

// The handle of a device not opened (or closed again).
inline constexpr std::uint16_t kLdvNoHandle = 0xFFFF;
// The longest device name.
inline constexpr std::size_t kMaxLonDeviceName = 32;

// A plain device name: 1 to 32 characters, each a letter, a digit, '_' or '-'.
bool IsValidLonDeviceName(std::string_view name);

class TLdvLibrary {
public:
    virtual ~TLdvLibrary() = default;

    // Opens the device of that name: LdvOk with `handle` set, or an error number (handle left
    // as it was).
    virtual std::uint16_t ldv_open(const std::string& deviceName, std::uint16_t& handle) = 0;
    // LdvOk when the handle was open and is closed now.
    virtual std::uint16_t ldv_close(std::uint16_t handle) = 0;
    // Copies one waiting frame into `buffer` and sets `received` to its length: LdvOk. Never
    // waits: LdvNoMessage when nothing is there, another error number when the handle or the
    // device is unusable. A frame longer than the buffer is cut to it (received = buffer size);
    // whoever decodes it refuses it by its own length bytes.
    virtual std::uint16_t ldv_read(std::uint16_t handle, std::span<std::uint8_t> buffer,
                                   std::size_t& received) = 0;
    // Hands one frame to the device: LdvOk when taken.
    virtual std::uint16_t ldv_write(std::uint16_t handle, std::span<const std::uint8_t> frame) = 0;
    // The library's version text.
    virtual std::string ldv_get_version() = 0;
    // The device's full name (what the name stands for here: a socket or device path).
    virtual std::uint16_t ldv_xlate_device_name_std(const std::string& deviceName,
                                                    std::string& fullName) = 0;
};

// ---- Binding at program start -------------------------------------------------------------

// The [LonWorks] section of Options.Ini:
//   Backend=socket|chardev   (default socket)
//   SocketFolder=/abs/dir    (socket backend; default $XDG_RUNTIME_DIR/vantrel/lon)
//   LON1=/dev/lon1           (chardev backend: device name -> device file, absolute)
struct TLdvOptions {
    QString Backend = QStringLiteral("socket");
    // Empty: DefaultLonSocketFolder().
    QString SocketFolder;
    // Upper-cased device name -> device file as written.
    std::map<QString, QString> Devices;
};

// Reads the [LonWorks] section of an INI file; a missing file or section gives the defaults.
TLdvOptions ReadLdvOptions(const QString& iniPath);
// The folder holding one socket per device name when Options.Ini names none:
// $XDG_RUNTIME_DIR/vantrel/lon (the user's runtime folder when the variable is not set).
QString DefaultLonSocketFolder();
// The library the options describe, or nothing with the reason in `problem` (an unknown
// backend, a socket folder that is not an absolute path).
std::shared_ptr<TLdvLibrary> MakeLdvLibrary(const TLdvOptions& options, QString* problem = nullptr);

// The library bound for the whole process: nothing until bound, and nothing when it could not
// be loaded; every open then fails (the driver reports error -1).
std::shared_ptr<TLdvLibrary> LdvLibrary();
// Binds a library (tests bind the simulated network; nullptr unbinds).
void SetLdvLibrary(std::shared_ptr<TLdvLibrary> library);
// Binds the library of programFolder + "Options.Ini" (the program folder, ending in '/'); logs
// why when none can be loaded.
void LoadLdvLibraryFromOptions(const QString& programFolder);

} // namespace vnt::lonworks
