/*
 * Turns the modem's asynchronous dial into a result a site window polls once per tick. step_ moves
 * from 0 (start the call) to 1 (wait) to 2 (report the settled outcome). onStatus, wired to the
 * modem's status signal, sets the dialing_ and connected_ flags that step() reads, and forwards
 * status texts and link changes to the hooks. A new call needs reset() first.
 */
#include "ModemDialer.h"

#include "HayesModem.h"

namespace vnt {

TModemDialer::TModemDialer(THayesModem* modem, TCategory category, THooks hooks, QObject* parent)
    : QObject(parent), modem_(modem), category_(category), hooks_(std::move(hooks)) {
    connect(modem_, &THayesModem::connectionStatus, this, &TModemDialer::onStatus);
}

TModemDialer::~TModemDialer() = default;

void TModemDialer::reset() {
    step_ = 0;
}

TModemDialer::TProgress TModemDialer::step(const QString& init, const QString& number) {
    switch (step_) {
    case 0:
        hooks_.status(modemtext::InitializingModem);
        modem_->setInitString(init.isEmpty() ? modemtext::DefaultModemInit : init);
        modem_->setPhoneNumber(number);
        number_ = number;
        connected_ = false;
        hooks_.link(false);
        // Set before dial(), because a refused dial reports Failed while dial() is still running,
        // and onStatus must find this call's flags.
        dialing_ = true;
        step_ = 1;
        if (!modem_->dial()) {
            dialing_ = false;
            // Step 2 keeps every later step() answering Failed without dialling again until
            // reset().
            step_ = 2;
            qCWarning(category_).noquote()
                << site_ << "- modem not dialled:" << modem_->lastError();
            return TProgress::Failed;
        }
        return TProgress::Dialling;
    case 1:
        if (dialing_) {
            return TProgress::Dialling;
        }
        step_ = 2;
        if (connected_) {
            return TProgress::Connected;
        }
        qCWarning(category_).noquote()
            << site_ << "- modem connection failed:" << modem_->lastError();
        return TProgress::Failed;
    default:
        // A drop after the connect clears connected_, so from then on this step answers Failed.
        return connected_ ? TProgress::Connected : TProgress::Failed;
    }
}

QString TModemDialer::failureText() const {
    return ModemFailureText(*modem_, modemtext::CouldNotConnectModem);
}

void TModemDialer::onStatus(TModemStatus status) {
    switch (status) {
    case TModemStatus::Idle:
        break;
    case TModemStatus::Initializing:
        hooks_.status(modemtext::InitializingModem);
        break;
    case TModemStatus::Dialing:
        hooks_.status(modemtext::DialingPrefix + number_);
        break;
    case TModemStatus::Connected:
        connected_ = true;
        dialing_ = false;
        hooks_.link(true);
        break;
    case TModemStatus::Failed:
    case TModemStatus::Dropped: {
        // A Failed report, or a Dropped report that arrives before Connected, only clears the link
        // and does not call the dropped hook.
        const bool wasUp = connected_ && status == TModemStatus::Dropped;
        connected_ = false;
        dialing_ = false;
        hooks_.link(false);
        if (wasUp) {
            qCWarning(category_).noquote()
                << site_ << "- the modem line dropped:" << modem_->lastError();
            if (hooks_.dropped) {
                hooks_.dropped(modem_->lastError());
            }
        }
        break;
    }
    }
}

} // namespace vnt
