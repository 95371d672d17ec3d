// vnthost: the command-line host of the driver family. It creates one automation object in a
// driver over D-Bus, runs a script of operations (the arguments, or standard input line by line
// as it arrives) and prints every answer, one element a line (or one JSON object a line with
// --json). It polls COMMANDSTATUS every 100 ms until a command ends, and exits non-zero when a
// command fails or an operation answers false.
//
// Two sub-commands read a driver's diagnostics instead: `status` prints its sites' link state,
// counters and points, `trace` records a site's link traffic into a pcap file.
#include "CommandLine.h"
#include "HostScript.h"
#include "StatusText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>
#include <csignal>
#include <signal.h>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

using vnt::host::ScriptStep;

// The interface that carries the script operations (SetOptions, ExecuteCommand and the rest) on
// the object made by CreateInstance.
const QString kDriverInterface = QStringLiteral("com.vantrel.IVntDeviceDriver");

// These values are the exit statuses promised in the usage text built in main.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitBus = 3 };

// Flushing after each line lets a program reading a pipe see each answer as soon as it is printed.
void out(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// With --json, every failure is also one object {"error": "..."} on standard output, in order
// with the answers, so that a program reading them sees it; standard error has its text always.
bool jsonErrors = false;

// A note on standard error that is not a failure.
void note(const QString& line) {
    std::fprintf(stderr, "vnthost: %s\n", line.toUtf8().constData());
}

// Under --json the error object goes to standard output first, so it keeps its place among the
// answers; the text always follows on standard error.
void err(const QString& line) {
    if (jsonErrors) {
        out(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("error"), line}})
                                  .toJson(QJsonDocument::Compact)));
    }
    note(line);
}

// A result variant as text lines / JSON.
QVariant plain(const QVariant& v);

// Flattens a D-Bus structure that QtDBus could not demarshal into a plain type into nested
// QVariantList, QByteArray or scalars.
QVariant plainArgument(const QDBusArgument& arg) {
    // The "ay" test comes before the general array case so that a byte array stays one QByteArray
    // instead of a list of single bytes.
    if (arg.currentSignature() == QStringLiteral("ay")) {
        QByteArray bytes;
        arg >> bytes;
        return bytes;
    }
    if (arg.currentType() == QDBusArgument::ArrayType) {
        QVariantList list;
        arg.beginArray();
        while (!arg.atEnd()) {
            // Each element goes through plain again, so variants and arrays nested at any depth
            // are flattened too.
            list.append(plain(arg.asVariant()));
        }
        arg.endArray();
        return list;
    }
    return plain(arg.asVariant());
}

// A QDBusVariant is unwrapped and the result checked again, so a variant inside a variant ends as
// its innermost value; any other type is returned unchanged.
QVariant plain(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<QDBusVariant>()) {
        return plain(v.value<QDBusVariant>().variant());
    }
    if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
        return plainArgument(v.value<QDBusArgument>());
    }
    return v;
}

// The result of one call on the driver interface.
struct Answer {
    bool ok = false; // the call itself went through
    // Set only when ok is false, as the error name and message joined by ": ".
    QString busError;
    // Invalid when ok is false; otherwise the first reply argument after plain.
    QVariant value; // bool, QStringList / QVariantList, QByteArray
};

// Drives one automation object: create makes it, run performs script steps on it, and release
// frees it. Every operation goes through call, which prints the answer through report in text or
// JSON form.
class Host {
public:
    Host(QDBusConnection bus, QString service, QString path, bool json, int timeoutMs,
         bool asVariants)
        : bus_(std::move(bus)), service_(std::move(service)), classPath_(std::move(path)),
          json_(json), timeoutMs_(timeoutMs), asVariants_(asVariants) {}

