/*
 * Runs a command-line BACnet/IP client. It parses leading options, opens one stack (data link,
 * network, application, device), runs one of six commands one or more times on that link, then
 * disconnects. Answers go to standard output as text lines or, with --json, as one compact JSON
 * object each. Failures go to standard error through a copying stream, so RunBACnetTool can still
 * emit a JSON object for a run that only wrote its reason there. Before sending requests, the
 * stack's last recorded error is reset, so failure texts come from the current request. Exit codes
 * are 0 for success, 1 for a failed request or link, and 2 for a wrong command line or a refused
 * request.
 */
#include "BACnetTool.h"

#include "BACnetDataLinkBIP.h"
#include "BACnetDevice.h"
#include "BACnetNames.h"
#include "BACnetNetwork.h"
#include "BACnetValueList.h"
#include "Clock.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <streambuf>

namespace vnt::bacnet {

namespace {

// Printed after most command-line errors. errorOf recognises its leading "usage:" and turns it
// into a pointer to --help.
const char* const Usage =
    "usage: vntbacnet [--local IP[:PORT]] [--broadcast IP] [--timeout MS] [--retries N] "
    "[--repeat N] [--json] COMMAND ...\n"
    "  whois [LOW HIGH]\n"
    "  read ADDRESS\n"
    "  readm ADDRESS...\n"
    "  write ADDRESS VALUE [PRIORITY]\n"
    "  readrange ADDRESS COUNT      (a negative COUNT reads the last records)\n"
    "  ack ADDRESS PROCESS-ID TO-STATE TIMESTAMP SOURCE\n"
    "ADDRESS is a point address such as 127.0.0.3-AIN#1:85 (property 85 when none is given).\n"
    "--json prints every answer as one JSON object on one line: \"command\", \"ok\" and the\n"
    "answer's fields (\"address\", \"value\" and its items in \"values\", \"time\", the\n"
    "device's fields) or the stack's \"error\" text, also written to standard error; a wrong\n"
    "command line or a link that does not open is such an object too.\n"
    "vntbacnet --help prints this text, vntbacnet --version the program's version.\n";

// These are the standard BACnet property identifiers used as defaults. 85 is used when a read or
// write address names no property, 131 is what readrange reads by default, and 141 gives the last
// position for a negative count.
constexpr std::uint32_t PresentValue = 85;
constexpr std::uint32_t LogBuffer = 131;
constexpr std::uint32_t RecordCount = 141;

// Accepts only when the whole text is one number that fits T. An empty text, trailing characters
// ("12x"), a leading "+" or blank, overflow, and "-1" for an unsigned T all fail. The value may
// already have been written on a partial match.
template <typename T> bool number(const std::string& text, T& value) {
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && res.ec == std::errc() && res.ptr == text.data() + text.size();
}

std::string macText(const Octets& mac) {
    if (mac.size() == 6) {
        char buf[32];
        const auto o = [&](std::size_t i) {
            return static_cast<unsigned>(static_cast<std::uint8_t>(mac[i]));
        };
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", o(0), o(1), o(2), o(3),
                      (o(4) << 8) | o(5));
        return buf;
    }
    std::string out;
    for (char c : mac) {
        char buf[4];
        std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : ":%02X",
                      static_cast<std::uint8_t>(c));
        out += buf;
    }
    return out;
}

// Values 0 to 2 have names; any other value, 3 included, reads "No".
const char* segmentationText(std::uint32_t value) {
    switch (value) {
    case 0:
        return "Yes";
    case 1:
        return "Transmit";
    case 2:
        return "Receive";
    default:
        return "No";
    }
}

// Takes the date fields from d and the time fields from t. The fixed layout puts the space between
// date and time at index 10, which readRange relies on.
std::string dateTimeText(const BACnetDateTime& d, const BACnetDateTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, t.hour,
                  t.minute, t.second);
    return buf;
}

