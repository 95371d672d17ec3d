// The capture of one reply with the line's echo taken out: what is kept as the reply, when the
// wait may end, and what the exchange teaches about the line, for reads and for the single
// writes whose answer is a copy of the request.
#include "ModbusCapture.h"

#include <gtest/gtest.h>

using namespace vnt::modbus;

namespace {

// Gives the exact bytes a request frame puts on the line, so the echo can be fed back as it was
// sent.
std::string Wire(const TRequestFrame& f) {
    return f.wire;
}

// Dereferences both optionals, so the hex must be whole pairs and long enough for BuildRequest to
// frame it.
TRequestFrame Frame(TFraming framing, const char* hexBody) {
    return *BuildRequest(framing, *HexToBytes(hexBody));
}

// The reply's wire form as a slave sends it (same framing as a request).
std::string ReplyWire(TFraming framing, const char* hexBody) {
    return Frame(framing, hexBody).wire;
}

// Turns a line-echo state into a word, so a failed string comparison prints something readable.
const char* EchoText(TLineEcho e) {
    return e == TLineEcho::Echoes ? "echoes" : e == TLineEcho::Quiet ? "quiet" : "unknown";
}

} // namespace

// Each row starts a capture with a known line state and feeds it nothing, the request's own bytes,
// the answer, or the request followed by the answer one byte at a time. It then checks whether
// complete() held before finish(), which reply is kept, whether echo was seen, what the line was
// learned to be, and whether a lone copy was taken.
TEST(ModbusCapture, EchoRuleTable) {
    const char* read = "010300000001";
    const char* readReply = "0103020007";
    const char* write = "01060000012C";
    // For a single write the answer equals the request, so AnswerTwice puts two identical copies
    // on the line. For a read, EchoAnswer puts the request's copy ahead of a different answer.
    enum Feed { Nothing, Echo, Answer, EchoAnswer, AnswerTwice };
    struct Row {
        const char* name;
        TFraming framing;
        const char* request;
        const char* answer;
        TLineEcho line;
        Feed feed;
        bool completeBeforeFinish;
        bool replyIsAnswer; // after finish: the reply is the answer, else empty
        bool echoSeen;
        TLineEcho learned;
        bool tookLone;
    };
    const auto R = TFraming::Rtu;
    const auto A = TFraming::Ascii;
    const auto U = TLineEcho::Unknown;
    const auto E = TLineEcho::Echoes;
    const auto Q = TLineEcho::Quiet;
    // The lone copy of a write is the hard case. On an unknown line it is kept as the reply, but
    // the capture does not complete early and learns nothing; tookLone records that choice. On an
    // echoing line the copy counts as echo and the reply stays empty. On a quiet line it is the
    // answer and completes at once.
    const Row rows[] = {
        {"rtu read, quiet line", R, read, readReply, U, Answer, true, true, false, Q, false},
        {"rtu read, echo then answer", R, read, readReply, U, EchoAnswer, true, true, true, E,
         false},
        {"rtu read, echo of a silent slave", R, read, readReply, U, Echo, false, false, true, E,
         false},
        {"rtu read, nothing", R, read, readReply, U, Nothing, false, false, false, U, false},
        {"ascii read, echo then answer", A, read, readReply, U, EchoAnswer, true, true, true, E,
         false},
        {"ascii read, quiet line", A, read, readReply, Q, Answer, true, true, false, Q, false},
        {"rtu write, two copies", R, write, write, U, AnswerTwice, true, true, true, E, false},
        {"ascii write, two copies", A, write, write, U, AnswerTwice, true, true, true, E, false},
        {"rtu write, one copy, line unknown", R, write, write, U, Answer, false, true, false, U,
         true},
        {"rtu write, one copy, echoing line", R, write, write, E, Answer, false, false, true, E,
         false},
        {"rtu write, two copies, echoing line", R, write, write, E, AnswerTwice, true, true, true,
         E, false},
        {"rtu write, one copy, quiet line", R, write, write, Q, Answer, true, true, false, Q,
         false},
        {"ascii write, one copy, echoing line", A, write, write, E, Answer, false, false, true, E,
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TRequestFrame frame = Frame(r.framing, r.request);
        const std::string answer = ReplyWire(r.framing, r.answer);
        TReplyCapture c;
        c.start(r.framing, frame, r.line);
        switch (r.feed) {
        case Nothing:
            break;
        case Echo:
        case Answer:
            c.feed(r.feed == Echo ? Wire(frame) : answer);
            break;
        case EchoAnswer:
        case AnswerTwice:
            // Byte by byte, as a slow line delivers them.
            for (char ch : Wire(frame) + answer) {
                c.feed(std::string_view(&ch, 1));
            }
            break;
        }
        // complete() is read before finish() because it is what lets a wait end early. The other
        // results are checked only after finish().
        EXPECT_EQ(c.complete(), r.completeBeforeFinish);
        c.finish();
        EXPECT_EQ(c.reply(), r.replyIsAnswer ? answer : std::string());
        EXPECT_EQ(c.echoSeen(), r.echoSeen);
        EXPECT_STREQ(EchoText(c.learned()), EchoText(r.learned));
        EXPECT_EQ(c.tookLoneCopy(), r.tookLone);
    }
}

// A lone copy is kept as the reply. Bytes that arrive after the end and add up to a second full
// copy show the line echoes. The first three bytes return false, and the rest completes the copy
// and returns true.
TEST(ModbusCapture, ALateSecondCopyShowsTheLineEchoes) {
    const TRequestFrame frame = Frame(TFraming::Rtu, "01060000012C");
    TReplyCapture c;
    c.start(TFraming::Rtu, frame, TLineEcho::Unknown);
    c.feed(frame.wire);
    c.finish();
    ASSERT_TRUE(c.tookLoneCopy());
    EXPECT_FALSE(c.feedAfterEnd(frame.wire.substr(0, 3)));
    EXPECT_TRUE(c.feedAfterEnd(frame.wire.substr(3)));
    EXPECT_EQ(c.learned(), TLineEcho::Echoes);
    // Anything else after the end teaches nothing.
    c.start(TFraming::Rtu, frame, TLineEcho::Unknown);
    c.feed(frame.wire);
    c.finish();
    EXPECT_FALSE(c.feedAfterEnd(std::string("\x02\x03", 2)));
    EXPECT_FALSE(c.feedAfterEnd(frame.wire));
}

// Four bytes matching the start of the request's copy could still be echo, so replyStarted() stays
// false. After silence, finish() keeps them as the reply and counts no echo.
TEST(ModbusCapture, PartOfACopyThenSilenceBelongsToTheReply) {
    const TRequestFrame frame = Frame(TFraming::Rtu, "010300000001");
    TReplyCapture c;
    c.start(TFraming::Rtu, frame, TLineEcho::Unknown);
    c.feed(frame.wire.substr(0, 4));
    EXPECT_FALSE(c.replyStarted());
    c.finish();
    EXPECT_EQ(c.reply(), frame.wire.substr(0, 4));
    EXPECT_FALSE(c.echoSeen());
    EXPECT_EQ(c.learned(), TLineEcho::Unknown); // no valid reply: nothing learnt
}

// Another station's frame ahead of the request's copy means the copy is not an echo. Everything
// fed is kept as the reply, and nothing counts as complete.
TEST(ModbusCapture, ForeignBytesFirstAreNoEcho) {
    const TRequestFrame frame = Frame(TFraming::Rtu, "010300000001");
    const std::string other = ReplyWire(TFraming::Rtu, "0203020007");
    TReplyCapture c;
    c.start(TFraming::Rtu, frame, TLineEcho::Unknown);
    c.feed(other + frame.wire);
    EXPECT_FALSE(c.complete());
    c.finish();
    EXPECT_EQ(c.reply(), other + frame.wire);
    EXPECT_FALSE(c.echoSeen());
}

// A quiet line is used so that nothing is taken as echo. Filling exactly kCapacity bytes keeps
// them all. Two more bytes restart the reply with just those two, while received() keeps counting
// all kCapacity + 2.
TEST(ModbusCapture, ReplyBeyondTheCapacityStartsAgain) {
    const TRequestFrame frame = Frame(TFraming::Rtu, "010300000001");
    TReplyCapture c;
    c.start(TFraming::Rtu, frame, TLineEcho::Quiet);
    c.feed(std::string(TReplyCapture::kCapacity, '\x55'));
    EXPECT_EQ(c.reply().size(), TReplyCapture::kCapacity);
    c.feed(std::string("\x01\x02", 2));
    EXPECT_EQ(c.reply(), std::string("\x01\x02", 2));
    EXPECT_EQ(c.received(), TReplyCapture::kCapacity + 2);
}
