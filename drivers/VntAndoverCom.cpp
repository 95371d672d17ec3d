#include "DriverMain.h"
#include "SiteForm.h"

// Until its own site window exists, the driver serves the framework's base window.
int main(int argc, char** argv) {
    return vnt::RunDriver(
        vnt::DriverKind::Andover,
        [](const vnt::TSite&, vnt::TMainForm& mainForm) {
            return new vnt::TSiteForm(mainForm.profile(), &mainForm);
        },
        argc, argv);
}
