/*
 * Runs a BACnet station that answers requests addressed to its own Device object and sends
 * confirmed requests to other devices. Connect installs Receive and onTimeout as the application's
 * callbacks. Receive hands Who-Is, I-Am, notifications and ReadProperty/ReadPropertyMultiple
 * requests to answering helpers, and passes acks, errors, rejects and aborts to answer, which
 * delivers them either to a synchronous waiter or to OnResponseReceived. Outgoing requests are
 * built by the build* helpers, checked by fits against the APDU limit and the target's binding,
 * and sent by send, which records the invoke id in the fixed pending_ table. The Sync* methods
 * block in wait until answer or onTimeout fills the TSyncAnswer registered in waiters_, or until
 * the SyncDeadlineMs deadline passes.
 */
#include "BACnetDevice.h"

#include "BACnetDataLink.h"
#include "BACnetNames.h"
#include "BACnetTags.h"
#include "BACnetValueList.h"
#include "Clock.h"

#include <QDateTime>
#include <charconv>
#include <cstdio>

namespace vnt::bacnet {

namespace {

// Marks an unused entry of pending_. It is negative, and send stores only non-negative ids, so it
// never collides with a real invoke id.
constexpr int SlotFree = -2;
// The TSyncAnswer::type that wait sets before pumping events. answer and onTimeout overwrite it
// with a PDU type, and that change ends the wait loop.
constexpr int AnswerPending = -2;

// Error classes and codes of our answers.
constexpr std::uint8_t ClassObject = 1;
constexpr std::uint8_t ClassProperty = 2;
constexpr std::uint8_t CodeUnknownObject = 31;
constexpr std::uint8_t CodeUnknownProperty = 32;
constexpr std::uint8_t CodeInvalidArrayIndex = 42;
constexpr std::uint8_t CodePropertyIsNotAnArray = 50;
// Reject reasons this station sends back: one for a request whose required parameters are missing
// or malformed, one for a confirmed service that Receive does not execute.
constexpr std::uint8_t RejectMissingRequiredParameter = 5;
constexpr std::uint8_t RejectUnrecognizedService = 9;

// Properties handled specially. PropertyAll expands to DevicePropertyList in ReadPropertyMultiple
// answers, object-list is the only property that accepts an array index, out-of-service is always
// written as a boolean, and present-value is the default property in ReadPoints.
constexpr std::uint32_t PropertyAll = 8;
constexpr std::uint32_t PropertyObjectList = 76;
constexpr std::uint32_t PropertyOutOfService = 81;
constexpr std::uint32_t PropertyPresentValue = 85;
// The Device object type. It is checked in isOurDevice and updateBindings, sent in I-Am, and
// reported as this object's type.
constexpr std::uint32_t DeviceType = 8;
// Upper bound on how many elements objectList asks OnObjectListRead for, so a callback that never
// returns the (0, 0) end marker cannot loop forever.
constexpr std::size_t MaxObjectListWalk = 65536;
// Floor for the APDU size used by fits. A binding with a smaller maxApdu is ignored, and the final
// limit never drops below this value.
constexpr std::size_t MinimumApdu = 50;

// Accepts only a whole unsigned decimal string no larger than MaxInstance. Empty text, a sign,
// spaces, trailing characters ("85x") or an overflowing value give nullopt; "85" gives 85. It also
// parses write priorities.
std::optional<std::uint32_t> parseProperty(const std::string& text) {
    std::uint32_t v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || text.empty() ||
        v > MaxInstance)
        return std::nullopt;
    return v;
}

// Snapshots Clock's local time. The date and time properties each call it separately, so each read
// takes its own snapshot.
BACnetDateTime now() {
    const QDateTime t = Clock::instance().localTime();
    BACnetDateTime dt;
    dt.year = t.date().year();
    dt.month = t.date().month();
    dt.day = t.date().day();
    dt.hour = t.time().hour();
    dt.minute = t.time().minute();
    dt.second = t.time().second();
    dt.millisecond = t.time().msec();
    return dt;
}

// Writes two uppercase hex digits per octet with no separator, for log lines. For example, octets
// 0x0A and 0xFF give "0AFF".
std::string hexText(std::string_view octets) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : octets) {
        const auto v = static_cast<std::uint8_t>(c);
        out += digits[v >> 4];
        out += digits[v & 0x0F];
    }
    return out;
}

// Returns the item's raw octets when its value variant holds Octets, otherwise null. The request
// parsers treat null as a malformed item.
const Octets* contentOf(const ValueItem& item) {
    return std::get_if<Octets>(&item.value);
}

} // namespace

// Properties that a PropertyAll reference expands to. Every entry has a case in propertyValue, so
// the expansion produces values rather than unknown-property errors. Built once as a
// function-local static.
const std::vector<std::uint32_t>& DevicePropertyList() {
    static const std::vector<std::uint32_t> list = {10, 11,  12,  28,  30,  44,  56,  57,  58, 62,
                                                    63, 64,  70,  73,  75,  76,  77,  79,  96, 97,
                                                    98, 107, 112, 120, 121, 139, 155, 167, 168};
    return list;
}

// The application is not owned and no callbacks are installed yet; Connect does that. All request
// slots start free.
TBACnetDevice::TBACnetDevice(TBACnetApplication* app) : App(app) {
    pending_.fill(SlotFree);
}

// Clears the callbacks Connect installed, because they capture this and would otherwise call into
// a destroyed device.
TBACnetDevice::~TBACnetDevice() {
    if (App) {
        App->OnReceive = nullptr;
        App->OnTimeout = nullptr;
    }
}

// Clamps to 1..MaxInstance, so 0 or -5 become 1. Answers and I-Am use the new value at once; the
// stack's own copy (option 5) is passed on only by the next Connect.
void TBACnetDevice::SetObjectIdentifier(std::int64_t id) {
    objectId_ = static_cast<int>(std::clamp<std::int64_t>(id, 1, MaxInstance));
}

// Clamps to 1..65535, so 70000 becomes 65535 and 0 becomes 1.
void TBACnetDevice::SetVendorIdentifier(std::int64_t id) {
    vendorId_ = static_cast<int>(std::clamp<std::int64_t>(id, 1, 65535));
}

// Logs at the fixed level 3. Without an OnLog handler the text is dropped.
void TBACnetDevice::log(const std::string& text) {
    if (OnLog)
        OnLog(*this, text, 3);
}

// Callbacks, timing values and options are handed to the application before it connects, so the
// stack starts with them. Options are keyed by number and passed as decimal text.
bool TBACnetDevice::Connect(bool on) {
    if (!App)
        return false;
    App->OnReceive = [this](TBACnetApplication&, const TBACnetPDU& pdu) { Receive(pdu); };
    App->OnTimeout = [this](TBACnetApplication&, int id, bool server) { onTimeout(id, server); };
    App->APDUTimeout = apduTimeout_;
    App->NumberOfAPDURetries = retries_;
    App->APDUSegmentTimeout = segmentTimeout_;
    App->SetOption(0, std::to_string(maxInfoFrames_));
    App->SetOption(1, std::to_string(maxMaster_));
    App->SetOption(4, std::to_string(NetworkNumber));
    App->SetOption(5, std::to_string(objectId_));
    const bool up = App->Connect(on);
    // Unbound stations are forgotten on every attempt to connect, even one that fails.
    if (on)
        unbound_.clear();
    if (on && up) {
        log("Connected");
        // The station's address is read only after a successful connect. Every PDU built from here
        // on uses it as the source MAC.
        App->GetAddress(3, thisAddress_);
        if (AnnounceOnConnect) {
            // I-Am comes first so others learn this station; the Who-Is then asks the others to
            // announce themselves and fill bindings_.
            SendIAm();
            SendWhoIs();
        }
    }
    return up;
}

