#pragma once

#include "LonDiscovery.h"
#include "LonMessage.h"
#include "LonStructures.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A simulated LonWorks network behind one network interface: the interface itself (its domain
// table and read-only data, answering local commands) and nodes with Neuron IDs, read-only data,
// self-documentation, network variables and files. Frames go in as the driver writes them
// (Write) and the frames the driver would read come out in order (TakeOutput), so the same
// network serves the in-process library of the component tests (TSimLdvLibrary, on virtual time)
// and the vntsimlon program (TSimLonSocketServer, on a socket). Time is not its business: the
// front end decides when an answer becomes readable and when a node sends a block again.
//
// Like a real interface it sends a completion event after the responses to a request and after
// an acknowledged update: success when the node answered (a broadcast always succeeds), failure
// when it did not. Fault knobs make the interface or single nodes misbehave.
namespace vnt::sim {

using lonworks::Bytes;

struct TSimVariable {
    // The name in the variable's extension record; empty: none (the name may then come from
    // the documentation text after its ';').
    std::string Name;
    std::string Doc;
    std::uint8_t Snvt = 0;
    int Elements = 1;
    Bytes Value;
    // The variable has an extension record (only those are listed by self-documentation).
    bool Documented = true;
};

struct TSimNodeFaults {
    // Never answers: requests and updates end with a failed completion event.
    bool Silent = false;
    // Acknowledged updates fail.
    bool RejectWrites = false;
    // Responses carry the next tag instead of the request's.
    bool WrongTags = false;
    // The self-documentation header announces 200 more variables than the structure holds.
    bool SelfDocLyingCount = false;
    // The structure's last string has no terminating zero (the structure ends there).
    bool SelfDocUnterminated = false;
    // Keeps answering Query ID after being told to stop.
    bool KeepsAnsweringQueryId = false;
    // On the first sending of every block: packet K (0..5) is lost, sent twice, sent after
    // packet K+1, or sent as a frame far too long for its length bytes. -1: no fault.
    int FileLost = -1;
    int FileDuplicated = -1;
    int FileReordered = -1;
    int FileOversized = -1;
};

enum class TSelfDocAccess {
    // At SelfDocAddress in the node's memory.
    Memory,
    // Only through Query SNVT (the read-only data says 0xFFFF).
    Query,
    // No self-documentation (the read-only data says 0).
    None,
};

struct TSimNode {
    std::uint8_t Subnet = 1;
    std::uint8_t Node = 1;
    // Bit 0: member of domain 0; bit 1: member of domain 1 (same subnet/node in both).
    std::uint8_t Domains = 1;
    lonworks::TNeuronId NeuronId{};
    std::array<std::uint8_t, 8> ProgramId{};
    std::uint8_t Model = 0x12;
    std::uint8_t MinorModel = 3;
    TSelfDocAccess SelfDoc = TSelfDocAccess::Memory;
    std::uint16_t SelfDocAddress = 0x4000;
    // Header version: 0 gives the 5-byte header without array counts.
    std::uint8_t SelfDocVersion = 1;
    std::string Text = "Simulated node";
    std::map<int, TSimVariable> Variables;
    std::map<int, Bytes> Files;
    // The variable the file request is written to.
    int FileRequestVariable = 5;
    bool RespondToQuery = false;
    // A controller with device objects: variable 22 is the disable map (11 bytes), 23 the
    // object command (5 bytes: kind, number, disable flag, value); a command sets or clears
    // the object's bit in the map.
    bool DeviceObjects = false;
    TSimNodeFaults Faults;

    // What happened to it.
    int UpdatesApplied = 0;
    int UpdatesRefused = 0;
    int QueryIdAnswers = 0;

    bool InDomain(int domain) const { return domain >= 0 && domain <= 1 && ((Domains >> domain) & 1) != 0; }
    // The 35 bytes at 0xF000.
    Bytes ReadOnlyData() const;
    // The self-documentation structure as the node gives it (faults applied).
    Bytes SelfDocStructure() const;
    // `count` bytes of memory from `address` (read-only data, self-documentation, else zeros).
    Bytes Memory(std::size_t address, std::size_t count) const;
    // Adds variables 22 and 23 and sets DeviceObjects.
    void EnableDeviceObjects();
};

struct TSimInterfaceFaults {
    // The interface sends nothing at all: no answers, no completion events.
    bool Silent = false;
    // Query Domain answers with 10 bytes instead of 15.
    bool ShortDomainAnswers = false;
    // Every frame is preceded by a copy whose length bytes lie about its length.
    bool LyingLengths = false;
    // Unsolicited traffic from other nodes keeps coming (the front end sends FloodFrame()s).
    bool Flood = false;
};

class TSimLonNetwork {
public:
    TSimLonNetwork();

