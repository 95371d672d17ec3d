#pragma once

#include "BACnetApdu.h"
#include "BACnetNpdu.h"
#include "BACnetTags.h"
#include "BACnetValueList.h"
#include "Clock.h"
#include "StackFixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace vnt::bacnet::test {

// A BACnet device played on the fake link: it answers what the station under test sends a
// moment later (never from inside the send), from a table of encoded property values; it keeps
// every write, range read and alarm acknowledgement it takes. More devices share the link by
// joining the first one (`host`): it hands each the frames sent to its MAC, and broadcasts to
// all of them.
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
        // ReadPropertyMultiple: every object and property asked for, in order.
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> items;
        qint64 atMs = 0; // when it was taken (the clock's monotonic time)
    };

    explicit ScriptedPeer(FakeLink& link, std::uint32_t deviceInstance = 7,
                          const Octets& mac = PeerMac, ScriptedPeer* host = nullptr)
        : link_(link), instance_(deviceInstance), mac_(mac) {
        if (host != nullptr) {
            host->others_.push_back(this);
            return;
        }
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
        link_.inject(Octets("\x01\x00", 2) + apdu + data, mac_);
    }
    // A confirmed request from the peer (service data as given); the station's answer lands in
    // `answers`.
    void sendConfirmed(int service, const Octets& data, std::uint8_t invokeId) {
        Octets apdu{'\x00', '\x05', static_cast<char>(invokeId), static_cast<char>(service)};
        link_.inject(Octets("\x01\x04", 2) + apdu + data, mac_);
    }
    void sendIAm() {
        Octets d = objectId(8, instance_);
        EncodeUnsigned(d, ApplicationClass, TagUnsigned, iAmMaxApdu);
        EncodeEnumerated(d, ApplicationClass, TagEnumerated, iAmSegmentation);
        EncodeUnsigned(d, ApplicationClass, TagUnsigned, 260);
        sendUnconfirmed(0, d);
    }

    bool answerWhoIs = true;
    bool silent = false; // confirmed requests get no answer
    // What its I-Am says: max-APDU-length-accepted and segmentation-supported (0 both, 3 none).
    std::uint32_t iAmMaxApdu = 1476;
    std::uint32_t iAmSegmentation = 0;
    // ReadPropertyMultiple is answered (otherwise rejected as an unrecognized service); an
    // answer longer than answerLimit octets (0: any) is aborted as needing segmentation.
    bool readMultiple = false;
    std::size_t answerLimit = 0;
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
    // The last request of a service (an empty one when there is none).
    const Request& last(int service) const {
        static const Request none;
        for (auto r = requests.rbegin(); r != requests.rend(); ++r)
            if (r->service == service)
                return *r;
        return none;
    }
    const Octets& mac() const { return mac_; }
    // The most confirmed requests that reached this device between two of its answers.
    int mostAtOnce = 0;

