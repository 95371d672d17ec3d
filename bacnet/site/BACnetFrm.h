#pragma once

#include "BACnetDataLink.h"
#include "BACnetSiteCodec.h"
#include "SiteForm.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace vnt::bacnet {
class TBACnetApplication;
class TBACnetDataLink;
class TBACnetDataLinkBIP;
class TBACnetDataLinkPTP;
class TBACnetDevice;
class TBACnetNetwork;
struct TBACnetPDU;
} // namespace vnt::bacnet

namespace vnt {

// The connection record of a BACnet site, as the host's OpenSite keys give it.
struct TConnectionInfo {
    QString Description;
    bool Offline = false;       // OFFLINE: honoured for point-to-point sites only
    int ComPort = 0;            // COMPORT
    bool DirectConnect = true;  // CONNECTIONTYPE other than MODEM
    int BaudRate = 9600;        // BAUDRATE
    QString PhoneNumber;        // PHONENUMBER
    QString Logon;              // LOGON (kept, not used)
    QString Password;           // PASSWORD: the point-to-point connect password
    QString ConnectString;      // SP1
    QString DisconnectString;   // SP2
    QString ModemInit;          // SP3
    QString LocalHost;          // SP4: our BACnet/IP address (empty: found at connect)
    QString DeviceType;         // DEVICETYPE (kept, not used)
    int PanelType = 0;          // PANELTYPE: 0 BACnet/IP, 1 BACnet PTP
    int UdpPort = 0;            // IP1: 0 = 47808
    int DeviceInstance = 0;     // IP2: 0 = 135
    int ApduTimeout = 0;        // IP3 (ms): 0 = 3000
    int RequestsPerSecond = 0;  // IP4: the most poll requests a second; 0 = no cap
    int Fp1 = 0;                // FP1 (kept, rounded, not used)

    // What the automation object's site record carries of these keys.
    static TConnectionInfo FromSite(const TSite& site);
};

// The BACnet site window: one BACnet stack (device, application, network and the two data
// links), connected as the site's connection record asks; the host's points kept fresh by
// reading them in the background; the host commands turned into BACnet requests; alarms
// collected from event notifications; and the stack's trace in two panes.
//
// The work is kept in four files: the link (BACnetLink.cpp: the stack, opening and closing,
// the trace and the Who-Is buttons), the poller (BACnetScan.cpp), the host commands
// (BACnetCommands.cpp) and the window's widgets (BACnetWidgets.cpp). The pure rules (value
// texts, alarm lines and bindings, trend records, host hex) are BACnetSiteCodec.
//
// Waits. Every synchronous request handles events until its answer, so host calls arrive
// meanwhile: a points list may be rebuilt, a client may leave, the window may be released,
// the site may be closed. Code after a request never keeps an index or a reference into the
// point table across it (it finds the point again by its key) and gives up when the window
// was released or the stack went down meanwhile.
class TBACnetForm : public TSiteForm {
    Q_OBJECT
public:
    TBACnetForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent = nullptr);
    ~TBACnetForm() override;

    void Shutdown() override;
    void ClosePort() override;
    void AssignSite(const TSite& site) override;
    void SetPendingOperation(int code) override;
    bool StartCommand(TVntDeviceDriver* client, int code, const QVariant& params) override;

    // The window's copy of the connection record; AssignSite fills it from the site record.
    TConnectionInfo Connection;
    // Completes the record with keys the site record does not carry (IP1..IP3, FP1, PANELTYPE);
    // called at the end of AssignSite.
    std::function<void(TConnectionInfo&)> OnConnectionRecord;

    // For tests: a data link used for both panel types instead of the window's own (it is
    // connected and configured by the test). Not owned.
    void UseTestLink(bacnet::TBACnetDataLink* link) {
        testLink_ = link;
        hookLink(*link);
    }
    bacnet::TBACnetDevice& Device() { return *device_; }
    bacnet::TBACnetNetwork& Network() { return *network_; }
    bool IsOnline() const { return Connected && !OfflineMode && LinkUsable(); }
    // "UDP 192.168.1.20:47808" (the address the socket binds, 0.0.0.0 for any), or the serial
    // port of a point-to-point site.
    QString LinkName() const override;

