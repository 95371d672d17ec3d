#pragma once

#include "TypeWatchVar.h"

#include <QColor>
#include <QDialog>
#include <QPen>
#include <QPointer>
#include <array>
#include <functional>

class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QValueAxis;

namespace vnt {
class TAndoverForm;
class TModelessMessage;
} // namespace vnt

namespace vnt::andover {

// The operator's dialogs the watch window uses, replaceable for tests. Unset members use the
// real dialogs.
struct TWatchPrompts {
    // A box with its own buttons: the result at the index of the pressed button.
    std::function<int(const QString& title, const QString& text, const QStringList& buttons,
                      const QList<int>& results)>
        messageBox;
    // InputText: 1 on OK with `text` replaced.
    std::function<int(const QString& caption, const QString& label, QString& text, int maxLength)>
        inputText;
    std::function<int(const QString& text)> askConfirm;       // 6 / 7
    std::function<int(const QString& text)> askConfirmCancel; // 6 / 7 / 2
    std::function<void(const QString& text)> showError;
    std::function<int(TWatchVar& var)> modifyAnalog; // mask
    std::function<int(TWatchVar& var)> modifyBool;   // mask
    std::function<QString(const QString& current)> pickUnits;
    std::function<void(QWidget* window)> print;
    std::function<void(int topic)> help;
};

// The Variable Watch: up to ten panel points read in turn while the operator watches, numeric
// points plotted on an analog strip chart and switches on a digital one, point values and
// states changed, free commands typed to the panel. It works on a site window that its caller
// holds blocked for terminal use, only through the window's command handlers; the window may be
// released or lose its link during any wait, and the watch then ends its loop without touching
// it again.
class TVarWatchForm : public QDialog {
    Q_OBJECT
public:
    explicit TVarWatchForm(TAndoverForm& window, QWidget* parent = nullptr);
    ~TVarWatchForm() override;

    static constexpr std::array<quint32, kWatchVarCount> kChannelColours{
        0x0000FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFF00FF,
        0x808000, 0x808080, 0x008080, 0x000080, 0x800080};
    static QColor ChannelColour(int row);

    TWatchPrompts Prompts;
    // Called after every sample plotted (tests).
    std::function<void()> SampleTaken;

    // --- State ----------------------------------------------------------------------------------
    const TWatchVars& WatchVars() const { return vars_; }
    TWatchVars& WatchVars() { return vars_; }
    const TVarWatchHeader& Header() const { return header_; }
    QString WatchName() const { return watchName_; }
    bool IsGlobal() const { return isGlobal_; }
    bool Modified() const { return modified_; }
    bool Running() const { return running_; }
    int ModifyRow() const { return modifyRow_; }
    bool CommandRequested() const { return commandRequested_; }
    QString LastCommand() const { return lastCommand_; }
    // The site window, or nullptr once it is gone.
    TAndoverForm* window() const;

    // --- Widgets --------------------------------------------------------------------------------
    QComboBox* WatchCmb() const { return watchCmb_; }
    QTableWidget* VarLvw() const { return varLvw_; }
    QPushButton* StartBtn() const { return startBtn_; }
    QPushButton* CommandBtn() const { return commandBtn_; }
    QPushButton* CloseBtn() const { return closeBtn_; }
    QPushButton* NewBtn() const { return newBtn_; }
    QPushButton* DeleteBtn() const { return deleteBtn_; }
    QPushButton* SaveBtn() const { return saveBtn_; }
    QPushButton* PrintBtn() const { return printBtn_; }
    QSpinBox* MaxEdt() const { return maxEdt_; }
    QSpinBox* MinEdt() const { return minEdt_; }
    QSpinBox* IntervalEdt() const { return intervalEdt_; }
    QChart* AnalogChart() const { return analog_.chart; }
    QChart* DigitalChart() const { return digital_.chart; }
    // Samples held by a chart's channel.
    int SampleCount(bool digital, int row) const;
    // A chart channel's pen (colour and width), for the highlight.
    QPen ChannelPen(bool digital, int row) const;

