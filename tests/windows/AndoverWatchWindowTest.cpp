// The Variable Watch as the guide shows it: a watch of four points on the simulated Infinity
// panel, running, with a few minutes of samples on both charts. Every caption, label and column
// title shows its whole text.
#include "AndoverFixture.h"
#include "Dialogs.h"
#include "ModifyFrm.h"
#include "TypeWatchVar.h"
#include "VarWatchFrm.h"
#include "WindowChecks.h"

#include <QAbstractButton>
#include <QDir>
#include <QHeaderView>
#include <QTableWidget>
#include <cmath>

using namespace vnt;
using namespace vnt::andover;
using namespace vnt::test;

namespace {

class AndoverWatchWindow : public AndoverFixture {
protected:
    // Dialogs stay off for as long as the fixture exists.
    AndoverWatchWindow() { SetDialogsEnabled(false); }
    ~AndoverWatchWindow() override { SetDialogsEnabled(true); }
};

// Labels are measured against their contents rectangle. Buttons must be strictly wider than their
// text once ampersands are removed. Only visible widgets with text are checked.
void ExpectWholeTexts(QWidget& form) {
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                      label->contentsRect().width())
                << label->text().toStdString();
        }
    }
    for (const QAbstractButton* b : form.findChildren<QAbstractButton*>()) {
        if (b->isVisible() && !b->text().isEmpty()) {
            QString text = b->text();
            text.remove(QLatin1Char('&'));
            EXPECT_LT(b->fontMetrics().horizontalAdvance(text), b->width()) << text.toStdString();
        }
    }
}

} // namespace

TEST_F(AndoverWatchWindow, WatchWindowReadableWhileRunning) {
    openClient();
    ASSERT_EQ(lastOpen.value(0), S("COMMANDSTATUS=TRUE"));
    TAndoverForm* w = window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->BlockForTerminal());
    // The watch file is written into the site's watch folder, which is created first.
    // FillWatchList then lists it as "Air Handler", without the .Vwt extension.
    const QString folder = SiteWatchFolder(S("Plant"));
    ASSERT_TRUE(QDir().mkpath(folder));
    TVarWatchHeader header;
    header.Interval = 2;
    header.GraphMin = 0;
    header.GraphMax = 80;
    TWatchVars vars;
    const struct {
        const char* name;
        const char* units;
        int chart;
    } rows[] = {
        {"DAT", "DEG F", 1}, {"OAT", "DEG F", 1}, {"AHU1", "Off/Auto", 2}, {"AHU2", "Stop/Run", 2}};
    // vars is filled by position: two temperatures on chart 1 and two state points on chart 2.
    for (size_t i = 0; i < std::size(rows); ++i) {
        vars[i].PointName = S(rows[i].name);
        vars[i].Units = S(rows[i].units);
        vars[i].ChartType = rows[i].chart;
    }
    ASSERT_TRUE(SaveWatchFile(folder + S("Air Handler.Vwt"), header, vars));

    TVarWatchForm form(*w);
    form.FillWatchList();
    const int index = form.WatchCmb()->findText(S("Air Handler"));
    ASSERT_GE(index, 0);
    form.WatchChosen(index);
    form.show();
    QCoreApplication::processEvents();
    ExpectTitle(&form, S("Variable Watch"));
    QStringList titles;
    for (int c = 0; c < form.VarLvw()->columnCount(); ++c) {
        titles << form.VarLvw()->horizontalHeaderItem(c)->text();
    }
    EXPECT_EQ(titles,
              (QStringList{S("Point Name"), S("Value"), S("Units"), S("State"), S("Chart")}));

    int samples = 0;
    bool checked = false;
    // SampleTaken runs once per sample. It moves the panel's values so both charts change. At the
    // 24th sample it checks the window, saves the picture and stops the watch.
    form.SampleTaken = [&] {
        ++samples;
        // The panel's values move between samples.
        panel->points[S("DAT")].value = QString::number(55 + 8 * std::sin(samples / 3.0), 'f', 1);
        panel->points[S("OAT")].value = QString::number(38 + 4 * std::cos(samples / 5.0), 'f', 1);
        // AHU1 switches every four samples and AHU2 every seven, so the state chart shows steps of
        // different lengths.
        panel->points[S("AHU1")].value = (samples / 4) % 2 == 0 ? S("On") : S("Off");
        panel->points[S("AHU2")].value = (samples / 7) % 2 == 0 ? S("Off") : S("On");
        if (samples == 24) {
            form.VarLvw()->setCurrentCell(1, 0);
            QCoreApplication::processEvents();
            ExpectWholeTexts(form);
            EXPECT_FALSE(form.WatchVars()[0].ValueText.isEmpty());
            SaveScreenshot(form, "andover-watch");
            checked = true;
            form.StartClicked(); // Stop
        }
    };
    // The checks right after this call rely on it returning only once the callback's second
    // StartClicked has stopped the watch.
    form.StartClicked();
    EXPECT_TRUE(checked);
    EXPECT_GE(form.SampleCount(false, 0), 24);
    // The callback is cleared while the locals it captures by reference still exist.
    form.SampleTaken = nullptr;
}

// The "Modify ..." dialogs of a running watch name the point they change, whole, once, and show
// every text whole; a long point name (up to 32 characters) included.
TEST(AndoverModifyDialogs, TitleNamesThePointWhole) {
    // The analog point's name has exactly 32 characters, the longest length the test covers.
    TWatchVar analog;
    analog.PointName = S("SupplyAirTemperatureSetpoint_AH1");
    analog.Units = S("DEG F");
    analog.ValueText = S("55.0");
    analog.NumericValue = 55.0;
    TWatchVar state;
    state.PointName = S("SupplyFanStartStop_AHU1");
    state.Units = S("Stop/Run");
    state.ValueText = S("Run");
    TModifyAnalogFrm analogForm(analog);
    TModifyBoolFrm stateForm(state);
    const struct {
        QWidget* form;
        QString point;
    } rows[] = {{&analogForm, analog.PointName}, {&stateForm, state.PointName}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.point.toStdString());
        row.form->show();
        QCoreApplication::processEvents();
        // The title must be "Modify " followed by the point name, and the point name must appear
        // in it whole.
        ExpectDialogReadable(row.form, S("Modify ") + row.point, {row.point});
    }
}