// Linear search by MAC and network. Returns the first matching record in bindings_, or null when
// the station has not been learnt from an I-Am.
const TBindingRecord* TBACnetDevice::FindBinding(const Octets& mac, std::uint16_t network) const {
    for (const TBindingRecord& b : bindings_) {
        if (b.mac == mac && b.network == network)
            return &b;
    }
    return nullptr;
}

// Counts the slots holding an invoke id, i.e. requests still awaiting an answer or timeout.
std::size_t TBACnetDevice::PendingCount() const {
    std::size_t n = 0;
    for (int id : pending_)
        n += id != SlotFree ? 1u : 0u;
    return n;
}

// Gives a sync wait time for every try, plus segment timeouts and a margin. With 3 retries, a 3000
// APDU timeout and a 2000 segment timeout: 4 × 3200 + 8000 + 1000 = 21800 ms.
int TBACnetDevice::SyncDeadlineMs() const {
    return (retries_ + 1) * (apduTimeout_ + 200) + 4 * segmentTimeout_ + 1000;
}

// Builds one trace line: direction, source network in two-digit hex (5 gives "[05]"), then the
// source MAC. The MAC is shown as-is for the two marker names, in angle brackets when dotted text,
// otherwise as bracketed hex. Type, service, data length and data hex follow, ending in a carriage
// return.
std::string TBACnetDevice::traceLine(const char* direction, const TBACnetPDU& pdu) const {
    char snet[16];
    std::snprintf(snet, sizeof snet, "%02x", static_cast<unsigned>(pdu.addresses.snet));
    std::string line = std::string(direction) + "[" + snet + "]";
    const Octets& mac = pdu.addresses.sourceMac;
    if (mac == "<This>" || mac == "<Local>")
        line += mac;
    else if (mac.find('.') != Octets::npos)
        line += "<" + mac + ">";
    else
        line += "<" + BracketHex(mac) + ">";
    line += "[T:" + std::to_string(pdu.pduType) + "]";
    line += " [S:" + std::to_string(pdu.serviceChoice) + "]";
    line += " [L:" + std::to_string(pdu.data.size()) + "]";
    line += " Data: " + BracketHex(pdu.data) + "\r";
    return line;
}

void TBACnetDevice::Receive(const TBACnetPDU& pdu) {
    // The last error is set only by the answers to our requests: other traffic (an I-Am, a
    // request to us) arriving after an Error leaves its text alone.
    log(traceLine(" IN: ", pdu));
    // Every incoming PDU is logged before dispatch, whatever its type.
    switch (pdu.pduType) {
    // Unconfirmed services other than these three are ignored.
    case PduUnconfirmedRequest:
        if (pdu.serviceChoice == ServiceWhoIs)
            answerWhoIs(pdu);
        else if (pdu.serviceChoice == ServiceUnconfirmedEventNotification) {
            if (OnNotificationReceived)
                OnNotificationReceived(*this, pdu);
        } else if (pdu.serviceChoice == ServiceIAm)
            updateBindings(pdu);
        return;
    case PduSimpleAck:
    case PduComplexAck:
        // An ack clears the last error only when its transaction is one of ours; answer then makes
        // its own match before delivering anything.
        if (std::find(pending_.begin(), pending_.end(), pdu.transaction) != pending_.end())
            RecordLastError(LastAnswer::None, -1, -1);
        answer(pdu);
        return;
    case PduError:
        RecordLastError(LastAnswer::Error, pdu.errorClass, pdu.reason);
        log(ErrorClassText(pdu.errorClass, pdu.reason));
        answer(pdu);
        return;
    case PduReject:
        RecordLastError(LastAnswer::Reject, pdu.reason);
        log(RejectText(pdu.reason));
        answer(pdu);
        return;
    case PduAbort:
        RecordLastError(LastAnswer::Abort, pdu.reason);
        log(AbortText(pdu.reason));
        answer(pdu);
        return;
    case PduConfirmedRequest:
        if (pdu.serviceChoice == ServiceReadProperty)
            answerReadProperty(pdu);
        else if (pdu.serviceChoice == ServiceReadPropertyMultiple)
            answerReadPropertyMultiple(pdu);
        else if (pdu.serviceChoice == ServiceConfirmedEventNotification)
            takeConfirmedNotification(pdu);
        else {
            // A service we do not execute is rejected at once rather than left to run into
            // the requester's timeout and retries.
            TBACnetPDU reject;
            // The reject goes back to the requester with its invoke id, through the server
            // transaction that carried the request.
            MakeReplyAddress(pdu, reject);
            reject.pduType = PduReject;
            reject.invokeId = pdu.invokeId;
            reject.reason = RejectUnrecognizedService;
            App->SendResponse(pdu.transaction, reject);
        }
        return;
    // Any other PDU type is dropped without a trace beyond the IN log line.
    default:
        return;
    }
}

// Answers a confirmed event notification: a reject when it carries no values, otherwise a simple
// ack followed by the same handler an unconfirmed notification reaches.
void TBACnetDevice::takeConfirmedNotification(const TBACnetPDU& pdu) {
    TBACnetPDU reply;
    MakeReplyAddress(pdu, reply);
    reply.invokeId = pdu.invokeId;
    reply.serviceChoice = pdu.serviceChoice;
    if (!pdu.values || pdu.values->empty()) {
        // Nothing to take: the notification is malformed.
        reply.pduType = PduReject;
        reply.reason = RejectMissingRequiredParameter;
        App->SendResponse(pdu.transaction, reply);
        return;
    }
    // Acknowledged at once; the notification then goes the way of an unconfirmed one.
    reply.pduType = PduSimpleAck;
    log(traceLine("OUT: ", reply));
    App->SendResponse(pdu.transaction, reply);
    // The handler runs after the ack has been sent, so its work does not delay the
    // acknowledgement.
    if (OnNotificationReceived)
        OnNotificationReceived(*this, pdu);
}

// Matches the answer's transaction to a pending request. Answers to unknown transactions, such as
// late ones after wait gave up, are dropped. The slot is freed before delivery, so a handler may
// send a new request at once.
void TBACnetDevice::answer(const TBACnetPDU& pdu) {
    const int id = pdu.transaction;
    auto slot = std::find(pending_.begin(), pending_.end(), id);
    if (slot == pending_.end())
        return;
    *slot = SlotFree;
    // A synchronous caller blocked in wait receives the answer here and OnResponseReceived is not
    // called. Setting type away from AnswerPending is what ends wait's loop.
    if (const auto w = waiters_.find(id); w != waiters_.end()) {
        TSyncAnswer& a = *w->second;
        a.type = pdu.pduType;
        a.values = pdu.values;
        a.data = pdu.data;
        a.unanswered = pdu.unanswered;
        // The comma operator chains the assignments under each branch. For acks the error fields
        // keep their defaults.
        if (pdu.pduType == PduError)
            a.error = LastAnswer::Error, a.errorFirst = pdu.errorClass, a.errorSecond = pdu.reason;
        else if (pdu.pduType == PduReject)
            a.error = LastAnswer::Reject, a.errorFirst = pdu.reason;
        else if (pdu.pduType == PduAbort)
            a.error = LastAnswer::Abort, a.errorFirst = pdu.reason;
        return;
    }
    // Examples: an Error with class 2 and code 32 gives {2, 32}; a Reject with reason 9 gives {9,
    // 0}; an ack or an unanswered request gives {-1, -1}.
    if (pdu.unanswered)
        responseReason_ = {-1, -1};
    else if (pdu.pduType == PduError)
        responseReason_ = {pdu.errorClass, pdu.reason};
    else if (pdu.pduType == PduReject || pdu.pduType == PduAbort)
        responseReason_ = {pdu.reason, 0};
    else
        responseReason_ = {-1, -1};
    if (OnResponseReceived)
        OnResponseReceived(*this, id, pdu.pduType, pdu.values);
}

