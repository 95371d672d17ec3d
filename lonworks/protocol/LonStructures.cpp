/*
 * Converts the interface's domain table entry and a node's read-only data between their fixed byte
 * layouts and structs; each decoder checks the size, then copies fields from fixed offsets.
 */
#include "LonStructures.h"

#include <algorithm>

namespace vnt::lonworks {

std::span<const std::uint8_t> TniDomainTableEntry::SignificantId() const {
    // A received Length can exceed six, so it is clamped.
    return {Id.data(), std::min<std::size_t>(Length, Id.size())};
}

std::optional<TniDomainTableEntry> DecodeDomainEntry(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kDomainEntryLength) {
        return std::nullopt;
    }
    TniDomainTableEntry e;
    std::copy_n(bytes.begin(), 6, e.Id.begin());
    e.Subnet = bytes[6];
    // Bit 7 of byte 7 is dropped here; EncodeDomainUpdate sets it again.
    e.Node = static_cast<std::uint8_t>(bytes[7] & 0x7F);
    e.Length = bytes[8];
    std::copy_n(bytes.begin() + 9, 6, e.Key.begin());
    return e;
}

std::optional<Bytes> EncodeDomainUpdate(int index, const TniDomainTableEntry& entry) {
    if (index != 0 && index != 1) {
        return std::nullopt;
    }
    Bytes data;
    // Index, 6 Id bytes, Subnet, Node, Length and 6 Key bytes make 16.
    data.reserve(16);
    data.push_back(static_cast<std::uint8_t>(index));
    data.insert(data.end(), entry.Id.begin(), entry.Id.end());
    data.push_back(entry.Subnet);
    data.push_back(static_cast<std::uint8_t>(entry.Node | 0x80));
    data.push_back(entry.Length);
    data.insert(data.end(), entry.Key.begin(), entry.Key.end());
    return data;
}

std::optional<TniReadOnlyStructure> DecodeReadOnlyData(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kReadOnlyDataLength) {
        return std::nullopt;
    }
    TniReadOnlyStructure r;
    std::copy_n(bytes.begin(), kReadOnlyDataLength, r.Raw.begin());
    std::copy_n(bytes.begin(), 6, r.NeuronId.begin());
    r.ModelNumber = bytes[6];
    r.MinorModel = static_cast<std::uint8_t>(bytes[7] & 0x0F);
    // Big-endian from bytes 11..12; bytes 8..10 are kept only in Raw.
    r.SnvtStructAddress = static_cast<std::uint16_t>((bytes[11] << 8) | bytes[12]);
    std::copy_n(bytes.begin() + 13, 8, r.ProgramId.begin());
    return r;
}

} // namespace vnt::lonworks
