/*
 * Encodes the file request and acknowledgement bytes, and puts a file together from packets. Feed
 * filters each message by queue, code and the requested domain, subnet and node. It splits the
 * first data byte into block (high nibble) and packet (low nibble), keeps the payload only at the
 * expected position, and advances packet then block. On each packet numbered 5 it builds an
 * acknowledgement with the progress made. NoteEmptyRead and NoteFrameRead count the silent reads
 * between frames.
 */
#include "LonFileTransfer.h"

#include <algorithm>

namespace vnt::lonworks {

Bytes BuildFileRequest(std::uint8_t action, std::uint16_t fileIndex, std::uint8_t domain,
                       const TniDomainTableEntry& own) {
    // The file index goes high byte first; byte 6 packs the domain bit above this interface's
    // seven-bit node number.
    return Bytes{action,
                 static_cast<std::uint8_t>(fileIndex >> 8),
                 static_cast<std::uint8_t>(fileIndex & 0xFF),
                 0x07,
                 0xD0,
                 0x01,
                 static_cast<std::uint8_t>(((domain & 0x01) << 7) | (own.Node & 0x7F)),
                 0x02,
                 0x0A,
                 own.Subnet,
                 0x00,
                 0x00};
}

Bytes BuildFileAck(std::uint8_t tag, const TniDomainTableEntry& own, std::uint8_t nodeSubnet,
                   std::uint8_t nodeNode, std::uint8_t value) {
    // Only the tag's low four bits fit beside 0x60; both node numbers are sent with their high bit
    // set.
    return Bytes{0x12,
                 0x0F,
                 static_cast<std::uint8_t>(0x60 | (tag & 0x0F)),
                 0x01,
                 0x01,
                 0x02,
                 own.Subnet,
                 static_cast<std::uint8_t>(own.Node | 0x80),
                 nodeSubnet,
                 static_cast<std::uint8_t>(nodeNode | 0x80),
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 value};
}

// Domain and node are masked here so that Feed can compare them directly with the received fields.
TFileReceiver::TFileReceiver(std::uint8_t domain, std::uint8_t subnet, std::uint8_t node,
                             const TniDomainTableEntry& own, std::size_t capacity)
    : domain_(static_cast<std::uint8_t>(domain & 0x01)), subnet_(subnet),
      node_(static_cast<std::uint8_t>(node & 0x7F)), own_(own), capacity_(capacity) {}

bool TFileReceiver::NoteEmptyRead() {
    // The count stops one past kFileSilenceReads, so it cannot overflow during a long silence and
    // stays true.
    if (emptyReads_ <= kFileSilenceReads) {
        ++emptyReads_;
    }
    return emptyReads_ > kFileSilenceReads;
}

TFileStep TFileReceiver::Feed(const TniMessage& m) {
    // Any frame passed to Feed resets the silence count, even one rejected below.
    emptyReads_ = 0;
    TFileStep step;
    if (finished_ || m.NiCommand != kNiCommandNetwork || m.NiQueue != kNiQueueIncoming ||
        m.Code != kCodeFilePacket || m.Domain != domain_ || m.SourceSubnet != subnet_ ||
        m.SourceNode != node_ || m.ReceivedLength < 1) {
        return step;
    }
    step.accepted = true;
    const int block = m.ReceivedData[0] >> 4;
    const int packet = m.ReceivedData[0] & 0x0F;
    const auto payload = m.Received().subspan(1);
    if (block == block_ && packet == packet_) {
        // The check comes before the insert, so data_ never grows past capacity_ and the packet
        // that would overflow is dropped.
        if (data_.size() + payload.size() > capacity_) {
            overflowed_ = true;
            finished_ = true;
            step.finished = true;
            return step;
        }
        data_.insert(data_.end(), payload.begin(), payload.end());
        step.stored = true;
        // Example: after packet 5 of block 15, packet_ returns to 0 and block_ wraps to 0.
        if (++packet_ == kFilePacketsPerBlock) {
            packet_ = 0;
            block_ = (block_ + 1) % kFileBlocks;
            blockDone_ = true;
        }
        // Only a short payload that was stored ends the file; a short duplicate changes nothing.
        if (payload.size() < kFileShortPayload) {
            finished_ = true;
            succeeded_ = true;
            step.finished = true;
        }
    }
    // An ack is built for every accepted packet 5, stored or not. Example: packet 5 of block 2
    // stored gives block_ 3, packet_ 0, previous 2, value 6; a repeat of packet 5 of block 3 while
    // packet 2 is expected gives value 2.
    if (packet == kFilePacketsPerBlock - 1) {
        // How far the block this packet belongs to got: the whole of it when it is the block
        // just completed, otherwise the next packet expected of the current block.
        const int previous = (block_ + kFileBlocks - 1) % kFileBlocks;
        const auto value = static_cast<std::uint8_t>(
            packet_ == 0 && blockDone_ && block == previous ? kFileBlockComplete : packet_);
        step.ack = BuildFileAck(m.Tag, own_, subnet_, node_, value);
    }
    return step;
}

} // namespace vnt::lonworks
