#pragma once

#include "SiteDatabase.h"
#include "TypeSite.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vnt::andover {

// The operator's site database without any window: the rows of the site list, the panel types
// offered for a new site, the checks of the site editor, and the file work behind New, Edit and
// Delete (the site folders Sites/[Description]/ below the program folder).
//
// Site folders and the case of their names. The folder of a site is Sites/[Description]/. On
// Linux two folders may differ only in case, but for the operator two descriptions that differ
// only in case are one site: the list refuses a second one, a new site is refused while any
// folder of that name (ignoring case) exists, and a case-only rename is allowed. The existing
// folder of a record is found (FindSiteFolder) as follows:
//  1. Sites/[Description] when it is a folder, spelled exactly as the record;
//  2. else among the folders whose name equals [Description] ignoring case, the one whose
//     SiteData.Dat holds exactly this description (that is the folder the list was loaded
//     from); none when no such folder or more than one exists.
// Nothing is ever written to a folder that was not found this way or made for the record, so a
// site never saves over another site's folder.

namespace text {

inline const QString DeviceTypeAndover = QStringLiteral("Andover Controls");
inline const QString ConnectionDirect = QStringLiteral("Direct");
inline const QString ConnectionModem = QStringLiteral("Modem");
inline const QString ConnectionTelnet = QStringLiteral("Telnet");

inline const QString DescriptionEmpty =
    QStringLiteral("The Description must be at least 1 character");
inline const QString DescriptionForbidden =
    QStringLiteral("Descriptions may not contain \\ / : * ? \" < > [ ] or |");
inline const QString DescriptionTooLong =
    QStringLiteral("The Description may not be longer than 64 characters");
inline const QString DescriptionNotAFolderName =
    QStringLiteral("The Description may not be \".\" or \"..\" or contain control characters");
inline const QString EntryExists = QStringLiteral("An entry with that name already exists.");
inline const QString UsernameRequired = QStringLiteral("A Username is required.");
inline const QString PasswordRequired = QStringLiteral("A Password is required.");
inline const QString PhoneNumberRequired =
    QStringLiteral("A Phone Number is required for a modem connection.");

inline const QString DeleteQuestionFormat = QStringLiteral("Delete: %1\rAre you sure?");
inline const QString DeleteNotice =
    QStringLiteral("A \"~\" has been added to the folder name of the deleted entry.\r"
                   "It may be removed manually to restore the entry.\r"
                   "No data files have been changed or erased.");
inline const QString DeleteFailed =
    QStringLiteral("Path or folder name error.\rA deleted entry with that name may already "
                   "exist.\rDelete the old folder or rename this entry before deleting it.");
// %1: the new folder path.
inline const QString RenameTargetExists =
    QStringLiteral("Could not change the Description of this entry.\rThe path %1 already exists.");
// %1: the old folder path.
inline const QString RenameFailed =
    QStringLiteral("Could not change the Description of this entry.\rThe folder %1 could not be "
                   "renamed.");
// %1: the folder path.
inline const QString CreateFailed = QStringLiteral("Could not create the site folder %1.");
inline const QString SaveFailed = QStringLiteral("Could not save the site file %1.");

} // namespace text

// Panel types offered for a new site; the index is the record's PanelTypeIndex.
inline constexpr int kPanelTypeCount = 4;
// "Andover Infinity" .. "Andover AC8"; empty outside 0..3.
// Whether a description holds a character a folder or file name may not hold (\ / : * ? " < > [ ] |).
bool HasForbiddenDescriptionChar(const QString& description);

QString PanelTypeName(int index);
// "Infinity" .. "AC8"; empty outside 0..3.
QString PanelTypeIdOf(int index);
// The four names in index order, as the panel type pick offers them.
QStringList PanelTypeNames();

// A new site of that panel type as the editor starts it: direct connection on COM1 at 9600 baud,
// telnet port 23, logoff on disconnect and automatic logon set, device type "Andover Controls".
TSite NewSiteRecord(int panelTypeIndex);

// One row of the site list.
struct TSiteRow {
    QString Description;
    QString Type;       // PanelTypeID
    QString Connection; // "Direct", "Modem" or "Telnet"
    QString Comport;    // "COM3"; "(COM3)" for telnet; "-" when not 1..8
    QString Baud;       // "9600"; "(9600)" for telnet

