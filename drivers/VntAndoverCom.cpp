#include "AC256Frm.h"
#include "AndoverOperator.h"
#include "DriverMain.h"
#include "InfinityFrm.h"
#include "Logging.h"

// The Andover driver: the panel type of the site picks the window, Infinity and Continuum panels
// or AC256 and AC8 panels; any other type creates no window and the open fails. The main window
// also carries the operator's terminal program: site list, connections, options, macros.
int main(int argc, char** argv) {
    // Shared by the operator's part of the main window and every site window; outlives both.
    vnt::andover::TOperatorSettings settings;
    return vnt::RunDriver(
        vnt::DriverKind::Andover,
        [&settings](const vnt::TSite& site, vnt::TMainForm& mainForm) -> vnt::TSiteForm* {
            vnt::TAndoverForm* window = nullptr;
            switch (site.PanelTypeIndex) {
            case 0: // Andover Infinity
            case 1: // Andover Continuum
                window = new vnt::TInfinityForm(mainForm.profile(), &mainForm);
                break;
            case 2: // Andover AC256
            case 3: // Andover AC8
                window = new vnt::TAC256Form(mainForm.profile(), &mainForm);
                break;
            default:
                qCWarning(lcAndover).noquote() << site.Description << "- panel type"
                                               << site.PanelType << "is not served by this driver";
                return nullptr;
            }
            window->SetOperatorSettings(&settings);
            return window;
        },
        argc, argv,
        [&settings](vnt::TMainForm& mainForm, vnt::TSiteDatabase& sites) -> std::unique_ptr<QObject> {
            return std::make_unique<vnt::andover::TAndoverOperator>(mainForm, sites, settings);
        });
}