// Accepts "Y-M-D h:m:s" with "T" or a single space between date and time. %c does not skip blanks,
// so exactly one separator character is read. The year is limited to 1900..2154, the span of
// BACnet's one-octet year offset. The day is checked only against 31, not against its month.
// Hundredths are left as they were.
bool parseTimestamp(const std::string& text, BACnetDateTime& dt) {
    char sep = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%d", &dt.year, &dt.month, &dt.day, &sep,
                    &dt.hour, &dt.minute, &dt.second) != 7 ||
        (sep != 'T' && sep != ' '))
        return false;
    return dt.month >= 1 && dt.month <= 12 && dt.day >= 1 && dt.day <= 31 && dt.year >= 1900 &&
           dt.year <= 2154 && dt.hour >= 0 && dt.hour < 24 && dt.minute >= 0 && dt.minute < 60 &&
           dt.second >= 0 && dt.second < 60;
}

// The text of a failed request: the answer the device recorded, else the driver's own text.
std::string failureText(const char* fallback) {
    // An empty text means nothing was recorded since the last RecordLastError(LastAnswer::None).
    const std::string text = LastErrorText();
    return text.empty() ? fallback : text;
}

// The same for a request that may not have gone out: then the stack's reason (type -1); and
// for one that nothing answered: `noAnswer`.
std::string failureText(const TBACnetDevice& device, int type, const char* fallback,
                        const std::string& noAnswer) {
    // The stack's refusal is used only when the request did not go out (a negative type). An
    // unanswered request comes next, then the recorded device answer, then the fixed text.
    if (type < 0 && !device.RefusalText().empty())
        return device.RefusalText();
    if (device.LastSyncUnanswered())
        return noAnswer;
    return failureText(fallback);
}

// Where the answers go: one line of text each, or with --json one JSON object each.
struct Output {
    // Normal answers, and with --json also the error objects.
    std::ostream& out;
    // Every failure text; RunBACnetTool's copying stream sits behind it.
    std::ostream& err;
    bool json = false;
    // Added as "command" to every JSON object.
    std::string command;
    // The text of a request that nothing answered.
    std::string noAnswer;
    // An error object went to standard output (--json).
    bool* errorShown = nullptr;

    // A successful answer: its text, or its fields.
    void answer(const std::string& text, QJsonObject fields) {
        // Text mode prints only the text and ignores the fields.
        if (!json) {
            out << text << "\n";
            return;
        }
        // Inserted after the caller's fields, so it replaces any "ok" they carry.
        fields.insert(QStringLiteral("ok"), true);
        print(std::move(fields));
    }
    // A failed request: the stack's text on standard error, and with --json also an object
    // on standard output, so that a reader of the objects sees every answer.
    void failure(const std::string& text, QJsonObject fields = {}) {
        // std::endl flushes, so the error reaches standard error before any later output.
        err << text << std::endl;
        if (json) {
            fields.insert(QStringLiteral("ok"), false);
            fields.insert(QStringLiteral("error"), QString::fromStdString(text));
            print(std::move(fields));
        }
    }
    void flush() { out.flush(); }
    // One JSON object: the fields and the command.
    void print(QJsonObject fields) {
        // Only objects with "ok" false set the flag. That tells RunBACnetTool an error object is
        // already on standard output and it must not add a second one.
        if (errorShown != nullptr && fields.value(QStringLiteral("ok")) == QJsonValue(false))
            *errorShown = true;
        // Inserted last, so the run's command always wins over a field of that name.
        fields.insert(QStringLiteral("command"), QString::fromStdString(command));
        out << QJsonDocument(fields).toJson(QJsonDocument::Compact).toStdString() << "\n";
    }
};

QJsonObject addressField(const std::string& address) {
    return {{QStringLiteral("address"), QString::fromStdString(address)}};
}

