/*
 * Serves the driver-library calls from a simulated network held in the same process. Writes go to
 * the network, and every frame the network then has ready is moved into a queue, stamped with the
 * read count at which it may be read; reads hand out that queue's frames in order. While the
 * network's flood fault is set, reads also fill a second queue of generated frames, and that queue
 * is always served before answers. Only one session may be open at a time, under the fixed handle
 * kHandle. Opening and closing both empty the queues, so frames left over from one session never
 * reach the next.
 */
#include "SimLdvLibrary.h"

#include "Clock.h"

#include <algorithm>

namespace vnt::sim {

using namespace vnt::lonworks;

namespace {
// Flood frames waiting at most: nobody reading must not make them pile up.
constexpr std::size_t kFloodBacklog = 64;
} // namespace

TSimLdvLibrary::TSimLdvLibrary(TSimLonNetwork& network, std::string deviceName)
    : network_(network), name_(std::move(deviceName)) {}

// The checks run in a fixed order: a name with bad syntax gets LdvBadDeviceName even when no
// device exists, and a second open of the right name gets LdvDeviceBusy without touching the open
// session's queues.
std::uint16_t TSimLdvLibrary::ldv_open(const std::string& deviceName, std::uint16_t& handle) {
    if (!IsValidLonDeviceName(deviceName)) {
        return LdvBadDeviceName;
    }
    if (deviceName != name_) {
        return LdvNoDevice;
    }
    if (open_) {
        return LdvDeviceBusy;
    }
    open_ = true;
    ++Opens;
    pending_.clear();
    flood_.clear();
    // Resetting the flood clock means the first read after an open starts a fresh interval,
    // instead of owing frames for the whole time the handle was closed.
    floodAt_ = -1;
    handle = kHandle;
    return LdvOk;
}

std::uint16_t TSimLdvLibrary::ldv_close(std::uint16_t handle) {
    if (!open_ || handle != kHandle) {
        return LdvNotOpen;
    }
    // The handle is closed and the queues emptied before CloseStatus is returned, so a test can
    // make close report an error while the session still ends.
    open_ = false;
    ++Closes;
    pending_.clear();
    flood_.clear();
    return CloseStatus;
}

// All frames the network holds right now get the same readyAt, so a lying-length copy and the real
// frame after it become readable on the same read.
void TSimLdvLibrary::collect(long readyAt) {
    while (network_.HasOutput()) {
        pending_.push_back(Pending{network_.TakeOutput(), readyAt});
    }
}

void TSimLdvLibrary::deliver(const Bytes& frame, std::span<std::uint8_t> buffer,
                             std::size_t& received) {
    // A frame longer than the caller's buffer is cut to the buffer size without any error;
    // received reports the cut length.
    received = std::min(frame.size(), buffer.size());
    std::copy_n(frame.begin(), received, buffer.begin());
    // Handing out any frame counts as activity, so it restarts the countdown that leads ldv_read
    // to make the network resend a file block.
    lastActivity_ = Reads;
}

std::uint16_t TSimLdvLibrary::ldv_read(std::uint16_t handle, std::span<std::uint8_t> buffer,
                                       std::size_t& received) {
    received = 0;
    if (!open_ || handle != kHandle) {
        return LdvNotOpen;
    }
    // Reads counts every call on an open handle, including calls that return LdvNoMessage; answer
    // due times are measured in these counts.
    ++Reads;
    if (network_.Faults.Flood) {
        const long long now = Clock::instance().monotonicMs();
        if (floodAt_ < 0) {
            floodAt_ = now;
        }
        // For example, seven clock milliseconds since the previous read with FloodPerMs 1 makes
        // seven frames due. floodAt_ moves to now even when the backlog cap stops some of them, so
        // frames over the cap are dropped rather than deferred.
        const long long due = (now - floodAt_) * FloodPerMs;
        floodAt_ = now;
        for (long long i = 0; i < due && flood_.size() < kFloodBacklog; ++i) {
            flood_.push_back(network_.FloodFrame());
        }
    }
    // The resend only happens when no answer is queued and ResendAfterReads reads have passed
    // without activity: with the default 30 and last activity on read 10, it happens on read 40.
    // The resent block is stamped with the current count, so it is readable on this same read
    // unless flood frames come first.
    if (network_.AwaitingFileAck() && pending_.empty() &&
        Reads - lastActivity_ >= ResendAfterReads) {
        network_.ResendFileBlock();
        collect(Reads);
        lastActivity_ = Reads;
    }
    if (!flood_.empty()) {
        deliver(flood_.front(), buffer, received);
        flood_.pop_front();
        return LdvOk;
    }
    // Only the front entry is checked, so an entry that is due waits behind an earlier one that is
    // not.
    if (!pending_.empty() && pending_.front().readyAt <= Reads) {
        deliver(pending_.front().frame, buffer, received);
        pending_.pop_front();
        return LdvOk;
    }
    return LdvNoMessage;
}

// A frame is refused for bad length before WriteStatus is looked at. A non-OK WriteStatus returns
// before OnWrite runs and before the network sees the frame.
std::uint16_t TSimLdvLibrary::ldv_write(std::uint16_t handle, std::span<const std::uint8_t> frame) {
    if (!open_ || handle != kHandle) {
        return LdvNotOpen;
    }
    if (frame.empty() || frame.size() > kReadBufferSize) {
        return LdvBadLength;
    }
    if (WriteStatus != LdvOk) {
        return WriteStatus;
    }
    if (OnWrite) {
        OnWrite(frame);
    }
    // OnWrite runs before this loop, so it can fill AfterNextWrite for the very frame it sees. The
    // extras are queued ahead of the network's answer and become readable one read after this
    // write.
    for (Bytes& extra : AfterNextWrite) {
        pending_.push_back(Pending{std::move(extra), Reads + 1});
    }
    AfterNextWrite.clear();
    network_.Write(frame);
    collect(Reads + AnswerAfterReads);
    lastActivity_ = Reads;
    return LdvOk;
}

void TSimLdvLibrary::Inject(Bytes frame) {
    // A frame with readyAt 0 at the front is due on the next read, after any flood frames. Several
    // injected frames come out newest first.
    pending_.push_front(Pending{std::move(frame), 0});
}

std::string TSimLdvLibrary::ldv_get_version() {
    return "VntLon simulated interface 1.0";
}

std::uint16_t TSimLdvLibrary::ldv_xlate_device_name_std(const std::string& deviceName,
                                                        std::string& fullName) {
    // Works whether or not the handle is open.
    if (deviceName != name_) {
        fullName.clear();
        return LdvNoDevice;
    }
    fullName = "simulated network " + name_;
    return LdvOk;
}

} // namespace vnt::sim
