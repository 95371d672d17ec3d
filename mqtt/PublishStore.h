#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <deque>
#include <optional>

namespace vnt::mqtt {

struct TOutMessage {
    QString topic;
    QByteArray payload;
    bool retain = false;
};

// What the bridge has to publish, kept while the broker is away.
//
// A state (a point's value, a site's status) is retained on the broker: only its latest
// payload matters, so a newer one replaces one not sent yet, and the store holds one a topic.
// Every state is sent again after a reconnect, with its own payload and time, because a broker
// that restarted without persistence has lost it; a subscriber sees the same time stamp, so
// nothing arrives twice as new. Events (alarms, write results) are kept in order, at most
// `eventLimit` of them: past that the oldest is dropped and counted.
class TPublishStore {
public:
    explicit TPublishStore(int eventLimit) : eventLimit_(eventLimit < 1 ? 1 : eventLimit) {}

    // A new state of `topic`. False when it equals the last one (nothing to send).
    bool setState(const QString& topic, const QByteArray& payload);
    void addEvent(const QString& topic, const QByteArray& payload);
    // The broker took the connection again: every state is due once more.
    void reconnected();
    // The next message to send: due states in the order they became due, then events.
    std::optional<TOutMessage> takeNext();
    // A message taken but not handed to the broker goes back to the front.
    void putBack(const TOutMessage& message);

    int pending() const { return static_cast<int>(dueOrder_.size() + events_.size()); }
    qint64 droppedEvents() const { return dropped_; }
    int states() const { return static_cast<int>(last_.size()); }

private:
    int eventLimit_;
    QHash<QString, QByteArray> last_;
    std::deque<QString> dueOrder_;
    QSet<QString> due_;
    std::deque<TOutMessage> events_;
    qint64 dropped_ = 0;
};

} // namespace vnt::mqtt