// Handles the end of a transaction without an answer. Client-side timeouts of our own requests are
// reported like an Abort, either to the waiter or to OnResponseReceived.
void TBACnetDevice::onTimeout(int invokeId, bool serverSide) {
    if (serverSide) {
        // Another device's request to us ended; no request of ours is concerned.
        log("Server transaction " + std::to_string(invokeId) + " ended without completion");
        return;
    }
    // A negative reason means the stack saw no abort. That case is recorded as an Error with class
    // and code 0 and marked unanswered.
    const int reason = App ? App->LastAbortReason() : -1;
    auto slot = std::find(pending_.begin(), pending_.end(), invokeId);
    if (slot == pending_.end())
        return;
    if (reason >= 0) {
        RecordLastError(LastAnswer::Abort, reason);
        log(AbortText(reason));
    } else {
        RecordLastError(LastAnswer::Error, 0, 0);
    }
    *slot = SlotFree;
    if (const auto w = waiters_.find(invokeId); w != waiters_.end()) {
        TSyncAnswer& a = *w->second;
        a.type = PduAbort;
        a.values.reset();
        a.error = reason >= 0 ? LastAnswer::Abort : LastAnswer::Error;
        a.errorFirst = reason >= 0 ? reason : 0;
        a.errorSecond = 0;
        // Only a timeout without an abort reason counts as unanswered.
        a.unanswered = reason < 0;
        return;
    }
    responseReason_ = reason >= 0 ? std::pair<std::int64_t, std::int64_t>{reason, 0}
                                  : std::pair<std::int64_t, std::int64_t>{-1, -1};
    if (OnResponseReceived)
        OnResponseReceived(*this, invokeId, PduAbort, std::nullopt);
}

// Learns a device from an I-Am. It needs exactly four values: an application object identifier of
// the Device type, then three unsigned numbers. The first I-Am per device instance wins, and later
// ones, even from a new address, are ignored. Once MaxBindings records exist, new devices are only
// counted in droppedBindings_.
void TBACnetDevice::updateBindings(const TBACnetPDU& pdu) {
    if (!pdu.values || pdu.values->size() != 4)
        return;
    const ValueList& v = *pdu.values;
    const auto* maxApdu = std::get_if<std::uint64_t>(&v[1].value);
    const auto* segmentation = std::get_if<std::uint64_t>(&v[2].value);
    const auto* vendor = std::get_if<std::uint64_t>(&v[3].value);
    // An I-Am names a Device object; any other object is not a device.
    if (v[0].kind != ItemApplication || v[0].tag != TagObjectIdentifier ||
        v[0].objectType != DeviceType || !maxApdu || !segmentation || !vendor)
        return;
    for (const TBindingRecord& b : bindings_) {
        if (b.objectType == v[0].objectType && b.instance == v[0].instance)
            return;
    }
    if (bindings_.size() >= MaxBindings) {
        ++droppedBindings_;
        return;
    }
    TBindingRecord b;
    b.objectType = v[0].objectType;
    b.instance = v[0].instance;
    // A missing source network is stored as 0, the network value that send and fits look up after
    // clamping a local dnet.
    b.network = pdu.addresses.snetPresent ? static_cast<std::uint16_t>(pdu.addresses.snet) : 0;
    b.mac = pdu.addresses.sourceMac.substr(0, MaxMacLength);
    // Larger 64-bit values are capped: 2^40 is stored as 4294967295.
    b.maxApdu = static_cast<std::uint32_t>(std::min<std::uint64_t>(*maxApdu, 0xFFFFFFFF));
    b.segmentation = static_cast<std::uint32_t>(std::min<std::uint64_t>(*segmentation, 0xFFFFFFFF));
    b.vendorId = static_cast<std::uint32_t>(std::min<std::uint64_t>(*vendor, 0xFFFFFFFF));
    bindings_.push_back(b);
    // A station that has now answered is removed from the unbound list that send fills.
    std::erase_if(unbound_, [&b](const TDeviceRoute& r) {
        return r.mac == b.mac && r.network == b.network;
    });
    if (OnBindingsUpdated)
        OnBindingsUpdated(*this);
}

void TBACnetDevice::answerWhoIs(const TBACnetPDU& pdu) {
    // A Who-Is with limits asks only the devices in that range. Both limits or none: one
    // limit alone (or anything else) is malformed and not answered.
    if (!pdu.data.empty()) {
        // A Who-Is with limits must carry exactly two items: context tags 0 and 1, each with 1 to
        // 4 octets.
        if (!pdu.values || pdu.values->size() != 2)
            return;
        const ValueItem& low = (*pdu.values)[0];
        const ValueItem& high = (*pdu.values)[1];
        const Octets* l = contentOf(low);
        const Octets* h = contentOf(high);
        if (low.kind != ItemContext || low.tag != 0 || high.kind != ItemContext ||
            high.tag != 1 || !l || !h || l->empty() || h->empty() || l->size() > 4 ||
            h->size() > 4)
            return;
        const std::uint64_t id = static_cast<std::uint64_t>(objectId_);
        // The range is inclusive. With objectId_ 100, limits 50..100 get an I-Am, while 101..200
        // get silence. A low limit above the high one matches nothing.
        if (id < DecodeUnsigned(*l) || id > DecodeUnsigned(*h))
            return;
    }
    SendIAm();
}

// Broadcasts an I-Am to the global network with this device's identifier, the stack's max APDU (a
// negative value is sent as 0), a fixed enumerated 0 and the vendor id. Succeeds only when
// SendRequest returns 0.
bool TBACnetDevice::SendIAm() {
    if (!App)
        return false;
    TBACnetPDU pdu;
    pdu.pduType = PduUnconfirmedRequest;
    pdu.serviceChoice = ServiceIAm;
    pdu.addresses.broadcast = true;
    pdu.addresses.dnet = static_cast<std::int32_t>(GlobalNetwork);
    pdu.addresses.sourceMac = thisAddress_;
    ValueList v(4);
    v[0].tag = TagObjectIdentifier;
    v[0].objectType = DeviceType;
    v[0].instance = static_cast<std::uint32_t>(objectId_);
    v[1].tag = TagUnsigned;
    v[1].value = static_cast<std::uint64_t>(std::max(App->MaxAPDULength(), 0));
    v[2].tag = TagEnumerated;
    v[2].value = std::uint64_t{0};
    v[3].tag = TagUnsigned;
    v[3].value = static_cast<std::uint64_t>(vendorId_);
    pdu.values = v;
    return App->SendRequest(pdu) == 0;
}

// Limits are encoded only when both are given, each capped at MaxInstance. A single limit sends an
// unlimited Who-Is.
bool TBACnetDevice::SendWhoIs(std::optional<std::uint32_t> low, std::optional<std::uint32_t> high) {
    if (!App)
        return false;
    TBACnetPDU pdu;
    pdu.pduType = PduUnconfirmedRequest;
    pdu.serviceChoice = ServiceWhoIs;
    pdu.addresses.broadcast = true;
    pdu.addresses.dnet = static_cast<std::int32_t>(GlobalNetwork);
    pdu.addresses.sourceMac = thisAddress_;
    if (low && high) {
        EncodeUnsigned(pdu.data, ContextClass, 0, std::min<std::uint32_t>(*low, MaxInstance));
        EncodeUnsigned(pdu.data, ContextClass, 1, std::min<std::uint32_t>(*high, MaxInstance));
    }
    return App->SendRequest(pdu) == 0;
}

