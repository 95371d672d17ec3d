#pragma once

#include "SiteForm.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>

namespace vnt::lonworks {
class TniNetworkInterface;
class TLdvLibrary;
} // namespace vnt::lonworks

namespace vnt {

// The LonWorks site window: one LonWorks network interface (opened through the bound interface
// library), the host's points kept fresh by fetching network variables in the background, and
// the host commands on top (point read, write and enable state, discovery of nodes and their
// variables, file reads from a node). The main window ticks it every 100 ms; its waits count
// one-second delay ticks.
//
// The work is kept in three files: the link (LonWorksLink.cpp: opening, the domain table,
// closing, and every call that reaches the interface object), the poller (LonWorksScan.cpp) and
// the host commands (LonWorksCommands.cpp). Only the link file sees the interface object; the
// rest works on point addresses and values.
//
// Waits. Every network call waits on the clock with events handled, so host calls arrive
// meanwhile: a points list may be rebuilt, a client may leave, the window may be released. Code
// after a network call therefore never uses an index or a reference into the point table taken
// before it: it finds the point again by its key, and gives up when the window was released
// or the points list was rebuilt meanwhile.
class TLonWorksForm : public TSiteForm {
    Q_OBJECT
public:
    // `library`: the interface library to use; the one bound for the process when not given.
    TLonWorksForm(const DriverProfile& profile, TMainForm* mainForm, QWidget* parent = nullptr,
                  std::shared_ptr<lonworks::TLdvLibrary> library = {});
    ~TLonWorksForm() override;

    void Shutdown() override;
    void ClosePort() override;
    void SetPendingOperation(int code) override;

    bool IsOnline() const { return Connected && !Site.OfflineMode && LinkUsable(); }
    bool InterfaceOpen() const;
    // The interface: "socket <path>" for a local socket, the device node for a character
    // device, the library's own name of the device otherwise.
    QString LinkName() const override;

    // One network-variable value of the current polling pass (at most 228 bytes).
    using TPointIndexData = QByteArray;

    QString DeviceFullName;
    QString LibraryVersion;
    // Local time minus the time SITETIME answered, in milliseconds.
    qint64 PanelTimeOffsetMs = 0;
    QHash<QString, TPointIndexData> VariableCache;
    // The poller: 0 a pass starts at the next step, 1 visiting points, 901 pausing for
    // ScanCooldown ticks.
    int ScanState = 0;
    int ScanIndex = -1;
    int ScanCooldown = 0;
    QString CurrentVariableKey;
    // The address of the point being fetched; the point is found again by it after the fetch.
    QString CurrentPointKey;

    // Fetches and complete passes of the poller, and how long the last pass took on the clock
    // from its first visit to its end (for the tests, the benchmarks and the log).
    long PollFetches = 0;
    long PollPasses = 0;
    qint64 LastPassMs = 0;
    // The poller's fetch is waiting for its answer now.
    bool PollFetchRunning() const { return pollFetching_; }

    // Stores a value text for the point with that address (ON/OFF become TRUE/FALSE); ignored
    // while the points list is being rebuilt.
    void StorePointValue(const QString& address, const QString& text);

    // --- Calls that reach the interface (LonWorksLink.cpp) ----------------------------------
    // Each answers the interface's result code (0 = success).
    int netFetch(int domain, int subnet, int node, int index, QByteArray& value);
    int netUpdate(int domain, int subnet, int node, int index, const QByteArray& value);
    // The nodes of domain 0 then 1, as (domain, subnet, node), in the order found.
    QList<std::array<int, 3>> netDiscover();
    // The variable entries of one node's self-documentation; false (and none) when the read
    // failed.
    bool netReadNodeVariables(int domain, int subnet, int node, QStringList& entries);
    QByteArray netReadFile(int domain, int subnet, int node, int fileIndex, int requestVariable);
    // The 17 status lines after the first seven (identifiers, model, domains).
    QStringList netStatusLines() const;

protected:
    bool OpenDirect() override;
    bool OpenModem() override;
    bool OpenTapi() override;
    bool IsPortOpen() const override;
    void ClosePortNow() override;
    void DisconnectStep() override;
    bool CanReopenLink() const override;
    bool ReopenLink(QString& why) override;
    void TickCountdowns() override;
    void UpdateCaption() override;
    bool ReadyForCommand() override;

    bool DriverSubCommand(const QString& name) override;
    bool SendCommand() override;
    bool BackupRestore(const QString& name) override;

    void PollerReset() override;
    void PollerStep() override;
    void PollerContinue() override;

private:
    // The host commands the window offers (LonWorksCommands.cpp).
    void setUpCommands();
    // The connection sequence; true when the interface opened.
    bool connectInterface();
    // Opens the site's interface and sets up its domains; 0 or the library's error number.
    int openInterface();
    bool interrupted() const;
    // An interface that failed under the open site is a lost link.
    void checkInterface();
    // Counts the interface's frames and transactions into the window's diagnostics.
    void hookInterface();

    // Poller (LonWorksScan.cpp).
    // Whether the poller may step now (online, not connecting, no fetch of its own waiting);
    // takes a rebuilt points list first.
    bool scanPrologue();
    // Runs the pass on by one fetch (or to its end when every point is served).
    void advancePass();
    void endPass();
    void scanRebuild();
    // Serves points from the pass's cache up to the next one whose variable must be fetched
    // (true, CurrentPointKey and CurrentVariableKey set); false when the pass is complete.
    bool scanVisit();
    void scanFetch();
    void decodeInto(const QString& address, const QByteArray& bytes);
    void clearFresh();

    // Commands (LonWorksCommands.cpp).
    void commandSiteTime();
    void commandSiteStatus();
    void commandPointVerify();
    void commandPointModify();
    void commandPointGetDisabled();
    void commandPointGetValue();
    void commandNotSupported();
    void commandGetTrendData();
    bool discover();
    bool getFile();

    std::unique_ptr<lonworks::TniNetworkInterface> interface_;
    // The rebuild counter: bumped by every rebuild step, so code after a wait notices one.
    unsigned rebuilds_ = 0;
    // The connection sequence is waiting: the poller holds.
    bool connecting_ = false;
    // The poller's fetch is on the stack (it waits with events handled).
    bool pollFetching_ = false;
    // A points list came while the poller's fetch waited.
    bool rebuiltDuringFetch_ = false;
    // When the running pass began on the clock; -1 before its first visit.
    qint64 passStartMs_ = -1;
};

} // namespace vnt
