#pragma once

#include "LonMessage.h"
#include "LonStructures.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// Reading a file from a node in blocks: the file request written to the node's request
// variable, the receiver that puts the packets together (block 0..15, packet 0..5 of each
// block, a payload shorter than 32 bytes ends the file), and the acknowledgement written back
// after each sixth packet. The interface object reads and writes; the receiver decides.
namespace vnt::lonworks {

inline constexpr std::uint8_t kCodeFilePacket = 0x3E;
inline constexpr std::uint8_t kFileRequestStart = 0;
inline constexpr std::uint8_t kFileRequestEnd = 2;
inline constexpr std::size_t kFileRequestLength = 12;
inline constexpr std::size_t kFileBufferSize = 65535;
inline constexpr std::size_t kFileShortPayload = 32;
inline constexpr int kFilePacketsPerBlock = 6;
inline constexpr int kFileBlocks = 16;
// Empty reads in a row (10 ms apart) after which the transfer is given up.
inline constexpr int kFileSilenceReads = 300;
// The acknowledgement value that says the whole block arrived.
inline constexpr std::uint8_t kFileBlockComplete = 6;

// The 12-byte value of the file request: action (0 start, 2 end), file index, the number 2000,
// this interface's own subnet/node address in `domain` (from its domain table entry), two zeros.
Bytes BuildFileRequest(std::uint8_t action, std::uint16_t fileIndex, std::uint8_t domain,
                       const TniDomainTableEntry& own);

// The 17-byte acknowledgement frame, written to the interface as it is: a response with the
// received tag, from this interface's subnet/node to the node's, whose code is the value.
Bytes BuildFileAck(std::uint8_t tag, const TniDomainTableEntry& own, std::uint8_t nodeSubnet,
                   std::uint8_t nodeNode, std::uint8_t value);

struct TFileStep {
    // A packet of this transfer (network message on the incoming queue, code 0x3E, from the
    // requested node, with a sequence byte).
    bool accepted = false;
    // Its payload was in sequence and was kept.
    bool stored = false;
    // The acknowledgement frame to write now, after every sixth packet of a block.
    std::optional<Bytes> ack;
    // The transfer is over (end of file, or a file larger than the buffer).
    bool finished = false;
};

// Puts one file together from the packets read. Only packets in sequence are kept; duplicates
// and packets after a gap are dropped, and the node repeats them after the acknowledgement
// tells it how far the block got.
class TFileReceiver {
public:
    TFileReceiver(std::uint8_t domain, std::uint8_t subnet, std::uint8_t node,
                  const TniDomainTableEntry& own, std::size_t capacity = kFileBufferSize);

    TFileStep Feed(const TniMessage& message);
    // A read that brought nothing; true once more than kFileSilenceReads came in a row (the
    // transfer is over without its end).
    bool NoteEmptyRead();
    // A read that brought a frame, whether or not it decoded or was accepted.
    void NoteFrameRead() { emptyReads_ = 0; }

    bool Finished() const { return finished_; }
    // Ended by a short payload received in sequence: the whole file is in Data().
    bool Succeeded() const { return succeeded_; }
    // A packet would have passed the buffer's capacity: the transfer failed.
    bool Overflowed() const { return overflowed_; }
    const Bytes& Data() const { return data_; }
    // The operation's result: the byte count when the file ended properly, else 0.
    std::size_t Result() const { return succeeded_ ? data_.size() : 0; }

private:
    std::uint8_t domain_;
    std::uint8_t subnet_;
    std::uint8_t node_;
    TniDomainTableEntry own_;
    std::size_t capacity_;
    int block_ = 0;
    int packet_ = 0;
    int emptyReads_ = 0;
    // At least one whole block has arrived.
    bool blockDone_ = false;
    bool finished_ = false;
    bool succeeded_ = false;
    bool overflowed_ = false;
    Bytes data_;
};

} // namespace vnt::lonworks
