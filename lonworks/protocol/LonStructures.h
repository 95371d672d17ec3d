#pragma once

#include "LonMessage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// The two fixed records the driver exchanges with the interface and with nodes: an entry of
// the interface's domain table (15 bytes) and a node's read-only data (the first 35 bytes of its
// memory at 0xF000). Decoders take the bytes received and refuse any other size.
namespace vnt::lonworks {

inline constexpr std::size_t kDomainEntryLength = 15;
inline constexpr std::size_t kReadOnlyDataLength = 35;
inline constexpr std::uint16_t kReadOnlyDataAddress = 0xF000;

struct TniDomainTableEntry {
    std::array<std::uint8_t, 6> Id{};
    std::uint8_t Subnet = 0;
    std::uint8_t Node = 0;
    // Domain identifier length: 0, 1, 3 or 6.
    std::uint8_t Length = 0;
    std::array<std::uint8_t, 6> Key{};

    // The significant bytes of Id: the first Length of them, never more than the six held.
    std::span<const std::uint8_t> SignificantId() const;
};

// A Query Domain answer: exactly 15 bytes (Id, Subnet, Node in the low 7 bits, Length, Key).
std::optional<TniDomainTableEntry> DecodeDomainEntry(std::span<const std::uint8_t> bytes);
// The data of an Update Domain command for table index 0 or 1: the index, Id, Subnet, Node with
// bit 7 set, Length, Key (16 bytes). Nothing for another index.
std::optional<Bytes> EncodeDomainUpdate(int index, const TniDomainTableEntry& entry);

struct TniReadOnlyStructure {
    std::array<std::uint8_t, 6> NeuronId{};
    std::uint8_t ModelNumber = 0;
    std::uint8_t MinorModel = 0;
    // Address of the node's self-documentation: 0 none, 0xFFFF only through Query SNVT.
    std::uint16_t SnvtStructAddress = 0;
    std::array<std::uint8_t, 8> ProgramId{};
    // All 35 bytes as read (checksum and buffer configuration are kept here, unused).
    std::array<std::uint8_t, kReadOnlyDataLength> Raw{};
};
inline constexpr std::uint16_t kSnvtStructNone = 0;
inline constexpr std::uint16_t kSnvtStructByQuery = 0xFFFF;

// At least 35 bytes (a longer answer is decoded from its first 35); nothing for fewer.
std::optional<TniReadOnlyStructure> DecodeReadOnlyData(std::span<const std::uint8_t> bytes);

} // namespace vnt::lonworks
