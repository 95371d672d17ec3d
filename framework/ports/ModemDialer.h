#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <functional>

namespace vnt {

class THayesModem;
enum class TModemStatus;

// The modem texts of the dialling site windows.
namespace modemtext {
inline const QString PhoneRequired = QStringLiteral("Phone number required for modem connection.");
inline const QString InitializingModem = QStringLiteral("Initializing Modem...");
inline const QString DialingPrefix = QStringLiteral("Dialing: ");
inline const QString CouldNotConnectModem = QStringLiteral("Could not connect with remote modem.");
inline const QString HangingUp = QStringLiteral("Hanging Up Modem...");
inline const QString CouldNotHangUp =
    QStringLiteral("Could not hang up modem. Please try again or reset it.");
inline const QString DefaultModemInit = QStringLiteral("ATV1Q0&C1&D2");
} // namespace modemtext

// The dialling part of a site window's modem connect, shared by every window that dials. The
// window calls step() once a process tick while its connect is pending: the first call hands
// the modem the site's init string (the default one when empty) and number and starts the
// call; the following ones answer Dialling until the call is up or has failed. The modem's
// events meanwhile show "Initializing Modem..." and "Dialing: " + number through the status
// hook and set the window's Connected flag through the link hook; a carrier lost after the
// connect also calls the dropped hook.
//
// The init string and the number come from hosts: the modem layer refuses an init string that
// is more than one AT command line and a number with anything but dial characters, before a
// byte goes out; failureText() then says so in its own words.
class TModemDialer : public QObject {
    Q_OBJECT
public:
    enum class TProgress { Dialling, Connected, Failed };
    struct THooks {
        std::function<void(const QString& text)> status; // the window's status text
        std::function<void(bool connected)> link;        // the window's Connected flag
        std::function<void(const QString& why)> dropped; // the call went after the connect
    };
    using TCategory = const QLoggingCategory& (*)();

    TModemDialer(THayesModem* modem, TCategory category, THooks hooks, QObject* parent = nullptr);
    ~TModemDialer() override;

    // The site's name in the log lines.
    void setSiteName(const QString& name) { site_ = name; }
    // The next step() starts a new call.
    void reset();
    TProgress step(const QString& init, const QString& number);
    // A call is being set up (between its start and its end).
    bool dialing() const { return dialing_; }
    // What the host is told when the call failed.
    QString failureText() const;

private:
    void onStatus(TModemStatus status);

    THayesModem* modem_;
    TCategory category_;
    THooks hooks_;
    QString site_;
    QString number_;
    int step_ = 0;
    bool dialing_ = false;
    bool connected_ = false;
};

} // namespace vnt
