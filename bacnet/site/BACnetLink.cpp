// The BACnet window's link: the stack it owns, opening it for BACnet/IP or point-to-point as the
// connection record asks, closing it, the Who-Is announcements and the stack's trace.
#include "BACnetApplication.h"
#include "BACnetDataLinkBIP.h"
#include "BACnetDataLinkPTP.h"
#include "BACnetDevice.h"
#include "BACnetFrm.h"
#include "BACnetNetwork.h"
#include "BACnetStrings.h"
#include "ComPort.h"
#include "DriverCommands.h"
#include "IniFile.h"
#include "Logging.h"
#include "SystemMain.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <algorithm>
#include <cmath>

namespace vnt {

namespace {

namespace t = bacnet::text;

// Maps a speed in baud to the link's rate setting. A value not listed here (9600 itself, 0, 115200
// or any other) gives br9600, so a bad record still opens the line at a usable rate.
bacnet::TBACnetPTPBaudRate BaudRateOf(int baud) {
    using B = bacnet::TBACnetPTPBaudRate;
    switch (baud) {
    case 300:
        return B::br300;
    case 1200:
        return B::br1200;
    case 2400:
        return B::br2400;
    case 4800:
        return B::br4800;
    case 19200:
        return B::br19200;
    case 38400:
        return B::br38400;
    case 57600:
        return B::br57600;
    default:
        return B::br9600;
    }
}

// Where broadcasts go: Options.Ini [BACnet] BroadcastTarget, 255.255.255.255 when not set.
QString BroadcastTarget() {
    // The file is read on every call, so an edit to Options.Ini takes effect at the next open. A
    // missing file, one that fails to load, or an empty value all fall through to the link's
    // default target.
    const QString options = ExePath() + QStringLiteral("Options.Ini");
    if (QFileInfo::exists(options)) {
        IniFile ini;
        if (ini.load(options)) {
            const QString target = ini.readString(QStringLiteral("BACnet"),
                                                  QStringLiteral("BroadcastTarget"), QString());
            if (!target.isEmpty()) {
                return target;
            }
        }
    }
    return bacnet::TBACnetDataLinkBIP::DefaultBroadcastTarget;
}

} // namespace

// Builds the connection record from the site record, clamping numbers that come from the stored
// site so that no out-of-range value reaches the stack.
TConnectionInfo TConnectionInfo::FromSite(const TSite& site) {
    TConnectionInfo c;
    c.Description = site.Description;
    c.Offline = site.OfflineMode;
    c.ComPort = site.Comport;
    c.DirectConnect = site.DirectConnect;
    c.BaudRate = site.BaudRate;
    c.PhoneNumber = site.PhoneNumber;
    c.Logon = site.Username;
    c.Password = site.Password;
    c.ConnectString = site.ConnectString;
    c.DisconnectString = site.DisconnectString;
    c.ModemInit = site.PreLogoffString;  // SP3
    c.LocalHost = site.PostLogonString;  // SP4
    c.DeviceType = site.DeviceType;
    c.PanelType = site.PanelTypeIndex;
    // A value outside what the key can mean is the default, never a wrapped number.
    const auto within = [](qint64 v, qint64 low, qint64 high) {
        return v >= low && v <= high ? static_cast<int>(v) : 0;
    };
    // A port of 70000 or 0 becomes 0 here; LinkName and configureBip then read 0 as the standard
    // BACnet/IP port 47808.
    c.UdpPort = within(site.BacnetUdpPort, 1, 65535);
    // 0 is kept as in range, but OpenDirect replaces an instance of 0 with 135, so 0 never reaches
    // the device object.
    c.DeviceInstance = within(site.BacnetDeviceInstance, 0, 4194302);
    c.ApduTimeout = within(site.BacnetApduTimeout, 1, 600000);
    c.RequestsPerSecond = within(site.BacnetRequestsPerSecond, 1, 1000);
    // The 1e9 bound keeps the rounded value within int before the cast. For example, 2.5 rounds
    // away from zero to 3, while NaN, infinity or 1e12 give 0.
    c.Fp1 = std::isfinite(site.BacnetFp1) && std::abs(site.BacnetFp1) < 1e9
                ? static_cast<int>(std::lround(site.BacnetFp1))
                : 0;
    return c;
}

// The stack is built before the widgets. Log lines it raises meanwhile reach only the debug log,
// because Trace returns when LogChk is still null.
TBACnetForm::TBACnetForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent)
    : TSiteForm(profile, mainForm, parent) {
    setWindowTitle(t::WindowCaption);
    buildStack();
    buildWidgets();
    setUpCommands();
}