    // --- Operations (the buttons and the table) ------------------------------------------------
    // Start while stopped runs the watch loop inside this call; while running it asks the loop
    // to stop.
    void StartClicked();
    void CommandClicked();
    void PrintClicked();
    void HelpClicked();
    void NewClicked();
    void DeleteClicked();
    void SaveClicked();
    // The operator chose entry `index` of the watch list.
    void WatchChosen(int index);
    // A left click at `pos` in the table's viewport; Enter on the focused row.
    void TableClicked(const QPoint& pos);
    void TableEnter();
    // The row and column under a point of the table's viewport; row -1 outside rows 0..9.
    std::pair<int, int> CellAt(const QPoint& pos) const;

    bool CheckSaveWatch();
    bool SaveWatch();
    bool LoadWatch();
    void ResetWatch();
    void FillWatchList();
    // The file of the current watch (empty without a name or folder).
    QString WatchFile() const;

    // Whether the window may close now (not running, changes saved or dropped).
    bool CanClose();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    void done(int result) override;

private:
    struct TChart {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QDateTimeAxis* x = nullptr;
        QValueAxis* y = nullptr;
        std::array<QLineSeries*, kWatchVarCount> series{};
    };
    void buildWidgets();
    TChart makeChart(const QString& name, bool digital);
    void prepareCharts();
    void clearCharts();
    void plotSample();
    void highlightChannel(int row);
    void restoreChannels();
    void setControls();
    void rebuildTable();
    void drawRow(int row);
    void focusRow(int row);
    void applyHeader();
    void runLoop();
    TAndoverForm* liveWindow() const;
    bool windowUsable() const;
    void showWaitBox(const QString& caption, const QString& text);
    void closeWaitBox();
    void editPointName(int row);
    void pickUnitsFor(int row);
    void chooseChart(int row);
    void modifyWatchVariable(int row);
    void sendPanelCommand();
    void requestModify(int row);
    void spinChanged(QSpinBox* spin);
    QString folderFor(bool global) const;

    int messageBox(const QString& title, const QString& text, const QStringList& buttons,
                   const QList<int>& results);
    int inputText(const QString& caption, const QString& label, QString& text, int maxLength);
    int askConfirm(const QString& text);
    int askConfirmCancel(const QString& text);
    void showError(const QString& text);

    QPointer<TAndoverForm> window_;
    QString siteDescription_;
    TWatchVars vars_;
    TVarWatchHeader header_;
    QString watchName_;
    bool isGlobal_ = false;
    bool modified_ = false;
    bool running_ = false;
    bool commandRequested_ = false;
    int modifyRow_ = -1;
    QString lastCommand_;
    QPointer<TModelessMessage> waitBox_;
    int previousIndex_ = -1;
    bool applying_ = false; // spin edits set by the program, not the operator

    QComboBox* watchCmb_ = nullptr;
    QPushButton* newBtn_ = nullptr;
    QPushButton* deleteBtn_ = nullptr;
    QPushButton* saveBtn_ = nullptr;
    QTableWidget* varLvw_ = nullptr;
    QPushButton* startBtn_ = nullptr;
    QPushButton* commandBtn_ = nullptr;
    QPushButton* printBtn_ = nullptr;
    QPushButton* helpBtn_ = nullptr;
    QPushButton* closeBtn_ = nullptr;
    QSpinBox* maxEdt_ = nullptr;
    QSpinBox* minEdt_ = nullptr;
    QSpinBox* intervalEdt_ = nullptr;
    TChart analog_;
    TChart digital_;
};

// Shows the Variable Watch on `window` modally (the caller holds the window blocked for terminal
// use) and frees it afterwards.
void OpenVariableWatch(TAndoverForm& window);

} // namespace vnt::andover
