// The interface object on virtual time against the simulated network: opening and closing,
// SendMessageWait with tags and completion events, the time limits (75 polls of 25 ms, and the
// whole transaction), floods of unrelated and of matching traffic, frames that do not decode,
// refused writes, and waits that outlive what they waited on (a close, a released owner).
#include "LonInterfaceFixture.h"
#include "LonTestBytes.h"

#include "Clock.h"
#include "ReleaseQueue.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace vnt;
using namespace vnt::lonworks;
using namespace vnt::lonworks::test;

namespace {

// Reads the whole file as raw bytes, because istreambuf_iterator copies every byte, whitespace
// included, and the extra parentheses keep the declaration from parsing as a function.
Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tag of the latest frame written is the low four bits of its third byte; at least one frame
// must have been written, since back() on an empty vector is undefined.
int writtenTag(const sim::TSimLonNetwork& net) {
    return net.Written.back()[2] & 0x0F;
}

// A library that answers every request with a stream of matching responses (one per 10 ms of
// the clock) and never with a completion event: a broadcast that never ends.
class TChattyLibrary final : public TLdvLibrary {
public:
    // Always succeeds with handle 1, so the interface can open without any simulated network
    // behind it.
    std::uint16_t ldv_open(const std::string&, std::uint16_t& handle) override {
        handle = 1;
        return LdvOk;
    }
    std::uint16_t ldv_close(std::uint16_t) override { return LdvOk; }
    // Stays silent until a request has been written, then yields at most one frame per 10 ms of
    // the clock, each echoing that request's tag and the success code for its message code in byte
    // 16. Starting lastAt_ at -1000 lets the first read after a write answer at once. No
    // completion event ever follows, so only the transaction time limit can end a wait on this
    // library.
    std::uint16_t ldv_read(std::uint16_t, std::span<std::uint8_t> buffer,
                           std::size_t& received) override {
        const long long now = Clock::instance().monotonicMs();
        if (last_.empty() || now - lastAt_ < 10) {
            return LdvNoMessage;
        }
        lastAt_ = now;
        Rx rx;
        rx.tag = static_cast<std::uint8_t>(last_[2] & 0x0F);
        rx.code = SuccessResponseCode(last_[16]);
        // Each answer carries the next subnet in the cycle 1..200, so consecutive answers come
        // from different sources.
        rx.subnet = static_cast<std::uint8_t>(1 + (count_++ % 200));
        rx.data = Bytes(14, 0x42);
        const Bytes f = rx.bytes();
        std::copy(f.begin(), f.end(), buffer.begin());
        received = f.size();
        return LdvOk;
    }
    // Only the latest request is kept; every later read answers it.
    std::uint16_t ldv_write(std::uint16_t, std::span<const std::uint8_t> frame) override {
        last_.assign(frame.begin(), frame.end());
        return LdvOk;
    }
    std::string ldv_get_version() override { return "chatty"; }
    std::uint16_t ldv_xlate_device_name_std(const std::string&, std::string& full) override {
        full = "chatty";
        return LdvOk;
    }

private:
    Bytes last_;
    long long lastAt_ = -1000;
    int count_ = 0;
};

} // namespace

