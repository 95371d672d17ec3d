#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vnt::bacnet {

// A read position over octets from the wire. Every read checks what is left; a read past the
// end fails (answers false / 0) and leaves the cursor where it was, so decoders built on it
// cannot run off the buffer whatever the lengths in the data claim.
class Cursor {
public:
    Cursor(const std::uint8_t* begin, const std::uint8_t* end) : pos_(begin), end_(end) {}
    explicit Cursor(std::string_view octets)
        : pos_(reinterpret_cast<const std::uint8_t*>(octets.data())), end_(pos_ + octets.size()) {}

    std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }
    bool atEnd() const { return pos_ >= end_; }
    const std::uint8_t* pos() const { return pos_; }
    const std::uint8_t* end() const { return end_; }

    bool readU8(std::uint8_t& out) {
        if (atEnd())
            return false;
        out = *pos_++;
        return true;
    }
    bool readU16(std::uint16_t& out) {
        if (remaining() < 2)
            return false;
        out = static_cast<std::uint16_t>((pos_[0] << 8) | pos_[1]);
        pos_ += 2;
        return true;
    }
    bool readU32(std::uint32_t& out) {
        if (remaining() < 4)
            return false;
        out = (std::uint32_t{pos_[0]} << 24) | (std::uint32_t{pos_[1]} << 16) |
              (std::uint32_t{pos_[2]} << 8) | std::uint32_t{pos_[3]};
        pos_ += 4;
        return true;
    }
    // Takes exactly n octets.
    bool readOctets(std::size_t n, std::string& out) {
        if (remaining() < n)
            return false;
        out.assign(reinterpret_cast<const char*>(pos_), n);
        pos_ += n;
        return true;
    }
    // Takes n octets or what is left when fewer remain; answers the count taken.
    std::size_t readClamped(std::size_t n, std::string& out) {
        const std::size_t take = n < remaining() ? n : remaining();
        out.assign(reinterpret_cast<const char*>(pos_), take);
        pos_ += take;
        return take;
    }
    bool skip(std::size_t n) {
        if (remaining() < n)
            return false;
        pos_ += n;
        return true;
    }
    std::string_view rest() const { return {reinterpret_cast<const char*>(pos_), remaining()}; }

private:
    const std::uint8_t* pos_;
    const std::uint8_t* end_;
};

} // namespace vnt::bacnet
