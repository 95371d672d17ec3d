// What the stack reports to the link's counters for its own requests and for what it refuses.
#include "StackFixture.h"

#include <gtest/gtest.h>

using namespace vnt::bacnet;
using namespace vnt::bacnet::test;

namespace {

using E = TrafficEvent;

const char* name(E e) {
    switch (e) {
    case E::Request:
        return "Request";
    case E::Retry:
        return "Retry";
    case E::Answer:
        return "Answer";
    case E::Timeout:
        return "Timeout";
    case E::Length:
        return "Length";
    case E::Checksum:
        return "Checksum";
    case E::Mismatch:
        return "Mismatch";
    }
    return "?";
}

std::string names(const std::vector<E>& events) {
    std::string out;
    for (E e : events)
        out += std::string(out.empty() ? "" : " ") + name(e);
    return out;
}

// A stack whose layers all report into one list.
struct CountingStack : StackFixture {
    CountingStack() {
        const auto record = [this](E e) { events.push_back(e); };
        app.OnTraffic = record;
        network.OnTraffic = record;
        link.OnTraffic = record;
        app.APDUTimeout = 1000;
        app.NumberOfAPDURetries = 1;
    }
    std::vector<E> events;
};

const Octets ReadAin1Pv = vnt::test::hex("0c 00 00 00 01 19 55");
const Octets OtherMac = vnt::test::hex("7f 00 00 09 ba c0");

// One step of a script after a ReadProperty (invoke ID 2) went out: an APDU from the peer (or
// from another device), an NPDU as it arrived, or ticks of 100 ms.
struct Step {
    enum Kind { Apdu, ApduFromOther, Npdu, Ticks } kind;
    const char* text = "";
    int ticks = 0;
};
Step apdu(const char* hex) {
    return {Step::Apdu, hex};
}
Step other(const char* hex) {
    return {Step::ApduFromOther, hex};
}
Step npdu(const char* hex) {
    return {Step::Npdu, hex};
}
Step wait(int ticks) {
    return {Step::Ticks, "", ticks};
}

struct ScriptCase {
    const char* name;
    std::vector<Step> steps;
    const char* events; // what the counters were told, in order
    int sends;          // frames the request took on the wire
};

class RequestTraffic : public testing::TestWithParam<ScriptCase> {};

TEST_P(RequestTraffic, IsReportedInOrder) {
    CountingStack f;
    ASSERT_EQ(f.app.SendRequest(f.request(12, ReadAin1Pv)), 2);
    for (const Step& s : GetParam().steps) {
        switch (s.kind) {
        case Step::Apdu:
            f.peer(s.text);
            break;
        case Step::ApduFromOther:
            f.peer(s.text, OtherMac);
            break;
        case Step::Npdu:
            f.link.inject(vnt::test::hex(s.text));
            break;
        case Step::Ticks:
            f.tick(s.ticks);
            break;
        }
    }
    EXPECT_EQ(names(f.events), GetParam().events);
    EXPECT_EQ(static_cast<int>(f.sent().size()), GetParam().sends);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestTraffic,
    testing::Values(
        ScriptCase{"ComplexAck",
                   {apdu("30 02 0c 0c 00 00 00 01 19 55 3e 44 42 c8 00 00 3f")},
                   "Request Answer",
                   1},
        ScriptCase{"Reject", {apdu("60 02 09")}, "Request Answer", 1},
        // In two segments: one answer, once it is whole; the two segment acknowledgements
        // that go out are no requests.
        ScriptCase{"SegmentedComplexAck",
                   {apdu("3c 02 00 04 0c 0c 00 00 00 01 19 55"),
                    apdu("38 02 01 04 0c 3e 44 42 c8 00 00 3f")},
                   "Request Answer",
                   3},
        ScriptCase{"Error", {apdu("50 02 0c 91 01 91 1f")}, "Request Answer", 1},
        ScriptCase{"AbortByTheDevice", {apdu("71 02 04")}, "Request Answer", 1},
        ScriptCase{"RetransmittedThenAnswered",
                   {wait(12), apdu("30 02 0c 0c 00 00 00 01 19 55 3e 44 42 c8 00 00 3f")},
                   "Request Retry Request Answer",
                   2},
        ScriptCase{"NeverAnswered", {wait(30)}, "Request Retry Request Timeout", 2},
        ScriptCase{"SecondAnswerToTheSameRequest",
                   {apdu("20 02 0c"), apdu("20 02 0c")},
                   "Request Answer Mismatch",
                   1},
        ScriptCase{"UnknownInvokeId",
                   {apdu("30 09 0c 0c 00 00 00 01 19 55 3e 44 42 c8 00 00 3f")},
                   "Request Mismatch",
                   1},
        ScriptCase{"SameInvokeIdFromAnotherDevice",
                   {other("30 02 0c 0c 00 00 00 01 19 55 3e 44 42 c8 00 00 3f")},
                   "Request Mismatch",
                   1},
        ScriptCase{"AnswerOfAnotherProperty",
                   {apdu("30 02 0c 0c 00 00 00 01 19 4d 3e 44 42 c8 00 00 3f")},
                   "Request Mismatch",
                   1},
        // A ComplexACK cut off after its invoke ID, then the real answer.
        ScriptCase{"TruncatedApduThenAnswer",
                   {apdu("30 02"), apdu("20 02 0c")},
                   "Request Length Answer",
                   1},
        // An NPDU of another version, and one whose DNET is cut short.
        ScriptCase{"NpduThatDoesNotDecode",
                   {npdu("02 00 20 02 0c"), npdu("01 20 00")},
                   "Request Length Length",
                   1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RequestTraffic, UnconfirmedRequestsAndTheirAnswersAreNotCounted) {
    CountingStack f;
    TBACnetPDU whoIs;
    whoIs.pduType = PduUnconfirmedRequest;
    whoIs.serviceChoice = 8;
    whoIs.addresses.broadcast = true;
    ASSERT_EQ(f.app.SendRequest(whoIs), 0);
    f.peer("10 00 c4 02 00 00 07 22 05 c4 91 00 21 04"); // I-Am
    EXPECT_EQ(names(f.events), "");
    EXPECT_EQ(f.sent().size(), 1u);
}

TEST(RequestTraffic, RequestsOfAnotherDeviceToUsAreNotOurs) {
    CountingStack f;
    f.peer("00 05 07 0c 0c 02 00 00 87 19 4d"); // ReadProperty of our device object
    EXPECT_EQ(names(f.events), "");
}

} // namespace
