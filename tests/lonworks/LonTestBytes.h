#pragma once

#include "LonMessage.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Byte helpers for the LonWorks tables: hex text to bytes and back, and frames as the network
// interface delivers them.
namespace vnt::lonworks::test {

// "12 0f a2" -> bytes; anything but hex digits is ignored.
inline Bytes hex(std::string_view text) {
    Bytes out;
    int nibbles = 0;
    unsigned value = 0;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        }
        if (v < 0) {
            continue;
        }
        value = (value << 4) | static_cast<unsigned>(v);
        if (++nibbles == 2) {
            out.push_back(static_cast<std::uint8_t>(value));
            nibbles = 0;
            value = 0;
        }
    }
    return out;
}

inline std::string toHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A frame read from the interface: by default a response on the response queue from node 1/5
// of domain 0 with tag 1.
struct Rx {
    std::uint8_t niCommand = kNiCommandNetwork;
    std::uint8_t niQueue = kNiQueueResponse;
    std::uint8_t service = kServiceRequest;
    std::uint8_t tag = 1;
    bool response = true;
    std::uint8_t completion = 0;
    std::uint8_t domain = 0;
    std::uint8_t subnet = 1;
    std::uint8_t node = 5;
    std::uint8_t code = 0x33;
    Bytes data;

    Bytes bytes() const {
        const std::array<std::uint8_t, kFrameHeaderLength> header{
            static_cast<std::uint8_t>((niCommand << 4) | niQueue),
            static_cast<std::uint8_t>(15 + data.size()),
            static_cast<std::uint8_t>((service << 5) | tag),
            static_cast<std::uint8_t>((completion << 4) | (response ? 1 : 0)),
            static_cast<std::uint8_t>(data.size() + 1),
            static_cast<std::uint8_t>(domain << 7),
            subnet,
            node,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            code};
        Bytes f = data;
        f.insert(f.begin(), header.begin(), header.end());
        return f;
    }
    TniMessage message() const { return DecodeFrame(bytes()).value(); }
};

} // namespace vnt::lonworks::test
