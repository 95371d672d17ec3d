/*
 * Encodes and decodes the service bodies the device layer sends and receives: it takes the
 * property value out of a ReadProperty ack, flattens ReadPropertyMultiple and ReadRange acks into
 * result lists, builds ReadPropertyMultiple, ReadRange-by-position and AcknowledgeAlarm request
 * bodies, and turns host value text into application-tagged octets. Decoded answers arrive as a
 * flat ValueList of opening, closing, context and application items, and `bracket` is the shared
 * way to take everything between an opening tag and its matching closing tag. Text conversion
 * always starts with CutValueText, then tries words (TRUE, ON, FALSE, OFF, -ON), integers and
 * reals in an order that differs per target type.
 */
#include "BACnetServices.h"

#include "BACnetValueList.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vnt::bacnet {

namespace {

// The raw content octets of an item, or null when its value holds another alternative, such as a
// number already decoded.
const Octets* contentOf(const ValueItem& item) {
    return std::get_if<Octets>(&item.value);
}

// Content octets are decoded as unsigned and a stored uint64 is returned as is; any other value
// reads as 0 rather than failing, so a malformed field quietly becomes 0.
std::uint64_t unsignedOf(const ValueItem& item) {
    if (const Octets* c = contentOf(item))
        return DecodeUnsigned(*c);
    if (const auto* u = std::get_if<std::uint64_t>(&item.value))
        return *u;
    return 0;
}

std::string upper(std::string text) {
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Items from the opening tag at `open` to its closing tag (both excluded); `end` is left on
// the closing tag (or the end of the list when it is missing).
ValueList bracket(const ValueList& list, std::size_t open, std::size_t& end) {
    ValueList out;
    // Only nesting depth is counted, not tag numbers: a closing tag seen at depth 0 is taken as
    // the partner of `open`. Example: [open3, open2, REAL, close2, close3] with open 0 gives
    // [open2, REAL, close2] and end 4, so nested brackets are kept whole in the result.
    int depth = 0;
    std::size_t i = open + 1;
    for (; i < list.size(); ++i) {
        const ValueItem& item = list[i];
        if (item.kind == ItemOpening)
            ++depth;
        if (item.kind == ItemClosing) {
            if (depth == 0)
                break;
            --depth;
        }
        out.push_back(item);
    }
    // With no matching closing tag, `end` equals list.size(), and callers that set their index to
    // it finish their loop.
    end = i;
    return out;
}

// The text of a log datum; nothing when its content does not fit its type.
std::optional<std::string> datumText(const ValueItem& item) {
    const Octets* c = contentOf(item);
    // An item without content octets (already decoded) is formatted by ValueText; a bare bracket
    // yields an empty text, which still counts as a valid datum.
    if (!c)
        return item.kind == ItemOpening || item.kind == ItemClosing ? std::string()
                                                                    : ValueText(item);
    // The switch is on the datum's context tag, not an application tag; each case checks the
    // content length its decoder needs, so a boolean must be exactly one octet and a real exactly
    // four.
    switch (item.tag) {
    case 1: // boolean
        if (c->size() != 1)
            return std::nullopt;
        return DecodeUnsigned(*c) != 0 ? "1" : "0";
    case 2:
    case 9: { // real, time change
        if (c->size() != 4)
            return std::nullopt;
        ValueItem real;
        real.value = static_cast<double>(DecodeReal(*c));
        return ValueText(real);
    }
    case 3:
    case 4:
        // More than 8 octets cannot fit the 64-bit result, and no octets at all is no number, so
        // both make the record malformed.
        if (c->empty() || c->size() > 8)
            return std::nullopt;
        return std::to_string(DecodeUnsigned(*c));
    case 5:
        if (c->empty() || c->size() > 8)
            return std::nullopt;
        return std::to_string(DecodeSigned(*c));
    case 6:
        return DecodeBitString(*c);
    // Any other datum tag gives an empty text rather than nothing, so the record is kept and not
    // marked malformed.
    default:
        return std::string();
    }
}

} // namespace

ValueList PropertyValueOf(const ValueList& ack) {
    // Depth is tracked so that an opening tag 3 nested inside another bracket is skipped; only a
    // top-level one is taken. Example: [ctx0, ctx1, open3, REAL, close3] gives [REAL]; an ack
    // without it gives an empty list.
    int depth = 0;
    for (std::size_t i = 0; i < ack.size(); ++i) {
        const ValueItem& item = ack[i];
        if (item.kind == ItemOpening && item.tag == 3 && depth == 0) {
            std::size_t end = 0;
            return bracket(ack, i, end);
        }
        if (item.kind == ItemOpening)
            ++depth;
        if (item.kind == ItemClosing && depth > 0)
            --depth;
    }
    return {};
}

std::string ValueItemText(const ValueItem& item) {
    const Octets* o = contentOf(item);
    // Only application items that still hold raw octets get the date, time and hex forms; every
    // other item goes through ValueText.
    if (item.kind == ItemApplication && o) {
        switch (item.tag) {
        case TagDate:
            return DateText(*o);
        case TagTime:
            return TimeText(*o);
        case TagOctetString:
            return HexText(*o);
        default:
            break;
        }
    }
    return ValueText(item);
}

std::string PropertyValueText(const ValueList& values) {
    std::string out;
    bool first = true;
    // Opening, closing and context items are skipped, so a constructed value shows only its
    // primitive members, comma-joined in order, such as two reals as "a,b".
    for (const ValueItem& item : values) {
        if (item.kind != ItemApplication)
            continue;
        if (!first)
            out += ",";
        out += ValueItemText(item);
        first = false;
    }
    return out;
}

std::vector<PropertyResult> ParseReadPropertyMultipleAck(const ValueList& ack) {
    std::vector<PropertyResult> results;
    std::uint32_t type = 0;
    std::uint32_t instance = 0;
    // A context 0 item sets the object for every result that follows, until the next one; results
    // sit between opening 1 and closing 1, where context 2 starts a result, context 3 gives its
    // array index, and opening 4 (value) or opening 5 (error) finishes it.
    for (std::size_t i = 0; i < ack.size(); ++i) {
        const ValueItem& item = ack[i];
        if (item.kind == ItemContext && item.tag == 0) {
            if (const Octets* c = contentOf(item))
                DecodeObjectIdentifier(*c, type, instance);
            continue;
        }
        if (item.kind != ItemOpening || item.tag != 1)
            continue;
        PropertyResult current;
        bool have = false;
        for (++i; i < ack.size(); ++i) {
            const ValueItem& inner = ack[i];
            // Values and errors are skipped whole through `bracket`, so a closing 1 nested in a
            // value never ends this loop early; the outer loop's ++i then steps past this closing
            // tag.
            if (inner.kind == ItemClosing && inner.tag == 1)
                break;
            if (inner.kind == ItemContext && inner.tag == 2) {
                // The result is reset on each property so an array index from the previous result
                // cannot carry over.
                current = PropertyResult{};
                current.objectType = type;
                current.instance = instance;
                current.property = static_cast<std::uint32_t>(unsignedOf(inner));
                have = true;
            } else if (inner.kind == ItemContext && inner.tag == 3 && have) {
                current.arrayIndex = static_cast<std::uint32_t>(unsignedOf(inner));
            } else if (inner.kind == ItemOpening && (inner.tag == 4 || inner.tag == 5)) {
                std::size_t end = 0;
                ValueList value = bracket(ack, i, end);
                // `i` is left on the bracket's closing tag and the loop's ++i moves past it.
                i = end;
                // A value or error that comes before any property identifier is consumed but
                // produces no result.
                if (!have)
                    continue;
                if (inner.tag == 5) {
                    current.error = true;
                    // With fewer than two items in the error bracket, the result is still flagged
                    // as an error but keeps its default class and code.
                    if (value.size() >= 2) {
                        current.errorClass = static_cast<std::uint32_t>(unsignedOf(value[0]));
                        current.errorCode = static_cast<std::uint32_t>(unsignedOf(value[1]));
                    }
                } else {
                    current.value = std::move(value);
                }
                results.push_back(current);
                have = false;
            }
        }
    }
    return results;
}

bool EncodeReadPropertyMultiple(const std::vector<ReadAccessRequest>& requests, Octets& out) {
    // Each request becomes the object identifier in context 0, then its property identifiers as
    // context 0 unsigned values inside brackets 1; array indexes are not encoded.
    for (const ReadAccessRequest& request : requests) {
        if (!EncodeObjectIdentifier(out, ContextClass, 0, request.objectType, request.instance))
            return false;
        EncodeOpeningTag(out, 1);
        for (std::uint32_t property : request.properties)
            EncodeUnsigned(out, ContextClass, 0, property);
        EncodeClosingTag(out, 1);
    }
    // An empty request list returns false; so does an object identifier that fails to encode, in
    // which case the octets of earlier requests stay in `out`.
    return !requests.empty();
}

std::optional<Octets> RangeByPosition(std::uint32_t referenceIndex, std::int32_t count) {
    // A reference index of 0 is refused.
    if (referenceIndex == 0)
        return std::nullopt;
    Octets out;
    // The count is signed and is encoded as an application signed value, so a negative count goes
    // through unchanged.
    EncodeOpeningTag(out, 3);
    EncodeUnsigned(out, ApplicationClass, 0, referenceIndex);
    EncodeSigned(out, ApplicationClass, 0, count);
    EncodeClosingTag(out, 3);
    return out;
}

RangeResult ParseReadRangeAck(const ValueList& ack) {
    RangeResult result;
    for (std::size_t i = 0; i < ack.size(); ++i) {
        const ValueItem& item = ack[i];
        // Context 4 gives the item count; every opening bracket is taken whole and skipped, and
        // only bracket 5, the item data, is read.
        if (item.kind == ItemContext && item.tag == 4) {
            result.itemCount = unsignedOf(item);
            continue;
        }
        if (item.kind == ItemOpening) {
            std::size_t end = 0;
            const ValueList data = bracket(ack, i, end);
            i = end;
            if (item.tag != 5)
                continue;
            // Log records: [0] { date time } [1] { [k] datum } [2] status flags. A record
            // of another shape makes the whole answer malformed.
            bool awaitingDatum = false;
            // `awaitingDatum` is true between a timestamp and its datum. A second timestamp, a
            // plain value, a nested bracket or the end of the data seen while it is true marks the
            // whole result malformed, but the items parsed so far are kept.
            for (std::size_t j = 0; j < data.size(); ++j) {
                const ValueItem& d = data[j];
                if (d.kind == ItemOpening && d.tag == 0) {
                    if (awaitingDatum)
                        result.malformed = true;
                    std::size_t e = 0;
                    const ValueList stamp = bracket(data, j, e);
                    j = e;
                    RangeItem record;
                    bool date = false;
                    bool time = false;
                    for (const ValueItem& s : stamp) {
                        const Octets* c = std::get_if<Octets>(&s.value);
                        if (s.kind == ItemApplication && s.tag == TagDate && c && c->size() == 4) {
                            record.date = DecodeBACnetDate(*c);
                            date = true;
                        } else if (s.kind == ItemApplication && s.tag == TagTime && c &&
                                   c->size() == 4) {
                            record.time = DecodeBACnetTime(*c);
                            time = true;
                        }
                    }
                    // The stamp must hold exactly a four-octet date and a four-octet time and
                    // nothing else.
                    if (!date || !time || stamp.size() != 2)
                        result.malformed = true;
                    // The record is added even with a bad stamp, so the datum that follows still
                    // has an item to land on.
                    result.items.push_back(record);
                    awaitingDatum = true;
                } else if (d.kind == ItemOpening && d.tag == 1) {
                    std::size_t e = 0;
                    const ValueList datum = bracket(data, j, e);
                    j = e;
                    const auto text =
                        datum.empty() ? std::nullopt : datumText(datum.front());
                    // A datum that follows no timestamp, is empty or does not decode marks the
                    // result malformed and leaves the record's text empty. Example: [open0, DATE,
                    // TIME, close0, open1, ctx2 with 4 octets, close1, ctx2 flags] gives one item
                    // holding the date, the time and the real's text, with the flags ignored.
                    if (!awaitingDatum || !text)
                        result.malformed = true;
                    else
                        result.items.back().text = *text;
                    awaitingDatum = false;
                } else if (d.kind == ItemContext) {
                    // the status flags [2] of the record before
                } else if (d.kind == ItemApplication) {
                    if (awaitingDatum)
                        result.malformed = true;
                    // A list of plain values, rather than log records, gives one item per value.
                    RangeItem plain;
                    plain.text = ValueItemText(d);
                    result.items.push_back(plain);
                } else if (d.kind == ItemOpening) {
                    if (awaitingDatum)
                        result.malformed = true;
                    std::size_t e = 0;
                    RangeItem nested;
                    // A nested bracket that is not a record part becomes one item with its values
                    // comma-joined.
                    nested.text = PropertyValueText(bracket(data, j, e));
                    j = e;
                    result.items.push_back(nested);
                }
            }
            if (awaitingDatum)
                result.malformed = true;
        }
    }
    return result;
}

bool EncodeAcknowledgeAlarm(const AlarmAcknowledgement& ack, Octets& out) {
    EncodeUnsigned(out, ContextClass, 0, ack.processId);
    // Fields go in order: process id [0], object [1], event state [2], event time stamp [3],
    // source [4], ack time stamp [5], each stamp as a date-time inside context 2. This returns
    // false only when the object identifier fails to encode.
    if (!EncodeObjectIdentifier(out, ContextClass, 1, ack.objectType, ack.instance))
        return false;
    EncodeEnumerated(out, ContextClass, 2, ack.eventState);
    // When the caller gives the four-octet date and time as they were received, they are sent back
    // octet for octet; otherwise they are converted from `timeStamp`. The ack time is always
    // converted from `ackTime`.
    const bool ownStamp = ack.timeStampDate.size() == 4 && ack.timeStampTime.size() == 4;
    EncodeOpeningTag(out, 3);
    EncodeOpeningTag(out, 2);
    EncodeDate(out, ApplicationClass, 0, ownStamp ? ack.timeStampDate : DateToBACnet(ack.timeStamp));
    EncodeTime(out, ApplicationClass, 0, ownStamp ? ack.timeStampTime : TimeToBACnet(ack.timeStamp));
    EncodeClosingTag(out, 2);
    EncodeClosingTag(out, 3);
    EncodeCharacterString(out, ContextClass, 4, ack.source);
    EncodeOpeningTag(out, 5);
    EncodeOpeningTag(out, 2);
    EncodeDate(out, ApplicationClass, 0, DateToBACnet(ack.ackTime));
    EncodeTime(out, ApplicationClass, 0, TimeToBACnet(ack.ackTime));
    EncodeClosingTag(out, 2);
    EncodeClosingTag(out, 5);
    return true;
}

std::string CutValueText(const std::string& text) {
    // Leading spaces are dropped, then the text is cut at the first space and then at the first
    // '%'. Example: "  21.5 %rH" gives "21.5" and "45%" gives "45"; tabs are not treated as
    // spaces.
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ')
        ++start;
    std::string out = text.substr(start);
    out = out.substr(0, out.find(' '));
    return out.substr(0, out.find('%'));
}

namespace {

std::optional<std::int64_t> parseInteger(const std::string& text) {
    std::int64_t v = 0;
    const char* first = text.data();
    // A leading '+' is skipped because from_chars accepts only '-'. The whole text must be
    // consumed and at least one digit read, so "", "+", "12a" and out-of-range numbers all give
    // nothing.
    if (!text.empty() && text[0] == '+')
        ++first;
    const auto res = std::from_chars(first, text.data() + text.size(), v);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || first == res.ptr)
        return std::nullopt;
    return v;
}

std::optional<double> parseReal(const std::string& text) {
    double v = 0;
    const char* first = text.data();
    if (!text.empty() && text[0] == '+')
        ++first;
    const auto res = std::from_chars(first, text.data() + text.size(), v);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || first == res.ptr ||
        !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<std::int64_t> wordValue(const std::string& cut) {
    // Words are matched without regard to case; "-ON" gives -1.
    const std::string u = upper(cut);
    if (u == "TRUE" || u == "ON")
        return 1;
    if (u == "FALSE" || u == "OFF")
        return 0;
    if (u == "-ON")
        return -1;
    return std::nullopt;
}

} // namespace

std::int64_t TextToInteger(const std::string& text) {
    const std::string cut = CutValueText(text);
    if (const auto w = wordValue(cut))
        return *w;
    // Words come first, then an integer; anything else becomes 0, so "2.5" gives 0 because the
    // integer parse stops at the '.'.
    return parseInteger(cut).value_or(0);
}

double TextToReal(const std::string& text) {
    const std::string cut = CutValueText(text);
    // Numbers come first, then words, else 0, so "on" gives 1.0.
    if (const auto r = parseReal(cut))
        return *r;
    return static_cast<double>(wordValue(cut).value_or(0));
}

bool TextToBoolean(const std::string& text) {
    const std::string cut = CutValueText(text);
    const std::string u = upper(cut);
    if (u == "TRUE" || u == "ON")
        return true;
    if (u == "FALSE" || u == "OFF")
        return false;
    // A text that is not a word counts as true when it is a nonzero number: "0.0" gives false,
    // "-3" gives true, and unreadable text gives false.
    return parseReal(cut).value_or(0) != 0;
}

namespace {

// A whole number: integer digits, or a decimal number without a fraction ("2.0"), or a word.
std::optional<std::int64_t> wholeNumber(const std::string& cut) {
    if (const auto w = wordValue(cut))
        return *w;
    if (const auto i = parseInteger(cut))
        return *i;
    // A real is taken only without a fraction and below 9e18 in magnitude, which keeps the cast
    // inside the int64 range. Example: "2.0" and "1e3" give 2 and 1000, "2.5" gives nothing.
    if (const auto r = parseReal(cut); r && std::trunc(*r) == *r && std::fabs(*r) < 9.0e18)
        return static_cast<std::int64_t>(*r);
    return std::nullopt;
}

// "hh:mm:ss" with optional ".cc" hundredths, every field in range.
std::optional<Octets> timeOctets(const std::string& cut) {
    int h = 0, m = 0, sec = 0, cc = 0, used = 0;
    // %2d reads at most two digits per field and %n records how many characters were used, so only
    // ".cc" with exactly two digits may follow. Example: "08:30:05.25" gives octets 8, 30, 5, 25;
    // single digits as in "8:5:0" pass too.
    const int n = std::sscanf(cut.c_str(), "%2d:%2d:%2d%n", &h, &m, &sec, &used);
    if (n != 3 || h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59)
        return std::nullopt;
    std::string rest = cut.substr(static_cast<std::size_t>(used));
    if (!rest.empty()) {
        if (rest.size() != 3 || rest[0] != '.' || !std::isdigit(static_cast<unsigned char>(rest[1])) ||
            !std::isdigit(static_cast<unsigned char>(rest[2])))
            return std::nullopt;
        cc = (rest[1] - '0') * 10 + (rest[2] - '0');
    }
    return Octets{static_cast<char>(h), static_cast<char>(m), static_cast<char>(sec),
                  static_cast<char>(cc)};
}

// "YYYY-MM-DD", a date of the calendar between 1900 and 2154.
std::optional<BACnetDateTime> dateOf(const std::string& cut) {
    BACnetDateTime d;
    int used = 0;
    // `used` must equal the text length, so any characters after the day refuse the date.
    if (std::sscanf(cut.c_str(), "%4d-%2d-%2d%n", &d.year, &d.month, &d.day, &used) != 3 ||
        static_cast<std::size_t>(used) != cut.size() || d.year < 1900 || d.year > 2154 ||
        d.month < 1 || d.month > 12 || d.day < 1)
        return std::nullopt;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2000 is a leap year and 1900 is not, so "1900-02-29" is refused and
    // "2000-02-29" is accepted.
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    if (d.day > days[d.month - 1] + (d.month == 2 && leap ? 1 : 0))
        return std::nullopt;
    return d;
}

} // namespace

std::string QuotedHostText(const std::string& text) {
    // Texts longer than 40 characters are cut to 40 with "..." inside the quotes, which keeps
    // refusal texts short.
    constexpr std::size_t Shown = 40;
    if (text.size() <= Shown)
        return "\"" + text + "\"";
    return "\"" + text.substr(0, Shown) + "...\"";
}

bool EncodeValueText(const std::string& text, int tag, Octets& out) {
    std::string problem;
    // The same conversion with the refusal text discarded.
    return EncodeValueText(text, tag, out, problem);
}

bool EncodeValueText(const std::string& text, int tag, Octets& out, std::string& problem) {
    const std::string cut = CutValueText(text);
    // `problem` is cleared first, so it stays empty on success; the refusal quotes the original
    // text, not the cut one. Octets are appended, and `out` is never cleared.
    problem.clear();
    const auto refuse = [&](const std::string& what) {
        problem = "The value " + QuotedHostText(text) + " is not " + what + ".";
        return false;
    };
    switch (tag) {
    case TagNull:
        EncodeNull(out, ApplicationClass, 0);
        return true;
    case TagBoolean: {
        const std::string u = upper(cut);
        // Anything that parses as a finite number is accepted as a boolean, and TextToBoolean then
        // applies the nonzero rule.
        if (u == "TRUE" || u == "ON" || u == "FALSE" || u == "OFF" || parseReal(cut)) {
            EncodeBoolean(out, ApplicationClass, 0, TextToBoolean(text));
            return true;
        }
        return refuse("TRUE, FALSE, ON, OFF or a number");
    }
    case TagUnsigned:
    case TagEnumerated: {
        const auto v = wholeNumber(cut);
        // Words are accepted here, so "on" encodes 1 while "-on" gives -1 and is refused like any
        // negative number.
        if (!v || *v < 0)
            return refuse("a whole number of 0 or more");
        if (tag == TagUnsigned)
            EncodeUnsigned(out, ApplicationClass, 0, static_cast<std::uint64_t>(*v));
        else
            EncodeEnumerated(out, ApplicationClass, 0, static_cast<std::uint64_t>(*v));
        return true;
    }
    case TagSigned: {
        const auto v = wholeNumber(cut);
        if (!v)
            return refuse("a whole number");
        EncodeSigned(out, ApplicationClass, 0, *v);
        return true;
    }
    case TagReal:
    case TagDouble: {
        std::optional<double> v = parseReal(cut);
        if (!v)
            if (const auto w = wordValue(cut))
                v = static_cast<double>(*w);
        if (!v)
            return refuse("a number");
        if (tag == TagDouble) {
            EncodeDouble(out, ApplicationClass, 0, *v);
            return true;
        }
        // The range check keeps the float cast finite; the double case needs none because
        // parseReal already refuses infinities.
        if (std::fabs(*v) > static_cast<double>(std::numeric_limits<float>::max()))
            return refuse("a number in the range of a Real");
        EncodeReal(out, ApplicationClass, 0, static_cast<float>(*v));
        return true;
    }
    case TagOctetString:
        // Both string cases take the cut text, so "Room 12" is sent as "Room".
        EncodeOctetString(out, ApplicationClass, 0, cut);
        return true;
    case TagCharacterString:
        EncodeCharacterString(out, ApplicationClass, 0, cut);
        return true;
    case TagBitString:
        // Only a non-empty run of '0' and '1' characters is accepted.
        if (cut.empty() || cut.find_first_not_of("01") != std::string::npos)
            return refuse("a bit string of 1 and 0");
        EncodeBitString(out, ApplicationClass, 0, cut);
        return true;
    case TagDate: {
        const auto d = dateOf(cut);
        if (!d)
            return refuse("a date (YYYY-MM-DD)");
        EncodeDate(out, ApplicationClass, 0, DateToBACnet(*d));
        return true;
    }
    case TagTime: {
        const auto t = timeOctets(cut);
        if (!t)
            return refuse("a time (hh:mm:ss)");
        EncodeTime(out, ApplicationClass, 0, *t);
        return true;
    }
    case TagObjectIdentifier: {
        // Both parts must be non-negative integers within MaxObjectType and MaxInstance. Because
        // the cut stops at a space, "8, 1" becomes "8," and is refused.
        const std::size_t comma = cut.find(',');
        const auto type = comma == std::string::npos ? std::nullopt : parseInteger(cut.substr(0, comma));
        const auto instance =
            comma == std::string::npos ? std::nullopt : parseInteger(cut.substr(comma + 1));
        if (!type || !instance || *type < 0 || *instance < 0 || *type > MaxObjectType ||
            *instance > MaxInstance)
            return refuse("an object identifier (type,instance)");
        return EncodeObjectIdentifier(out, ApplicationClass, 0, static_cast<std::uint32_t>(*type),
                                      static_cast<std::uint32_t>(*instance));
    }
    default:
        // A tag outside the cases above gives false with its own problem text.
        problem = "No value type is known for this property.";
        return false;
    }
}

} // namespace vnt::bacnet
