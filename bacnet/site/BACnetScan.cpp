// The BACnet window's poller: one point read per tick, paced, so that the host's points stay
// fresh without a host asking. The read is sent without waiting; its answer arrives through the
// device's response event and is matched by invoke ID.
#include "BACnetDevice.h"
#include "BACnetFrm.h"
#include "BACnetObjectAddress.h"
#include "BACnetServices.h"
#include "Clock.h"
#include "Logging.h"

namespace vnt {

namespace {

enum PollStates : int {
    PollIdle = 0,
    PollNext = 1,
    PollAwait = 2,
    PollClear = 900,
    PollPause = 901,
};

} // namespace

void TBACnetForm::StorePointValue(const QString& key, const QString& text) {
    TPointData* point = PointTable.find(key);
    if (point == nullptr) {
        return;
    }
    point->Value =
        QString::fromStdString(bacnet::site::PointValueText(text.toStdString()));
    point->HasValue = true;
    point->Fresh = true;
    point->FailCount = 0;
    point->Quality = TPointQuality::Good;
}

void TBACnetForm::pollRestart() {
    PointTableRebuilt = false;
    pollRetryAtMs_.clear(); // a new list is a new start for every point
    PollWait = PendingOperation != 0 ? 30 : 0;
    PollState = PollPause;
    PollIndex = -1;
    PollInvokeId = -1;
    PollPointKey.clear();
    for (auto& entry : PointTable) {
        entry.second.Fresh = false;
    }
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
    case PollIdle:
        PollState = PollNext;
        break;
    case PollNext:
        pollSend();
        break;
    case PollAwait:
        if (PollResponseSeen) {
            if (PollIndex + 1 < PointTable.size()) {
                PollState = PollNext;
            } else {
                PollWait = 20;
                PollState = PollPause;
            }
        } else if (++PollElapsed > PollGiveUpTicks()) {
            qCInfo(lcBacnet).noquote() << "Site" << Site.Description << "poll of" << PollPointKey
                                       << "got no answer";
            if (TPointData* point = PointTable.find(PollPointKey)) {
                point->MarkFailed();
            }
            PollInvokeId = -1;
            PollWait = 10;
            PollState = PollPause;
        }
        break;
    case PollClear:
        PollResponseSeen = true;
        for (auto& entry : PointTable) {
            entry.second.Fresh = false;
        }
        PollWait = 10;
        PollState = PollPause;
        break;
    case PollPause:
    default:
        PollResponseSeen = true;
        if (PollWait <= 0) {
            PollState = PollIdle;
        } else {
            --PollWait;
        }
        break;
    }
}

void TBACnetForm::pollSend() {
    PollIndex = PollIndex + 1 >= PointTable.size() ? 0 : PollIndex + 1;
    auto& [key, point] = PointTable[PollIndex];
    if (point.FailCount > 2) {
        // A point whose reads keep failing (its device went away) is tried once a minute, so
        // that it comes back by itself when its device does; otherwise the next tick takes
        // the next point.
        const qint64 now = Clock::instance().monotonicMs();
        auto retry = pollRetryAtMs_.find(key);
        if (retry == pollRetryAtMs_.end()) {
            pollRetryAtMs_[key] = now + kPollRetryMs;
            return;
        }
        if (now < retry->second) {
            return;
        }
        retry->second = now + kPollRetryMs;
    } else {
        pollRetryAtMs_.erase(key);
    }
    bacnet::ObjectAddress address;
    int invokeId = -1;
    if (bacnet::ParseObjectAddress(key.toStdString(), address)) {
        const int property = address.property >= 0 ? address.property : 85;
        invokeId = device_->ReadProperties({key.toStdString(), std::to_string(property)});
    }
    if (invokeId < 0) {
        PollResponseSeen = true;
        ++point.FailCount;
        point.MarkFailed();
        PollState = PollIdle;
        return;
    }
    ++PollReads;
    PollPointKey = key;
    PollInvokeId = invokeId;
    PollResponseSeen = false;
    PollElapsed = 0;
    PollState = PollAwait;
}

void TBACnetForm::pollAnswer(int type, const std::optional<bacnet::ValueList>& values) {
    PollInvokeId = -1;
    PollResponseSeen = true;
    TPointData* point = PointTable.find(PollPointKey);
    if (point == nullptr) {
        return;
    }
    if (type == bacnet::PduComplexAck && values) {
        StorePointValue(PollPointKey, QString::fromStdString(bacnet::site::ValuesToText(
                                          bacnet::PropertyValueOf(*values))));
    } else {
        ++point->FailCount;
        point->MarkFailed(); // not served as current until it reads well again
    }
}

} // namespace vnt
