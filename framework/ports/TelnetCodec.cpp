#include "TelnetCodec.h"

namespace vnt {

namespace {

bool acceptPeer(unsigned char option) {
    return option == TTelnetCodec::OptBinary || option == TTelnetCodec::OptEcho ||
           option == TTelnetCodec::OptSuppressGoAhead;
}

bool acceptOurs(unsigned char option) {
    return option == TTelnetCodec::OptBinary || option == TTelnetCodec::OptSuppressGoAhead;
}

void put(std::string& reply, unsigned char verb, unsigned char option) {
    reply.push_back(static_cast<char>(TTelnetCodec::IAC));
    reply.push_back(static_cast<char>(verb));
    reply.push_back(static_cast<char>(option));
}

} // namespace

void TTelnetCodec::reset() {
    state_ = State::Data;
    verb_ = 0;
    peer_.fill(false);
    us_.fill(false);
}

// Answers follow the rule that keeps two ends from looping: a change of state is
// acknowledged once, a request for the state already in force is not answered, and a request
// to enable something this end does not do is refused.
void TTelnetCodec::negotiate(unsigned char verb, unsigned char option, std::string& reply) {
    switch (verb) {
    case WILL:
        if (options_ != Options::RefuseAll && acceptPeer(option)) {
            if (!peer_[option]) {
                peer_[option] = true;
                put(reply, DO, option);
            }
        } else {
            put(reply, DONT, option);
        }
        break;
    case WONT:
        if (peer_[option]) {
            peer_[option] = false;
            put(reply, DONT, option);
        }
        break;
    case DO:
        if (options_ != Options::RefuseAll && acceptOurs(option)) {
            if (!us_[option]) {
                us_[option] = true;
                put(reply, WILL, option);
            }
        } else {
            put(reply, WONT, option);
        }
        break;
    case DONT:
        if (us_[option]) {
            us_[option] = false;
            put(reply, WONT, option);
        }
        break;
    default:
        break;
    }
}

void TTelnetCodec::decode(std::string_view in, std::string& data, std::string& reply) {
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
                // NOP, GA, AYT, break and the rest carry no data for the panel link.
                state_ = State::Data;
            }
            break;
        case State::Option:
            negotiate(verb_, b, reply);
            state_ = State::Data;
            break;
        case State::Sub:
            // Subnegotiation content is skipped; no accepted option uses one.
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

std::string TTelnetCodec::encode(std::string_view data) {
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

} // namespace vnt
