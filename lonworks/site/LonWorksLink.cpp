// The LonWorks window's link: opening the interface and setting up its domain table, closing
// it, and every call that reaches the interface object. This is the only file that sees the
// interface object; the rest of the window passes plain numbers and bytes.
#include "Clock.h"
#include "DriverCommands.h"
#include "LdvLibrary.h"
#include "LonNetworkInterface.h"
#include "LonStrings.h"
#include "LonWorksFrm.h"
#include "Logging.h"
#include "StringTable.h"

namespace vnt {

namespace {

using lonworks::TDomainOverride;

// Value of one hexadecimal digit in either case, or -1 for any other character; ParseDomainId
// checks for -1 to tell a two-digit hex part from any other part. For example, 'b' and 'B' both
// give 11.
int hexDigit(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return -1;
}

// A domain identifier text ("01:02:03"): 1, 3 or 6 non-empty parts separated by ':'; each part
// of two hexadecimal digits is one byte, any other part 0. Any other count: no override.
void ParseDomainId(const QString& text, TDomainOverride& o) {
    const QStringList parts = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const qsizetype n = parts.size();
    // A wrong count returns before anything is written, so the override keeps HasId and Length as
    // they were.
    if (n != 1 && n != 3 && n != 6) {
        return;
    }
    o.HasId = true;
    // The fill means bytes past the last part, and parts that are not two hex digits, read as 0.
    o.Id.fill(0);
    for (qsizetype i = 0; i < n; ++i) {
        const QString& p = parts[i];
        if (p.size() == 2 && hexDigit(p[0]) >= 0 && hexDigit(p[1]) >= 0) {
            // For example, "0A" gives 0 * 16 + 10 = 10, while "A" or "0G" leave the byte at 0.
            o.Id[static_cast<size_t>(i)] = static_cast<std::uint8_t>(hexDigit(p[0]) * 16 +
                                                                    hexDigit(p[1]));
        }
    }
    // Length holds the number of parts (1, 3 or 6), not the number of bytes that parsed.
    o.Length = static_cast<std::uint8_t>(n);
}

// Joins the parsed identifier with an address override. The address is set only when both the node
// (1..127) and the subnet (1..255) are in range. For example, node 0 or node 128 leaves HasAddress
// unset, so only the identifier, if any, is overridden.
TDomainOverride DomainOverride(const QString& id, int node, int subnet) {
    TDomainOverride o;
    ParseDomainId(id, o);
    if (node >= 1 && node <= 127 && subnet >= 1 && subnet <= 255) {
        o.HasAddress = true;
        o.Node = static_cast<std::uint8_t>(node);
        o.Subnet = static_cast<std::uint8_t>(subnet);
    }
    return o;
}

// Each byte becomes two upper-case hex digits and a space, so {0x0A, 0xFF} gives "0A FF " with a
// trailing space. An empty span gives an empty string.
QString HexBytes(std::span<const std::uint8_t> bytes) {
    QString s;
    for (const std::uint8_t b : bytes) {
        s += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return s;
}

lonworks::TNodeAddress NodeOf(int domain, int subnet, int node) {
    return lonworks::TNodeAddress{domain, subnet, node};
}

} // namespace

// A null library is replaced by lonworks::LdvLibrary(). The interface exists before the body runs,
// so hookInterface can install its callbacks.
TLonWorksForm::TLonWorksForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent,
                             std::shared_ptr<lonworks::TLdvLibrary> library)
    : TSiteForm(profile, mainForm, parent),
      interface_(std::make_unique<lonworks::TniNetworkInterface>(
          library ? std::move(library) : lonworks::LdvLibrary())) {
    setWindowTitle(lonworks::text::WindowCaption);
    setUpCommands();
    hookInterface();
}

TLonWorksForm::~TLonWorksForm() {
    // The base destructor would reach only its own Shutdown: the interface is closed here.
    Shutdown();
    // The callbacks capture this. Clearing them means the interface, which outlives this body as a
    // member, cannot call back into the form.
    interface_->OnFrame = nullptr;
    interface_->OnTraffic = nullptr;
}

void TLonWorksForm::hookInterface() {
    // Each frame goes to the trace with its direction: out true means sent, false means received.
    interface_->OnFrame = [this](bool out, std::span<const std::uint8_t> frame) {
        Diagnostics().frame(out ? TFrameDirection::Out : TFrameDirection::In,
                            QByteArrayView(frame.data(), static_cast<qsizetype>(frame.size())));
    };
    // Each traffic event raises exactly one counter; Length and Mismatch both count as bad frames,
    // told apart by kind.
    interface_->OnTraffic = [this](lonworks::TniTraffic event) {
        TSiteDiagnostics& d = Diagnostics();
        switch (event) {
        case lonworks::TniTraffic::Request:
            d.countRequest();
            return;
        case lonworks::TniTraffic::Answer:
            d.countAnswer();
            return;
        case lonworks::TniTraffic::Timeout:
            d.countTimeout();
            return;
        case lonworks::TniTraffic::Length:
            d.countBadFrame(TBadFrame::Length);
            return;
        case lonworks::TniTraffic::Mismatch:
            d.countBadFrame(TBadFrame::Mismatch);
            return;
        }
    };
}

// The interface's full device name is used when it has one. Otherwise the text falls back to
// "LonWorks " followed by the configured name.
QString TLonWorksForm::LinkName() const {
    const std::string name = Site.LonDeviceName.toStdString();
    const QString full =
        interface_ ? QString::fromStdString(interface_->DeviceFullName(name)) : QString();
    if (full.isEmpty()) {
        return QStringLiteral("LonWorks ") + Site.LonDeviceName;
    }
    // A local socket lives in a folder of its own; a character device is a node under /dev.
    if (full.startsWith(QLatin1Char('/')) && !full.startsWith(QStringLiteral("/dev/"))) {
        return QStringLiteral("socket ") + full;
    }
    return full;
}

void TLonWorksForm::Shutdown() {
    // The base shutdown runs first, and only then is the interface closed.
    TSiteForm::Shutdown();
    ClosePort();
}

bool TLonWorksForm::InterfaceOpen() const {
    return interface_ && interface_->IsOpen();
}

// All four must hold: connected, not offline, interface open, and device not failed.
bool TLonWorksForm::IsPortOpen() const {
    // An interface already open for an earlier client is reused, but not one that failed.
    return Connected && !OfflineMode && InterfaceOpen() && !interface_->DeviceFailed();
}

void TLonWorksForm::ClosePortNow() {
    // Nothing is closed or logged when the interface is not open. The close result is only logged.
    if (InterfaceOpen()) {
        const std::uint16_t rc = interface_->Close();
        qCInfo(lcLon).noquote() << "Site" << Site.Description << "interface closed, result" << rc;
    }
}

void TLonWorksForm::ClosePort() {
    // Closing the interface needs no wait.
    ClosePortNow();
}

void TLonWorksForm::UpdateCaption() {
    setWindowTitle(Site.Description.isEmpty() ? lonworks::text::WindowCaption : Site.Description);
}

// The direct, modem and telephony paths all end in connectInterface, so the site's connection type
// does not change how the interface opens.
bool TLonWorksForm::OpenDirect() {
    return connectInterface();
}

bool TLonWorksForm::OpenModem() {
    return connectInterface();
}

bool TLonWorksForm::OpenTapi() {
    return connectInterface();
}

bool TLonWorksForm::interrupted() const {
    // True once the window is released or the interface has closed. openInterface skips the
    // remaining domain steps when this is true.
    return isReleased() || !interface_->IsOpen();
}

// Returns the error code from Open, or 0. The domain set-up results never change the return value.
int TLonWorksForm::openInterface() {
    const QString name = Site.LonDeviceName;
    Diagnostics().setTraceEncoding(TTraceEncoding::LonWorks);
    // Neither the poller nor the interface check step in while the interface is set up.
    connecting_ = true;
    // The guard clears connecting_ on every return, including the early error return, so
    // checkInterface and the poller resume afterwards.
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{connecting_};
    const int e = interface_->Open(name.toStdString());
    if (e != 0) {
        return e;
    }
    // The full name and library version are read only after a successful open.
    DeviceFullName = QString::fromStdString(interface_->DeviceFullName(name.toStdString()));
    LibraryVersion = QString::fromStdString(interface_->LibraryVersion());
    // The results of these steps are not examined: a domain whose query fails keeps what the
    // interface has (ConfigureDomain writes nothing back then).
    interface_->ReadOwnReadOnlyData();
    if (!interrupted()) {
        // Domain 0 is set up before domain 1, each from the site's own identifier, node and
        // subnet.
        interface_->ConfigureDomain(0, DomainOverride(Site.Dom0ID, Site.Dom0Node, Site.Dom0Subnet));
    }
    if (!interrupted()) {
        interface_->ConfigureDomain(1, DomainOverride(Site.Dom1ID, Site.Dom1Node, Site.Dom1Subnet));
    }
    return 0;
}

// On failure, the error is logged, the pending command finishes as failed with the name and code,
// and the interface's reason is appended to ErrorText. On success, the site is marked connected
// and ResultTimeout is reset.
bool TLonWorksForm::connectInterface() {
    const QString name = Site.LonDeviceName;
    const int e = openInterface();
    if (e != 0) {
        qCWarning(lcLon).noquote() << "Site" << Site.Description << "could not open interface"
                                   << name << "error" << e
                                   << QString::fromStdString(interface_->ErrorText());
        FinishCommand(false, lonworks::text::CouldNotConnect.arg(name).arg(e));
        // The operator sees the interface's own reason too.
        const QString detail = QString::fromStdString(interface_->ErrorText());
        ShowMessageText(detail.isEmpty() ? ErrorText : ErrorText + QStringLiteral(": ") + detail);
        return false;
    }
    Connected = true;
    qCInfo(lcLon).noquote() << "Site" << Site.Description << "interface" << name << "open ("
                            << DeviceFullName << LibraryVersion << ")";
    FinishCommand(true);
    ResultTimeout = kResultTimeoutTicks;
    return true;
}

bool TLonWorksForm::CanReopenLink() const {
    // The interface is local: it is opened again whatever the site's connection type says.
    return Connected && !OfflineMode && !isReleased() && PendingOperation != OpDisconnect;
}

void TLonWorksForm::checkInterface() {
    // Reports at most once per loss: it returns while a loss is already reported, while
    // openInterface runs (connecting_), or while the device has not failed.
    if (!Connected || OfflineMode || LinkLost() || connecting_ || !interface_->DeviceFailed()) {
        return;
    }
    const std::string detail = interface_->ErrorText();
    // For example, name "lon1" with detail "gone" gives "lon1: the interface has gone (gone)".
    // Without a detail, the parenthesis is left out.
    ReportLinkLost(Site.LonDeviceName + QStringLiteral(": the interface has gone") +
                   (detail.empty() ? QString() : QStringLiteral(" (") +
                                                     QString::fromStdString(detail) +
                                                     QLatin1Char(')')));
}

void TLonWorksForm::TickCountdowns() {
    // A tick does nothing here except check the interface.
    checkInterface();
}

bool TLonWorksForm::ReopenLink(QString& why) {
    // A reset of the interface: closed, opened again, its domains set up as at connect.
    if (InterfaceOpen()) {
        interface_->Close();
    }
    const int e = openInterface();
    // An open that returns 0 but leaves the device failed also counts as a failure; it is reported
    // with code 0.
    if (e != 0 || interface_->DeviceFailed()) {
        why = lonworks::text::CouldNotConnect.arg(Site.LonDeviceName).arg(e);
        const std::string detail = interface_->ErrorText();
        if (!detail.empty()) {
            why += QStringLiteral(": ") + QString::fromStdString(detail);
        }
        // A failed reopen closes the interface again, so nothing is left half-open.
        if (InterfaceOpen()) {
            interface_->Close();
        }
        return false;
    }
    qCInfo(lcLon).noquote() << "Site" << Site.Description << "interface" << Site.LonDeviceName
                            << "open again after:" << linkSupervisor().reason();
    return true;
}

void TLonWorksForm::DisconnectStep() {
    if (pollFetching_) {
        return; // the poller's fetch ends first; the next step closes the interface
    }
    std::uint16_t rc = 0;
    // When the site was not connected or the interface was closed, rc stays 0 and the command
    // finishes as successful.
    if (Connected && InterfaceOpen()) {
        rc = interface_->Close();
    }
    // The interface is closed now, refused or not: the site is no longer online.
    Connected = false;
    FinishCommand(rc == 0);
    UpdateCaption();
}

// --- Calls that reach the interface --------------------------------------------------------------

int TLonWorksForm::netFetch(int domain, int subnet, int node, int index, QByteArray& value) {
    lonworks::Bytes bytes;
    const int rc = interface_->FetchVariable(NodeOf(domain, subnet, node), index, bytes);
    // The bytes are copied whatever the result, so on failure the value holds whatever the
    // interface left in them.
    value = QByteArray(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<qsizetype>(bytes.size()));
    qCDebug(lcLon).noquote() << "fetch" << domain << subnet << node << index << "result" << rc;
    // Checking right after the transaction notices a failed device without waiting for the next
    // tick.
    checkInterface();
    return rc;
}

int TLonWorksForm::netUpdate(int domain, int subnet, int node, int index, const QByteArray& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(value.constData());
    const int rc = interface_->UpdateVariable(NodeOf(domain, subnet, node), index,
                                              std::span<const std::uint8_t>(p, static_cast<size_t>(value.size())));
    qCDebug(lcLon).noquote() << "update" << domain << subnet << node << index << "result" << rc;
    // Same check as after a fetch, so a failed update can report the loss at once.
    checkInterface();
    return rc;
}

QList<std::array<int, 3>> TLonWorksForm::netDiscover() {
    lonworks::TNodeList nodes;
    ShowMessageText(lonworks::text::DiscoveringDomain0);
    // Both domains add to the same list. Domain 1 is skipped once the window is released during
    // the domain 0 search.
    interface_->DiscoverNodes(0, nodes);
    if (!isReleased()) {
        ShowMessageText(lonworks::text::DiscoveringDomain1);
        interface_->DiscoverNodes(1, nodes);
    }
    QList<std::array<int, 3>> out;
    for (const auto& n : nodes.Nodes()) {
        // Each triple is domain, subnet, node, the same order NodeOf takes.
        out.append({n.Domain, n.Subnet, n.Node});
    }
    return out;
}

bool TLonWorksForm::netReadNodeVariables(int domain, int subnet, int node, QStringList& entries) {
    std::vector<std::string> list;
    const int rc = interface_->ReadNodeVariables(list, NodeOf(domain, subnet, node));
    for (const auto& e : list) {
        entries.append(QString::fromLatin1(e.data(), static_cast<qsizetype>(e.size())));
    }
    if (rc != 0) {
        // A nonzero result clears the whole list, including any entries the caller passed in.
        entries.clear();
    }
    return rc == 0;
}

QByteArray TLonWorksForm::netReadFile(int domain, int subnet, int node, int fileIndex,
                                      int requestVariable) {
    lonworks::Bytes buffer;
    const std::size_t n =
        interface_->ReadFile(NodeOf(domain, subnet, node), fileIndex, requestVariable, buffer);
    return QByteArray(reinterpret_cast<const char*>(buffer.data()),
                      static_cast<qsizetype>(std::min(n, buffer.size())));
}

QStringList TLonWorksForm::netStatusLines() const {
    namespace t = lonworks::text;
    const auto& ro = interface_->ReadOnlyData;
    const auto& d0 = interface_->Domains[0];
    const auto& d1 = interface_->Domains[1];
    // Nine lines: program id, Neuron id, model as "major.minor", then identifier, subnet and node
    // for domain 0 and then domain 1. The identifier lines end in ']'.
    return {t::IdStringPrefix + HexBytes(ro.ProgramId),
            t::NeuronIdPrefix + HexBytes(ro.NeuronId),
            t::ModelPrefix + QString::number(ro.ModelNumber) + QLatin1Char('.') +
                QString::number(ro.MinorModel),
            t::Domain0IdPrefix + HexBytes(d0.SignificantId()) + QLatin1Char(']'),
            t::Domain0SubnetPrefix + QString::number(d0.Subnet),
            t::Domain0NodePrefix + QString::number(d0.Node),
            t::Domain1IdPrefix + HexBytes(d1.SignificantId()) + QLatin1Char(']'),
            t::Domain1SubnetPrefix + QString::number(d1.Subnet),
            t::Domain1NodePrefix + QString::number(d1.Node)};
}

} // namespace vnt
