// The LonWorks window's host commands: what each pending operation does on its tick, and the
// DRIVERCOMMAND sub-commands (discovery, file read, SENDCOMMAND).
#include "Clock.h"
#include "ComDriverCommon.h"
#include "Delay.h"
#include "DriverCommands.h"
#include "LonPointAddress.h"
#include "LonPointDefinitions.h"
#include "LonStrings.h"
#include "LonTransaction.h"
#include "LonValues.h"
#include "LonWorksFrm.h"
#include "Logging.h"

#include <QLocale>

namespace vnt {

namespace {

namespace t = lonworks::text;

// The parser works on std::string, so the address is converted to UTF-8 first.
lonworks::TPointAddress Parse(const QString& address) {
    return lonworks::ParsePointAddress(address.toStdString());
}

// An address is usable only when PointAddressError returns no text; the same check feeds
// POINTVERIFY's error string.
bool AddressOk(const lonworks::TPointAddress& a) {
    return lonworks::PointAddressError(a).empty();
}

// For such a point, the value read is whether the node answered the fetch, not the decoded bytes.
bool IsIndicator(const lonworks::TPointAddress& a) {
    return a.hasDeviceObject && lonworks::IsOnlineIndicator(a.deviceObject);
}

// A view of the array's bytes without a copy; it is valid only while the QByteArray is alive and
// unchanged.
std::span<const std::uint8_t> Span(const QByteArray& b) {
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<size_t>(b.size())};
}

// A field of POINTMODIFY: the text after its first '=' (without '=', the text after its first
// character), then without one leading and one trailing double quote.
QString ModifyField(const QString& field) {
    // For example, `VALUE="72.5"` gives `72.5`, and `x5`, which has no '=', gives `5`; only one
    // quote is removed at each end.
    const qsizetype eq = field.indexOf(QLatin1Char('='));
    QString v = eq >= 0 ? field.mid(eq + 1) : field.mid(1);
    if (v.startsWith(QLatin1Char('"'))) {
        v.remove(0, 1);
    }
    if (v.endsWith(QLatin1Char('"'))) {
        v.chop(1);
    }
    return v;
}

// Whether TextToNumber reads a number from the text rather than falling back to 0.
bool IsNumberText(const QString& text) {
    // Trimming mirrors the number reader: leading spaces go, then the text is cut at the first
    // space and at the first '%'. For example, "  75% open" becomes "75", which parses as a real
    // number.
    QString v = text;
    while (v.startsWith(QLatin1Char(' '))) {
        v.remove(0, 1);
    }
    const qsizetype space = v.indexOf(QLatin1Char(' '));
    if (space >= 0) {
        v.truncate(space);
    }
    const qsizetype percent = v.indexOf(QLatin1Char('%'));
    if (percent >= 0) {
        v.truncate(percent);
    }
    if (lonworks::ParseReal(v.toStdString())) {
        return true;
    }
    static const QStringList words{QStringLiteral("TRUE"), QStringLiteral("FALSE"),
                                   QStringLiteral("ON"), QStringLiteral("OFF"),
                                   QStringLiteral("-ON")};
    // The word match ignores case, so "on" and "-On" count as numbers too.
    return words.contains(v.toUpper());
}

// Whether a value text can be written into the point's field at all. It is tried on a value of
// the longest length a network variable has, so what fails here fails on every variable of
// every node: the command is refused before anything is fetched or written.
bool FitsSomeValue(const std::string& text, const lonworks::TPointAddress& a, bool tempsInF) {
    // The buffer holds kMaxVariableLength zero bytes, so an offset that no variable can reach
    // fails here as well.
    std::vector<std::uint8_t> longest(lonworks::kMaxVariableLength);
    return lonworks::EncodeValue(text, longest, a.offset, a.variableType, a.parameter, tempsInF);
}

// A key read as an integer within lo..hi.
bool IntegerIn(const QVariant& params, const char* key, qint64 lo, qint64 hi, int& out) {
    // The range is checked on the 64-bit value before it is narrowed, so 4294967297 is refused
    // rather than wrapped into range; on failure `out` is left unchanged.
    qint64 n = 0;
    if (!FindInteger(params, QString::fromLatin1(key), n) || n < lo || n > hi) {
        return false;
    }
    out = static_cast<int>(n);
    return true;
}

} // namespace