// A second Open on an open interface must reuse the handle, so the library sees one open.
TEST_F(LonInterfaceTest, AnOpenHandleIsReusedAndInvalidAfterClose) {
    EXPECT_TRUE(iface->IsOpen());
    EXPECT_EQ(iface->Handle(), sim::TSimLdvLibrary::kHandle);
    EXPECT_EQ(iface->Open("LON1"), 0);
    EXPECT_EQ(lib->Opens, 1) << "an open handle is reused";
    EXPECT_EQ(iface->DeviceFullName("LON1"), "simulated network LON1");
    EXPECT_EQ(iface->LibraryVersion(), "VntLon simulated interface 1.0");

    // A refused close still drops the handle, and the next Close returns 0 without reaching the
    // library, which is why Closes stays at 1.
    lib->CloseStatus = LdvDeviceError;
    EXPECT_EQ(iface->Close(), LdvDeviceError);
    EXPECT_FALSE(iface->IsOpen()) << "the handle is invalid after close, refused or not";
    EXPECT_EQ(iface->Handle(), kLdvNoHandle);
    EXPECT_FALSE(iface->ErrorText().empty());
    EXPECT_EQ(iface->Close(), 0);
    EXPECT_EQ(lib->Closes, 1);
    lib->CloseStatus = LdvOk;

    Bytes value;
    // With no handle the fetch fails with LdvNotOpen before anything is written.
    EXPECT_EQ(iface->FetchVariable(kNode5, 0, value), LdvNotOpen);
    EXPECT_TRUE(net.Written.empty()) << "nothing reaches the network through a closed handle";

    // LON2 is not on the simulated network; a name with a path part is refused as a bad device
    // name instead.
    EXPECT_EQ(iface->Open("LON2"), LdvNoDevice);
    EXPECT_FALSE(iface->ErrorText().empty());
    EXPECT_EQ(iface->Open("../LON1"), LdvBadDeviceName);
    EXPECT_EQ(iface->Open("LON1"), 0);
    EXPECT_TRUE(iface->ErrorText().empty()) << "cleared by the successful open";
    EXPECT_EQ(iface->FetchVariable(kNode5, 0, value), 0);

    // Destroying the interface closes the device it holds, bringing Closes to 2.
    iface.reset();
    EXPECT_EQ(lib->Closes, 2) << "the owner going closes the device";
    EXPECT_FALSE(lib->IsOpen());
}

// The library binding is global, so the test unbinds it at its start and again at its end, leaving
// later tests unbound.
TEST(LonInterfaceBinding, WithoutALibraryEveryOpenFailsWithMinusOne) {
    SetLdvLibrary(nullptr);
    TniNetworkInterface none;
    EXPECT_FALSE(none.LibraryLoaded());
    EXPECT_EQ(none.Open("LON1"), kLibraryNotLoaded);
    EXPECT_FALSE(none.ErrorText().empty());
    EXPECT_EQ(none.LibraryVersion(), "");
    EXPECT_EQ(none.DeviceFullName("LON1"), "");
    TniMessage m = BuildQueryDomain(0);
    // With no library and no handle, SendMessageWait answers kResultInvalidArgument rather than a
    // library status.
    EXPECT_EQ(none.SendMessageWait(m, m.Code, 0, 0, 0), kResultInvalidArgument);

    sim::TSimLonNetwork net;
    SetLdvLibrary(std::make_shared<sim::TSimLdvLibrary>(net));
    TniNetworkInterface bound;
    EXPECT_TRUE(bound.LibraryLoaded());
    EXPECT_EQ(bound.Open("LON1"), 0);
    SetLdvLibrary(nullptr);
}