    bool create() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service_, classPath_, QStringLiteral("com.vantrel.ClassFactory"),
            QStringLiteral("CreateInstance"));
        // The class object gets a fixed 30 s to answer, whatever --timeout says.
        const QDBusMessage reply = bus_.call(call, QDBus::Block, 30000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            err(QStringLiteral("cannot create an object of %1: %2")
                    .arg(service_, reply.errorMessage()));
            return false;
        }
        // Every later call and the release go to this object path.
        object_ = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        // The new path is printed like an answer, so text and JSON output both record which object
        // the script used.
        report(QStringLiteral("CreateInstance"), {}, object_);
        return true;
    }

    void release() {
        if (object_.isEmpty()) {
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            service_, object_, QStringLiteral("com.vantrel.Object"), QStringLiteral("Release"));
        const QDBusMessage reply = bus_.call(call, QDBus::Block, 30000);
        // Prints TRUE, or the error text when the release failed.
        report(QStringLiteral("Release"), {},
               reply.type() == QDBusMessage::ReplyMessage ? QVariant(true)
                                                          : QVariant(reply.errorMessage()));
        // Clearing the path makes a second release do nothing: an explicit Release step followed
        // by the release at exit frees the object once.
        object_.clear();
    }

    // Runs one step; answers false when it failed.
    bool run(const ScriptStep& step) {
        if (step.operation == QStringLiteral("Wait")) {
            // Fractional seconds are kept, so 1.5 sleeps 1500 ms.
            QThread::msleep(static_cast<unsigned long>(step.seconds * 1000));
            return true;
        }
        if (step.operation == QStringLiteral("Release")) {
            release();
            return true;
        }
        if (step.operation == QStringLiteral("Poll")) {
            // A single COMMANDSTATUS request whose answer is printed; the step succeeds only when
            // the status is TRUE.
            return finalOk(call(QStringLiteral("ExecuteCommand"), pollEntries(), true));
        }
        if (step.operation == QStringLiteral("SendPointsList")) {
            QStringList entries = step.entries;
            // COMMAND=SENDPOINTSLIST is put first unless the user already gave it, so it is never
            // sent twice.
            if (!entries.contains(QStringLiteral("COMMAND=SENDPOINTSLIST"))) {
                entries.prepend(QStringLiteral("COMMAND=SENDPOINTSLIST"));
            }
            // A byte-array answer counts as TRUE through statusOf.
            return statusOf(call(step.operation, entries, true)) == QStringLiteral("TRUE");
        }
        if (step.operation == QStringLiteral("ExecuteCommand")) {
            return executeCommand(step);
        }
        // SetOptions, OpenSite, CloseSite answer a boolean.
        const Answer a = call(step.operation, step.entries, true);
        // A bus failure or a false answer ends the step without polling.
        if (!a.ok || !a.value.toBool()) {
            return false;
        }
        // SetOptions never polls; OpenSite and CloseSite poll to the end unless the step turned
        // polling off.
        if (step.poll && step.operation != QStringLiteral("SetOptions")) {
            return pollToEnd();
        }
        return true;
    }

