#pragma once

#include "DriverProfile.h"
#include "PointStrings.h"
#include "SiteWindowContract.h"
#include "TypeSite.h"

#include <QStringList>
#include <QVariant>

namespace vnt {

// The automation object: one per host-side client of a site. It keeps its own site record and
// points list, finds or creates the site window through the main window, attaches itself as a
// client and turns each host call into a call of the site-window contract. The work itself is
// done by the site window from its process tick; the host polls COMMAND=COMMANDSTATUS.
//
// Plain C++: the D-Bus adaptor serves it to out-of-process hosts, and a driver may create it
// in-process as well. No failure leaves an operation as an error: each answers false or
// COMMANDSTATUS=FALSE.
class TVntDeviceDriver {
public:
    TVntDeviceDriver(const DriverProfile& profile, IDriverHost& host);
    // Destruction is the host's final release: detaches from the site window.
    ~TVntDeviceDriver();
    TVntDeviceDriver(const TVntDeviceDriver&) = delete;
    TVntDeviceDriver& operator=(const TVntDeviceDriver&) = delete;

    // The five operations of the automation interface, in their slot order.
    bool OpenSite(const QVariant& params);
    bool CloseSite(const QVariant& params);
    bool SetOptions(const QVariant& params);
    QVariant ExecuteCommand(const QVariant& params);
    QVariant SendPointsList(const QVariant& params);

    // An OpenSite whose parameter list was refused before it reached the object (past the
    // bounds of one list): answers false and keeps the reason as an OpenSite refusal of its own.
    bool RefuseOpenSite(const QString& reason);
    // Why the last OpenSite of this object was refused; empty once one has found a site window.
    // While the object has no site window, COMMANDSTATUS answers FALSE with it as COMMANDERROR.
    const QString& OpenError() const { return openError_; }

    ISiteWindow* SiteWindow() const { return siteWindow_; }
    const TSite& Site() const { return site_; }
    bool VersionAccepted() const { return versionAccepted_; }
    // The point strings last sent with SendPointsList; the site window reads and refills it.
    TPointStrings& PointsList() { return pointsList_; }
    const TPointStrings& PointsList() const { return pointsList_; }

    // Called by a site window that is destroyed while this client is still attached.
    void SiteWindowGone(ISiteWindow* window);

    const DriverProfile& profile() const { return profile_; }

    // Longest DESCRIPTION taken, in UTF-8 bytes: it names a window and a folder.
    static constexpr int kMaxDescriptionBytes = 255;

private:
    void readOpenSiteKeys(const QVariant& params);
    // The reason an Andover site cannot be kept in its folder, or empty when it can.
    QString andoverSiteFolderRefusal() const;
    bool openAndoverSiteFile();
    // Logs the refusal, keeps it for the host and answers false.
    bool refuseOpen(const QString& reason);
    QVariant executeCommand(const QVariant& params);
    // Takes back what this client added to its site window's counts and leaves the window.
    void detachFromSiteWindow();
    // Takes back the counts only (the window stays attached).
    void undoWindowCounts();

    const DriverProfile& profile_;
    IDriverHost& host_;
    ISiteWindow* siteWindow_ = nullptr;
    // What finding the window added for this client: its remote-client and alarm-polling counts.
    bool countedRemote_ = false;
    bool countedAlarmPolling_ = false;
    TSite site_;
    bool versionAccepted_ = false;
    TPointStrings pointsList_;
    QString openError_;
};

// Result-list shapes.
QVariant ShortReply(const QString& status, const QString& error = {});
QVariant ExceptionReply(bool success);
// The exception-shape reply to a parameter list refused before it reached the object:
// COMMANDSTATUS=FALSE and COMMANDERROR with why.
QVariant RefusedListReply(const QString& error);
QVariant SuccessReply(const QString& command, const QString& error, const QVariant& resultData);

} // namespace vnt
