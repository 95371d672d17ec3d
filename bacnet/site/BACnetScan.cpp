// The BACnet window's poller: the host's points kept fresh without a host asking. A cycle reads
// every point once. The points are grouped by device; a device is asked one request at a time,
// its points in list order, several devices at once. A device that takes ReadPropertyMultiple
// gets as many of its points in one request as fit its APDU; one that refuses it is read a point
// at a time. Requests are sent without waiting: answers arrive through the device's response
// event, matched by invoke ID, and the device's next request goes out as soon as the event loop
// is free. Pauses (between cycles, after a give-up) count process ticks.
#include "BACnetDevice.h"
#include "BACnetFrm.h"
#include "BACnetObjectAddress.h"
#include "BACnetServices.h"
#include "Clock.h"
#include "Logging.h"

#include <algorithm>

namespace vnt {

namespace {

enum PollStates : int {
    PollIdle = 0,
    PollRun = 2,
    PollClear = 900,
    PollPause = 901,
};

// What a ReadPropertyMultiple answer costs a point in the device's APDU: the object identifier,
// the property, the brackets and a value of a few octets, with room for a longer one.
constexpr std::uint32_t kAnswerOctetsPerPoint = 24;
// The APDU assumed for a device whose I-Am was not seen: what every BACnet/IP device takes.
constexpr std::uint32_t kUnknownDeviceApdu = 480;
constexpr std::uint32_t kComplexAckHeader = 3;
// A device's own object, by the instance every device takes as its own, and the property that
// says how long an APDU it accepts.
constexpr std::int32_t kDeviceObjectType = 8;
constexpr std::int32_t kAnyDeviceInstance = 4194303;
constexpr std::uint32_t kMaxApduProperty = 62;

// Error class "services": the device does not do what was asked.
constexpr std::int64_t kErrorClassServices = 5;
// Reject reasons that say the request was too long rather than not understood.
constexpr std::int64_t kRejectBufferOverflow = 1;
constexpr std::int64_t kRejectTooManyArguments = 7;
// Abort reasons that say the answer would not fit.
constexpr std::int64_t kAbortApduTooLong = 11;

bool AnswerTooLong(int type, std::int64_t reason) {
    if (type == bacnet::PduAbort) {
        return reason == bacnet::AbortBufferOverflow ||
               reason == bacnet::AbortSegmentationNotSupported ||
               reason == bacnet::AbortOutOfResources || reason == kAbortApduTooLong;
    }
    return type == bacnet::PduReject &&
           (reason == kRejectBufferOverflow || reason == kRejectTooManyArguments);
}

void StoreValue(TPointData& point, const std::string& text) {
    point.StoreRead(QString::fromStdString(bacnet::site::PointValueText(text)));
}

} // namespace

void TBACnetForm::StorePointValue(const QString& key, const QString& text) {
    TPointData* point = PointTable.find(key);
    if (point == nullptr) {
        return;
    }
    StoreValue(*point, text.toStdString());
}

int TBACnetForm::PollGroupLimit(std::uint32_t maxApdu) {
    if (maxApdu <= kComplexAckHeader) {
        return 1;
    }
    return static_cast<int>(std::max<std::uint32_t>(
        (std::min<std::uint32_t>(maxApdu, 65535) - kComplexAckHeader) / kAnswerOctetsPerPoint, 1));
}

void TBACnetForm::pollForget() {
    // Answers still on their way are not taken: their invoke IDs are no longer known.
    pollOut_.clear();
    for (PollDevice& device : pollDevices_) {
        device.invokeId = -1;
    }
}

void TBACnetForm::pollRestart() {
    PointTableRebuilt = false;
    // A new list is a new start for every point.
    pollRetryAtMs_.clear();
    pollRetryAtMs_.shrink_to_fit();
    pollForget();
    PollWait = PendingOperation != 0 ? 30 : 0;
    PollState = PollPause;
    PollCycleStartMs = -1;
    for (auto& entry : PointTable) {
        entry.second.Fresh = false;
    }
    pollPlan();
}

void TBACnetForm::pollPlan() {
    ++pollEpoch_;
    pollDevices_.clear();
    pollBadPoints_.clear();
    pollReady_.clear();
    pollWaiting_.clear();
    pollUnfinished_ = 0;
    std::map<std::pair<std::uint16_t, bacnet::Octets>, std::size_t> byDevice;
    for (qsizetype i = 0; i < PointTable.size(); ++i) {
        bacnet::ObjectAddress a;
        if (!bacnet::ParseObjectAddress(PointTable[i].first.toStdString(), a)) {
            pollBadPoints_.push_back(i);
            continue;
        }
        const auto [at, added] = byDevice.try_emplace({a.network, a.mac}, pollDevices_.size());
        if (added) {
            PollDevice device;
            device.network = a.network;
            device.mac = a.mac;
            device.routerMac = a.routerMac;
            pollDevices_.push_back(std::move(device));
        }
        pollDevices_[at->second].points.push_back(
            {static_cast<std::uint32_t>(i),
             (static_cast<std::uint32_t>(a.objectType) << 22) |
                 static_cast<std::uint32_t>(a.instance),
             static_cast<std::uint32_t>(a.property >= 0 ? a.property : 85)});
    }
}

void TBACnetForm::pollStartCycle() {
    ++pollEpoch_;
    pollForget();
    pollReady_.clear();
    pollWaiting_.clear();
    pollUnfinished_ = 0;
    for (std::size_t d = 0; d < pollDevices_.size(); ++d) {
        PollDevice& device = pollDevices_[d];
        device.next = 0;
        device.group.clear();
        device.redo.clear();
        device.redoSingly = false;
        device.elapsed = 0;
        device.wait = 0;
        if (!device.points.empty()) {
            pollReady_.push_back(d);
            ++pollUnfinished_;
        }
    }
    // An address that does not parse is a failed read each time its turn comes.
    for (qsizetype index : pollBadPoints_) {
        if (pollDue(index)) {
            pollFail(index);
        }
    }
    PollState = PollRun;
    PollCycleStartMs = -1;
}

void TBACnetForm::pollEndCycle() {
    if (PollCycleStartMs >= 0) {
        PollLastCycleMs = Clock::instance().monotonicMs() - PollCycleStartMs;
    }
    ++PollCycles;
    PollWait = 20;
    PollState = PollPause;
}

bool TBACnetForm::pollDue(qsizetype index) {
    const TPointData& point = PointTable[index].second;
    if (point.FailCount > 2) {
        // A point whose reads keep failing (its device went away) is tried once a minute, so
        // that it comes back by itself when its device does.
        const qint64 now = Clock::instance().monotonicMs();
        if (pollRetryAtMs_.empty()) {
            pollRetryAtMs_.resize(static_cast<std::size_t>(PointTable.size()), 0);
        }
        qint64& retry = pollRetryAtMs_[static_cast<std::size_t>(index)];
        if (retry == 0) {
            retry = now + kPollRetryMs;
            return false;
        }
        if (now < retry) {
            return false;
        }
        retry = now + kPollRetryMs;
    } else if (!pollRetryAtMs_.empty()) {
        pollRetryAtMs_[static_cast<std::size_t>(index)] = 0;
    }
    return true;
}

void TBACnetForm::pollNoteTries(const PollDevice& device) {
    // The points of a read that failed but is asked again at once: tried, not yet given up.
    for (std::size_t at : device.group) {
        PointTable[device.points[at].index].second.NoteTry();
    }
}

void TBACnetForm::pollFail(qsizetype index) {
    TPointData& point = PointTable[index].second;
    ++point.FailCount;
    point.MarkFailed(); // not served as current until it reads well again
}

void TBACnetForm::PollerReset() {
    // A command or a lock holds the poll: it starts its pause again afterwards, and a read in
    // flight is still taken when it arrives.
    if (PollState == PollPause && PollWait < 10) {
        PollWait = 10;
    }
}

void TBACnetForm::PollerStep() {
    if (!IsOnline() || connecting_) {
        return;
    }
    if (PointTableRebuilt || PointTable.isEmpty()) {
        pollRestart();
        return;
    }
    switch (PollState) {
    case PollRun: {
        // Requests the stack never ended are given up after the longest a read can take; their
        // device pauses ten ticks.
        std::vector<int> givenUp;
        for (const auto& [invokeId, d] : pollOut_) {
            if (++pollDevices_[d].elapsed > PollGiveUpTicks()) {
                givenUp.push_back(invokeId);
            }
        }
        for (int invokeId : givenUp) {
            const std::size_t d = pollOut_[invokeId];
            pollOut_.erase(invokeId);
            PollDevice& device = pollDevices_[d];
            for (std::size_t at : device.group) {
                const qsizetype index = device.points[at].index;
                qCInfo(lcBacnet).noquote() << "Site" << Site.Description << "poll of"
                                           << PointTable[index].first << "got no answer";
                PointTable[index].second.MarkFailed();
            }
            if (device.probe) {
                device.probe = false;
                pollPeers_[{device.network, device.mac}].probed = true;
            }
            device.group.clear();
            device.invokeId = -1;
            device.wait = 10;
            pollWaiting_.push_back(d);
        }
        for (std::size_t i = 0; i < pollWaiting_.size();) {
            PollDevice& device = pollDevices_[pollWaiting_[i]];
            if (--device.wait > 0) {
                ++i;
                continue;
            }
            pollSettle(pollWaiting_[i]);
            pollWaiting_.erase(pollWaiting_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        pollPump();
        break;
    }
    case PollClear:
        for (auto& entry : PointTable) {
            entry.second.Fresh = false;
        }
        PollWait = 10;
        PollState = PollPause;
        break;
    case PollIdle:
        pollStartCycle();
        pollPump();
        break;
    case PollPause:
    default:
        if (PollWait <= 0) {
            pollStartCycle();
            pollPump();
        } else {
            --PollWait;
        }
        break;
    }
}

void TBACnetForm::PollerContinue() {
    if (!IsOnline() || connecting_ || PointTableRebuilt || PointTable.isEmpty()) {
        return;
    }
    if (PollState == PollRun) {
        pollPump();
    }
}

void TBACnetForm::pollSettle(std::size_t d) {
    const PollDevice& device = pollDevices_[d];
    if (device.redo.empty() && device.next >= device.points.size()) {
        --pollUnfinished_;
    } else {
        pollReady_.push_back(d);
    }
}

void TBACnetForm::pollPump() {
    const int rate = Connection.RequestsPerSecond;
    while (PollState == PollRun && !pollReady_.empty() &&
           pollOut_.size() < static_cast<std::size_t>(PollMostInFlight)) {
        const qint64 now = Clock::instance().monotonicMs();
        if (rate > 0 && now < pollNextSendMs_) {
            // The site's rate cap: the next request when its time has come.
            if (!pollRateTimer_) {
                pollRateTimer_ = std::make_unique<Timer>([this] { ScheduleStep(); });
                pollRateTimer_->setSingleShot(true);
            }
            if (!pollRateTimer_->isActive()) {
                pollRateTimer_->start(static_cast<int>(pollNextSendMs_ - now));
            }
            return;
        }
        const std::size_t d = pollReady_.front();
        pollReady_.pop_front();
        const PollSend sent = pollSendNext(d);
        // Sending may wait on a point-to-point line: hosts may change the list meanwhile.
        if (sent == PollSend::Stale || isReleased() || !IsOnline() || PointTableRebuilt) {
            return;
        }
        if (sent == PollSend::Done) {
            --pollUnfinished_; // nothing of this device is left to read in this cycle
        } else if (rate > 0) {
            pollNextSendMs_ = now + std::max(1000 / rate, 1);
        }
    }
    if (PollState == PollRun && pollUnfinished_ == 0) {
        pollEndCycle();
    }
}

TBACnetForm::PollSend TBACnetForm::pollSendNext(std::size_t d) {
    const unsigned epoch = pollEpoch_;
    for (;;) {
        PollDevice& device = pollDevices_[d];
        const auto peerKey = std::make_pair(device.network, device.mac);
        int limit = 1;
        bool probe = false;
        if (!device.redoSingly || device.redo.empty()) {
            const auto peer = pollPeers_.find(peerKey);
            const bool known = peer != pollPeers_.end();
            if (!known || !peer->second.noMultiple) {
                const bacnet::TBindingRecord* b = device_->FindBinding(device.mac, device.network);
                if (known && peer->second.groupLimit > 0) {
                    limit = peer->second.groupLimit;
                } else if (b != nullptr && b->maxApdu > 0) {
                    limit = PollGroupLimit(b->maxApdu);
                } else if (known && peer->second.maxApdu > 0) {
                    limit = PollGroupLimit(peer->second.maxApdu);
                } else if ((!known || !peer->second.probed) && device.points.size() > 1) {
                    // Not seen in an I-Am: its device object tells what it takes.
                    probe = true;
                } else {
                    limit = PollGroupLimit(kUnknownDeviceApdu);
                }
            }
        }
        if (probe) {
            bacnet::ObjectAddress a;
            a.network = device.network;
            a.mac = device.mac;
            a.routerMac = device.routerMac;
            a.objectType = kDeviceObjectType;
            a.instance = kAnyDeviceInstance;
            const int invokeId = device_->ReadProperties(
                {bacnet::FormatObjectAddress(a), std::to_string(kMaxApduProperty)});
            if (epoch != pollEpoch_ || isReleased()) {
                return PollSend::Stale;
            }
            if (invokeId < 0) {
                pollPeers_[peerKey].probed = true;
                continue;
            }
            PollDevice& out = pollDevices_[d];
            out.group.clear();
            out.invokeId = invokeId;
            out.multiple = false;
            out.probe = true;
            out.elapsed = 0;
            pollOut_[invokeId] = d;
            ++PollReads;
            if (PollCycleStartMs < 0) {
                PollCycleStartMs = Clock::instance().monotonicMs();
            }
            return PollSend::Sent;
        }
        device.group.clear();
        if (!device.redo.empty()) {
            const std::size_t take = std::min(device.redo.size(), static_cast<std::size_t>(limit));
            device.group.assign(device.redo.begin(),
                                device.redo.begin() + static_cast<std::ptrdiff_t>(take));
            device.redo.erase(device.redo.begin(),
                              device.redo.begin() + static_cast<std::ptrdiff_t>(take));
            if (device.redo.empty()) {
                device.redoSingly = false;
            }
        } else {
            while (device.next < device.points.size() &&
                   device.group.size() < static_cast<std::size_t>(limit)) {
                const std::size_t at = device.next++;
                if (pollDue(device.points[at].index)) {
                    device.group.push_back(at);
                }
            }
        }
        if (device.group.empty()) {
            return PollSend::Done;
        }
        int invokeId = -1;
        const bool multiple = device.group.size() > 1;
        if (multiple) {
            std::vector<bacnet::ObjectAddress> addresses;
            addresses.reserve(device.group.size());
            for (std::size_t at : device.group) {
                const PollPoint& p = device.points[at];
                bacnet::ObjectAddress a;
                a.network = device.network;
                a.mac = device.mac;
                a.routerMac = device.routerMac;
                a.objectType = p.objectType();
                a.instance = p.instance();
                a.property = static_cast<std::int32_t>(p.property);
                addresses.push_back(std::move(a));
            }
            invokeId = device_->ReadPoints(addresses);
            if (epoch != pollEpoch_ || isReleased()) {
                return PollSend::Stale;
            }
            if (invokeId < 0) {
                // Too long for the device after all: smaller groups.
                PollPeer& peer = pollPeers_[peerKey];
                peer.groupLimit = std::max(static_cast<int>(device.group.size()) / 2, 1);
                device.redo.insert(device.redo.begin(), device.group.begin(), device.group.end());
                device.group.clear();
                continue;
            }
        } else {
            const PollPoint& p = device.points[device.group.front()];
            invokeId = device_->ReadProperties(
                {PointTable[p.index].first.toStdString(), std::to_string(p.property)});
            if (epoch != pollEpoch_ || isReleased()) {
                return PollSend::Stale;
            }
            if (invokeId < 0) {
                pollFail(p.index);
                device.group.clear();
                continue;
            }
        }
        PollDevice& out = pollDevices_[d];
        out.invokeId = invokeId;
        out.multiple = multiple;
        out.probe = false;
        out.elapsed = 0;
        pollOut_[invokeId] = d;
        ++PollReads;
        PollMultipleReads += multiple ? 1 : 0;
        if (PollCycleStartMs < 0) {
            PollCycleStartMs = Clock::instance().monotonicMs();
        }
        return PollSend::Sent;
    }
}

void TBACnetForm::pollAnswer(int invokeId, int type,
                             const std::optional<bacnet::ValueList>& values) {
    const auto out = pollOut_.find(invokeId);
    if (out == pollOut_.end()) {
        return;
    }
    const std::size_t d = out->second;
    pollOut_.erase(out);
    PollDevice& device = pollDevices_[d];
    device.invokeId = -1;
    const auto reason = device_->ResponseReason();
    if (device.probe) {
        device.probe = false;
        PollPeer& peer = pollPeers_[{device.network, device.mac}];
        peer.probed = true;
        if (type == bacnet::PduComplexAck && values) {
            for (const bacnet::ValueItem& item : bacnet::PropertyValueOf(*values)) {
                if (const auto* n = std::get_if<std::uint64_t>(&item.value);
                    n != nullptr && item.kind == bacnet::ItemApplication &&
                    item.tag == bacnet::TagUnsigned) {
                    peer.maxApdu = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, 65535));
                    break;
                }
            }
        }
    } else if (!device.multiple) {
        const qsizetype index = device.points[device.group.front()].index;
        if (type == bacnet::PduComplexAck && values) {
            StoreValue(PointTable[index].second,
                       bacnet::site::ValuesToText(bacnet::PropertyValueOf(*values)));
        } else {
            pollFail(index);
        }
    } else if (type == bacnet::PduComplexAck && values) {
        // Each point takes its own result; a property the device could not read fails just
        // that point, as a failed ReadProperty of it would.
        const std::vector<bacnet::PropertyResult> results =
            bacnet::ParseReadPropertyMultipleAck(*values);
        std::vector<bool> used(results.size(), false);
        std::size_t from = 0;
        for (std::size_t at : device.group) {
            const PollPoint& p = device.points[at];
            const auto matches = [&](std::size_t r) {
                const bacnet::PropertyResult& res = results[r];
                return !used[r] && res.objectType == static_cast<std::uint32_t>(p.objectType()) &&
                       res.instance == static_cast<std::uint32_t>(p.instance()) &&
                       res.property == p.property;
            };
            std::size_t r = from;
            while (r < results.size() && !matches(r)) {
                ++r;
            }
            if (r == results.size()) {
                r = 0;
                while (r < results.size() && !matches(r)) {
                    ++r;
                }
            }
            if (r == results.size() || results[r].error) {
                pollFail(p.index);
            } else {
                StoreValue(PointTable[p.index].second,
                           bacnet::site::ValuesToText(results[r].value));
            }
            if (r < results.size()) {
                used[r] = true;
                from = r + 1;
            }
        }
    } else if (AnswerTooLong(type, reason.first)) {
        // The answer would not fit the device's APDU: the same points again in smaller groups.
        PollPeer& peer = pollPeers_[{device.network, device.mac}];
        peer.groupLimit = std::max(static_cast<int>(device.group.size()) / 2, 1);
        pollNoteTries(device);
        device.redo.insert(device.redo.begin(), device.group.begin(), device.group.end());
    } else if (type == bacnet::PduReject ||
               (type == bacnet::PduError && reason.first == kErrorClassServices)) {
        // The device does not take ReadPropertyMultiple: from now on a point at a time.
        pollPeers_[{device.network, device.mac}].noMultiple = true;
        qCInfo(lcBacnet).noquote() << "Site" << Site.Description << "reads the device at"
                                   << QString::fromStdString(bacnet::site::OctetsToHex(device.mac))
                                   << "one point at a time";
        pollNoteTries(device);
        device.redo.insert(device.redo.begin(), device.group.begin(), device.group.end());
    } else if (type == bacnet::PduError && reason.first >= 0) {
        // An error for the whole request (an object it does not know, say): these points are
        // asked one at a time, so that each gets its own answer.
        pollNoteTries(device);
        device.redo.insert(device.redo.begin(), device.group.begin(), device.group.end());
        device.redoSingly = true;
    } else {
        for (std::size_t at : device.group) {
            pollFail(device.points[at].index);
        }
    }
    device.group.clear();
    if (PollState != PollRun) {
        return;
    }
    pollSettle(d);
    if (pollUnfinished_ == 0) {
        pollEndCycle();
        return;
    }
    ScheduleStep(); // the next request at once, unless a host command is waiting for its turn
}

} // namespace vnt