    // --- Window state -----------------------------------------------------------------------
    int WhoIsCountdown = 30; // -1 when spent
    // Devices our requests went to without a binding (their I-Am was lost, in a burst of
    // answers, say) are asked again with a Who-Is to their address: first GapFirstTicks after
    // the first request, then at doubling intervals up to GapLongestTicks, at most
    // GapAsksPerTick a tick. Keyed by network and MAC.
    struct BindingAsk {
        int wait = 0;
        int interval = 0;
    };
    std::map<std::pair<std::uint16_t, std::string>, BindingAsk> BindingAsks;
    long TargetedWhoIs = 0; // sent (tests, log)
    static constexpr int GapFirstTicks = 30;
    static constexpr int GapLongestTicks = 1200;
    static constexpr int GapAsksPerTick = 8;
    // The poller. A cycle reads every point of the list once; the points are grouped by their
    // device, each device's points read in list order, one request at a time to a device and
    // up to PollMostInFlight requests out at once across devices. A device that takes
    // ReadPropertyMultiple gets its points in groups that fit its APDU; a device that refuses
    // it is read one point at a time. An answer sends the device's next request at once; the
    // pause between cycles, a give-up's pause and the per-site request rate keep their time.
    int PollState = 0;
    int PollWait = 0;                // ticks left of the pause
    static constexpr int PollMostInFlight = 16;
    int PollInFlight() const { return static_cast<int>(pollOut_.size()); }
    long PollCycles = 0;             // cycles completed (tests, benchmarks)
    qint64 PollCycleStartMs = -1;    // when the running cycle sent its first request
    qint64 PollLastCycleMs = -1;     // first request to last answer of the last whole cycle
    long PollMultipleReads = 0;      // of PollReads, those sent as ReadPropertyMultiple
    // The most points one ReadPropertyMultiple asks for: what fits one APDU of the device.
    static int PollGroupLimit(std::uint32_t maxApdu);
    std::vector<bacnet::site::TrendRecord> TrendBuffer;
    QStringList VendorCache; // sorted
    QStringList AlarmList;
    // Alarms dropped because the list was full (oldest first).
    quint64 AlarmsDropped = 0;
    static constexpr int AlarmListLimit = 1000;
    qint64 SiteClockOffset = 0; // PC time minus site time, in ms
    long PollReads = 0;           // reads the poller sent (tests, log)

    // The poller's give-up bound in ticks: the longest a read can take, in 100 ms ticks.
    int PollGiveUpTicks() const;

    // Operator actions.
    void WhoIsClicked();
    void WhoIsRouterClicked();

    // The trace panes (tests).
    QPlainTextEdit* LogMemo = nullptr;
    QPlainTextEdit* TraceMemo = nullptr;
    QCheckBox* LogChk = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    static constexpr int MemoLineLimit = 1000;
    // One line of the stack's trace: level 0 to TraceMemo, 1..3 to LogMemo, while LogChk is set.
    void Trace(const QString& text, int level);

    // Stores a value text into the point with that key (ON/OFF become TRUE/FALSE).
    void StorePointValue(const QString& key, const QString& text);
    // Adds an event notification to the alarm list (tests call it with a PDU of their own).
    void NotificationReceived(const bacnet::TBACnetPDU& pdu);

protected:
    bool OpenDirect() override;
    bool OpenModem() override;
    bool OpenTapi() override;
    bool IsPortOpen() const override;
    void ClosePortNow() override;
    bool SiteTimeKnown() const override { return IsOnline(); }
    qint64 SiteClockOffsetMs() const override { return SiteClockOffset; }
    void TickCountdowns() override;
    void ConnectDirectStep() override;
    void DisconnectStep() override;
    void UpdateCaption() override;

    bool CanReopenLink() const override;
    bool ReopenLink(QString& why) override;
    bool DriverSubCommand(const QString& name) override;
    bool SendCommand() override;
    bool BackupRestore(const QString& name) override;

    void PollerReset() override;
    void PollerStep() override;
    void PollerContinue() override;

private:
    // Link (BACnetLink.cpp).
    void buildStack();
    // Counts what crosses the link and what the stack makes of it into the window's
    // diagnostics, and passes every unit into a running trace.
    void hookLink(bacnet::TBACnetDataLink& link);
    void unhookLink(bacnet::TBACnetDataLink* link);
    void countTraffic(bacnet::TrafficEvent event);
    // The stack's link went down under the open site: a lost link.
    void checkLink();
    void buildWidgets();
    bacnet::TBACnetDataLink* activeLink() const;
    bool connectStack();
    bool configureBip();
    void configurePtp();
    void announce(const char* whoIsTrace);
    void askForMissingBindings();
    void appendToMemo(QPlainTextEdit* memo, const QString& text);
    // A wait has ended: false when the window was released or the stack went down meanwhile.
    bool stillHere() const;

