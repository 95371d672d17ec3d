/*
 * Turns BACnet value lists into site text and bytes: application values become plain text, event
 * notifications become one bracketed alarm line that may carry a hex acknowledgement binding, and
 * trend log data becomes records and then 16-byte pairs. findAt and bracketEnd walk the flat item
 * list and keep opening and closing tags on a stack, so items are found by the path of their
 * enclosing context tags rather than by index. EncodeAlarmBinding and ParseAlarmBinding share one
 * layout: 24 fixed octets followed by the MAC. TrendReadPlan plans reads of at most 12 records,
 * ParseTrendRecords parses the replies, and TrendBytes stores each time stamp through
 * HostDateTime. No state is kept between calls.
 */
#include "BACnetSiteCodec.h"

#include "BACnetValueList.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vnt::bacnet::site {

namespace {

// Returns null when the variant holds anything other than Octets, so callers test the pointer
// before checking the size.
const Octets* octetsOf(const ValueItem& item) {
    return std::get_if<Octets>(&item.value);
}

std::string shortest(float v) {
    char buf[64];
    // to_chars with no format writes the shortest text that reads back to the same value, so 0.1f
    // becomes "0.1". This overload is what keeps float values at float precision.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string shortest(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

template <typename F>
std::string realText(F v) {
    // to_chars would write lowercase "nan" and "inf", so these spellings are chosen here instead.
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v < 0 ? "-INF" : "INF";
    return shortest(v);
}

std::string fixed2(double v) {
    if (!std::isfinite(v))
        return realText(v);
    // A fixed-format double can need about 309 integer digits plus two decimals, so 400 characters
    // covers any finite value. An error still falls back to realText.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    if (res.ec != std::errc{})
        return realText(v);
    return std::string(buf, res.ptr);
}

std::string field(int value, int width, bool unspecified) {
    if (unspecified)
        return "*";
    // Pads with leading zeros up to `width`, so 7 at width 2 becomes "07". A longer value is kept
    // whole.
    std::string s = std::to_string(value);
    while (static_cast<int>(s.size()) < width)
        s.insert(s.begin(), '0');
    return s;
}

void putBig(Octets& out, std::uint64_t v, int octets) {
    // Writes the low `octets` bytes of v, most significant first, and drops any higher bits. For
    // example, 0x1234 written as 2 octets gives 0x12, 0x34.
    for (int i = octets - 1; i >= 0; --i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint64_t getBig(std::string_view in, std::size_t at, int octets) {
    std::uint64_t v = 0;
    // The bytes are not bounds-checked, so the caller must make sure that at + octets <=
    // in.size().
    for (int i = 0; i < octets; ++i)
        v = (v << 8) | static_cast<std::uint8_t>(in[at + static_cast<std::size_t>(i)]);
    return v;
}

// The item of `kind` and `tag` whose enclosing opening tags are exactly `path`.
const ValueItem* findAt(const ValueList& list, const std::vector<std::uint32_t>& path, int kind,
                        std::uint32_t tag) {
    // Holds the tags of the opening brackets around the current item. The path must match exactly,
    // so {3,2} finds a Date inside [3]{[2]{...}} but not one nested any deeper.
    std::vector<std::uint32_t> current;
    for (const ValueItem& item : list) {
        if (item.kind == ItemClosing) {
            if (current.empty() || current.back() != item.tag)
                return nullptr; // unbalanced: nothing after it is trusted
            current.pop_back();
            continue;
        }
        // This test runs before the push, so an opening item is matched against the path of its
        // parent bracket.
        if (item.kind == kind && item.tag == tag && current == path)
            return &item;
        if (item.kind == ItemOpening)
            current.push_back(item.tag);
    }
    return nullptr;
}

std::optional<std::uint64_t> unsignedAt(const ValueList& list, std::uint32_t tag) {
    const ValueItem* item = findAt(list, {}, ItemContext, tag);
    const Octets* c = item ? octetsOf(*item) : nullptr;
    // Only top-level context items are looked at, and 1 to 8 octets are required so that the value
    // fits in 64 bits.
    if (!c || c->empty() || c->size() > 8)
        return std::nullopt;
    return DecodeUnsigned(*c);
}

std::optional<float> realAt(const ValueList& list, const std::vector<std::uint32_t>& path,
                            std::uint32_t tag) {
    const ValueItem* item = findAt(list, path, ItemContext, tag);
    const Octets* c = item ? octetsOf(*item) : nullptr;
    // A BACnet Real is single precision and must be exactly 4 octets.
    if (!c || c->size() != 4)
        return std::nullopt;
    return DecodeReal(*c);
}

std::optional<std::string> bitsAt(const ValueList& list, const std::vector<std::uint32_t>& path,
                                  std::uint32_t tag) {
    const ValueItem* item = findAt(list, path, ItemContext, tag);
    const Octets* c = item ? octetsOf(*item) : nullptr;
    if (!c || c->empty())
        return std::nullopt;
    return DecodeBitString(*c);
}

std::string twoDigits(int v) {
    return field(v, 2, false);
}

// "{mm/dd/yyyy hh:nn}"
std::string stampText(const BACnetDateTime& t) {
    // Seconds are left out, and each field is padded with zeros even when it is not specified.
    return "{" + twoDigits(t.month) + "/" + twoDigits(t.day) + "/" + field(t.year, 4, false) +
           " " + twoDigits(t.hour) + ":" + twoDigits(t.minute) + "}";
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counting the year from March puts the leap day at its end. Trace for 1970-01-01: y=1969,
    // era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years, so each era is a whole
    // 400-year cycle of 146097 days.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The brackets from `open` (an opening tag) to its closing tag; false when it does not close.
bool bracketEnd(const ValueList& list, std::size_t open, std::size_t& close) {
    // The stack lets nested brackets that reuse the same tag close in turn without ending the scan
    // early. A closing tag that does not match the top of the stack makes the result false.
    std::vector<std::uint32_t> stack;
    for (std::size_t i = open; i < list.size(); ++i) {
        const ValueItem& item = list[i];
        if (item.kind == ItemOpening) {
            stack.push_back(item.tag);
        } else if (item.kind == ItemClosing) {
            if (stack.empty() || stack.back() != item.tag)
                return false;
            stack.pop_back();
            if (stack.empty()) {
                close = i;
                return true;
            }
        }
    }
    return false;
}

// One log record from list[i] on ([0] stamp, [1] datum, optional [2] status); `next` is the
// index after it.
std::optional<TrendRecord> logRecord(const ValueList& data, std::size_t i, std::size_t& next) {
    // next is set before any return, so the caller always moves forward by at least one item.
    next = i + 1;
    if (data[i].kind != ItemOpening || data[i].tag != 0)
        return std::nullopt;
    std::size_t stampEnd = 0;
    if (!bracketEnd(data, i, stampEnd))
        return std::nullopt;
    // next skips past the whole stamp bracket even when the stamp is not valid, so the datum that
    // follows is still consumed.
    next = stampEnd + 1;
    std::optional<TrendRecord> record;
    // Time stamp: exactly a Date and a Time.
    if (stampEnd != i + 3 || data[i + 1].kind != ItemApplication || data[i + 1].tag != TagDate ||
        data[i + 2].kind != ItemApplication || data[i + 2].tag != TagTime) {
        // The stamp bracket must be exactly Opening, Date, Time, Closing (stampEnd == i+3). Any
        // other shape leaves record empty, but parsing goes on so that next still moves past the
        // datum and the status.
        record.reset();
    } else {
        const Octets* d = octetsOf(data[i + 1]);
        const Octets* t = octetsOf(data[i + 2]);
        if (d && t && d->size() == 4 && t->size() == 4) {
            const BACnetDateTime date = DecodeBACnetDate(*d);
            const BACnetDateTime time = DecodeBACnetTime(*t);
            // Hundredths come from the fourth time octet. A value of 42 gives 420 ms, and any
            // value above 99 gives 0 ms.
            const auto hundredths = static_cast<std::uint8_t>((*t)[3]);
            // A time of 00:00:00 is accepted even when DecodeBACnetTime reports it as null.
            const bool midnight = (*t)[0] == 0 && (*t)[1] == 0 && (*t)[2] == 0;
            if (!date.isNull() && (!time.isNull() || midnight)) {
                TrendRecord r;
                r.stamp = date;
                r.stamp.hour = time.hour;
                r.stamp.minute = time.minute;
                r.stamp.second = time.second;
                r.stamp.millisecond = hundredths <= 99 ? hundredths * 10 : 0;
                record = r;
            }
        }
    }
    // Datum: [1] { one context primitive }.
    if (next >= data.size() || data[next].kind != ItemOpening || data[next].tag != 1)
        return std::nullopt;
    // A missing or unclosed [1] makes the record fail, and next stays just past the stamp.
    std::size_t datumEnd = 0;
    if (!bracketEnd(data, next, datumEnd))
        return std::nullopt;
    const std::size_t datum = next + 1;
    next = datumEnd + 1;
    // Optional status flags.
    if (next < data.size() && data[next].kind == ItemContext && data[next].tag == 2)
        ++next;
    // Validity is only checked after next has moved past the datum and the optional [2]. A record
    // with a bad stamp or datum is dropped without the walk losing its place. datumEnd == datum+1
    // means the bracket holds exactly one item.
    if (!record || datumEnd != datum + 1 || data[datum].kind != ItemContext)
        return std::nullopt;
    const Octets* c = octetsOf(data[datum]);
    if (!c)
        return std::nullopt;
    // The context tag inside the datum picks the decoding, and every kind ends up as a double.
    switch (data[datum].tag) {
    case 1: // boolean
        if (c->size() != 1)
            return std::nullopt;
        // Any nonzero octet counts as 1.0.
        record->value = (*c)[0] != 0 ? 1.0 : 0.0;
        break;
    case 2: // real
        if (c->size() != 4)
            return std::nullopt;
        record->value = static_cast<double>(DecodeReal(*c));
        break;
    case 3: // enumerated
    case 4: // unsigned
        if (c->empty() || c->size() > 8)
            return std::nullopt;
        // Values above 2^53 lose precision when converted to double.
        record->value = static_cast<double>(DecodeUnsigned(*c));
        break;
    case 5: // signed
        if (c->empty() || c->size() > 8)
            return std::nullopt;
        record->value = static_cast<double>(DecodeSigned(*c));
        break;
    // A datum with any other tag drops the record.
    default:
        return std::nullopt;
    }
    return record;
}

} // namespace

std::string ValueToText(const ValueItem& item) {
    // Context, opening and closing items give empty text. So does a tag whose variant does not
    // hold the expected type.
    if (item.kind != ItemApplication)
        return {};
    const Octets* o = octetsOf(item);
    switch (item.tag) {
    case TagNull:
        return "NULL";
    case TagBoolean:
        if (const bool* b = std::get_if<bool>(&item.value))
            return *b ? "TRUE" : "FALSE";
        return {};
    case TagUnsigned:
    case TagEnumerated:
        if (const auto* u = std::get_if<std::uint64_t>(&item.value))
            return std::to_string(*u);
        return {};
    case TagSigned:
        if (const auto* s = std::get_if<std::int64_t>(&item.value))
            return std::to_string(*s);
        return {};
    case TagReal:
        if (const double* d = std::get_if<double>(&item.value))
            return realText(static_cast<float>(*d));
        return {};
    case TagDouble:
        if (const double* d = std::get_if<double>(&item.value))
            return realText(*d);
        return {};
    case TagOctetString:
        return o ? OctetsToHex(*o) : std::string();
    case TagCharacterString:
    case TagBitString:
        return o ? *o : std::string();
    case TagDate:
        return o ? DateText(*o) : std::string();
    case TagTime:
        return o ? TimeText(*o) : std::string();
    case TagObjectIdentifier:
        // An object identifier is written as "type,instance".
        return std::to_string(item.objectType) + "," + std::to_string(item.instance);
    default:
        return {};
    }
}

std::string ValuesToText(const ValueList& values) {
    std::string out;
    bool first = true;
    for (const ValueItem& item : values) {
        // Non-application items take no slot at all, but an application value with empty text
        // still gets a comma.
        if (item.kind != ItemApplication)
            continue;
        if (!first)
            out += ",";
        out += ValueToText(item);
        first = false;
    }
    return out;
}

std::string PointValueText(const std::string& text) {
    // rfind with position 0 only tests for a prefix, so any text starting with "ON" or "OFF" is
    // mapped. The order of the two tests does not matter, because "OFF" does not start with "ON".
    if (text.rfind("ON", 0) == 0)
        return "TRUE";
    if (text.rfind("OFF", 0) == 0)
        return "FALSE";
    return text;
}

std::optional<Octets> HexToOctets(std::string_view text) {
    // Odd-length text or any non-hex character gives nullopt. Empty text gives empty Octets. For
    // example, "0aFF" gives 0x0A, 0xFF.
    if (text.size() % 2 != 0)
        return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Octets out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string OctetsToHex(std::string_view octets) {
    return HexText(octets);
}

std::string EncodeAlarmBinding(const AlarmBinding& b) {
    Octets o;
    putBig(o, b.processId, 4);
    // An object identifier packs a 10-bit type above a 22-bit instance. Device type 8 with
    // instance 1234 gives 0x020004D2.
    putBig(o, (std::uint64_t{b.deviceType & 0x3FF} << 22) | (b.deviceInstance & 0x3FFFFF), 4);
    putBig(o, (std::uint64_t{b.objectType & 0x3FF} << 22) | (b.objectInstance & 0x3FFFFF), 4);
    putBig(o, b.toState & 0xFFFF, 2);
    Octets date = b.date;
    Octets time = b.time;
    // Date and time always take 4 octets each. Shorter values are padded with 0xFF and longer ones
    // are cut, which keeps the header at a fixed 24 octets so that ParseAlarmBinding can find the
    // MAC at offset 24.
    date.resize(4, '\xFF');
    time.resize(4, '\xFF');
    o += date;
    o += time;
    putBig(o, b.network, 2);
    o += b.mac;
    return OctetsToHex(o);
}

std::string DeviceText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Braces become parentheses, so device text cannot open or close a field of the alarm
        // line.
        if (c == '{')
            c = '(';
        else if (c == '}')
            c = ')';
    }
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    // Any "BND:", whatever its letter case, becomes "BND;" so it cannot be taken for the binding
    // marker added later. The bound i+4 <= size keeps short strings from being indexed out of
    // range.
    for (std::size_t i = 0; i + 4 <= out.size(); ++i) {
        if (upper(out[i]) == 'B' && upper(out[i + 1]) == 'N' && upper(out[i + 2]) == 'D' &&
            out[i + 3] == ':')
            out[i + 3] = ';';
    }
    return out;
}

std::optional<AlarmBinding> ParseAlarmBinding(std::string_view hex) {
    const auto octets = HexToOctets(hex);
    // At least 25 octets are required, meaning the 24-octet header plus a MAC of at least one
    // octet. This matches the MAC length bounds that BuildAlarmLine checks before it encodes a
    // binding.
    if (!octets || octets->size() < 25 || octets->size() > 24 + MaxMacLength)
        return std::nullopt;
    const std::string_view o = *octets;
    AlarmBinding b;
    b.processId = static_cast<std::uint32_t>(getBig(o, 0, 4));
    const auto device = static_cast<std::uint32_t>(getBig(o, 4, 4));
    // The top 10 bits hold the type, and the low 22 bits hold the instance.
    b.deviceType = device >> 22;
    b.deviceInstance = device & 0x3FFFFF;
    const auto object = static_cast<std::uint32_t>(getBig(o, 8, 4));
    b.objectType = object >> 22;
    b.objectInstance = object & 0x3FFFFF;
    b.toState = static_cast<std::uint32_t>(getBig(o, 12, 2));
    b.date = Octets(o.substr(14, 4));
    b.time = Octets(o.substr(18, 4));
    b.network = static_cast<std::uint16_t>(getBig(o, 22, 2));
    b.mac = Octets(o.substr(24));
    return b;
}

std::optional<AlarmLine> BuildAlarmLine(const ValueList& v, std::uint16_t network,
                                        const Octets& mac, const BACnetDateTime& received) {
    const auto notifyType = unsignedAt(v, 8);
    // Context tag 8 must be 0 or 1. Any other value rejects the whole notification, and 1 makes
    // the default kind 3.
    if (!notifyType || *notifyType > 1)
        return std::nullopt;
    const bool event = *notifyType == 1;

    // Time stamp [3]: a date-time ([2] { Date Time }) or another form.
    BACnetDateTime stamp = received;
    // Set only when [3]{[2]{Date Time}} holds two 4-octet values. A binding needs this because its
    // date and time are copied from here. A null date leaves the stamp at `received`.
    bool dateTimeStamp = false;
    Octets stampDate;
    Octets stampTime;
    {
        const ValueItem* d = findAt(v, {3, 2}, ItemApplication, TagDate);
        const ValueItem* t = findAt(v, {3, 2}, ItemApplication, TagTime);
        const Octets* dc = d ? octetsOf(*d) : nullptr;
        const Octets* tc = t ? octetsOf(*t) : nullptr;
        if (dc && tc && dc->size() == 4 && tc->size() == 4) {
            stampDate = *dc;
            stampTime = *tc;
            const BACnetDateTime date = DecodeBACnetDate(*dc);
            const BACnetDateTime time = DecodeBACnetTime(*tc);
            if (!date.isNull()) {
                stamp = date;
                stamp.hour = time.hour;
                stamp.minute = time.minute;
                stamp.second = time.second;
            }
            dateTimeStamp = true;
        }
    }

    std::string message;
    if (const ValueItem* m = findAt(v, {}, ItemContext, 7))
        if (const Octets* c = octetsOf(*m); c && !c->empty())
            message = c->substr(1); // without the character set

    std::optional<std::string> value;
    const auto eventType = unsignedAt(v, 6);
    // Event type 2 reads a real at [12]{[2]{[0]{[1]}}} and falls back to a bit string at [0] in
    // the same bracket. Types 4 and 5 read a real at [0] inside [12]{[type]}. All other types read
    // a bit string at [12]{[0]{[0]}}.
    if (eventType && *eventType == 2) {
        if (const auto r = realAt(v, {12, 2, 0}, 1))
            value = fixed2(*r);
        else if (const auto bits = bitsAt(v, {12, 2, 0}, 0))
            value = *bits;
    } else if (eventType && (*eventType == 4 || *eventType == 5)) {
        if (const auto r = realAt(v, {12, static_cast<std::uint32_t>(*eventType)}, 0))
            value = fixed2(*r);
    } else if (const auto bits = bitsAt(v, {12, 0}, 0)) {
        value = *bits;
    }

    AlarmLine out;
    const ValueItem* ack = findAt(v, {}, ItemContext, 9);
    const Octets* ackContent = ack ? octetsOf(*ack) : nullptr;
    // Context tag 9 counts as true only when its first octet is nonzero.
    const bool ackRequired = ackContent && !ackContent->empty() && (*ackContent)[0] != 0;
    std::string binding;
    if (ackRequired && dateTimeStamp) {
        const ValueItem* dev = findAt(v, {}, ItemContext, 1);
        const ValueItem* obj = findAt(v, {}, ItemContext, 2);
        const Octets* dc = dev ? octetsOf(*dev) : nullptr;
        const Octets* oc = obj ? octetsOf(*obj) : nullptr;
        const auto processId = unsignedAt(v, 0);
        const auto toState = unsignedAt(v, 11);
        // A binding is built only when the 4-octet device and object identifiers, the process id
        // (tag 0), the to-state (tag 11) and a MAC of 1 to MaxMacLength octets are all present.
        if (dc && oc && dc->size() == 4 && oc->size() == 4 && processId && toState &&
            !mac.empty() && mac.size() <= MaxMacLength) {
            AlarmBinding b;
            b.processId = static_cast<std::uint32_t>(*processId);
            DecodeObjectIdentifier(*dc, b.deviceType, b.deviceInstance);
            DecodeObjectIdentifier(*oc, b.objectType, b.objectInstance);
            b.toState = static_cast<std::uint32_t>(*toState);
            b.date = stampDate;
            b.time = stampTime;
            b.network = network;
            b.mac = mac;
            binding = EncodeAlarmBinding(b);
            out.hasBinding = true;
        }
    }

    // These defaults apply unless the message starts with a "{Xd" prefix.
    int kind = event ? 3 : 1;
    int priority = 3;
    std::string active = "TRUE";
    std::string tag;
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (message.size() >= 3 && message[0] == '{' && isLetter(message[1]) && message[2] >= '0' &&
        message[2] <= '9') {
        const char code = message[1];
        switch (code) {
        case 'A':
        case 'a':
            kind = 1;
            break;
        case 'I':
        case 'i':
            kind = 3;
            break;
        case 'M':
        case 'm':
        case 'W':
        case 'w':
            kind = 2;
            break;
        default:
            break;
        }
        active = code >= 'A' && code <= 'Z' ? "TRUE" : "FALSE";
        if (message[2] <= '3')
            priority = message[2] - '0';
        message.erase(0, 3);
        // Only the first <...> pair is taken as the tag, and it is removed together with its
        // brackets.
        if (const auto lt = message.find('<'); lt != std::string::npos) {
            if (const auto gt = message.find('>', lt + 1); gt != std::string::npos) {
                tag = message.substr(lt + 1, gt - lt - 1);
                message.erase(lt, gt - lt + 1);
            }
        }
        // Only the first ^...^ span is removed, carets included.
        if (const auto c1 = message.find('^'); c1 != std::string::npos) {
            if (const auto c2 = message.find('^', c1 + 1); c2 != std::string::npos)
                message.erase(c1, c2 - c1 + 1);
        }
        // Everything from "[>" onward is cut, and then everything from the first '}'. Newlines are
        // only removed when the prefix is present.
        if (const auto cut = message.find("[>"); cut != std::string::npos)
            message.erase(cut);
        if (const auto cut = message.find('}'); cut != std::string::npos)
            message.erase(cut);
        std::erase(message, '\n');
    }
    // What the device wrote can never add a field or a binding.
    message = DeviceText(message);
    tag = DeviceText(tag);
    if (value)
        message += " (Value=" + *value + ")";
    // The marker follows the message with no separator. DeviceText has already turned any "BND:"
    // written by the device into "BND;", so this is the only one in the line.
    if (!binding.empty())
        message += "BND:" + binding;
    // The layout is {mm/dd/yyyy hh:nn}{message}{kind}{priority}{active}{tag}.
    out.line = stampText(stamp) + "{" + message + "}{" + std::to_string(kind) + "}{" +
               std::to_string(priority) + "}{" + active + "}{" + tag + "}";
    return out;
}

std::vector<TrendRecord> ParseTrendRecords(const ValueList& ack) {
    std::vector<TrendRecord> out;
    // The item data [5] at the top level.
    std::size_t depth = 0;
    for (std::size_t i = 0; i < ack.size(); ++i) {
        const ValueItem& item = ack[i];
        // Only the first [5] found at depth 0 is parsed. An unclosed [5], or a stray top-level
        // closing tag, returns whatever has been collected so far.
        if (item.kind == ItemOpening && depth == 0 && item.tag == 5) {
            std::size_t close = 0;
            if (!bracketEnd(ack, i, close))
                return out;
            // The bracket contents are copied out so that logRecord's indices start at 0 and
            // cannot run past the closing tag.
            const ValueList data(ack.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 ack.begin() + static_cast<std::ptrdiff_t>(close));
            for (std::size_t j = 0; j < data.size();) {
                std::size_t next = j + 1;
                if (auto r = logRecord(data, j, next))
                    out.push_back(*r);
                // logRecord always sets next to at least j+1. This check stops the loop if that
                // ever fails to happen.
                if (next <= j)
                    break;
                j = next;
            }
            return out;
        }
        if (item.kind == ItemOpening)
            ++depth;
        else if (item.kind == ItemClosing) {
            if (depth == 0)
                return out;
            --depth;
        }
    }
    return out;
}

std::vector<TrendRead> TrendReadPlan(std::uint64_t n) {
    std::vector<TrendRead> plan;
    if (n == 0)
        return plan;
    // When n exceeds TrendBufferSize, the plan reads the first 12 records and then 8 reads of 12
    // starting at n-TrendBufferSize+1, each position capped at 32 bits.
    if (n > TrendBufferSize) {
        plan.push_back({1, 12});
        for (std::uint64_t i = 0; i < 8; ++i)
            plan.push_back({static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                n - TrendBufferSize + 1 + 12 * i, 0xFFFFFFFFu)),
                            12});
        return plan;
    }
    std::uint32_t position = 1;
    // Otherwise it reads consecutive chunks from position 1. For example, n=30 gives (1,12),
    // (13,12) and (25,6).
    for (std::uint64_t left = n; left > 0;) {
        const auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(left, 12));
        plan.push_back({position, count});
        position += static_cast<std::uint32_t>(count);
        left -= static_cast<std::uint64_t>(count);
    }
    return plan;
}

