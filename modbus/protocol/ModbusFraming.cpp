/*
 * Builds and checks Modbus master frames for both line framings: LRC and CRC-16 checksums, hex
 * text conversion, request frames and the judging of a captured reply against its request.
 * BuildRequest appends the checksum and produces both the kept request buffer and the wire form.
 * ValidateReply runs the private CheckReply and, only on failure, asks ReplyFault for the reason.
 * ReplyFault in turn calls CheckReply again to tell a mismatch from a pass. ReplyMatchesRequest
 * and ExpectedReplyPduLength supply the per-function layout rules that both the checks and
 * RtuReplyComplete rely on.
 */
#include "ModbusFraming.h"

#include <algorithm>
#include <array>

namespace vnt::modbus {

namespace {

// Indexed by a nibble 0..15, so HexByte always writes upper-case digits.
constexpr char kDigits[] = "0123456789ABCDEF";

// Gives 0..15 for a digit of either case and -1 for anything else; HexToBytes refuses the whole
// text on any -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The checks of ValidateReply, without the reason of a failure.
TReplyCheck CheckReply(TFraming framing, const Bytes& request, const Bytes& reply);

} // namespace

// The sum may run past 255 in the unsigned accumulator; only its low 8 bits count. Example: 01 03
// 00 00 00 0A sums to 0x0E, so the LRC is 0x100 - 0x0E = 0xF2.
std::uint8_t ComputeLRC(const std::uint8_t* bytes, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += bytes[i];
    }
    // The outer mask turns 0x100 (a sum whose low byte is 0) into 0.
    return static_cast<std::uint8_t>((0x100U - (sum & 0xFFU)) & 0xFFU);
}

std::uint8_t ComputeLRC(const Bytes& bytes) {
    return ComputeLRC(bytes.data(), bytes.size());
}

// The count is taken in full: a reply longer than 255 bytes is checked over all its bytes
// rather than over its length modulo 256.
std::uint16_t ComputeCRC(const std::uint8_t* bytes, std::size_t n) {
    // Each byte is consumed low bit first; a set low bit of byte XOR crc shifts and folds in A001.
    // Example: 01 03 00 00 00 0A gives 0xCDC5, sent as C5 CD.
    unsigned crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned b = bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            if (((b ^ crc) & 1U) != 0) {
                crc = (crc >> 1) ^ 0xA001U;
            } else {
                crc >>= 1;
            }
            b >>= 1;
        }
    }
    return static_cast<std::uint16_t>(crc);
}

std::uint16_t ComputeCRC(const Bytes& bytes) {
    return ComputeCRC(bytes.data(), bytes.size());
}

std::string HexByte(std::uint8_t b) {
    // High nibble first, so 0x2C becomes "2C".
    return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

std::string HexWord(std::uint16_t w) {
    // High byte first, the reverse of the order in which a CRC goes onto the RTU wire.
    return HexByte(static_cast<std::uint8_t>(w >> 8)) + HexByte(static_cast<std::uint8_t>(w));
}

std::string HexOf(const Bytes& bytes) {
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        s += HexByte(b);
    }
    return s;
}