TEST_F(LonInterfaceTest, TransactionsEndByResponseOrCompletionEvent) {
    const auto fetch0 = [] { return BuildFetchVariable(0).value(); };
    const auto update1 = [] {
        const Bytes v{0x0B, 0x90};
        return BuildUpdateVariable(1, v).value();
    };
    struct Row {
        const char* name;
        std::function<void()> setup;
        std::function<TniMessage()> request;
        TNodeAddress to;
        std::uint16_t result;
        std::size_t responses;
        std::size_t unsolicited;
    };
    const Row rows[] = {
        {"fetch answered by the node", {}, fetch0, kNode5, 0, 1, 0},
        {"a node not on the network", {}, fetch0, {0, 1, 9}, kResultFailed, 0, 0},
        {"a silent node", [&] { n5->Faults.Silent = true; }, fetch0, kNode5, kResultFailed, 0, 0},
        {"an answer with another tag", [&] { n5->Faults.WrongTags = true; }, fetch0, kNode5, 0, 0, 1},
        {"node 1/6 on domain 1", {}, fetch0, {1, 1, 6}, 0, 1, 0},
        {"node 1/5 is not on domain 1", {}, fetch0, {1, 1, 5}, kResultFailed, 0, 0},
        {"a local command ends with its reply", {}, [] { return BuildQueryDomain(0); }, {0, 0, 0}, 0, 1, 0},
        {"a broadcast collects every answer", {},
         [] { return BuildRespondToQueryBroadcast(0, true); }, {0, 0, 0}, 0, 2, 0},
        {"an acknowledged update", {}, update1, kNode5, 0, 0, 0},
        {"an update the node refuses", [&] { n5->Faults.RejectWrites = true; }, update1, kNode5,
         kResultFailed, 0, 0},
        {"a silent interface", [&] { net.Faults.Silent = true; }, fetch0, kNode5, kResultNoReply, 0, 0},
        {"an address no frame carries", {}, fetch0, {2, 1, 5}, kResultInvalidArgument, 0, 0},
    };
    // Each row first clears both fault sets and both collected lists, so a fault or a response
    // from one row cannot leak into the next; setup then applies only this row's fault.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        n5->Faults = {};
        net.Faults = {};
        if (r.setup) {
            r.setup();
        }
        iface->ClearResponses();
        iface->ClearUnsolicited();
        const std::size_t writes = net.Written.size();
        TniMessage m = r.request();
        EXPECT_EQ(iface->SendMessageWait(m, m.Code, r.to.Domain, r.to.Subnet, r.to.Node), r.result);
        EXPECT_EQ(iface->Responses().Count(), r.responses);
        EXPECT_EQ(iface->Unsolicited().Count(), r.unsolicited);
        EXPECT_EQ(iface->ErrorText().empty(), r.result == 0);
        // Refused rows write nothing. Every other row writes exactly one frame, and its tag equals
        // the counter after the call: the counter advances before sending and its new value is
        // stamped into the message.
        if (r.result != kResultInvalidArgument) {
            ASSERT_EQ(net.Written.size(), writes + 1);
            EXPECT_EQ(writtenTag(net), iface->TagCounter()) << "sent with the next tag";
            EXPECT_EQ(m.Tag, iface->TagCounter());
        } else {
            EXPECT_EQ(net.Written.size(), writes) << "nothing sent";
        }
    }
}

// Sixteen fetches show the counter cycling through fifteen values: 1 to 14, then 0, then 1 again.
TEST_F(LonInterfaceTest, TagsRunOneToFourteenThenZero) {
    std::vector<int> tags;
    Bytes value;
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(iface->FetchVariable(kNode5, 3, value), 0);
        tags.push_back(writtenTag(net));
    }
    EXPECT_EQ(tags, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 1}));
}

TEST_F(LonInterfaceTest, FramesThatAnswerSomethingElseNeverEndTheTransaction) {
    Bytes value;
    ASSERT_EQ(iface->FetchVariable(kNode5, 0, value), 0);
    const std::uint8_t previous = iface->TagCounter();
    std::uint8_t counter = previous;
    const std::uint8_t tag = NextTag(counter);
    // Adding 7 modulo 15 keeps the value inside the fifteen tags yet never equal to tag; for
    // example, tag 3 gives 10.
    const auto other = static_cast<std::uint8_t>((tag + 7) % 15);
    lib->AfterNextWrite = {
        // The answer to the previous request, late: it would carry another value.
        Rx{.tag = previous, .code = 0x33, .data = {0x00, 0x99, 0x99}}.bytes(),
        // Completion events of another request, and of this tag with another code.
        Rx{.tag = other, .response = false, .completion = 1, .code = 0x73, .data = {}}.bytes(),
        Rx{.tag = tag, .response = false, .completion = 1, .code = 0x6D, .data = {}}.bytes(),
        // This request's tag and code, but no completion code.
        Rx{.tag = tag, .response = false, .completion = 0, .code = 0x73, .data = {}}.bytes(),
        // This request's tag and code from another node.
        Rx{.tag = tag, .node = 6, .code = 0x33, .data = {0x00, 0x77, 0x77}}.bytes(),
    };
    // Only this fetch's unsolicited frames are counted: all five queued frames, with the node's
    // real answer still ending the transaction.
    iface->ClearUnsolicited();
    ASSERT_EQ(iface->FetchVariable(kNode5, 0, value), 0);
    EXPECT_EQ(value, (Bytes{0x08, 0x66}));
    EXPECT_EQ(iface->Responses().Count(), 1U);
    EXPECT_EQ(iface->Unsolicited().Count(), 5U);
}

