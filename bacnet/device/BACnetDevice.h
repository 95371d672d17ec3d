#pragma once

#include "BACnetApplication.h"
#include "BACnetNames.h"
#include "BACnetObjectAddress.h"
#include "BACnetServices.h"
#include "BACnetTypes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vnt::bacnet {

// A device that answered Who-Is.
struct TBindingRecord {
    std::uint32_t objectType = 8;
    std::uint32_t instance = 0;
    std::uint16_t network = 0; // SNET of the I-Am, 0 = local
    Octets mac;
    std::uint32_t maxApdu = 0;
    std::uint32_t segmentation = 0;
    std::uint32_t vendorId = 0;
};

// A station our requests went to: its network (0 = local), MAC and the router to reach it.
struct TDeviceRoute {
    std::uint16_t network = 0;
    Octets mac;
    Octets routerMac;
};

// The answer a synchronous call waited for. `type` is the answer's PDU type (2 SimpleACK,
// 3 ComplexACK, 5 Error, 6 Reject, 7 Abort) or -1 when nothing was sent.
struct TSyncAnswer {
    int type = -1;
    std::optional<ValueList> values;
    Octets data;
    // The Error, Reject or Abort that ended this request (class / reason, code). When the wait
    // ends it is recorded again as the last error, whatever traffic came in meanwhile.
    LastAnswer error = LastAnswer::None;
    std::int64_t errorFirst = 0;
    std::int64_t errorSecond = 0;
    // Nothing answered: the retries ran out, or the wait ended, without any answer.
    bool unanswered = false;
};

// The top of the stack and this station's BACnet Device object. As a server it answers
// Who-Is with I-Am and ReadProperty / ReadPropertyMultiple of its own properties; as a client
// it keeps the devices found (bindings), builds the requests the site window needs, keeps the
// invoke IDs of the requests in flight (32 slots) and hands answers, aborts and event
// notifications up, by callback or to a caller that waits. Owned by the site window (or the
// command-line tool); it drives the application layer it is given and does not own it.
class TBACnetDevice {
public:
    static constexpr std::size_t PendingSlots = 32;
    static constexpr std::size_t MaxBindings = 1024;
    // The most segments one request of ours is cut into (the largest count a max-segments code
    // names); a longer request is refused before anything is sent.
    static constexpr std::size_t MaxRequestSegments = 64;

    explicit TBACnetDevice(TBACnetApplication* app = nullptr);
    ~TBACnetDevice();
    TBACnetDevice(const TBACnetDevice&) = delete;
    TBACnetDevice& operator=(const TBACnetDevice&) = delete;

    TBACnetApplication* App = nullptr;

    // Properties (setters apply the ranges of the Device object).
    int APDUTimeout() const { return apduTimeout_; }
    void SetAPDUTimeout(int ms) { apduTimeout_ = std::max(ms, 100); }
    int NumberOfAPDURetries() const { return retries_; }
    void SetNumberOfAPDURetries(int n) { retries_ = std::max(n, 0); }
    int APDUSegmentTimeout() const { return segmentTimeout_; }
    void SetAPDUSegmentTimeout(int ms) { segmentTimeout_ = std::max(ms, 100); }
    int ObjectIdentifier() const { return objectId_; }
    void SetObjectIdentifier(std::int64_t id);
    int VendorIdentifier() const { return vendorId_; }
    void SetVendorIdentifier(std::int64_t id);
    int MaxMaster() const { return maxMaster_; }
    void SetMaxMaster(int n) { maxMaster_ = std::clamp(n, 1, 127); }
    int MaxInfoFrames() const { return maxInfoFrames_; }
    void SetMaxInfoFrames(int n) { maxInfoFrames_ = std::clamp(n, 1, 127); }
    std::string ObjectName, VendorName, ModelName, ApplicationSoftwareVersion, Location,
        Description, FirmwareRevision, ProfileName;
    // The network number given to the network layer at connect.
    std::uint32_t NetworkNumber = 0;
    // Connect announces this station (I-Am) and looks for devices (Who-Is). A tool that
    // only asks one device turns this off.
    bool AnnounceOnConnect = true;

