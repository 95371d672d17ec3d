#pragma once

#include "BACnetApdu.h"
#include "BACnetNpdu.h"
#include "BACnetTags.h"
#include "BACnetValueList.h"
#include "Clock.h"
#include "StackFixture.h"

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace vnt::bacnet::test {

// A BACnet device played on the fake link: it answers what the station under test sends a
// moment later (never from inside the send), from a table of encoded property values; it keeps
// every write, range read and alarm acknowledgement it takes.
class ScriptedPeer {
public:
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::int64_t>;
    struct Request {
        int service = 0;
        std::uint32_t type = 0;
        std::uint32_t instance = 0;
        std::uint32_t property = 0;
        std::int64_t index = -1;
        Octets value;      // WriteProperty: the octets inside [3]
        ValueList values;  // the whole service data
    };

    explicit ScriptedPeer(FakeLink& link, std::uint32_t deviceInstance = 7)
        : link_(link), instance_(deviceInstance) {
        timer_.setCallback([this] { pump(); });
        timer_.start(10);
    }

    // A property value (application-tagged octets); index -1 = the whole property.
    void set(std::uint32_t type, std::uint32_t instance, std::uint32_t property, Octets value,
             std::int64_t index = -1) {
        values_[{type, instance, property, index}] = std::move(value);
    }
    static Octets real(float v) {
        Octets o;
        EncodeReal(o, ApplicationClass, TagReal, v);
        return o;
    }
    static Octets text(const std::string& s) {
        Octets o;
        EncodeCharacterString(o, ApplicationClass, TagCharacterString, s);
        return o;
    }
    static Octets enumerated(std::uint64_t v) {
        Octets o;
        EncodeEnumerated(o, ApplicationClass, TagEnumerated, v);
        return o;
    }
    static Octets unsignedValue(std::uint64_t v) {
        Octets o;
        EncodeUnsigned(o, ApplicationClass, TagUnsigned, v);
        return o;
    }
    static Octets boolean(bool v) {
        Octets o;
        EncodeBoolean(o, ApplicationClass, TagBoolean, v);
        return o;
    }
    static Octets objectId(std::uint32_t type, std::uint32_t instance) {
        Octets o;
        EncodeObjectIdentifier(o, ApplicationClass, TagObjectIdentifier, type, instance);
        return o;
    }

    // An unconfirmed request from the peer (service data as given).
    void sendUnconfirmed(int service, const Octets& data) {
        Octets apdu{'\x10', static_cast<char>(service)};
        link_.inject(Octets("\x01\x00", 2) + apdu + data, PeerMac);
    }
    // A confirmed request from the peer (service data as given); the station's answer lands in
    // `answers`.
    void sendConfirmed(int service, const Octets& data, std::uint8_t invokeId) {
        Octets apdu{'\x00', '\x05', static_cast<char>(invokeId), static_cast<char>(service)};
        link_.inject(Octets("\x01\x04", 2) + apdu + data, PeerMac);
    }
    void sendIAm() {
        Octets d = objectId(8, instance_);
        EncodeUnsigned(d, ApplicationClass, TagUnsigned, 1476);
        EncodeEnumerated(d, ApplicationClass, TagEnumerated, 0);
        EncodeUnsigned(d, ApplicationClass, TagUnsigned, 260);
        sendUnconfirmed(0, d);
    }

    bool answerWhoIs = true;
    bool silent = false; // confirmed requests get no answer
    // Trend log records (1-based) the ReadRange answers take from: value of record n.
    int trendRecords = 0;
    std::function<float(int)> trendValue = [](int n) { return 20.0f + static_cast<float>(n - 1) / 2; };

    std::vector<Request> requests;   // every confirmed request, in order
    std::vector<Octets> unconfirmed; // every unconfirmed APDU we sent
    std::vector<FrameRecord> unconfirmedFrames; // and the frames that carried them
    std::vector<Octets> answers;     // every answer (SimpleACK, Error, Reject, ...) we sent
    std::vector<std::uint8_t> networkMessages; // the types of the network messages we sent
    int count(int service) const {
        int n = 0;
        for (const Request& r : requests)
            n += r.service == service ? 1 : 0;
        return n;
    }

private:
    static Octets contextObject(std::uint32_t type, std::uint32_t instance) {
        Octets o;
        EncodeObjectIdentifier(o, ContextClass, 0, type, instance);
        return o;
    }
    void inject(const Octets& apdu) { link_.inject(Octets("\x01\x00", 2) + apdu, PeerMac); }

    void pump() {
        std::vector<FrameRecord> frames;
        frames.swap(link_.sent);
        for (const FrameRecord& f : frames) {
            const DecodedNpdu d = DecodeNpdu(f);
            if (d.kind == NpduKind::NetworkMessage)
                networkMessages.push_back(d.messageType);
            if (d.kind != NpduKind::Application || d.record.data.empty())
                continue;
            const Octets& apdu = d.record.data;
            const auto type = static_cast<std::uint8_t>(apdu[0]) >> 4;
            if (type == PduUnconfirmedRequest) {
                unconfirmed.push_back(apdu);
                unconfirmedFrames.push_back(f);
                if (apdu.size() >= 2 && apdu[1] == 8 && answerWhoIs)
                    sendIAm();
                continue;
            }
            if (type != PduConfirmedRequest) {
                answers.push_back(apdu);
                continue;
            }
            TBACnetPDU pdu;
            if (!DecodeAPDU(apdu, pdu))
                continue;
            answer(pdu);
        }
    }

    void answer(const TBACnetPDU& pdu) {
        Request r;
        r.service = pdu.serviceChoice;
        r.values = DecodeValueList(pdu.data).value_or(ValueList{});
        for (const ValueItem& item : r.values) {
            const Octets* c = std::get_if<Octets>(&item.value);
            if (item.kind != ItemContext || !c)
                continue;
            if (item.tag == 0 && c->size() == 4 && r.service != 0)
                DecodeObjectIdentifier(*c, r.type, r.instance);
            else if (item.tag == 1 && r.service != 0)
                r.property = static_cast<std::uint32_t>(DecodeUnsigned(*c));
            else if (item.tag == 2 && r.service == 12)
                r.index = static_cast<std::int64_t>(DecodeUnsigned(*c));
        }
        if (r.service == 15) {
            // The value octets between [3] and its closing tag.
            const Octets& d = pdu.data;
            const auto open = d.find('\x3e');
            const auto close = d.rfind('\x3f');
            if (open != Octets::npos && close != Octets::npos && close > open)
                r.value = d.substr(open + 1, close - open - 1);
        }
        if (r.service == 0) {
            // AcknowledgeAlarm: [1] is the event object.
            for (const ValueItem& item : r.values)
                if (const Octets* c = std::get_if<Octets>(&item.value);
                    item.kind == ItemContext && item.tag == 1 && c && c->size() == 4)
                    DecodeObjectIdentifier(*c, r.type, r.instance);
        }
        requests.push_back(r);
        if (silent)
            return;
        const auto id = static_cast<char>(pdu.invokeId);
        const auto service = static_cast<char>(pdu.serviceChoice);
        switch (r.service) {
        case 12: {
            const auto v = values_.find({r.type, r.instance, r.property, r.index});
            if (v == values_.end()) {
                inject(Octets{'\x50', id, service, '\x91', '\x02', '\x91', '\x20'});
                return;
            }
            Octets data = contextObject(r.type, r.instance);
            EncodeUnsigned(data, ContextClass, 1, r.property);
            if (r.index >= 0)
                EncodeUnsigned(data, ContextClass, 2, static_cast<std::uint64_t>(r.index));
            EncodeOpeningTag(data, 3);
            data += v->second;
            EncodeClosingTag(data, 3);
            inject(Octets{'\x30', id, service} + data);
            return;
        }
        case 15:
        case 0:
            inject(Octets{'\x20', id, service});
            return;
        case 26:
            inject(Octets{'\x30', id, service} + rangeAnswer(r));
            return;
        default:
            inject(Octets{'\x60', id, '\x09'});
        }
    }

    // A hand-encoded ReadRange answer by position.
    Octets rangeAnswer(const Request& r) {
        std::int64_t position = 0;
        std::int64_t count = 0;
        bool inRange = false;
        for (const ValueItem& item : r.values) {
            if (item.kind == ItemOpening && item.tag == 3)
                inRange = true;
            else if (inRange && item.kind == ItemApplication && item.tag == TagUnsigned)
                position = static_cast<std::int64_t>(std::get<std::uint64_t>(item.value));
            else if (inRange && item.kind == ItemApplication && item.tag == TagSigned)
                count = std::get<std::int64_t>(item.value);
        }
        const std::int64_t first = std::max<std::int64_t>(position, 1);
        const std::int64_t last = std::min<std::int64_t>(position + count - 1, trendRecords);
        Octets data = contextObject(r.type, r.instance);
        EncodeUnsigned(data, ContextClass, 1, r.property);
        EncodeBitString(data, ContextClass, 3, "000");
        EncodeUnsigned(data, ContextClass, 4,
                       static_cast<std::uint64_t>(std::max<std::int64_t>(last - first + 1, 0)));
        EncodeOpeningTag(data, 5);
        for (std::int64_t n = first; n <= last; ++n) {
            EncodeOpeningTag(data, 0);
            BACnetDateTime t{2026, 3, 2, 8, static_cast<int>(n - 1), 0, 0};
            EncodeDate(data, ApplicationClass, TagDate, DateToBACnet(t));
            EncodeTime(data, ApplicationClass, TagTime, TimeToBACnet(t));
            EncodeClosingTag(data, 0);
            EncodeOpeningTag(data, 1);
            EncodeReal(data, ContextClass, 2, trendValue(static_cast<int>(n)));
            EncodeClosingTag(data, 1);
        }
        EncodeClosingTag(data, 5);
        return data;
    }

    FakeLink& link_;
    std::uint32_t instance_;
    Timer timer_;
    std::map<Key, Octets> values_;
};

} // namespace vnt::bacnet::test