// A Who-Is sent straight to one station instead of broadcast. It is refused for an empty MAC, and
// the router MAC is cut to MaxRouterMacLength.
bool TBACnetDevice::SendWhoIsTo(const TDeviceRoute& station) {
    if (!App || station.mac.empty())
        return false;
    TBACnetPDU pdu;
    pdu.pduType = PduUnconfirmedRequest;
    pdu.serviceChoice = ServiceWhoIs;
    pdu.addresses.sourceMac = thisAddress_;
    pdu.addresses.destinationMac = station.mac;
    pdu.addresses.dnet = station.network;
    pdu.addresses.routerMac = station.routerMac.substr(0, MaxRouterMacLength);
    return App->SendRequest(pdu) == 0;
}

// Delegates to the network layer; false when there is no application or network layer.
bool TBACnetDevice::SendWhoIsRouter() {
    return App && App->Network() && App->Network()->SendWhoIsRouterToNetwork();
}

// Announces only the low 16 bits of NetworkNumber, the size of a network number in the request.
bool TBACnetDevice::SendIAmRouter() {
    return App && App->Network() &&
           App->Network()->SendIAmRouterToNetwork(
               {static_cast<std::uint16_t>(NetworkNumber & 0xFFFF)});
}

// Our device matches by its own instance, and MaxInstance is also accepted as a wildcard. Answers
// then substitute objectId_ for the instance asked.
bool TBACnetDevice::isOurDevice(std::uint32_t type, std::uint32_t instance) const {
    return type == DeviceType &&
           (instance == static_cast<std::uint32_t>(objectId_) || instance == MaxInstance);
}

// Without a callback the list holds just the Device object. Otherwise OnObjectListRead is asked
// for elements 1, 2, … until it returns type 0 with instance 0, or MaxObjectListWalk entries are
// read.
std::vector<std::pair<std::int64_t, std::int64_t>> TBACnetDevice::objectList() {
    std::vector<std::pair<std::int64_t, std::int64_t>> list;
    if (!OnObjectListRead) {
        // This station's only object is the device itself.
        list.emplace_back(DeviceType, objectId_);
        return list;
    }
    for (std::size_t i = 1; i <= MaxObjectListWalk; ++i) {
        std::int64_t type = 0;
        std::int64_t instance = 0;
        OnObjectListRead(*this, static_cast<int>(i), type, instance);
        log("Multi...ot=" + std::to_string(type) + " oi=" + std::to_string(instance));
        if (type == 0 && instance == 0)
            break;
        list.emplace_back(type, instance);
    }
    return list;
}

// Encodes one property of this device into out as application-tagged data. On false, errorClass
// and errorCode say why and out holds nothing useful. Both answering helpers call it, once per
// property reference.
bool TBACnetDevice::propertyValue(std::uint32_t property, std::optional<std::uint32_t> index,
                                  Octets& out, std::uint8_t& errorClass, std::uint8_t& errorCode) {
    const auto text = [&](const std::string& s) {
        EncodeCharacterString(out, ApplicationClass, 0, s);
    };
    const auto unsignedValue = [&](std::uint64_t v) {
        EncodeUnsigned(out, ApplicationClass, 0, v);
    };
    // An array index is accepted only for the object list; any other property with an index is
    // refused before its value is built.
    if (index && property != PropertyObjectList) {
        errorClass = ClassProperty;
        errorCode = CodePropertyIsNotAnArray;
        return false;
    }
    switch (property) {
    case 10:
        unsignedValue(static_cast<std::uint64_t>(segmentTimeout_));
        break;
    case 11:
        unsignedValue(static_cast<std::uint64_t>(apduTimeout_));
        break;
    case 12:
        text(ApplicationSoftwareVersion);
        break;
    case 28:
        text(Description);
        break;
    case 30:
        // device-address-binding: a list, empty (this station keeps no static bindings).
        break;
    case 44:
        text(FirmwareRevision);
        break;
    case 56:
        EncodeDate(out, ApplicationClass, 0, DateToBACnet(now()));
        break;
    case 57:
        EncodeTime(out, ApplicationClass, 0, TimeToBACnet(now()));
        break;
    case 58:
        text(Location);
        break;
    case 62:
        // The stack's max APDU, reported as 0 when there is no application or it returns a
        // negative value.
        unsignedValue(static_cast<std::uint64_t>(std::max(App ? App->MaxAPDULength() : 0, 0)));
        break;
    case 63:
        unsignedValue(static_cast<std::uint64_t>(maxInfoFrames_));
        break;
    case 64:
        unsignedValue(static_cast<std::uint64_t>(maxMaster_));
        break;
    case 70:
        text(ModelName);
        break;
    case 73:
        unsignedValue(static_cast<std::uint64_t>(retries_));
        break;
    case 75:
        EncodeObjectIdentifier(out, ApplicationClass, 0, DeviceType,
                               static_cast<std::uint32_t>(objectId_));
        break;
    case PropertyObjectList: {
        // Index 0 asks for the element count. The callback is called with index 0 and returns the
        // count in its instance argument. Without a callback the count is 1, and a negative count
        // is sent as 0.
        if (index && *index == 0) {
            std::int64_t count = 0;
            if (OnObjectListRead) {
                std::int64_t type = 0;
                OnObjectListRead(*this, 0, type, count);
                log("GetCount...ot=" + std::to_string(type) + " oi=" + std::to_string(count));
            } else {
                count = 1;
            }
            unsignedValue(static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)));
            break;
        }
        // Index n asks for one element. Without a callback only index 1 exists; index 2 leaves
        // type and instance at 0 and becomes an invalid-array-index error, as do negative values
        // or an encoding failure.
        if (index) {
            std::int64_t type = 0;
            std::int64_t instance = 0;
            if (OnObjectListRead) {
                OnObjectListRead(*this, static_cast<int>(*index), type, instance);
                log("ReadElement " + std::to_string(*index) + "...ot=" + std::to_string(type) +
                    " oi=" + std::to_string(instance));
            } else if (*index == 1) {
                type = DeviceType;
                instance = objectId_;
            }
            if ((type == 0 && instance == 0) || type < 0 || instance < 0 ||
                !EncodeObjectIdentifier(out, ApplicationClass, 0, static_cast<std::uint32_t>(type),
                                        static_cast<std::uint32_t>(instance))) {
                errorClass = ClassProperty;
                errorCode = CodeInvalidArrayIndex;
                return false;
            }
            break;
        }
        // The whole list: entries with a negative type or instance are skipped silently, not
        // reported as errors.
        for (const auto& [type, instance] : objectList()) {
            if (type >= 0 && instance >= 0)
                EncodeObjectIdentifier(out, ApplicationClass, 0, static_cast<std::uint32_t>(type),
                                       static_cast<std::uint32_t>(instance));
        }
        break;
    }
    case 77:
        text(ObjectName);
        break;
    case 79:
        EncodeEnumerated(out, ApplicationClass, 0, DeviceType);
        break;
    case 96:
        // A fixed bit string given as one '0' or '1' character per bit.
        EncodeBitString(out, ApplicationClass, 0, "10000000100000000000000");
        break;
    case 97: {
        // The services this station executes: confirmedEventNotification, readProperty,
        // readPropertyMultiple, unconfirmedEventNotification, who-Is.
        std::string bits(40, '0');
        bits[ServiceConfirmedEventNotification] = '1';
        bits[ServiceReadProperty] = '1';
        bits[ServiceReadPropertyMultiple] = '1';
        bits[29] = '1';
        bits[34] = '1';
        EncodeBitString(out, ApplicationClass, 0, bits);
        break;
    }
    case 98:
        unsignedValue(1);
        break;
    case 107:
        EncodeEnumerated(out, ApplicationClass, 0, 0);
        break;
    case 112:
        EncodeEnumerated(out, ApplicationClass, 0, 0);
        break;
    case 120:
        unsignedValue(static_cast<std::uint64_t>(vendorId_));
        break;
    case 121:
        text(VendorName);
        break;
    case 139:
        unsignedValue(1);
        break;
    case 155:
        unsignedValue(1);
        break;
    case 167:
        unsignedValue(127);
        break;
    case 168:
        // For example, vendor 42 with ProfileName "P" gives "42-P".
        text(std::to_string(vendorId_) + "-" + ProfileName);
        break;
    default:
        errorClass = ClassProperty;
        errorCode = CodeUnknownProperty;
        return false;
    }
    // Every successful read is logged with its encoded value in hex.
    log("ReadOne: " + hexText(out));
    return true;
}

