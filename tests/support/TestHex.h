/*
 * Converts between spaced hex text and raw octet strings for tests. hex() packs each pair of hex
 * digits into one byte. toHex() writes each byte as two lowercase digits, with single spaces
 * between bytes.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vnt::test {

// "01 a0 ff" <-> octets; spaces are ignored.
inline std::string hex(std::string_view text) {
    std::string out;
    int nibbles = 0;
    unsigned value = 0;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        // Any character that is not a hex digit is skipped, not only a space, and the pair is not
        // reset, so "0 1" gives the byte 01. An odd digit at the end is dropped.
        if (v < 0)
            continue;
        value = (value << 4) | static_cast<unsigned>(v);
        if (++nibbles == 2) {
            out.push_back(static_cast<char>(value));
            nibbles = 0;
            value = 0;
        }
    }
    return out;
}

inline std::string toHex(std::string_view octets) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : octets) {
        if (!out.empty())
            out += ' ';
        // The unsigned cast stops bytes above 0x7f from going negative, so the byte ff looks up
        // digits[15] for both nibbles.
        const auto v = static_cast<std::uint8_t>(c);
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

} // namespace vnt::test
