#include "AC256Frm.h"
#include "DriverMain.h"
#include "InfinityFrm.h"
#include "Logging.h"

// The Andover driver: the panel type of the site picks the window, Infinity and Continuum panels
// or AC256 and AC8 panels; any other type creates no window and the open fails.
int main(int argc, char** argv) {
    return vnt::RunDriver(
        vnt::DriverKind::Andover,
        [](const vnt::TSite& site, vnt::TMainForm& mainForm) -> vnt::TSiteForm* {
            switch (site.PanelTypeIndex) {
            case 0: // Andover Infinity
            case 1: // Andover Continuum
                return new vnt::TInfinityForm(mainForm.profile(), &mainForm);
            case 2: // Andover AC256
            case 3: // Andover AC8
                return new vnt::TAC256Form(mainForm.profile(), &mainForm);
            default:
                qCWarning(lcAndover).noquote() << site.Description << "- panel type"
                                               << site.PanelType << "is not served by this driver";
                return nullptr;
            }
        },
        argc, argv);
}