TBACnetForm::~TBACnetForm() {
    // The base destructor reaches only its own Shutdown: the stack goes down here.
    Shutdown();
    // The stack's callbacks reach this window: none may run while its parts are freed.
    device_->OnResponseReceived = nullptr;
    device_->OnNotificationReceived = nullptr;
    device_->OnLog = nullptr;
    network_->OnLog = nullptr;
    network_->OnTraffic = nullptr;
    app_->OnTraffic = nullptr;
    bip_->OnLog = nullptr;
    ptp_->OnLog = nullptr;
    // unhookLink accepts null, so an unset testLink_ is passed safely.
    unhookLink(bip_.get());
    unhookLink(ptp_.get());
    unhookLink(testLink_);
}

// Routes the raw bytes of a link to the diagnostics. Traffic with address ends is recorded as a
// datagram, text lines are recorded as text, and anything else is recorded as a frame. Traffic
// events go to countTraffic.
void TBACnetForm::hookLink(bacnet::TBACnetDataLink& link) {
    link.OnWire = [this](bool out, std::string_view bytes, bacnet::WireKind kind,
                         const bacnet::WireEnds* ends) {
        const TFrameDirection direction = out ? TFrameDirection::Out : TFrameDirection::In;
        // The view does not own the bytes and is used only within this callback.
        const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
        if (ends != nullptr) {
            Diagnostics().datagram(direction, view,
                                   TDatagramEnds{ends->sourceAddress, ends->sourcePort,
                                                 ends->destinationAddress,
                                                 ends->destinationPort});
        } else if (kind == bacnet::WireKind::Text) {
            Diagnostics().lineText(direction, view);
        } else {
            Diagnostics().frame(direction, view);
        }
    };
    link.OnTraffic = [this](bacnet::TrafficEvent event) { countTraffic(event); };
}

void TBACnetForm::unhookLink(bacnet::TBACnetDataLink* link) {
    if (link != nullptr) {
        link->OnWire = nullptr;
        link->OnTraffic = nullptr;
    }
}

// Turns each stack event into a diagnostics counter. Length, checksum and mismatch events share
// the bad-frame counter, each under its own kind. An event not listed here counts nothing.
void TBACnetForm::countTraffic(bacnet::TrafficEvent event) {
    TSiteDiagnostics& d = Diagnostics();
    switch (event) {
    case bacnet::TrafficEvent::Request:
        d.countRequest();
        return;
    case bacnet::TrafficEvent::Retry:
        d.countRetry();
        return;
    case bacnet::TrafficEvent::Answer:
        d.countAnswer();
        return;
    case bacnet::TrafficEvent::Timeout:
        d.countTimeout();
        return;
    case bacnet::TrafficEvent::Length:
        d.countBadFrame(TBadFrame::Length);
        return;
    case bacnet::TrafficEvent::Checksum:
        d.countBadFrame(TBadFrame::Checksum);
        return;
    case bacnet::TrafficEvent::Mismatch:
        d.countBadFrame(TBadFrame::Mismatch);
        return;
    }
}

QString TBACnetForm::LinkName() const {
    if (Connection.PanelType == 1) {
        const QString port = ptp_ ? ptp_->port().linkName() : QString();
        // An empty port name, or no point-to-point link at all, falls back to the base form's
        // name.
        return port.isEmpty() ? TSiteForm::LinkName() : port;
    }
    const int udp = Connection.UdpPort > 0 && Connection.UdpPort <= 65535 ? Connection.UdpPort
                                                                          : 47808;
    const QString host =
        Connection.LocalHost.isEmpty() ? QStringLiteral("0.0.0.0") : Connection.LocalHost;
    return QStringLiteral("UDP %1:%2").arg(host).arg(udp);
}