    // Poller (BACnetScan.cpp).
    // When a point that failed three reads in a row is read again (monotonic ms), by its place
    // in the point table; 0: not waiting. Sized to the table when a point first waits, so a
    // waiting point costs 8 bytes; a new list starts it again.
    std::vector<qint64> pollRetryAtMs_;
    static constexpr qint64 kPollRetryMs = 60000;
    // One point of the poll: its place in the point table and what is read (12 bytes).
    struct PollPoint {
        std::uint32_t index = 0;
        std::uint32_t object = 0; // object type (10 bits) and instance (22 bits)
        std::uint32_t property = 85;
        std::int32_t objectType() const { return static_cast<std::int32_t>(object >> 22); }
        std::int32_t instance() const { return static_cast<std::int32_t>(object & 0x3FFFFF); }
    };
    // One device of the points list and its part of the running cycle.
    struct PollDevice {
        std::uint16_t network = 0;
        bacnet::Octets mac;
        bacnet::Octets routerMac;
        std::vector<PollPoint> points;  // in list order
        std::size_t next = 0;           // the first point not yet taken in this cycle
        std::vector<std::size_t> group; // the points of the request out (places in `points`)
        std::vector<std::size_t> redo;  // points to ask again before going on
        bool redoSingly = false;        // ... one at a time
        int invokeId = -1;              // the request out, -1 none
        bool multiple = false;          // it is a ReadPropertyMultiple
        bool probe = false;             // it asks the device object for its APDU length
        int elapsed = 0;                // ticks it has been out
        int wait = 0;                   // ticks before the next request (after a give-up)
    };
    // What the poller learned of a device's ReadPropertyMultiple, kept while the stack is up.
    struct PollPeer {
        bool noMultiple = false;        // refused: read one point at a time
        int groupLimit = 0;             // 0: from its APDU; lowered when an answer was too long
        bool probed = false;            // its device object was asked for its APDU length
        std::uint32_t maxApdu = 0;      // ... and answered this (0: not known)
    };
    enum class PollSend { Sent, Done, Stale };
    std::vector<PollDevice> pollDevices_;
    std::vector<qsizetype> pollBadPoints_;        // addresses that do not parse
    std::deque<std::size_t> pollReady_;           // devices that may send now, in turn
    std::vector<std::size_t> pollWaiting_;        // devices pausing after a give-up
    std::size_t pollUnfinished_ = 0;              // devices not through this cycle
    std::map<int, std::size_t> pollOut_;          // invoke ID -> device of the request
    std::map<std::pair<std::uint16_t, bacnet::Octets>, PollPeer> pollPeers_;
    unsigned pollEpoch_ = 0;                      // a new plan or cycle: older state is stale
    qint64 pollNextSendMs_ = 0;                   // the rate cap: no request before this
    std::unique_ptr<Timer> pollRateTimer_;
    void pollRestart();
    void pollPlan();
    void pollStartCycle();
    void pollEndCycle();
    void pollPump();
    void pollSettle(std::size_t d);
    PollSend pollSendNext(std::size_t d);
    bool pollDue(qsizetype index);
    void pollFail(qsizetype index);
    void pollNoteTries(const PollDevice& device);
    void pollAnswer(int invokeId, int type, const std::optional<bacnet::ValueList>& values);
    void pollForget();

    // Commands (BACnetCommands.cpp).
    void setUpCommands();
    void commandSiteTime();
    void commandSiteStatus();
    void commandPointVerify();
    void commandPointModify();
    void commandPointGetDisabled();
    void commandPointGetValue();
    void commandGetAlarms();
    void commandGetTrendData();
    bool discoverPoints();
    bool vendorInfo();
    bool readProperties();
    bool writeProperties();
    bool acknowledgeAlarm();
    // A host's text the stack refuses before anything is sent: the command fails with why.
    void refuseHostText(const std::string& problem, int index);
    // A synchronous read of one property: the value text on a ComplexACK.
    std::optional<QString> readValue(const std::string& address, int property,
                                     std::optional<int> index = std::nullopt);

    std::unique_ptr<bacnet::TBACnetDataLinkBIP> bip_;
    std::unique_ptr<bacnet::TBACnetDataLinkPTP> ptp_;
    std::unique_ptr<bacnet::TBACnetNetwork> network_;
    std::unique_ptr<bacnet::TBACnetApplication> app_;
    std::unique_ptr<bacnet::TBACnetDevice> device_;
    bacnet::TBACnetDataLink* testLink_ = nullptr;
    // The connection sequence runs (it may wait): the poller and the Who-Is countdown hold.
    bool connecting_ = false;
};

} // namespace vnt