void TLonWorksForm::setUpCommands() {
    // Maps each host command code to its handler; GETALARMS always answers with no alarms.
    SetCommandTable({
        {CmdSiteTime, [this] { commandSiteTime(); }},
        {CmdSiteStatus, [this] { commandSiteStatus(); }},
        {CmdPointVerify, [this] { commandPointVerify(); }},
        {CmdPointModify, [this] { commandPointModify(); }},
        {CmdPointGetDisabled, [this] { commandPointGetDisabled(); }},
        {CmdPointGetValue, [this] { commandPointGetValue(); }},
        {CmdGetAlarms, [this] { RunNoAlarms(); }}, // nothing in this driver queues alarms
        {CmdSendData, [this] { commandNotSupported(); }},
        {CmdGetSchedule, [this] { commandNotSupported(); }},
        {CmdSetSchedule, [this] { commandNotSupported(); }},
        {CmdGetTrendData, [this] { commandGetTrendData(); }},
    });
}

void TLonWorksForm::commandNotSupported() {
    // The answer ends with an empty entry, like the other fixed results in this file.
    ResultData = QStringList{BuildStringEntry(QStringLiteral("ERRORSTRING"), t::NotSupported),
                             QString()};
    FinishCommand(false, t::NotSupported);
}

void TLonWorksForm::commandGetTrendData() {
    // Answers one empty line for each parameter after the first: four parameters give three empty
    // strings, and zero or one give none.
    const qsizetype n = CommandParams.toList().size();
    ResultData = QStringList(std::max<qsizetype>(0, n - 1));
    FinishCommand(true);
}

void TLonWorksForm::commandSiteTime() {
    // The date is written in the system locale's short format and the time in its long format.
    const QDateTime now = Clock::instance().localTime();
    const QLocale locale = QLocale::system();
    const QString text = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(now.time(), QLocale::LongFormat);
    ResultData = QStringList{QStringLiteral("SITETIME=") + text, QString()};
    // The driver never knows a site clock: the offset is the local time's own (about 0).
    PanelTimeOffsetMs = 0;
    FinishCommand(true);
}

void TLonWorksForm::commandSiteStatus() {
    // An offline site still answers with success: its description and the Offline text.
    if (!IsOnline()) {
        ResultData = QStringList{Site.Description, t::Offline};
        FinishCommand(true);
        return;
    }
    // Subtracting the offset gives the site's time; after SITETIME the offset is 0, so this is the
    // local time.
    const QDateTime now = Clock::instance().localTime().addMSecs(-PanelTimeOffsetMs);
    QStringList lines{t::SitePrefix + Site.Description,
                      QString(),
                      t::DatePrefix + QLocale::system().toString(now.date(), QLocale::ShortFormat),
                      t::TimePrefix + now.toString(QStringLiteral("hh:mmap")),
                      QString(),
                      t::LibraryVersionPrefix + LibraryVersion,
                      QString(),
                      t::DeviceNamePrefix + DeviceFullName};
    // The interface's own identifiers, model and domain lines follow the first eight lines.
    lines += netStatusLines();
    ResultData = lines;
    FinishCommand(true);
}

void TLonWorksForm::commandPointVerify() {
    // Only the address syntax is checked and nothing is sent on the network; the name is echoed
    // back unchanged.
    const QString name = StringOr(CommandParams, QStringLiteral("POINTNAME"));
    const QString address = StringOr(CommandParams, QStringLiteral("POINTADDRESS"));
    const QString error = QString::fromStdString(lonworks::PointAddressError(Parse(address)));
    if (!error.isEmpty()) {
        ResultData = QStringList{BuildStringEntry(QStringLiteral("ERRORSTRING"), error), QString()};
        FinishCommand(false, error);
        return;
    }
    SetErrorText({});
    ResultData = QStringList{QStringLiteral("POINTNAME=") + name,
                             QStringLiteral("POINTADDRESS=") + address, QString()};
    FinishCommand(true);
}

