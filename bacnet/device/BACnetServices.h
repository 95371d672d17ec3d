#pragma once

#include "BACnetTags.h"
#include "BACnetTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Service data the device layer builds and reads, as pure functions: request bodies, the
// parts of an answer a caller wants, and the value texts the driver gives a host.
namespace vnt::bacnet {

// Confirmed services the stack speaks.
enum ServiceChoice : int {
    ServiceAcknowledgeAlarm = 0,
    ServiceConfirmedEventNotification = 2,
    ServiceReadProperty = 12,
    ServiceReadPropertyMultiple = 14,
    ServiceWriteProperty = 15,
    ServiceReadRange = 26,
};
// Unconfirmed services.
enum UnconfirmedService : int {
    ServiceIAm = 0,
    ServiceUnconfirmedEventNotification = 3,
    ServiceWhoIs = 8,
};

// The items inside the property-value brackets of a ReadProperty answer (opening [3] .. its
// closing), nested brackets included.
ValueList PropertyValueOf(const ValueList& readPropertyAck);

// One application item as a host sees it: a Date as "YYYY-MM-DD", a Time as "hh:mm:ss[.cc]"
// ("*" for unspecified fields), an Octet String as upper-case hex, anything else by ValueText.
std::string ValueItemText(const ValueItem& item);
// The value as a host sees it: the texts of the application items, joined by ",".
std::string PropertyValueText(const ValueList& values);

// One property of a ReadPropertyMultiple answer.
struct PropertyResult {
    std::uint32_t objectType = 0;
    std::uint32_t instance = 0;
    std::uint32_t property = 0;
    std::optional<std::uint32_t> arrayIndex;
    ValueList value;
    bool error = false;
    std::uint32_t errorClass = 0;
    std::uint32_t errorCode = 0;
};
std::vector<PropertyResult> ParseReadPropertyMultipleAck(const ValueList& ack);

// One object and its properties for a ReadPropertyMultiple request.
struct ReadAccessRequest {
    std::uint32_t objectType = 0;
    std::uint32_t instance = 0;
    std::vector<std::uint32_t> properties;
};
bool EncodeReadPropertyMultiple(const std::vector<ReadAccessRequest>& requests, Octets& out);

// The range of a ReadRange request by position: reference index 1 is the first item of the
// list. Index 0 names no item and gives nothing.
std::optional<Octets> RangeByPosition(std::uint32_t referenceIndex, std::int32_t count);

// One record of a ReadRange answer's item data: a log record (time stamp and datum) or, for
// other lists, the texts of its items.
struct RangeItem {
    BACnetDateTime date;
    BACnetDateTime time;
    std::string text;
};
struct RangeResult {
    std::uint64_t itemCount = 0;
    std::vector<RangeItem> items;
    // A log record of the wrong shape (a time stamp without date or time, a datum missing or
    // of the wrong length, an item the list cannot hold): the items are not to be trusted.
    bool malformed = false;
};
RangeResult ParseReadRangeAck(const ValueList& ack);

// AcknowledgeAlarm: the event object keeps its full 22-bit instance.
struct AlarmAcknowledgement {
    std::uint32_t processId = 0;
    std::uint32_t objectType = 0;
    std::uint32_t instance = 0;
    std::uint32_t eventState = 0;
    BACnetDateTime timeStamp; // date and time of the notification
    // The notification's own Date and Time octets (4 each). When both are given they are sent
    // as they are, instead of timeStamp: a device compares the stamp octet for octet, with its
    // hundredths and an unspecified day of the week.
    Octets timeStampDate;
    Octets timeStampTime;
    std::string source;       // who acknowledges
    BACnetDateTime ackTime;
};
bool EncodeAcknowledgeAlarm(const AlarmAcknowledgement& ack, Octets& out);

// The refusal of a point address that does not parse.
inline const char* const InvalidPointAddressText =
    "Point Address is Invalid. See help for more information.";
// A host's text as a refusal quotes it: in double quotes, cut after 40 characters ("...").
std::string QuotedHostText(const std::string& text);

// Text values for written properties. The text is cut at its first blank (after leading
// blanks) and at "%".
std::string CutValueText(const std::string& text);
std::int64_t TextToInteger(const std::string& text); // TRUE/ON 1, FALSE/OFF 0, -ON -1
double TextToReal(const std::string& text);
bool TextToBoolean(const std::string& text);
// The property value (an application-tagged datum) for `tag`; false when the text does not
// give a value of that type, and then nothing is written to `out` and `problem` says why in a
// text for the host ('The value "72,5" is not a number.'). After the cut: Real and Double take
// a decimal number or a word (TRUE/ON 1, FALSE/OFF 0, -ON -1); Unsigned and Enumerated a whole
// number of 0 or more ("2", "2.0") or a word; Signed a whole number or a word; Boolean a word
// or a number; Bit String "1"/"0" digits; Date "YYYY-MM-DD" of the calendar; Time "hh:mm:ss"
// with optional ".cc"; Object Identifier "type,instance". Null, Octet String and Character
// String take any text.
bool EncodeValueText(const std::string& text, int tag, Octets& out, std::string& problem);
bool EncodeValueText(const std::string& text, int tag, Octets& out);

} // namespace vnt::bacnet
