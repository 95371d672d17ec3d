#pragma once

#include "BACnetTags.h"
#include "BACnetTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the BACnet site window makes of the stack's value lists, as pure functions: the value
// texts a host gets, the alarm lines built from event notifications and the binding that
// acknowledges them again, the trend records of a ReadRange answer, and the host's hex text.
namespace vnt::bacnet::site {

// --- Values as text ---------------------------------------------------------------------------
// The text of one application datum (docs/commands/bacnet.md, "Value texts"):
//   Null "NULL"; Boolean "TRUE"/"FALSE"; Unsigned, Enumerated and Signed in decimal;
//   Real the shortest decimal text that reads back to the same float, Double the same for a
//   double, always with "." as the decimal point ("21.5", "70", "1e+20", "NaN", "INF");
//   Octet String as upper-case hex; Character String as it is; Bit String as "1"/"0" digits;
//   Date "YYYY-MM-DD" and Time "hh:mm:ss" (".cc" when hundredths are given), "*" for an
//   unspecified field; Object Identifier "type,instance".
std::string ValueToText(const ValueItem& item);
// The application items of a property value, each by ValueToText, joined by ",".
std::string ValuesToText(const ValueList& values);
// A value as a point keeps it: a text starting with "ON" becomes "TRUE", "OFF" "FALSE".
std::string PointValueText(const std::string& text);

// --- Host hex ---------------------------------------------------------------------------------
// Octets of a hex text (either case). Nothing when the text has an odd length or a character
// that is not a hex digit.
std::optional<Octets> HexToOctets(std::string_view text);
std::string OctetsToHex(std::string_view octets); // upper case, no separators

// --- Alarms -----------------------------------------------------------------------------------
// What acknowledges an alarm again, as the host gets it after "BND:" (upper-case hex):
//   process identifier (4 octets), initiating device and event object as 32-bit object
//   identifiers (4 octets each), to-state (2), the time stamp's Date and Time (4 + 4),
//   the sender's network (2) and its MAC (1..22 octets).
struct AlarmBinding {
    std::uint32_t processId = 0;
    std::uint32_t deviceType = 8;
    std::uint32_t deviceInstance = 0;
    std::uint32_t objectType = 0;
    std::uint32_t objectInstance = 0;
    std::uint32_t toState = 0;
    Octets date; // 4 octets
    Octets time; // 4 octets
    std::uint16_t network = 0;
    Octets mac;
    bool operator==(const AlarmBinding&) const = default;
};
std::string EncodeAlarmBinding(const AlarmBinding& binding);
// Nothing when the hex is malformed, shorter than 25 octets, or its MAC is longer than 22.
std::optional<AlarmBinding> ParseAlarmBinding(std::string_view hex);

// A device's text as it may stand in an alarm line: "{" and "}" become "(" and ")", so that it
// stays inside its field, and the colon of "BND:" (in any case) becomes ";", so that the only
// binding in a line is the one the driver adds.
std::string DeviceText(std::string_view text);

// The alarm list's line for an event notification's service data, or nothing when it
// is not an alarm or event (notify type other than 0 and 1) or lacks its required parts.
// `received` stands in for the time stamp when the notification's is not a date and time (such
// a line has no binding).
struct AlarmLine {
    std::string line;
    bool hasBinding = false;
};
std::optional<AlarmLine> BuildAlarmLine(const ValueList& values, std::uint16_t network,
                                        const Octets& mac, const BACnetDateTime& received);

// --- Trend logs -------------------------------------------------------------------------------
struct TrendRecord {
    double value = 0.0;
    BACnetDateTime stamp;
};
// The log records of a ReadRange answer ([5] item data) whose time stamp is a calendar Date and
// Time under [0] and whose datum under [1] is boolean [1] (1.0 / 0.0), real [2], enumerated [3],
// unsigned [4] or signed [5]. Records of any other shape are left out, as is everything after
// a bracket that does not close.
std::vector<TrendRecord> ParseTrendRecords(const ValueList& ack);

// One ReadRange by position: the first record (1-based) and how many.
struct TrendRead {
    std::uint32_t position = 1;
    std::int32_t count = 0;
};
// The reads for a log of `recordCount` records: up to 96 records in blocks of 12 from position
// 1; for more, the first 12 and then the newest 96.
std::vector<TrendRead> TrendReadPlan(std::uint64_t recordCount);

constexpr std::size_t TrendBufferSize = 96;
// Days since 30 December 1899 (the host's date-time).
double HostDateTime(const BACnetDateTime& stamp);
// 16 octets per record: the value and the host date-time as little-endian IEEE doubles.
Octets TrendBytes(const std::vector<TrendRecord>& records);

} // namespace vnt::bacnet::site