// Creates both links, but only one is ever handed to the network, and only when a connection is
// opened. The network, application and device are chained in that order, each given the one before
// it. The identity and rate set here are defaults; OpenDirect overwrites them.
void TBACnetForm::buildStack() {
    bip_ = std::make_unique<bacnet::TBACnetDataLinkBIP>();
    ptp_ = std::make_unique<bacnet::TBACnetDataLinkPTP>();
    ptp_->SetBaudRate(bacnet::TBACnetPTPBaudRate::br38400);
    ptp_->SetComport(1);
    ptp_->SetDirectConnect(false);
    network_ = std::make_unique<bacnet::TBACnetNetwork>();
    app_ = std::make_unique<bacnet::TBACnetApplication>(network_.get());
    device_ = std::make_unique<bacnet::TBACnetDevice>(app_.get());
    device_->NetworkNumber = 13689;
    device_->SetObjectIdentifier(998);
    device_->ObjectName = "VntBACnetServer";
    device_->Description = "BACnet Server";
    device_->ApplicationSoftwareVersion = "1.6";

    // Every part of the stack logs through this one lambda, which captures the window; the
    // destructor clears each OnLog before the parts are freed.
    const auto trace = [this](const std::string& text, int level) {
        Trace(QString::fromStdString(text), level);
    };
    bip_->OnLog = [trace](bacnet::TBACnetDataLink&, const std::string& s, int l) { trace(s, l); };
    ptp_->OnLog = [trace](bacnet::TBACnetDataLink&, const std::string& s, int l) { trace(s, l); };
    network_->OnLog = [trace](bacnet::TBACnetNetwork&, const std::string& s, int l) {
        trace(s, l);
    };
    device_->OnLog = [trace](bacnet::TBACnetDevice&, const std::string& s, int l) { trace(s, l); };
    device_->OnResponseReceived = [this](bacnet::TBACnetDevice&, int invokeId, int type,
                                         const std::optional<bacnet::ValueList>& values) {
        const TLogScope scope = LogScope();
        // Only the answers the poller waits for; synchronous calls take theirs themselves.
        if (PointTableRebuilt) {
            return;
        }
        pollAnswer(invokeId, type, values);
    };
    device_->OnNotificationReceived = [this](bacnet::TBACnetDevice&, const bacnet::TBACnetPDU& p) {
        const TLogScope scope = LogScope();
        NotificationReceived(p);
    };
    // Counts from the application and network layers land in the same counters as those from the
    // links.
    const auto count = [this](bacnet::TrafficEvent event) { countTraffic(event); };
    app_->OnTraffic = count;
    network_->OnTraffic = count;
    hookLink(*bip_);
    hookLink(*ptp_);
}

// The base class takes the site first. The connection record is then rebuilt and passed to any
// listener before the offline flag is derived from it.
void TBACnetForm::AssignSite(const TSite& site) {
    TSiteForm::AssignSite(site);
    Connection = TConnectionInfo::FromSite(site);
    if (OnConnectionRecord) {
        OnConnectionRecord(Connection);
    }
    // The offline flag is honoured for point-to-point sites only.
    Site.OfflineMode = Connection.Offline && Connection.PanelType == 1;
    UpdateCaption();
}

void TBACnetForm::UpdateCaption() {
    TSiteForm::UpdateCaption();
    if (Site.Description.isEmpty()) {
        setWindowTitle(t::WindowCaption);
    }
}

// Code 0 means no operation is pending. The idle text is shown only if no other status text is
// already on display.
void TBACnetForm::SetPendingOperation(int code) {
    TSiteForm::SetPendingOperation(code);
    if (code == 0 && StatusText.isEmpty()) {
        ShowMessageText(t::Idle);
    }
    if (code == 0) {
        ScheduleStep(); // a cycle the command held goes on as soon as its handler has returned
    }
}

// This is the link OpenDirect last gave the network. It is null until a site has been opened.
bacnet::TBACnetDataLink* TBACnetForm::activeLink() const {
    return network_ ? network_->DataLink() : nullptr;
}

// The window's own flags and the link's real state must both say connected. A link that dropped
// silently therefore reads as closed here before checkLink reports it.
bool TBACnetForm::IsPortOpen() const {
    const bacnet::TBACnetDataLink* link = activeLink();
    return Connected && !OfflineMode && link != nullptr && link->Connected();
}

