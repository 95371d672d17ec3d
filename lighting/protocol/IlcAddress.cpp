/*
 * Reads and writes lighting point addresses. ParsePointAddress removes every dash and takes the
 * leading digits as the panel. It then looks for a type word in the upper-cased remainder, drops
 * that word's length from the front and reads the next digits as the point. Any failed step
 * returns the default address with valid false. FormatPointAddress writes the normal form; the
 * site commands compare that form with their point table and send it back to hosts.
 */
#include "IlcAddress.h"

#include "IlcProtocol.h"

#include <algorithm>
#include <cctype>

namespace vnt::lighting {

namespace {

// The leading decimal digits of text, removed from it; empty when there are none.
std::string TakeDigits(std::string& text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    std::string digits = text.substr(0, n);
    text.erase(0, n);
    return digits;
}

// The value of a run of digits, or -1 when it is too long to be a panel or point number.
int SmallNumber(const std::string& digits) {
    // Digits come only from TakeDigits, so SwitchValue reads a plain decimal number here; six
    // digits keep it well inside int, and the callers' range checks refuse 0 and -1 alike.
    if (digits.empty() || digits.size() > 6) {
        return -1;
    }
    return SwitchValue(digits);
}

} // namespace

TPointAddress ParsePointAddress(std::string_view text) {
    TPointAddress a;
    if (text.size() < 4) {
        return a;
    }
    std::string rest(text);
    rest.erase(std::remove(rest.begin(), rest.end(), '-'), rest.end());
    // Dashes are gone by now, so in "13-Out5" the text is "13Out5": the panel is 13 and rest
    // becomes "Out5".
    const int panel = SmallNumber(TakeDigits(rest));
    if (panel < 1 || panel > kMaxPanels) {
        return a;
    }
    std::string upper = rest;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    TPointType type = TPointType::None;
    std::size_t skip = 0;
    // The word may be found anywhere in upper, but skip removes its length from the front of rest,
    // which expects the word to follow the panel digits as in "Out5"; INON is tested before INOFF,
    // and neither word contains OUT.
    if (upper.find("INON") != std::string::npos) {
        type = TPointType::InOn;
        skip = 4;
    } else if (upper.find("INOFF") != std::string::npos) {
        type = TPointType::InOff;
        skip = 5;
    } else if (upper.find("OUT") != std::string::npos) {
        type = TPointType::Out;
        skip = 3;
    } else {
        return a;
    }
    // The min keeps erase within rest. From "Out5" three characters go, leaving "5", so the point
    // is 5.
    rest.erase(0, std::min(skip, rest.size()));
    const int point = SmallNumber(TakeDigits(rest));
    if (point < 1 || point > kMaxPoints) {
        return a;
    }
    a.valid = true;
    a.panel = panel;
    a.point = point;
    a.type = type;
    return a;
}

std::string FormatPointAddress(int panel, TPointType type, int point) {
    // Any type other than InOn or InOff, None included, is written as "-Out".
    const char* word = type == TPointType::InOn    ? "-InOn"
                       : type == TPointType::InOff ? "-InOff"
                                                   : "-Out";
    return std::to_string(panel) + word + std::to_string(point);
}

std::string FormatPointAddress(const TPointAddress& address) {
    return FormatPointAddress(address.panel, address.type, address.point);
}

} // namespace vnt::lighting