    bool operator==(const TSiteRow&) const = default;
};

// A site is a telnet site when its Telnet flag is set, whatever DirectConnect holds.
TSiteRow SiteRow(const TSite& site);
std::vector<TSiteRow> SiteRows(const TSiteDatabase& sites);

// The editor's values, one per control.
enum class TConnectionKind { Direct, Modem, Telnet };

struct TSiteEditValues {
    QString Description;
    QString Username;
    QString Password;
    TConnectionKind Connection = TConnectionKind::Direct;
    QString TelnetAdd;
    QString TelnetPort;
    QString TelnetPass;
    int Comport = 0;  // 1..8, 0 when none is chosen
    int BaudRate = 0; // 0 when none is chosen
    QString PhoneNumber;
    QString ModemInit;
    QString ConnectString;
    QString DisconnectString;
    QString PostLogonString;
    QString PreLogoffString;
    bool LogoffOnDisc = false;
    bool AutoLogon = false;

    bool operator==(const TSiteEditValues&) const = default;
};

// The editor's values of a record, and the editor's values written into a record. Only the
// editor's own fields are touched: keyboard macros, panel type, device type and the rest stay.
TSiteEditValues EditValuesOf(const TSite& site);
void ApplyEditValues(const TSiteEditValues& values, TSite& site);

// Longest description the editor takes, in characters.
inline constexpr int kMaxDescriptionLength = 64;

enum class TEditControl { None, Description, Username, Password, PhoneNumber };

// The first failing check of the editor: the control to focus and the error to show.
struct TEditCheck {
    TEditControl Control = TEditControl::None;
    QString Error;

    bool Ok() const { return Control == TEditControl::None; }
    bool operator==(const TEditCheck&) const = default;
};

// The editor's OK checks in their order: empty description, forbidden characters, too long, not
// usable as a folder name, the name of another site in the list (only when it differs from
// startDescription ignoring case), empty user name, empty password, a modem connection without
// phone number.
TEditCheck CheckSiteEdit(const TSiteEditValues& values, const QString& startDescription,
                         const TSiteDatabase& sites);

// <exe path>Sites/
QString SitesFolder();
// The existing folder of a site (see above), as a path ending in '/'; none when not found.
std::optional<QString> FindSiteFolder(const QString& description);

// What an action of the site list did: Ok, or the error to show; Information is shown as well
// when set; Site is the list's record of the site afterwards (nullptr when it has none).
struct TSiteActionResult {
    bool Ok = false;
    QString Error;
    QString Information;
    TSite* Site = nullptr;
};

// New, Edit and Delete of the site list on the files and the list. One per program run (it
// remembers whether the delete notice was shown); the list it works on outlives it.
class TSiteDatabaseActions {
public:
    explicit TSiteDatabaseActions(TSiteDatabase& sites) : sites_(sites) {}

    // New: makes the folder, its subfolders and SiteData.Dat of the record and adds a copy to
    // the list. Refused when the list or the disk already holds that name (ignoring case);
    // nothing is added when the folder could not be made.
    TSiteActionResult CreateSite(const TSite& record);

    // Edit OK on the list's record `site` (which must be in the list) with checked values.
    // A changed description renames the folder first (a case-only change included); when the
    // rename fails the record keeps its old description and the other values are saved in the
    // old folder. The stored record is read back from the folder, the editor's fields changed
    // and saved, so what other parts of the program keep in the same record (the keyboard
    // macros) is not reverted; the list's record then equals the saved one. A folder that has
    // gone is made again. Site in the result is the record's place in the list afterwards
    // (pointers taken before may be stale).
    TSiteActionResult SaveEdit(TSite& site, const TSiteEditValues& values);

    // Delete: renames the folder Sites/[Name] to Sites/~[Name] (the folder's own name, whatever
    // its case; the name is looked up in the list ignoring case) and loads the list again (every
    // record pointer taken before is stale). Information holds the notice the first time in a
    // run; the error otherwise.
    TSiteActionResult DeleteSite(const QString& description);

    bool DeleteNoticeShown() const { return deleteNoticeShown_; }

private:
    // Moves the list's record to its place after its description changed.
    TSite* Resort(TSite* site);

    TSiteDatabase& sites_;
    bool deleteNoticeShown_ = false;
};

} // namespace vnt::andover
