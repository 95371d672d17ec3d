/*
 * Builds point-to-point frames for the line and parses the line back into frames octet by octet.
 * EncodePtpFrame runs the header CRC over type and length and the data CRC over the data, escaping
 * each octet after the preamble through putEscaped. PtpReceiver::receive records raw octets for
 * onWire, drops XON/XOFF and undoes escapes, then octetInState walks Idle, Preamble, Header and
 * Data. complete queues the frame and endWire reports the raw octets. tick counts silence and,
 * past PtpSilenceLimit, cuts off a frame in progress; the link pulls finished frames with
 * takeFrame.
 */
#include "BACnetPtpFrame.h"

namespace vnt::bacnet {

namespace {

// Indexed by frame type: 22 names for types 0..21, so 16..19 get the UNUSED names and anything
// from 22 up is UNKNOWN.
const char* const kTypeNames[] = {
    "HeartbeatXOff",      "HeartbeatXOn", "Data0",          "Data1",           "DataAck0XOff",
    "DataAck1XOff",       "DataAck0XOn",  "DataAck1XOn",    "DataNak0XOff",    "DataNak1XOff",
    "DataNak0XOn",        "DataNak1XOn",  "ConnectRequest", "ConnectResponse", "DisconnectRequest",
    "DisconnectResponse", "UNUSED10",     "UNUSED11",       "UNUSED12",        "UNUSED13",
    "TestRequest",        "TestResponse"};

void putEscaped(Octets& out, std::uint8_t octet) {
    // Example: 0x11 goes out as 0x10 0x91, and the receiver drops the 0x10 and masks 0x91 with
    // 0x7F back to 0x11. Every other octet, 0x55 and 0xFF included, goes out unchanged.
    if (octet == 0x10 || octet == 0x11 || octet == 0x13) {
        out.push_back(0x10);
        out.push_back(static_cast<char>(octet | 0x80));
    } else {
        out.push_back(static_cast<char>(octet));
    }
}

} // namespace

std::string PtpFrameTypeName(int type) {
    if (type < 0 || type >= static_cast<int>(std::size(kTypeNames)))
        return "UNKNOWN";
    return kTypeNames[type];
}

std::uint8_t PtpHeaderCrc(std::uint8_t octet, std::uint8_t crc) {
    unsigned value = (octet ^ crc) & 0xFFu;
    const unsigned crc16 = value ^ (value << 1) ^ (value << 2) ^ (value << 3) ^ (value << 4) ^
                           (value << 5) ^ (value << 6) ^ (value << 7);
    return static_cast<std::uint8_t>((crc16 & 0xFE) ^ ((crc16 >> 8) & 1));
}

std::uint16_t PtpDataCrc(std::uint8_t octet, std::uint16_t crc) {
    const unsigned low = (crc & 0xFFu) ^ octet;
    const unsigned value = (crc >> 8) ^ (low << 8) ^ (low << 3) ^ (low << 12) ^ (low >> 4) ^
                           (low & 0x0F) ^ ((low & 0x0F) << 7);
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

Octets EncodePtpFrame(std::uint8_t type, std::string_view data) {
    Octets out;
    // Only a capacity hint: preamble, header, header CRC and data CRC take 8 octets unescaped, and
    // escaping can at most double each data octet.
    out.reserve(8 + data.size() * 2);
    out.push_back(0x55);
    out.push_back(static_cast<char>(0xFF));
    const auto length = static_cast<std::uint16_t>(data.size());
    const std::uint8_t header[3] = {type, static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length & 0xFF)};
    // The CRC runs over the unescaped header octets, while their escaped forms go on the line.
    std::uint8_t hcrc = 0xFF;
    for (std::uint8_t h : header) {
        hcrc = PtpHeaderCrc(h, hcrc);
        putEscaped(out, h);
    }
    putEscaped(out, static_cast<std::uint8_t>(~hcrc));
    // A frame without data ends after the header CRC and sends no data CRC; the receiver completes
    // it at the same point.
    if (data.empty())
        return out;
    std::uint16_t dcrc = 0xFFFF;
    for (char c : data) {
        const auto octet = static_cast<std::uint8_t>(c);
        dcrc = PtpDataCrc(octet, dcrc);
        putEscaped(out, octet);
    }
    dcrc = static_cast<std::uint16_t>(~dcrc);
    putEscaped(out, static_cast<std::uint8_t>(dcrc & 0xFF));
    putEscaped(out, static_cast<std::uint8_t>(dcrc >> 8));
    return out;
}

void PtpReceiver::receive(std::uint8_t octet) {
    silence_ = 0;
    // Raw capture: a 0x55 seen while Idle may start a frame, so octets gathered before it are
    // flushed as text first. A long run with no frame is flushed every TextLimit octets.
    if (onWire) {
        if (state_ == State::Idle && octet == 0x55 && !wire_.empty())
            endWire(PtpWire::Text);
        wire_.push_back(static_cast<char>(octet));
        if (state_ == State::Idle && octet != 0x55 && wire_.size() >= TextLimit)
            endWire(PtpWire::Text);
    }
    if (octet == 0x11 || octet == 0x13)
        return; // XON / XOFF never belong to a frame
    // Escapes count only inside header and data; a 0x10 in Idle or Preamble is passed on as an
    // ordinary octet. XON/XOFF, though dropped above, were still recorded in the raw capture.
    const bool framed = state_ == State::Header || state_ == State::Data;
    if (framed && octet == 0x10 && !escape_) {
        escape_ = true;
        return;
    }
    if (escape_) {
        escape_ = false;
        octet = static_cast<std::uint8_t>(octet & 0x7F);
    }
    octetInState(octet);
}

void PtpReceiver::octetInState(std::uint8_t octet) {
    switch (state_) {
    case State::Idle:
        if (octet == 0x55)
            state_ = State::Preamble;
        return;
    // Repeated 0x55 octets keep waiting for the 0xFF; any other octet abandons the preamble.
    case State::Preamble:
        if (octet == 0xFF) {
            state_ = State::Header;
            headerIndex_ = 0;
            headerCrc_ = 0xFF;
            length_ = 0;
        } else if (octet != 0x55) {
            state_ = State::Idle;
        }
        return;
    case State::Header:
        headerCrc_ = PtpHeaderCrc(octet, headerCrc_);
        // Octets 0..2 are the type and the big-endian length. The fourth is the header CRC, which
        // also runs through PtpHeaderCrc and then falls through to the checks below.
        switch (headerIndex_++) {
        case 0:
            type_ = octet;
            return;
        case 1:
            length_ = std::size_t{octet} << 8;
            return;
        case 2:
            length_ |= octet;
            return;
        default:
            break;
        }
        // A bad header queues nothing and is only reported raw, so every queued frame had a good
        // header.
        if (headerCrc_ != PtpHeaderCrcGood) {
            state_ = State::Idle;
            endWire(PtpWire::BadHeader);
            return;
        }
        if (length_ == 0) {
            buffer_.clear();
            complete(true, PtpWire::Frame);
        } else if (length_ > PtpMaxData) {
            buffer_.clear();
            complete(false, PtpWire::Cut);
        } else {
            state_ = State::Data;
            buffer_.clear();
            dataCrc_ = 0xFFFF;
            dataCrcOctets_ = 0;
        }
        return;
    case State::Data:
        // The CRC also runs over the two CRC octets after the data. Example: with length 3, three
        // octets go into buffer_, then two CRC octets are counted and the frame completes on the
        // second.
        dataCrc_ = PtpDataCrc(octet, dataCrc_);
        if (buffer_.size() < length_) {
            buffer_.push_back(static_cast<char>(octet));
            return;
        }
        if (++dataCrcOctets_ < 2)
            return;
        complete(dataCrc_ == PtpDataCrcGood,
                 dataCrc_ == PtpDataCrcGood ? PtpWire::Frame : PtpWire::BadData);
        return;
    }
}

// With no observer, or nothing gathered, nothing is reported. The moved-from capture is cleared so
// the next run starts empty.
void PtpReceiver::endWire(PtpWire what) {
    if (!onWire || wire_.empty())
        return;
    const Octets octets = std::move(wire_);
    wire_.clear();
    onWire(octets, what);
}

void PtpReceiver::complete(bool valid, PtpWire what) {
    state_ = State::Idle;
    escape_ = false;
    endWire(what);
    // A full queue drops the frame and counts it, after its raw octets were already reported.
    if (queue_.size() >= QueueLimit) {
        ++dropped_;
        return;
    }
    queue_.push_back(PtpFrame{type_, valid, valid ? buffer_ : Octets{}});
}

// A frame cut off in its data queues an invalid frame; complete already reported and emptied the
// capture. One cut off in the preamble or header queues nothing, and its octets are reported as
// Cut. Octets seen while Idle are reported as text.
void PtpReceiver::silenceExpired() {
    if (state_ == State::Data) {
        buffer_.clear();
        complete(false, PtpWire::Cut);
    }
    endWire(state_ == State::Idle ? PtpWire::Text : PtpWire::Cut);
    state_ = State::Idle;
    escape_ = false;
}

void PtpReceiver::tick() {
    // With PtpSilenceLimit at 20, the 21st tick without an octet cuts off a frame in progress. An
    // idle line instead flushes its gathered text on every tick.
    if (++silence_ > PtpSilenceLimit && state_ != State::Idle)
        silenceExpired();
    else if (state_ == State::Idle)
        endWire(PtpWire::Text);
}

// Queued frames and the dropped count are kept.
void PtpReceiver::reset() {
    state_ = State::Idle;
    escape_ = false;
    silence_ = 0;
    wire_.clear();
}

// Frames come out in arrival order.
bool PtpReceiver::takeFrame(PtpFrame& frame) {
    if (queue_.empty())
        return false;
    frame = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

} // namespace vnt::bacnet
