#pragma once

#include "SiteWindowContract.h"

#include <QStringList>

namespace vnt::test {

// A site window that opens every site at once and runs no command: for tests of what happens
// around a window (the automation object, the bus server), not in it.
class OpenSiteWindow : public ISiteWindow {
public:
    bool ReceivePointsList(TVntDeviceDriver*, const QVariant&) override { return true; }
    bool StartCommand(TVntDeviceDriver*, int, const QVariant&) override { return false; }
    void ClearCommand(TVntDeviceDriver*) override {}
    int GetCommandState(TVntDeviceDriver*) override { return 0; }
    bool OpenForClient(TVntDeviceDriver*) override { return true; }
    bool CloseForClient(TVntDeviceDriver*) override { return true; }
    void AttachClient(TVntDeviceDriver*, const QString& description) override {
        attached.append(description);
    }
    void DetachClient(TVntDeviceDriver*) override {}
    Holder commandOwner() const override { return nullptr; }
    bool locked() const override { return false; }
    Holder lockOwner() const override { return nullptr; }
    QString lockReason() const override { return {}; }
    QString statusText() const override { return {}; }
    QString errorText() const override { return {}; }
    QString errorTextFor(Holder) const override { return {}; }
    QVariant resultData() const override { return {}; }
    bool busy() const override { return false; }
    bool blockChecked() const override { return false; }
    void changeRemoteClientCount(int) override {}
    void changeAlarmPollingCount(int) override {}

    QStringList attached; // the description of every client attached
};

} // namespace vnt::test
