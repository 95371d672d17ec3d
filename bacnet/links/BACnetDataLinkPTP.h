#pragma once

#include "BACnetDataLink.h"
#include "BACnetPtpMachines.h"

#include <QString>
#include <memory>

namespace vnt {
class TComPort;
class THayesModem;
class Timer;
} // namespace vnt

namespace vnt::bacnet {

enum class TBACnetPTPBaudRate { br300, br1200, br2400, br4800, br9600, br19200, br38400, br57600 };
int BaudRateValue(TBACnetPTPBaudRate rate);

// BACnet point-to-point over a direct serial line or a dial-up modem. The site window owns it
// and sets the published settings; the link owns its port, its modem and a 100 ms tick timer
// on the clock. Framing and the three state machines are PtpStateMachines (pure); this class
// carries their actions out on the port and feeds them what the port receives.
class TBACnetDataLinkPTP final : public TBACnetDataLink {
public:
    TBACnetDataLinkPTP();
    ~TBACnetDataLinkPTP() override;

    void Log(const std::string& text) override;
    // Opens the port (dialling first on a modem line), asks the peer for a connection and waits
    // until it is connected or has failed.
    bool Connect(bool on) override;
    int MaxAPDUCode() const override { return 3; }
    bool SendFrame(const FrameRecord& frame) override;
    void GetAddress(int kind, Octets& value) override;
    bool IsPointToPoint() const override { return true; }

    // Opens the port and runs the machines without asking for a connection: the link then
    // answers a peer that sends the "BACnet"+CR trigger (the answering side of a direct line).
    bool Listen();

    void SetBaudRate(TBACnetPTPBaudRate rate);
    TBACnetPTPBaudRate BaudRate() const { return baud_; }
    // 1..64; any other value stores 0 and closes the port.
    void SetComport(int comport);
    int Comport() const { return comport_; }
    // A device path that overrides the COM number (pseudo-terminals in tests).
    void SetDevicePath(const QString& path);
    void SetPassword(const std::string& password);
    void SetConnectString(const QString& text) { connectString_ = text; }
    void SetDisconnectString(const QString& text) { disconnectString_ = text; }
    void SetPhoneNumber(const QString& number) { phoneNumber_ = number; }
    void SetDirectConnect(bool direct) { directConnect_ = direct; }
    void SetModemInit(const QString& init) { modemInit_ = init; }

    PtpStateMachines& machines() { return machines_; }
    vnt::TComPort& port() { return *port_; }

private:
    bool openPort();
    void startRunning();
    void onTick();
    void sendFrameNow(std::uint8_t type, const Octets& data);
    void sendRaw(const QString& text);
    bool dial();
    void pumpFor(int ms);
    void pumpUntil(const std::function<bool()>& done, int maxMs);

    PtpStateMachines machines_;
    std::unique_ptr<vnt::TComPort> port_;
    std::unique_ptr<vnt::THayesModem> modem_;
    std::unique_ptr<vnt::Timer> tick_;
    TBACnetPTPBaudRate baud_ = TBACnetPTPBaudRate::br9600;
    int comport_ = 0;
    QString devicePath_;
    std::string password_;
    QString connectString_;
    QString disconnectString_;
    QString phoneNumber_;
    bool directConnect_ = true;
    QString modemInit_;
    int triggerHandle_ = 0;
    bool sending_ = false;
    bool ticking_ = false;
};

} // namespace vnt::bacnet
