#include "DriverMain.h"
#include "MainForm.h"
#include "ModBusFrm.h"

// The Modbus driver: one TModBusForm per site.
int main(int argc, char** argv) {
    return vnt::RunDriver(
        vnt::DriverKind::ModBus,
        [](const vnt::TSite&, vnt::TMainForm& mainForm) {
            return new vnt::TModBusForm(mainForm.profile(), &mainForm);
        },
        argc, argv);
}
