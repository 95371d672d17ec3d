#pragma once

#include "TelnetServer.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

namespace vnt {
class TAndoverForm;
class TMainForm;
} // namespace vnt

namespace vnt::andover {

// What the telnet server can reach in the Andover driver's main window: the serial ports
// 0..7 that are free for the local pass-through, and the Andover site windows linked on a serial
// port. A window gets its id the first time the server sees it (kept on the window, never
// reused); every call looks the window up again, so a window released meanwhile is not found.
class TAndoverTelnetTargets final : public QObject, public ITelnetTargets {
    Q_OBJECT
public:
    explicit TAndoverTelnetTargets(TMainForm& mainForm, QObject* parent = nullptr);
    ~TAndoverTelnetTargets() override;

    bool ComportFree(int comNumber) override;
    std::optional<TTelnetSite> SiteOnComport(int comNumber) override;
    std::optional<TTelnetSite> FindSite(quint64 id) override;
    qint64 WriteToSite(quint64 id, const QByteArray& bytes) override;
    void SetSiteMirror(quint64 id, bool on) override;
    std::unique_ptr<TComPort> OpenLocalPort(int comNumber, int baud, QString* why) override;

    // The window's id, given on first use.
    quint64 IdOf(TAndoverForm& window);
    // The window's id, 0 when the server never saw it.
    static quint64 KnownIdOf(const TAndoverForm& window);
    // Called with a site's id when the port of a mirrored window has room again (queued).
    std::function<void(quint64 id)> outputReady;
    // Whether serial port n can be opened now; TComPort::ComportAvailable unless replaced (tests).
    std::function<bool(int comNumber)> comportAvailable;
    // Opens the local pass-through port; OpenLocalComPort unless replaced (tests).
    std::function<std::unique_ptr<TComPort>(int comNumber, int baud, QString* why)> openLocal;

private:
    TAndoverForm* windowOf(quint64 id) const;
    static TTelnetSite siteOf(TAndoverForm& window, quint64 id);

    TMainForm& mainForm_;
    quint64 nextId_ = 1;
    // The watch on the port of the window whose mirror is on.
    QHash<quint64, QList<QMetaObject::Connection>> watches_;
};

} // namespace vnt::andover
