// The Hayes modem class against the simulated modem on an in-memory cable, on virtual time.
#include "HayesModem.h"

#include "ComPort.h"
#include "LogCapture.h"
#include "MemoryPort.h"
#include "QtPrinters.h"
#include "SimModem.h"
#include "VirtualClock.h"

#include <gtest/gtest.h>

using namespace vnt;
using vnt::sim::TMemoryPortPair;
using vnt::sim::TSimCallee;
using vnt::sim::TSimModem;
using vnt::test::VirtualClock;

namespace {

// Fixture that joins the modem class, through port_ on cable end 0, to the simulated modem
// listening on modemSide_ at end 1. The callee at 5551234 echoes every byte back and records it in
// remoteGot_. The other three numbers each stand for one failing call outcome. Every status the
// modem emits is appended to statuses_.
class HayesModem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(port_.openOnDevice(pair_.end(0)));
        ASSERT_TRUE(modemSide_.openOnDevice(pair_.end(1)));
        // The simulated modem's carrier drives the third line input of end 0, which is what port_
        // sees as DCD.
        sim_.setCarrierOutput([this](bool on) {
            pair_.setLineInputs(0, TLineStates{true, true, on, false});
        });
        // Carrier starts down, so a connection is visible only after the simulated modem raises
        // it.
        pair_.setLineInputs(0, TLineStates{true, true, false, false});
        TSimCallee echo;
        echo.onData = [this](const QByteArray& d) {
            remoteGot_ += d;
            sim_.sendFromRemote(d);
        };
        sim_.addNumber(QStringLiteral("5551234"), echo);
        sim_.addNumber(QStringLiteral("5550000"), TSimCallee{TSimCallee::Kind::Busy, {}, {}, {}});
        sim_.addNumber(QStringLiteral("5550001"),
                       TSimCallee{TSimCallee::Kind::NoCarrier, {}, {}, {}});
        sim_.addNumber(QStringLiteral("5550002"),
                       TSimCallee{TSimCallee::Kind::NeverAnswers, {}, {}, {}});
        QObject::connect(&modem_, &THayesModem::connectionStatus,
                         [this](TModemStatus s) { statuses_.push_back(s); });
        // This init string is 12 characters long, which is the length the log test expects to see
        // reported.
        modem_.setInitString(QStringLiteral("ATV1Q0&C1&D2"));
    }

    // Runs virtual time until dialling stops, up to 120 s. A false result means the dial was still
    // going, and the ASSERTs turn that into a test failure.
    bool dialEnds() {
        return clock_.runUntil([this] { return !modem_.isDialing(); }, 120000);
    }

    VirtualClock clock_;
    ScopedClock guard_{clock_};
    TMemoryPortPair pair_;
    TComPort port_;
    TComPort modemSide_;
    // sim_ and modem_ take pointers to members declared above them, which are therefore already
    // constructed.
    TSimModem sim_{&modemSide_};
    THayesModem modem_{&port_};
    std::vector<TModemStatus> statuses_;
    QByteArray remoteGot_;
};

} // namespace

TEST_F(HayesModem, ConnectsAndCarriesData) {
    modem_.setPhoneNumber(QStringLiteral("555-1234"));
    ASSERT_TRUE(modem_.dial());
    ASSERT_TRUE(dialEnds());
    EXPECT_TRUE(modem_.isConnected());
    // A successful dial reports exactly three statuses, in the order initialise, dial, connect.
    const std::vector<TModemStatus> expected = {TModemStatus::Initializing, TModemStatus::Dialing,
                                                TModemStatus::Connected};
    EXPECT_EQ(statuses_, expected);
    // The dash is sent in the ATDT command as typed, while the simulated modem records only the
    // digits it dials.
    EXPECT_EQ(sim_.dialledNumber(), QStringLiteral("5551234"));
    EXPECT_EQ(sim_.commands(),
              (QStringList{QStringLiteral("ATV1Q0&C1&D2"), QStringLiteral("ATDT555-1234")}));
    QByteArray got;
    QObject::connect(&port_, &TComPort::dataAvailable, [&](const QByteArray& d) { got += d; });
    port_.write("ping");
    clock_.advance(50);
    EXPECT_EQ(remoteGot_, QByteArray("ping"));
    // The remote echoes "ping", so the same bytes come back to port_ within 50 ms.
    EXPECT_EQ(got, QByteArray("ping"));
    EXPECT_TRUE(port_.dcd());
}

