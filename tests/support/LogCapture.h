/*
 * Test helper that installs its own Qt message handler for its lifetime and records each message
 * as a formatted line. It also switches on debug output of the vnt categories, so tests can assert
 * on what the code logged.
 */
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

// Collects every message of the vnt.* categories, debug included, while it lives; messages go
// nowhere else meanwhile. One at a time.
class LogCapture {
public:
    LogCapture() {
        current() = this;
        // The previous handler is kept only so the destructor can restore it. handle never
        // forwards to it, so output is swallowed while capturing.
        previous_ = qInstallMessageHandler(&LogCapture::handle);
        QLoggingCategory::setFilterRules(QStringLiteral("vnt.*.debug=true"));
    }
    ~LogCapture() {
        // Clearing the filter rules removes the debug rule set in the constructor, along with any
        // rules set elsewhere.
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "category level: text" lines, level one of debug, info, warning.
    const QStringList& lines() const { return lines_; }
    QStringList matching(const QString& part) const { return lines_.filter(part); }
    bool any(const QString& part) const { return !matching(part).isEmpty(); }
    void clear() { lines_.clear(); }

private:
    // A function-local static gives the free handler a way to reach the live capture. A second
    // capture would overwrite it, hence one at a time.
    static LogCapture*& current() {
        static LogCapture* c = nullptr;
        return c;
    }
    // Message types other than debug, info and warning are recorded as other. A message that
    // arrives while no capture is current is dropped.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        const char* level = type == QtDebugMsg     ? "debug"
                            : type == QtInfoMsg    ? "info"
                            : type == QtWarningMsg ? "warning"
                                                   : "other";
        if (LogCapture* c = current()) {
            c->lines_ << QStringLiteral("%1 %2: %3")
                             .arg(QString::fromLatin1(context.category != nullptr ? context.category
                                                                                  : "default"),
                                  QString::fromLatin1(level), text);
        }
    }

    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};
