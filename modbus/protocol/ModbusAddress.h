#pragma once

#include "ModbusFraming.h"

#include <optional>
#include <string>
#include <string_view>

// Modbus point addresses "D-TN": slave D (1..255), type word T (In, Out, HReg, IReg), point N
// (0..65535, sent on the wire as N - 1). Pure text and byte work for the site window.
namespace vnt::modbus {

enum TPointType : int { TypeNone = 0, TypeOut = 1, TypeIn = 2, TypeHReg = 3, TypeIReg = 4 };

struct TPointAddress {
    bool valid = false;
    int device = 0;
    int number = 0;
    int type = TypeNone;
};

TPointAddress ParsePointAddress(std::string_view text);
// Normal form: "18-HReg8251"; any type other than In, HReg and IReg is written as Out.
std::string FormatPointAddress(int device, int type, int number);
// The read function of a type (1..4), 0 for none.
int ReadFunctionOf(int type);
// The request text of the single-point read: DD FF NNNN 0001 (NNNN = N - 1 as 16 bits).
std::optional<std::string> BuildReadRequestText(std::string_view address);
// The value text of a read reply's data (byte count first) for a point of `type`; empty when
// the data is too short.
std::string ReplyValueText(int type, const Bytes& replyData);

// The request text that writes `number` to a point: Out gives 05 with FF00 or 0000, HReg 06 with
// the value. Nothing for read-only types and for register values outside 0..65535, which the
// four-digit field cannot hold.
std::optional<std::string> BuildWriteRequestText(const TPointAddress& address, long long number);

} // namespace vnt::modbus
