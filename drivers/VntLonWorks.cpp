#include "DriverMain.h"
#include "LdvLibrary.h"
#include "LonWorksFrm.h"
#include "MainForm.h"
#include "SystemMain.h"

// The LonWorks driver: one TLonWorksForm per site, all on the interface library that the
// program folder's Options.Ini names (bound when the first site window is made, once the
// program folder is known).
int main(int argc, char** argv) {
    return vnt::RunDriver(
        vnt::DriverKind::LonWorks,
        [](const vnt::TSite&, vnt::TMainForm& mainForm) {
            static const bool bound = [] {
                vnt::lonworks::LoadLdvLibraryFromOptions(vnt::ExePath());
                return true;
            }();
            (void)bound;
            return new vnt::TLonWorksForm(mainForm.profile(), &mainForm);
        },
        argc, argv);
}