TEST_F(HayesModem, DialOutcomes) {
    struct Row {
        const char* name;
        const char* number;
        const char* init;
        const char* result;
        TModemFailure failure;
        const char* error;
    };
    const Row rows[] = {
        {"busy", "5550000", "ATV1Q0&C1&D2", "BUSY", TModemFailure::CallFailed,
         "The modem answered BUSY."},
        {"no_carrier", "5550001", "ATV1Q0&C1&D2", "NO CARRIER", TModemFailure::CallFailed,
         "The modem answered NO CARRIER."},
        {"unknown_number", "5559999", "ATV1Q0&C1&D2", "NO CARRIER", TModemFailure::CallFailed,
         "The modem answered NO CARRIER."},
        // One AT command line the modem itself does not know.
        {"init_rejected_by_modem", "5551234", "AT*E1", "ERROR", TModemFailure::InitRejected,
         "The modem refused the init string (ERROR)."},
    };
    // dial() returns true and leaves lastFailure at None until the call's outcome arrives. Each
    // row then reads the final result, failure kind and error text, and the same modem object is
    // reused from row to row.
    for (const auto& r : rows) {
        statuses_.clear();
        modem_.setPhoneNumber(QString::fromLatin1(r.number));
        modem_.setInitString(QString::fromLatin1(r.init));
        ASSERT_TRUE(modem_.dial()) << r.name;
        EXPECT_EQ(modem_.lastFailure(), TModemFailure::None) << r.name;
        ASSERT_TRUE(dialEnds()) << r.name;
        EXPECT_FALSE(modem_.isConnected()) << r.name;
        EXPECT_EQ(statuses_.back(), TModemStatus::Failed) << r.name;
        EXPECT_EQ(modem_.lastResult(), QString::fromLatin1(r.result)) << r.name;
        EXPECT_EQ(modem_.lastFailure(), r.failure) << r.name;
        EXPECT_EQ(modem_.lastError(), QString::fromLatin1(r.error)) << r.name;
    }
}

TEST_F(HayesModem, DialThatIsNeverAnsweredEndsAfterTheDialTimeout) {
    // The never-answering callee makes the dial timeout the only way out. The check allows up to 5
    // s beyond it for the cancel to finish.
    modem_.setDialTimeoutMs(45000);
    modem_.setPhoneNumber(QStringLiteral("5550002"));
    const qint64 start = clock_.monotonicMs();
    ASSERT_TRUE(modem_.dial());
    ASSERT_TRUE(dialEnds());
    EXPECT_EQ(statuses_.back(), TModemStatus::Failed);
    EXPECT_EQ(modem_.lastFailure(), TModemFailure::NoAnswer);
    EXPECT_LE(clock_.monotonicMs() - start, 45000 + 5000);
    // The modem was told to stop dialling.
    clock_.advance(100);
    // When the dial times out, the modem is stopped, so the simulated modem is no longer in a
    // call.
    EXPECT_FALSE(sim_.inCall());
}

TEST_F(HayesModem, SilentModemFailsTheInit) {
    // With the modem side closed, no reply ever comes to the init string, which is reported as
    // NoResponse.
    modemSide_.close();
    modem_.setPhoneNumber(QStringLiteral("5551234"));
    ASSERT_TRUE(modem_.dial());
    ASSERT_TRUE(dialEnds());
    EXPECT_EQ(statuses_.back(), TModemStatus::Failed);
    EXPECT_EQ(modem_.lastError(), QStringLiteral("Modem not responding."));
    EXPECT_EQ(modem_.lastFailure(), TModemFailure::NoResponse);
}

TEST_F(HayesModem, DroppedLineIsReported) {
    modem_.setPhoneNumber(QStringLiteral("5551234"));
    ASSERT_TRUE(modem_.dial());
    ASSERT_TRUE(dialEnds());
    ASSERT_TRUE(modem_.isConnected());
    // The remote hang-up makes the simulated modem send its message and drop carrier, which the
    // modem reports as Dropped.
    sim_.hangUpFromRemote();
    clock_.advance(500);
    EXPECT_EQ(statuses_.back(), TModemStatus::Dropped);
    EXPECT_FALSE(modem_.isConnected());
    EXPECT_FALSE(port_.dcd());
}

