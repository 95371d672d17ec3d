#include "SiteRecords.h"

#include "FileLib.h"
#include "SystemMain.h"

#include <QDir>
#include <QFileInfo>
#include <array>
#include <memory>

namespace vnt::andover {

namespace {

const std::array<const char*, kPanelTypeCount> kPanelTypes{
    "Andover Infinity", "Andover Continuum", "Andover AC256", "Andover AC8"};
const std::array<const char*, kPanelTypeCount> kPanelTypeIds{"Infinity", "Continuum", "AC256",
                                                             "AC8"};

const QString kSiteDataFile = QStringLiteral("SiteData.Dat");

QString folderName(const QString& description) {
    return QLatin1Char('[') + description + QLatin1Char(']');
}

// The folder path without its trailing '/', as rename and the messages want it.
QString trimmed(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
}

bool sameFolder(const QString& a, const QString& b) {
    const QString ca = QFileInfo(trimmed(a)).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(trimmed(b)).canonicalFilePath();
}

// Renames a folder; never over anything that exists at the new path.
bool renameFolder(const QString& from, const QString& to) {
    if (QFileInfo::exists(trimmed(to))) {
        return false;
    }
    return QDir().rename(trimmed(from), trimmed(to));
}

// A folder named [description] ignoring case that is not `own` (which may be empty).
std::optional<QString> otherFolderNamed(const QString& description, const QString& own) {
    QStringList folders;
    ListFiles(folders, SitesFolder() + QStringLiteral("[*"), QDir::Dirs);
    for (const QString& name : folders) {
        const QString path = SitesFolder() + name;
        if (name.compare(folderName(description), Qt::CaseInsensitive) == 0 &&
            (own.isEmpty() || !sameFolder(path, own))) {
            return path;
        }
    }
    return std::nullopt;
}

// Renames the folder of a site to the folder of the new description. A rename that changes
// only the case of the name goes through a temporary name, for file systems that ignore case.
// The path of the new folder, or none.
std::optional<QString> renameSiteFolder(const QString& from, const QString& description,
                                        QString& error) {
    const QString to = SitesFolder() + folderName(description);
    if (trimmed(from) == to) {
        return to + QLatin1Char('/');
    }
    // Another folder of that name in any case is another site's.
    if (const auto other = otherFolderNamed(description, from)) {
        error = text::RenameTargetExists.arg(*other);
        return std::nullopt;
    }
    if (QFileInfo::exists(to)) {
        if (!sameFolder(from, to)) {
            error = text::RenameTargetExists.arg(to);
            return std::nullopt;
        }
        // The same folder under another case: through a name no site list ever loads.
        QString temporary;
        for (int n = 0;; ++n) {
            temporary = SitesFolder() + QStringLiteral("~~renaming%1").arg(n);
            if (!QFileInfo::exists(temporary)) {
                break;
            }
        }
        if (!renameFolder(from, temporary)) {
            error = text::RenameFailed.arg(trimmed(from));
            return std::nullopt;
        }
        if (!QDir().rename(temporary, to)) {
            QDir().rename(temporary, trimmed(from));
            error = text::RenameFailed.arg(trimmed(from));
            return std::nullopt;
        }
        return to + QLatin1Char('/');
    }
    if (!renameFolder(from, to)) {
        error = text::RenameFailed.arg(trimmed(from));
        return std::nullopt;
    }
    return to + QLatin1Char('/');
}

} // namespace

bool HasForbiddenDescriptionChar(const QString& description) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>[]|");
    for (const QChar c : description) {
        if (forbidden.contains(c)) {
            return true;
        }
    }
    return false;
}

QString PanelTypeName(int index) {
    return index >= 0 && index < kPanelTypeCount
               ? QString::fromLatin1(kPanelTypes[static_cast<size_t>(index)])
               : QString();
}

QString PanelTypeIdOf(int index) {
    return index >= 0 && index < kPanelTypeCount
               ? QString::fromLatin1(kPanelTypeIds[static_cast<size_t>(index)])
               : QString();
}

QStringList PanelTypeNames() {
    QStringList names;
    for (int i = 0; i < kPanelTypeCount; ++i) {
        names << PanelTypeName(i);
    }
    return names;
}

TSite NewSiteRecord(int panelTypeIndex) {
    TSite site(SiteKind::Andover);
    site.DirectConnect = true;
    site.Telnet = false;
    site.TelnetPort = QStringLiteral("23");
    site.Comport = 1;
    site.BaudRate = 9600;
    site.LogoffOnDisc = true;
    site.AutoLogon = true;
    site.DeviceType = text::DeviceTypeAndover;
    site.PanelTypeIndex = panelTypeIndex;
    site.PanelType = PanelTypeName(panelTypeIndex);
    site.PanelTypeID = PanelTypeIdOf(panelTypeIndex);
    return site;
}