private:
    static QStringList pollEntries() { return {QStringLiteral("COMMAND=COMMANDSTATUS")}; }

    // Reads the status from the first answer entry: "COMMANDSTATUS=TRUE" gives "TRUE", since the
    // prefix is 14 characters long. A first entry without that prefix gives an empty text, and any
    // byte-array answer is taken as TRUE.
    static QString statusOf(const Answer& a) {
        if (a.value.metaType().id() == QMetaType::QByteArray) {
            return QStringLiteral("TRUE");
        }
        const QVariantList list = a.value.toList();
        // A QVariantList answer is read through toList; when that is empty, the answer is read as
        // a string list.
        const QString first =
            list.isEmpty() ? a.value.toStringList().value(0) : list.value(0).toString();
        return first.startsWith(QStringLiteral("COMMANDSTATUS=")) ? first.mid(14) : QString();
    }

    static bool ended(const QString& status) { return vnt::host::CommandEnded(status); }

    // The step succeeds only when the call went through and the status is exactly TRUE.
    bool finalOk(const Answer& a) { return a.ok && statusOf(a) == QStringLiteral("TRUE"); }

    bool executeCommand(const ScriptStep& step) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // The same request is sent again on each pass, and every answer is printed.
            const Answer a = call(QStringLiteral("ExecuteCommand"), step.entries, true);
            if (!a.ok) {
                return false;
            }
            const QString status = statusOf(a);
            // Without polling, one answer decides: an ended status other than TRUE fails, and a
            // command still running counts as success.
            if (!step.poll) {
                // Send: a command refused at once (FALSE, LOCKED) failed; one still running
                // has not.
                return !ended(status) || status == QStringLiteral("TRUE");
            }
            if (ended(status)) {
                return status == QStringLiteral("TRUE");
            }
            // Any status that has not ended and is not the busy text means the command was taken,
            // so its progress is followed with COMMANDSTATUS polls.
            if (status != QStringLiteral("Waiting for driver...")) {
                return pollToEnd();
            }
            // The site is busy for another client: ask again later with the same request.
            if (timer.elapsed() > timeoutMs_) {
                err(QStringLiteral("the driver stayed busy for %1 s").arg(timeoutMs_ / 1000));
                return false;
            }
            // Busy answers are retried every 100 ms until the --timeout budget, counted from the
            // first send, runs out.
            QThread::msleep(100);
        }
    }

    bool pollToEnd() {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // The sleep comes before the request, so the first COMMANDSTATUS is asked 100 ms after
            // the command was accepted.
            QThread::msleep(100);
            // Intermediate polls are not printed; only the final answer, or the last one before a
            // timeout, is shown below.
            const Answer a = call(QStringLiteral("ExecuteCommand"), pollEntries(), false);
            if (!a.ok) {
                return false;
            }
            const QString status = statusOf(a);
            if (ended(status)) {
                print(QStringLiteral("ExecuteCommand"), pollEntries(), a);
                return status == QStringLiteral("TRUE");
            }
            if (timer.elapsed() > timeoutMs_) {
                print(QStringLiteral("ExecuteCommand"), pollEntries(), a);
                err(QStringLiteral("no end of the command after %1 s").arg(timeoutMs_ / 1000));
                return false;
            }
        }
    }

    // Sends one operation with its entries packed into a single variant argument and unwraps the
    // reply; a failure on the bus is reported through err and leaves ok false.
    Answer call(const QString& operation, const QStringList& entries, bool show) {
        Answer a;
        QDBusMessage msg =
            QDBusMessage::createMethodCall(service_, object_, kDriverInterface, operation);
        QVariant params;
        // With --variants the entries are sent as an array of variants (av) inside the variant,
        // otherwise as a string array (as).
        if (asVariants_) {
            QVariantList list;
            for (const QString& e : entries) {
                list.append(e);
            }
            params = list;
        } else {
            params = entries;
        }
        msg << QVariant::fromValue(QDBusVariant(params));
        // Each call may block for 60 s; this is separate from the --timeout polling budget.
        const QDBusMessage reply = bus_.call(msg, QDBus::Block, 60000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            a.busError = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
            err(operation + QStringLiteral(" failed on the bus: ") + a.busError);
            return a;
        }
        a.ok = true;
        // A reply without arguments yields an invalid QVariant here.
        a.value = plain(reply.arguments().value(0));
        if (show) {
            print(operation, entries, a);
        }
        return a;
    }

    void print(const QString& operation, const QStringList& entries, const Answer& a) {
        report(operation, entries, a.value);
    }

    void report(const QString& operation, const QStringList& entries, const QVariant& value) {
        if (json_) {
            out(QString::fromUtf8(QJsonDocument(vnt::host::AnswerJson(operation, entries, value))
                                      .toJson(QJsonDocument::Compact)));
            return;
        }
        // Text output first echoes the request as "> Operation ENTRY ENTRY", then one line per
        // answer element.
        out(QStringLiteral("> ") + operation +
            (entries.isEmpty() ? QString() : QLatin1Char(' ') + entries.join(QLatin1Char(' '))));
        for (const QString& line : lines(value)) {
            out(line);
        }
    }

    // Bool becomes TRUE or FALSE; a byte array becomes one "bytes: " line of space-separated hex,
    // so bytes 0x01 0xAB print as "bytes: 01 ab".
    static QStringList lines(const QVariant& v) {
        switch (v.metaType().id()) {
        case QMetaType::Bool:
            return {v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE")};
        case QMetaType::QByteArray:
            return {QStringLiteral("bytes: ") + QString::fromLatin1(v.toByteArray().toHex(' '))};
        case QMetaType::QStringList:
            return v.toStringList();
        case QMetaType::QVariantList: {
            QStringList l;
            for (const QVariant& e : v.toList()) {
                // Byte arrays inside a list get the same "bytes:" line; every other element is
                // converted with toString.
                l.append(e.metaType().id() == QMetaType::QByteArray ? lines(e).value(0)
                                                                    : e.toString());
            }
            return l;
        }
        default:
            return {v.toString()};
        }
    }

    // A copy of the connection chosen in main.
    QDBusConnection bus_;
    QString service_;
    // Used only by create, to reach the class factory.
    QString classPath_;
    // Empty before create and after release.
    QString object_;
    bool json_;
    // The polling budget in ms, from --timeout, with 60000 when that option gives 0 or less.
    int timeoutMs_;
    // Chooses av over as for the parameter list in call.
    bool asVariants_;
};