// Sends an Error PDU back to the requester with the request's invoke id and service, through its
// server transaction.
void TBACnetDevice::sendError(const TBACnetPDU& request, std::uint8_t errorClass,
                              std::uint8_t errorCode) {
    TBACnetPDU error;
    MakeReplyAddress(request, error);
    error.pduType = PduError;
    error.invokeId = request.invokeId;
    error.serviceChoice = request.serviceChoice;
    error.errorClass = errorClass;
    error.reason = errorCode;
    log(traceLine("OUT: ", error));
    App->SendResponse(request.transaction, error);
}

// Needs at least two items: a context tag 0 with a 4-octet object identifier and a context tag 1
// property, otherwise the request is rejected. An optional context tag 2 gives the array index;
// any other third item is ignored. The object is checked before the property, so an unknown object
// never reports an unknown property.
void TBACnetDevice::answerReadProperty(const TBACnetPDU& pdu) {
    const ValueList empty;
    const ValueList& v = pdu.values ? *pdu.values : empty;
    const Octets* object = v.size() >= 2 ? contentOf(v[0]) : nullptr;
    const Octets* property = v.size() >= 2 ? contentOf(v[1]) : nullptr;
    if (!object || !property || v[0].kind != ItemContext || v[0].tag != 0 || object->size() != 4 ||
        v[1].kind != ItemContext || v[1].tag != 1) {
        TBACnetPDU reject;
        MakeReplyAddress(pdu, reject);
        reject.pduType = PduReject;
        reject.reason = RejectMissingRequiredParameter;
        App->SendResponse(pdu.transaction, reject);
        return;
    }
    std::uint32_t type = 0;
    std::uint32_t instance = 0;
    DecodeObjectIdentifier(*object, type, instance);
    // The property number is cut to 32 bits.
    const auto prop = static_cast<std::uint32_t>(DecodeUnsigned(*property));
    std::optional<std::uint32_t> index;
    if (v.size() >= 3 && v[2].kind == ItemContext && v[2].tag == 2)
        if (const Octets* c = contentOf(v[2]))
            index = static_cast<std::uint32_t>(DecodeUnsigned(*c));
    if (!isOurDevice(type, instance)) {
        sendError(pdu, ClassObject, CodeUnknownObject);
        return;
    }
    Octets value;
    std::uint8_t errorClass = 0;
    std::uint8_t errorCode = 0;
    if (!propertyValue(prop, index, value, errorClass, errorCode)) {
        sendError(pdu, errorClass, errorCode);
        return;
    }
    TBACnetPDU ack;
    MakeReplyAddress(pdu, ack);
    ack.pduType = PduComplexAck;
    ack.serviceChoice = ServiceReadProperty;
    ack.invokeId = pdu.invokeId;
    // The ack names objectId_, not the instance asked, so a wildcard request learns the real
    // instance.
    EncodeObjectIdentifier(ack.data, ContextClass, 0, DeviceType,
                           static_cast<std::uint32_t>(objectId_));
    EncodeUnsigned(ack.data, ContextClass, 1, prop);
    if (index)
        EncodeUnsigned(ack.data, ContextClass, 2, *index);
    // The value sits between opening and closing tag 3, after the object, the property and the
    // optional index.
    EncodeOpeningTag(ack.data, 3);
    ack.data += value;
    EncodeClosingTag(ack.data, 3);
    log(traceLine("OUT: ", ack));
    App->SendResponse(pdu.transaction, ack);
}

// Parses the flat value list into object accesses. A 4-octet context tag 0 starts an access, which
// must be followed by opening tag 1; then context tag 0 items add properties, and a context tag 1
// item sets the index of the latest property, until closing tag 1. An object identifier not
// followed by opening tag 1 stops parsing, but the accesses already read are still answered.
void TBACnetDevice::answerReadPropertyMultiple(const TBACnetPDU& pdu) {
    struct Ref {
        std::uint32_t property;
        std::optional<std::uint32_t> index;
    };
    struct ReadAccess {
        std::uint32_t type = 0;
        std::uint32_t instance = 0;
        std::vector<Ref> refs;
    };
    std::vector<ReadAccess> accesses;
    const ValueList empty;
    const ValueList& v = pdu.values ? *pdu.values : empty;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const ValueItem& item = v[i];
        const Octets* c = contentOf(item);
        if (item.kind == ItemContext && item.tag == 0 && c && c->size() == 4) {
            ReadAccess access;
            DecodeObjectIdentifier(*c, access.type, access.instance);
            if (i + 1 >= v.size() || v[i + 1].kind != ItemOpening || v[i + 1].tag != 1)
                break;
            for (i += 2; i < v.size(); ++i) {
                const ValueItem& r = v[i];
                if (r.kind == ItemClosing && r.tag == 1)
                    break;
                const Octets* rc = contentOf(r);
                if (r.kind == ItemContext && r.tag == 0 && rc)
                    access.refs.push_back({static_cast<std::uint32_t>(DecodeUnsigned(*rc)), {}});
                else if (r.kind == ItemContext && r.tag == 1 && rc && !access.refs.empty())
                    access.refs.back().index = static_cast<std::uint32_t>(DecodeUnsigned(*rc));
            }
            // An access is kept even when its closing tag is missing and the inner loop ran to the
            // end.
            accesses.push_back(std::move(access));
        }
    }
    // Only a request with no usable access is rejected; partial nonsense elsewhere is skipped.
    if (accesses.empty()) {
        TBACnetPDU reject;
        MakeReplyAddress(pdu, reject);
        reject.pduType = PduReject;
        reject.reason = RejectMissingRequiredParameter;
        App->SendResponse(pdu.transaction, reject);
        return;
    }
    Octets data;
    // Each failed property carries its error class and code inside tags 5, where a success would
    // carry its value inside tags 4.
    const auto putError = [&](std::uint8_t errorClass, std::uint8_t errorCode) {
        EncodeOpeningTag(data, 5);
        EncodeEnumerated(data, ApplicationClass, 0, errorClass);
        EncodeEnumerated(data, ApplicationClass, 0, errorCode);
        EncodeClosingTag(data, 5);
    };
    for (const ReadAccess& access : accesses) {
        // For an unknown object, every reference gets an unknown-object error. An access with no
        // references yields an empty result list.
        const bool ours = isOurDevice(access.type, access.instance);
        EncodeObjectIdentifier(data, ContextClass, 0, access.type,
                               ours ? static_cast<std::uint32_t>(objectId_) : access.instance);
        EncodeOpeningTag(data, 1);
        for (const Ref& ref : access.refs) {
            if (!ours) {
                EncodeUnsigned(data, ContextClass, 2, ref.property);
                putError(ClassObject, CodeUnknownObject);
                continue;
            }
            std::vector<Ref> expanded;
            // PropertyAll expands to the whole property list without indexes, so an index given
            // with it is dropped, and each listed property gets its own result.
            if (ref.property == PropertyAll)
                for (std::uint32_t p : DevicePropertyList())
                    expanded.push_back({p, {}});
            else
                expanded.push_back(ref);
            for (const Ref& one : expanded) {
                EncodeUnsigned(data, ContextClass, 2, one.property);
                if (one.index)
                    EncodeUnsigned(data, ContextClass, 3, *one.index);
                Octets value;
                std::uint8_t errorClass = 0;
                std::uint8_t errorCode = 0;
                if (propertyValue(one.property, one.index, value, errorClass, errorCode)) {
                    EncodeOpeningTag(data, 4);
                    data += value;
                    EncodeClosingTag(data, 4);
                } else {
                    putError(errorClass, errorCode);
                }
            }
        }
        EncodeClosingTag(data, 1);
    }
    log("ReadMultiple: " + hexText(data));
    TBACnetPDU ack;
    MakeReplyAddress(pdu, ack);
    ack.pduType = PduComplexAck;
    ack.serviceChoice = ServiceReadPropertyMultiple;
    ack.invokeId = pdu.invokeId;
    ack.data = std::move(data);
    log(traceLine("OUT: ", ack));
    App->SendResponse(pdu.transaction, ack);
}

