#include "TelnetServerCodec.h"

namespace vnt::andover {

namespace {

void put(std::string& reply, unsigned char verb, unsigned char option) {
    reply.push_back(static_cast<char>(TTelnetServerCodec::IAC));
    reply.push_back(static_cast<char>(verb));
    reply.push_back(static_cast<char>(option));
}

} // namespace

// Every option is off on both sides and stays off. A request to enable one is refused; a
// request to disable one (DONT, WONT) asks for the state already in force and is not answered,
// which keeps the two ends from answering each other for ever.
void TTelnetServerCodec::decode(std::string_view in, std::string& data, std::string& reply) {
    for (char ch : in) {
        const auto b = static_cast<unsigned char>(ch);
        switch (state_) {
        case State::Data:
            if (b == IAC) {
                state_ = State::Iac;
            } else {
                data.push_back(ch);
            }
            break;
        case State::Iac:
            if (b == IAC) {
                data.push_back(ch);
                state_ = State::Data;
            } else if (b >= WILL) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == SB) {
                state_ = State::Sub;
            } else {
                // NOP, GA, AYT, break, interrupt and the rest carry no data for the link.
                state_ = State::Data;
            }
            break;
        case State::Option:
            if (verb_ == DO) {
                put(reply, WONT, b);
            } else if (verb_ == WILL) {
                put(reply, DONT, b);
            }
            state_ = State::Data;
            break;
        case State::Sub:
            // No option is in force, so no subnegotiation is for us: skipped to IAC SE.
            if (b == IAC) {
                state_ = State::SubIac;
            }
            break;
        case State::SubIac:
            state_ = b == SE ? State::Data : State::Sub;
            break;
        }
    }
}

std::string TTelnetServerCodec::encode(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (char ch : data) {
        out.push_back(ch);
        if (static_cast<unsigned char>(ch) == IAC) {
            out.push_back(ch);
        }
    }
    return out;
}

} // namespace vnt::andover
