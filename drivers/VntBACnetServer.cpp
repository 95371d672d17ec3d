#include "BACnetFrm.h"
#include "DriverMain.h"
#include "MainForm.h"

// The BACnet driver: one TBACnetForm per site, whatever its panel type.
int main(int argc, char** argv) {
    return vnt::RunDriver(
        vnt::DriverKind::BACnet,
        [](const vnt::TSite&, vnt::TMainForm& mainForm) {
            return new vnt::TBACnetForm(mainForm.profile(), &mainForm);
        },
        argc, argv);
}