bool TBACnetForm::stillHere() const {
    return !isReleased() && IsOnline();
}

// Integer division would round a short deadline down. The added tick keeps it from being too
// short, so a deadline of 7000 ms gives 71 ticks and one of 50 ms gives 1.
int TBACnetForm::PollGiveUpTicks() const {
    // The longest a read may take (retries and margin included), in 100 ms ticks.
    return device_->SyncDeadlineMs() / 100 + 1;
}

// Every line always goes to the debug log. The window shows a line only while the log box is
// checked: level 0 goes to the trace memo and any other level to the log memo.
void TBACnetForm::Trace(const QString& text, int level) {
    qCDebug(lcBacnet).noquote() << "Site" << Site.Description << "trace" << level << text;
    if (LogChk == nullptr || !LogChk->isChecked()) {
        return;
    }
    QPlainTextEdit* memo = level == 0 ? TraceMemo : LogMemo;
    if (memo == nullptr) {
        return;
    }
    appendToMemo(memo, text);
}

// The caller's label is written as the trace line for the Who-Is, so the trace shows why it was
// sent.
void TBACnetForm::announce(const char* whoIsTrace) {
    device_->SendWhoIs();
    Trace(QString::fromLatin1(whoIsTrace), 0);
    device_->SendIAmRouter();
    Trace(QStringLiteral("IAmRouter"), 0);
}

// This sends the same two messages as announce but writes no trace lines.
void TBACnetForm::WhoIsClicked() {
    if (!IsOnline()) {
        return;
    }
    device_->SendWhoIs();
    device_->SendIAmRouter();
}

void TBACnetForm::WhoIsRouterClicked() {
    if (!IsOnline()) {
        return;
    }
    device_->SendWhoIsRouter();
}

// The local host is set only when the record names one. Otherwise the link keeps whatever it
// already holds.
bool TBACnetForm::configureBip() {
    bip_->SetUDPPort(static_cast<std::uint16_t>(
        Connection.UdpPort > 0 && Connection.UdpPort <= 65535 ? Connection.UdpPort : 47808));
    if (!Connection.LocalHost.isEmpty()) {
        bip_->SetLocalHost(Connection.LocalHost);
    }
    bip_->SetBroadcastTarget(BroadcastTarget());
    network_->SetDataLink(bip_.get());
    return true;
}

// Every point-to-point setting is taken from the record again on each open, replacing the defaults
// from buildStack.
void TBACnetForm::configurePtp() {
    ptp_->SetBaudRate(BaudRateOf(Connection.BaudRate));
    ptp_->SetConnectString(Connection.ConnectString);
    ptp_->SetDisconnectString(Connection.DisconnectString);
    ptp_->SetPhoneNumber(Connection.PhoneNumber);
    ptp_->SetModemInit(Connection.ModemInit);
    ptp_->SetDirectConnect(Connection.DirectConnect);
    ptp_->SetPassword(Connection.Password.toStdString());
    ptp_->SetComport(Connection.ComPort);
    network_->SetDataLink(ptp_.get());
}

// The three openers all connect the stack: the connection kind is the panel type's.
bool TBACnetForm::OpenDirect() {
    // The trace encoding follows the panel type, so captured bytes are decoded as the right kind
    // of link.
    Diagnostics().setTraceEncoding(Connection.PanelType == 1 ? TTraceEncoding::BacnetPtp
                                                             : TTraceEncoding::BacnetIp);
    // A timeout of 0 (unset or out of range) becomes 3000 ms. Polling derives its give-up ticks
    // from this deadline.
    device_->SetAPDUTimeout(Connection.ApduTimeout > 0 ? Connection.ApduTimeout : 3000);
    device_->SetNumberOfAPDURetries(1);
    device_->SetObjectIdentifier(Connection.DeviceInstance > 0 ? Connection.DeviceInstance : 135);
    // A test link, when set, takes the place of the real link for either kind. A panel type other
    // than 0 or 1 fails at once.
    switch (Connection.PanelType) {
    case 0:
        if (!testLink_) {
            configureBip();
        } else {
            network_->SetDataLink(testLink_);
        }
        return connectStack();
    case 1:
        // Dialling waits: it runs from the tick, and the host sees "Connecting..." meanwhile.
        if (testLink_) {
            network_->SetDataLink(testLink_);
        } else {
            configurePtp();
        }
        // Returns true before any dialling. ConnectDirectStep later does the connecting, once the
        // pending operation reaches its turn.
        SetPendingOperation(OpConnectDirect);
        return true;
    default:
        FinishCommand(false, t::CouldNotConnect);
        Connected = false;
        return false;
    }
}