double HostDateTime(const BACnetDateTime& s) {
    // Counts days from 1899-12-30 and adds the fraction of the day, so 06:00 on that day gives
    // 0.25. Earlier dates give a negative day count plus a positive fraction.
    const std::int64_t days = daysFromCivil(s.year, static_cast<unsigned>(s.month),
                                            static_cast<unsigned>(s.day)) -
                              daysFromCivil(1899, 12, 30);
    const double fraction =
        (s.hour * 3600000.0 + s.minute * 60000.0 + s.second * 1000.0 + s.millisecond) /
        86400000.0;
    return static_cast<double>(days) + fraction;
}

Octets TrendBytes(const std::vector<TrendRecord>& records) {
    Octets out;
    out.reserve(records.size() * 16);
    // Copies the double's bits into an integer and writes them least significant byte first, so
    // the output does not depend on the host's byte order.
    const auto putLittle = [&out](double d) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        for (int i = 0; i < 8; ++i)
            out += static_cast<char>((bits >> (8 * i)) & 0xFF);
    };
    // Each record takes 16 bytes: the value first, then the stamp.
    for (const TrendRecord& r : records) {
        putLittle(r.value);
        putLittle(HostDateTime(r.stamp));
    }
    return out;
}

} // namespace vnt::bacnet::site
