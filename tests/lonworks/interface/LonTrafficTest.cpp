// What the interface object tells its owner's link counters: each transaction's request and how
// it ended, the frames it refuses, and every frame that crossed, each way.
#include "LonInterfaceFixture.h"
#include "LonTestBytes.h"

#include <functional>

using namespace vnt;
using namespace vnt::lonworks;
using namespace vnt::lonworks::test;

namespace {

struct Seen {
    int requests = 0;
    int answers = 0;
    int timeouts = 0;
    int length = 0;
    int mismatch = 0;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "requests " << s.requests << ", answers " << s.answers << ", timeouts "
              << s.timeouts << ", length " << s.length << ", mismatch " << s.mismatch;
}

class LonTraffic : public LonInterfaceTest {
protected:
    LonTraffic() {
        iface->OnTraffic = [this](TniTraffic e) {
            switch (e) {
            case TniTraffic::Request:
                ++seen.requests;
                break;
            case TniTraffic::Answer:
                ++seen.answers;
                break;
            case TniTraffic::Timeout:
                ++seen.timeouts;
                break;
            case TniTraffic::Length:
                ++seen.length;
                break;
            case TniTraffic::Mismatch:
                ++seen.mismatch;
                break;
            }
        };
        iface->OnFrame = [this](bool out, std::span<const std::uint8_t> frame) {
            (out ? framesOut : framesIn).emplace_back(frame.begin(), frame.end());
        };
    }
    Seen seen;
    std::vector<Bytes> framesOut;
    std::vector<Bytes> framesIn;
};

TEST_F(LonTraffic, EachTransactionIsOneRequestEndedByAnAnswerOrATimeout) {
    struct Row {
        const char* name;
        std::function<void()> setup;
        TNodeAddress to;
        Seen expected;
    };
    const Row rows[] = {
        {"answered by the node", {}, kNode5, {1, 1, 0, 0, 0}},
        // The interface's own retries went unanswered: it reports the transaction failed.
        {"a node not on the network", {}, {0, 1, 9}, {1, 0, 1, 0, 0}},
        {"a silent node", [&] { n5->Faults.Silent = true; }, kNode5, {1, 0, 1, 0, 0}},
        {"a silent interface", [&] { net.Faults.Silent = true; }, kNode5, {1, 0, 1, 0, 0}},
        // The node's response carries another tag: it answers nothing of ours.
        {"an answer with another tag", [&] { n5->Faults.WrongTags = true; }, kNode5,
         {1, 1, 0, 0, 1}},
        {"the write is refused", [&] { lib->WriteStatus = LdvCannotSend; }, kNode5,
         {0, 0, 0, 0, 0}},
        {"an address no frame carries", {}, {2, 1, 5}, {0, 0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        n5->Faults = {};
        net.Faults = {};
        lib->WriteStatus = LdvOk;
        if (r.setup) {
            r.setup();
        }
        seen = {};
        framesOut.clear();
        const std::size_t writes = net.Written.size();
        Bytes value;
        iface->FetchVariable(r.to, 0, value);
        EXPECT_EQ(seen, r.expected);
        // Exactly the frames written, as written.
        ASSERT_EQ(framesOut.size(), net.Written.size() - writes);
        for (std::size_t i = 0; i < framesOut.size(); ++i) {
            EXPECT_EQ(toHex(framesOut[i]), toHex(net.Written[writes + i]));
        }
    }
}

TEST_F(LonTraffic, FramesRefusedOrAnsweringSomethingElseAreCountedByKind) {
    Bytes value;
    ASSERT_EQ(iface->FetchVariable(kNode5, 0, value), 0);
    const std::uint8_t previous = iface->TagCounter();
    std::uint8_t counter = previous;
    const std::uint8_t tag = NextTag(counter);
    const Bytes cut = Bytes(5, 0x16);
    Bytes lying = Rx{.tag = tag, .code = 0x33, .data = {0x00, 0x01}}.bytes();
    lying[1] = static_cast<std::uint8_t>(lying[1] + 3);
    lib->AfterNextWrite = {
        cut,
        lying,
        // The late answer to the previous request, and this request's answer from another node.
        Rx{.tag = previous, .code = 0x33, .data = {0x00, 0x99, 0x99}}.bytes(),
        Rx{.tag = tag, .node = 6, .code = 0x33, .data = {0x00, 0x77, 0x77}}.bytes(),
        // A completion event of another request is no answer, but no refused frame either.
        Rx{.tag = static_cast<std::uint8_t>((tag + 7) % 15), .response = false, .completion = 1,
           .code = 0x73, .data = {}}
            .bytes(),
    };
    seen = {};
    framesIn.clear();
    ASSERT_EQ(iface->FetchVariable(kNode5, 0, value), 0);
    EXPECT_EQ(seen, (Seen{1, 1, 0, 2, 2}));
    // Every frame read is passed on, those that do not decode included: the five above, the
    // node's answer and the completion event.
    ASSERT_EQ(framesIn.size(), 7U);
    EXPECT_EQ(framesIn[0], cut);
    EXPECT_EQ(framesIn[1], lying);
}

TEST_F(LonTraffic, ALateAnswerWaitingBeforeTheNextRequestIsAMismatch) {
    lib->Inject(Rx{.tag = 3, .code = 0x33, .data = {0x00, 0x55, 0x55}}.bytes());
    seen = {};
    Bytes value;
    ASSERT_EQ(iface->FetchVariable(kNode5, 0, value), 0);
    EXPECT_EQ(seen, (Seen{1, 1, 0, 0, 1}));
}

} // namespace
