// The Modbus window's widgets: the command, response and port groups, the status lights and
// the raw-command panel.
#include "ComPort.h"
#include "ModBusFrm.h"
#include "ModBusStrings.h"
#include "StatusLights.h"
#include "StatusLightsWidget.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

namespace vnt {

namespace {

QLabel* AddRow(QFormLayout* form, const QString& caption, const char* objectName, QWidget* parent) {
    auto* value = new QLabel(parent);
    value->setObjectName(QLatin1String(objectName));
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(objectName) + QStringLiteral("Caption"));
    form->addRow(label, value);
    return value;
}

// Keeps a value label at least as wide as the longest of the texts it can show, so the window
// opens wide enough for them and a layout never cuts one short.
void FitWidth(QLabel* label, const QStringList& texts) {
    int widest = 0;
    for (const QString& t : texts) {
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(t));
    }
    const QMargins m = label->contentsMargins();
    label->setMinimumWidth(widest + m.left() + m.right() + 2 * label->margin());
}

// The function column: a code with its name, or an exception code with its name.
QStringList FunctionTexts() {
    QStringList texts;
    for (int code = 0; code <= 255; ++code) {
        const std::string name = modbus::FunctionName(code);
        texts.append(QString::number(code) +
                     (name.empty() ? QString()
                                   : QStringLiteral(" (") + QString::fromStdString(name) +
                                         QLatin1Char(')')));
        const std::string exception = modbus::ExceptionName(code);
        if (!exception.empty()) {
            texts.append(QString::number(code) + QStringLiteral(" (") +
                         QString::fromStdString(exception) + QLatin1Char(')'));
        }
    }
    texts.append(QString::number(modbus::kChecksumError) + modbus::text::ChecksumUnknown);
    return texts;
}

QString Bracketed(const modbus::Bytes& bytes) {
    return QString::fromStdString(modbus::BracketedHex(bytes));
}

} // namespace