private:
    static Octets contextObject(std::uint32_t type, std::uint32_t instance) {
        Octets o;
        EncodeObjectIdentifier(o, ContextClass, 0, type, instance);
        return o;
    }
    void inject(const Octets& apdu) { link_.inject(Octets("\x01\x00", 2) + apdu, mac_); }

    void pump() {
        std::vector<FrameRecord> frames;
        frames.swap(link_.sent);
        takenThisPump_ = 0;
        for (ScriptedPeer* other : others_)
            other->takenThisPump_ = 0;
        for (const FrameRecord& f : frames) {
            ScriptedPeer* to = this;
            for (ScriptedPeer* other : others_) {
                if (f.addresses.broadcast)
                    other->take(f);
                else if (f.addresses.destinationMac == other->mac_)
                    to = other;
            }
            to->take(f);
        }
        mostAtOnce = std::max(mostAtOnce, takenThisPump_);
        for (ScriptedPeer* other : others_)
            other->mostAtOnce = std::max(other->mostAtOnce, other->takenThisPump_);
    }

    void take(const FrameRecord& f) {
        const DecodedNpdu d = DecodeNpdu(f);
        if (d.kind == NpduKind::NetworkMessage)
            networkMessages.push_back(d.messageType);
        if (d.kind != NpduKind::Application || d.record.data.empty())
            return;
        const Octets& apdu = d.record.data;
        const auto type = static_cast<std::uint8_t>(apdu[0]) >> 4;
        if (type == PduUnconfirmedRequest) {
            unconfirmed.push_back(apdu);
            unconfirmedFrames.push_back(f);
            if (apdu.size() >= 2 && apdu[1] == 8 && answerWhoIs)
                sendIAm();
            return;
        }
        if (type != PduConfirmedRequest) {
            answers.push_back(apdu);
            return;
        }
        TBACnetPDU pdu;
        if (!DecodeAPDU(apdu, pdu))
            return;
        answer(pdu);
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
        if (r.service == 14) {
            // ReadPropertyMultiple: [0] an object, then its properties inside [1].
            std::uint32_t type = 0;
            std::uint32_t instance = 0;
            bool inList = false;
            for (const ValueItem& item : r.values) {
                const Octets* c = std::get_if<Octets>(&item.value);
                if (item.kind == ItemOpening && item.tag == 1)
                    inList = true;
                else if (item.kind == ItemClosing && item.tag == 1)
                    inList = false;
                else if (!inList && item.kind == ItemContext && item.tag == 0 && c)
                    DecodeObjectIdentifier(*c, type, instance);
                else if (inList && item.kind == ItemContext && item.tag == 0 && c)
                    r.items.emplace_back(type, instance,
                                         static_cast<std::uint32_t>(DecodeUnsigned(*c)));
            }
        }
        if (r.service == 0) {
            // AcknowledgeAlarm: [1] is the event object.
            for (const ValueItem& item : r.values)
                if (const Octets* c = std::get_if<Octets>(&item.value);
                    item.kind == ItemContext && item.tag == 1 && c && c->size() == 4)
                    DecodeObjectIdentifier(*c, r.type, r.instance);
        }
        r.atMs = Clock::instance().monotonicMs();
        ++takenThisPump_;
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
        case 14:
            if (readMultiple) {
                const Octets data = multipleAnswer(r);
                if (answerLimit > 0 && data.size() + 3 > answerLimit)
                    inject(Octets{'\x71', id, '\x04'}); // segmentation not supported
                else
                    inject(Octets{'\x30', id, service} + data);
                return;
            }
            inject(Octets{'\x60', id, '\x09'});
            return;
        default:
            inject(Octets{'\x60', id, '\x09'});
        }
    }

    // A ReadPropertyMultiple answer from the table: a value, or an unknown-property error.
    Octets multipleAnswer(const Request& r) const {
        Octets data;
        for (std::size_t i = 0; i < r.items.size(); ++i) {
            const auto [type, instance, property] = r.items[i];
            if (i == 0 || std::get<0>(r.items[i - 1]) != type ||
                std::get<1>(r.items[i - 1]) != instance) {
                if (i > 0)
                    EncodeClosingTag(data, 1);
                data += contextObject(type, instance);
                EncodeOpeningTag(data, 1);
            }
            EncodeUnsigned(data, ContextClass, 2, property);
            const auto v = values_.find({type, instance, property, -1});
            if (v == values_.end()) {
                EncodeOpeningTag(data, 5);
                EncodeEnumerated(data, ApplicationClass, TagEnumerated, 2);
                EncodeEnumerated(data, ApplicationClass, TagEnumerated, 32);
                EncodeClosingTag(data, 5);
            } else {
                EncodeOpeningTag(data, 4);
                data += v->second;
                EncodeClosingTag(data, 4);
            }
        }
        if (!r.items.empty())
            EncodeClosingTag(data, 1);
        return data;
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
    Octets mac_;
    std::vector<ScriptedPeer*> others_;
    int takenThisPump_ = 0;
    Timer timer_;
    std::map<Key, Octets> values_;
};

} // namespace vnt::bacnet::test