// Returns the first free index, or -1 when all are in use. The size of pending_ caps how many
// requests may await answers at once.
int TBACnetDevice::freeSlot() const {
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i] == SlotFree)
            return static_cast<int>(i);
    }
    return -1;
}

// Addresses a confirmed request to the point's device and accepts a segmented response. The
// device's maxApdu from its binding is used only when it lies within 50..65535; otherwise the PDU
// keeps its default. Returns true in every case.
bool TBACnetDevice::prepare(const ObjectAddress& a, TBACnetPDU& pdu) const {
    pdu.pduType = PduConfirmedRequest;
    pdu.segmentedResponseAccepted = true;
    pdu.addresses.sourceMac = thisAddress_;
    pdu.addresses.destinationMac = a.mac;
    pdu.addresses.dnet = a.network;
    pdu.addresses.routerMac = a.routerMac.substr(0, MaxRouterMacLength);
    if (const TBindingRecord* b = FindBinding(a.mac, a.network)) {
        if (b->maxApdu >= 50 && b->maxApdu <= 0xFFFF)
            pdu.maxApdu = static_cast<std::uint16_t>(b->maxApdu);
    }
    return true;
}

// On a bad address string, why is set to InvalidPointAddressText and pdu is left untouched.
bool TBACnetDevice::prepare(const std::string& address, ObjectAddress& a, TBACnetPDU& pdu,
                            std::string& why) const {
    if (!ParseObjectAddress(address, a)) {
        why = InvalidPointAddressText;
        return false;
    }
    return prepare(a, pdu);
}

// Reads items[0] as the point address and items[1] as the property. When the property fails to
// parse, pdu has already been addressed but nullopt is returned with the reason in why.
std::optional<std::uint32_t> TBACnetDevice::target(const std::vector<std::string>& items,
                                                   ObjectAddress& a, TBACnetPDU& pdu,
                                                   std::string& why) const {
    if (items.size() < 2) {
        why = "A request needs a point address and a property.";
        return std::nullopt;
    }
    if (!prepare(items[0], a, pdu, why))
        return std::nullopt;
    const auto property = parseProperty(items[1]);
    if (!property)
        why = QuotedHostText(items[1]) + " is not a property identifier (0..4194303).";
    return property;
}

// Writes the common head of write and read-range requests: service, object identifier (context 0)
// and property (context 1), appended to pdu.data. Fails only when the object identifier cannot be
// encoded.
bool TBACnetDevice::beginPropertyRequest(const ObjectAddress& a, std::uint32_t property,
                                         decltype(TBACnetPDU::serviceChoice) service,
                                         TBACnetPDU& pdu) const {
    pdu.serviceChoice = service;
    if (!EncodeObjectIdentifier(pdu.data, ContextClass, 0, static_cast<std::uint32_t>(a.objectType),
                                static_cast<std::uint32_t>(a.instance)))
        return false;
    EncodeUnsigned(pdu.data, ContextClass, 1, property);
    return true;
}

bool TBACnetDevice::fits(const TBACnetPDU& pdu, std::string& why, bool* segmentsRefused) const {
    if (segmentsRefused)
        *segmentsRefused = false;
    if (!App) {
        why = "The BACnet stack is not connected.";
        return false;
    }
    // Values are encoded here only to measure their length; the PDU itself is not changed.
    std::size_t length = pdu.data.size();
    if (pdu.values) {
        Octets data;
        EncodeValueList(*pdu.values, data);
        length = data.size();
    }
    // What one APDU to this device holds: the link's and the device's maximum.
    std::size_t limit = static_cast<std::size_t>(std::max(App->MaxAPDULength(), 0));
    const TBindingRecord* b =
        FindBinding(pdu.addresses.destinationMac,
                    static_cast<std::uint16_t>(std::clamp(pdu.addresses.dnet, 0, 0xFFFF)));
    if (b && b->maxApdu >= MinimumApdu)
        limit = std::min<std::size_t>(limit, b->maxApdu);
    // Example: a stack maximum of 1476 with a bound device of 480 gives 480; a device reporting 20
    // is ignored and 1476 stays.
    limit = std::max(limit, MinimumApdu);
    constexpr std::size_t RequestHeader = 4;
    constexpr std::size_t SegmentHeader = 6;
    // One unsegmented APDU takes a 4-octet header. With limit 480, a 476-octet body fits and a
    // 477-octet one does not.
    if (length + RequestHeader <= limit)
        return true;
    // Longer requests go in segments, and only to a device whose I-Am says it takes segmented
    // requests (segmentation both or receive), in at most MaxRequestSegments of them.
    const bool takesSegments = !b || b->segmentation == 0 || b->segmentation == 2;
    // With limit 480, each segment carries 474 octets, so the capacity is MaxRequestSegments ×
    // 474. A device refusing segments gets limit - 4, which the check above has already failed.
    const std::size_t most =
        takesSegments ? MaxRequestSegments * (limit - SegmentHeader) : limit - RequestHeader;
    if (length <= most)
        return true;
    // segmentsRefused is set only when the request is too long because the device refuses
    // segments.
    if (segmentsRefused)
        *segmentsRefused = !takesSegments;
    why = "The request is too long for the device: " + std::to_string(length) +
          " octets, at most " + std::to_string(most) + ".";
    return false;
}