// --- status and trace --------------------------------------------------------------------------

const QString kDiagnosticsInterface = QStringLiteral("com.vantrel.IVntDiagnostics");

// Written only by the signal handler and read by the trace loop; the sig_atomic_t type keeps that
// access valid from a handler.
volatile std::sig_atomic_t stopRequested = 0;

// Only sets the flag, so an interrupt does not kill the process and the trace is still stopped and
// copied.
extern "C" void requestStop(int) {
    stopRequested = 1;
}

// Calls of the diagnostics interface. A failure is reported once, as text on standard error or
// under --json as {"error": "..."} on standard output, and gives the exit status.
class DiagnosticsClient {
public:
    DiagnosticsClient(QDBusConnection bus, QString service, QString path, QString driver, bool json)
        : bus_(std::move(bus)), service_(std::move(service)), path_(std::move(path)),
          driver_(std::move(driver)), json_(json) {}

    // Prints the diagnostics of one site, or of all open sites when `site` is empty, and returns
    // the exit status.
    int status(const QString& site, bool withPoints) {
        QDBusMessage reply;
        if (!call(QStringLiteral("GetStatus"), {site, withPoints}, &reply)) {
            return code_;
        }
        // The driver answers with JSON text inside a string, which is parsed here.
        const QByteArray text = reply.arguments().value(0).toString().toUtf8();
        QJsonParseError parsed{};
        const QJsonDocument doc = QJsonDocument::fromJson(text, &parsed);
        // Both a parse error and valid JSON that is not an array fail with ExitFailed.
        if (!doc.isArray()) {
            return fail(ExitFailed, QStringLiteral("the driver's status is not a JSON array: ") +
                                        parsed.errorString());
        }
        // Under --json the driver's array is passed on compacted, without any rendering.
        if (json_) {
            out(QString::fromUtf8(doc.toJson(QJsonDocument::Compact)));
            return ExitOk;
        }
        if (doc.array().isEmpty()) {
            out(QStringLiteral("No site is open in %1.").arg(driver_));
            return ExitOk;
        }
        for (const QString& line : vnt::host::StatusTable(doc.array(), withPoints)) {
            out(line);
        }
        return ExitOk;
    }

    int trace(const QString& site, const QString& file, double seconds) {
        // Stopped cleanly by an interrupt or a termination: the trace ends and is copied.
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        // The handlers are installed before StartTrace, so an interrupt that arrives during the
        // start also leads to a clean stop.
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);