void TModBusForm::buildWidgets() {
    auto* groups = new QHBoxLayout;

    auto* command = new QGroupBox(modbus::text::CommandCaption, this);
    auto* commandForm = new QFormLayout(command);
    cmdAddLbl_ = AddRow(commandForm, QStringLiteral("Address:"), "CmdAddLbl", command);
    cmdFuncLbl_ = AddRow(commandForm, QStringLiteral("Function:"), "CmdFuncLbl", command);
    cmdDataLbl_ = AddRow(commandForm, QStringLiteral("Data:"), "CmdDataLbl", command);

    auto* response = new QGroupBox(modbus::text::ResponseCaption, this);
    auto* responseForm = new QFormLayout(response);
    replyAddLbl_ = AddRow(responseForm, QStringLiteral("Address:"), "ReplyAddLbl", response);
    replyFuncLabelLbl_ = new QLabel(modbus::text::FunctionCaption, response);
    replyFuncLabelLbl_->setObjectName(QStringLiteral("ReplyFuncLabelLbl"));
    replyFuncLbl_ = new QLabel(response);
    replyFuncLbl_->setObjectName(QStringLiteral("ReplyFuncLbl"));
    responseForm->addRow(replyFuncLabelLbl_, replyFuncLbl_);
    replyDataLbl_ = AddRow(responseForm, QStringLiteral("Data:"), "ReplyDataLbl", response);

    auto* portGroup = new QGroupBox(QStringLiteral("Port"), this);
    auto* portForm = new QFormLayout(portGroup);
    protocolLbl_ = AddRow(portForm, QStringLiteral("Protocol:"), "ProtocolLbl", portGroup);
    portLbl_ = AddRow(portForm, QStringLiteral("Comport:"), "PortLbl", portGroup);
    baudLbl_ = AddRow(portForm, QStringLiteral("Baud:"), "BaudLbl", portGroup);
    parityLbl_ = AddRow(portForm, QStringLiteral("Parity:"), "ParityLbl", portGroup);
    stopBitsLbl_ = AddRow(portForm, QStringLiteral("Stop Bits:"), "StopBitsLbl", portGroup);
    lightsView_ = new TStatusLightsWidget(portGroup);
    lightsView_->setObjectName(QStringLiteral("LightsView"));
    auto* lightsCaption = new QLabel(QStringLiteral("Lights:"), portGroup);
    lightsCaption->setObjectName(QStringLiteral("LightsViewCaption"));
    portForm->addRow(lightsCaption, lightsView_);

    // Widths for the longest values: addresses up to 255, every function and exception name, a
    // read request's four data bytes (longer data wraps), baud rates up to 115200.
    const QStringList functions = FunctionTexts();
    const QString address = QStringLiteral("255");
    const QString fourBytes = QStringLiteral("[00] [00] [00] [0A] ");
    FitWidth(cmdAddLbl_, {address});
    FitWidth(replyAddLbl_, {address});
    FitWidth(cmdFuncLbl_, functions);
    FitWidth(replyFuncLbl_, functions);
    FitWidth(replyFuncLabelLbl_, {modbus::text::FunctionCaption, modbus::text::ErrorCaption});
    for (QLabel* data : {cmdDataLbl_, replyDataLbl_}) {
        FitWidth(data, {fourBytes});
        data->setWordWrap(true);
    }
    FitWidth(protocolLbl_, {QStringLiteral("ASCII"), QStringLiteral("RTU")});
    FitWidth(portLbl_, {QStringLiteral("None"), QStringLiteral("255")});
    FitWidth(baudLbl_, {QStringLiteral("115200")});
    FitWidth(parityLbl_, {QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd")});
    FitWidth(stopBitsLbl_, {QStringLiteral("2")});

    groups->addWidget(command);
    groups->addWidget(response);
    groups->addWidget(portGroup);
    body()->addLayout(groups);

    auto* raw = new QHBoxLayout;
    cmdEdt_ = new QLineEdit(this);
    cmdEdt_->setObjectName(QStringLiteral("CmdEdt"));
    // Upper-case hexadecimal only, as the request is typed without colon and checksum.
    cmdEdt_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-F]*")), cmdEdt_));
    connect(cmdEdt_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (t != t.toUpper()) {
            cmdEdt_->setText(t.toUpper());
        }
    });
    sendBtn_ = new QPushButton(QStringLiteral("Send"), this);
    sendBtn_->setObjectName(QStringLiteral("SendBtn"));
    auto* hint = new QLabel(modbus::text::ChecksumAdded, this);
    raw->addWidget(cmdEdt_, 1);
    raw->addWidget(hint);
    raw->addWidget(sendBtn_);
    body()->addLayout(raw);
    auto send = [this] { SendFromPanel(cmdEdt_->text()); };
    connect(sendBtn_, &QPushButton::clicked, this, send);
    connect(cmdEdt_, &QLineEdit::returnPressed, this, send);

    replyFuncLabelLbl_->setText(modbus::text::FunctionCaption);
}

QString TModBusForm::labelText(const QString& objectName) const {
    refreshExchangeDisplay();
    if (const auto* l = findChild<QLabel*>(objectName)) {
        return l->text();
    }
    return {};
}

// The scan's exchanges follow each other as fast as the line goes, hundreds a second: their
// request and reply are shown at the next process tick (the latest exchange only), so the
// window does not lay out and repaint its labels for each. A command's exchange is shown at
// once.
bool TModBusForm::deferExchangeDisplay() const {
    return !exchangeActive_ && !panelExchange_;
}

void TModBusForm::showRequest() {
    if (request_.size() < 2) {
        return;
    }
    if (deferExchangeDisplay()) {
        requestDisplayDue_ = true;
        replyDisplayDue_.reset(); // a new request clears the reply shown
        return;
    }
    requestDisplayDue_ = false;
    replyDisplayDue_.reset();
    applyRequestDisplay();
}

void TModBusForm::showReply(const modbus::TReplyCheck& check) {
    if (deferExchangeDisplay()) {
        replyDisplayDue_ = check;
        return;
    }
    refreshExchangeDisplay(); // the request of this reply first, when it is still due
    applyReplyDisplay(check);
}

void TModBusForm::refreshExchangeDisplay() const {
    if (requestDisplayDue_) {
        requestDisplayDue_ = false;
        applyRequestDisplay();
    }
    if (replyDisplayDue_) {
        const modbus::TReplyCheck check = std::move(*replyDisplayDue_);
        replyDisplayDue_.reset();
        applyReplyDisplay(check);
    }
}