void TLonWorksForm::commandPointGetValue() {
    const auto fail = [this] { FinishCommand(false, t::CouldNotRead); };
    if (OfflineMode) {
        fail();
        return;
    }
    // Field 1 of the braced POINT text is the address.
    const QStringList fields = BraceFields(StringOr(CommandParams, QStringLiteral("POINT")));
    const lonworks::TPointAddress a = Parse(fields.value(1));
    if (!AddressOk(a)) {
        fail();
        return;
    }
    QByteArray bytes;
    // The result code is kept, not tested at once, because indicator points turn it into their
    // value.
    const int rc = netFetch(a.domain, a.subnet, a.node, a.variableIndex, bytes);
    QString value;
    // An indicator never fails: it reads "1" when the fetch answered 0 and "0" otherwise.
    if (IsIndicator(a)) {
        value = rc == 0 ? QStringLiteral("1") : QStringLiteral("0");
    } else if (rc != 0) {
        fail();
        return;
    } else {
        // The field is decoded from its offset by type and parameter, then the point's scale is
        // applied to the text.
        const std::string text = lonworks::DecodeValue(Span(bytes), a.offset, a.variableType,
                                                       a.parameter, Site.TempsInF);
        value = QString::fromStdString(lonworks::ScaleReadText(text, a.scale));
    }
    SetErrorText({});
    ResultData = QStringList{QStringLiteral("VALUE=") + value, QString()};
    FinishCommand(true);
}

// The disabled state is one bit of the node's disable-map variable, chosen by the point's device
// object; objects of kind C have no such bit and are refused.
void TLonWorksForm::commandPointGetDisabled() {
    const auto fail = [this] { FinishCommand(false, t::CouldNotModify); };
    const QStringList fields = BraceFields(StringOr(CommandParams, QStringLiteral("POINT")));
    const lonworks::TPointAddress a = Parse(fields.value(1));
    if (!AddressOk(a) || !a.hasDeviceObject) {
        fail();
        return;
    }
    const lonworks::TDeviceObject object = lonworks::ParseDeviceObject(a.deviceObject);
    if (!object.valid || object.kind == lonworks::KindC) {
        fail();
        return;
    }
    QByteArray map;
    if (netFetch(a.domain, a.subnet, a.node, lonworks::kDisableMapVariable, map) != 0) {
        fail();
        return;
    }
    const std::optional<bool> bit =
        lonworks::DisableMapBit(Span(map), lonworks::DisableBitOf(object));
    if (!bit) {
        fail(); // the map is shorter than the object's bit
        return;
    }
    SetErrorText({});
    ResultData = QStringList{BuildBooleanEntry(QStringLiteral("DISABLED"), *bit), QString()};
    FinishCommand(true);
}