TEST_F(HayesModem, CarrierLossWithoutMessageIsReported) {
    modem_.setPhoneNumber(QStringLiteral("5551234"));
    ASSERT_TRUE(modem_.dial());
    ASSERT_TRUE(dialEnds());
    // Only the carrier line falls here, with no result text, and that alone is enough to report
    // Dropped.
    pair_.setLineInputs(0, TLineStates{true, true, false, false});
    clock_.advance(500);
    EXPECT_EQ(statuses_.back(), TModemStatus::Dropped);
}

TEST_F(HayesModem, HangUpEscapesAndEndsTheCall) {
    modem_.setPhoneNumber(QStringLiteral("5551234"));
    ASSERT_TRUE(modem_.dial());
    ASSERT_TRUE(dialEnds());
    ASSERT_TRUE(sim_.inCall());
    // hangUp() finishes within the call, so the call has ended and DCD is down as soon as it
    // returns.
    EXPECT_TRUE(modem_.hangUp());
    EXPECT_FALSE(sim_.inCall());
    EXPECT_FALSE(port_.dcd());
    EXPECT_EQ(sim_.commands().last(), QStringLiteral("ATH"));
    // The escape never reached the remote device as data.
    EXPECT_TRUE(remoteGot_.isEmpty());
}

TEST_F(HayesModem, SmuggledCommandsAreRefusedBeforeAnyByteIsSent) {
    // The window shows lastError() as it is: the refusal in words, never the refused text.
    const QString badNumber = QStringLiteral("The phone number may hold dial characters only.");
    const QString badInit =
        QStringLiteral("The modem initialisation string is not a single AT command.");
    EXPECT_EQ(UnsafePhoneNumberText(), badNumber);
    EXPECT_EQ(UnsafeModemInitText(), badInit);
    struct Row {
        const char* name;
        const char* number;
        const char* init;
        TModemFailure failure;
        QString error;
    };
    const Row rows[] = {
        {"semicolon_in_number", "5551234;ATH", "ATZ", TModemFailure::RefusedNumber, badNumber},
        {"second_command_in_number", "555^MATDT999", "ATZ", TModemFailure::RefusedNumber,
         badNumber},
        {"letters_in_number", "555ATZ", "ATZ", TModemFailure::RefusedNumber, badNumber},
        {"empty_number", "", "ATZ", TModemFailure::RefusedNumber, badNumber},
        {"second_at_in_init", "5551234", "ATZ&F AT&W", TModemFailure::RefusedInit, badInit},
        {"coded_cr_in_init", "5551234", "ATZ^MATDT999", TModemFailure::RefusedInit, badInit},
        {"hex_cr_in_init", "5551234", "ATZ#0DATDT999", TModemFailure::RefusedInit, badInit},
        {"dial_in_init", "5551234", "AT&FDT999", TModemFailure::RefusedInit, badInit},
        {"semicolon_in_init", "5551234", "ATZ;D999", TModemFailure::RefusedInit, badInit},
        {"escape_in_init", "5551234", "AT+++", TModemFailure::RefusedInit, badInit},
        {"not_a_command", "5551234", "HELLO", TModemFailure::RefusedInit, badInit},
    };
    // A refused dial returns false straight away and emits only Failed. Nothing reaches cable end
    // 0, even after 100 ms; written() is cleared first so each row is checked on its own.
    for (const auto& r : rows) {
        pair_.clearWritten();
        statuses_.clear();
        modem_.setPhoneNumber(QString::fromLatin1(r.number));
        modem_.setInitString(QString::fromLatin1(r.init));
        EXPECT_FALSE(modem_.dial()) << r.name;
        EXPECT_EQ(statuses_, std::vector<TModemStatus>{TModemStatus::Failed}) << r.name;
        EXPECT_EQ(modem_.lastFailure(), r.failure) << r.name;
        EXPECT_EQ(modem_.lastError(), r.error) << r.name;
        clock_.advance(100);
        EXPECT_TRUE(pair_.written(0).isEmpty()) << r.name;
    }
    // A closed port is a refusal of its own.
    port_.close();
    modem_.setPhoneNumber(QStringLiteral("5551234"));
    modem_.setInitString(QStringLiteral("ATZ"));
    EXPECT_FALSE(modem_.dial());
    EXPECT_EQ(modem_.lastFailure(), TModemFailure::PortNotOpen);
    EXPECT_EQ(modem_.lastError(), QStringLiteral("The port is not open."));
}