// A property value's fields: the text a host gets, and each of its items.
QJsonObject valueFields(const std::string& address, const ValueList& value) {
    QJsonObject o = addressField(address);
    // The joined host text of the whole value, next to the separate items below.
    o.insert(QStringLiteral("value"), QString::fromStdString(PropertyValueText(value)));
    QJsonArray items;
    // Only application items become entries; context tags and brackets are skipped.
    for (const ValueItem& item : value)
        if (item.kind == ItemApplication)
            items.append(QString::fromStdString(ValueItemText(item)));
    o.insert(QStringLiteral("values"), items);
    return o;
}

// Members are constructed in declaration order, so each one exists before the next is given its
// address: network before app, app before device. Destruction runs in reverse. The link is
// attached to the network once all members exist.
struct Stack {
    TBACnetDataLinkBIP link;
    TBACnetNetwork network;
    TBACnetApplication app{&network};
    TBACnetDevice device{&app};
    Stack() { network.SetDataLink(&link); }
};

// Blocks for the full time, whatever arrives, by running the clock's event loop. Stack callbacks
// such as OnBindingsUpdated therefore run during the wait.
void waitMs(int ms) {
    bool expired = false;
    Timer t([&expired] { expired = true; });
    t.setSingleShot(true);
    t.start(ms);
    while (!expired)
        Clock::instance().waitForEvents();
}

// Sends one Who-Is with no arguments (all devices) or with two (an inclusive instance range). One
// argument or three or more is a usage error, as is low > high or a bound above MaxInstance. Each
// binding is printed once as it arrives. The function always waits the whole timeout, then
// succeeds if any binding was seen.
int whois(Stack& s, const std::vector<std::string>& args, int timeoutMs, Output& out) {
    std::ostream& err = out.err;
    std::optional<std::uint32_t> low;
    std::optional<std::uint32_t> high;
    if (args.size() == 2) {
        std::uint32_t l = 0;
        std::uint32_t h = 0;
        if (!number(args[0], l) || !number(args[1], h) || l > MaxInstance || h > MaxInstance ||
            l > h) {
            err << Usage;
            return 2;
        }
        low = l;
        high = h;
    } else if (!args.empty()) {
        err << Usage;
        return 2;
    }
    std::size_t printed = 0;
    // The callback may fire many times with a growing list. `printed` remembers how far the list
    // was already handled, so earlier bindings are not printed again.
    s.device.OnBindingsUpdated = [&](TBACnetDevice& d) {
        for (; printed < d.Bindings().size(); ++printed) {
            const TBindingRecord& b = d.Bindings()[printed];
            // A skipped binding still advances `printed`, so the check below fails only when no
            // binding arrived at all.
            if (low && (b.instance < *low || b.instance > *high))
                continue;
            std::ostringstream line;
            line << "Device #" << b.instance << " / Network: " << b.network
                 << " / Address: " << macText(b.mac) << " / Vendor ID: " << b.vendorId
                 << " / Segmentation: " << segmentationText(b.segmentation)
                 << " / Max APDU Length: " << b.maxApdu;
            out.answer(line.str(),
                       {{QStringLiteral("device"), static_cast<qint64>(b.instance)},
                        {QStringLiteral("network"), static_cast<qint64>(b.network)},
                        {QStringLiteral("address"), QString::fromStdString(macText(b.mac))},
                        {QStringLiteral("vendorId"), static_cast<qint64>(b.vendorId)},
                        {QStringLiteral("segmentation"),
                         QString::fromLatin1(segmentationText(b.segmentation))},
                        {QStringLiteral("maxApdu"), static_cast<qint64>(b.maxApdu)}});
            // Flushed per device so a reader sees each answer while the wait goes on.
            out.flush();
        }
    };
    if (!s.device.SendWhoIs(low, high)) {
        out.failure(failureText("Could not send Who-Is."));
        return 1;
    }
    waitMs(timeoutMs);
    if (printed == 0) {
        out.failure("No device answered the Who-Is within " + std::to_string(timeoutMs) + " ms.");
        return 1;
    }
    return 0;
}