void TLonWorksForm::commandPointModify() {
    const auto fail = [this] { FinishCommand(false, t::CouldNotModify); };
    if (!IsOnline()) {
        fail();
        return;
    }
    const QStringList fields = BraceFields(StringOr(CommandParams, QStringLiteral("POINT")));
    const QString address = fields.value(1);
    // Field 2 carries the new value, field 3 the disable flag and field 4 the object value.
    const QString newValue = ModifyField(fields.value(2));
    const QString objectValue = ModifyField(fields.value(4));
    const QString flagText = fields.value(3).toUpper();
    std::optional<bool> flag;
    // This is a substring test and TRUE is tried first: "DISABLED=TRUE" gives true, while a field
    // naming neither word leaves the flag unset, so it is read from the node below.
    if (flagText.contains(QStringLiteral("TRUE"))) {
        flag = true;
    } else if (flagText.contains(QStringLiteral("FALSE"))) {
        flag = false;
    }
    const lonworks::TPointAddress a = Parse(address);
    if (!AddressOk(a)) {
        fail();
        return;
    }

    if (a.hasDeviceObject) {
        const lonworks::TDeviceObject object = lonworks::ParseDeviceObject(a.deviceObject);
        if (!object.valid || !IsNumberText(objectValue)) {
            fail();
            return;
        }
        // A scale of 0 means the value is sent unscaled.
        double number = lonworks::TextToNumber(objectValue.toStdString());
        if (a.scale != 0.0) {
            number *= a.scale;
        }
        const std::int16_t value = lonworks::ObjectCommandValue(number);
        // Without a flag from the host, the node's current disable bit is kept; a failed fetch or
        // a map shorter than the bit leaves it false.
        if (!flag) {
            QByteArray map;
            flag = false;
            if (netFetch(a.domain, a.subnet, a.node, lonworks::kDisableMapVariable, map) == 0) {
                flag = lonworks::DisableMapBit(Span(map), lonworks::DisableBitOf(object))
                           .value_or(false);
            }
        }
        if (isReleased()) {
            fail(); // the last host went during the fetch: nothing is written for it
            return;
        }
        // The object, its disable flag and the 16-bit value form one command written to the node's
        // object-command variable.
        const lonworks::Bytes command = lonworks::ObjectCommand(object, *flag, value);
        const QByteArray bytes(reinterpret_cast<const char*>(command.data()),
                               static_cast<qsizetype>(command.size()));
        if (netUpdate(a.domain, a.subnet, a.node, lonworks::kObjectCommandVariable, bytes) != 0) {
            fail();
            return;
        }
        // The host's unscaled text is stored, not the scaled number that was sent.
        StorePointValue(address, objectValue);
        SetErrorText({});
        FinishCommand(true);
        return;
    }

    if (newValue.isEmpty()) {
        fail();
        return;
    }
    // The host's value is scaled before encoding.
    const std::string text = lonworks::ScaleWriteText(newValue.toStdString(), a.scale);
    // A text that fits no variable is refused before anything is sent.
    if (!FitsSomeValue(text, a, Site.TempsInF)) {
        fail();
        return;
    }
    QByteArray current;
    // This is a read-modify-write: the current value is fetched so that encoding replaces only the
    // point's field and keeps the variable's other bytes.
    if (netFetch(a.domain, a.subnet, a.node, a.variableIndex, current) != 0) {
        fail();
        return;
    }
    if (isReleased()) {
        fail(); // the last host went during the fetch: nothing is written for it
        return;
    }
    // The buffer has the fetched length, so encoding can still fail here on a variable shorter
    // than the field's offset allows.
    std::vector<std::uint8_t> buffer(current.begin(), current.end());
    if (!lonworks::EncodeValue(text, buffer, a.offset, a.variableType, a.parameter,
                               Site.TempsInF)) {
        fail();
        return;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(buffer.data()),
                           static_cast<qsizetype>(buffer.size()));
    if (netUpdate(a.domain, a.subnet, a.node, a.variableIndex, bytes) != 0) {
        fail();
        return;
    }
    StorePointValue(address, newValue);
    SetErrorText({});
    FinishCommand(true);
}

// --- DRIVERCOMMAND sub-commands -----------------------------------------------------------------

bool TLonWorksForm::DriverSubCommand(const QString& name) {
    // The error text is cleared first, so a sub-command that fails without setting one answers
    // with no text.
    SetErrorText({});
    static const QStringList backupRestore{
        QStringLiteral("BACKUPSTART"),   QStringLiteral("BACKUPUPDATE"),
        QStringLiteral("BACKUPABORT"),   QStringLiteral("RESTORESTART"),
        QStringLiteral("RESTORESTATUS"), QStringLiteral("RESTOREUPDATE"),
        QStringLiteral("RESTOREABORT")};
    if (backupRestore.contains(name)) {
        return BackupRestore(name);
    }
    // Client locking is left to the base window.
    if (name == QStringLiteral("LOCKCLIENT") || name == QStringLiteral("UNLOCKCLIENT")) {
        return TSiteForm::DriverSubCommand(name);
    }
    if (name == QStringLiteral("SENDCOMMAND")) {
        return SendCommand();
    }
    if (name == QStringLiteral("GETPOINTSLIST")) {
        return discover();
    }
    if (name == QStringLiteral("GETFILE")) {
        return getFile();
    }
    return false; // unknown: failed without a text
}

bool TLonWorksForm::BackupRestore(const QString& /*name*/) {
    return false; // no backup or restore on this network: failed without a text
}