// Checks run in order: stack, free slot, size, then sending. A slot is taken only after
// SendRequest returns an id, so a failed send leaves pending_ unchanged. Returns the id or -1 with
// refusal_ set.
int TBACnetDevice::send(TBACnetPDU& pdu) {
    if (!App) {
        refusal_ = "The BACnet stack is not connected.";
        return -1;
    }
    const int slot = freeSlot();
    if (slot < 0) {
        refusal_ = "Too many requests are waiting for an answer.";
        return -1;
    }
    bool segmentsRefused = false;
    if (!fits(pdu, refusal_, &segmentsRefused)) {
        // A device that refuses segments is recorded as a segmentation abort, as though it had
        // answered that way.
        if (segmentsRefused)
            RecordLastError(LastAnswer::Abort, AbortSegmentationNotSupported);
        log("Request not sent: " + refusal_);
        return -1;
    }
    const int id = App->SendRequest(pdu);
    if (id < 0) {
        refusal_ = "The request could not be sent.";
        return -1;
    }
    pending_[static_cast<std::size_t>(slot)] = id;
    // The caller's PDU carries the invoke id afterwards.
    pdu.invokeId = static_cast<std::uint8_t>(id);
    log(traceLine("OUT: ", pdu));
    // A station we ask that never answered Who-Is is remembered, so that it can be asked again.
    const auto network = static_cast<std::uint16_t>(std::clamp(pdu.addresses.dnet, 0, 0xFFFF));
    const Octets& mac = pdu.addresses.destinationMac;
    // A station is remembered once, only while it has no binding, and at most MaxBindings of them.
    if (!FindBinding(mac, network) && unbound_.size() < MaxBindings &&
        std::none_of(unbound_.begin(), unbound_.end(), [&](const TDeviceRoute& r) {
            return r.mac == mac && r.network == network;
        }))
        unbound_.push_back({network, mac, pdu.addresses.routerMac});
    return id;
}

// With one or two properties it builds a ReadProperty, where a second number goes in as context
// tag 2, the array index: {"addr", "76", "3"} reads element 3 of property 76. Three or more
// properties build a ReadPropertyMultiple for the same object.
bool TBACnetDevice::buildReadProperties(const std::vector<std::string>& items, TBACnetPDU& pdu,
                                        std::string& why) const {
    ObjectAddress a;
    if (items.size() < 2) {
        why = "A request needs a point address and a property.";
        return false;
    }
    if (!prepare(items[0], a, pdu, why))
        return false;
    std::vector<std::uint32_t> properties;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const auto p = parseProperty(items[i]);
        if (!p) {
            why = QuotedHostText(items[i]) + " is not a property identifier (0..4194303).";
            return false;
        }
        properties.push_back(*p);
    }
    const auto type = static_cast<std::uint32_t>(a.objectType);
    const auto instance = static_cast<std::uint32_t>(a.instance);
    if (properties.size() <= 2) {
        pdu.serviceChoice = ServiceReadProperty;
        if (!EncodeObjectIdentifier(pdu.data, ContextClass, 0, type, instance)) {
            why = InvalidPointAddressText;
            return false;
        }
        EncodeUnsigned(pdu.data, ContextClass, 1, properties[0]);
        if (properties.size() == 2)
            EncodeUnsigned(pdu.data, ContextClass, 2, properties[1]);
    } else {
        pdu.serviceChoice = ServiceReadPropertyMultiple;
        if (!EncodeReadPropertyMultiple({{type, instance, properties}}, pdu.data)) {
            why = InvalidPointAddressText;
            return false;
        }
    }
    return true;
}

// refusal_ is cleared first so a failure never shows an older reason. Returns the invoke id or -1.
int TBACnetDevice::ReadProperties(const std::vector<std::string>& items) {
    refusal_.clear();
    TBACnetPDU pdu;
    if (!buildReadProperties(items, pdu, refusal_))
        return -1;
    return send(pdu);
}

// A dry run of ReadProperties: builds and size-checks the request without sending or taking a
// slot. Returns an empty string when it would be sent.
std::string TBACnetDevice::ReadPropertiesProblem(const std::vector<std::string>& items) const {
    std::string why;
    TBACnetPDU pdu;
    if (buildReadProperties(items, pdu, why))
        fits(pdu, why);
    return why;
}

// All points must be on one device (same MAC and network). Consecutive points of the same object
// share one access; a point without a property reads present-value. Points A:85, A:81, B give two
// accesses, but A, B, A gives three.
int TBACnetDevice::ReadPoints(const std::vector<ObjectAddress>& points) {
    refusal_.clear();
    if (points.empty()) {
        refusal_ = "No point to read.";
        return -1;
    }
    std::vector<ReadAccessRequest> requests;
    for (const ObjectAddress& p : points) {
        if (p.mac != points[0].mac || p.network != points[0].network) {
            refusal_ = "The points are not on one device.";
            return -1;
        }
        const auto type = static_cast<std::uint32_t>(p.objectType);
        const auto instance = static_cast<std::uint32_t>(p.instance);
        const auto property =
            p.property >= 0 ? static_cast<std::uint32_t>(p.property) : PropertyPresentValue;
        if (requests.empty() || requests.back().objectType != type ||
            requests.back().instance != instance)
            requests.push_back({type, instance, {}});
        requests.back().properties.push_back(property);
    }
    TBACnetPDU pdu;
    prepare(points[0], pdu);
    pdu.serviceChoice = ServiceReadPropertyMultiple;
    if (!EncodeReadPropertyMultiple(requests, pdu.data)) {
        refusal_ = InvalidPointAddressText;
        return -1;
    }
    return send(pdu);
}

// Takes three or four items: address, property, value and an optional priority. The value type
// comes from out-of-service (boolean), else from the object type when the address names no
// property, else from the data type in the address. Object types 3 to 5 take an enumerated value
// limited to two states.
bool TBACnetDevice::buildWriteProperty(const std::vector<std::string>& items, TBACnetPDU& pdu,
                                       std::string& why) const {
    if (items.size() < 3 || items.size() > 4) {
        why = "A write needs a point address, a property and a value.";
        return false;
    }
    ObjectAddress a;
    const auto property = target(items, a, pdu, why);
    if (!property)
        return false;
    int tag = -1;
    bool binary = false;
    if (*property == PropertyOutOfService) {
        tag = TagBoolean;
    } else if (a.property < 0) {
        switch (a.objectType) {
        case 0:
        case 1:
        case 2:
            tag = TagReal;
            break;
        case 3:
        case 4:
        case 5:
            tag = TagEnumerated;
            binary = true;
            break;
        case 13:
        case 14:
        case 19:
            tag = TagUnsigned;
            break;
        default:
            why = "The point's object type gives no value type: name it in the address (for "
                  "example :85.4).";
            return false;
        }
    } else if (a.dataType >= 0 && a.dataType <= static_cast<int>(TagObjectIdentifier)) {
        tag = a.dataType;
    } else {
        why = "The point's address names no value type after its property (for example :85.4).";
        return false;
    }
    Octets value;
    // The binary check below runs before the general failure check, so a binary point gets the
    // binary-state message even when the text failed to encode.
    const bool encoded = EncodeValueText(items[2], tag, value, why);
    // A binary object's present value is inactive (0) or active (1).
    if (binary && (!encoded || (value != Octets("\x91\x00", 2) && value != Octets("\x91\x01", 2)))) {
        why = "The value " + QuotedHostText(items[2]) +
              " is not a binary state (0, 1, TRUE, FALSE, ON, OFF).";
        return false;
    }
    if (!encoded)
        return false;
    if (!beginPropertyRequest(a, *property, ServiceWriteProperty, pdu)) {
        why = InvalidPointAddressText;
        return false;
    }
    EncodeOpeningTag(pdu.data, 3);
    pdu.data += value;
    EncodeClosingTag(pdu.data, 3);
    if (items.size() == 4) {
        const auto priority = parseProperty(items[3]);
        // The priority is parsed like a property number and must be 1..16, so "0" or "17" are
        // refused. It is appended as context tag 4 after the value.
        if (!priority || *priority < 1 || *priority > 16) {
            why = "The priority " + QuotedHostText(items[3]) + " is not 1..16.";
            return false;
        }
        EncodeUnsigned(pdu.data, ContextClass, 4, *priority);
    }
    return true;
}

