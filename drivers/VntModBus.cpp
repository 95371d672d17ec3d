#include "ComportMap.h"
#include "DriverMain.h"
#include "MainForm.h"
#include "ModBusFrm.h"
#include "SystemMain.h"

// The Modbus driver: one TModBusForm per site. The COM numbers of a new site map to devices
// through [Ports] of Options.Ini as it stands when the site window is made.
int main(int argc, char** argv) {
    return vnt::RunDriver(
        vnt::DriverKind::ModBus,
        [](const vnt::TSite&, vnt::TMainForm& mainForm) {
            vnt::LoadComportMapFromOptions(vnt::ExePath());
            return new vnt::TModBusForm(mainForm.profile(), &mainForm);
        },
        argc, argv);
}