bool TLonWorksForm::SendCommand() {
    // Offline: fails with no text.
    if (!IsOnline()) {
        return false;
    }
    // While another client holds the lock, the refusal carries the DriverInUse text.
    if (Locked) {
        SetErrorText(t::DriverInUse);
        return false;
    }
    // Read and left alone: this driver has no raw command to send.
    (void)StringOr(CommandParams, QStringLiteral("COMMANDSTRING"));
    return false;
}

bool TLonWorksForm::discover() {
    // The node list is gathered first; each node's self-documentation is then read in turn,
    // waiting with events handled.
    const QList<std::array<int, 3>> nodes = netDiscover();
    QStringList lines;
    for (const auto& n : nodes) {
        // A release stops the loop, but the lines gathered so far are still answered, with
        // success.
        if (isReleased()) {
            break;
        }
        ShowMessageText(t::ReadingPointsFrom + QStringLiteral("%1:%2:%3").arg(n[0]).arg(n[1]).arg(n[2]));
        QStringList entries;
        // A node whose self-documentation read failed is skipped, and discovery goes on.
        if (!netReadNodeVariables(n[0], n[1], n[2], entries)) {
            continue;
        }
        for (const QString& entry : entries) {
            const QStringList f = BraceFields(entry);
            // Only entries of six fields are used: five integers followed by a text. An entry
            // where any of the five is not an integer is skipped.
            if (f.size() != 6) {
                continue;
            }
            bool ok[5] = {};
            const int v[5] = {f[0].toInt(&ok[0]), f[1].toInt(&ok[1]), f[2].toInt(&ok[2]),
                              f[3].toInt(&ok[3]), f[4].toInt(&ok[4])};
            if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4])) {
                continue;
            }
            // The status line shows the entry's text field while its points are expanded.
            SetStatusText(f[5]);
            // One variable entry can expand to several point-definition lines.
            for (const std::string& line :
                 lonworks::ExpandVariable(v[0], v[1], v[2], v[3], v[4], f[5].toStdString(),
                                          Site.TempsInF)) {
                lines.append(QString::fromStdString(line));
            }
        }
    }
    qCInfo(lcLon).noquote() << "Site" << Site.Description << "discovery:" << nodes.size()
                            << "nodes," << lines.size() << "point definitions";
    // Success is answered even when no node or point was found.
    ResultData = lines;
    ShowMessageText({});
    return true;
}

namespace {

const QString kBadFileRequest = QStringLiteral(
    "GETFILE needs DOMAIN 0 or 1, SUBNET 1 to 255, NODE 1 to 127, FILEINDEX 0 to 65535 and "
    "FILEREQVAR 0 to 4095.");

} // namespace

bool TLonWorksForm::getFile() {
    // These zeros are only defaults; IntegerIn overwrites each one before it is used.
    int domain = 0;
    int subnet = 0;
    int node = 0;
    int fileIndex = 0;
    int requestVariable = 0;
    // Every number must be one the network can carry; nothing is narrowed before it is checked.
    if (!IntegerIn(CommandParams, "DOMAIN", 0, 1, domain) ||
        !IntegerIn(CommandParams, "SUBNET", 1, 255, subnet) ||
        !IntegerIn(CommandParams, "NODE", 1, 127, node) ||
        !IntegerIn(CommandParams, "FILEINDEX", 0, 65535, fileIndex) ||
        !IntegerIn(CommandParams, "FILEREQVAR", 0, 4095, requestVariable)) {
        SetErrorText(kBadFileRequest);
        return false;
    }
    // An empty read is retried once, after one delay tick, and only while the window is still
    // held.
    QByteArray bytes = netReadFile(domain, subnet, node, fileIndex, requestVariable);
    if (bytes.isEmpty() && !isReleased()) {
        WaitTicks(0, [] { return false; }); // one delay tick: about 1 s
        if (!isReleased()) {
            bytes = netReadFile(domain, subnet, node, fileIndex, requestVariable);
        }
    }
    // The raw file bytes are the result, and success is answered even when both reads came back
    // empty.
    ResultData = bytes;
    ShowMessageText({});
    return true;
}

} // namespace vnt