    // A node with the default variables and files, on domain 0, 1 or both (bit mask 1, 2, 3).
    // Its Neuron ID is 05 00 00 <domains> <subnet> <node>.
    //   0 nvoSpaceTemp   SNVT 105  21.50 °C         4 nvoValve[2]  SNVT 81   0.5 %
    //   1 nviSetpoint    SNVT 39   21.5 °C          5 nviFileReq   custom, 12 bytes (file request)
    //   2 nvoFanSwitch   SNVT 95   on               6 (no extension record)  SNVT 8
    //   3 nvoRunHours    SNVT 8    1234             7 named by its documentation "...;nvoAlarms"
    //  63 nvoLongIndex   SNVT 8    63 (fetched with the three-byte index form)
    // Files: 0 = 1000 bytes, 1 = 192 bytes (one whole block), 2 = empty.
    TSimNode& AddNode(int subnet, int node, int domains = 1);
    TSimNode* FindNode(int subnet, int node);
    std::vector<std::unique_ptr<TSimNode>>& Nodes() { return nodes_; }

    // The interface's own domain table and read-only data.
    std::array<lonworks::TniDomainTableEntry, 2> Domains{};
    lonworks::TNeuronId NeuronId{};
    std::array<std::uint8_t, 8> ProgramId{};
    TSimInterfaceFaults Faults;

    // One frame written by the driver.
    void Write(std::span<const std::uint8_t> frame);
    // Frames for the driver, oldest first.
    bool HasOutput() const { return !output_.empty(); }
    Bytes TakeOutput();

    // A file transfer waits for the driver's acknowledgement of a block.
    bool AwaitingFileAck() const;
    // The driver stayed silent: the node sends the current block again from its first packet.
    // After three such repeats in a row the node gives the transfer up.
    void ResendFileBlock();
    // One frame of unsolicited traffic (updates from a node nobody asked, stray responses).
    Bytes FloodFrame();

    // What happened.
    std::vector<Bytes> Written;     // the last 512 frames written by the driver
    int MalformedWrites = 0;        // frames written whose length bytes disagree
    int DomainUpdates = 0;
    int FileAcks = 0;               // acknowledgements taken
    int FileAcksIgnored = 0;        // repeated or stale acknowledgements
    int FileTransfersStarted = 0;
    int FileTransfersEnded = 0;     // end requests received

private:
    struct Answer {
        std::uint8_t code;
        Bytes data;
    };
    struct Transfer {
        TSimNode* node = nullptr;
        std::uint8_t domain = 0;
        Bytes data;
        int block = 0;           // absolute block number
        std::uint8_t tag = 0;    // tag of the block's packets; its acknowledgement carries it
        bool awaitingAck = false;
        int firstSent = -1;      // last block whose first sending (with faults) is done
        int repeats = 0;
    };

    void send(Bytes frame);
    void emitFrame(std::uint8_t niByte, std::uint8_t service, std::uint8_t tag, bool response,
                   std::uint8_t completion, std::uint8_t domain, std::uint8_t subnet,
                   std::uint8_t node, std::uint8_t code, std::span<const std::uint8_t> data);
    void local(std::uint8_t tag, std::uint8_t code, std::span<const std::uint8_t> data);
    std::optional<Answer> request(TSimNode& node, std::uint8_t code,
                                  std::span<const std::uint8_t> data);
    bool update(TSimNode& node, std::uint8_t domain, std::uint8_t code,
                std::span<const std::uint8_t> data);
    void fileAck(std::uint8_t tag, std::span<const std::uint8_t> address, std::uint8_t value);
    void sendBlock(int from, bool withFaults);
    Bytes packet(int absolute, int number) const;
    std::uint8_t nextTag();

    std::vector<std::unique_ptr<TSimNode>> nodes_;
    std::deque<Bytes> output_;
    std::optional<Transfer> transfer_;
    // A file request taken during an update: the transfer starts after its completion event.
    std::optional<Transfer> starting_;
    std::uint8_t tagCounter_ = 0;
    unsigned lies_ = 0;
    unsigned flood_ = 0;
};

} // namespace vnt::sim