        QDBusMessage reply;
        if (!call(QStringLiteral("StartTrace"), {site}, &reply)) {
            return code_;
        }
        // The driver answers with the path of its own trace file; only its file name is used
        // later, by ReadTrace.
        const QString driverFile = reply.arguments().value(0).toString();
        if (!json_) {
            note(QStringLiteral("tracing site \"%1\" into %2 (%3)")
                    .arg(site, driverFile,
                         seconds > 0 ? QStringLiteral("%1 s").arg(seconds)
                                     : QStringLiteral("until interrupted")));
        }
        QElapsedTimer timer;
        timer.start();
        // With seconds 0 the loop runs until a signal arrives; with 2.5 it runs until 2500 ms have
        // passed. The 50 ms naps mean a stop can take up to that long to be noticed.
        while (stopRequested == 0 && (seconds <= 0 || static_cast<double>(timer.elapsed()) < seconds * 1000)) {
            QThread::msleep(50);
        }
        // A site closed meanwhile has ended its trace itself; what it caught is still copied.
        QString stopError;
        // A StopTrace failure is kept in stopError instead of being reported, so that what was
        // captured is still copied first.
        call(QStringLiteral("StopTrace"), {site}, &reply, &stopError);
        const qint64 bytes = copy(QFileInfo(driverFile).fileName(), file);
        // copy has already reported the failure and set code_.
        if (bytes < 0) {
            return code_;
        }
        // The stop failure is reported after the copy, together with the number of bytes that were
        // saved.
        if (!stopError.isEmpty()) {
            return fail(ExitFailed, QStringLiteral("the trace of site \"%1\" was not stopped: %2 "
                                                   "(%3 bytes copied to %4)")
                                        .arg(site, stopError)
                                        .arg(bytes)
                                        .arg(file));
        }
        if (json_) {
            out(QString::fromUtf8(
                QJsonDocument(QJsonObject{{QStringLiteral("site"), site},
                                          {QStringLiteral("file"), file},
                                          {QStringLiteral("driver_file"), driverFile},
                                          {QStringLiteral("bytes"), bytes},
                                          {QStringLiteral("seconds"), static_cast<double>(timer.elapsed()) / 1000.0}})
                    .toJson(QJsonDocument::Compact)));
        } else {
            out(QStringLiteral("%1 bytes of site \"%2\" written to %3").arg(bytes).arg(site, file));
        }
        return ExitOk;
    }

    // Records the exit status in code_, which the methods return after a failed call, reports the
    // message, and returns the code.
    int fail(int code, const QString& message) {
        code_ = code;
        err(message);
        return code;
    }