TSiteRow SiteRow(const TSite& site) {
    const bool telnet = site.Telnet;
    TSiteRow row;
    row.Description = site.Description;
    row.Type = site.PanelTypeID;
    row.Connection = telnet                ? text::ConnectionTelnet
                     : site.DirectConnect ? text::ConnectionDirect
                                          : text::ConnectionModem;
    if (site.Comport >= 1 && site.Comport <= 8) {
        const QString com = QStringLiteral("COM%1").arg(site.Comport);
        row.Comport = telnet ? QLatin1Char('(') + com + QLatin1Char(')') : com;
    } else {
        row.Comport = QStringLiteral("-");
    }
    const QString baud = QString::number(site.BaudRate);
    row.Baud = telnet ? QLatin1Char('(') + baud + QLatin1Char(')') : baud;
    return row;
}

std::vector<TSiteRow> SiteRows(const TSiteDatabase& sites) {
    std::vector<TSiteRow> rows;
    rows.reserve(sites.Sites().size());
    for (const auto& site : sites.Sites()) {
        rows.push_back(SiteRow(*site));
    }
    return rows;
}

TSiteEditValues EditValuesOf(const TSite& site) {
    TSiteEditValues v;
    v.Description = site.Description;
    v.Username = site.Username;
    v.Password = site.Password;
    v.Connection = site.Telnet          ? TConnectionKind::Telnet
                   : site.DirectConnect ? TConnectionKind::Direct
                                        : TConnectionKind::Modem;
    v.TelnetAdd = site.TelnetAdd;
    v.TelnetPort = site.TelnetPort;
    v.TelnetPass = site.TelnetPass;
    v.Comport = site.Comport >= 1 && site.Comport <= 8 ? site.Comport : 0;
    v.BaudRate = site.BaudRate;
    v.PhoneNumber = site.PhoneNumber;
    v.ModemInit = site.ModemInit;
    v.ConnectString = site.ConnectString;
    v.DisconnectString = site.DisconnectString;
    v.PostLogonString = site.PostLogonString;
    v.PreLogoffString = site.PreLogoffString;
    v.LogoffOnDisc = site.LogoffOnDisc;
    v.AutoLogon = site.AutoLogon;
    return v;
}

void ApplyEditValues(const TSiteEditValues& v, TSite& site) {
    site.Description = v.Description;
    site.Username = v.Username;
    site.Password = v.Password;
    site.DirectConnect = v.Connection != TConnectionKind::Modem;
    site.Telnet = v.Connection == TConnectionKind::Telnet;
    site.TelnetAdd = v.TelnetAdd;
    site.TelnetPort = v.TelnetPort;
    site.TelnetPass = v.TelnetPass;
    site.Comport = v.Comport;
    site.BaudRate = v.BaudRate;
    site.PhoneNumber = v.PhoneNumber;
    site.ModemInit = v.ModemInit;
    site.ConnectString = v.ConnectString;
    site.DisconnectString = v.DisconnectString;
    site.PostLogonString = v.PostLogonString;
    site.PreLogoffString = v.PreLogoffString;
    site.LogoffOnDisc = v.LogoffOnDisc;
    site.AutoLogon = v.AutoLogon;
}

TEditCheck CheckSiteEdit(const TSiteEditValues& values, const QString& startDescription,
                         const TSiteDatabase& sites) {
    const QString& d = values.Description;
    if (d.isEmpty()) {
        return {TEditControl::Description, text::DescriptionEmpty};
    }
    if (HasForbiddenDescriptionChar(d)) {
        return {TEditControl::Description, text::DescriptionForbidden};
    }
    if (d.size() > kMaxDescriptionLength) {
        return {TEditControl::Description, text::DescriptionTooLong};
    }
    if (!IsValidSiteName(d)) {
        return {TEditControl::Description, text::DescriptionNotAFolderName};
    }
    if (d.compare(startDescription, Qt::CaseInsensitive) != 0 && sites.Find(d) != nullptr) {
        return {TEditControl::Description, text::EntryExists};
    }
    if (values.Username.isEmpty()) {
        return {TEditControl::Username, text::UsernameRequired};
    }
    if (values.Password.isEmpty()) {
        return {TEditControl::Password, text::PasswordRequired};
    }
    if (values.Connection == TConnectionKind::Modem && values.PhoneNumber.isEmpty()) {
        return {TEditControl::PhoneNumber, text::PhoneNumberRequired};
    }
    return {};
}

QString SitesFolder() {
    return ExePath() + QStringLiteral("Sites/");
}