bool parsePoint(const std::string& text, ObjectAddress& a, std::ostream& err) {
    if (!ParseObjectAddress(text, a)) {
        err << "Invalid point address: " << text << std::endl;
        return false;
    }
    return true;
}

// Reads one property with one ReadProperty: the one the address names, else property 85. A failure
// prints the stack's reason with the address and returns 1.
int read(Stack& s, const std::vector<std::string>& args, Output& out) {
    std::ostream& err = out.err;
    ObjectAddress a;
    if (args.size() != 1) {
        err << Usage;
        return 2;
    }
    if (!parsePoint(args[0], a, err))
        return 2;
    const std::uint32_t property =
        a.property >= 0 ? static_cast<std::uint32_t>(a.property) : PresentValue;
    const TSyncAnswer answer = s.device.SyncReadProperties({args[0], std::to_string(property)});
    if (answer.type != PduComplexAck || !answer.values) {
        out.failure(
            failureText(s.device, answer.type, "Could not read data from panel.", out.noAnswer),
            addressField(args[0]));
        return 1;
    }
    // The answer's property value is taken from its values before being turned to text.
    const ValueList value = PropertyValueOf(*answer.values);
    out.answer(PropertyValueText(value), valueFields(args[0], value));
    out.flush();
    return 0;
}

// Reads several points, one request per device. Points are grouped by MAC and network, so the
// groups go out in map-key order, while the lines still come out in argument order. A whole group
// that fails gives every one of its points the failure text. The exit code is 1 if any line is an
// error, but every line is still printed.
int readMultiple(Stack& s, const std::vector<std::string>& args, Output& out) {
    std::ostream& err = out.err;
    if (args.empty()) {
        err << Usage;
        return 2;
    }
    std::vector<ObjectAddress> points(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!parsePoint(args[i], points[i], err))
            return 2;
        if (points[i].property < 0)
            points[i].property = PresentValue;
    }
    // One request per device, the lines in the order asked: a value, or an error text.
    struct Line {
        std::string text;
        ValueList value;
        bool error = true;
    };
    std::vector<Line> lines(points.size());
    bool failed = false;
    std::map<std::pair<Octets, std::uint16_t>, std::vector<std::size_t>> byDevice;
    for (std::size_t i = 0; i < points.size(); ++i)
        byDevice[{points[i].mac, points[i].network}].push_back(i);
    for (const auto& [device, indexes] : byDevice) {
        std::vector<ObjectAddress> group;
        for (std::size_t i : indexes)
            group.push_back(points[i]);
        const TSyncAnswer answer = s.device.SyncReadPoints(group);
        if (answer.type != PduComplexAck || !answer.values) {
            const std::string text =
                failureText(s.device, answer.type, "Could not read data from panel.", out.noAnswer);
            for (std::size_t i : indexes)
                lines[i].text = text;
            failed = true;
            continue;
        }
        const std::vector<PropertyResult> results = ParseReadPropertyMultipleAck(*answer.values);
        std::vector<bool> used(results.size(), false);
        for (std::size_t i : indexes) {
            const ObjectAddress& p = points[i];
            // The text for a point that no result matches.
            lines[i].text = ErrorClassText(0, 0);
            bool found = false;
            for (std::size_t r = 0; r < results.size(); ++r) {
                const PropertyResult& res = results[r];
                // Each point takes the first unused result with the same object type, instance and
                // property. The same point asked twice therefore needs two results in the answer;
                // otherwise the second stays unmatched.
                if (used[r] || res.objectType != static_cast<std::uint32_t>(p.objectType) ||
                    res.instance != static_cast<std::uint32_t>(p.instance) ||
                    res.property != static_cast<std::uint32_t>(p.property))
                    continue;
                used[r] = true;
                found = true;
                lines[i].error = res.error;
                lines[i].text = res.error ? ErrorClassText(res.errorClass, res.errorCode)
                                          : PropertyValueText(res.value);
                lines[i].value = res.value;
                failed = failed || res.error;
                break;
            }
            failed = failed || !found;
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (!line.error) {
            out.answer(line.text, valueFields(args[i], line.value));
        } else if (out.json) {
            // A refused property is one of the answers on standard output, as in the text.
            QJsonObject o = addressField(args[i]);
            o.insert(QStringLiteral("ok"), false);
            o.insert(QStringLiteral("error"), QString::fromStdString(line.text));
            out.print(std::move(o));
        } else {
            // In text mode a refused property is an answer line on standard output, not on
            // standard error, so line order is kept.
            out.out << "ERROR: " << line.text << "\n";
        }
    }
    out.flush();
    return failed ? 1 : 0;
}