// The modem's states reach the log at info level with the number dialled; the init string
// only as its length: neither it nor the modem's echo of it shows, at any level.
TEST_F(HayesModem, LogShowsStatesButNotTheInitString) {
    LogCapture log;
    const QString name = QStringLiteral("memory cable end 0");
    auto driverSide = [&] { return log.matching(name); };
    auto dump = [&] { return driverSide().join(QLatin1Char('\n')).toStdString(); };

    modem_.setPhoneNumber(QStringLiteral("555-1234"));
    ASSERT_TRUE(modem_.dial());
    ASSERT_TRUE(dialEnds());
    ASSERT_TRUE(modem_.isConnected());
    // The init string appears only as its length, 12 characters; the number appears as typed, with
    // the tone dialling mode.
    const QStringList expected = {
        QStringLiteral("vnt.modem info: %1 initialising, init string of 12 characters").arg(name),
        QStringLiteral("vnt.modem info: %1 dialling 555-1234 (tone)").arg(name),
        QStringLiteral("vnt.modem info: %1 connected: CONNECT").arg(name),
    };
    EXPECT_EQ(driverSide().filter(QStringLiteral("vnt.modem")), expected) << dump();
    // The init string went out and came back (echo, then OK), counted only.
    for (const QString& secret :
         {QStringLiteral("V1Q0"), QString::fromLatin1(QByteArray("V1Q0").toHex(' ')),
          QString::fromLatin1(QByteArray("V1Q0").toHex())}) {
        EXPECT_TRUE(driverSide().filter(secret).isEmpty()) << secret.toStdString() << "\n"
                                                           << dump();
    }
    // Received traffic is still logged, so the missing init text is due to filtering and not to an
    // empty log.
    EXPECT_FALSE(driverSide().filter(QStringLiteral(" rx ")).isEmpty()) << dump();
    // The dial command is no secret: its echo shows.
    EXPECT_FALSE(driverSide().filter(QString::fromLatin1(QByteArray("ATDT").toHex(' '))).isEmpty())
        << dump();

    log.clear();
    sim_.hangUpFromRemote();
    clock_.advance(500);
    EXPECT_EQ(driverSide().filter(QStringLiteral("vnt.modem")),
              QStringList{QStringLiteral("vnt.modem info: %1 line dropped: NO CARRIER").arg(name)})
        << dump();

    log.clear();
    modem_.setPhoneNumber(QStringLiteral("5550000"));
    ASSERT_TRUE(modem_.dial());
    ASSERT_TRUE(dialEnds());
    EXPECT_TRUE(log.any(
        QStringLiteral("vnt.modem info: %1 dial failed: The modem answered BUSY.").arg(name)))
        << dump();

    log.clear();
    // A coded carriage return inside the init string is refused before any traffic, leaving a
    // single warning as the whole driver-side log.
    modem_.setInitString(QStringLiteral("ATZ^MATDT999"));
    EXPECT_FALSE(modem_.dial());
    EXPECT_EQ(driverSide(),
              QStringList{QStringLiteral("vnt.modem warning: %1 dial refused: The modem "
                                         "initialisation string is not a single AT command.")
                              .arg(name)})
        << dump();
}

TEST(HayesModemChecks, AcceptedInitStringsAndNumbers) {
    // Accepted init strings include lowercase, a trailing carriage return, S-register assignments
    // and extended + commands.
    for (const char* init : {"ATV1Q0&C1&D2", "AT&F&C1&D2", "AT&F&C1&D2N0", "ATZ&F&C1&D2", "AT&F",
                             "ATS7=60S0=0", "ATE0V1\r", "at&f", "AT+MS=V34"}) {
        EXPECT_TRUE(THayesModem::IsSafeInitString(QString::fromLatin1(init))) << init;
    }
    // Accepted numbers may hold commas, dashes, a leading +, parentheses, dots, spaces, * , # and
    // W alongside the digits.
    for (const char* number : {"5551234", "9,555-1234", "+1 (555) 123.4567", "*70W5551234#"}) {
        EXPECT_TRUE(THayesModem::IsSafePhoneNumber(QString::fromLatin1(number))) << number;
    }
}
