/*
 * Builds each packet as a hand-made Ethernet, IPv4 and UDP frame and appends it to the file after
 * a pcap record header. The constructor writes the global header, so a writer is made, fed with
 * udp() calls and then closed. Packets get timestamps one second apart and rising IPv4
 * identifications, both from the writer's own counters.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace vnt::bacnet::test {

// Writes classic pcap files (link type 1, Ethernet) holding UDP datagrams between two IPv4
// hosts, so that an independent dissector can read what our encoders produce.
class PcapWriter {
public:
    // Global header fields are written in host byte order, because pcap readers tell the byte
    // order from the magic number. The fields are version 2.4, zero time-zone offset and accuracy,
    // snapshot length 65535 and link type 1.
    explicit PcapWriter(const std::string& path) : out_(path, std::ios::binary) {
        u32(0xa1b2c3d4);
        u16(2);
        u16(4);
        u32(0);
        u32(0);
        u32(65535);
        u32(1);
    }

    void udp(std::uint32_t srcIp, std::uint16_t srcPort, std::uint32_t dstIp, std::uint16_t dstPort,
             std::string_view payload) {
        std::string frame;
        // Ethernet: destination, source, IPv4.
        frame += std::string("\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01\x08\x00", 14);
        std::string ip;
        const auto total = static_cast<std::uint16_t>(20 + 8 + payload.size());
        be16(ip, 0x4500);
        be16(ip, total);
        be16(ip, static_cast<std::uint16_t>(++id_));
        // 0x4000 sets Don't Fragment with a fragment offset of zero.
        be16(ip, 0x4000);
        be16(ip, 0x4011); // TTL 64, UDP
        be16(ip, 0);
        be32(ip, srcIp);
        be32(ip, dstIp);
        // The IPv4 checksum is the one's complement of the 16-bit one's-complement sum of the
        // header, taken while its checksum field is still zero. Carries are folded back in: for
        // example, 0x2ABCD becomes 0xABCD + 0x2 = 0xABCF.
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < ip.size(); i += 2)
            sum += static_cast<std::uint32_t>(static_cast<std::uint8_t>(ip[i]) << 8) |
                   static_cast<std::uint8_t>(ip[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        const auto check = static_cast<std::uint16_t>(~sum);
        ip[10] = static_cast<char>(check >> 8);
        ip[11] = static_cast<char>(check & 0xFF);
        frame += ip;
        be16(frame, srcPort);
        be16(frame, dstPort);
        be16(frame, static_cast<std::uint16_t>(8 + payload.size()));
        be16(frame, 0); // no UDP checksum
        frame += payload;
        // In the record header, seconds rise by one per packet and microseconds are zero. Captured
        // and original length are both the whole frame, so nothing is truncated.
        u32(++seconds_);
        u32(0);
        u32(static_cast<std::uint32_t>(frame.size()));
        u32(static_cast<std::uint32_t>(frame.size()));
        out_.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }

    void close() { out_.close(); }

private:
    void u32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
    void u16(std::uint16_t v) { out_.write(reinterpret_cast<const char*>(&v), 2); }
    static void be16(std::string& s, std::uint16_t v) {
        s.push_back(static_cast<char>(v >> 8));
        s.push_back(static_cast<char>(v & 0xFF));
    }
    static void be32(std::string& s, std::uint32_t v) {
        be16(s, static_cast<std::uint16_t>(v >> 16));
        be16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    }

    std::ofstream out_;
    std::uint32_t seconds_ = 1700000000;
    // This is the IPv4 identification counter: the first packet gets 1, and the count wraps after
    // 65535.
    std::uint16_t id_ = 0;
};

} // namespace vnt::bacnet::test