std::optional<Bytes> HexToBytes(std::string_view text) {
    // Empty and odd-length texts are refused before any digit is looked at.
    if (text.empty() || text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::optional<TRequestFrame> BuildRequest(TFraming framing, const Bytes& body) {
    // Address and function are the least a request needs; a shorter body yields no frame.
    if (body.size() < 2) {
        return std::nullopt;
    }
    TRequestFrame frame;
    frame.request = body;
    if (framing == TFraming::Ascii) {
        // The LRC is taken over the binary body, not over its hex characters; the wire line then
        // carries body and LRC as hex.
        const std::uint8_t lrc = ComputeLRC(body);
        frame.request.push_back(lrc);
        frame.wire = ":" + HexOf(body) + HexByte(lrc) + "\r\n";
    } else {
        const std::uint16_t crc = ComputeCRC(body);
        // CRC low byte first, then high byte, both in the request buffer and on the wire.
        frame.request.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        frame.request.push_back(static_cast<std::uint8_t>(crc >> 8));
        // For RTU the wire form is the request buffer byte for byte, checksum included.
        frame.wire.assign(frame.request.begin(), frame.request.end());
    }
    return frame;
}

std::string CleanAsciiText(std::string_view captured) {
    std::string text;
    text.reserve(captured.size());
    // CR and LF are removed outright, so they do not become spaces and split the digits.
    for (char c : captured) {
        if (c != '\r' && c != '\n') {
            text += c;
        }
    }
    // Without a colon the whole text counts.
    const std::size_t colon = text.find(':');
    // Only the text after the first colon is kept; any later colon stays and makes the hex decode
    // fail.
    if (colon != std::string::npos) {
        text = text.substr(colon + 1);
    }
    for (char& c : text) {
        // Other control characters become spaces; only the spaces at both ends are trimmed, so an
        // inner one still spoils the decode.
        if (static_cast<unsigned char>(c) < 32) {
            c = ' ';
        }
    }
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

Bytes DecodeAsciiCapture(std::string_view captured) {
    // Any text that does not decode gives an empty buffer, which CheckReply refuses as shorter
    // than 4 bytes.
    const std::optional<Bytes> bytes = HexToBytes(CleanAsciiText(captured));
    return bytes ? *bytes : Bytes{};
}

TReplyCheck ValidateReply(TFraming framing, const Bytes& request, const Bytes& reply) {
    TReplyCheck check = CheckReply(framing, request, reply);
    if (!check.passed) {
        // ReplyFault returns None for an empty reply, so a failed check of nothing carries no
        // fault.
        check.fault = ReplyFault(framing, request, reply);
    }
    return check;
}

TReplyFault ReplyFault(TFraming framing, const Bytes& request, const Bytes& reply) {
    const std::size_t n = reply.size();
    if (n == 0) {
        return TReplyFault::None;
    }
    const std::size_t checksumBytes = framing == TFraming::Rtu ? 2 : 1;
    // The shortest answer is an exception: address, function, code and the checksum.
    if (request.size() < 2 || n < checksumBytes + 3) {
        return TReplyFault::Length;
    }
    const std::size_t m = n - checksumBytes;
    // The length is compared only for a reply to the same function, exception bit ignored.
    // Example: an RTU read reply announcing 4 data bytes needs a PDU of 7; a 9-byte frame has m =
    // 7 and passes, an 8-byte one is Length.
    if ((reply[1] & 0x7F) == request[1]) {
        const std::optional<std::size_t> expected =
            ExpectedReplyPduLength(reply.data(), m, request[1]);
        if (expected && *expected != m) {
            return TReplyFault::Length;
        }
    }
    // RTU reads the CRC low byte from n-2 and high byte from n-1; ASCII reads the LRC from the
    // last byte.
    const bool checksumOk =
        framing == TFraming::Rtu
            ? ComputeCRC(reply.data(), m) == (reply[n - 2] | (reply[n - 1] << 8))
            : ComputeLRC(reply.data(), m) == reply[n - 1];
    if (!checksumOk) {
        return TReplyFault::Checksum;
    }
    return CheckReply(framing, request, reply).passed ? TReplyFault::None : TReplyFault::Mismatch;
}

namespace {

TReplyCheck CheckReply(TFraming framing, const Bytes& request, const Bytes& reply) {
    TReplyCheck check;
    const std::size_t n = reply.size();
    // Fewer than 4 bytes leaves shown false, so the caller keeps its reply display unchanged.
    if (n < 4 || request.size() < 2) {
        return check;
    }
    check.shown = true;
    // The address stays 0 in the result when another station answered.
    if (reply[0] != request[0]) {
        return check; // another station's frame: no exception code
    }
    check.address = reply[0];
    const std::size_t checksumBytes = framing == TFraming::Rtu ? 2 : 1;
    const std::size_t m = n - checksumBytes;
    bool checksumOk = false;
    if (framing == TFraming::Rtu) {
        checksumOk = ComputeCRC(reply.data(), m) == (reply[n - 2] | (reply[n - 1] << 8));
    } else {
        checksumOk = ComputeLRC(reply.data(), m) == reply[n - 1];
    }
    const std::uint8_t function = request[1];
    if (reply[1] == function) {
        check.function = reply[1];
        // The request buffer carries its checksum too.
        const std::size_t q = request.size() >= checksumBytes + 2 ? request.size() - checksumBytes
                                                                   : request.size();
        const Bytes requestPdu(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(q));
        const Bytes replyPdu(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(m));
        // A bad checksum and a wrong shape both give exception code 255; only ReplyFault tells
        // them apart.
        if (!checksumOk || !ReplyMatchesRequest(requestPdu, replyPdu)) {
            check.exceptionCode = kChecksumError;
            return check;
        }
        // The data runs from the byte after the function up to the checksum; a PDU of only address
        // and function leaves it empty.
        if (m >= 3) {
            check.data.assign(reply.begin() + 2, reply.begin() + static_cast<std::ptrdiff_t>(m));
        }
        check.passed = true;
        return check;
    }
    // An exception reply is the request's function with bit 7 set and exactly 3 PDU bytes. It
    // counts as passed, with the device's code in exceptionCode.
    if ((reply[1] & 0x7F) == function && (reply[1] & 0x80) != 0) {
        check.function = reply[1] & 0x7F;
        if (!checksumOk || m != 3) {
            check.exceptionCode = kChecksumError;
            return check;
        }
        check.exceptionCode = reply[2];
        check.passed = true;
        return check;
    }
    // A reply for any other function is refused with 255.
    check.exceptionCode = kChecksumError;
    return check;
}

} // namespace

bool ReplyMatchesRequest(const Bytes& request, const Bytes& reply) {
    if (request.size() < 2 || reply.size() < 2 || reply[0] != request[0] ||
        reply[1] != request[1]) {
        return false;
    }
    const std::uint8_t function = request[1];
    const std::size_t n = reply.size();
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: {
        if (n < 3) {
            return false;
        }
        const std::size_t count = reply[2];
        // A zero count and any frame not exactly count bytes after the count byte are refused.
        if (count == 0 || n != 3 + count) {
            return false;
        }
        if (request.size() < 6) {
            // Without a quantity in the request, coil reads take any count and register reads need
            // an even one.
            return function <= 2 || count % 2 == 0; // the quantity is unknown: only the layout
        }
        const std::size_t quantity = (static_cast<std::size_t>(request[4]) << 8) | request[5];
        // Example: 10 coils need (10 + 7) / 8 = 2 bytes; 10 registers need 20.
        const std::size_t wanted = function <= 2 ? (quantity + 7) / 8 : 2 * quantity;
        return count == wanted;
    }
    case 5:
    case 6:
        // The answer to a single write repeats the request.
        return n == 6 && (request.size() != 6 || reply == request);
    case 15:
    case 16:
        // Compares start and quantity (reply bytes 2..5) with the same bytes of the request.
        return n == 6 && (request.size() < 6 || std::equal(reply.begin() + 2, reply.end(),
                                                            request.begin() + 2));
    case 7:
    case 11:
    case 12:
    case 17:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24: {
        const std::optional<std::size_t> expected =
            ExpectedReplyPduLength(reply.data(), n, function);
        return expected && *expected == n;
    }
    default:
        return true;
    }
}

std::optional<std::size_t> ExpectedReplyPduLength(const std::uint8_t* reply, std::size_t n,
                                                  std::uint8_t requestFunction) {
    if (n < 2) {
        return std::nullopt;
    }
    // The exception bit is tested before the function, so any exception reply has a fixed PDU of
    // 3.
    if ((reply[1] & 0x80) != 0) {
        return 3; // address, function, exception code
    }
    if (reply[1] != requestFunction) {
        return std::nullopt;
    }
    switch (requestFunction) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 12:
    case 17:
    case 20:
    case 21:
    case 23:
        if (n < 3) {
            return std::nullopt;
        }
        // The byte count sits right after the function; the length is known once 3 bytes are in.
        return 3 + static_cast<std::size_t>(reply[2]);
    case 5:
    case 6:
    case 8:
    case 11:
    case 15:
    case 16:
        return 6;
    case 7:
        return 3;
    case 22:
        return 8;
    case 24:
        if (n < 4) {
            return std::nullopt;
        }
        // Function 24 carries a two-byte big-endian count at bytes 2 and 3. Example: a count of 6
        // gives 10.
        return 4 + static_cast<std::size_t>((reply[2] << 8) | reply[3]);
    default:
        return std::nullopt;
    }
}

std::optional<std::size_t> ExpectedRtuReplyLength(const std::uint8_t* reply, std::size_t n,
                                                  std::uint8_t requestFunction) {
    const std::optional<std::size_t> pdu = ExpectedReplyPduLength(reply, n, requestFunction);
    if (!pdu) {
        return std::nullopt;
    }
    return *pdu + 2;
}

bool RtuReplyComplete(const Bytes& request, const Bytes& reply) {
    // Fewer than 4 bytes is never a whole RTU reply.
    if (request.size() < 2 || reply.size() < 4) {
        return false;
    }
    const std::optional<std::size_t> expected =
        ExpectedRtuReplyLength(reply.data(), reply.size(), request[1]);
    // A length the layout announces must match exactly; when no length is known, the validation
    // alone decides.
    if (expected && *expected != reply.size()) {
        return false;
    }
    return ValidateReply(TFraming::Rtu, request, reply).passed;
}

std::string FunctionName(int function) {
    // Indexed by function - 1, so function 1 maps to the first name.
    static const std::array<const char*, 24> names = {"Read Coil Status",
                                                      "Read Input Status",
                                                      "Read Holding Registers",
                                                      "Read input Registers",
                                                      "Force Single Coil",
                                                      "Preset Single Register",
                                                      "Read Exception Status",
                                                      "Diagnostics",
                                                      "Program 484",
                                                      "Poll 484",
                                                      "Fetch Comm Event Counter",
                                                      "Fetch Comm Event Log",
                                                      "Program Controller",
                                                      "Poll Controller",
                                                      "Force Multiple Coils",
                                                      "Preset Multiple Registers",
                                                      "Report Slave ID",
                                                      "Program 884/M84",
                                                      "Reset Comm Link",
                                                      "Read General Reference",
                                                      "Write General Reference",
                                                      "Mask Write 4X Register",
                                                      "Read/Write 4X Register",
                                                      "Read FIFO Queue"};
    if (function < 1 || function > 24) {
        return {};
    }
    return names[static_cast<std::size_t>(function - 1)];
}

std::string ExceptionName(int code) {
    static const std::array<const char*, 6> names = {"Illegal Function",   "Illegal Data Address",
                                                     "Illegal Data Value", "Slave Device Failure",
                                                     "Acknowledge",        "Slave Device Busy"};
    // Code 255 is tested before the 1..6 range, which it lies outside.
    if (code == kChecksumError) {
        return "Checksum/Unknown Error";
    }
    if (code < 1 || code > 6) {
        return {};
    }
    return names[static_cast<std::size_t>(code - 1)];
}

std::string BracketedHex(const Bytes& bytes) {
    std::string s;
    for (std::uint8_t b : bytes) {
        // Every byte, the last included, is followed by a space.
        s += "[" + HexByte(b) + "] ";
    }
    return s;
}

} // namespace vnt::modbus
