#pragma once

#include <QString>
#include <QVariant>

class QObject;

namespace vnt {

class TSite;
class TVntDeviceDriver;

// Who holds a site window's command or lock: one of its clients, or the window itself (the
// Block check box). Compared by identity only.
using Holder = const void*;

// What the automation object needs of a site window: the eight contract operations, in their
// order, and the shared state it reads. Every driver's site window implements it through the
// framework's site-window base.
class ISiteWindow {
public:
    virtual ~ISiteWindow() = default;

    virtual bool ReceivePointsList(TVntDeviceDriver* client, const QVariant& params) = 0;
    virtual bool StartCommand(TVntDeviceDriver* client, int code, const QVariant& params) = 0;
    virtual void ClearCommand(TVntDeviceDriver* client) = 0;
    virtual int GetCommandState(TVntDeviceDriver* client) = 0;
    virtual bool OpenForClient(TVntDeviceDriver* client) = 0;
    virtual bool CloseForClient(TVntDeviceDriver* client) = 0;
    virtual void AttachClient(TVntDeviceDriver* client, const QString& description) = 0;
    virtual void DetachClient(TVntDeviceDriver* client) = 0;

    // Shared state read by the automation object.
    virtual Holder commandOwner() const = 0;
    virtual bool locked() const = 0;
    virtual Holder lockOwner() const = 0;
    virtual QString lockReason() const = 0;
    virtual QString statusText() const = 0;
    virtual QString errorText() const = 0;
    // The error text when it was left by an operation of `client`; empty otherwise, so that no
    // client is answered with another client's failure.
    virtual QString errorTextFor(Holder client) const = 0;
    virtual QVariant resultData() const = 0;
    virtual bool busy() const = 0;
    virtual bool blockChecked() const = 0;
    virtual void changeRemoteClientCount(int delta) = 0;
    virtual void changeAlarmPollingCount(int delta) = 0;
};

// What the automation object needs of the main window.
class IDriverHost {
public:
    virtual ~IDriverHost() = default;

    // The site window serving the site's description, created on first use; none when the
    // driver has no window class for the site's panel type.
    virtual ISiteWindow* FindOrCreateSiteWindow(const TSite& site) = 0;
    // Lowest free server slot of 32, or -1.
    virtual int FirstFreeServerIndex() const = 0;
    virtual bool isMainWindowVisible() const = 0;
    // Shows (restored and in front) or hides the main window.
    virtual void setMainWindowVisible(bool visible) = 0;
    // A site the Andover driver created on its first OpenSite joins the site database.
    virtual void addToSiteDatabase(const TSite& site) = 0;
};

} // namespace vnt