// Writes one value, with an optional priority, to the address's property or to property 85. The
// stack first checks the request and may refuse it (exit 2, nothing sent). A sent write succeeds
// only on a SimpleAck. The JSON fields repeat the address, the value text and, when it parses as
// an unsigned number, the priority.
int write(Stack& s, const std::vector<std::string>& args, Output& out) {
    std::ostream& err = out.err;
    if (args.size() < 2 || args.size() > 3) {
        err << Usage;
        return 2;
    }
    ObjectAddress a;
    if (!parsePoint(args[0], a, err))
        return 2;
    const std::uint32_t property =
        a.property >= 0 ? static_cast<std::uint32_t>(a.property) : PresentValue;
    std::string target = args[0];
    // With data type 16 the property is dropped from the address text, and the property number
    // goes separately as the second item.
    if (a.property >= 0 && a.dataType == 16) {
        // A property without a data type: the value's type follows from the object type.
        ObjectAddress plain = a;
        plain.property = -1;
        target = FormatObjectAddress(plain);
    }
    std::vector<std::string> items = {target, std::to_string(property), args[1]};
    if (args.size() == 3)
        items.push_back(args[2]);
    // A value text that gives no value for the property, a bad priority or a request too long
    // for the device: refused, and nothing is written.
    if (const std::string problem = s.device.WritePropertyProblem(items); !problem.empty()) {
        err << "vntbacnet: " << problem << std::endl;
        return 2;
    }
    // Clears the last recorded error so that, with --repeat, a failure is not reported with an
    // earlier run's text.
    RecordLastError(LastAnswer::None);
    const int type = s.device.SyncWriteProperty(items);
    QJsonObject fields = addressField(args[0]);
    fields.insert(QStringLiteral("value"), QString::fromStdString(args[1]));
    // A priority that does not parse here is left out of the fields only; the problem check above
    // has already judged it.
    if (unsigned priority = 0; args.size() == 3 && number(args[2], priority))
        fields.insert(QStringLiteral("priority"), static_cast<qint64>(priority));
    if (type != PduSimpleAck) {
        out.failure(failureText(s.device, type, "Could not modify point.", out.noAnswer), fields);
        return 1;
    }
    out.answer("OK", fields);
    out.flush();
    return 0;
}

