/*
 * Turns Modbus point address texts into slave, type and point number, and writes them back in
 * normal form. From a parsed address it builds the hex request text for a single-point read or
 * write, and it turns a read reply's data into value text. Point numbers go on the wire as N - 1
 * masked to 16 bits, so point 0 is sent as FFFF.
 */
#include "ModbusAddress.h"

#include <cctype>

namespace vnt::modbus {

namespace {

// Leading decimal digits of `s` from `pos`; their value, or nothing when there are none or the
// value would exceed `limit`.
std::optional<long> LeadingNumber(const std::string& s, std::size_t& pos, long limit) {
    const std::size_t start = pos;
    long value = 0;
    bool over = false;
    // Digits are still consumed after the limit is passed, so pos always ends past the whole digit
    // run. For example, with limit 255, "300" gives 30, then 300 is over the limit and the result
    // is nothing.
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) != 0) {
        if (!over) {
            value = value * 10 + (s[pos] - '0');
            over = value > limit;
        }
        ++pos;
    }
    if (pos == start || over) {
        return std::nullopt;
    }
    return value;
}

} // namespace

TPointAddress ParsePointAddress(std::string_view text) {
    TPointAddress invalid;
    // Fewer than four characters cannot hold a device, a type word and a number; "1In5" is the
    // shortest valid form.
    if (text.size() < 4) {
        return invalid;
    }
    std::string s;
    for (char c : text) {
        // Dashes are dropped wherever they are, so "1-In-5" and "1In5" parse the same.
        if (c != '-') {
            s += c;
        }
    }
    std::size_t pos = 0;
    const std::optional<long> device = LeadingNumber(s, pos, 255);
    // Device 0 is refused, leaving 1..255.
    if (!device || *device < 1) {
        return invalid;
    }
    std::string rest = s.substr(pos);
    for (char& c : rest) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    int type = TypeNone;
    std::size_t skip = 0;
    // The type words are tried in the order In, HReg, IReg, Out, and each matches in either case.
    if (rest.find("IN") != std::string::npos) {
        type = TypeIn;
        skip = 2;
    } else if (rest.find("HREG") != std::string::npos) {
        type = TypeHReg;
        skip = 4;
    } else if (rest.find("IREG") != std::string::npos) {
        type = TypeIReg;
        skip = 4;
    } else if (rest.find("OUT") != std::string::npos) {
        type = TypeOut;
        skip = 3;
    } else {
        return invalid;
    }
    // The type word is taken off the front, as the address is written D-TN.
    rest = rest.substr(skip);
    std::size_t numberPos = 0;
    // Any text after the point's digits is ignored. For example, "18-HReg8251" gives device 18,
    // type HReg and number 8251.
    const std::optional<long> number = LeadingNumber(rest, numberPos, 65535);
    if (!number) {
        return invalid;
    }
    return {true, static_cast<int>(*device), static_cast<int>(*number), type};
}

std::string FormatPointAddress(int device, int type, int number) {
    const char* word = "-Out";
    switch (type) {
    case TypeIn:
        word = "-In";
        break;
    case TypeHReg:
        word = "-HReg";
        break;
    case TypeIReg:
        word = "-IReg";
        break;
    default:
        break;
    }
    return std::to_string(device) + word + std::to_string(number);
}

int ReadFunctionOf(int type) {
    // The type values 1..4 are the read function codes themselves, so any other type gives 0.
    return type >= TypeOut && type <= TypeIReg ? type : 0;
}

std::optional<std::string> BuildReadRequestText(std::string_view address) {
    const TPointAddress a = ParsePointAddress(address);
    if (!a.valid) {
        return std::nullopt;
    }
    // For example, "18-HReg8251" gives the fields 12, 03, 203A (8250) and 0001.
    return HexByte(static_cast<std::uint8_t>(a.device)) +
           HexByte(static_cast<std::uint8_t>(ReadFunctionOf(a.type))) +
           HexWord(static_cast<std::uint16_t>((a.number - 1) & 0xFFFF)) + "0001";
}

std::string ReplyValueText(int type, const Bytes& replyData) {
    if (type == TypeOut || type == TypeIn) {
        if (replyData.size() >= 2) {
            // Coils and inputs take bit 0 of the first byte after the byte count.
            return (replyData[1] & 1U) != 0 ? "TRUE" : "FALSE";
        }
        return {};
    }
    if (type == TypeHReg || type == TypeIReg) {
        if (replyData.size() >= 3) {
            // Registers are read high byte first, so data 02 01 2C gives 300.
            return std::to_string(replyData[1] * 256 + replyData[2]);
        }
    }
    return {};
}

std::optional<std::string> BuildWriteRequestText(const TPointAddress& address, long long number) {
    if (!address.valid) {
        return std::nullopt;
    }
    const std::string head = HexByte(static_cast<std::uint8_t>(address.device));
    const std::string where = HexWord(static_cast<std::uint16_t>((address.number - 1) & 0xFFFF));
    if (address.type == TypeOut) {
        // Any nonzero number switches the coil on (FF00); only 0 switches it off.
        return head + "05" + where + (number != 0 ? "FF00" : "0000");
    }
    if (address.type == TypeHReg) {
        if (number < 0 || number > 65535) {
            return std::nullopt;
        }
        return head + "06" + where + HexWord(static_cast<std::uint16_t>(number));
    }
    return std::nullopt;
}

} // namespace vnt::modbus
