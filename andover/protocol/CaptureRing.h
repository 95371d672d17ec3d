#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vnt::andover {

// The raw capture of a panel memory dump or reload: a ring of 3000 bytes between the receive
// path (Store) and the host that fetches what arrived (Fetch, TakeLines).
//
// The ring counts the bytes stored and not yet fetched, so a full lap is seen by the count and
// never by comparing positions. It never overwrites a byte that was not fetched: a byte that
// finds the ring full is not stored, and the ring stays marked as overflowed (with the number
// of bytes lost) until Start; the data it holds is then incomplete and the backup must fail.
class TCaptureRing {
public:
    static constexpr std::size_t kSize = 3000;

    // Empty, not overflowed; hexOnly: only the characters of an AC256 dump are stored
    // (HexOnlyChar), everything else is dropped as line noise.
    void Start(bool hexOnly = false);

    // Stores the bytes that pass the filter. False once a byte found the ring full.
    bool Store(std::string_view bytes);

    // Every stored byte not yet fetched, in the order it came (across the wrap); they count
    // as fetched.
    std::string Fetch();

    // The complete lines (each ended by a carriage return, which is not part of the text) not
    // yet fetched; they count as fetched. An unfinished line stays in the ring and comes back
    // whole once its carriage return has come.
    std::vector<std::string> TakeLines();

    std::size_t Unfetched() const { return count_; }
    std::size_t Free() const { return kSize - count_; }
    bool Overflowed() const { return lost_ > 0; }
    std::size_t Lost() const { return lost_; }
    // Clears the overflow mark (its loss has been reported).
    void ClearOverflow() { lost_ = 0; }
    bool HexOnly() const { return hexOnly_; }
    std::size_t WritePos() const { return write_; }
    std::size_t ReadPos() const { return read_; }

    // 0-9, A-F, ":", ";", "/", "\", "@", "%", "$", "&", line feed and carriage return.
    static bool HexOnlyChar(char c);

private:
    std::array<char, kSize> data_{};
    std::size_t write_ = 0; // next position to write
    std::size_t read_ = 0;  // next position to fetch
    std::size_t count_ = 0; // stored, not fetched
    std::size_t lost_ = 0;  // bytes that found the ring full since Start
    bool hexOnly_ = false;
};

} // namespace vnt::andover