void TModBusForm::showReplyCaption(bool error) const {
    if (error == errorCaptionShown_) {
        return; // a style sheet set again is parsed and the label polished again
    }
    errorCaptionShown_ = error;
    if (error) {
        replyFuncLabelLbl_->setText(modbus::text::ErrorCaption);
        replyFuncLabelLbl_->setStyleSheet(QStringLiteral("color: red"));
    } else {
        replyFuncLabelLbl_->setText(modbus::text::FunctionCaption);
        replyFuncLabelLbl_->setStyleSheet(QString());
    }
}

void TModBusForm::applyRequestDisplay() const {
    if (request_.size() < 2) {
        return;
    }
    const std::size_t checksum = framing() == modbus::TFraming::Rtu ? 2 : 1;
    cmdAddLbl_->setText(QString::number(request_[0]));
    QString func = QString::number(request_[1]);
    const std::string name = modbus::FunctionName(request_[1]);
    if (!name.empty()) {
        func += QStringLiteral(" (") + QString::fromStdString(name) + QLatin1Char(')');
    }
    cmdFuncLbl_->setText(func);
    const modbus::Bytes sent(request_.begin() + 2,
                             request_.size() >= 2 + checksum
                                 ? request_.end() - static_cast<std::ptrdiff_t>(checksum)
                                 : request_.begin() + 2);
    cmdDataLbl_->setText(Bracketed(sent));
    replyAddLbl_->clear();
    replyFuncLbl_->clear();
    replyDataLbl_->clear();
    showReplyCaption(false);
}

void TModBusForm::applyReplyDisplay(const modbus::TReplyCheck& check) const {
    replyAddLbl_->setText(QString::number(check.address));
    if (check.exceptionCode != 0) {
        showReplyCaption(true);
        QString t = QString::number(check.exceptionCode);
        if (check.exceptionCode == modbus::kChecksumError) {
            t += modbus::text::ChecksumUnknown;
        } else if (check.exceptionCode >= 1 && check.exceptionCode <= 6) {
            t += QStringLiteral(" (") +
                 QString::fromStdString(modbus::ExceptionName(check.exceptionCode)) +
                 QLatin1Char(')');
        }
        replyFuncLbl_->setText(t);
    } else {
        showReplyCaption(false);
        replyFuncLbl_->setText(QString::number(check.function));
    }
    replyDataLbl_->setText(Bracketed(check.data));
}

void TModBusForm::showPort() {
    if (port_->isOpen()) {
        protocolLbl_->setText(Site.UseRTU ? QStringLiteral("RTU") : QStringLiteral("ASCII"));
        portLbl_->setText(QString::number(Site.Comport));
        baudLbl_->setText(QString::number(port_->baudRate()));
        const TParity p = port_->parity();
        parityLbl_->setText(p == TParity::Odd    ? QStringLiteral("Odd")
                            : p == TParity::Even ? QStringLiteral("Even")
                                                 : QStringLiteral("None"));
        stopBitsLbl_->setText(QString::number(port_->stopBits()));
    } else {
        protocolLbl_->setText(QStringLiteral("ASCII"));
        portLbl_->setText(QStringLiteral("None"));
        baudLbl_->setText(QStringLiteral("0"));
        parityLbl_->setText(QStringLiteral("None"));
        stopBitsLbl_->setText(QStringLiteral("2"));
    }
}

void TModBusForm::showLights() {
    lightsView_->setLights(lights_->lights());
}

int TModBusForm::SendFromPanel(const QString& hexText) {
    // A scan exchange (or a command's) in progress finishes first: its reply must not land in
    // the capture of this request. Bounded by the longest scan wait.
    waitTicks(30, [this] { return !scanExchangeInProgress() && !exchangeActive_; });
    if (scanExchangeInProgress() || exchangeActive_ || panelExchange_) {
        return 0;
    }
    panelExchange_ = true;
    const int n = SendRaw(hexText);
    panelExchange_ = false;
    return n;
}

} // namespace vnt