    // Events.
    std::function<void(TBACnetDevice&, int invokeId, int response,
                       const std::optional<ValueList>& data)>
        OnResponseReceived;
    std::function<void(TBACnetDevice&)> OnBindingsUpdated;
    // An event notification, unconfirmed or confirmed (the confirmed one is acknowledged with a
    // SimpleACK before it is handed up); the PDU's type tells them apart.
    std::function<void(TBACnetDevice&, const TBACnetPDU&)> OnNotificationReceived;
    // Object list of this device: index 0 asks for the count (answered in `instance`), index
    // n for the n-th object; type and instance 0 end the list.
    std::function<void(TBACnetDevice&, int arrayIndex, std::int64_t& objectType,
                       std::int64_t& instance)>
        OnObjectListRead;
    std::function<void(TBACnetDevice&, const std::string& text, int level)> OnLog;

    bool Connect(bool on);
    const Octets& ThisAddress() const { return thisAddress_; }
    const std::vector<TBindingRecord>& Bindings() const { return bindings_; }
    std::uint64_t DroppedBindings() const { return droppedBindings_; }
    const TBindingRecord* FindBinding(const Octets& mac, std::uint16_t network) const;

    bool SendIAm();
    bool SendWhoIs(std::optional<std::uint32_t> low = std::nullopt,
                   std::optional<std::uint32_t> high = std::nullopt);
    // Who-Is to one station, without a range: a device whose I-Am was lost answers again.
    bool SendWhoIsTo(const TDeviceRoute& station);
    // The stations our confirmed requests went to that have no binding (no I-Am seen from
    // them), in the order first asked; at most MaxBindings. Emptied at connect; a station
    // leaves it when its I-Am arrives.
    const std::vector<TDeviceRoute>& UnboundDestinations() const { return unbound_; }
    bool SendWhoIsRouter();
    bool SendIAmRouter();

    // Request builders: item 0 is a point address. → invoke ID, or -1 when nothing was sent.
    int ReadProperties(const std::vector<std::string>& items);
    // One ReadPropertyMultiple for several points of one device (their ":" property, 85
    // when absent).
    int ReadPoints(const std::vector<ObjectAddress>& points);
    // [address, property, value [, priority 1..16]].
    int WriteProperty(const std::vector<std::string>& items);
    // [address, property]; the value octets are wrapped in the property-value brackets.
    int WritePropertyRaw(const std::vector<std::string>& items, const Octets& value);
    // [address, property]; the range octets as they are.
    int ReadRange(const std::vector<std::string>& items, const Octets& range);
    int SendPrebuiltPDU(const TBACnetPDU& pdu);
    // AcknowledgeAlarm to the device of `eventObject` (its object names the event object).
    int AcknowledgeAlarm(const std::string& eventObject, AlarmAcknowledgement ack);

    // Why the last request builder sent nothing (a text for the host: the address, a property,
    // the value text, the request's length, no free slot); empty when it sent its request.
    const std::string& RefusalText() const { return refusal_; }
    // Why these requests would be refused before anything is sent (the texts of RefusalText,
    // the pending slots aside); empty when they would go out. Nothing is sent, so a command
    // of several requests can check them all first.
    std::string ReadPropertiesProblem(const std::vector<std::string>& items) const;
    std::string WritePropertyProblem(const std::vector<std::string>& items) const;
    std::string WritePropertyRawProblem(const std::vector<std::string>& items,
                                        const Octets& value) const;
    std::string AcknowledgeAlarmProblem(const std::string& eventObject,
                                        const AlarmAcknowledgement& ack) const;

    // Synchronous forms: they handle events until the answer, an abort or the deadline (the
    // application layer's retries plus a margin) ends the wait.
    TSyncAnswer SyncReadProperties(const std::vector<std::string>& items);
    TSyncAnswer SyncReadPoints(const std::vector<ObjectAddress>& points);
    int SyncWriteProperty(const std::vector<std::string>& items);
    int SyncWritePropertyRaw(const std::vector<std::string>& items, const Octets& value);
    TSyncAnswer SyncReadRange(const std::vector<std::string>& items, const Octets& range);
    int SyncSendPrebuiltPDU(const TBACnetPDU& pdu);
    int SyncAcknowledgeAlarm(const std::string& eventObject, const AlarmAcknowledgement& ack);
    // Whether the last synchronous call ended because nothing answered it.
    bool LastSyncUnanswered() const { return lastSyncUnanswered_; }

