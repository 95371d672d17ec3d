// The BACnet window's host commands: what each pending operation does on its tick, and the
// DRIVERCOMMAND sub-commands (discovery, vendor information, raw reads and writes, alarm
// acknowledgement). Every request waits with events handled; after each one the handler checks
// that the window and its stack are still there before it goes on.
#include "BACnetDevice.h"
#include "BACnetFrm.h"
#include "BACnetNames.h"
#include "BACnetObjectAddress.h"
#include "BACnetServices.h"
#include "BACnetStrings.h"
#include "Clock.h"
#include "ComDriverCommon.h"
#include "DriverCommands.h"
#include "Logging.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

namespace vnt {

namespace {

namespace t = bacnet::text;
using bacnet::site::ValuesToText;

std::string Std(const QString& s) {
    return s.toStdString();
}

// The text of a POINTMODIFY value field: from "=" on, without the "=" and one leading and one
// trailing double quote.
QString ModifyValue(const QString& field) {
    // `V="12.5"` gives `12.5`. A field without "=" gives empty text. Only one quote is removed at
    // each end, so `=""x""` gives `"x"`.
    const qsizetype eq = field.indexOf(QLatin1Char('='));
    QString v = eq >= 0 ? field.mid(eq + 1) : QString();
    if (v.startsWith(QLatin1Char('"'))) {
        v.remove(0, 1);
    }
    if (v.endsWith(QLatin1Char('"'))) {
        v.chop(1);
    }
    return v;
}

bacnet::DeviceBinding DeviceOf(const bacnet::TBindingRecord& b) {
    bacnet::DeviceBinding d;
    d.network = b.network;
    d.mac = b.mac;
    d.objectType = static_cast<std::int32_t>(b.objectType);
    d.instance = static_cast<std::int32_t>(b.instance);
    return d;
}

// Each octet becomes two uppercase hex digits in brackets: octets 0A 1F give [0A][1F].
QString BracketedHex(const bacnet::Octets& mac) {
    QString s;
    for (const char c : mac) {
        s += QStringLiteral("[%1]").arg(static_cast<std::uint8_t>(c), 2, 16, QLatin1Char('0')).toUpper();
    }
    return s;
}

// Only codes 0 to 2 have their own text; 3 and any other value read as No.
QString SegmentationText(std::uint32_t s) {
    switch (s) {
    case 0:
        return QStringLiteral("Yes");
    case 1:
        return QStringLiteral("Transmit");
    case 2:
        return QStringLiteral("Receive");
    default:
        return QStringLiteral("No");
    }
}

// The first brace says whether the object type maps to a host point category. Types 0 to 5, 13, 14
// and 19 map; any other type gets the FALSE entry.
QString Category(std::uint32_t type) {
    switch (type) {
    case 0:
    case 13:
        return QStringLiteral("{TRUE}{Analog}{Input}");
    case 1:
    case 14:
        return QStringLiteral("{TRUE}{Analog}{Output}");
    case 2:
    case 19:
        return QStringLiteral("{TRUE}{Analog}{Variable}");
    case 3:
        return QStringLiteral("{TRUE}{Digital}{Input}");
    case 4:
        return QStringLiteral("{TRUE}{Digital}{Output}");
    case 5:
        return QStringLiteral("{TRUE}{Digital}{Variable}");
    default:
        return QStringLiteral("{FALSE}{BACnet Type}{Object}");
    }
}

// Needs the first value of each list to be octets tagged as date and time. A null decoded date
// gives an invalid QDateTime, which commandSiteTime treats as no site time.
QDateTime SiteDateTime(const bacnet::ValueList& date, const bacnet::ValueList& time) {
    const bacnet::Octets* d = date.empty() ? nullptr : std::get_if<bacnet::Octets>(&date[0].value);
    const bacnet::Octets* tm = time.empty() ? nullptr : std::get_if<bacnet::Octets>(&time[0].value);
    if (!d || !tm || date[0].tag != bacnet::TagDate || time[0].tag != bacnet::TagTime) {
        return {};
    }
    const bacnet::BACnetDateTime dd = bacnet::DecodeBACnetDate(*d);
    const bacnet::BACnetDateTime tt = bacnet::DecodeBACnetTime(*tm);
    if (dd.isNull()) {
        return {};
    }
    return QDateTime(QDate(dd.year, dd.month, dd.day), QTime(tt.hour, tt.minute, tt.second));
}

QString DateTimeText(const QDateTime& dt) {
    const QLocale locale = QLocale::system();
    return locale.toString(dt.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(dt.time(), QStringLiteral("hh:mm:ss"));
}

} // namespace

// The verifying status text is shown only when the base class actually started the command.
bool TBACnetForm::StartCommand(TVntDeviceDriver* client, int code, const QVariant& params) {
    const bool started = TSiteForm::StartCommand(client, code, params);
    if (started && code == CmdPointVerify) {
        SetStatusText(t::VerifyingPointName);
    }
    return started;
}

void TBACnetForm::setUpCommands() {
    // SENDDATA, GETSCHEDULE and SETSCHEDULE are not offered by this driver.
    SetCommandTable({
        {CmdSiteTime, [this] { commandSiteTime(); }},
        {CmdSiteStatus, [this] { commandSiteStatus(); }},
        {CmdPointVerify, [this] { commandPointVerify(); }},
        {CmdPointModify, [this] { commandPointModify(); }},
        {CmdPointGetDisabled, [this] { commandPointGetDisabled(); }},
        {CmdPointGetValue, [this] { commandPointGetValue(); }},
        {CmdGetAlarms, [this] { commandGetAlarms(); }},
        {CmdGetTrendData, [this] { commandGetTrendData(); }},
    });
}

// Reads one property, with an optional array index, and turns its value list into text. Any answer
// other than a complex ack with values gives nullopt, which callers treat as a failed read.
std::optional<QString> TBACnetForm::readValue(const std::string& address, int property,
                                              std::optional<int> index) {
    std::vector<std::string> items{address, std::to_string(property)};
    if (index) {
        items.push_back(std::to_string(*index));
    }
    const bacnet::TSyncAnswer a = device_->SyncReadProperties(items);
    if (a.type != bacnet::PduComplexAck || !a.values) {
        return std::nullopt;
    }
    return QString::fromStdString(ValuesToText(bacnet::PropertyValueOf(*a.values)));
}

// Devices are tried in binding order. The first one whose properties 56 and 57 both read and
// decode to a valid date and time sets the site time; a device failing either read is skipped.
void TBACnetForm::commandSiteTime() {
    QDateTime site;
    if (IsOnline()) {
        const std::vector<bacnet::TBindingRecord> bindings = device_->Bindings();
        for (const bacnet::TBindingRecord& b : bindings) {
            const std::string device = bacnet::FormatDeviceAddress(DeviceOf(b));
            const bacnet::TSyncAnswer d = device_->SyncReadProperties({device, "56"});
            if (!stillHere()) {
                FinishCommand(false, t::CouldNotRead);
                return;
            }
            if (d.type != bacnet::PduComplexAck || !d.values) {
                continue;
            }
            const bacnet::TSyncAnswer tm = device_->SyncReadProperties({device, "57"});
            if (!stillHere()) {
                FinishCommand(false, t::CouldNotRead);
                return;
            }
            if (tm.type != bacnet::PduComplexAck || !tm.values) {
                continue;
            }
            site = SiteDateTime(bacnet::PropertyValueOf(*d.values),
                                bacnet::PropertyValueOf(*tm.values));
            if (site.isValid()) {
                break;
            }
        }
    }
    // With no site time found, the local time is used and the offset becomes 0.
    const QDateTime now = Clock::instance().localTime();
    if (!site.isValid()) {
        site = now;
    }
    // The offset is local minus site time. With the site at 10:00:00 and local at 10:00:05 it is
    // 5000 ms, and commandSiteStatus subtracts it to show the site clock.
    SiteClockOffset = site.msecsTo(now);
    ResultData = QStringList{QStringLiteral("SITETIME=") + DateTimeText(site)};
    FinishCommand(true);
}

void TBACnetForm::commandSiteStatus() {
    // Offline is still a successful answer, made of the site description and the offline text.
    if (!IsOnline()) {
        ResultData = QStringList{Site.Description, t::Offline};
        FinishCommand(true);
        return;
    }
    const QDateTime now = Clock::instance().localTime().addMSecs(-SiteClockOffset);
    const QLocale locale = QLocale::system();
    const auto& bindings = device_->Bindings();
    QStringList lines{t::CurrentDate + QStringLiteral(": ") +
                          locale.toString(now.date(), QLocale::ShortFormat),
                      t::CurrentTime + QStringLiteral(": ") +
                          locale.toString(now.time(), QStringLiteral("hh:mm:ss")),
                      QString(),
                      QString::number(bindings.size()) + QLatin1Char(' ') + t::DevicesFound +
                          QLatin1Char(':'),
                      QString()};
    for (const bacnet::TBindingRecord& b : bindings) {
        lines.append(t::DevicePrefix + QString::number(b.instance) + QStringLiteral(" / ") +
                     t::Network + QStringLiteral(": ") + QString::number(b.network) +
                     QStringLiteral(" / ") + t::Address + QStringLiteral(": ") +
                     BracketedHex(b.mac) + QStringLiteral(" / ") + t::VendorId +
                     QStringLiteral(": ") + QString::number(b.vendorId) + QStringLiteral(" / ") +
                     t::Segmentation + QStringLiteral(": ") + SegmentationText(b.segmentation) +
                     QStringLiteral(" / ") + t::MaxApduLength + QStringLiteral(": ") +
                     QString::number(b.maxApdu));
    }
    ResultData = lines;
    FinishCommand(true);
}

// Only parses the address; no device is asked. The answer returns the address as
// FormatObjectAddress writes it.
void TBACnetForm::commandPointVerify() {
    const QString name = StringOr(CommandParams, QStringLiteral("POINTNAME"));
    const QString address = StringOr(CommandParams, QStringLiteral("POINTADDRESS"));
    bacnet::ObjectAddress a;
    if (!bacnet::ParseObjectAddress(Std(address), a)) {
        ResultData = QStringList{BuildStringEntry(QStringLiteral("ERRORSTRING"), t::InvalidAddress)};
        FinishCommand(false, t::InvalidAddress);
        return;
    }
    ResultData = QStringList{BuildStringEntry(QStringLiteral("POINTNAME"), name),
                             BuildStringEntry(QStringLiteral("POINTADDRESS"),
                                              QString::fromStdString(bacnet::FormatObjectAddress(a)))};
    FinishCommand(true);
}

void TBACnetForm::commandPointModify() {
    if (!IsOnline()) {
        FinishCommand(false, t::CouldNotModify);
        return;
    }
    // Field 1 of POINT holds the address, field 2 the value text and field 3 the state; fewer than
    // two fields means there is no address.
    const QStringList fields = BraceFields(StringOr(CommandParams, QStringLiteral("POINT")));
    if (fields.size() < 2) {
        FinishCommand(false, t::CouldNotModify);
        return;
    }
    const QString address = fields.value(1);
    const QString value = ModifyValue(fields.value(2));
    const QString state = fields.value(3).toUpper();
    // A state naming TRUE or FALSE writes property 81 first. The value is written when there is
    // value text, or when no state was given at all.
    const bool writeState =
        state.contains(QStringLiteral("TRUE")) || state.contains(QStringLiteral("FALSE"));
    const bool writeValue = !value.isEmpty() || !writeState;
    bacnet::ObjectAddress a;
    if (!bacnet::ParseObjectAddress(Std(address), a)) {
        FinishCommand(false, t::InvalidAddress);
        return;
    }
    const std::vector<std::string> stateWrite{
        Std(address), "81", state.contains(QStringLiteral("TRUE")) ? "TRUE" : "FALSE"};
    // The property named in the address is written, or 85 when the address names none.
    const std::vector<std::string> valueWrite{
        Std(address), std::to_string(a.property >= 0 ? a.property : 85), Std(value)};
    // A value text that gives no value for the property (or cannot go in a request) is refused
    // before anything is written: the point never shows what the device never got.
    for (const auto* write : {writeState ? &stateWrite : nullptr, writeValue ? &valueWrite : nullptr}) {
        const std::string problem = write ? device_->WritePropertyProblem(*write) : std::string();
        if (!problem.empty()) {
            FinishCommand(false, QString::fromStdString(problem));
            return;
        }
    }
    bool ok = false;
    // ok holds the outcome of the last write made. The lambda returns stillHere() so each caller
    // can stop if the window went away during the wait.
    const auto write = [&](const std::vector<std::string>& items) {
        ok = device_->SyncWriteProperty(items) == bacnet::PduSimpleAck;
        return stillHere();
    };
    if (writeState && !write(stateWrite)) {
        FinishCommand(false, t::CouldNotModify);
        return;
    }
    if (writeValue) {
        if (!write(valueWrite)) {
            FinishCommand(false, t::CouldNotModify);
            return;
        }
        if (ok) {
            // The stored point value is updated only after the device acknowledged the value
            // write.
            StorePointValue(address, value);
        }
    }
    if (ok) {
        ResultData = QStringList{};
        FinishCommand(true);
    } else {
        FinishCommand(false, t::CouldNotModify);
    }
}

// The address is only checked for being non-empty, not parsed. TRUE in any case, or "1", counts as
// disabled.
void TBACnetForm::commandPointGetDisabled() {
    const QStringList fields = BraceFields(StringOr(CommandParams, QStringLiteral("POINT")));
    const QString address = fields.value(1);
    std::optional<QString> v;
    if (IsOnline() && !address.isEmpty()) {
        v = readValue(Std(address), 81);
    }
    // isReleased is checked after the read, because the read waits with events handled.
    if (!v || isReleased()) {
        FinishCommand(false, t::CouldNotModify);
        return;
    }
    const bool disabled = v->toUpper() == QStringLiteral("TRUE") || *v == QStringLiteral("1");
    ResultData = QStringList{BuildStringEntry(QStringLiteral("DISABLED"),
                                              disabled ? QStringLiteral("TRUE")
                                                       : QStringLiteral("FALSE"))};
    FinishCommand(true);
}

void TBACnetForm::commandPointGetValue() {
    const QStringList fields = BraceFields(StringOr(CommandParams, QStringLiteral("POINT")));
    const QString address = fields.value(1);
    bacnet::ObjectAddress a;
    std::optional<QString> v;
    if (IsOnline() && bacnet::ParseObjectAddress(Std(address), a)) {
        // Reads the property named in the address, or 85 when none is given.
        v = readValue(Std(address), a.property >= 0 ? a.property : 85);
    }
    if (!v || isReleased()) {
        FinishCommand(false, t::CouldNotRead);
        return;
    }
    ResultData = QStringList{BuildStringEntry(QStringLiteral("VALUE"), *v)};
    FinishCommand(true);
}

// Numbers alarms from ALARM0 and then empties the list, so each alarm is handed to the host once.
void TBACnetForm::commandGetAlarms() {
    QStringList result;
    for (qsizetype n = 0; n < AlarmList.size(); ++n) {
        result.append(QStringLiteral("ALARM%1=").arg(n) + AlarmList[n]);
    }
    AlarmList.clear();
    ResultData = result;
    FinishCommand(true);
}

void TBACnetForm::NotificationReceived(const bacnet::TBACnetPDU& pdu) {
    // Unconfirmed and confirmed event notifications alike (the device has acknowledged a
    // confirmed one already).
    const bool unconfirmed = pdu.pduType == bacnet::PduUnconfirmedRequest &&
                             pdu.serviceChoice == bacnet::ServiceUnconfirmedEventNotification;
    const bool confirmed = pdu.pduType == bacnet::PduConfirmedRequest &&
                           pdu.serviceChoice == bacnet::ServiceConfirmedEventNotification;
    if ((!unconfirmed && !confirmed) || !pdu.values) {
        qCDebug(lcBacnet).noquote() << "Site" << Site.Description
                                    << "event notification without service data ignored";
        return;
    }
    const QDateTime now = Clock::instance().localTime();
    bacnet::BACnetDateTime received{now.date().year(), now.date().month(), now.date().day(),
                                    now.time().hour(),  now.time().minute(), now.time().second(),
                                    0};
    // The source network is 0 when the notification carried no SNET.
    const auto line = bacnet::site::BuildAlarmLine(
        *pdu.values, static_cast<std::uint16_t>(pdu.addresses.snetPresent ? pdu.addresses.snet : 0),
        pdu.addresses.sourceMac, received);
    if (!line) {
        qCDebug(lcBacnet).noquote() << "Site" << Site.Description
                                    << "notification is no alarm or event; not listed";
        return;
    }
    // The list is capped at AlarmListLimit. When it is full the oldest entry makes room, and
    // AlarmsDropped counts these losses.
    if (AlarmList.size() >= AlarmListLimit) {
        AlarmList.removeFirst();
        ++AlarmsDropped;
        qCWarning(lcBacnet).noquote() << "Site" << Site.Description
                                      << "alarm list full: oldest alarm dropped (" << AlarmsDropped
                                      << "so far)";
    }
    AlarmList.append(QString::fromStdString(line->line));
}

void TBACnetForm::commandGetTrendData() {
    // A locked driver sets the error text but still collects. The text only matters for the
    // failure message when nothing was collected.
    if (Locked) {
        SetErrorText(t::DriverInUse);
    }
    QVariantList result;
    const QVariantList params = CommandParams.toList();
    // Params after the first are echoed back in the result. The first param's text after "=" holds
    // the log address in brace field 2, uppercased, which must contain -TRN for a read to happen.
    for (qsizetype i = 1; i < params.size(); ++i) {
        result.append(params[i].toString());
    }
    QString address;
    if (!result.isEmpty()) {
        const QString entry = result[0].toString();
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        address = BraceFields(eq >= 0 ? entry.mid(eq + 1) : entry).value(2).toUpper();
        // Slot 0 is emptied now and later receives the trend bytes.
        result[0] = QString();
    }
    TrendBuffer.clear();
    if (IsOnline() && address.contains(QStringLiteral("-TRN"))) {
        const std::string log = Std(address);
        // Property 141 gives the record count. An unreadable count leaves n at 0, and
        // TrendReadPlan decides which reads that leads to.
        const bacnet::TSyncAnswer count = device_->SyncReadProperties({log, "141"});
        std::uint64_t n = 0;
        if (count.type == bacnet::PduComplexAck && count.values) {
            const bacnet::ValueList v = bacnet::PropertyValueOf(*count.values);
            if (!v.empty()) {
                if (const auto* u = std::get_if<std::uint64_t>(&v[0].value)) {
                    n = *u;
                }
            }
        }
        for (const bacnet::site::TrendRead& read : bacnet::site::TrendReadPlan(n)) {
            if (!stillHere()) {
                break;
            }
            // Positions that cannot form a range are skipped, as are reads that are not answered
            // with values.
            const auto range = bacnet::RangeByPosition(read.position, read.count);
            if (!range) {
                continue;
            }
            const bacnet::TSyncAnswer a = device_->SyncReadRange({log, "131"}, *range);
            if (a.type != bacnet::PduComplexAck || !a.values) {
                continue;
            }
            for (const auto& record : bacnet::site::ParseTrendRecords(*a.values)) {
                // A record whose stamp is already in the buffer is skipped, so overlapping ranges
                // add nothing twice. Above TrendBufferSize, the entry inserted first is removed.
                const bool known = std::any_of(
                    TrendBuffer.begin(), TrendBuffer.end(),
                    [&](const bacnet::site::TrendRecord& r) { return r.stamp == record.stamp; });
                if (known) {
                    continue;
                }
                TrendBuffer.push_back(record);
                if (TrendBuffer.size() > bacnet::site::TrendBufferSize) {
                    TrendBuffer.erase(TrendBuffer.begin()); // the newest records are kept
                }
            }
        }
    }
    if (isReleased()) {
        FinishCommand(false, t::CouldNotRead);
        return;
    }
    if (TrendBuffer.empty()) {
        // Nothing collected: a failure, not a done command with an error text.
        ResultData = QString();
        FinishCommand(false, Locked ? t::DriverInUse : t::NoTrendData);
        return;
    }
    const bacnet::Octets bytes = bacnet::site::TrendBytes(TrendBuffer);
    if (result.isEmpty()) {
        result.append(QVariant());
    }
    // The trend bytes go into result slot 0, ahead of the echoed params.
    result[0] = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    ResultData = result;
    FinishCommand(true);
}

// --- DRIVERCOMMAND ----------------------------------------------------------------------------

bool TBACnetForm::DriverSubCommand(const QString& name) {
    // Each sub-command's own handler sets ResultData; its return value says whether the command
    // succeeded.
    if (name == QStringLiteral("GETPOINTSLIST")) {
        return discoverPoints();
    }
    if (name == QStringLiteral("GETVENDORINFO")) {
        return vendorInfo();
    }
    if (name == QStringLiteral("READPROPERTIES")) {
        return readProperties();
    }
    if (name == QStringLiteral("WRITEPROPERTIES")) {
        return writeProperties();
    }
    if (name == QStringLiteral("ACKALARM")) {
        return acknowledgeAlarm();
    }
    // The lock is every driver's; any other sub-command fails without a text.
    if (name == QStringLiteral("LOCKCLIENT") || name == QStringLiteral("UNLOCKCLIENT")) {
        return TSiteForm::DriverSubCommand(name);
    }
    return false;
}

// This driver offers no raw send and no backup or restore, so both always fail.
bool TBACnetForm::SendCommand() {
    return false;
}

bool TBACnetForm::BackupRestore(const QString& /*name*/) {
    return false;
}

// Reads property 76 of every bound device. Index 0 gives the count, capped at 65535. Each entry
// that is an object identifier is then read for its name (77) and units, and an entry whose name
// cannot be read is left out.
bool TBACnetForm::discoverPoints() {
    if (!IsOnline()) {
        return false;
    }
    QStringList entries;
    QString lastName;
    const std::vector<bacnet::TBindingRecord> bindings = device_->Bindings();
    for (const bacnet::TBindingRecord& b : bindings) {
        const std::string device = bacnet::FormatDeviceAddress(DeviceOf(b));
        ShowMessageText(QStringLiteral("Reading Points from ") + QString::fromStdString(device));
        const bacnet::TSyncAnswer countAnswer = device_->SyncReadProperties({device, "76", "0"});
        if (!stillHere()) {
            return false;
        }
        if (countAnswer.type != bacnet::PduComplexAck || !countAnswer.values) {
            continue;
        }
        const bacnet::ValueList cv = bacnet::PropertyValueOf(*countAnswer.values);
        const auto* countValue = cv.empty() ? nullptr : std::get_if<std::uint64_t>(&cv[0].value);
        const std::uint64_t count = countValue ? std::min<std::uint64_t>(*countValue, 65535) : 0;
        for (std::uint64_t i = 1; i <= count; ++i) {
            const bacnet::TSyncAnswer e =
                device_->SyncReadProperties({device, "76", std::to_string(i)});
            if (!stillHere()) {
                return false;
            }
            if (e.type != bacnet::PduComplexAck || !e.values) {
                continue;
            }
            const bacnet::ValueList ev = bacnet::PropertyValueOf(*e.values);
            if (ev.empty() || ev[0].kind != bacnet::ItemApplication ||
                ev[0].tag != bacnet::TagObjectIdentifier) {
                continue;
            }
            const std::uint32_t type = ev[0].objectType;
            bacnet::ObjectAddress a;
            a.network = b.network;
            a.mac = b.mac;
            a.objectType = static_cast<std::int32_t>(type);
            a.instance = static_cast<std::int32_t>(ev[0].instance);
            const std::string address = bacnet::FormatObjectAddress(a);
            const auto name = readValue(address, 77);
            if (!stillHere()) {
                return false;
            }
            if (!name) {
                continue;
            }
            lastName = *name;
            QString units;
            const auto unitsOf = [&](int property) {
                const auto u = readValue(address, property);
                bool ok = false;
                const int n = u ? u->toInt(&ok) : -1;
                // Unit codes 0 to 144 other than 95 are looked up; any other answer leaves units
                // empty.
                if (ok && n >= 0 && n <= 144 && n != 95) {
                    units = QString::fromLatin1(bacnet::EngineeringUnitAbbreviation(n).c_str());
                }
            };
            // Types 0 to 2 take units from property 117 and type 12 from property 82. Types 3 to 5
            // show the inactive and active texts (46 and 4) as "inactive/active", falling back to
            // Off and On. Other types get no units.
            if (type <= 2) {
                unitsOf(117);
            } else if (type == 12) {
                unitsOf(82);
            } else if (type >= 3 && type <= 5) {
                const auto inactive = readValue(address, 46);
                // The second read is made only if the window survived the first.
                const auto active = stillHere() ? readValue(address, 4) : std::nullopt;
                units = inactive.value_or(QStringLiteral("Off")) + QLatin1Char('/') +
                        active.value_or(QStringLiteral("On"));
            }
            if (!stillHere()) {
                return false;
            }
            entries.append(QLatin1Char('{') + QString::fromStdString(address) +
                           QStringLiteral("}{") + *name + QStringLiteral("}{") + units +
                           QLatin1Char('}') + Category(type));
        }
    }
    // The last line of the result is the last name read, not a point entry, and it is empty when
    // no name was read.
    entries.append(lastName);
    ResultData = entries;
    return true;
}

bool TBACnetForm::vendorInfo() {
    bacnet::ObjectAddress a;
    if (!bacnet::ParseObjectAddress(Std(StringOr(CommandParams, QStringLiteral("POINTADDRESS"))),
                                    a)) {
        ResultData = QStringList{QString()};
        return false;
    }
    const QString mac = QString::fromLatin1(bacnet::site::OctetsToHex(a.mac).c_str());
    // Cache entries are "vendor~model~network~mac", and the key is the last two parts. Replacing
    // "~" in the model keeps every entry at exactly four parts.
    const QString key = QString::number(a.network) + QLatin1Char('~') + mac;
    for (const QString& entry : VendorCache) {
        const QStringList parts = entry.split(QLatin1Char('~'));
        if (parts.size() == 4 && parts[2] + QLatin1Char('~') + parts[3] == key) {
            ResultData = QStringList{QStringLiteral("VENDORID=") + parts[0],
                                     QStringLiteral("MODELNAME=") + parts[1]};
            return true;
        }
    }
    // Offline with no cache hit is a successful but empty answer.
    if (!IsOnline()) {
        ResultData = QStringList{QString()};
        return true;
    }
    bacnet::DeviceBinding device;
    device.network = a.network;
    device.mac = a.mac;
    device.instance = 4194303; // any device at that address
    std::string address = bacnet::FormatObjectAddress(a);
    // When a binding is known for that MAC and network, its own device address is used instead.
    if (const bacnet::TBindingRecord* b = device_->FindBinding(a.mac, a.network)) {
        address = bacnet::FormatDeviceAddress(DeviceOf(*b));
    }
    const auto vendor = readValue(address, 120);
    if (!stillHere()) {
        return false;
    }
    if (!vendor) {
        ResultData = QStringList{QString()};
        return true;
    }
    QString model = readValue(address, 70).value_or(QString());
    model.replace(QLatin1Char('~'), QLatin1Char(' '));
    VendorCache.append(*vendor + QLatin1Char('~') + model + QLatin1Char('~') + key);
    // The cache is kept sorted; lookups still scan it entry by entry.
    VendorCache.sort();
    ResultData = QStringList{QStringLiteral("VENDORID=") + *vendor,
                             QStringLiteral("MODELNAME=") + model};
    return true;
}

void TBACnetForm::refuseHostText(const std::string& problem, int index) {
    // The address is the command's; anything else belongs to the property of that index.
    const QString text = QString::fromStdString(problem);
    SetErrorText(text == t::InvalidAddress ? text : QStringLiteral("PROP%1: ").arg(index) + text);
    ResultData = QStringList{QString()};
}

// Collects PROP0, PROP1 and so on up to the first missing one, at most 257 of them. Each line of
// the answer is "PROP" plus the property text, then "=" and the raw answer octets in hex, or
// "=ERROR: " and the last error text.
bool TBACnetForm::readProperties() {
    if (!IsOnline()) {
        return false;
    }
    QString address;
    if (!FindString(CommandParams, QStringLiteral("POINTADDRESS"), address)) {
        return false;
    }
    // Every property is checked before the first read goes out.
    QStringList properties;
    for (int i = 0; i <= 256; ++i) {
        QString property;
        if (!FindString(CommandParams, QStringLiteral("PROP%1").arg(i), property)) {
            break;
        }
        const std::string problem = device_->ReadPropertiesProblem({Std(address), Std(property)});
        if (!problem.empty()) {
            refuseHostText(problem, i);
            return false;
        }
        properties.append(property);
    }
    QStringList result;
    for (const QString& property : properties) {
        const bacnet::TSyncAnswer a = device_->SyncReadProperties({Std(address), Std(property)});
        if (!stillHere()) {
            return false;
        }
        if (a.type == bacnet::PduComplexAck) {
            result.append(QStringLiteral("PROP") + property + QLatin1Char('=') +
                          QString::fromLatin1(bacnet::site::OctetsToHex(a.data).c_str()));
        } else {
            result.append(QStringLiteral("PROP") + property + QStringLiteral("=ERROR: ") +
                          QString::fromStdString(bacnet::LastErrorText()));
        }
    }
    ResultData = result;
    return true;
}

// PROPn and DATAn are taken in pairs until either is missing. Every pair is checked before the
// first write, and each answer is "RESULT" plus the property, with an empty text after "=" for a
// simple ack.
bool TBACnetForm::writeProperties() {
    if (!IsOnline()) {
        return false;
    }
    QString address;
    if (!FindString(CommandParams, QStringLiteral("POINTADDRESS"), address)) {
        return false;
    }
    struct Write {
        QString property;
        bacnet::Octets data;
    };
    std::vector<Write> writes;
    for (int i = 0; i <= 256; ++i) {
        QString property;
        QString hex;
        if (!FindString(CommandParams, QStringLiteral("PROP%1").arg(i), property) ||
            !FindString(CommandParams, QStringLiteral("DATA%1").arg(i), hex)) {
            break;
        }
        const auto octets = bacnet::site::HexToOctets(Std(hex));
        if (!octets) {
            // Nothing is written when any value is not hexadecimal.
            SetErrorText(QStringLiteral("DATA%1 is not hexadecimal.").arg(i));
            ResultData = QStringList{QString()};
            return false;
        }
        // Nor when any property or value cannot go in a request.
        const std::string problem =
            device_->WritePropertyRawProblem({Std(address), Std(property)}, *octets);
        if (!problem.empty()) {
            refuseHostText(problem, i);
            return false;
        }
        writes.push_back({property, *octets});
    }
    QStringList result;
    for (const Write& w : writes) {
        const int type = device_->SyncWritePropertyRaw({Std(address), Std(w.property)}, w.data);
        if (!stillHere()) {
            return false;
        }
        result.append(QStringLiteral("RESULT") + w.property + QLatin1Char('=') +
                      (type == bacnet::PduSimpleAck
                           ? QString()
                           : QString::fromStdString(bacnet::LastErrorText())));
    }
    ResultData = result;
    return true;
}

// BND must parse into an alarm binding, which gives the object, process id, state and stamp to
// acknowledge. The acknowledgement time is the local time in whole seconds.
bool TBACnetForm::acknowledgeAlarm() {
    QString bnd;
    QString user;
    if (!IsOnline() || !FindString(CommandParams, QStringLiteral("BND"), bnd) ||
        !FindString(CommandParams, QStringLiteral("USERNAME"), user)) {
        SetErrorText(t::CouldNotAcknowledge);
        return false;
    }
    const auto binding = bacnet::site::ParseAlarmBinding(Std(bnd.trimmed()));
    if (!binding) {
        SetErrorText(t::CouldNotAcknowledge);
        return false;
    }
    bacnet::ObjectAddress a;
    a.network = binding->network;
    a.mac = binding->mac;
    a.objectType = static_cast<std::int32_t>(binding->objectType);
    a.instance = static_cast<std::int32_t>(binding->objectInstance);
    bacnet::AlarmAcknowledgement ack;
    ack.processId = binding->processId;
    ack.eventState = binding->toState;
    // The notification's own stamp, octet for octet (hundredths, an unspecified weekday).
    ack.timeStampDate = binding->date;
    ack.timeStampTime = binding->time;
    ack.source = Std(user);
    const QDateTime now = Clock::instance().localTime();
    ack.ackTime = {now.date().year(), now.date().month(), now.date().day(), now.time().hour(),
                   now.time().minute(), now.time().second(), 0};
    // The request is checked before it is sent, and the problem text goes to the host as it is.
    const std::string problem = device_->AcknowledgeAlarmProblem(bacnet::FormatObjectAddress(a), ack);
    if (!problem.empty()) {
        SetErrorText(QString::fromStdString(problem));
        return false;
    }
    const int type = device_->SyncAcknowledgeAlarm(bacnet::FormatObjectAddress(a), ack);
    if (!stillHere() || type != bacnet::PduSimpleAck) {
        SetErrorText(t::CouldNotAcknowledge);
        return false;
    }
    ResultData = QStringList{QString()};
    return true;
}

} // namespace vnt
