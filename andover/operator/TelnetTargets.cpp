/*
 * Answers the telnet server's questions about the main window: which serial ports are free, which
 * Andover site window is linked on a given serial port, and it writes to or mirrors a site by id.
 * Ids are stored as a dynamic property on the window and handed out from a counter that starts at
 * 1, so 0 means the window was never seen. Every id-based call scans the main window's site
 * windows again through windowOf and skips released ones, so a stale id simply finds no window.
 * Mirroring keeps per-id signal connections in watches_; SetSiteMirror replaces them on each call
 * and the destructor drops those still held.
 */
#include "TelnetTargets.h"

#include "AndoverFrm.h"
#include "ComPort.h"
#include "MainForm.h"

#include <QVariant>

namespace vnt::andover {

namespace {

// The id is a property of the window itself: a new window never inherits it, even at the
// address of a freed one.
constexpr const char* kIdProperty = "vntTelnetSiteId";

} // namespace

TAndoverTelnetTargets::TAndoverTelnetTargets(TMainForm& mainForm, QObject* parent)
    : QObject(parent), mainForm_(mainForm) {
    // Both hooks default to the real port calls and may be replaced after construction;
    // ComportFree and OpenLocalPort check whether they are empty before calling them.
    comportAvailable = [](int n) { return TComPort::ComportAvailable(n); };
    openLocal = [](int n, int baud, QString* why) { return OpenLocalComPort(n, baud, why); };
}

TAndoverTelnetTargets::~TAndoverTelnetTargets() {
    // Drops every port connection still recorded for a mirrored site.
    for (const auto& list : std::as_const(watches_)) {
        for (const auto& c : list) {
            disconnect(c);
        }
    }
}

quint64 TAndoverTelnetTargets::KnownIdOf(const TAndoverForm& window) {
    // A window without the property gives an invalid QVariant, which converts to 0.
    return window.property(kIdProperty).toULongLong();
}

quint64 TAndoverTelnetTargets::IdOf(TAndoverForm& window) {
    quint64 id = KnownIdOf(window);
    // On first sight the counter gives 1, 2, 3 and so on; it only goes up, so an id is not handed
    // out twice while this object lives.
    if (id == 0) {
        id = nextId_++;
        window.setProperty(kIdProperty, QVariant::fromValue(id));
    }
    return id;
}

TAndoverForm* TAndoverTelnetTargets::windowOf(quint64 id) const {
    // 0 is the "never seen" value, so no window can match it.
    if (id == 0) {
        return nullptr;
    }
    for (TSiteForm* w : mainForm_.siteWindows()) {
        auto* window = qobject_cast<TAndoverForm*>(w);
        // A released window is skipped even when it still carries the id, so the id of a window
        // being torn down resolves to nothing.
        if (window != nullptr && !window->isReleased() && KnownIdOf(*window) == id) {
            return window;
        }
    }
    return nullptr;
}

TTelnetSite TAndoverTelnetTargets::siteOf(TAndoverForm& window, quint64 id) {
    TTelnetSite site;
    site.Id = id;
    site.Caption = window.windowTitle();
    // A window without a port leaves ComNumber and Baud at TTelnetSite's defaults.
    if (const TComPort* port = window.port()) {
        site.ComNumber = port->comNumber();
        site.Baud = port->baudRate();
    }
    return site;
}

bool TAndoverTelnetTargets::ComportFree(int comNumber) {
    // An empty hook reads as "not free" and is not called.
    return comportAvailable && comportAvailable(comNumber);
}

std::optional<TTelnetSite> TAndoverTelnetTargets::SiteOnComport(int comNumber) {
    for (TSiteForm* w : mainForm_.siteWindows()) {
        auto* window = qobject_cast<TAndoverForm*>(w);
        if (window == nullptr || window->isReleased()) {
            continue;
        }
        const TComPort* port = window->port();
        // Only an open port on the serial device layer counts, and the first match wins; IdOf
        // gives the window an id here if it had none.
        if (port != nullptr && port->isOpen() && port->deviceLayer() == TDeviceLayer::Serial &&
            port->comNumber() == comNumber) {
            return siteOf(*window, IdOf(*window));
        }
    }
    return std::nullopt;
}

std::optional<TTelnetSite> TAndoverTelnetTargets::FindSite(quint64 id) {
    if (TAndoverForm* window = windowOf(id)) {
        return siteOf(*window, id);
    }
    return std::nullopt;
}

qint64 TAndoverTelnetTargets::WriteToSite(quint64 id, const QByteArray& bytes) {
    TAndoverForm* window = windowOf(id);
    // -1 means there is no such window or it has no port; the 0 below means "try again later".
    if (window == nullptr || window->port() == nullptr) {
        return -1;
    }
    TComPort* port = window->port();
    if (!port->isOpen() || !port->outputHasRoom()) {
        // The link is down for now (it may come back) or full: the bytes wait.
        return 0;
    }
    return window->WriteToLink(bytes);
}

void TAndoverTelnetTargets::SetSiteMirror(quint64 id, bool on) {
    // take() removes the old watch first, so switching on twice leaves a single pair of
    // connections, and switching off or finding no window leaves none.
    for (const auto& c : watches_.take(id)) {
        disconnect(c);
    }
    TAndoverForm* window = windowOf(id);
    if (window == nullptr) {
        return;
    }
    // The flag is set even when the window has no port to watch.
    window->TelnetMirror = on;
    TComPort* port = window->port();
    if (!on || port == nullptr) {
        return;
    }
    // The lambda captures only the id; outputReady is checked when the lambda runs, so it may be
    // set or cleared at any time.
    const auto ready = [this, id] {
        if (outputReady) {
            outputReady(id);
        }
    };
    // Queued, so outputReady runs later from the event loop rather than inside the port's own
    // signal emission.
    watches_[id] = {connect(port, &TComPort::dataSent, this, ready, Qt::QueuedConnection),
                    connect(port, &TComPort::outputDrained, this, ready, Qt::QueuedConnection)};
}

std::unique_ptr<TComPort> TAndoverTelnetTargets::OpenLocalPort(int comNumber, int baud,
                                                               QString* why) {
    // With no hook the reason is written through why, so why must not be null here.
    if (!openLocal) {
        *why = QStringLiteral("no local ports");
        return nullptr;
    }
    return openLocal(comNumber, baud, why);
}

} // namespace vnt::andover
