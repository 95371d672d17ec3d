#pragma once

#include "LdvLibrary.h"
#include "SimLonNetwork.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

// The simulated network as the interface's driver library, for component tests on virtual time.
// Answers are counted in reads, not in time: an answer becomes readable on the
// AnswerAfterReads-th read after the write that caused it, so a test puts an answer just inside
// or just outside a time limit by choosing the read it arrives on (the interface polls every
// 25 ms, every 10 ms during a file read). Flood traffic, when the network's fault asks for it,
// comes at FloodPerMs frames per millisecond of the active clock.
namespace vnt::sim {

class TSimLdvLibrary final : public lonworks::TLdvLibrary {
public:
    explicit TSimLdvLibrary(TSimLonNetwork& network, std::string deviceName = "LON1");

    // The read on which an answer becomes readable, counted from the write (1: the first read
    // after it).
    int AnswerAfterReads = 1;
    // During a file transfer the node sends its block again after this many reads without an
    // acknowledgement or any other frame.
    int ResendAfterReads = 30;
    // With the network's flood fault: unsolicited frames per millisecond of the clock.
    int FloodPerMs = 1;
    // What ldv_write answers (0: the frame goes to the network).
    std::uint16_t WriteStatus = lonworks::LdvOk;
    // What ldv_close answers when the handle is open (the handle is closed either way).
    std::uint16_t CloseStatus = lonworks::LdvOk;

    // What happened.
    int Opens = 0;
    int Closes = 0;
    long Reads = 0;
    bool IsOpen() const { return open_; }
    // Frames waiting to be read (answers not yet due included).
    std::size_t Waiting() const { return pending_.size() + flood_.size(); }

    std::uint16_t ldv_open(const std::string& deviceName, std::uint16_t& handle) override;
    std::uint16_t ldv_close(std::uint16_t handle) override;
    std::uint16_t ldv_read(std::uint16_t handle, std::span<std::uint8_t> buffer,
                           std::size_t& received) override;
    std::uint16_t ldv_write(std::uint16_t handle, std::span<const std::uint8_t> frame) override;
    std::string ldv_get_version() override;
    std::uint16_t ldv_xlate_device_name_std(const std::string& deviceName,
                                            std::string& fullName) override;

    // A frame the driver will read next (ahead of any answer), e.g. a hostile one.
    void Inject(Bytes frame);
    // Frames readable right after the next write, ahead of its answers (then forgotten): what
    // arrives while a transaction waits.
    std::vector<Bytes> AfterNextWrite;
    // Sees every frame written before the network does (and may set AfterNextWrite for it).
    std::function<void(std::span<const std::uint8_t>)> OnWrite;

    static constexpr std::uint16_t kHandle = 3;

private:
    struct Pending {
        Bytes frame;
        long readyAt = 0;
    };
    void collect(long readyAt);
    void deliver(const Bytes& frame, std::span<std::uint8_t> buffer, std::size_t& received);

    TSimLonNetwork& network_;
    std::string name_;
    bool open_ = false;
    std::deque<Pending> pending_;
    std::deque<Bytes> flood_;
    long long floodAt_ = -1;
    long lastActivity_ = 0;
};

} // namespace vnt::sim
