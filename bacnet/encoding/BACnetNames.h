#pragma once

#include <cstdint>
#include <string>

// Name tables of the standard enumerations the driver shows, and the texts of Error, Reject and
// Abort answers. Lookups outside a table answer an empty text.
namespace vnt::bacnet {

constexpr int ObjectTypeCount = 23;
constexpr int EngineeringUnitCount = 145;

std::string ObjectTypeMnemonic(std::int64_t type); // "AIN" .. "LSZ"
std::string ObjectTypeName(std::int64_t type);     // "Analog Input" .. "Life Safety Zone"
std::string ApplicationTagName(std::int64_t tag);  // 0..16, "Null" .. "None"
std::string SegmentationName(std::int64_t value);
std::string NotifyTypeName(std::int64_t value);
std::string ReliabilityName(std::int64_t value);
std::string EventStateName(std::int64_t value);
std::string ErrorClassName(std::int64_t value);
std::string ErrorCodeName(std::int64_t value);
std::string RejectReasonName(std::int64_t value);
std::string AbortReasonName(std::int64_t value);
std::string EngineeringUnitName(std::int64_t value);
// Windows-1252 octets ("\xB0C" for degrees Celsius).
std::string EngineeringUnitAbbreviation(std::int64_t value);

// "Error Class: device (0) - Reason: ..." and friends; values without a name show only the
// number in parentheses.
std::string ErrorClassText(std::int64_t errorClass, std::int64_t errorCode);
std::string RejectText(std::int64_t reason);
std::string AbortText(std::int64_t reason);

// The last Error, Reject or Abort answer the device layer saw. One record per process, like the
// trace of the site window; the device layer records, the site window reads.
enum class LastAnswer { None, Error, Reject, Abort };
void RecordLastError(LastAnswer kind, std::int64_t errorClassOrReason = 0,
                     std::int64_t errorCode = 0);
std::string LastErrorText();

} // namespace vnt::bacnet
