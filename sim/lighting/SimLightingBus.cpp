/*
 * Simulates lighting panels sharing one serial line. Received bytes collect in a buffer; parse()
 * cuts out frames of "+[" text ":" with an optional FF / '*' lead-in, and splits off the last two
 * text characters as the checksum. handle() sorts each frame into a line request, a line release
 * or a panel command. In token mode the bus sends line-free tokens while the line is free, grants
 * a request with a delayed ACK and keeps the line held until a release or the hold timeout.
 * Arbitrated panel commands go through handlePanel() and answer(), which read or change a panel
 * and reply with data plus ACK or with a NAK. Replies wait in pending_ by due time, serveDue()
 * hands them on in order, and transmit() paces them out to the port or the send function.
 */
#include "SimLightingBus.h"

#include "Clock.h"
#include "ComPort.h"
#include "IlcProtocol.h"
#include "Logging.h"
#include "SimModem.h"

#include <QDateTime>
#include <QPointer>
#include <algorithm>

namespace vnt::sim {

namespace {

namespace ilc = vnt::lighting;

// Longest text between "+[" and ":" the bus waits for: a memory write of 256 bytes is 522
// characters; anything longer is a frame whose ":" was lost.
constexpr qsizetype kMaxFrameText = 1100;
// Filler before the data of an oversized answer.
constexpr int kOversizeFill = 1500;
// The exact length of a long-name answer: the name, a space and filler, cut to this many
// characters.
constexpr int kLongNameLength = 60;

constexpr char kStartText[] = "+[";
constexpr char kLead = '\xFF';

QByteArray Bytes(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string_view View(const QByteArray& b) {
    return {b.constData(), static_cast<std::size_t>(b.size())};
}

// Upper-case digits only; AnyHexDigit() also takes lower case.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Upper-case hexadecimal digits as a number; -1 when a character is not one.
int StrictHex(const QByteArray& text) {
    // At most six digits keep the value well inside an int; an empty text is -1, so a missing
    // field fails the range checks. Example: "1A" gives 26.
    if (text.isEmpty() || text.size() > 6) {
        return -1;
    }
    int value = 0;
    for (char c : text) {
        const int d = HexDigit(c);
        if (d < 0) {
            return -1;
        }
        value = value * 16 + d;
    }
    return value;
}

bool IsAnyHex(const QByteArray& text) {
    return ilc::IsHexText(View(text));
}

// Used for memory-write data, where a lower-case digit is accepted.
int AnyHexDigit(char c) {
    const int d = HexDigit(c);
    return d >= 0 ? d : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
}

// Three decimal digits, or -1.
int ThreeDigits(const QByteArray& text) {
    // Exactly three characters: "005" gives 5, while "5" or "0005" give -1.
    if (text.size() != 3) {
        return -1;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Letters A to Z repeating: Filler(28) is "ABC...XYZAB".
QByteArray Filler(int count) {
    QByteArray out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        out.append(static_cast<char>('A' + i % 26));
    }
    return out;
}

} // namespace

// ---- TSimPanel ------------------------------------------------------------------------------

std::uint8_t TSimPanel::InitialByte(int panel, int address) {
    // Fills memory with a deterministic pattern that differs by panel and address. Example: panel
    // 1, address 0x0102: 258 x 7 + 1 x 13 + 29 = 1848, and 1848 & 0xFF = 0x38.
    const unsigned a = static_cast<unsigned>(address) & 0xFFFFu;
    return static_cast<std::uint8_t>(
        (a * 7u + (a >> 8) * 13u + static_cast<unsigned>(panel) * 29u) & 0xFFu);
}

void TSimPanel::setOutputs(int first, int last, bool on) {
    // Points are numbered from 1 and stored from index 0; the range is clamped to 1..kPoints, and
    // an empty or reversed range changes nothing.
    for (int k = std::max(first, 1); k <= std::min(last, kPoints); ++k) {
        outputs[static_cast<std::size_t>(k - 1)] = on;
    }
}

void TSimPanel::setInputs(int first, int last, int state) {
    for (int k = std::max(first, 1); k <= std::min(last, kPoints); ++k) {
        // Only the low two bits are kept, so an input state is always 0..3, which is what command
        // 09 prints.
        inputs[static_cast<std::size_t>(k - 1)] = static_cast<std::uint8_t>(state & 3);
    }
}

QByteArray TSimPanel::answeredName() const {
    // A name of more than 59 characters loses its tail, because the cut to kLongNameLength keeps
    // the answer at a fixed length.
    if (!longName) {
        return name;
    }
    QByteArray text = name + " " + Filler(kLongNameLength);
    return text.left(kLongNameLength);
}

// ---- TSimLightingBus ------------------------------------------------------------------------

TSimLightingBus::TSimLightingBus(TComPort* port, QObject* parent) : QObject(parent), port_(port) {
    // On a port, every chunk the port reports goes straight into feed().
    init();
    connect(port_, &TComPort::dataAvailable, this, &TSimLightingBus::feed);
}

TSimLightingBus::TSimLightingBus(TSendFunction send, QObject* parent)
    : QObject(parent), send_(std::move(send)) {
    init();
}

TSimLightingBus::~TSimLightingBus() = default;

void TSimLightingBus::init() {
    // Every slot gets its memory pattern and default texts here; addPanel() is what marks a slot
    // present and names it.
    for (int n = 1; n <= static_cast<int>(panels_.size()); ++n) {
        TSimPanel& p = panels_[static_cast<std::size_t>(n - 1)];
        p.memory.resize(TSimPanel::kMemorySize);
        for (int a = 0; a < TSimPanel::kMemorySize; ++a) {
            p.memory[a] = static_cast<char>(TSimPanel::InitialByte(n, a));
        }
        p.status = QByteArrayLiteral(" SYSTEM NORMAL - ALL RELAYS OK - NO FAULTS");
        p.openCloseTimes = QByteArrayLiteral("OPEN 07:00 CLOSE 18:00 MON-FRI");
        p.defaultTimer = QByteArrayLiteral("TIMER %1 ON 07:00 OFF 18:00 MTWTF--");
    }
    // The spare panel gets memory too, so a write through an out-of-range panel() reference still
    // has somewhere to land.
    spare_.memory.resize(TSimPanel::kMemorySize);
    tokenTimer_ = std::make_unique<Timer>([this] { sendToken(); });
    // The driver held the line without a request renewing the hold: the timeout is counted and the
    // line freed, which restarts the tokens.
    holdTimer_ = std::make_unique<Timer>([this] {
        if (held_) {
            ++holdTimeouts_;
            qCInfo(lcLighting) << "simulated lighting line: hold timed out";
            releaseLine();
        }
    });
    holdTimer_->setSingleShot(true);
    replyTimer_ = std::make_unique<Timer>([this] { serveDue(); });
    replyTimer_->setSingleShot(true);
    txTimer_ = std::make_unique<Timer>([this] { pumpTransmitter(); });
    txTimer_->setSingleShot(true);
    updateTokens();
}

// An out-of-range number returns the spare panel instead of an invalid reference; changes to it
// reach no real slot.
TSimPanel& TSimLightingBus::panel(int n) {
    if (n < 1 || n > static_cast<int>(panels_.size())) {
        return spare_;
    }
    return panels_[static_cast<std::size_t>(n - 1)];
}

const TSimPanel& TSimLightingBus::panel(int n) const {
    if (n < 1 || n > static_cast<int>(panels_.size())) {
        return spare_;
    }
    return panels_[static_cast<std::size_t>(n - 1)];
}

TSimPanel& TSimLightingBus::addPanel(int n, const QByteArray& name) {
    TSimPanel& p = panel(n);
    // Adding an out-of-range panel configures only the spare, which this marks not present.
    p.present = &p != &spare_;
    p.name =
        name.isEmpty() ? QByteArray("Panel ") + QByteArray::number(n).rightJustified(2, '0') : name;
    return p;
}

void TSimLightingBus::setTokenMode(bool on) {
    tokenMode_ = on;
    // Switching mode in either direction drops any hold, so the new mode starts with the line
    // free.
    held_ = false;
    holdTimer_->stop();
    updateTokens();
}

void TSimLightingBus::setTokenIntervalMs(int ms) {
    // At least 1 ms; the timer is stopped first so updateTokens() restarts it with the new
    // interval.
    tokenIntervalMs_ = std::max(1, ms);
    tokenTimer_->stop();
    updateTokens();
}

void TSimLightingBus::setLineBusy(bool busy) {
    lineBusy_ = busy;
    updateTokens();
}

void TSimLightingBus::resetLine() {
    // The grant ACKs still queued are dropped here, so the count of grants owed goes back to zero
    // with them.
    buffer_.clear();
    pending_.clear();
    grantsPending_ = 0;
    replyTimer_->stop();
    txQueue_.clear();
    txTimer_->stop();
    held_ = false;
    holdTimer_->stop();
    updateTokens();
}

void TSimLightingBus::clearLogs() {
    requests_.clear();
    byteLog_.clear();
    sentLog_.clear();
    lineRequests_ = lineReleases_ = grants_ = unarbitrated_ = tokens_ = holdTimeouts_ =
        strayStars_ = 0;
    discarded_ = 0;
    for (TSimPanel& p : panels_) {
        p.bodies.clear();
        p.timerWrites.clear();
    }
}

// Tokens flow while the line is free in token mode and no other master holds it.
void TSimLightingBus::updateTokens() {
    // The isActive() check keeps a running token timer from being restarted, which would push the
    // next token back.
    const bool flow = tokenMode_ && !held_ && !lineBusy_;
    if (!flow) {
        tokenTimer_->stop();
    } else if (!tokenTimer_->isActive()) {
        tokenTimer_->start(tokenIntervalMs_);
    }
}

void TSimLightingBus::sendToken() {
    // The state may have changed after the timer was armed; a token is never sent while the line
    // is held, busy or out of token mode.
    if (!tokenMode_ || held_ || lineBusy_) {
        tokenTimer_->stop();
        return;
    }
    ++tokens_;
    transmit(Bytes(ilc::kLineFree));
}

void TSimLightingBus::releaseLine() {
    held_ = false;
    holdTimer_->stop();
    updateTokens();
}

// ---- Receiving ------------------------------------------------------------------------------

void TSimLightingBus::feed(const QByteArray& data) {
    if (data.isEmpty()) {
        return;
    }
    if (keepLogs_) {
        // The raw log and the received signal see every byte before parsing, including bytes that
        // are later discarded.
        byteLog_ += data;
    }
    emit received(data);
    buffer_ += data;
    parse();
}

// Where the request whose "+[" stands at `start` begins: its lead-in is FF, FF '*', or '*'.
qsizetype TSimLightingBus::leadIn(qsizetype start) const {
    // Only '*' and then FF directly before "+[" count. "FF * +[" gives a lead-in of two, while in
    // "* FF +[" only the FF belongs to the request.
    qsizetype lead = start;
    if (lead > 0 && buffer_[lead - 1] == '*') {
        --lead;
    }
    if (lead > 0 && buffer_[lead - 1] == kLead) {
        --lead;
    }
    return lead;
}

void TSimLightingBus::parse() {
    // A '*' that is dropped was no request's lead-in, so it is counted as a stray star along with
    // the discarded bytes.
    auto discard = [this](qsizetype count) {
        if (count <= 0) {
            return;
        }
        for (qsizetype i = 0; i < count; ++i) {
            if (buffer_[i] == '*') {
                ++strayStars_;
            }
        }
        discarded_ += count;
        buffer_.remove(0, count);
    };
    for (;;) {
        const qsizetype start = buffer_.indexOf(kStartText);
        if (start < 0) {
            // Keep only what could still begin a request: FF, '*' and a '+' at the end.
            discard(buffer_.size() - std::min<qsizetype>(buffer_.size(), 3));
            return;
        }
        const qsizetype lead = leadIn(start);
        discard(lead);
        // After the lead-in is discarded it stands at the start of the buffer, so "+[" sits at the
        // lead-in's length.
        const qsizetype open = start - lead; // where "+[" stands now
        const qsizetype textStart = open + 2;
        const qsizetype colon = buffer_.indexOf(':', textStart);
        const qsizetype restart = buffer_.indexOf(kStartText, textStart);
        // Another "+[" before this frame's colon means this frame was cut off; everything before
        // the new frame's lead-in is dropped and parsing restarts.
        if (restart >= 0 && (colon < 0 || restart < colon)) {
            // A new request began before this one ended: this one was cut.
            discard(leadIn(restart));
            continue;
        }
        if (colon < 0) {
            // A frame text longer than kMaxFrameText with no colon lost its colon: only the
            // lead-in and "+[" are dropped, and the rest is scanned again for a later frame.
            if (buffer_.size() - textStart > kMaxFrameText) {
                discard(textStart);
                continue;
            }
            return; // wait for the rest
        }
        TSimRequest r;
        // raw holds the lead-in, "+[", the text and the colon.
        r.raw = buffer_.left(colon + 1);
        const QByteArray text = buffer_.mid(textStart, colon - textStart);
        buffer_.remove(0, colon + 1);
        // A frame counts as framed only when its lead-in begins with FF.
        r.framed = open > 0 && r.raw[0] == kLead;
        r.atMs = Clock::instance().monotonicMs();
        // Fewer than two characters leave no room for a checksum, so the frame is malformed and
        // its whole text is the body.
        if (text.size() < 2) {
            r.kind = TSimRequest::Kind::Malformed;
            r.body = text;
        } else {
            r.body = text.left(text.size() - 2);
            r.check = text.right(2);
            // "--" passes here as a checksum placeholder; handlePanel() then allows it only for
            // the two poll reads.
            r.checksumOk =
                r.check == "--" || r.check == Bytes(ilc::HexByte(ilc::Checksum(View(r.body))));
        }
        handle(std::move(r));
    }
}

void TSimLightingBus::handle(TSimRequest r) {
    // The line commands count only with a good checksum; anything else falls through as a
    // panel-addressed frame.
    const bool lineCommand = r.kind != TSimRequest::Kind::Malformed && r.checksumOk &&
                             (r.body == "0193" || r.body == "0194");
    if (lineCommand) {
        r.kind = r.body == "0193" ? TSimRequest::Kind::LineRequest : TSimRequest::Kind::LineRelease;
        r.panel = 1;
    } else if (r.kind != TSimRequest::Kind::Malformed) {
        const int n = StrictHex(r.body.left(2));
        // The panel number is the first two upper-case hex digits, and the body needs at least
        // four characters for panel and command. Example: "0307" addresses panel 3; 0 means no
        // panel answers.
        r.panel = r.body.size() >= 4 && n >= 1 && n <= static_cast<int>(panels_.size()) ? n : 0;
    }

    if (r.kind == TSimRequest::Kind::LineRequest) {
        ++lineRequests_;
        r.arbitrated = !tokenMode_ || held_;
        // In token mode with the line not busy, every request is granted, even one made while
        // already held. The tokens stop, the hold timeout restarts and an ACK is scheduled after
        // grantDelayMs_ (replyDelayMs_ when that is negative). While the line is busy a request
        // gets no grant and no answer.
        if (tokenMode_ && !lineBusy_) {
            // A request while held is the driver asking again after a lost grant.
            held_ = true;
            r.arbitrated = true;
            ++grants_;
            updateTokens();
            holdTimer_->start(holdTimeoutMs_);
            ++grantsPending_;
            schedule(Bytes(ilc::kAck), grantDelayMs_ >= 0 ? grantDelayMs_ : replyDelayMs_, true);
        }
    } else if (r.kind == TSimRequest::Kind::LineRelease) {
        ++lineReleases_;
        r.arbitrated = !tokenMode_ || held_;
        // A release while not held is only counted.
        if (tokenMode_ && held_) {
            releaseLine();
        }
    } else {
        r.arbitrated = !tokenMode_ || held_;
        // The grant ACKs still queued when this request came; a nonzero count shows a command sent
        // before its grant went out.
        r.grantsPending = grantsPending_;
        // In token mode, a command sent without holding the line is counted and never answered.
        if (!r.arbitrated) {
            ++unarbitrated_;
        } else {
            if (tokenMode_) {
                // Each arbitrated command renews the hold, so the timeout runs from the driver's
                // last activity.
                holdTimer_->start(holdTimeoutMs_);
            }
            if (r.kind == TSimRequest::Kind::Panel) {
                handlePanel(r);
            }
        }
    }
    if (keepLogs_) {
        requests_.push_back(std::move(r));
    }
}

void TSimLightingBus::handlePanel(TSimRequest& r) {
    if (r.panel == 0) {
        return; // names no panel: nobody answers
    }
    TSimPanel& p = panel(r.panel);
    // Every body addressed to a panel is logged, even when that panel is absent or silent and will
    // not answer.
    if (keepLogs_) {
        p.bodies.append(r.body);
    }
    if (!p.present || p.silent) {
        return;
    }
    // silentNext drops that many requests with no reply, without NAKing them.
    if (p.silentNext > 0) {
        --p.silentNext;
        return;
    }
    const QByteArray command = r.body.mid(2, 2);
    const QByteArray params = r.body.mid(4);
    // Only the background poll's reads go without a checksum.
    const bool checkOk =
        r.check == "--" ? (command == "07" || command == "09") && params.isEmpty() : r.checksumOk;
    if (!checkOk || p.rejecting) {
        reply(&p, Bytes(ilc::kNak));
        return;
    }
    if (p.rejectNext > 0) {
        --p.rejectNext;
        reply(&p, Bytes(ilc::kNak));
        return;
    }
    QByteArray data;
    if (!answer(p, command, params, r.body, &data)) {
        reply(&p, Bytes(ilc::kNak));
        return;
    }
    // The filler goes before the data, so the answer still ends with the data and the ACK.
    if (p.oversized) {
        data.prepend(Filler(kOversizeFill));
    }
    reply(&p, data + Bytes(ilc::kAck));
}

bool TSimLightingBus::answer(TSimPanel& p, const QByteArray& command, const QByteArray& params,
                             const QByteArray& body, QByteArray* data) {
    // Single-output commands accept only points 1..ioCount, with ioCount clamped to 0..kPoints.
    const int maxOutput = std::clamp(p.ioCount, 0, TSimPanel::kPoints);
    if (command == "01" && params.isEmpty()) {
        // Panel time formatted hours, minutes, month, day, two-digit year, followed by the status
        // text.
        const QDateTime clock = Clock::instance().localTime().addSecs(p.clockOffsetSecs);
        *data = clock.toString(QStringLiteral("HHmmMMddyy")).toLatin1() + p.status;
        return true;
    }
    if ((command == "02" || command == "03") && params.size() == 3) {
        // 02 turns one output on and 03 turns it off; the point is three decimal digits ("005" is
        // point 5), and a point outside 1..maxOutput is NAKed.
        const int k = ThreeDigits(params);
        if (k < 1 || k > maxOutput) {
            return false;
        }
        p.outputs[static_cast<std::size_t>(k - 1)] = command == "02";
        return true;
    }
    if ((command == "04" || command == "05") && params.isEmpty()) {
        // 04 and 05 set every output, ignoring ioCount.
        p.outputs.fill(command == "04");
        return true;
    }
    if (command == "07" && params.isEmpty()) {
        // One '1' or '0' per output; wrongLength drops the last character so the answer is one
        // short.
        for (bool on : p.outputs) {
            data->append(on ? '1' : '0');
        }
        if (p.wrongLength) {
            data->chop(1);
        }
        return true;
    }
    if (command == "09" && params.isEmpty()) {
        for (std::uint8_t state : p.inputs) {
            data->append(static_cast<char>('0' + (state & 3)));
        }
        if (p.wrongLength) {
            data->chop(1);
        }
        return true;
    }
    if (command == "23" && params.isEmpty()) {
        *data = p.openCloseTimes;
        return true;
    }
    if (command == "30" && params.size() >= 8) {
        // Memory write: a four-digit upper-case address, a two-digit last index (count - 1), then
        // two hex digits per byte in either case. Example: "0010" "01" "ABCD" writes 0xAB at 0x10
        // and 0xCD at 0x11; a write past kMemorySize is refused whole.
        const int address = StrictHex(params.left(4));
        const int last = StrictHex(params.mid(4, 2));
        const QByteArray hex = params.mid(6);
        if (address < 0 || last < 0 || hex.size() != 2 * (last + 1) || !IsAnyHex(hex) ||
            address + last + 1 > TSimPanel::kMemorySize) {
            return false;
        }
        for (int i = 0; i <= last; ++i) {
            const int hi = AnyHexDigit(hex[2 * i]);
            const int lo = AnyHexDigit(hex[2 * i + 1]);
            p.memory[address + i] = static_cast<char>(hi * 16 + lo);
        }
        return true;
    }
    if (command == "31" && params.size() == 6) {
        // Memory read with the same address and last index as a write; the answer is two hex
        // digits per byte.
        const int address = StrictHex(params.left(4));
        const int last = StrictHex(params.mid(4, 2));
        if (address < 0 || last < 0 || address + last + 1 > TSimPanel::kMemorySize) {
            return false;
        }
        for (int i = 0; i <= last; ++i) {
            data->append(Bytes(ilc::HexByte(static_cast<std::uint8_t>(p.memory[address + i]))));
        }
        if (p.wrongLength) {
            data->chop(1);
        }
        return true;
    }
    if (command == "62") {
        // A timer set for these parameters answers as stored; otherwise the default text has "%1"
        // replaced, so parameters "05" give "TIMER 05 ON 07:00 ...".
        const auto it = p.timers.find(params);
        if (it != p.timers.end()) {
            *data = it->second;
        } else {
            *data = p.defaultTimer;
            data->replace("%1", params);
        }
        return true;
    }
    // Any other 6x command is accepted as a timer write: it is logged, stores nothing and answers
    // just ACK.
    if (command.size() == 2 && command[0] == '6' && command[1] >= '0' && command[1] <= '9') {
        if (keepLogs_) {
            p.timerWrites.append(body);
        }
        return true;
    }
    if (command == "83" && params.isEmpty()) {
        *data = p.ioCount99 ? QByteArray("99") : QByteArray::number(p.ioCount);
        return true;
    }
    if (command == "91" && params.isEmpty()) {
        *data = p.answeredName();
        return true;
    }
    // Every other command or parameter shape is NAKed.
    return false;
}

// ---- Sending --------------------------------------------------------------------------------

void TSimLightingBus::reply(const TSimPanel* p, const QByteArray& bytes) {
    // A panel's noise bytes go before its answer, and a positive lateMs replaces the normal reply
    // delay.
    const QByteArray wire = p != nullptr ? p->noise + bytes : bytes;
    schedule(wire, p != nullptr && p->lateMs > 0 ? p->lateMs : replyDelayMs_);
}

void TSimLightingBus::schedule(const QByteArray& bytes, int delayMs, bool grant) {
    // A negative delay counts as zero; order_ keeps answers due at the same millisecond in arrival
    // order, and serveDue() sends a zero-delay answer at once.
    const qint64 due = Clock::instance().monotonicMs() + std::max(0, delayMs);
    pending_.push_back(TPending{due, order_++, bytes, grant});
    serveDue();
}

// Hands every answer whose time has come to the transmitter, in time and arrival order, and
// arms the timer for the next one.
void TSimLightingBus::serveDue() {
    const qint64 now = Clock::instance().monotonicMs();
    std::sort(pending_.begin(), pending_.end(), [](const TPending& a, const TPending& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    qsizetype done = 0;
    for (const TPending& item : pending_) {
        if (item.due > now) {
            break;
        }
        ++done;
    }
    // The due answers are taken out and the timer armed for the earliest remaining one before
    // anything is transmitted.
    const std::vector<TPending> due(pending_.begin(), pending_.begin() + done);
    pending_.erase(pending_.begin(), pending_.begin() + done);
    if (pending_.empty()) {
        replyTimer_->stop();
    } else {
        replyTimer_->start(static_cast<int>(pending_.front().due - now));
    }
    for (const TPending& item : due) {
        // A grant stops counting as pending when its ACK reaches the transmitter, not when its
        // last bit has gone.
        if (item.grant) {
            --grantsPending_;
        }
        transmit(item.bytes);
    }
}

// The line's transmitter: one character every 10 bits at the baud rate, each delivered when
// its last bit has gone. Without pacing everything leaves at once.
void TSimLightingBus::transmit(const QByteArray& bytes) {
    if (!pacing_) {
        emitBytes(bytes);
        return;
    }
    // Only an idle queue starts a new burst; bytes added behind running output keep its schedule.
    if (txQueue_.isEmpty()) {
        txBurstStart_ = Clock::instance().monotonicMs();
        txBurstSent_ = 0;
    }
    txQueue_ += bytes;
    pumpTransmitter();
}

void TSimLightingBus::pumpTransmitter() {
    if (txQueue_.isEmpty()) {
        return;
    }
    const qint64 now = Clock::instance().monotonicMs();
    // Characters finished so far: at 9600 baud, 10 ms into the burst gives 9.
    const qint64 complete = (now - txBurstStart_) * baud_ / 10000;
    const qint64 count = std::min<qint64>(complete - txBurstSent_, txQueue_.size());
    if (count > 0) {
        const QByteArray out = txQueue_.left(static_cast<qsizetype>(count));
        txQueue_.remove(0, static_cast<qsizetype>(count));
        txBurstSent_ += count;
        emitBytes(out);
    }
    if (!txQueue_.isEmpty()) {
        // The moment the next character's last bit has gone, rounded up to whole milliseconds.
        const qint64 next = txBurstStart_ + ((txBurstSent_ + 1) * 10000 + baud_ - 1) / baud_;
        // At least 1 ms, so the timer never fires again at once with nothing due.
        txTimer_->start(static_cast<int>(std::max<qint64>(1, next - now)));
    }
}

void TSimLightingBus::emitBytes(const QByteArray& bytes) {
    if (keepLogs_) {
        sentLog_ += bytes;
    }
    // A port takes precedence over the send function; bytes for a closed port are dropped, yet
    // they still appear in the sent log.
    if (port_ != nullptr) {
        if (port_->isOpen()) {
            port_->write(bytes);
        }
    } else if (send_) {
        send_(bytes);
    }
}

// ---- Behind a modem -------------------------------------------------------------------------

std::unique_ptr<TSimLightingBus> AttachLightingBus(TSimModem& modem, const QString& number,
                                                   QObject* parent) {
    // Through the QPointer, output sent after the modem is destroyed goes nowhere.
    QPointer<TSimModem> modemRef(&modem);
    auto bus = std::make_unique<TSimLightingBus>(
        [modemRef](const QByteArray& data) {
            if (modemRef) {
                modemRef->sendFromRemote(data);
            }
        },
        parent);
    // The caller owns the bus; the guarded callbacks do nothing once it is destroyed.
    QPointer<TSimLightingBus> busRef(bus.get());
    TSimCallee callee;
    callee.onConnect = [busRef] {
        if (busRef) {
            busRef->resetLine();
        }
    };
    callee.onData = [busRef](const QByteArray& data) {
        if (busRef) {
            busRef->feed(data);
        }
    };
    // A hang-up resets the line exactly as a new call does, so no half-read frame or queued reply
    // survives either one.
    callee.onHangUp = callee.onConnect;
    modem.addNumber(number, std::move(callee));
    return bus;
}

} // namespace vnt::sim
