#include "HistoryRead.h"

#include "AC256Frm.h"
#include "AndoverFrm.h"
#include "Clock.h"
#include "ComDriverCommon.h"
#include "Delay.h"
#include "Dialogs.h"
#include "HistoryForms.h"
#include "HistoryTexts.h"
#include "Logging.h"
#include "ModelessMessage.h"
#include "OperatorConnection.h"
#include "OperatorSettings.h"
#include "SiteRecords.h"
#include "VntDeviceDriver.h"

#include <QPointer>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <vector>

namespace vnt::andover {

namespace {

// Bytes of one point's samples a result may fill: 128 pairs on Infinity, 32 on AC256.
constexpr qsizetype kInfinityResultBytes = 2048;
constexpr qsizetype kAc256ResultBytes = 512;

struct TWorkEntry {
    int point = 0;
    int column = 0; // AC256: 0..7
    QString text;
};

// The connection is still one of the window's clients and the window is in use: anything else
// means the operator closed the connection or the window went while we waited. Compared by
// identity only, so a connection that is gone is never touched.
bool stillServed(const QPointer<TAndoverForm>& window, const TVntDeviceDriver* connection) {
    const TAndoverForm* w = window.data();
    if (w == nullptr || w->isReleased()) {
        return false;
    }
    return std::any_of(w->ClientList.cbegin(), w->ClientList.cend(),
                       [connection](const auto& client) { return client.second == connection; });
}

// Who holds the window's command; nullptr for a window that is gone.
Holder owner(const QPointer<TAndoverForm>& window) {
    const TAndoverForm* w = window.data();
    return w != nullptr ? w->CommandOwner : nullptr;
}

// One message pump and one delay tick.
void pumpOnce() {
    Clock::instance().processPendingEvents();
    Delay(1);
}

QString statusOf(const QVariant& reply) {
    QString status;
    try {
        FindString(reply, QStringLiteral("COMMANDSTATUS"), status);
    } catch (const ParamListError&) {
        status.clear();
    }
    return status;
}

void copySamples(const QByteArray& bytes, qsizetype limit,
                 std::array<std::pair<double, double>, kHistorySamplesPerPoint>& out) {
    const qsizetype n = std::min(bytes.size(), limit) / 8;
    for (qsizetype k = 0; k < n; ++k) {
        const std::uint64_t bits = qFromLittleEndian<std::uint64_t>(bytes.constData() + k * 8);
        double x = 0;
        std::memcpy(&x, &bits, sizeof x);
        auto& pair = out[static_cast<size_t>(k / 2)];
        (k % 2 == 0 ? pair.first : pair.second) = x;
    }
}

// The wait box of a read; closed when the read ends, however it ends.
class TReadingBox {
public:
    TReadingBox()
        : box_(TModelessMessage::Show(text::HistoryDataCaption, text::ReadingHistoryData,
                                      QString())) {}
    ~TReadingBox() {
        if (box_) {
            box_->close();
        }
    }
    TReadingBox(const TReadingBox&) = delete;
    TReadingBox& operator=(const TReadingBox&) = delete;

private:
    QPointer<TModelessMessage> box_;
};

// Polls COMMANDSTATUS of the connection's own command until it ended. The final reply, or an
// empty variant when the command did not succeed (FALSE, LOCKED, a silent driver) or the
// connection or window went meanwhile.
std::optional<QVariant> pollToEnd(const QPointer<TAndoverForm>& window,
                                  TVntDeviceDriver* connection) {
    TCommandStatusPoll poll;
    for (int polls = 0;; ++polls) {
        if (!stillServed(window, connection)) {
            return std::nullopt;
        }
        if (polls > kHistoryCommandTicks) {
            // The driver keeps reporting progress but the command never ends (its handler cannot
            // run while this read is on the stack): give up rather than wait for ever.
            qCWarning(lcAndover) << "history read gave up: the trend command did not end";
            return std::nullopt;
        }
        const QVariant reply = connection->ExecuteCommand(CommandStatusParams());
        const TCommandStatusPoll::Outcome outcome = poll.Next(reply);
        switch (outcome.step) {
        case TCommandStatusPoll::Step::Succeeded:
            return reply;
        case TCommandStatusPoll::Step::Failed:
        case TCommandStatusPoll::Step::Locked:
        case TCommandStatusPoll::Step::GaveUp:
            qCInfo(lcAndover).noquote()
                << "history read ended:" << static_cast<int>(outcome.step) << outcome.Text;
            return std::nullopt;
        case TCommandStatusPoll::Step::Show:
        case TCommandStatusPoll::Step::Continue:
            break;
        }
        pumpOnce();
    }
}

// Submits GETTRENDDATA as the connection's own command, waiting while another client's command
// holds the window (its result is theirs). True once the command is the connection's.
bool submit(const QPointer<TAndoverForm>& window, TVntDeviceDriver* connection,
            const QStringList& params) {
    for (int waited = 0;; ++waited) {
        if (!stillServed(window, connection)) {
            return false;
        }
        if (owner(window) == connection) {
            // An earlier command of this connection was never collected (a read that ended
            // early): its result is collected and dropped first, never taken for this one's.
            if (!pollToEnd(window, connection) && !stillServed(window, connection)) {
                return false;
            }
            if (owner(window) == connection) {
                return false;
            }
            continue;
        }
        const QVariant reply = connection->ExecuteCommand(params);
        const QString status = statusOf(reply);
        if (status == QStringLiteral("FALSE") || status == QStringLiteral("LOCKED")) {
            return false;
        }
        if (owner(window) == connection) {
            return true;
        }
        // Another client's command runs or waits for collection: wait our turn.
        if (waited >= kHistoryTurnWaitTicks) {
            qCWarning(lcAndover) << "history read gave up waiting for another client's command";
            return false;
        }
        pumpOnce();
    }
}

} // namespace

bool IsAc256Window(const TAndoverForm& window) {
    return qobject_cast<const TAC256Form*>(&window) != nullptr;
}

bool ReadHistory(TAndoverForm& window, TVntDeviceDriver* connection,
                 const THistoryDefinition& definition, THistoryData& data) {
    data.Samples = {};
    const QPointer<TAndoverForm> guard(&window);
    if (connection == nullptr || !stillServed(guard, connection) ||
        connection->SiteWindow() != static_cast<ISiteWindow*>(&window)) {
        return false;
    }
    const bool ac256 = IsAc256Window(window);

    std::vector<TWorkEntry> work;
    for (int i = 0; i < kHistoryPoints; ++i) {
        const THistoryPointDef& p = definition.Points[static_cast<size_t>(i)];
        if (p.ChartType < ChartAnalog) {
            continue;
        }
        if (ac256) {
            work.push_back(
                {i, p.HistoryColumn,
                 QStringLiteral("{}{}{}{%1}{%2}").arg(p.HistoryPage + 1).arg(p.HistoryColumn + 1)});
        } else if (!p.PointName.isEmpty()) {
            work.push_back({i, 0, QStringLiteral("{}{%1}{%1}").arg(p.PointName)});
        }
    }

    const TReadingBox box;
    for (;;) {
        if (work.empty()) {
            return true;
        }
        QStringList params{QStringLiteral("COMMAND=GETTRENDDATA")};
        for (const TWorkEntry& e : work) {
            params.append(e.text);
        }
        if (!submit(guard, connection, params)) {
            return false;
        }
        const std::optional<QVariant> reply = pollToEnd(guard, connection);
        if (!reply || !guard) {
            return false;
        }
        // The result list follows the three status entries; element k is work entry k.
        const QVariantList results = reply->toList().mid(3);
        bool received = false;
        const qsizetype n =
            std::min<qsizetype>(results.size(), static_cast<qsizetype>(work.size()));
        for (qsizetype k = n - 1; k >= 0; --k) {
            const QVariant& element = results[k];
            const TWorkEntry entry = work[static_cast<size_t>(k)];
            if (element.metaType().id() == QMetaType::QByteArray) {
                copySamples(element.toByteArray(), ac256 ? kAc256ResultBytes : kInfinityResultBytes,
                            data.Samples[static_cast<size_t>(entry.point)]);
                if (ac256) {
                    const auto* form = qobject_cast<const TAC256Form*>(guard.data());
                    if (form != nullptr && entry.column >= 0 && entry.column < 8) {
                        data.Legend[static_cast<size_t>(entry.point)] = QString::fromLatin1(
                            form->History.names[static_cast<size_t>(entry.column)].c_str());
                    }
                }
                work.erase(work.begin() + k);
                received = true;
            } else if (ElementText(element).isEmpty()) {
                work.erase(work.begin() + k);
            }
        }
        if (!ac256 && received) {
            Delay(10);
            if (!stillServed(guard, connection)) {
                return false;
            }
        }
        if (!received) {
            // Nothing more came: what is left was not delivered.
            return work.empty();
        }
    }
}

void CompleteHistoryLegend(const THistoryDefinition& definition, bool ac256, THistoryData& data) {
    for (int i = 0; i < kHistoryPoints; ++i) {
        const THistoryPointDef& p = definition.Points[static_cast<size_t>(i)];
        QString& legend = data.Legend[static_cast<size_t>(i)];
        if (!p.PointDescription.isEmpty()) {
            legend = p.PointDescription;
        } else if (!ac256) {
            legend = p.PointName;
        }
    }
}

QString HistoryReadFailedText(bool ac256) {
    return ac256 ? text::HistoryReadFailedAc256 : text::HistoryReadFailedInfinity;
}

QString HistoryFilePath(const TAndoverForm& window) {
    std::optional<QString> folder = FindSiteFolder(window.Site.Description);
    if (!folder) {
        folder = window.Site.SiteFolder();
    }
    return folder ? *folder + HistoryFileName() : QString();
}

void ShowHistoryChart(TAndoverForm& window, const THistoryDefinition& definition,
                      const THistoryData& data) {
    THistoryChartForm chart(definition, data.Samples, data.Legend, DialogOwner());
    chart.PrinterName = window.operatorSettings().Options.Printer.MainPrinter;
    chart.exec();
}

void ShowHistoryCharts(TAndoverForm& window, TVntDeviceDriver* connection) {
    const QPointer<TAndoverForm> guard(&window);
    const bool ac256 = IsAc256Window(window);
    THistoryDefinition definition;
    {
        // Owned by the main window, not the site window, which may be released meanwhile.
        THistoryDatabaseForm list(HistoryFilePath(window), ac256, DialogOwner());
        if (list.exec() != QDialog::Accepted || list.Chosen() < 0) {
            return;
        }
        definition = list.Definitions()[static_cast<size_t>(list.Chosen())];
    }
    TAndoverForm* w = guard.data();
    if (w == nullptr || w->isReleased()) {
        return;
    }
    THistoryData data;
    if (!ReadHistory(*w, connection, definition, data)) {
        ShowError(HistoryReadFailedText(ac256));
        return;
    }
    w = guard.data();
    if (w == nullptr || w->isReleased()) {
        return;
    }
    CompleteHistoryLegend(definition, ac256, data);
    ShowHistoryChart(*w, definition, data);
}

} // namespace vnt::andover