TEST_F(LonInterfaceTest, FramesWaitingBeforeTheRequestCannotAnswerIt) {
    std::uint8_t counter = iface->TagCounter();
    // NextTag works on a copy of the counter, so the interface's own counter is left for the fetch
    // to advance.
    const std::uint8_t tag = NextTag(counter);
    // Arrived before the request was sent, with the very tag it will carry.
    lib->Inject(Rx{.tag = tag, .code = 0x33, .data = {0x00, 0x55, 0x55}}.bytes());
    lib->Inject(Rx{.tag = tag, .response = false, .completion = 1, .code = 0x73, .data = {}}.bytes());
    Bytes value;
    ASSERT_EQ(iface->FetchVariable(kNode5, 0, value), 0);
    EXPECT_EQ(value, (Bytes{0x08, 0x66}));
    EXPECT_EQ(iface->Unsolicited().Count(), 2U);
}

// The first read happens at once and each later read 25 ms after the previous one, so an answer on
// the 75th read arrives at 74 × 25 = 1850 ms. The 76th lies past the 75-poll limit, so the fetch
// gives up at kWaitMessageMs with kResultNoReply and an empty value.
TEST_F(LonInterfaceTest, NoAnswerWithin75PollsIs253) {
    struct Row {
        const char* name;
        int answerAfterReads;
        std::uint16_t result;
        long long elapsed;
    };
    const Row rows[] = {
        {"answer on the first read", 1, 0, 0},
        {"answer on the 75th read, 1850 ms", 75, 0, 1850},
        {"answer on the 76th read, too late", 76, kResultNoReply, kWaitMessageMs},
        {"the late answer does not answer the next request", 1, 0, 0},
    };
    // Rows share state on purpose: the last row's fetch must ignore the third row's late answer,
    // which is still queued.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        lib->AnswerAfterReads = r.answerAfterReads;
        const long long t0 = now();
        Bytes value;
        EXPECT_EQ(iface->FetchVariable(kNode5, 1, value), r.result);
        EXPECT_EQ(now() - t0, r.elapsed);
        EXPECT_EQ(value, r.result == 0 ? (Bytes{0x0B, 0x8B}) : Bytes{});
    }
    EXPECT_EQ(iface->Unsolicited().Count(), 2U) << "the late response and its completion event";
}

TEST_F(LonInterfaceTest, WaitMessageGivesUpAfterAbout1900Ms) {
    // With nothing queued, WaitMessage makes exactly 75 reads and returns empty.
    const long reads = lib->Reads;
    const long long t0 = now();
    EXPECT_FALSE(iface->WaitMessage().has_value());
    EXPECT_EQ(now() - t0, kWaitMessageMs);
    EXPECT_EQ(lib->Reads - reads, 75);

    // A default Rx decodes as a frame from node 5.
    lib->Inject(Rx{}.bytes());
    const long long t1 = now();
    const auto m = iface->WaitMessage();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(now(), t1) << "a waiting frame ends the wait at once";
    EXPECT_EQ(m->SourceNode, 5);
}