// Reads COUNT log records, by default from property 131. A positive count reads forward from
// position 1; a negative count reads backward from the last record. Each record prints its date
// and time, when it has either, before the value text.
int readRange(Stack& s, const std::vector<std::string>& args, Output& out) {
    std::ostream& err = out.err;
    std::int32_t count = 0;
    ObjectAddress a;
    // Count 0 is rejected as well as any text that is not an int32.
    if (args.size() != 2 || !number(args[1], count) || count == 0) {
        err << Usage;
        return 2;
    }
    if (!parsePoint(args[0], a, err))
        return 2;
    const std::uint32_t property =
        a.property >= 0 ? static_cast<std::uint32_t>(a.property) : LogBuffer;
    // Positions count from 1; a negative count reads backwards from the last item, whose
    // position is the object's record count.
    std::uint32_t first = 1;
    // For example, if property 141 gives 500, then count -10 asks for positions 500 back to 491.
    // The position is read from the object itself (the address without its property).
    if (count < 0) {
        ObjectAddress object = a;
        object.property = -1;
        const TSyncAnswer records =
            s.device.SyncReadProperties({FormatObjectAddress(object), std::to_string(RecordCount)});
        const ValueList value =
            records.type == PduComplexAck && records.values ? PropertyValueOf(*records.values)
                                                            : ValueList{};
        // Only a single unsigned application item is taken as the record count.
        const auto* last = value.size() == 1 && value[0].kind == ItemApplication &&
                                   value[0].tag == TagUnsigned
                               ? std::get_if<std::uint64_t>(&value[0].value)
                               : nullptr;
        // A position must fit the request's 32-bit unsigned field.
        if (!last || *last > 0xFFFFFFFFull) {
            out.failure(failureText(s.device, records.type, "Could not read data from panel.",
                                    out.noAnswer),
                        addressField(args[0]));
            return 1;
        }
        // An empty log prints nothing and counts as success.
        if (*last == 0)
            return 0; // an empty log
        first = static_cast<std::uint32_t>(*last);
    }
    const TSyncAnswer answer =
        s.device.SyncReadRange({args[0], std::to_string(property)}, *RangeByPosition(first, count));
    if (answer.type != PduComplexAck || !answer.values) {
        out.failure(
            failureText(s.device, answer.type, "Could not read data from panel.", out.noAnswer),
            addressField(args[0]));
        return 1;
    }
    const RangeResult result = ParseReadRangeAck(*answer.values);
    if (result.malformed) {
        // The device did answer, so the fixed text is used rather than a recorded error.
        out.failure("Could not read data from panel.", addressField(args[0]));
        return 1;
    }
    for (const RangeItem& item : result.items) {
        QJsonObject fields = addressField(args[0]);
        fields.insert(QStringLiteral("value"), QString::fromStdString(item.text));
        if (!item.date.isNull() || !item.time.isNull()) {
            const std::string when = dateTimeText(item.date, item.time);
            std::string iso = when;
            // The space at index 10 becomes "T" for the JSON "time" field, while the text line
            // keeps the space.
            iso[10] = 'T';
            fields.insert(QStringLiteral("time"), QString::fromStdString(iso));
            out.answer(when + " " + item.text, fields);
        } else {
            out.answer(item.text, fields);
        }
    }
    out.flush();
    return 0;
}

// Acknowledges one alarm. The five arguments are the address, process identifier, to-state, the
// alarm's time stamp and the source text. The acknowledgement time is the local clock now, with 0
// hundredths. The stack may refuse the request before sending (exit 2); otherwise success needs a
// SimpleAck.
int acknowledge(Stack& s, const std::vector<std::string>& args, Output& out) {
    std::ostream& err = out.err;
    AlarmAcknowledgement ack;
    ObjectAddress a;
    if (args.size() != 5 || !number(args[1], ack.processId) || !number(args[2], ack.eventState) ||
        !parseTimestamp(args[3], ack.timeStamp)) {
        err << Usage;
        return 2;
    }
    if (!parsePoint(args[0], a, err))
        return 2;
    ack.source = args[4];
    const QDateTime now = Clock::instance().localTime();
    ack.ackTime = {now.date().year(),
                   now.date().month(),
                   now.date().day(),
                   now.time().hour(),
                   now.time().minute(),
                   now.time().second(),
                   0};
    if (const std::string problem = s.device.AcknowledgeAlarmProblem(args[0], ack);
        !problem.empty()) {
        err << "vntbacnet: " << problem << std::endl;
        return 2;
    }
    const int type = s.device.SyncAcknowledgeAlarm(args[0], ack);
    if (type != PduSimpleAck) {
        out.failure(failureText(s.device, type, "Could not acknowledge the alarm.", out.noAnswer),
                    addressField(args[0]));
        return 1;
    }
    out.answer("OK", addressField(args[0]));
    out.flush();
    return 0;
}