bool TBACnetForm::OpenModem() {
    return OpenDirect();
}

bool TBACnetForm::OpenTapi() {
    return OpenDirect();
}

void TBACnetForm::ConnectDirectStep() {
    connectStack();
}

// connecting_ keeps checkLink, the countdowns and the poller quiet while the stack comes up. The
// Leave guard clears the flag on every return path.
bool TBACnetForm::connectStack() {
    connecting_ = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{connecting_};
    device_->AnnounceOnConnect = false; // the window announces itself below, in its own order
    const bool up = device_->Connect(true);
    // Connect may wait, and the window can be released in the meantime. If so, no member is
    // touched after that.
    if (isReleased()) {
        return false;
    }
    if (!up) {
        // Whatever part of the stack did come up (a port opened, a socket bound) is released.
        device_->Connect(false);
        Connected = false;
        bacnet::TBACnetDataLink* link = activeLink();
        qCWarning(lcBacnet).noquote()
            << "Site" << Site.Description << "could not connect:"
            << (link ? QString::fromStdString(link->LastError()) : QString());
        FinishCommand(false, t::CouldNotConnect);
        return false;
    }
    Connected = true;
    // TickCountdowns counts this down. If no device binds within 30 ticks, the announcement is
    // sent once more.
    WhoIsCountdown = 30;
    // Bindings and peer facts from an earlier connection may no longer hold, so the per-station
    // backoff starts fresh.
    BindingAsks.clear();
    pollPeers_.clear(); // what the devices take is learnt again
    qCInfo(lcBacnet).noquote() << "Site" << Site.Description << "connected as device"
                               << device_->ObjectIdentifier();
    FinishCommand(true);
    // The device's connect step first (I-Am), then the window's Who-Is and I-Am-Router. The
    // device's own Who-Is would only repeat the window's.
    device_->SendIAm();
    announce("WhoIs");
    return true;
}

// With no link chosen yet, the stack has nothing to close.
void TBACnetForm::ClosePortNow() {
    if (device_ && activeLink() != nullptr) {
        device_->Connect(false);
    }
}

void TBACnetForm::ClosePort() {
    // Taking the stack down needs no wait.
    if (Connected && !OfflineMode) {
        ClosePortNow();
    }
}

// The base shuts down first. Connected is cleared even when ClosePort found nothing to close.
void TBACnetForm::Shutdown() {
    TSiteForm::Shutdown();
    ClosePort();
    Connected = false;
}

// When offline, no link was ever opened, so the disconnect is only recorded.
void TBACnetForm::DisconnectStep() {
    if (OfflineMode) {
        Connected = false;
        FinishCommand(true);
        return;
    }
    bool ok = true;
    bacnet::TBACnetDataLink* link = activeLink();
    // Only a link this window set on the network is taken down. With none, the disconnect counts
    // as done.
    if (link != nullptr && (link == bip_.get() || link == ptp_.get() || link == testLink_)) {
        device_->Connect(false);
        ok = !link->Connected();
    }
    // The command always finishes as successful; a link that stayed up is reported through the
    // error text instead. The poller is then held, set to idle, and forgets its requests, so late
    // answers are dropped.
    Connected = !ok;
    FinishCommand(true);
    if (!ok) {
        SetErrorText(t::CouldNotDisconnect);
    }
    PollerReset();
    PollState = 0;
    pollForget();
}

// Reports a link that went down while the window still believes it is connected. Reconnecting is
// skipped because the link is down on purpose then, and LinkLost keeps a loss from being reported
// twice.
void TBACnetForm::checkLink() {
    const bacnet::TBACnetDataLink* link = activeLink();
    if (!Connected || OfflineMode || connecting_ || LinkLost() || link == nullptr ||
        link->Connected()) {
        return;
    }
    const QString why = QString::fromStdString(link->LastError());
    ReportLinkLost(why.isEmpty() ? QStringLiteral("the BACnet link went down") : why);
}