// With the node silent and the network flooding, the wait still ends on time, the unsolicited list
// stops at kUnsolicitedLimit, and older entries are dropped and counted.
TEST_F(LonInterfaceTest, AFloodOfUnrelatedFramesCannotHoldATransactionOpen) {
    net.Faults.Flood = true;
    net.Faults.Silent = true;
    const long long t0 = now();
    Bytes value;
    EXPECT_EQ(iface->FetchVariable(kNode5, 0, value), kResultNoReply);
    EXPECT_EQ(now() - t0, kWaitMessageMs) << "the flood does not restart the wait";
    EXPECT_EQ(iface->Unsolicited().Count(), kUnsolicitedLimit);
    EXPECT_GT(iface->UnsolicitedDropped(), 1000U) << "the oldest are dropped and counted";

    // Once the silence is lifted, the same flood goes on, yet the real answer is still recognised.
    net.Faults.Silent = false;
    EXPECT_EQ(iface->FetchVariable(kNode5, 0, value), 0) << "answers still get through";
    EXPECT_EQ(value, (Bytes{0x08, 0x66}));
}

// Uses its own virtual clock and the chatty library instead of the fixture. Every response
// matches, so only kTransactionLimitMs ends the query; the responses list keeps its first
// kResponsesLimit entries and counts the rest as dropped.
TEST(LonInterfaceLimits, ResponsesThatNeverStopEndAtTheTransactionLimit) {
    vnt::test::VirtualClock clock;
    ScopedClock guard(clock);
    TniNetworkInterface iface(std::make_shared<TChattyLibrary>());
    ASSERT_EQ(iface.Open("LON1"), 0);
    TniMessage query = BuildQueryId(0);
    const long long t0 = clock.monotonicMs();
    EXPECT_EQ(iface.SendMessageWait(query, query.Code, 0, 0, 0), kResultNoReply);
    EXPECT_EQ(clock.monotonicMs() - t0, kTransactionLimitMs);
    EXPECT_EQ(iface.Responses().Count(), kResponsesLimit) << "the first ones are kept";
    EXPECT_GT(iface.ResponsesDropped(), 0U);
}

TEST_F(LonInterfaceTest, FramesThatDoNotDecodeAreDroppedAndCounted) {
    std::vector<Bytes> bad;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(VNT_SOURCE_DIR) / "tests/vectors/lonworks/frames")) {
        // rfind with position 0 is a starts-with test for the "bad-" prefix.
        if (entry.path().filename().string().rfind("bad-", 0) == 0) {
            bad.push_back(fileBytes(entry.path()));
        }
    }
    // Requiring at least five vectors keeps the test from passing when the folder is missing or
    // empty.
    ASSERT_GE(bad.size(), 5U);
    // A frame as long as a whole read buffer, and one longer (cut to the buffer by the read).
    bad.push_back(Bytes(kReadBufferSize, 0x16));
    bad.push_back(Bytes(kReadBufferSize + 50, 0x16));
    // All the bad frames arrive after the request is written. Each one is counted in BadFrames and
    // none is kept, while the fetch still gets its value.
    lib->AfterNextWrite = bad;
    Bytes value;
    ASSERT_EQ(iface->FetchVariable(kNode5, 0, value), 0);
    EXPECT_EQ(value, (Bytes{0x08, 0x66}));
    EXPECT_EQ(iface->BadFrames(), bad.size());
    EXPECT_EQ(iface->Unsolicited().Count(), 0U) << "dropped, not kept";

    // With lying lengths on, the network also sends a copy of the answer and a copy of the
    // completion event whose length fields are wrong, adding two bad frames while the real ones
    // still complete the fetch.
    net.Faults.LyingLengths = true;
    ASSERT_EQ(iface->FetchVariable(kNode5, 3, value), 0);
    EXPECT_EQ(value, (Bytes{0x04, 0xD2}));
    EXPECT_EQ(iface->BadFrames(), bad.size() + 2) << "the lying copy of the answer and of the event";
}

TEST_F(LonInterfaceTest, ARefusedWriteAnswersTheLibrarysNumber) {
    // The library's refusal status is returned unchanged, and its number appears in the error
    // text.
    lib->WriteStatus = LdvCannotSend;
    Bytes value;
    EXPECT_EQ(iface->FetchVariable(kNode5, 0, value), LdvCannotSend);
    EXPECT_NE(iface->ErrorText().find("error 7"), std::string::npos) << iface->ErrorText();
    lib->WriteStatus = LdvOk;
    EXPECT_EQ(iface->FetchVariable(kNode5, 0, value), 0);
    EXPECT_TRUE(iface->ErrorText().empty()) << "cleared on success";
}

