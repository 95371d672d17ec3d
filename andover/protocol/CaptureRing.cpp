/*
 * Keeps a fixed ring of kSize bytes that Store fills and that Fetch or TakeLines empty. write_,
 * read_ and count_ move together, so count_ alone tells a full ring from an empty one. Start must
 * run before a capture, because it resets the positions, the count and the tally of lost bytes.
 */
#include "CaptureRing.h"

namespace vnt::andover {

void TCaptureRing::Start(bool hexOnly) {
    write_ = 0;
    read_ = 0;
    count_ = 0;
    lost_ = 0;
    hexOnly_ = hexOnly;
}

bool TCaptureRing::HexOnlyChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
        return true;
    }
    switch (c) {
    case ':':
    case ';':
    case '/':
    case '\\':
    case '@':
    case '%':
    case '$':
    case '&':
    case '\n':
    case '\r':
        return true;
    default:
        return false;
    }
}

bool TCaptureRing::Store(std::string_view bytes) {
    for (const char c : bytes) {
        if (hexOnly_ && !HexOnlyChar(c)) {
            continue;
        }
        if (count_ == kSize) {
            ++lost_;
            continue;
        }
        data_[write_] = c;
        write_ = (write_ + 1) % kSize;
        ++count_;
    }
    return lost_ == 0;
}

std::string TCaptureRing::Fetch() {
    std::string out;
    out.reserve(count_);
    while (count_ > 0) {
        out.push_back(data_[read_]);
        read_ = (read_ + 1) % kSize;
        --count_;
    }
    return out;
}

std::vector<std::string> TCaptureRing::TakeLines() {
    std::vector<std::string> lines;
    std::string line;
    std::size_t pos = read_;
    std::size_t consumed = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const char c = data_[pos];
        pos = (pos + 1) % kSize;
        if (c == '\r') {
            lines.push_back(line);
            line.clear();
            // consumed marks the byte just after the last carriage return, so an unfinished last
            // line stays in the ring; e.g. with "AB\rC" stored, consumed is 3 and only "C"
            // remains.
            consumed = i + 1;
        } else {
            line.push_back(c);
        }
    }
    read_ = (read_ + consumed) % kSize;
    count_ -= consumed;
    return lines;
}

} // namespace vnt::andover