// Standard error as it is, with a copy of what went through it.
class TCopyingBuffer : public std::streambuf {
public:
    // The target buffer is not owned and must outlive this one.
    explicit TCopyingBuffer(std::streambuf* target) : target_(target) {}
    const std::string& copy() const { return copy_; }

protected:
    // With no put area set, every character written reaches here or xsputn, so the copy is
    // complete. An end-of-file call is a flush request and is reported as success.
    int overflow(int c) override {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        copy_ += static_cast<char>(c);
        return target_->sputc(static_cast<char>(c));
    }
    // The whole block is copied even if the target takes fewer characters; the return value is the
    // target's count.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        copy_.append(s, static_cast<std::size_t>(n));
        return target_->sputn(s, n);
    }
    // Forwarding the sync lets std::endl and flush reach the real standard error.
    int sync() override { return target_->pubsync(); }

private:
    std::streambuf* target_;
    std::string copy_;
};

// The error of a run that printed its reason only on standard error, for its JSON object: the
// reason's first line, or for a wrong command line that only got the usage text, a pointer to it.
std::string errorOf(const std::string& text) {
    // Only the first line counts. For example, "vntbacnet: unknown option --x\nusage: ..." gives
    // "unknown option --x", and a bare usage text gives the pointer to --help.
    std::string line = text.substr(0, text.find('\n'));
    if (line.rfind("vntbacnet: ", 0) == 0)
        line.erase(0, std::strlen("vntbacnet: "));
    if (line.empty() || line.rfind("usage:", 0) == 0)
        return "Wrong arguments; see vntbacnet --help.";
    return line;
}

