#pragma once

#include <QString>

namespace vnt {

// The error text of an open that finds its device missing or held by another site or program.
// The site windows copy it into ErrorText unchanged.
inline QString ComportUnavailableText() {
    return QStringLiteral("Specified comport is not available or already in use.");
}

// How a port reaches its peer: a local serial device (direct line, RS-485 or modem line) or a
// TCP connection to a terminal server that speaks telnet.
enum class TDeviceLayer { Serial, Telnet };

enum class TParity { None, Odd, Even, Mark, Space };

// Line framing and flow settings a device is asked to take.
struct TPortSettings {
    int baudRate = 9600;
    int dataBits = 8;
    TParity parity = TParity::None;
    int stopBits = 1;
    bool hardwareFlow = false;   // RTS/CTS
    bool softwareFlowIn = false; // send XOFF/XON when the receive side fills (device or kernel)
    bool operator==(const TPortSettings&) const = default;
};

// The modem-control inputs. A device without them (pseudo-terminal, telnet link) reads all off.
struct TLineStates {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;
    bool operator==(const TLineStates&) const = default;
};

// What the port says about its output flow control.
//   Off:     neither software nor hardware flow control is switched on;
//   On:      flow control is switched on and output may go;
//   Blocked: the peer holds output back (XOFF received, or CTS low under hardware flow).
enum class TFlowState { Off, On, Blocked };

} // namespace vnt