    // What OnResponseReceived is handing up, besides its type: the class and code of an Error,
    // the reason of a Reject or an Abort (second 0); (-1, -1) for an acknowledgement and for a
    // request that ran out of retries without an answer.
    std::pair<std::int64_t, std::int64_t> ResponseReason() const { return responseReason_; }

    std::size_t PendingCount() const;
    // The longest a synchronous call waits, in ms.
    int SyncDeadlineMs() const;

    // The application layer's delivery path (public for tests).
    void Receive(const TBACnetPDU& pdu);

private:
    void log(const std::string& text);
    std::string traceLine(const char* direction, const TBACnetPDU& pdu) const;
    // Request building: false with the reason in `why`; nothing is sent.
    bool prepare(const std::string& address, ObjectAddress& a, TBACnetPDU& pdu,
                 std::string& why) const;
    bool prepare(const ObjectAddress& a, TBACnetPDU& pdu) const;
    // The object (items[0]) and property (items[1]) a request is about, with the PDU addressed;
    // nothing when either is bad.
    std::optional<std::uint32_t> target(const std::vector<std::string>& items, ObjectAddress& a,
                                        TBACnetPDU& pdu, std::string& why) const;
    bool buildReadProperties(const std::vector<std::string>& items, TBACnetPDU& pdu,
                             std::string& why) const;
    bool buildWriteProperty(const std::vector<std::string>& items, TBACnetPDU& pdu,
                            std::string& why) const;
    bool buildWritePropertyRaw(const std::vector<std::string>& items, const Octets& value,
                               TBACnetPDU& pdu, std::string& why) const;
    bool buildAcknowledgeAlarm(const std::string& eventObject, AlarmAcknowledgement ack,
                               TBACnetPDU& pdu, std::string& why) const;
    // The request can go to its device: in one APDU, or in at most MaxRequestSegments segments
    // to a device that takes segmented requests. `segmentsRefused`: it failed only because the
    // device takes no segmented requests.
    bool fits(const TBACnetPDU& pdu, std::string& why, bool* segmentsRefused = nullptr) const;
    int send(TBACnetPDU& pdu);
    // Service choice, then the object (context 0) and the property (context 1) of the request.
    bool beginPropertyRequest(const ObjectAddress& a, std::uint32_t property,
                              decltype(TBACnetPDU::serviceChoice) service, TBACnetPDU& pdu) const;
    int freeSlot() const;
    void answer(const TBACnetPDU& pdu);
    void onTimeout(int invokeId, bool serverSide);
    TSyncAnswer wait(int invokeId);
    void updateBindings(const TBACnetPDU& pdu);
    void answerWhoIs(const TBACnetPDU& pdu);
    void answerReadProperty(const TBACnetPDU& pdu);
    void answerReadPropertyMultiple(const TBACnetPDU& pdu);
    void takeConfirmedNotification(const TBACnetPDU& pdu);
    void sendError(const TBACnetPDU& request, std::uint8_t errorClass, std::uint8_t errorCode);
    bool isOurDevice(std::uint32_t type, std::uint32_t instance) const;
    // The value of one of our properties; false with the error class and code otherwise.
    bool propertyValue(std::uint32_t property, std::optional<std::uint32_t> index, Octets& out,
                       std::uint8_t& errorClass, std::uint8_t& errorCode);
    std::vector<std::pair<std::int64_t, std::int64_t>> objectList();

    int apduTimeout_ = 3000;
    int retries_ = 3;
    int segmentTimeout_ = 2000;
    int objectId_ = 1;
    int vendorId_ = 1;
    int maxMaster_ = 127;
    int maxInfoFrames_ = 1;
    Octets thisAddress_;
    std::vector<TBindingRecord> bindings_;
    std::uint64_t droppedBindings_ = 0;
    std::array<int, PendingSlots> pending_{};
    std::map<int, TSyncAnswer*> waiters_;
    std::string refusal_;
    bool lastSyncUnanswered_ = false;
    std::pair<std::int64_t, std::int64_t> responseReason_{-1, -1};
    std::vector<TDeviceRoute> unbound_;
};

// Device properties this station serves, in numeric order.
const std::vector<std::uint32_t>& DevicePropertyList();

} // namespace vnt::bacnet
