#include "DriverMain.h"
#include "ILCFrm.h"
#include "MainForm.h"

// The lighting driver: one TILCForm per site.
int main(int argc, char** argv) {
    return vnt::RunDriver(
        vnt::DriverKind::Lighting,
        [](const vnt::TSite&, vnt::TMainForm& mainForm) {
            return new vnt::TILCForm(mainForm.profile(), &mainForm);
        },
        argc, argv);
}