int TBACnetDevice::WriteProperty(const std::vector<std::string>& items) {
    refusal_.clear();
    TBACnetPDU pdu;
    if (!buildWriteProperty(items, pdu, refusal_))
        return -1;
    return send(pdu);
}

std::string TBACnetDevice::WritePropertyProblem(const std::vector<std::string>& items) const {
    std::string why;
    TBACnetPDU pdu;
    if (buildWriteProperty(items, pdu, why))
        fits(pdu, why);
    return why;
}

// Like buildWriteProperty, but the value octets are used as given without checking, and no
// priority can be added.
bool TBACnetDevice::buildWritePropertyRaw(const std::vector<std::string>& items,
                                          const Octets& value, TBACnetPDU& pdu,
                                          std::string& why) const {
    ObjectAddress a;
    const auto property = target(items, a, pdu, why);
    if (!property)
        return false;
    if (!beginPropertyRequest(a, *property, ServiceWriteProperty, pdu)) {
        why = InvalidPointAddressText;
        return false;
    }
    // The given octets are the value; the property-value brackets make the request whole.
    EncodeOpeningTag(pdu.data, 3);
    pdu.data += value;
    EncodeClosingTag(pdu.data, 3);
    return true;
}

int TBACnetDevice::WritePropertyRaw(const std::vector<std::string>& items, const Octets& value) {
    refusal_.clear();
    TBACnetPDU pdu;
    if (!buildWritePropertyRaw(items, value, pdu, refusal_))
        return -1;
    return send(pdu);
}

std::string TBACnetDevice::WritePropertyRawProblem(const std::vector<std::string>& items,
                                                   const Octets& value) const {
    std::string why;
    TBACnetPDU pdu;
    if (buildWritePropertyRaw(items, value, pdu, why))
        fits(pdu, why);
    return why;
}

// The range octets are appended as given after the object and property, then the request goes
// through send like any other.
int TBACnetDevice::ReadRange(const std::vector<std::string>& items, const Octets& range) {
    refusal_.clear();
    ObjectAddress a;
    TBACnetPDU pdu;
    const auto property = target(items, a, pdu, refusal_);
    if (!property)
        return -1;
    if (!beginPropertyRequest(a, *property, ServiceReadRange, pdu)) {
        refusal_ = InvalidPointAddressText;
        return -1;
    }
    pdu.data += range;
    return send(pdu);
}

// Sends a caller-built PDU through the same slot, size and tracing path. Only an empty source MAC
// is filled in; addressing and service stay as supplied.
int TBACnetDevice::SendPrebuiltPDU(const TBACnetPDU& prebuilt) {
    refusal_.clear();
    TBACnetPDU pdu = prebuilt;
    if (pdu.addresses.sourceMac.empty())
        pdu.addresses.sourceMac = thisAddress_;
    return send(pdu);
}

// ack is taken by value, so the object identifier is filled in without touching the caller's copy.
bool TBACnetDevice::buildAcknowledgeAlarm(const std::string& eventObject,
                                          AlarmAcknowledgement ack, TBACnetPDU& pdu,
                                          std::string& why) const {
    ObjectAddress a;
    if (!prepare(eventObject, a, pdu, why))
        return false;
    ack.objectType = static_cast<std::uint32_t>(a.objectType);
    ack.instance = static_cast<std::uint32_t>(a.instance);
    pdu.serviceChoice = ServiceAcknowledgeAlarm;
    if (!EncodeAcknowledgeAlarm(ack, pdu.data)) {
        why = InvalidPointAddressText;
        return false;
    }
    return true;
}

int TBACnetDevice::AcknowledgeAlarm(const std::string& eventObject, AlarmAcknowledgement ack) {
    refusal_.clear();
    TBACnetPDU pdu;
    if (!buildAcknowledgeAlarm(eventObject, std::move(ack), pdu, refusal_))
        return -1;
    return send(pdu);
}

std::string TBACnetDevice::AcknowledgeAlarmProblem(const std::string& eventObject,
                                                   const AlarmAcknowledgement& ack) const {
    std::string why;
    TBACnetPDU pdu;
    if (buildAcknowledgeAlarm(eventObject, ack, pdu, why))
        fits(pdu, why);
    return why;
}

// Blocks until the request with this invoke id ends. A pointer to the local result is registered
// in waiters_, and events are pumped until answer or onTimeout changes its type, or the
// single-shot deadline fires. A negative id (a failed send) returns a default answer at once
// without recording any error.
TSyncAnswer TBACnetDevice::wait(int invokeId) {
    TSyncAnswer result;
    lastSyncUnanswered_ = false;
    if (invokeId < 0)
        return result;
    result.type = AnswerPending;
    waiters_[invokeId] = &result;
    bool expired = false;
    Timer deadline([&expired] { expired = true; });
    deadline.setSingleShot(true);
    deadline.start(SyncDeadlineMs());
    while (result.type == AnswerPending && !expired)
        Clock::instance().waitForEvents();
    // The waiter is removed before returning, so a later answer cannot write into this stack
    // frame.
    waiters_.erase(invokeId);
    if (result.type == AnswerPending) {
        // Nothing ended the transaction in time: the slot is given back and a late answer
        // finds no request.
        auto slot = std::find(pending_.begin(), pending_.end(), invokeId);
        if (slot != pending_.end())
            *slot = SlotFree;
        result.type = PduError;
        result.error = LastAnswer::Error;
        result.errorFirst = 0;
        result.errorSecond = 0;
        result.unanswered = true;
    }
    lastSyncUnanswered_ = result.unanswered;
    // The caller reads the text of its own request's end.
    RecordLastError(result.error, result.errorFirst, result.errorSecond);
    return result;
}

// Each wrapper passes the send result straight to wait, so a refused request returns wait's
// default answer, with refusal_ holding the reason.
TSyncAnswer TBACnetDevice::SyncReadProperties(const std::vector<std::string>& items) {
    return wait(ReadProperties(items));
}
TSyncAnswer TBACnetDevice::SyncReadPoints(const std::vector<ObjectAddress>& points) {
    return wait(ReadPoints(points));
}
int TBACnetDevice::SyncWriteProperty(const std::vector<std::string>& items) {
    return wait(WriteProperty(items)).type;
}
int TBACnetDevice::SyncWritePropertyRaw(const std::vector<std::string>& items,
                                        const Octets& value) {
    // Unlike the other wrappers, a refused raw write is reported as PduError rather than wait's
    // default type.
    const int id = WritePropertyRaw(items, value);
    return id < 0 ? PduError : wait(id).type;
}
TSyncAnswer TBACnetDevice::SyncReadRange(const std::vector<std::string>& items,
                                         const Octets& range) {
    return wait(ReadRange(items, range));
}
int TBACnetDevice::SyncSendPrebuiltPDU(const TBACnetPDU& pdu) {
    return wait(SendPrebuiltPDU(pdu)).type;
}
int TBACnetDevice::SyncAcknowledgeAlarm(const std::string& eventObject,
                                        const AlarmAcknowledgement& ack) {
    return wait(AcknowledgeAlarm(eventObject, ack)).type;
}

} // namespace vnt::bacnet