bool TBACnetForm::CanReopenLink() const {
    // A point-to-point call through a modem went with its line: the next OpenSite dials again.
    return Connected && !OfflineMode && !isReleased() && PendingOperation != OpDisconnect &&
           (Connection.PanelType != 1 || Connection.DirectConnect);
}

// Closes the stack first so the link is opened from scratch. On failure, why holds the link's own
// error when it has one. Unlike connectStack, this keeps WhoIsCountdown and BindingAsks, but peers
// are learnt again.
bool TBACnetForm::ReopenLink(QString& why) {
    connecting_ = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{connecting_};
    device_->Connect(false);
    device_->AnnounceOnConnect = false;
    const bool up = device_->Connect(true);
    if (isReleased()) {
        why = QStringLiteral("the site window was released");
        return false;
    }
    bacnet::TBACnetDataLink* link = activeLink();
    if (!up || link == nullptr || !link->Connected()) {
        why = link != nullptr && !link->LastError().empty()
                  ? QString::fromStdString(link->LastError())
                  : QStringLiteral("the BACnet link did not come up");
        device_->Connect(false);
        return false;
    }
    qCInfo(lcBacnet).noquote() << "Site" << Site.Description << "link back after:"
                               << linkSupervisor().reason();
    pollPeers_.clear();
    device_->SendIAm();
    announce("WhoIs");
    return true;
}

// The link check runs on every tick, even offline, because it has its own guards.
void TBACnetForm::TickCountdowns() {
    checkLink();
    if (!IsOnline() || connecting_) {
        return;
    }
    // The countdown runs only while no device is bound. Setting it to -1 after firing makes the
    // fallback announcement happen at most once per connection.
    if (device_->Bindings().empty() && WhoIsCountdown > 0) {
        if (--WhoIsCountdown == 0) {
            WhoIsCountdown = -1;
            announce("***NONE***");
        }
    }
    askForMissingBindings();
}

// Sends targeted Who-Is requests to routed stations that have no binding yet, backing off for each
// one. A new station waits GapFirstTicks; each time it is asked, its interval doubles, up to
// GapLongestTicks. No more than GapAsksPerTick are asked per tick, so a station that was due but
// left out keeps a wait of 0 and is asked on a later tick.
void TBACnetForm::askForMissingBindings() {
    // Only the devices still without a binding keep their place; a bound one leaves the list.
    std::map<std::pair<std::uint16_t, std::string>, BindingAsk> next;
    int asked = 0;
    // A copy: sending may wait (a point-to-point line), and an I-Am taken meanwhile changes the
    // device's list.
    const std::vector<bacnet::TDeviceRoute> stations = device_->UnboundDestinations();
    for (const bacnet::TDeviceRoute& station : stations) {
        const auto key = std::make_pair(station.network, station.mac);
        const auto known = BindingAsks.find(key);
        BindingAsk ask = known != BindingAsks.end() ? known->second
                                                    : BindingAsk{GapFirstTicks, GapFirstTicks};
        if (ask.wait > 0) {
            --ask.wait;
        }
        if (ask.wait == 0 && asked < GapAsksPerTick) {
            device_->SendWhoIsTo(station);
            // Returning here skips the swap, so this tick's changes to the list are dropped and
            // the previous list stays.
            if (isReleased() || !IsOnline()) {
                return;
            }
            ++asked;
            ++TargetedWhoIs;
            qCInfo(lcBacnet).noquote()
                << "Site" << Site.Description << "asks the unbound device at"
                << QString::fromStdString(bacnet::site::OctetsToHex(station.mac)) << "on network"
                << station.network << "again";
            ask.interval = std::min(ask.interval * 2, GapLongestTicks);
            ask.wait = ask.interval;
        }
        next.emplace(key, ask);
    }
    // Stations that have bound are no longer among the unbound ones, so they drop out of the list
    // here.
    BindingAsks.swap(next);
}

} // namespace vnt