std::optional<QString> FindSiteFolder(const QString& description) {
    if (!IsValidSiteName(description)) {
        return std::nullopt;
    }
    const QString wanted = folderName(description);
    const QString exact = SitesFolder() + wanted;
    if (QFileInfo(exact).isDir()) {
        return exact + QLatin1Char('/');
    }
    QStringList folders;
    ListFiles(folders, SitesFolder() + QStringLiteral("[*"), QDir::Dirs);
    std::optional<QString> found;
    for (const QString& name : folders) {
        if (name.compare(wanted, Qt::CaseInsensitive) != 0) {
            continue;
        }
        const QString file = SitesFolder() + name + QLatin1Char('/') + kSiteDataFile;
        // DataLoad would make a missing file: only folders that hold one are looked into.
        if (!FileExistsAt(file)) {
            continue;
        }
        TSite stored(SiteKind::Andover);
        if (!stored.DataLoad(file) || stored.Description != description) {
            continue;
        }
        if (found) {
            return std::nullopt; // which one is meant cannot be told
        }
        found = SitesFolder() + name + QLatin1Char('/');
    }
    return found;
}

TSiteActionResult TSiteDatabaseActions::CreateSite(const TSite& record) {
    TSiteActionResult result;
    if (sites_.Find(record.Description) != nullptr || FindSiteFolder(record.Description)) {
        result.Error = text::EntryExists;
        return result;
    }
    // Any folder of that name, whatever its case and content, stays untouched.
    if (otherFolderNamed(record.Description, {})) {
        result.Error = text::EntryExists;
        return result;
    }
    auto site = std::make_unique<TSite>(SiteKind::Andover);
    site->AssignFrom(record);
    if (!site->SiteCreate()) {
        result.Error = text::CreateFailed.arg(SitesFolder() + folderName(record.Description));
        return result;
    }
    result.Ok = true;
    result.Site = sites_.Add(std::move(site));
    return result;
}

TSiteActionResult TSiteDatabaseActions::SaveEdit(TSite& site, const TSiteEditValues& values) {
    TSiteActionResult result;
    const QString oldDescription = site.Description;
    const std::optional<QString> oldFolder = FindSiteFolder(oldDescription);
    QString description = values.Description;
    std::optional<QString> folder = oldFolder;

    if (oldFolder && description != oldDescription) {
        folder = renameSiteFolder(*oldFolder, description, result.Error);
        if (!folder) {
            // The record stays where it is, under its old name.
            description = oldDescription;
            folder = oldFolder;
        }
    }

    // The stored record, with the editor's fields changed; what it holds besides (keyboard
    // macros written by another editor since the list was loaded) is kept.
    TSite stored(SiteKind::Andover);
    const QString file = folder ? *folder + kSiteDataFile : QString();
    if (file.isEmpty() || !FileExistsAt(file) || !stored.DataLoad(file)) {
        stored.AssignFrom(site);
    }
    ApplyEditValues(values, stored);
    stored.Description = description;
    stored.ServerIndex = site.ServerIndex;

    bool saved = false;
    if (folder) {
        saved = stored.DataSave(file);
        if (!saved && result.Error.isEmpty()) {
            result.Error = text::SaveFailed.arg(file);
        }
    } else {
        // The folder has gone (or cannot be told apart): the site is made again under its name,
        // never over or beside an existing folder of that name.
        saved = !otherFolderNamed(description, {}) && stored.SiteCreate();
        if (!saved && result.Error.isEmpty()) {
            result.Error = text::CreateFailed.arg(SitesFolder() + folderName(description));
        }
    }

    site.AssignFrom(stored);
    result.Site = description == oldDescription ? &site : Resort(&site);
    result.Ok = saved && result.Error.isEmpty();
    return result;
}

TSite* TSiteDatabaseActions::Resort(TSite* site) {
    // The list orders by description: the record is taken out and put back at its new place.
    // Only when it is the list's entry for its name (a list never holds two of a name).
    for (const auto& entry : sites_.Sites()) {
        if (entry.get() != site &&
            entry->Description.compare(site->Description, Qt::CaseInsensitive) == 0) {
            return site;
        }
    }
    auto copy = std::make_unique<TSite>(SiteKind::Andover);
    copy->AssignFrom(*site);
    // Remove takes the first entry of the name; make sure it is this one.
    if (sites_.Find(site->Description) != site) {
        return site;
    }
    sites_.Remove(site->Description);
    return sites_.Add(std::move(copy));
}

TSiteActionResult TSiteDatabaseActions::DeleteSite(const QString& description) {
    TSiteActionResult result;
    // The list's record of that name tells the exact spelling its folder is found by.
    const TSite* listed = sites_.Find(description);
    const std::optional<QString> folder =
        FindSiteFolder(listed != nullptr ? listed->Description : description);
    if (!folder) {
        result.Error = text::DeleteFailed;
        return result;
    }
    const QString from = trimmed(*folder);
    const QString to = SitesFolder() + QLatin1Char('~') + QFileInfo(from).fileName();
    if (!renameFolder(from, to)) {
        result.Error = text::DeleteFailed;
        return result;
    }
    sites_.Load();
    result.Ok = true;
    if (!deleteNoticeShown_) {
        deleteNoticeShown_ = true;
        result.Information = text::DeleteNotice;
    }
    return result;
}

} // namespace vnt::andover
