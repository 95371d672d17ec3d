#include "VntDeviceDriver.h"

#include "ComDriverCommon.h"
#include "DriverCommands.h"
#include "IniFile.h"
#include "Logging.h"
#include "StringTable.h"
#include "SystemMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <unistd.h>

namespace vnt {

namespace {

const QString kCommand = QStringLiteral("COMMAND");
const QString kCommandStatus = QStringLiteral("COMMANDSTATUS");

const std::array<const char*, 4> kPanelTypes{"Andover Infinity", "Andover Continuum",
                                             "Andover AC256", "Andover AC8"};
const std::array<const char*, 4> kPanelTypeIds{"Infinity", "Continuum", "AC256", "AC8"};

int toInt(qint64 v) {
    if (v > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    if (v < std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(v);
}

// A byte from a host's number: the number itself when it is 0..255, else 0 ("none"). A node or
// subnet out of range never wraps into a different, valid one (300 is not node 44).
quint8 byteOrNone(qint64 v) {
    return v >= 0 && v <= 255 ? static_cast<quint8>(v) : 0;
}

// A real's fraction cut off, then as byteOrNone.
quint8 byteOfRealOrNone(double x) {
    if (!std::isfinite(x) || std::fabs(x) > 9.0e15) {
        return 0;
    }
    return byteOrNone(static_cast<qint64>(std::trunc(x)));
}

// Why a parameter list cannot open a site: it must be a list (whose entries are read as text
// when a key is looked for) or one text. Empty when it is one.
QString notTextReason(const QVariant& params) {
    QString what;
    switch (params.metaType().id()) {
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
    case QMetaType::QString:
        return {};
    case QMetaType::UnknownType:
        what = QStringLiteral("no value");
        break;
    case QMetaType::QByteArray:
        what = QStringLiteral("a byte array");
        break;
    case QMetaType::Bool:
        what = QStringLiteral("a truth value");
        break;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        what = QStringLiteral("a number");
        break;
    default:
        what = QStringLiteral("a value that is not text (a map or a structure)");
        break;
    }
    return QStringLiteral("the parameter list is %1, not a list of KEY=VALUE texts").arg(what);
}

// The longest file name the file system takes in `folder` (or in the nearest folder above it
// that exists), in bytes.
long longestFileName(const QString& folder) {
    QString existing = QDir::cleanPath(folder);
    while (!existing.isEmpty() && !QFileInfo(existing).isDir()) {
        const QString up = QFileInfo(existing).path();
        if (up == existing) {
            break;
        }
        existing = up;
    }
    errno = 0;
    const long most = ::pathconf(QFile::encodeName(existing).constData(), _PC_NAME_MAX);
    return most > 0 ? most : long{NAME_MAX};
}

} // namespace

QVariant ShortReply(const QString& status, const QString& error) {
    return QStringList{BuildStringEntry(kCommandStatus, status),
                       error.isEmpty() ? QString()
                                       : BuildStringEntry(QStringLiteral("COMMANDERROR"), error)};
}

QVariant ExceptionReply(bool success) {
    return QStringList{BuildBooleanEntry(kCommandStatus, success), QString(), QString()};
}

QVariant RefusedListReply(const QString& error) {
    return QStringList{BuildBooleanEntry(kCommandStatus, false),
                       BuildStringEntry(QStringLiteral("COMMANDERROR"), error), QString()};
}

QVariant SuccessReply(const QString& command, const QString& error, const QVariant& resultData) {
    QVariantList reply{BuildStringEntry(kCommandStatus, QStringLiteral("TRUE")),
                       BuildStringEntry(kCommand, command),
                       error.isEmpty() ? QString()
                                       : BuildStringEntry(QStringLiteral("COMMANDERROR"), error)};
    switch (resultData.metaType().id()) {
    case QMetaType::QStringList:
        for (const QString& s : resultData.toStringList()) {
            reply.append(s);
        }
        break;
    case QMetaType::QVariantList:
        for (const QVariant& v : resultData.toList()) {
            reply.append(v.metaType().id() == QMetaType::QByteArray ? v : QVariant(v.toString()));
        }
        break;
    default:
        reply.append(QString());
        break;
    }
    return reply;
}

TVntDeviceDriver::TVntDeviceDriver(const DriverProfile& profile, IDriverHost& host)
    : profile_(profile), host_(host), site_(profile.siteKind()) {}

TVntDeviceDriver::~TVntDeviceDriver() {
    try {
        detachFromSiteWindow();
    } catch (...) {
        // Destruction never fails towards the host.
    }
}

void TVntDeviceDriver::undoWindowCounts() {
    if (siteWindow_ == nullptr) {
        return;
    }
    if (countedRemote_) {
        siteWindow_->changeRemoteClientCount(-1);
    }
    if (countedAlarmPolling_) {
        siteWindow_->changeAlarmPollingCount(-1);
    }
    countedRemote_ = false;
    countedAlarmPolling_ = false;
}

void TVntDeviceDriver::detachFromSiteWindow() {
    if (siteWindow_ == nullptr) {
        return;
    }
    undoWindowCounts();
    ISiteWindow* window = siteWindow_;
    siteWindow_ = nullptr;
    window->DetachClient(this);
}

void TVntDeviceDriver::SiteWindowGone(ISiteWindow* window) {
    if (siteWindow_ == window) {
        siteWindow_ = nullptr;
    }
}

bool TVntDeviceDriver::SetOptions(const QVariant& params) {
    try {
        QString debugMode;
        if (FindString(params, QStringLiteral("DEBUGMODE"), debugMode)) {
            if (profile_.kind != DriverKind::BACnet) {
                if (siteWindow_ == nullptr) {
                    return false; // no site window to consult for the Block check box
                }
                if (siteWindow_->blockChecked()) {
                    return true;
                }
            }
            const QString value = debugMode.toUpper();
            if (value == QStringLiteral("TRUE")) {
                host_.setMainWindowVisible(true);
            } else if (value == QStringLiteral("FALSE")) {
                host_.setMainWindowVisible(false);
            } else if (value == QStringLiteral("TOGGLE")) {
                host_.setMainWindowVisible(!host_.isMainWindowVisible());
            }
            return true;
        }
        double version = 0.0;
        if (FindReal(params, QStringLiteral("VERSIONCHECK"), version)) {
            if (std::fabs(version - kInterfaceVersion) < 0.009) {
                versionAccepted_ = true;
                return true;
            }
            qCWarning(lcSite).noquote()
                << QStringLiteral("VERSIONCHECK refused: this driver serves interface version %1")
                       .arg(kInterfaceVersion, 0, 'f', 2);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TVntDeviceDriver::readOpenSiteKeys(const QVariant& p) {
    const DriverKind kind = profile_.kind;
    auto s = [&](const char* key) { return StringOr(p, QString::fromLatin1(key)); };
    auto i = [&](const char* key, qint64 fallback = 0) {
        return IntegerOr(p, QString::fromLatin1(key), fallback);
    };
    auto b = [&](const char* key) { return BooleanOr(p, QString::fromLatin1(key)); };
    auto r = [&](const char* key) {
        double x = 0.0;
        FindReal(p, QString::fromLatin1(key), x);
        return x;
    };

    site_.OfflineMode = b("OFFLINE");
    site_.DeviceType = s("DEVICETYPE");
    if (kind == DriverKind::LonWorks) {
        site_.LonDeviceName = s("SP1");
        if (site_.LonDeviceName.isEmpty()) {
            site_.LonDeviceName = QStringLiteral("LON1");
        }
        site_.Dom0ID = s("SP2");
        site_.Dom1ID = s("SP3");
        site_.Dom0Node = byteOrNone(i("IP1"));
        site_.Dom1Node = byteOrNone(i("IP2"));
        site_.Dom0Subnet = byteOfRealOrNone(r("FP1"));
        site_.Dom1Subnet = byteOfRealOrNone(r("FP2"));
        site_.TempsInF = b("BP1");
        site_.PanelTypeIndex = toInt(i("PANELTYPE"));
        return;
    }

    site_.Comport = toInt(i("COMPORT"));
    site_.DirectConnect = s("CONNECTIONTYPE") != QStringLiteral("MODEM");
    site_.PhoneNumber = s("PHONENUMBER");
    site_.ConnectString = s("SP1");
    site_.DisconnectString = s("SP2");

    switch (kind) {
    case DriverKind::Andover:
        site_.BaudRate = toInt(i("BAUDRATE"));
        site_.Username = s("LOGON");
        site_.Password = s("PASSWORD");
        site_.PreLogoffString = s("SP3");
        site_.PostLogonString = s("SP4");
        site_.ModemInit = s("SP5");
        site_.Telnet = b("TELNET");
        site_.TelnetAdd = s("TELNETADD");
        site_.TelnetPort = s("TELNETPORT");
        site_.AlarmPolling = b("BP1");
        break;
    case DriverKind::Lighting: {
        site_.BaudRate = 38400;
        const QString options = ExePath() + QStringLiteral("Options.Ini");
        if (QFileInfo::exists(options)) {
            IniFile ini;
            if (ini.load(options)) {
                site_.BaudRate = ini.readInteger(QStringLiteral("MainOptions"),
                                                 QStringLiteral("BaudRate"), 38400);
            }
        }
        site_.TrendCollection = s("SP3");
        site_.ModemInit = s("SP5");
        site_.LastPanelAdd = static_cast<int>(std::clamp<qint64>(i("IP1"), 0, 64));
        site_.Use485 = b("BP1");
        site_.UseILC = b("BP2");
        break;
    }
    case DriverKind::BACnet:
        // The link kind and the station's own settings; the window checks their ranges.
        site_.PanelTypeIndex = toInt(i("PANELTYPE"));
        site_.BacnetUdpPort = i("IP1");
        site_.BacnetDeviceInstance = i("IP2");
        site_.BacnetApduTimeout = i("IP3");
        site_.BacnetRequestsPerSecond = i("IP4");
        site_.BacnetFp1 = r("FP1");
        site_.BaudRate = toInt(i("BAUDRATE"));
        site_.Username = s("LOGON");
        site_.Password = s("PASSWORD");
        site_.PreLogoffString = s("SP3");
        site_.PostLogonString = s("SP4");
        break;
    case DriverKind::ModBus: {
        site_.BaudRate = toInt(i("BAUDRATE", 38400));
        site_.ModemInit = s("SP5");
        const qint64 stopBits = i("IP1", 2);
        site_.StopBits = stopBits >= 1 && stopBits <= 2 ? static_cast<int>(stopBits) : 2;
        const qint64 parity = i("IP2", 0);
        site_.Parity = parity >= 0 && parity <= 2 ? static_cast<int>(parity) : 0;
        site_.Use485 = b("BP1");
        site_.UseRTU = b("BP2");
        break;
    }
    case DriverKind::LonWorks:
        break;
    }

    if (kind != DriverKind::BACnet) {
        // Panel type: an index into two four-entry tables. An index outside them leaves the
        // texts empty; the main window then finds no window class for it.
        const int index = toInt(i("PANELTYPE"));
        site_.PanelTypeIndex = index;
        if (index >= 0 && index < 4) {
            site_.PanelType = QString::fromLatin1(kPanelTypes[static_cast<size_t>(index)]);
            site_.PanelTypeID = QString::fromLatin1(kPanelTypeIds[static_cast<size_t>(index)]);
        } else {
            site_.PanelType.clear();
            site_.PanelTypeID.clear();
        }
    }
}

QString TVntDeviceDriver::andoverSiteFolderRefusal() const {
    // The site name becomes a folder name: refuse a name that could lead anywhere else.
    const auto folder = site_.SiteFolder();
    if (!IsValidSiteName(site_.Description) || !folder) {
        return QStringLiteral("the DESCRIPTION is no site name: it is empty, \".\" or \"..\", or "
                              "holds one of \\ / : * ? \" < > [ ] | or a control character");
    }
    // The folder's own name, as it goes to the file system, must fit the file system: a longer
    // one makes no folder and no site file, and the site's settings would never be kept.
    const QString name = QDir(*folder).dirName();
    const qsizetype bytes = QFile::encodeName(name).size();
    const QString parent = QFileInfo(QDir::cleanPath(*folder)).path();
    const long most = longestFileName(parent);
    if (bytes > most) {
        return QStringLiteral("the DESCRIPTION is too long for a site folder: its folder name "
                              "\"[DESCRIPTION]\" is %1 bytes, and the file system takes at most %2")
            .arg(bytes)
            .arg(most);
    }
    return {};
}

bool TVntDeviceDriver::openAndoverSiteFile() {
    const auto folder = site_.SiteFolder();
    if (!folder) {
        return false;
    }
    if (!QFileInfo::exists(*folder + QStringLiteral("SiteData.Dat"))) {
        TSite fresh(SiteKind::Andover);
        fresh.AssignFrom(site_);
        if (fresh.SiteCreate()) {
            host_.addToSiteDatabase(fresh);
        }
    }
    site_.DataLoad();
    return true;
}

bool TVntDeviceDriver::refuseOpen(const QString& reason) {
    qCWarning(lcSite).noquote() << QStringLiteral("OpenSite refused: ") + reason;
    openError_ = reason;
    return false;
}

bool TVntDeviceDriver::RefuseOpenSite(const QString& reason) {
    openError_ = reason;
    return false;
}

bool TVntDeviceDriver::OpenSite(const QVariant& params) {
    if (profile_.opensWithoutVersionCheck()) {
        versionAccepted_ = true;
    }
    if (!versionAccepted_) {
        return refuseOpen(QStringLiteral("no interface version was accepted: send SetOptions "
                                         "VERSIONCHECK=%1 first")
                              .arg(kInterfaceVersion, 0, 'f', 1));
    }
    if (const QString why = notTextReason(params); !why.isEmpty()) {
        return refuseOpen(why);
    }
    try {
        bool answer = false;
        const QString description = StringOr(params, QStringLiteral("DESCRIPTION"));
        // The description names the site window and, in the Andover driver, its folder: no
        // longer than a file name may be.
        const qsizetype bytes = description.toUtf8().size();
        if (bytes > kMaxDescriptionBytes) {
            return refuseOpen(QStringLiteral("the DESCRIPTION is %1 bytes long; at most %2 are "
                                             "allowed")
                                  .arg(bytes)
                                  .arg(kMaxDescriptionBytes));
        }
        site_.Description = description;
        const bool andover = profile_.kind == DriverKind::Andover;
        if (andover) {
            if (const QString why = andoverSiteFolderRefusal(); !why.isEmpty()) {
                return refuseOpen(why);
            }
            if (!openAndoverSiteFile()) {
                return false;
            }
        }
        readOpenSiteKeys(params);

        if (profile_.kind != DriverKind::BACnet) {
            qint64 serverIndex = 0;
            site_.ServerIndex = FindInteger(params, QStringLiteral("SERVERINDEX"), serverIndex)
                                    ? toInt(serverIndex)
                                    : host_.FirstFreeServerIndex();
            bool local = false;
            FindBoolean(params, QStringLiteral("LOCALCLIENT"), local);
            // Said afresh by every OpenSite: an Andover site file keeps the flag of whoever
            // opened the site last, and a local client after a host is still local.
            site_.IsRemoteClient = !local;
        }

        // A second OpenSite of this object: what it added to its window's counts is taken back
        // first, so that the window found below counts it once. The old window is left only
        // when another one serves the new site: a window left by its last client is released,
        // and must not be the one reopened. Either way no window keeps a client that left it.
        ISiteWindow* const previous = siteWindow_;
        undoWindowCounts();
        ISiteWindow* window = host_.FindOrCreateSiteWindow(site_);
        if (window != nullptr) {
            countedRemote_ = site_.IsRemoteClient;
            countedAlarmPolling_ = profile_.kind == DriverKind::Andover && site_.AlarmPolling;
        }
        if (previous != nullptr && previous == siteWindow_ && window != previous) {
            siteWindow_ = nullptr;
            previous->DetachClient(this);
        }
        if (window != nullptr) {
            openError_.clear();
            siteWindow_ = window;
            window->AttachClient(this, site_.Description);
            answer = window->OpenForClient(this);
        } else {
            refuseOpen(QStringLiteral("this driver has no site window for PANELTYPE=%1")
                           .arg(site_.PanelTypeIndex));
        }
        if (andover) {
            site_.DataSave();
        }
        return answer;
    } catch (const ParamListError&) {
        return refuseOpen(QStringLiteral("an entry of the parameter list is not text"));
    } catch (...) {
        return false;
    }
}

bool TVntDeviceDriver::CloseSite(const QVariant& /*params*/) {
    if (siteWindow_ == nullptr) {
        return true;
    }
    try {
        return siteWindow_->CloseForClient(this);
    } catch (...) {
        return false;
    }
}

QVariant TVntDeviceDriver::ExecuteCommand(const QVariant& params) {
    try {
        return executeCommand(params);
    } catch (...) {
        return ExceptionReply(false);
    }
}

QVariant TVntDeviceDriver::executeCommand(const QVariant& params) {
    ISiteWindow* w = siteWindow_;
    if (w == nullptr) {
        // Why the last OpenSite was refused, where there is a reason to tell.
        return openError_.isEmpty() ? ExceptionReply(false)
                                    : ShortReply(QStringLiteral("FALSE"), openError_);
    }
    const Holder self = this;
    auto lockedReply = [w] {
        const QString reason = w->lockReason();
        return ShortReply(QStringLiteral("LOCKED"),
                          reason.isEmpty() ? text::LockedToOneComputer : reason);
    };

    // 1. Locked by someone else.
    if (w->locked() && w->lockOwner() != self) {
        return lockedReply();
    }
    // 2. Another client's command runs or waits for collection.
    const Holder owner = w->commandOwner();
    if (owner != nullptr && owner != self) {
        return w->locked() ? lockedReply() : ShortReply(text::WaitingForDriver);
    }
    // 3. No owner, or this client is the owner.
    const int rc = w->GetCommandState(this);
    const QString command = StringOr(params, kCommand);

    if (owner != nullptr) {
        // 4. This client owns the running or finished command.
        if (command != kCommandStatus || rc == StateBusyForOther) {
            return ShortReply(text::WaitingForDriver);
        }
        if (rc == StateIdle || rc == StateRunning) {
            return ShortReply(w->statusText());
        }
        if (rc == StateDone) {
            const QVariant data = w->resultData();
            QVariant reply = data.metaType().id() == QMetaType::QByteArray
                                 ? data
                                 : SuccessReply(command, w->errorText(), data);
            w->ClearCommand(this);
            return reply;
        }
        QVariant reply = ShortReply(QStringLiteral("FALSE"), w->errorText());
        w->ClearCommand(this);
        return reply;
    }

    // 5. Nothing runs: start the command.
    if (profile_.checksBusy() && w->busy()) {
        return ShortReply(text::WaitingForDriver);
    }
    const auto code = CommandCodeOf(command);
    if (code && w->StartCommand(this, *code, params)) {
        return ShortReply(w->statusText());
    }
    // Only this client's own failure is reported; another client's error text stays theirs.
    return ShortReply(QStringLiteral("FALSE"), w->errorTextFor(self));
}

QVariant TVntDeviceDriver::SendPointsList(const QVariant& params) {
    try {
        if (StringOr(params, kCommand) != QStringLiteral("SENDPOINTSLIST") ||
            siteWindow_ == nullptr) {
            return ExceptionReply(false);
        }
        return ExceptionReply(siteWindow_->ReceivePointsList(this, params));
    } catch (...) {
        return ExceptionReply(false);
    }
}

} // namespace vnt