// The timer fires at 100 ms, long before the answer due on read 60 at 59 × 25 = 1475 ms. The close
// ends the wait at exactly 100 ms with kResultNoReply, and reopening inside the timer does not
// revive the wait.
TEST_F(LonInterfaceTest, ACloseDuringAWaitEndsItWithoutTouchingTheHandle) {
    struct Row {
        const char* name;
        bool reopen;
    };
    for (const Row& r : {Row{"closed", false}, Row{"closed and opened again", true}}) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(iface->Open("LON1"), 0);
        lib->AnswerAfterReads = 60;
        Timer closer([&] {
            EXPECT_EQ(iface->Close(), 0);
            if (r.reopen) {
                EXPECT_EQ(iface->Open("LON1"), 0);
            }
        });
        closer.setSingleShot(true);
        closer.start(100);
        const long long t0 = now();
        Bytes value;
        EXPECT_EQ(iface->FetchVariable(kNode5, 0, value), kResultNoReply);
        EXPECT_EQ(now() - t0, 100) << "the wait ends with its handle";
        EXPECT_EQ(iface->IsOpen(), r.reopen);
        // Restores immediate answers so the next row and the final fetch start clean.
        lib->AnswerAfterReads = 1;
    }
    EXPECT_EQ(iface->Open("LON1"), 0);
    Bytes value;
    EXPECT_EQ(iface->FetchVariable(kNode5, 0, value), 0);
}

TEST_F(LonInterfaceTest, AnOwnerReleasedDuringAWaitGoesOnlyAfterIt) {
    // Closing the fixture's interface means the final IsOpen check reflects only the owner's
    // interface.
    iface->Close();
    struct Owner {
        std::unique_ptr<TniNetworkInterface> iface;
        bool* gone;
        ~Owner() { *gone = true; }
    };
    bool gone = false;
    auto* owner = new Owner{std::make_unique<TniNetworkInterface>(lib), &gone};
    ASSERT_EQ(owner->iface->Open("LON1"), 0);
    lib->AnswerAfterReads = 20;
    // At 100 ms the owner is handed to ReleaseQueue::destroyWhenIdle while the fetch waits for
    // read 20 at 475 ms; the deletion must wait until the queue is flushed.
    Timer release([owner] { ReleaseQueue::destroyWhenIdle([owner] { delete owner; }); });
    release.setSingleShot(true);
    release.start(100);
    Bytes value;
    // The reference is taken before the wait and stays valid because the deletion is deferred.
    TniNetworkInterface& inUse = *owner->iface;
    EXPECT_EQ(inUse.FetchVariable(kNode5, 0, value), 0);
    EXPECT_EQ(value, (Bytes{0x08, 0x66}));
    EXPECT_FALSE(gone) << "released during the wait, freed only after it";
    ReleaseQueue::flush();
    EXPECT_TRUE(gone);
    EXPECT_FALSE(lib->IsOpen()) << "its interface closed the device";
}

// At 50 ms the timer starts a nested fetch from inside the running wait. It is refused with
// kResultInvalidArgument and writes no frame, and the outer fetch still ends with its own answer.
TEST_F(LonInterfaceTest, ASecondTransactionDuringAWaitIsRefused) {
    lib->AnswerAfterReads = 20;
    std::uint16_t inner = 0;
    const std::size_t writes = net.Written.size();
    Timer during([&] {
        Bytes other;
        inner = iface->FetchVariable(kNode6, 0, other);
    });
    during.setSingleShot(true);
    during.start(50);
    Bytes value;
    EXPECT_EQ(iface->FetchVariable(kNode5, 0, value), 0);
    EXPECT_EQ(value, (Bytes{0x08, 0x66}));
    EXPECT_EQ(inner, kResultInvalidArgument);
    EXPECT_EQ(net.Written.size(), writes + 1) << "the refused one sent nothing";
}
