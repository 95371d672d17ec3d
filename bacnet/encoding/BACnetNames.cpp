/*
 * Maps numeric values of BACnet enumerations to display texts through fixed arrays indexed by the
 * value, and builds the Error, Reject and Abort messages from those arrays. Every public name
 * function forwards to lookup, which answers an empty string outside its table. The message
 * builders use named instead, which falls back to the bare number in parentheses. A single
 * process-wide record, written by RecordLastError and read by LastErrorText, holds the most recent
 * failed answer, so one part of the program can store it and another can print it later.
 */
#include "BACnetNames.h"

#include <iterator>

namespace vnt::bacnet {

namespace {

// Indexed by object type number, 0 to 22. ParseObjectAddress tries these entries in order as
// prefixes of the object part. No entry is a prefix of another, so at most one can match, and the
// order of entries only fixes their numbers.
const char* const kMnemonics[] = {"AIN", "AOUT", "AVAL", "BIN", "BOUT", "BVAL", "CAL", "CMD",
                                  "DEV", "EVT",  "FILE", "GRP", "LOOP", "MSI",  "MSO", "NOTI",
                                  "PRG", "SCH",  "AVG",  "MSV", "TRN",  "LSP",  "LSZ"};
// Same order as kMnemonics: index 8 gives "DEV" there and "Device" here, and both tables are
// checked against ObjectTypeCount below.
const char* const kObjectTypeNames[] = {"Analog Input",
                                        "Analog Output",
                                        "Analog Value",
                                        "Binary Input",
                                        "Binary Output",
                                        "Binary Value",
                                        "Calendar",
                                        "Command",
                                        "Device",
                                        "Event Enrollment",
                                        "File",
                                        "Group",
                                        "Loop",
                                        "Multi-state Input",
                                        "Multi-state Output",
                                        "Notification Class",
                                        "Program",
                                        "Schedule",
                                        "Averaging",
                                        "Multi-state Value",
                                        "Trend Log",
                                        "Life Safety Point",
                                        "Life Safety Zone"};
// Indexed by application tag 0 to 16. The last entry, at 16, matches the dataType value 16 that
// ObjectAddress uses for no tag.
const char* const kApplicationTagNames[] = {
    "Null",      "Boolean",       "Unsigned",          "Integer",   "Real",
    "Double",    "Octect String", "Character String",  "BitString", "Enumerated",
    "Date",      "Time",          "Object Identifier", "Reserved1", "Reserved2",
    "Reserved3", "None"};
// This table and the small tables after it are indexed directly by the enumeration value starting
// at 0, so their entries must stay in value order.
const char* const kSegmentation[] = {"Yes", "Transmit", "Receive", "No"};
const char* const kNotifyType[] = {"Alarm", "Event", "Ack Notification"};
const char* const kReliability[] = {
    "No Fault Detected", "No Sensor", "Over Range",       "Under Range",   "Open Loop",
    "Shorted Loop",      "No Output", "Unreliable Other", "Process Error", "Multi State Fault"};
const char* const kEventState[] = {"Normal",     "Fault",     "Off Normal",
                                   "High Limit", "Low Limit", "Life Safety Alarm"};
const char* const kErrorClass[] = {"device",   "object",   "property", "resources",
                                   "security", "services", "vt"};
// The index is the error code itself. The two placeholder entries, at 25 and 33, keep later texts
// at their own numbers, so 31 still reads unknown-object and 46 reads invalid-configuration-data.
const char* const kErrorCode[] = {"other",
                                  "authentication-failed",
                                  "configuration-in-progress",
                                  "device-busy",
                                  "dynamic-creation-not-supported",
                                  "file-access-denied",
                                  "incompatible-security-levels",
                                  "inconsistent-parameters",
                                  "inconsistent-selection-criterion",
                                  "invalid-data-type",
                                  "invalid-file-access-method",
                                  "invalid-file-start-position",
                                  "invalid-operator-name",
                                  "invalid-parameter-data-type",
                                  "invalid-time-stamp",
                                  "key-generation-error",
                                  "missing-required-parameter",
                                  "no-objects-of-specified-type",
                                  "no-space-for-object",
                                  "no-space-to-add-list-element",
                                  "no-space-to-write-property",
                                  "no-vt-sessions-available",
                                  "property-is-not-a-list",
                                  "object-deletion-not-permitted",
                                  "object-identifier-already-exists",
                                  "(obsolete reason)",
                                  "password-failure",
                                  "read-access-denied",
                                  "security-not-supported",
                                  "service-request-denied",
                                  "timeout",
                                  "unknown-object",
                                  "unknown-property",
                                  "(obsolete reason)",
                                  "unknown-vt-class",
                                  "unknown-vt-session",
                                  "unsupported-object-type",
                                  "value-out-of-range",
                                  "vt-session-already-closed",
                                  "vt-session-termination-failure",
                                  "write-access-denied",
                                  "character-set-not-supported",
                                  "invalid-array-index",
                                  "cov-subscription-failed",
                                  "not-cov-property",
                                  "optional-functionality-not-supported",
                                  "invalid-configuration-data"};
// Reject reasons 0 to 9. RejectText shows index 0 only as a number, because named starts names at
// 1.
const char* const kRejectReason[] = {"other",
                                     "buffer-overflow",
                                     "inconsistent-parameters",
                                     "invalid-parameter-data-type",
                                     "invalid-tag",
                                     "missing-required-parameter",
                                     "parameter-out-of-range",
                                     "too-many-arguments",
                                     "undefined-enumeration",
                                     "unrecognized-service"};
// Abort reasons 0 to 4, read the same way as kRejectReason.
const char* const kAbortReason[] = {"other", "buffer-overflow", "invalid-apdu-in-this-state",
                                    "preempted-by-higher-priority-task",
                                    "segmentation-not-supported"};

// Generated once from the standard's unit names; texts in the Windows-1252 code page.
const char* const kUnitNames[145] = {
    "Square Meters",
    "Square Feet",
    "Milliamperes",
    "Amperes",
    "Ohms",
    "Volts",
    "Kilovolts",
    "Megavolts",
    "Volt Amperes",
    "Kilovolt Amperes",
    "Megavolt Amperes",
    "Volt Amperes Reactive",
    "Kilovolt Amperes Reactive",
    "Megavolt Amperes Reactive",
    "Degrees Phase",
    "Power Factor",
    "Joules",
    "Kilojoules",
    "Watt Hours",
    "Kilowatt Hours",
    "Btus",
    "Therms",
    "Ton Hours",
    "Joules Per Kilogram Dry Air",
    "Btus Per Pound Dry Air",
    "Cycles Per Hour",
    "Cycles Per Minute",
    "Hertz",
    "Grams Of Water Per Kilogram Dry Air",
    "Percent Relative Humidity",
    "Millimeters",
    "Meters",
    "Inches",
    "Feet",
    "Watts Per Square Foot",
    "Watts Per Square Meter",
    "Lumens",
    "Luxes",
    "Foot Candles",
    "Kilograms",
    "Pounds Mass",
    "Tons",
    "Kilograms Per Second",
    "Kilograms Per Minute",
    "Kilograms Per Hour",
    "Pounds Mass Per Minute",
    "Pounds Mass Per Hour",
    "Watts",
    "Kilowatts",
    "Megawatts",
    "Btus Per Hour",
    "Horsepower",
    "Tons Refrigeration",
    "Pascals",
    "Kilopascals",
    "Bars",
    "Pounds Force Per Square Inch",
    "Centimeters Of Water",
    "Inches Of Water",
    "Millimeters Of Mercury",
    "Centimeters Of Mercury",
    "Inches Of Mercury",
    "Degrees Celsius",
    "Degrees Kelvin",
    "Degrees Fahrenheit",
    "Degree Days Celsius",
    "Degree Days Fahrenheit",
    "Years",
    "Months",
    "Weeks",
    "Days",
    "Hours",
    "Minutes",
    "Seconds",
    "Meters Per Second",
    "Kilometers Per Hour",
    "Feet Per Second",
    "Feet Per Minute",
    "Miles Per Hour",
    "Cubic Feet",
    "Cubic Meters",
    "Imperial Gallons",
    "Liters",
    "US Gallons",
    "Cubic Feet Per Minute",
    "Cubic Meters Per Second",
    "Imperial Gallons Per Minute",
    "Liters Per Second",
    "Liters Per Minute",
    "US Gallons Per Minute",
    "Degrees Angular",
    "Degrees Celsius Per Hour",
    "Degrees Celsius Per Minute",
    "Degrees Fahrenheit Per Hour",
    "Degrees Fahrenheit Per Minute",
    "No Units",
    "Parts Per Million",
    "Parts Per Billion",
    "Percent",
    "Percent Per Second",
    "Per Minute",
    "Per Second",
    "Psi Per Degree Fahrenheit",
    "Radians",
    "Revolutions Per Minute",
    "Currency1",
    "Currency2",
    "Currency3",
    "Currency4",
    "Currency5",
    "Currency6",
    "Currency7",
    "Currency8",
    "Currency9",
    "Currency10",
    "Square Inches",
    "Square Centimeters",
    "Btus Per Pound",
    "Centimeters",
    "Pounds Mass Per Second",
    "Delta Degrees Fahrenheit",
    "Delta Degrees Kelvin",
    "Kilohms",
    "Megohms",
    "Millivolts",
    "Kilojoules Per Kilogram",
    "Megajoules",
    "Joules Per Degree Kelvin",
    "Joules Per Kilogram Degree Kelvin",
    "Kilohertz",
    "Megahertz",
    "Per Hour",
    "Milliwatts",
    "Hectopascals",
    "Millibars",
    "Cubic Meters Per Hour",
    "Liters Per Hour",
    "Kilowatt Hours Per Square Meter",
    "Kilowatt Hours Per Square Foot",
    "Megajoules Per Square Meter",
    "Megajoules Per Square Foot",
    "Watts Per Square Meter Degree Kelvin",
    "Cubic Feet Per Second",
    "Percent Obscuration Per Foot",
    "Percent Obscuration Per Meter",
};
// Entry i is the abbreviation of kUnitNames entry i, and both arrays have 145 slots, the value of
// EngineeringUnitCount. The compiler joins adjacent literals such as "\xB0" "C" into one element.
// They are split because a hex escape takes in every following hex digit, so a letter like C or F
// right after it would become part of the escape.
const char* const kUnitAbbreviations[145] = {
    "m\xB2",
    "ft\xB2",
    "ma",
    "amps",
    "ohm",
    "V",
    "kv",
    "Mv",
    "va",
    "kva",
    "mva",
    "var",
    "kvar",
    "mvar",
    "deg phase",
    "pf",
    "j",
    "kj",
    "wh",
    "kwh",
    "btu",
    "therm",
    "ton-h",
    "j/kg",
    "btu/lb (dry air)",
    "cph",
    "cpm",
    "hz",
    "g/kg",
    "%rh",
    "mm",
    "m",
    "in",
    "ft",
    "w/ft\xB2",
    "w/m\xB2",
    "lm",
    "lx",
    "ft-c",
    "kg",
    "lb",
    "ton",
    "kg/s",
    "kg/m",
    "kg/h",
    "lbs/m",
    "lbs/h",
    "w",
    "kw",
    "Mw",
    "btu/h",
    "hp",
    "ton-r",
    "pa",
    "kpa",
    "bar",
    "psi",
    "cm",
    "in-H20",
    "mm-Hg",
    "cm-Hg",
    "in-Hg",
    "\xB0"
    "C",
    "\xB0"
    "K",
    "\xB0"
    "F",
    "\xB0"
    "C-days",
    "\xB0"
    "F-days",
    "yr",
    "mth",
    "wk",
    "day",
    "hr",
    "min",
    "sec",
    "m/sec",
    "km/h",
    "fps",
    "fpm",
    "mph",
    "ft",
    "m3",
    "imp gal",
    "l",
    "US gal",
    "ft3",
    "m3/s",
    "imp gpm",
    "l/s",
    "l/m",
    "US gpm",
    "deg angular",
    "\xB0"
    "C/h",
    "\xB0"
    "C/m",
    "\xB0"
    "F/h",
    "\xB0"
    "F/m",
    "",
    "ppm",
    "ppb",
    "%",
    "%/s",
    "/min",
    "/s",
    "psi/\xB0"
    "F",
    "rad",
    "rpm",
    "Currency1",
    "Currency2",
    "Currency3",
    "Currency4",
    "Currency5",
    "Currency6",
    "Currency7",
    "Currency8",
    "Currency9",
    "Currency10",
    "in\xB2",
    "cm\xB2",
    "btu/lb",
    "cm",
    "lbs/s",
    "delta \xB0"
    "F",
    "delta \xB0"
    "K",
    "kohm",
    "Mohm",
    "mv",
    "kj/kg",
    "Mj",
    "j/\xB0"
    "K",
    "j/kg\xB0"
    "K",
    "khz",
    "mhz",
    "/hr",
    "mw",
    "hpa",
    "mb",
    "m3/hr",
    "l/h",
    "kwh/m\xB2",
    "kwh/ft\xB2",
    "mj/m\xB2",
    "mj/ft\xB2",
    "w/m\xB2"
    "K",
    "fps3",
    "%/ft",
    "%/m",
};

// These fail the build if a table gains or loses an entry, which keeps the tables in step with the
// counts that callers and ParseObjectAddress rely on.
static_assert(std::size(kMnemonics) == ObjectTypeCount);
static_assert(std::size(kObjectTypeNames) == ObjectTypeCount);
static_assert(std::size(kApplicationTagNames) == 17);
static_assert(std::size(kErrorCode) == 47);

// Negative values are rejected before the cast, so the unsigned comparison with N only sees
// non-negative numbers. For kMnemonics, both -1 and 23 give an empty string, while 0 gives "AIN".
template <std::size_t N> std::string lookup(const char* const (&table)[N], std::int64_t i) {
    if (i < 0 || static_cast<std::uint64_t>(i) >= N)
        return {};
    return table[i];
}

// " name (n)" for names in [first, last], else " (n)".
template <std::size_t N>
std::string named(const char* const (&table)[N], std::int64_t i, std::int64_t first) {
    // Built first because both outcomes contain it. named(kErrorClass, 2, 1) gives "property (2)".
    // named(kErrorClass, 0, 1) gives "(0)" because 0 is below first, and 9 gives "(9)" because the
    // table has only 7 entries.
    const std::string number = "(" + std::to_string(i) + ")";
    if (i < first || static_cast<std::uint64_t>(i) >= N)
        return number;
    return std::string(table[i]) + " " + number;
}

// first holds the error class for Error answers and the reason for Reject and Abort answers.
// second holds the error code and is read only for Error.
struct LastErrorRecord {
    LastAnswer kind = LastAnswer::None;
    std::int64_t first = 0;
    std::int64_t second = 0;
};
// A function-local static, so the one record is created on first use and then shared by every
// RecordLastError and LastErrorText call in the process.
LastErrorRecord& lastError() {
    static LastErrorRecord record;
    return record;
}

} // namespace

// This function and each name function below are plain lookups: the argument is the index into the
// table, and any value outside it, negatives included, gives an empty string.
std::string ObjectTypeMnemonic(std::int64_t type) {
    return lookup(kMnemonics, type);
}
std::string ObjectTypeName(std::int64_t type) {
    return lookup(kObjectTypeNames, type);
}
// Tags 13 to 15 give the Reserved texts and 16 gives "None"; 17 and above give an empty string.
std::string ApplicationTagName(std::int64_t tag) {
    return lookup(kApplicationTagNames, tag);
}
std::string SegmentationName(std::int64_t value) {
    return lookup(kSegmentation, value);
}
std::string NotifyTypeName(std::int64_t value) {
    return lookup(kNotifyType, value);
}
std::string ReliabilityName(std::int64_t value) {
    return lookup(kReliability, value);
}
std::string EventStateName(std::int64_t value) {
    return lookup(kEventState, value);
}
std::string ErrorClassName(std::int64_t value) {
    return lookup(kErrorClass, value);
}
std::string ErrorCodeName(std::int64_t value) {
    return lookup(kErrorCode, value);
}
std::string RejectReasonName(std::int64_t value) {
    return lookup(kRejectReason, value);
}
std::string AbortReasonName(std::int64_t value) {
    return lookup(kAbortReason, value);
}
std::string EngineeringUnitName(std::int64_t value) {
    // Valid for 0 to 144; EngineeringUnitAbbreviation gives the abbreviation for the same number.
    return lookup(kUnitNames, value);
}
std::string EngineeringUnitAbbreviation(std::int64_t value) {
    return lookup(kUnitAbbreviations, value);
}

// Both parts start names at 1, so class 0 or code 0 appears only as a number. For example,
// ErrorClassText(2, 31) gives "Error Class: property (2) - Reason: unknown-object (31)".
std::string ErrorClassText(std::int64_t errorClass, std::int64_t errorCode) {
    return "Error Class: " + named(kErrorClass, errorClass, 1) +
           " - Reason: " + named(kErrorCode, errorCode, 1);
}

// RejectText(4) gives "Reject Reason: invalid-tag (4)", and RejectText(12) gives "Reject Reason:
// (12)".
std::string RejectText(std::int64_t reason) {
    return "Reject Reason: " + named(kRejectReason, reason, 1);
}

// AbortText(4) gives "Abort Reason: segmentation-not-supported (4)".
std::string AbortText(std::int64_t reason) {
    return "Abort Reason: " + named(kAbortReason, reason, 1);
}

// Replaces the whole record at once, so a Reject recorded after an Error leaves no trace of the
// old code. Reject and Abort callers can leave errorCode at the header's default 0, which
// LastErrorText ignores for them. Recording LastAnswer::None makes LastErrorText answer empty.
void RecordLastError(LastAnswer kind, std::int64_t errorClassOrReason, std::int64_t errorCode) {
    lastError() = {kind, errorClassOrReason, errorCode};
}

std::string LastErrorText() {
    const LastErrorRecord& r = lastError();
    // The kind picks which builder reads the stored numbers, so the meaning of first and second
    // depends on the kind recorded with them.
    switch (r.kind) {
    case LastAnswer::Error:
        return ErrorClassText(r.first, r.second);
    case LastAnswer::Reject:
        return RejectText(r.first);
    case LastAnswer::Abort:
        return AbortText(r.first);
    case LastAnswer::None:
        break;
    }
    // Reached for None, which is the state before anything is recorded, and for any value outside
    // the listed cases.
    return {};
}

} // namespace vnt::bacnet