private:
    // Copies the driver's trace file into `file`: its size, or -1 after reporting the failure.
    qint64 copy(const QString& name, const QString& file) {
        // QSaveFile replaces the target only on commit, so an early return leaves any existing
        // file at `file` untouched.
        QSaveFile target(file);
        if (!target.open(QIODevice::WriteOnly)) {
            fail(ExitFailed, QStringLiteral("cannot write %1: %2").arg(file, target.errorString()));
            return -1;
        }
        // The offset doubles as the running byte count returned at the end.
        qint64 offset = 0;
        for (;;) {
            QDBusMessage reply;
            // Reads chunks of at most 1 MiB starting at the offset; a 2.5 MiB trace takes three
            // reads and then a fourth that comes back empty.
            if (!call(QStringLiteral("ReadTrace"),
                      {name, QVariant::fromValue(offset), QVariant::fromValue(1024u * 1024u)},
                      &reply)) {
                return -1;
            }
            const QByteArray chunk = reply.arguments().value(0).toByteArray();
            // An empty chunk marks the end of the driver's file.
            if (chunk.isEmpty()) {
                break;
            }
            // A short write counts as a failure, not as a partial copy.
            if (target.write(chunk) != chunk.size()) {
                fail(ExitFailed,
                     QStringLiteral("cannot write %1: %2").arg(file, target.errorString()));
                return -1;
            }
            offset += chunk.size();
        }
        if (!target.commit()) {
            fail(ExitFailed, QStringLiteral("cannot write %1: %2").arg(file, target.errorString()));
            return -1;
        }
        // A trace with no data commits an empty file and returns 0.
        return offset;
    }

    // One call; false after reporting why (or, given `error`, with the reason there only).
    bool call(const QString& member, const QVariantList& arguments, QDBusMessage* reply,
              QString* error = nullptr) {
        QDBusMessage msg =
            QDBusMessage::createMethodCall(service_, path_, kDiagnosticsInterface, member);
        // The arguments are sent as given, with their QVariant types deciding the D-Bus signature.
        msg.setArguments(arguments);
        // Diagnostics read a running driver; they never start one.
        msg.setAutoStartService(false);
        *reply = bus_.call(msg, QDBus::Block, 60000);
        if (reply->type() == QDBusMessage::ReplyMessage) {
            return true;
        }
        const QString name = reply->errorName();
        QString why;
        int code = ExitFailed;
        // A driver that is not on the bus gives ExitBus (3), matching the usage text's "no bus"
        // status.
        if (name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
            name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            why = QStringLiteral("%1 is not running (no owner of %2 on the bus)").arg(driver_, service_);
            code = ExitBus;
        } else if (name == QStringLiteral("com.vantrel.Error.NoSuchSite")) {
            // The first call argument is taken as the site's name.
            why = QStringLiteral("no site \"%1\" is open in %2").arg(arguments.value(0).toString(), driver_);
        } else if (name == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) {
            // A driver that answers but lacks the diagnostics interface methods also gives
            // ExitBus.
            why = QStringLiteral("%1 serves no diagnostics (%2)").arg(driver_, reply->errorMessage());
            code = ExitBus;
        } else {
            why = QStringLiteral("%1 failed: %2 (%3)").arg(member, reply->errorMessage(), name);
        }
        // With `error` given, nothing is printed and code_ is left unchanged; the caller decides
        // what to report.
        if (error != nullptr) {
            *error = why;
            return false;
        }
        fail(code, why);
        return false;
    }

    QDBusConnection bus_;
    QString service_;
    QString path_;
    QString driver_;
    bool json_;
    // Stays ExitFailed until fail records another code.
    int code_ = ExitFailed;
};

} // namespace

