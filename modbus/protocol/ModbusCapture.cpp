#include "ModbusCapture.h"

namespace vnt::modbus {

void TReplyCapture::start(TFraming framing, const TRequestFrame& frame, TLineEcho line) {
    framing_ = framing;
    request_ = frame.request;
    wire_ = frame.wire;
    line_ = line;
    // The request buffer is laid out like a decoded reply (address, function, data, checksum):
    // when it passes as its own answer, an echo of it is indistinguishable from the answer.
    const TReplyCheck self = ValidateReply(framing, request_, request_);
    answersWithItself_ = self.passed && self.exceptionCode == 0;
    matching_ = !wire_.empty();
    held_.clear();
    reply_.clear();
    received_ = 0;
    echo_ = false;
    lone_ = false;
    tookLone_ = false;
    late_.clear();
    learned_ = TLineEcho::Unknown;
}

void TReplyCapture::append(char c) {
    if (reply_.size() >= kCapacity) {
        reply_.clear();
    }
    reply_ += c;
}

void TReplyCapture::wholeCopy() {
    if (!answersWithItself_ || line_ == TLineEcho::Echoes) {
        echo_ = true; // the line's echo: dropped
        held_.clear();
    } else if (line_ == TLineEcho::Quiet) {
        for (char c : held_) {
            append(c); // the answer itself
        }
        held_.clear();
    } else {
        lone_ = true; // echo or answer: the rest of the wait tells
    }
}

void TReplyCapture::feed(std::string_view bytes) {
    for (char c : bytes) {
        ++received_;
        if (matching_) {
            if (held_.size() < wire_.size() && c == wire_[held_.size()]) {
                held_ += c;
                if (held_.size() == wire_.size()) {
                    matching_ = false;
                    wholeCopy();
                }
                continue;
            }
            matching_ = false;
            for (char h : held_) {
                append(h);
            }
            held_.clear();
        }
        append(c);
    }
}

bool TReplyCapture::complete() const {
    if (reply_.empty()) {
        return false;
    }
    if (framing_ == TFraming::Ascii) {
        return reply_.find("\r\n") != std::string::npos;
    }
    return RtuReplyComplete(request_, replyBytes());
}

bool TReplyCapture::replyPasses() const {
    const Bytes bytes = framing_ == TFraming::Ascii ? DecodeAsciiCapture(reply_) : replyBytes();
    return ValidateReply(framing_, request_, bytes).passed;
}

void TReplyCapture::finish() {
    if (matching_ && !held_.empty()) {
        // Part of a copy and then silence: not an echo, whatever it was belongs to the reply.
        for (char h : held_) {
            append(h);
        }
        held_.clear();
    }
    matching_ = false;
    if (lone_) {
        lone_ = false;
        if (reply_.empty()) {
            for (char h : held_) {
                append(h);
            }
            tookLone_ = true;
        } else {
            echo_ = true; // more came after the copy: the copy was the echo
        }
        held_.clear();
    }
    if (echo_) {
        learned_ = TLineEcho::Echoes;
    } else if (!tookLone_ && !reply_.empty() && replyPasses()) {
        learned_ = TLineEcho::Quiet;
    } else {
        learned_ = TLineEcho::Unknown;
    }
}

bool TReplyCapture::feedAfterEnd(std::string_view bytes) {
    if (!tookLone_) {
        return false;
    }
    for (char c : bytes) {
        if (late_.size() < wire_.size() && c == wire_[late_.size()]) {
            late_ += c;
            if (late_.size() == wire_.size()) {
                tookLone_ = false;
                learned_ = TLineEcho::Echoes;
                return true;
            }
        } else {
            tookLone_ = false; // something else: nothing to learn
            return false;
        }
    }
    return false;
}

} // namespace vnt::modbus
