#pragma once

#include "Clock.h"
#include "DriverProfile.h"
#include "SiteWindowContract.h"
#include "Snapshot.h"

#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QPointer>
#include <array>
#include <functional>

class QLabel;
class QMdiArea;
class QMdiSubWindow;

namespace vnt {

class TSiteForm;
class TMainForm;

// Creates the site window that serves a site's panel type, or nullptr when the driver has no
// window class for it.
using SiteWindowFactory = std::function<TSiteForm*(const TSite& site, TMainForm& mainForm)>;

// Where a driver keeps the traces of its links, and how many and how large: [Diagnostics] of
// Options.Ini, read whenever a trace starts.
struct TTraceSettings {
    qint64 maxBytes = 16LL * 1024 * 1024; // TraceMaxMB=, 1 to 1024 (16)
    int files = 20;                       // TraceFiles=, trace files kept in the folder (20)
};

// The driver's main window: a multiple-document frame, hidden until a host asks for it, whose
// children are the site windows. It owns the site registry and drives every site window with
// the 100 ms process timer, and it runs the delay timer of the framework wait.
//
// It is also where the diagnostics of the driver's sites are read: a snapshot of each open site,
// and the traces of their links, written into the trace folder (ExePath() + "Traces/") as
// <site>-<yyyyMMdd-HHmmss>.pcap (UTC), at most [Diagnostics] TraceFiles= of them kept.
class TMainForm : public QMainWindow, public IDriverHost, public IDiagnosticsSource {
    Q_OBJECT

public:
    TMainForm(const DriverProfile& profile, SiteWindowFactory factory);
    ~TMainForm() override;

    // IDriverHost
    ISiteWindow* FindOrCreateSiteWindow(const TSite& site) override;
    int FirstFreeServerIndex() const override;
    bool isMainWindowVisible() const override;
    void setMainWindowVisible(bool visible) override;
    void addToSiteDatabase(const TSite& site) override;

    // IDiagnosticsSource
    QList<TSiteSnapshot> siteSnapshots(const QString& site, bool withPoints) const override;
    bool startTrace(const QString& site, QString* result) override;
    bool stopTrace(const QString& site, QString* result) override;

    // The folder of the driver's traces: ExePath() + "Traces/".
    static QString TraceFolder();
    // [Diagnostics] of Options.Ini in the program folder, bounded.
    static TTraceSettings ReadTraceSettings();
    // The file name of a trace of `site` started at `wallMs`: the site's name reduced to
    // [A-Za-z0-9._-] (others '_', no leading '.', at most 64 characters) and the UTC time.
    static QString TraceFileName(const QString& site, qint64 wallMs);

    // Called by a site window's destructor.
    void RemoveSiteWindow(TSiteForm* window);
    QList<TSiteForm*> siteWindows() const;
    TSiteForm* siteWindow(const QString& description) const;
    // The site window the operator works in (the active child), or nullptr.
    TSiteForm* activeSiteWindow() const;
    // The frame's child area (arranging the site windows).
    QMdiArea* mdiArea() const { return mdi_; }

    // One pass of the process timer: every site window's ProcessTick, the timer held off meanwhile.
    void processTimerTick();
    // True while the process timer's pass runs (including the waits inside it).
    bool inTick() const { return inTick_; }

    // Server slots (32). A slot is free when empty.
    void setServerSlot(int index, bool taken);

    // Shows an operator message without blocking a test run (message box on screen).
    void showMessage(const QString& text);

    // Number of live automation objects; the close question is asked while it is above zero.
    std::function<int()> liveObjectCount;
    // Asks the close question; replaceable for tests. Answers true for Yes.
    std::function<bool()> confirmClose;
    // Receives site records the Andover driver creates on its first OpenSite.
    std::function<void(const TSite&)> siteDatabaseAdd;

    const DriverProfile& profile() const { return profile_; }
    QString connectionsPanelText() const;

    // The size the frame opens with.
    QSize defaultSize() const;
    // Grows a site window to what its contents want (within the area) and keeps it inside.
    void fitSubWindow(QMdiSubWindow* sub);
    // The frame's caption with `active` as the active site window.
    QString captionFor(const QMdiSubWindow* active) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateConnectionsPanel();
    void updateCaption();
    bool askCloseQuestion();

    const DriverProfile& profile_;
    SiteWindowFactory factory_;
    QMdiArea* mdi_ = nullptr;
    QList<QPair<QString, QPointer<TSiteForm>>> SiteRegistry;
    std::array<bool, 32> serverSlots_{};
    Timer ProcessTimer;
    bool inTick_ = false;
    bool settingCaption_ = false;
    QLabel* messagePanel_ = nullptr;
    QLabel* connectionsPanel_ = nullptr;
};

} // namespace vnt