// Parses options, resolves the driver's bus name and class path, then either runs a diagnostics
// sub-command or creates an object and runs the script.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vnthost"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VNT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Drives one Vnt driver through its automation interface.\n\n") +
        vnt::host::ScriptHelp() + QLatin1Char('\n') + vnt::host::JsonHelp() +
        QStringLiteral("\nExit status: 0 when every operation succeeded, 1 when a command failed "
                       "or an operation answered false, 2 for a wrong option, an unknown driver "
                       "or a bad script line, 3 when there is no bus or the driver made no "
                       "object.\n\n"
                       "vnthost status [SITE] [--points] [--json]: the link state, counters and "
                       "(with --points) points of the driver's open sites, or of SITE.\n"
                       "vnthost trace SITE FILE [--seconds N]: records the traffic of SITE's link "
                       "for N seconds (or until interrupted) and writes it to FILE as a pcap "
                       "capture.\n"
                       "Both read a running driver and never start one.\n"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(
        {{QStringLiteral("d"), QStringLiteral("driver")},
         QStringLiteral("Driver executable name (VntModBus, VntAndoverCom, VntBACnetServer, "
                        "VntLonWorks, VntIntelligentLighting)."),
         QStringLiteral("NAME"),
         QStringLiteral("VntModBus")});
    parser.addOption({QStringLiteral("service"),
                      QStringLiteral("Bus name to call instead of the driver's."),
                      QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("path"),
                      QStringLiteral("Class object path to call instead of the driver's."),
                      QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("system"), QStringLiteral("Use the system bus.")});
    parser.addOption({QStringLiteral("bus"), QStringLiteral("Use the bus at ADDRESS."),
                      QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("json"),
                      QStringLiteral("Print each answer as one JSON object on one line.")});
    parser.addOption(
        {QStringLiteral("variants"), QStringLiteral("Send parameter lists as av instead of as.")});
    parser.addOption({QStringLiteral("timeout"),
                      QStringLiteral("Seconds to poll a command before giving up (60)."),
                      QStringLiteral("SECONDS"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("keep-going"),
                      QStringLiteral("Run the rest of the script after a failure.")});
    parser.addOption({QStringLiteral("points"),
                      QStringLiteral("status: list the points of each site too.")});
    parser.addOption({QStringLiteral("seconds"),
                      QStringLiteral("trace: seconds to record (default: until interrupted)."),
                      QStringLiteral("N")});
    parser.addPositionalArgument(QStringLiteral("line"), QStringLiteral("Script lines."),
                                 QStringLiteral("[LINE...] | status [SITE] | trace SITE FILE"));
    // A wrong option exits with ExitUsage; script lines are checked below.
    if (!vnt::ParseCommandLine(parser, QCoreApplication::arguments(), true)) {
        return ExitUsage;
    }

    // Set before any error can occur, so usage errors are also emitted as JSON objects.
    jsonErrors = parser.isSet(QStringLiteral("json"));
    QString service;
    QString path;
    const QString name = parser.value(QStringLiteral("driver"));
    // The match ignores case, so "vntmodbus" selects VntModBus. A name with no match leaves
    // service and path empty unless --service and --path supply them.
    for (const auto& d : vnt::host::kDrivers) {
        if (name.compare(QLatin1String(d.executable), Qt::CaseInsensitive) == 0) {
            service = QStringLiteral("com.vantrel.") + QLatin1String(d.executable);
            path = QString::fromLatin1(d.classPath);
        }
    }
    if (parser.isSet(QStringLiteral("service"))) {
        service = parser.value(QStringLiteral("service"));
    }
    if (parser.isSet(QStringLiteral("path"))) {
        path = parser.value(QStringLiteral("path"));
    }
    const QStringList positional = parser.positionalArguments();
    // A first positional argument of exactly "status" or "trace" selects diagnostics; anything
    // else is taken as a script line.
    const QString sub = positional.value(0);
    const bool json = parser.isSet(QStringLiteral("json"));
    if (sub == QStringLiteral("status") || sub == QStringLiteral("trace")) {
        // This client is not connected and serves only to report usage errors through fail, in
        // JSON when asked, before any bus is opened.
        DiagnosticsClient client(QDBusConnection(QString()), service, path, name, json);
        if (service.isEmpty() || path.isEmpty()) {
            return client.fail(ExitUsage, QStringLiteral("unknown driver \"%1\"").arg(name));
        }
        bool secondsOk = true;
        // A --seconds value that is not a number clears secondsOk.
        const double seconds = parser.isSet(QStringLiteral("seconds"))
                                   ? parser.value(QStringLiteral("seconds")).toDouble(&secondsOk)
                                   : 0;
        // The positional list includes the sub-command, so more than two entries means more than
        // one site.
        if (sub == QStringLiteral("status") && positional.size() > 2) {
            return client.fail(ExitUsage, QStringLiteral("status takes at most one site"));
        }
        if (sub == QStringLiteral("trace") && positional.size() != 3) {
            return client.fail(ExitUsage, QStringLiteral("trace takes a site and a file"));
        }
        if (!secondsOk || seconds < 0) {
            return client.fail(ExitUsage, QStringLiteral("--seconds takes a number of seconds"));
        }
        // --bus takes precedence over --system, and the session bus is the default.
        QDBusConnection bus =
            parser.isSet(QStringLiteral("bus"))
                ? QDBusConnection::connectToBus(parser.value(QStringLiteral("bus")),
                                                QStringLiteral("vnthost"))
                : (parser.isSet(QStringLiteral("system")) ? QDBusConnection::systemBus()
                                                          : QDBusConnection::sessionBus());
        DiagnosticsClient onBus(bus, service, path, name, json);
        if (!bus.isConnected()) {
            return onBus.fail(ExitBus, QStringLiteral("no bus: ") + bus.lastError().message());
        }
        return sub == QStringLiteral("status")
                   ? onBus.status(positional.value(1), parser.isSet(QStringLiteral("points")))
                   : onBus.trace(positional.value(1), positional.value(2), seconds);
    }
    // Script mode checks the driver only after the diagnostics branch, which reports the same
    // error on its own.
    if (service.isEmpty() || path.isEmpty()) {
        err(QStringLiteral("unknown driver \"%1\"").arg(name));
        return ExitUsage;
    }

    // Script lines given as arguments are all checked before anything runs. Lines on standard
    // input run one by one as they arrive, so that a piped or typed session is live.
    const QStringList argumentLines = parser.positionalArguments();
    // With no script lines given as arguments, standard input becomes the script.
    const bool fromInput = argumentLines.isEmpty();
    QList<ScriptStep> steps;
    for (const QString& line : argumentLines) {
        QString error;
        const auto step = vnt::host::ParseScriptLine(line, &error);
        // Blank lines and comments produce no step and are skipped.
        if (!step) {
            continue;
        }
        // A step named Error marks a bad line, which rejects the whole argument script before the
        // bus is opened.
        if (step->operation == QStringLiteral("Error")) {
            err(error);
            return ExitUsage;
        }
        steps.append(*step);
    }

    QDBusConnection bus =
        parser.isSet(QStringLiteral("bus"))
            ? QDBusConnection::connectToBus(parser.value(QStringLiteral("bus")),
                                            QStringLiteral("vnthost"))
            : (parser.isSet(QStringLiteral("system")) ? QDBusConnection::systemBus()
                                                      : QDBusConnection::sessionBus());
    if (!bus.isConnected()) {
        err(QStringLiteral("no bus: ") + bus.lastError().message());
        return ExitBus;
    }

    // Fractional seconds are allowed, so --timeout 2.5 gives 2500 ms; a value of 0 or a non-number
    // falls back to 60000 below.
    const int timeoutMs =
        static_cast<int>(parser.value(QStringLiteral("timeout")).toDouble() * 1000);
    Host host(bus, service, path, parser.isSet(QStringLiteral("json")),
              timeoutMs > 0 ? timeoutMs : 60000, parser.isSet(QStringLiteral("variants")));
    // When creation fails, no step runs and there is nothing to release.
    if (!host.create()) {
        return ExitBus;
    }
    const bool keepGoing = parser.isSet(QStringLiteral("keep-going"));
    int code = ExitOk;
    // Runs one step; answers false when the script stops there.
    const auto runStep = [&](const ScriptStep& step) {
        // A failed step sets the exit status to 1 even with --keep-going, which only decides
        // whether the script goes on.
        if (host.run(step)) {
            return true;
        }
        code = ExitFailed;
        return keepGoing;
    };
    if (!fromInput) {
        for (const ScriptStep& step : steps) {
            if (!runStep(step)) {
                break;
            }
        }
    } else {
        std::string raw;
        // getline blocks on each line, so typed or piped lines run as they arrive; a bad line
        // stops reading with ExitUsage after the earlier lines have already run.
        while (std::getline(std::cin, raw)) {
            QString error;
            const auto step = vnt::host::ParseScriptLine(QString::fromStdString(raw), &error);
            if (!step) {
                continue;
            }
            if (step->operation == QStringLiteral("Error")) {
                err(error);
                code = ExitUsage;
                break;
            }
            if (!runStep(*step)) {
                break;
            }
        }
    }
    // The object is released on every script path, including a stop after a failure.
    host.release();
    return code;
}
