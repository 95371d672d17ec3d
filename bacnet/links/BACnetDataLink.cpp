/*
 * Supplies the base link's default behaviour: the link only records its connected flag, refuses
 * every frame, ignores options and addresses, and formats octets as bracketed hex for trace lines.
 */
#include "BACnetDataLink.h"

namespace vnt::bacnet {

void TBACnetDataLink::Log(const std::string& text) {
    if (OnLog)
        OnLog(*this, text, 0);
}

bool TBACnetDataLink::Connect(bool on) {
    connected_ = on;
    return connected_;
}

bool TBACnetDataLink::SendFrame(const FrameRecord&) {
    return false;
}

void TBACnetDataLink::SetOption(int, const std::string&) {}

void TBACnetDataLink::GetAddress(int, Octets&) {}

std::string BracketHex(std::string_view octets) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(octets.size() * 4);
    for (char c : octets) {
        const auto v = static_cast<unsigned char>(c);
        out += '[';
        // Each octet becomes four characters, high nibble first, so 0x0A gives "[0a]"; that is why
        // the buffer reserves four per octet.
        out += digits[v >> 4];
        out += digits[v & 15];
        out += ']';
    }
    return out;
}

} // namespace vnt::bacnet
