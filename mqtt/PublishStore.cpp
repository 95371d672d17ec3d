/*
 * Keeps the latest payload for each state topic in last_. The due_ set and its dueOrder_ queue
 * make a topic due at most once. Events wait in their own bounded deque and are sent only after
 * every due state.
 */
#include "PublishStore.h"

namespace vnt::mqtt {

bool TPublishStore::setState(const QString& topic, const QByteArray& payload) {
    auto it = last_.find(topic);
    if (it != last_.end() && it.value() == payload) {
        return false;
    }
    last_.insert(topic, payload);
    if (!due_.contains(topic)) {
        due_.insert(topic);
        dueOrder_.push_back(topic);
    }
    return true;
}

void TPublishStore::addEvent(const QString& topic, const QByteArray& payload) {
    // At the limit the oldest event makes room. With a limit of 2 and events A, B, adding C leaves
    // B, C and dropped_ at 1.
    if (static_cast<int>(events_.size()) >= eventLimit_) {
        events_.pop_front();
        ++dropped_;
    }
    events_.push_back({topic, payload, false});
}

void TPublishStore::reconnected() {
    for (auto it = last_.cbegin(); it != last_.cend(); ++it) {
        if (!due_.contains(it.key())) {
            due_.insert(it.key());
            dueOrder_.push_back(it.key());
        }
    }
}

std::optional<TOutMessage> TPublishStore::takeNext() {
    while (!dueOrder_.empty()) {
        const QString topic = dueOrder_.front();
        dueOrder_.pop_front();
        due_.remove(topic);
        // The payload is looked up at take time, so a topic that changed again while it waited
        // goes out with its newest state.
        auto it = last_.constFind(topic);
        if (it != last_.cend()) {
            return TOutMessage{topic, it.value(), true};
        }
    }
    if (!events_.empty()) {
        TOutMessage message = std::move(events_.front());
        events_.pop_front();
        return message;
    }
    return std::nullopt;
}

void TPublishStore::putBack(const TOutMessage& message) {
    if (message.retain) {
        if (!due_.contains(message.topic)) {
            due_.insert(message.topic);
            dueOrder_.push_front(message.topic);
        }
        return;
    }
    events_.push_front(message);
}

} // namespace vnt::mqtt