// Options must come before the command; parsing stops at the first argument that does not start
// with "--". Later repeats of an option override earlier ones, and --help prints the usage and
// returns 0 wherever it stands among them. shownCommand is set only once the command is known, so
// the fallback JSON object carries a command only then.
int runTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool* errorShown, std::string& shownCommand) {
    QString local;
    std::uint16_t port = TBACnetDataLinkBIP::DefaultPort;
    QString broadcast = TBACnetDataLinkBIP::DefaultBroadcastTarget;
    int timeoutMs = 3000;
    int retries = 1;
    int repeat = 1;
    bool json = false;
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        const std::string& opt = args[i];
        if (opt == "--help") {
            out << Usage;
            return 0;
        }
        if (opt == "--json") {
            json = true;
            continue;
        }
        static const char* const withValue[] = {"--local", "--broadcast", "--timeout", "--repeat",
                                                "--retries"};
        if (std::find(std::begin(withValue), std::end(withValue), opt) == std::end(withValue)) {
            err << "vntbacnet: unknown option " << opt << "\n" << Usage;
            return 2;
        }
        if (i + 1 >= args.size()) {
            err << "vntbacnet: " << opt << " needs a value\n" << Usage;
            return 2;
        }
        const std::string& value = args[++i];
        if (opt == "--local") {
            // "--local IP" keeps the default port; "IP:PORT" needs a port from 1 to 65535.
            const auto colon = value.find(':');
            local = QString::fromStdString(value.substr(0, colon));
            if (colon != std::string::npos &&
                (!number(value.substr(colon + 1), port) || port == 0)) {
                err << Usage;
                return 2;
            }
        } else if (opt == "--broadcast") {
            broadcast = QString::fromStdString(value);
        } else if (opt == "--timeout") {
            if (!number(value, timeoutMs) || timeoutMs < 100) {
                err << Usage;
                return 2;
            }
        } else if (opt == "--repeat") {
            if (!number(value, repeat) || repeat < 1) {
                err << Usage;
                return 2;
            }
        } else if (opt == "--retries") {
            if (!number(value, retries) || retries < 0 || retries > 10) {
                err << Usage;
                return 2;
            }
        }
    }
    if (i >= args.size()) {
        err << Usage;
        return 2;
    }
    const std::string command = args[i];
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        args.end());
    static const char* const commands[] = {"whois", "read", "readm", "write", "readrange", "ack"};
    if (std::find(std::begin(commands), std::end(commands), command) == std::end(commands)) {
        err << "vntbacnet: unknown command " << command << "\n" << Usage;
        return 2;
    }
    // The command's own argument errors still happen later, inside each command function.
    shownCommand = command;

    Stack s;
    s.link.SetUDPPort(port);
    s.link.SetLocalHost(local);
    s.link.SetBroadcastTarget(broadcast);
    // The tool takes the instance next to MaxInstance and does not announce itself when it
    // connects.
    s.device.AnnounceOnConnect = false;
    s.device.SetObjectIdentifier(MaxInstance - 1);
    s.device.ObjectName = "vntbacnet";
    s.device.SetAPDUTimeout(timeoutMs);
    s.device.SetNumberOfAPDURetries(retries);
    // The segment timeout follows the request timeout, but never beyond 2000 ms.
    s.device.SetAPDUSegmentTimeout(std::min(timeoutMs, 2000));
    if (!s.device.Connect(true)) {
        // This failure is written only to standard error; with --json, RunBACnetTool turns it into
        // the object.
        err << s.link.LastError() << std::endl;
        return 1;
    }
    RecordLastError(LastAnswer::None);
    Output answers{out, err, json, command, {}, errorShown};
    // For example, --retries 1 with the default timeout gives "No answer from the device (2 tries
    // of 3000 ms)."
    const int tries = retries + 1;
    answers.noAnswer = "No answer from the device (" + std::to_string(tries) +
                       (tries == 1 ? " try" : " tries") + " of " + std::to_string(timeoutMs) +
                       " ms).";
    int result = 2;
    // --repeat runs the command again on the same link (the benchmark's one-in-flight series).
    for (int run = 0; run < repeat && (run == 0 || result == 0); ++run) {
        if (command == "whois")
            result = whois(s, rest, timeoutMs, answers);
        else if (command == "read")
            result = read(s, rest, answers);
        else if (command == "readm")
            result = readMultiple(s, rest, answers);
        else if (command == "write")
            result = write(s, rest, answers);
        else if (command == "readrange")
            result = readRange(s, rest, answers);
        else if (command == "ack")
            result = acknowledge(s, rest, answers);
    }
    // Disconnects on every path that got past Connect, whatever the result.
    s.device.Connect(false);
    return result;
}

} // namespace

// Runs the tool with standard error copied. With --json, a failed run that put no error object on
// standard output gets one built from the first line it wrote to standard error.
int RunBACnetTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // --json among the options: every failure is also an object on standard output, a wrong
    // command line and a link that does not open included.
    bool json = false;
    // A quick scan of the options that only looks for --json: every option except --json and
    // --help skips one value. It is needed because runTool may stop before it reads --json. For
    // example, "--timeout 50 --json read X" fails at --timeout, yet the failure still becomes a
    // JSON object.
    for (std::size_t i = 0; i < args.size() && args[i].starts_with("--"); ++i) {
        if (args[i] == "--json")
            json = true;
        else if (args[i] != "--help")
            ++i; // the option's value
    }
    TCopyingBuffer copying(err.rdbuf());
    std::ostream errors(&copying);
    bool errorShown = false;
    std::string command;
    const int result = runTool(args, out, errors, &errorShown, command);
    // Flushes so the copy holds everything runTool wrote before it is read.
    errors.flush();
    // Only failures with no error object already shown get one, so each failed run prints exactly
    // one.
    if (json && result != 0 && !errorShown) {
        QJsonObject o{{QStringLiteral("ok"), false},
                      {QStringLiteral("error"), QString::fromStdString(errorOf(copying.copy()))}};
        if (!command.empty())
            o.insert(QStringLiteral("command"), QString::fromStdString(command));
        out << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << "\n";
        out.flush();
    }
    return result;
}

} // namespace vnt::bacnet
