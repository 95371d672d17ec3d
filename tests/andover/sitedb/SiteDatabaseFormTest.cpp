// The operator's site list window and site editor on a program folder of their own: the list
// rows, the editor's controls and checks, and New, Edit, Delete and Connect on the site folders.
// Modal dialogs are answered by a script that waits for each by its caption.
#include "SiteDatabaseForm.h"

#include "Dialogs.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "SiteEditForm.h"
#include "SystemMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

using namespace vnt;
using namespace vnt::andover;

namespace {

// The init strings the editor's modem combo offers. Setup passes them in, and the new-site test
// expects exactly this list in this order.
const QStringList kModemInits{QStringLiteral("AT&F&C1&D2"), QStringLiteral("AT&F&C1&D2N0"),
                              QStringLiteral("ATZ&F&C1&D2"), QStringLiteral("AT&F")};
// Window captions the dialog scripts wait for: the site editor, the error, confirmation and
// information boxes, and the panel-type picker.
const QString kEditCaption = QStringLiteral("Edit Andover Controls");
const QString kError = QStringLiteral("ERROR!");
const QString kConfirm = QStringLiteral("Confirmation");
const QString kInformation = QStringLiteral("Information");
const QString kPick = QStringLiteral("Select Panel Type");

// Returns the first push button whose caption matches exactly, including the "&" of a mnemonic, or
// nullptr when there is none.
QPushButton* buttonCaptioned(QWidget* dialog, const QString& caption) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == caption) {
            return b;
        }
    }
    return nullptr;
}

// Looks a child up by object name. A missing child is reported as a failed expectation naming it,
// and nullptr is still returned.
template <class T> T* child(const QWidget* parent, const QString& name) {
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// The text of a message box's MessageLabel, or empty for a dialog without one, such as the site
// editor.
QString messageText(const QWidget* box) {
    const auto* label = box->findChild<QLabel*>(QStringLiteral("MessageLabel"));
    return label != nullptr ? label->text() : QString();
}

// The message box shows carriage returns as line breaks.
QString shown(QString text) {
    // Example: "Delete: Beta\rAre you sure?" becomes "Delete: Beta\nAre you sure?", which is how
    // the box shows it.
    return text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

// A missing button fails the test and returns from this helper only.
void press(QWidget* dialog, const QString& caption) {
    QPushButton* b = buttonCaptioned(dialog, caption);
    ASSERT_NE(b, nullptr) << caption.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

// Answers the modal dialogs as they come up, in order: each step waits for a dialog of its
// caption and acts on it. A dialog that no step expects is recorded and closed, and so is one
// that stands in the way of the expected step for too long, so a test never hangs.
class ModalScript : public QObject {
public:
    using Act = std::function<void(QDialog*)>;

    // Polling starts at construction, so a script must be built before the call that opens its
    // first dialog. `ignored` is a window of the test itself that is never answered or closed.
    explicit ModalScript(QWidget* ignored = nullptr) : ignored_(ignored) { poll(); }

    // Steps run strictly in the order they were added; a step matches only when it is at the
    // front.
    ModalScript& on(const QString& caption, Act act) {
        steps_.push_back({caption, std::move(act)});
        return *this;
    }
    // Presses a button of a message box (after checking its text, when given).
    ModalScript& answer(const QString& caption, const QString& button,
                        const std::optional<QString>& text = std::nullopt) {
        // Button and text are captured by value because the step runs later, from the timer.
        return on(caption, [button, text](QDialog* box) {
            if (text) {
                EXPECT_EQ(messageText(box), shown(*text));
            }
            press(box, button);
        });
    }

    // True once every step has met its dialog.
    bool finished() const { return steps_.empty(); }
    const QStringList& unexpected() const { return unexpected_; }
    // Every dialog met: caption and, for message boxes, the text.
    const QStringList& seen() const { return seen_; }

private:
    struct Step {
        QString caption;
        Act act;
    };

    // Each pass re-arms the timer before anything else. When a step's act opens another modal
    // dialog, its nested event loop keeps polling, so the next step can answer that dialog while
    // the act is still running.
    void poll() {
        QTimer::singleShot(0, this, [this] {
            poll();
            // A modal widget that is not a QDialog, or the ignored window, is left alone.
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (modal == nullptr || modal == ignored_) {
                return;
            }
            // Only a dialog whose title equals the front step's caption is acted on.
            if (!steps_.empty() && modal->windowTitle() == steps_.front().caption) {
                misses_ = 0;
                seen_ << modal->windowTitle() + QLatin1Char(':') + messageText(modal);
                // The step is taken off before it runs, so a dialog the act opens is matched
                // against the next step and not the same one again.
                const Act act = std::move(steps_.front().act);
                steps_.pop_front();
                act(modal);
                return;
            }
            // With no steps left, a dialog is closed at once. Otherwise a dialog that matches
            // nothing is closed after more than 20000 consecutive passes. Both cases are recorded
            // as unexpected.
            if (steps_.empty() || ++misses_ > 20000) {
                unexpected_ << modal->windowTitle() + QLatin1Char(':') + messageText(modal);
                misses_ = 0;
                modal->done(0);
            }
        });
    }

    QWidget* ignored_;
    std::deque<Step> steps_;
    QStringList unexpected_;
    QStringList seen_;
    // Counts consecutive passes with a mismatching dialog on top. It is reset when a step runs or
    // a dialog is closed.
    int misses_ = 0;
};

// Runs the configured interpreter with "import olefile". It returns the interpreter only when that
// exits normally with code 0 within 60 seconds, and empty otherwise, so the caller can skip.
QString pythonWithOlefile() {
    QProcess p;
    p.start(QStringLiteral(VNT_PYTHON), {QStringLiteral("-c"), QStringLiteral("import olefile")});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
               ? QStringLiteral(VNT_PYTHON)
               : QString();
}

// The permission, setuid, setgid and sticky bits of the file, or 0 when stat fails.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A program folder of its own, its site list and the run's site actions.
class SiteDbWindows : public ::testing::Test {
protected:
    // Points the program folder at the temporary directory, so SitesFolder lies inside it. Dialogs
    // are enabled so message boxes really open, and the beep is silenced; TearDown resets the
    // beep.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        SetExePath(home_.path());
        SetDialogsEnabled(true);
        SetDialogBeep([] {});
    }
    void TearDown() override { SetDialogBeep({}); }

    // The defaults of NewSiteRecord for the panel type, plus a description and a fixed login.
    static TSite Record(const QString& description, int panelType = 0) {
        TSite site = NewSiteRecord(panelType);
        site.Description = description;
        site.Username = QStringLiteral("op");
        site.Password = QStringLiteral("secret");
        return site;
    }
    // SiteCreate is called on a copy because the argument is const. A failure names the
    // description.
    void Create(const TSite& site) {
        TSite copy = site;
        ASSERT_TRUE(copy.SiteCreate()) << site.Description.toStdString();
    }
    void Create(const QString& description) { Create(Record(description)); }

    // Path of a site's data file, e.g. SitesFolder() + "[Alpha]/SiteData.Dat". The tests use the
    // description in brackets as the folder name.
    static QString File(const QString& folderName) {
        return SitesFolder() + folderName + QStringLiteral("/SiteData.Dat");
    }
    // Reads a site back from its folder; a failed load is reported and the record is still
    // returned.
    static TSite Stored(const QString& folderName) {
        TSite site(SiteKind::Andover);
        EXPECT_TRUE(site.DataLoad(File(folderName))) << folderName.toStdString();
        return site;
    }
    // Sorted folder names under the sites folder, without "." and "..".
    static QStringList FolderNames() {
        QStringList names = QDir(SitesFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    // One string per row, with the cells joined by "|", e.g. "north|Infinity|Direct|COM2|4800".
    static QStringList Rows(const QTreeWidget* list) {
        QStringList rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c) {
                cells << list->topLevelItem(i)->text(c);
            }
            rows << cells.join(QLatin1Char('|'));
        }
        return rows;
    }
    // First-column text of the first selected row, or empty when nothing is selected.
    static QString Selected(const QTreeWidget* list) {
        const auto items = list->selectedItems();
        return items.isEmpty() ? QString() : items.first()->text(0);
    }

    // The modem init list plus an optional check of which COM numbers exist. The default empty
    // function leaves that check to the editor.
    TSiteEditSetup Setup(std::function<bool(int)> portExists = {}) const {
        return TSiteEditSetup{kModemInits, std::move(portExists)};
    }
    // Reloads the list from disk first, so sites created since the last load are shown.
    std::unique_ptr<TSiteDatabaseForm> ShowForm() {
        sites_.Load();
        auto form = std::make_unique<TSiteDatabaseForm>(sites_, actions_, Setup());
        form->show();
        return form;
    }

    QTemporaryDir home_;
    TSiteDatabase sites_{SiteKind::Andover};
    // Declared after sites_ because it is built on it, and members are constructed in declaration
    // order.
    TSiteDatabaseActions actions_{sites_};
};

} // namespace

// ---- the site list window ----

TEST_F(SiteDbWindows, ListShowsOneRowPerSiteInListOrder) {
    struct Row {
        const char* description;
        bool direct, telnet;
        int comport, baud;
        const char* shownRow;
    };
    // A telnet site shows its port and baud in parentheses, and comport 0 shows as "-".
    const Row rows[] = {
        {"north", true, false, 2, 4800, "north|Infinity|Direct|COM2|4800"},
        {"Lake", false, false, 8, 1200, "Lake|Infinity|Modem|COM8|1200"},
        {"Tower", true, true, 3, 9600, "Tower|Infinity|Telnet|(COM3)|(9600)"},
        {"Annex", true, false, 0, 9600, "Annex|Infinity|Direct|-|9600"},
    };
    for (const Row& r : rows) {
        TSite site = Record(QString::fromLatin1(r.description));
        site.DirectConnect = r.direct;
        site.Telnet = r.telnet;
        site.Comport = r.comport;
        site.BaudRate = r.baud;
        Create(site);
    }
    auto form = ShowForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Site Database"));
    QTreeWidget* list = form->List();
    EXPECT_EQ(list->objectName(), QStringLiteral("SitesLvw"));
    // Rows come sorted by description regardless of case: "north" falls between "Lake" and
    // "Tower".
    EXPECT_EQ(Rows(list), (QStringList{QString::fromLatin1(rows[3].shownRow),
                                       QString::fromLatin1(rows[1].shownRow),
                                       QString::fromLatin1(rows[0].shownRow),
                                       QString::fromLatin1(rows[2].shownRow)}));

    const QStringList captions{QStringLiteral("Description"), QStringLiteral("Type"),
                               QStringLiteral("Connection"), QStringLiteral("Comport"),
                               QStringLiteral("Baud")};
    // Expected column widths, in pixels, in header order.
    const int widths[] = {202, 80, 72, 64, 54};
    ASSERT_EQ(list->columnCount(), 5);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(list->headerItem()->text(c), captions[c]);
        EXPECT_EQ(list->columnWidth(c), widths[c]);
    }

    // On show the first row is selected and the list has the focus.
    EXPECT_EQ(Selected(list), QStringLiteral("Annex"));
    EXPECT_EQ(form->focusWidget(), list);

    // A header click changes nothing.
    EXPECT_FALSE(list->header()->sectionsClickable());
    // A click inside the first header section, which must not re-sort the rows.
    QTest::mouseClick(
        list->header()->viewport(), Qt::LeftButton, {},
        QPoint(list->header()->sectionViewportPosition(0) + 10, list->header()->height() / 2));
    EXPECT_EQ(Rows(list).first(), QString::fromLatin1(rows[3].shownRow));

    // The buttons; Connect is the default one.
    for (const char* caption : {"C&onnect", "&Edit", "&New", "&Delete", "Close"}) {
        // Each button is found by its caption, including the "&" of the mnemonic.
        EXPECT_NE(buttonCaptioned(form.get(), QString::fromLatin1(caption)), nullptr) << caption;
    }
    EXPECT_TRUE(buttonCaptioned(form.get(), QStringLiteral("C&onnect"))->isDefault());
}

TEST_F(SiteDbWindows, ConnectHandsOverACopyAndCloses) {
    Create(QStringLiteral("Alpha"));
    TSite beta = Record(QStringLiteral("Beta"));
    beta.Telnet = true;
    beta.TelnetAdd = QStringLiteral("127.0.0.1");
    Create(beta);

    struct Case {
        const char* name;
        std::function<void(TSiteDatabaseForm&)> act;
    };
    // The three ways to connect: the button, a double click on the row and Return in the list.
    const Case cases[] = {
        {"button",
         [](TSiteDatabaseForm& f) {
             QTest::mouseClick(buttonCaptioned(&f, QStringLiteral("C&onnect")), Qt::LeftButton);
         }},
        {"doubleClick",
         [](TSiteDatabaseForm& f) {
             QTreeWidget* list = f.List();
             // The second row, which is Beta because the list is sorted.
             const QRect r = list->visualItemRect(list->topLevelItem(1));
             // A double click is a click followed by the double-click event.
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
         }},
        {"enter", [](TSiteDatabaseForm& f) { QTest::keyClick(f.List(), Qt::Key_Return); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TSite> received;
        QObject receiver;
        // A fresh form for each case, since connecting closes it.
        auto form = ShowForm();
        // Posted, as the main window takes it: handled after the window has gone.
        QObject::connect(
            form.get(), &TSiteDatabaseForm::connectRequested, &receiver,
            [&received](const TSite& site) { received = site; }, Qt::QueuedConnection);
        // Beta is made current before the action, so each way connects the selected site.
        form->List()->setCurrentItem(form->List()->topLevelItem(1));
        c.act(*form);
        // Connecting hides the form with Accepted and keeps the chosen site.
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Accepted);
        ASSERT_TRUE(form->ChosenSite().has_value());
        EXPECT_EQ(form->ChosenSite()->Description, QStringLiteral("Beta"));
        // The form is destroyed and the list cleared before the queued signal is delivered, so the
        // delivered site must be a copy that outlives both.
        form.reset();
        sites_.Clear();
        // Queued, so nothing has arrived yet.
        EXPECT_FALSE(received.has_value());
        QCoreApplication::processEvents();
        ASSERT_TRUE(received.has_value());
        // The delivered copy equals the record as it was created, telnet address included.
        EXPECT_EQ(*received, beta);
    }
}

TEST_F(SiteDbWindows, ButtonsOnAnEmptyListDoNothing) {
    auto form = ShowForm();
    // Any dialog the buttons opened would be closed and listed as unexpected.
    ModalScript script(form.get());
    QSignalSpy spy(form.get(), &TSiteDatabaseForm::connectRequested);
    form->ConnectSelected();
    form->EditSelected();
    form->DeleteSelected();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(script.unexpected().isEmpty())
        << script.unexpected().join(QLatin1Char(' ')).toStdString();
}

// ---- the site editor's controls ----

TEST_F(SiteDbWindows, EditorOfANewSiteStartsWithTheDefaults) {
    TSiteEditForm form(NewSiteRecord(0), true, sites_, Setup());
    form.show();
    EXPECT_EQ(form.windowTitle(), kEditCaption);
    for (const char* name : {"DescriptionEdit", "UsernameEdit", "PasswordEdit", "TelnetAddEdit",
                             "PhoneNumberEdit", "ConnectStringEdit", "DisconnectStringEdit",
                             "PostLogonStringEdit", "PreLogoffStringEdit"}) {
        EXPECT_TRUE(child<QLineEdit>(&form, QString::fromLatin1(name))->text().isEmpty()) << name;
    }
    // Telnet port 23 is the one field with a non-empty default. The radios default to Direct, COM1
    // and 9600, and both checkboxes are set.
    EXPECT_EQ(child<QLineEdit>(&form, QStringLiteral("TelnetPortEdit"))->text(),
              QStringLiteral("23"));
    EXPECT_TRUE(child<QRadioButton>(&form, QStringLiteral("DirectRadio"))->isChecked());
    EXPECT_TRUE(child<QRadioButton>(&form, QStringLiteral("COM1"))->isChecked());
    EXPECT_TRUE(child<QRadioButton>(&form, QStringLiteral("Baud9600"))->isChecked());
    EXPECT_TRUE(child<QCheckBox>(&form, QStringLiteral("LogoffOnDiscCheck"))->isChecked());
    EXPECT_TRUE(child<QCheckBox>(&form, QStringLiteral("AutoLogonCheck"))->isChecked());
    auto* modemInit = child<QComboBox>(&form, QStringLiteral("ModemInitCombo"));
    // The combo is editable, so any init string can be typed, and it starts empty even though it
    // offers the list.
    EXPECT_TRUE(modemInit->isEditable());
    EXPECT_TRUE(modemInit->currentText().isEmpty());
    QStringList offered;
    for (int i = 0; i < modemInit->count(); ++i) {
        offered << modemInit->itemText(i);
    }
    EXPECT_EQ(offered, kModemInits);

    // The password is masked, the description limited, and no telnet password is offered.
    EXPECT_EQ(child<QLineEdit>(&form, QStringLiteral("PasswordEdit"))->echoMode(),
              QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(&form, QStringLiteral("DescriptionEdit"))->maxLength(), 64);
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("Telnet Password")));
    }

    // The baud captions and values.
    const std::pair<int, const char*> bauds[] = {{300, "300"},     {1200, "1200"}, {2400, "2400"},
                                                 {4800, "4800"},   {9600, "9600"}, {19200, "19.2k"},
                                                 {38400, "38.4k"}, {57600, "56k"}};
    // Each button's caption is checked, then clicking it must set that rate in Values().
    for (const auto& [rate, caption] : bauds) {
        auto* b = child<QRadioButton>(&form, QStringLiteral("Baud%1").arg(rate));
        EXPECT_EQ(b->text(), QString::fromLatin1(caption));
        b->click();
        EXPECT_EQ(form.Values().BaudRate, rate);
    }
    // The editor has no telnet password field, so a new site's value stays empty.
    EXPECT_EQ(form.Values().TelnetPass, QString());
}

TEST_F(SiteDbWindows, EditorShowsTheRecordAndKeepsWhatItCannotShow) {
    // A record with values the form cannot show: a 115200 baud rate no button offers, and a telnet
    // password that has no field.
    TSite site = Record(QStringLiteral("Plant"), 1);
    site.DirectConnect = false;
    site.Telnet = false;
    site.Comport = 4;
    site.BaudRate = 115200; // not offered
    site.PhoneNumber = QStringLiteral("5551234");
    site.ModemInit = QStringLiteral("ATX3");
    site.ConnectString = QStringLiteral("c");
    site.DisconnectString = QStringLiteral("d");
    site.PostLogonString = QStringLiteral("pl");
    site.PreLogoffString = QStringLiteral("po");
    site.TelnetPass = QStringLiteral("tpw");
    site.LogoffOnDisc = false;
    site.AutoLogon = false;
    TSiteEditForm form(site, false, sites_, Setup());
    form.show();
    // An untouched form gives back exactly what EditValuesOf makes of the record.
    EXPECT_EQ(form.Values(), EditValuesOf(site));
    EXPECT_FALSE(form.Changed());
    EXPECT_TRUE(child<QRadioButton>(&form, QStringLiteral("ModemRadio"))->isChecked());
    EXPECT_EQ(child<QComboBox>(&form, QStringLiteral("ModemInitCombo"))->currentText(),
              QStringLiteral("ATX3"));
    // No baud button matches 115200, so none is checked.
    for (QRadioButton* b :
         child<QGroupBox>(&form, QStringLiteral("BaudGroup"))->findChildren<QRadioButton*>()) {
        EXPECT_FALSE(b->isChecked()) << b->text().toStdString();
    }
    // Changing something else keeps the rate the group does not offer, and the telnet password.
    child<QLineEdit>(&form, QStringLiteral("UsernameEdit"))->setText(QStringLiteral("other"));
    EXPECT_TRUE(form.Changed());
    EXPECT_EQ(form.Values().BaudRate, 115200);
    EXPECT_EQ(form.Values().TelnetPass, QStringLiteral("tpw"));
}

TEST_F(SiteDbWindows, LongerStoredDescriptionIsShownWholeAndRefusedOnOk) {
    // 70 characters, over the 64 the description field allows for typing.
    const QString longName(70, QLatin1Char('n'));
    TSiteEditForm form(Record(longName), false, sites_, Setup());
    int commits = 0;
    form.SetCommit([&commits](const TSiteEditValues&) {
        ++commits;
        return true;
    });
    form.show();
    // A stored description longer than the limit is still shown whole.
    EXPECT_EQ(form.Values().Description, longName);
    EXPECT_FALSE(form.Changed());
    ModalScript script(&form);
    // OK runs the checks: the too-long box appears, the commit is never called and the editor
    // stays open.
    script.answer(kError, QStringLiteral("Ok"), text::DescriptionTooLong);
    form.accept();
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(commits, 0);
    // Typing into a new site's editor stops at 64 characters.
    TSiteEditForm fresh(NewSiteRecord(0), true, sites_, Setup());
    auto* freshEdit = child<QLineEdit>(&fresh, QStringLiteral("DescriptionEdit"));
    // Typing 70 characters into a new editor stops at 64.
    QTest::keyClicks(freshEdit, longName);
    EXPECT_EQ(freshEdit->text(), QString(64, QLatin1Char('n')));
}

TEST_F(SiteDbWindows, UsernameReadsLogonCodeForTheOlderPanels) {
    // Panel types 2 and 3 label the field Logon Code; types 0 and 1 label it Username.
    const std::pair<int, const char*> rows[] = {
        {0, "Username"}, {1, "Username"}, {2, "Logon Code"}, {3, "Logon Code"}};
    for (const auto& [panel, caption] : rows) {
        SCOPED_TRACE(panel);
        TSiteEditForm form(NewSiteRecord(panel), true, sites_, Setup());
        EXPECT_EQ(child<QLabel>(&form, QStringLiteral("UsernameLabel"))->text(),
                  QString::fromLatin1(caption));
    }
}

TEST_F(SiteDbWindows, ConnectionKindDecidesTheTelnetFieldsAndThePorts) {
    // Only COM1, COM3 and COM4 exist. Direct and modem enable just those, while telnet enables all
    // eight, since there they name the remote port.
    const std::set<int> existing{1, 3, 4};
    struct Row {
        const char* radio;
        bool telnetFields;
        const char* portTitle;
        const char* baudTitle;
        bool allPorts;
        TConnectionKind kind;
    };
    const Row rows[] = {
        {"DirectRadio", false, "Available Ports", "Baud Rate", false, TConnectionKind::Direct},
        {"ModemRadio", false, "Available Ports", "Baud Rate", false, TConnectionKind::Modem},
        {"TelnetRadio", true, "Remote Port", "Remote Baud", true, TConnectionKind::Telnet},
    };
    // The port check answers from the set above.
    TSiteEditForm form(NewSiteRecord(0), true, sites_,
                       Setup([&existing](int n) { return existing.count(n) != 0; }));
    form.show();
    // Back and forth, so each state is reached from another one.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.radio);
            QTest::mouseClick(child<QRadioButton>(&form, QString::fromLatin1(r.radio)),
                              Qt::LeftButton);
            EXPECT_EQ(form.Values().Connection, r.kind);
            EXPECT_EQ(child<QLineEdit>(&form, QStringLiteral("TelnetAddEdit"))->isEnabled(),
                      r.telnetFields);
            EXPECT_EQ(child<QLineEdit>(&form, QStringLiteral("TelnetPortEdit"))->isEnabled(),
                      r.telnetFields);
            EXPECT_EQ(child<QGroupBox>(&form, QStringLiteral("PortGroup"))->title(),
                      QString::fromLatin1(r.portTitle));
            EXPECT_EQ(child<QGroupBox>(&form, QStringLiteral("BaudGroup"))->title(),
                      QString::fromLatin1(r.baudTitle));
            for (int n = 1; n <= 8; ++n) {
                EXPECT_EQ(child<QRadioButton>(&form, QStringLiteral("COM%1").arg(n))->isEnabled(),
                          r.allPorts || existing.count(n) != 0)
                    << n;
            }
        }
    }
    // Choosing an existing port sets the Comport value.
    QTest::mouseClick(child<QRadioButton>(&form, QStringLiteral("COM4")), Qt::LeftButton);
    EXPECT_EQ(form.Values().Comport, 4);
}

// ---- the site editor's checks ----

TEST_F(SiteDbWindows, EditorChecksInOrderKeepTheDialogOpenAndFocusTheControl) {
    Create(QStringLiteral("Alpha"));
    Create(QStringLiteral("Beta"));
    // Loaded, so Find can hand the editor the stored Alpha record.
    sites_.Load();
    struct Row {
        const char* name;
        std::function<void(TSiteEditForm&)> change;
        QString error; // empty: passes
        const char* focused;
    };
    // Builds a change that sets the named line edit's text.
    const auto set = [](const char* name, const QString& text) {
        return [name, text](TSiteEditForm& f) {
            child<QLineEdit>(&f, QString::fromLatin1(name))->setText(text);
        };
    };
    // Builds a change that runs two others in order.
    const auto both = [](std::function<void(TSiteEditForm&)> a,
                         std::function<void(TSiteEditForm&)> b) {
        return [a, b](TSiteEditForm& f) {
            a(f);
            b(f);
        };
    };
    const auto modem = [](TSiteEditForm& f) {
        child<QRadioButton>(&f, QStringLiteral("ModemRadio"))->click();
    };
    // The checks run in order and stop at the first failure. An empty description is reported
    // before an empty username. BETA counts as Beta's name, but ALPHA is the same site and passes.
    // An empty password is reported before a modem without a phone number. Only the modem needs a
    // phone number; telnet does not.
    const Row rows[] = {
        {"unchanged", [](TSiteEditForm&) {}, {}, nullptr},
        {"emptyDescription", set("DescriptionEdit", {}), text::DescriptionEmpty, "DescriptionEdit"},
        {"emptyDescriptionBeforeUser", both(set("DescriptionEdit", {}), set("UsernameEdit", {})),
         QStringLiteral("The Description must be at least 1 character"), "DescriptionEdit"},
        {"slash", set("DescriptionEdit", QStringLiteral("a/b")),
         QStringLiteral("Descriptions may not contain \\ / : * ? \" < > [ ] or |"),
         "DescriptionEdit"},
        {"bracket", set("DescriptionEdit", QStringLiteral("[x")), text::DescriptionForbidden,
         "DescriptionEdit"},
        {"dotDot", set("DescriptionEdit", QStringLiteral("..")), text::DescriptionNotAFolderName,
         "DescriptionEdit"},
        {"otherSite", both(set("DescriptionEdit", QStringLiteral("BETA")), set("UsernameEdit", {})),
         QStringLiteral("An entry with that name already exists."), "DescriptionEdit"},
        {"caseOnly", set("DescriptionEdit", QStringLiteral("ALPHA")), {}, nullptr},
        {"noUser", both(set("UsernameEdit", {}), set("PasswordEdit", {})),
         QStringLiteral("A Username is required."), "UsernameEdit"},
        {"noPassword", both(set("PasswordEdit", {}), modem),
         QStringLiteral("A Password is required."), "PasswordEdit"},
        {"modemWithoutPhone", modem,
         QStringLiteral("A Phone Number is required for a modem connection."), "PhoneNumberEdit"},
        {"modemWithPhone",
         both(modem, set("PhoneNumberEdit", QStringLiteral("5551234"))),
         {},
         nullptr},
        {"telnetWithoutPhone",
         [](TSiteEditForm& f) { child<QRadioButton>(&f, QStringLiteral("TelnetRadio"))->click(); },
         {},
         nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh editor on the stored Alpha record for each row.
        TSiteEditForm form(*sites_.Find(QStringLiteral("Alpha")), false, sites_, Setup());
        int commits = 0;
        form.SetCommit([&commits](const TSiteEditValues&) {
            ++commits;
            return true;
        });
        form.show();
        r.change(form);
        // The editor itself is ignored, so only the boxes it opens are answered.
        ModalScript script(&form);
        // Rows that pass queue no step, so any box they open counts as unexpected.
        if (!r.error.isEmpty()) {
            script.answer(kError, QStringLiteral("Ok"), r.error);
        }
        QTest::mouseClick(child<QPushButton>(&form, QStringLiteral("OkButton")), Qt::LeftButton);
        EXPECT_TRUE(script.finished());
        EXPECT_TRUE(script.unexpected().isEmpty())
            << script.unexpected().join(QLatin1Char(' ')).toStdString();
        if (r.error.isEmpty()) {
            EXPECT_FALSE(form.isVisible());
            EXPECT_EQ(form.result(), QDialog::Accepted);
            EXPECT_EQ(commits, 1);
        } else {
            EXPECT_TRUE(form.isVisible());
            EXPECT_EQ(commits, 0);
            // A refused OK puts the focus on the control named in the row.
            ASSERT_NE(form.focusWidget(), nullptr);
            EXPECT_EQ(form.focusWidget()->objectName(), QString::fromLatin1(r.focused));
        }
    }
}

TEST_F(SiteDbWindows, CancelAsksOnlyWhenSomethingChanged) {
    struct Row {
        const char* name;
        bool change;
        const char* answer; // nullptr: no question
        bool closes;
    };
    // Escape cancels. An unchanged form closes without asking; a changed one asks, "&No" keeps it
    // open and "&Yes" closes it.
    const Row rows[] = {{"unchanged", false, nullptr, true},
                        {"changedNo", true, "&No", false},
                        {"changedYes", true, "&Yes", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TSiteEditForm form(Record(QStringLiteral("Alpha")), false, sites_, Setup());
        form.show();
        if (r.change) {
            // Typing into the phone field is enough to mark the form changed.
            QTest::keyClicks(child<QLineEdit>(&form, QStringLiteral("PhoneNumberEdit")),
                             QStringLiteral("12"));
        }
        ModalScript script(&form);
        if (r.answer != nullptr) {
            script.answer(kConfirm, QString::fromLatin1(r.answer),
                          QStringLiteral("Cancel Changes...Are You Sure?"));
        }
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_TRUE(script.finished());
        EXPECT_TRUE(script.unexpected().isEmpty())
            << script.unexpected().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(form.isVisible(), !r.closes);
    }
}

// ---- Edit, New and Delete on the site folders ----

TEST_F(SiteDbWindows, RenameThroughTheEditor) {
    struct Row {
        const char* name;
        QString newName;
        std::optional<QString> diskOnlyFolder; // a folder that the list does not know
        QStringList errors;                    // boxes in order, texts
        QStringList folders;
        QStringList rows;
        QString selected;
    };
    // The second site, always created next to Alpha.
    const QString others = QStringLiteral("Beta");
    // Renaming moves the [Alpha] folder and updates the row and the selection. "beta" is refused
    // inside the editor as another site's name. A disk-only folder "[gamma]" blocks "Gamma", so
    // that folder check also ignores case; the editor closes, then the rename fails with an error
    // naming the path and nothing changes.
    const Row rows[] = {
        {"rename",
         QStringLiteral("Gamma"),
         std::nullopt,
         {},
         {QStringLiteral("[Beta]"), QStringLiteral("[Gamma]")},
         {QStringLiteral("Beta"), QStringLiteral("Gamma")},
         QStringLiteral("Gamma")},
        {"caseOnly",
         QStringLiteral("ALPHA"),
         std::nullopt,
         {},
         {QStringLiteral("[ALPHA]"), QStringLiteral("[Beta]")},
         {QStringLiteral("ALPHA"), QStringLiteral("Beta")},
         QStringLiteral("ALPHA")},
        {"ontoAnotherSite",
         QStringLiteral("beta"),
         std::nullopt,
         {text::EntryExists},
         {QStringLiteral("[Alpha]"), QStringLiteral("[Beta]")},
         {QStringLiteral("Alpha"), QStringLiteral("Beta")},
         QStringLiteral("Alpha")},
        {"ontoAFolderOutsideTheList",
         QStringLiteral("Gamma"),
         QStringLiteral("[gamma]"),
         {QStringLiteral("Could not change the Description of this entry.\rThe path ") +
          QStringLiteral("%1[gamma] already exists.")},
         {QStringLiteral("[Alpha]"), QStringLiteral("[Beta]"), QStringLiteral("[gamma]")},
         {QStringLiteral("Alpha"), QStringLiteral("Beta")},
         QStringLiteral("Alpha")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets its own program folder, so the renames of one row cannot affect the next.
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        SetExePath(home.path());
        Create(QStringLiteral("Alpha"));
        Create(others);
        auto form = ShowForm();
        // Made after the form has loaded, so the list does not know this folder.
        if (r.diskOnlyFolder) {
            ASSERT_TRUE(QDir().mkpath(SitesFolder() + *r.diskOnlyFolder));
        }
        // Alpha is the first row.
        form->List()->setCurrentItem(form->List()->topLevelItem(0));

        ModalScript script(form.get());
        const bool refusedInEditor = r.name == std::string("ontoAnotherSite");
        // Renames the site and changes the username, so a stored "newop" shows the edit was saved.
        script.on(kEditCaption, [&r](QDialog* editor) {
            child<QLineEdit>(editor, QStringLiteral("DescriptionEdit"))->setText(r.newName);
            child<QLineEdit>(editor, QStringLiteral("UsernameEdit"))
                ->setText(QStringLiteral("newop"));
            press(editor, QStringLiteral("OK"));
        });
        // The "%1" in an expected error is replaced by the sites folder path.
        for (const QString& error : r.errors) {
            script.answer(kError, QStringLiteral("Ok"),
                          error.contains(QStringLiteral("%1")) ? error.arg(SitesFolder()) : error);
        }
        // After the error box the editor is still open, with the focus on the description.
        // Cancelling it asks for confirmation, because the form has changes.
        if (refusedInEditor) {
            script.on(kEditCaption, [](QDialog* editor) {
                ASSERT_NE(editor->focusWidget(), nullptr);
                EXPECT_EQ(editor->focusWidget()->objectName(), QStringLiteral("DescriptionEdit"));
                press(editor, QStringLiteral("Cancel"));
            });
            script.answer(kConfirm, QStringLiteral("&Yes"));
        }
        QTest::mouseClick(buttonCaptioned(form.get(), QStringLiteral("&Edit")), Qt::LeftButton);
        EXPECT_TRUE(script.finished());
        EXPECT_TRUE(script.unexpected().isEmpty())
            << script.unexpected().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(FolderNames(), r.folders);
        QStringList descriptions;
        for (int i = 0; i < form->List()->topLevelItemCount(); ++i) {
            descriptions << form->List()->topLevelItem(i)->text(0);
        }
        EXPECT_EQ(descriptions, r.rows);
        EXPECT_EQ(Selected(form->List()), r.selected);
        EXPECT_TRUE(form->isVisible());
        // What was saved is what the list shows; a refused edit saved nothing.
        const QString folder = QLatin1Char('[') + r.selected + QLatin1Char(']');
        // The file on disk matches the list's record. A refused edit keeps the old username "op".
        EXPECT_EQ(Stored(folder), *sites_.Find(r.selected));
        EXPECT_EQ(Stored(folder).Username,
                  refusedInEditor ? QStringLiteral("op") : QStringLiteral("newop"));
    }
}

TEST_F(SiteDbWindows, EditKeepsMacrosAndTheTelnetPassword) {
    TSite site = Record(QStringLiteral("Alpha"));
    site.TelnetPass = QStringLiteral("tpw-old");
    site.KBMacCap[1] = QStringLiteral("Old");
    Create(site);
    auto form = ShowForm();

    // Written by the macro editor of an open site window after the list was loaded.
    TSite other = Stored(QStringLiteral("[Alpha]"));
    other.KBMacCap[0] = QStringLiteral("Lights");
    other.KBMacData[0] = QStringLiteral("lights on<cr>");
    other.KBMacCap[9] = QStringLiteral("Last");
    other.TelnetPass = QStringLiteral("tpw-new");
    ASSERT_TRUE(other.DataSave(File(QStringLiteral("[Alpha]"))));

    // First an edit that keeps the name, then a rename of the same site to Omega. Both must keep
    // what was on disk.
    for (const QString& description : {QStringLiteral("Alpha"), QStringLiteral("Omega")}) {
        SCOPED_TRACE(description.toStdString());
        ModalScript script(form.get());
        script.on(kEditCaption, [&description](QDialog* editor) {
            child<QLineEdit>(editor, QStringLiteral("DescriptionEdit"))->setText(description);
            child<QLineEdit>(editor, QStringLiteral("PasswordEdit"))
                ->setText(QStringLiteral("pw2"));
            child<QRadioButton>(editor, QStringLiteral("TelnetRadio"))->click();
            press(editor, QStringLiteral("OK"));
        });
        form->EditSelected();
        EXPECT_TRUE(script.finished());
        // Read from the folder of the current description.
        const TSite stored = Stored(QLatin1Char('[') + description + QLatin1Char(']'));
        EXPECT_EQ(stored.Password, QStringLiteral("pw2"));
        EXPECT_TRUE(stored.Telnet);
        EXPECT_EQ(stored.KBMacCap[0], QStringLiteral("Lights"));
        EXPECT_EQ(stored.KBMacData[0], QStringLiteral("lights on<cr>"));
        EXPECT_EQ(stored.KBMacCap[1], QStringLiteral("Old"));
        EXPECT_EQ(stored.KBMacCap[9], QStringLiteral("Last"));
        EXPECT_EQ(stored.TelnetPass, QStringLiteral("tpw-new"));
        EXPECT_EQ(*sites_.Find(description), stored);
        EXPECT_EQ(Selected(form->List()), description);
    }
}

TEST_F(SiteDbWindows, NewSite) {
    struct Row {
        const char* name;
        int pick; // -1: cancelled
        std::optional<QString> diskOnlyFolder;
        bool created;
    };
    // Cancelling the picker creates nothing. Picks 2 and 1 create sites of those panel types. A
    // disk-only "[delta]" makes the new "Delta" be refused as an existing entry.
    const Row rows[] = {{"pickCancelled", -1, std::nullopt, false},
                        {"ac256", 2, std::nullopt, true},
                        {"continuum", 1, std::nullopt, true},
                        {"folderOfThatNameOnDisk", 0, QStringLiteral("[delta]"), false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        SetExePath(home.path());
        Create(QStringLiteral("Alpha"));
        Create(QStringLiteral("Zulu"));
        auto form = ShowForm();
        if (r.diskOnlyFolder) {
            ASSERT_TRUE(QDir().mkpath(SitesFolder() + *r.diskOnlyFolder));
        }
        const QStringList foldersBefore = FolderNames();

        ModalScript script(form.get());
        // The picker lists every panel type name and starts on row 0. It is cancelled or accepted
        // on the row picked for the case.
        script.on(kPick, [&r](QDialog* pick) {
            auto* list = child<QListWidget>(pick, QStringLiteral("PickList"));
            QStringList items;
            for (int i = 0; i < list->count(); ++i) {
                items << list->item(i)->text();
            }
            EXPECT_EQ(items, PanelTypeNames());
            EXPECT_EQ(list->currentRow(), 0);
            if (r.pick < 0) {
                pick->reject();
                return;
            }
            list->setCurrentRow(r.pick);
            pick->accept();
        });
        if (r.pick >= 0) {
            // Types 2 and up label the login field Logon Code; lower types label it Username.
            script.on(kEditCaption, [&r](QDialog* editor) {
                EXPECT_EQ(child<QLabel>(editor, QStringLiteral("UsernameLabel"))->text(),
                          r.pick >= 2 ? QStringLiteral("Logon Code") : QStringLiteral("Username"));
                // The description is typed into the empty field, as an operator would.
                QTest::keyClicks(child<QLineEdit>(editor, QStringLiteral("DescriptionEdit")),
                                 QStringLiteral("Delta"));
                child<QLineEdit>(editor, QStringLiteral("UsernameEdit"))
                    ->setText(QStringLiteral("u"));
                child<QLineEdit>(editor, QStringLiteral("PasswordEdit"))
                    ->setText(QStringLiteral("p"));
                press(editor, QStringLiteral("OK"));
            });
        }
        // The clash is refused inside the editor with the focus on the description; cancel and
        // confirm leave nothing created.
        if (r.diskOnlyFolder) {
            script.answer(kError, QStringLiteral("Ok"), text::EntryExists);
            script.on(kEditCaption, [](QDialog* editor) {
                ASSERT_NE(editor->focusWidget(), nullptr);
                EXPECT_EQ(editor->focusWidget()->objectName(), QStringLiteral("DescriptionEdit"));
                press(editor, QStringLiteral("Cancel"));
            });
            script.answer(kConfirm, QStringLiteral("&Yes"));
        }
        QTest::mouseClick(buttonCaptioned(form.get(), QStringLiteral("&New")), Qt::LeftButton);
        EXPECT_TRUE(script.finished());
        EXPECT_TRUE(script.unexpected().isEmpty())
            << script.unexpected().join(QLatin1Char(' ')).toStdString();
        // Nothing new on disk or in the list.
        if (!r.created) {
            EXPECT_EQ(FolderNames(), foldersBefore);
            EXPECT_EQ(sites_.Count(), 2);
            EXPECT_EQ(form->List()->topLevelItemCount(), 2);
            continue;
        }
        // The new folder sits between the others, and the new row is selected with its panel type
        // in the second column.
        EXPECT_EQ(FolderNames(), (QStringList{QStringLiteral("[Alpha]"), QStringLiteral("[Delta]"),
                                              QStringLiteral("[Zulu]")}));
        EXPECT_EQ(Selected(form->List()), QStringLiteral("Delta"));
        EXPECT_EQ(form->List()->topLevelItem(1)->text(1), PanelTypeIdOf(r.pick));
        // What is stored is the picked type's defaults plus the three typed fields.
        TSite expected = NewSiteRecord(r.pick);
        expected.Description = QStringLiteral("Delta");
        expected.Username = QStringLiteral("u");
        expected.Password = QStringLiteral("p");
        EXPECT_EQ(Stored(QStringLiteral("[Delta]")), expected);
    }
}

TEST_F(SiteDbWindows, DeleteExplainsOnlyTheFirstTime) {
    for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"}) {
        Create(QString::fromLatin1(name));
    }
    auto form = ShowForm();
    struct Step {
        const char* select;
        const char* answer;
        std::optional<QString> info;
        std::optional<QString> error;
        const char* selectedAfter;
        int rowsAfter;
    };
    // "&No" keeps everything. Only the first deletion shows the notice, and the selection moves to
    // the row that takes the deleted row's place, or to the one before it when the last row goes.
    // Deleting Alpha fails because "~[Alpha]" exists already, and Alpha stays.
    const Step steps[] = {
        {"Beta", "&No", std::nullopt, std::nullopt, "Beta", 4},
        {"Beta", "&Yes", text::DeleteNotice, std::nullopt, "Delta", 3},
        {"Gamma", "&Yes", std::nullopt, std::nullopt, "Delta", 2},
        // A deleted entry of that name is there already.
        {"Alpha", "&Yes", std::nullopt, text::DeleteFailed, "Alpha", 2},
    };
    // Stands for an Alpha deleted earlier.
    ASSERT_TRUE(QDir().mkpath(SitesFolder() + QStringLiteral("~[Alpha]")));
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.select) + s.answer);
        QTreeWidget* list = form->List();
        // Selects the row by its description.
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->text(0) == QString::fromLatin1(s.select)) {
                list->setCurrentItem(list->topLevelItem(i));
            }
        }
        ModalScript script(form.get());
        script.answer(kConfirm, QString::fromLatin1(s.answer),
                      QStringLiteral("Delete: ") + QString::fromLatin1(s.select) +
                          QStringLiteral("\rAre you sure?"));
        if (s.info) {
            script.answer(kInformation, QStringLiteral("Ok"), *s.info);
        }
        if (s.error) {
            script.answer(kError, QStringLiteral("Ok"), *s.error);
        }
        QTest::mouseClick(buttonCaptioned(form.get(), QStringLiteral("&Delete")), Qt::LeftButton);
        EXPECT_TRUE(script.finished());
        EXPECT_TRUE(script.unexpected().isEmpty())
            << script.unexpected().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(list->topLevelItemCount(), s.rowsAfter);
        EXPECT_EQ(Selected(list), QString::fromLatin1(s.selectedAfter));
    }
    // Deleted sites keep their folders with a "~" put in front; Alpha's clash left both of its
    // folders.
    EXPECT_EQ(FolderNames(), (QStringList{QStringLiteral("[Alpha]"), QStringLiteral("[Delta]"),
                                          QStringLiteral("~[Alpha]"), QStringLiteral("~[Beta]"),
                                          QStringLiteral("~[Gamma]")}));
    // The notice text is checked whole, carriage returns included.
    EXPECT_EQ(QString::fromLatin1("A \"~\" has been added to the folder name of the deleted "
                                  "entry.\rIt may be removed manually to restore the entry.\rNo "
                                  "data files have been changed or erased."),
              text::DeleteNotice);
}

// ---- the files the editor writes ----

TEST_F(SiteDbWindows, SiteFilesOpenInOlefileAndKeepPasswordsPrivate) {
    Create(QStringLiteral("Alpha"));
    auto form = ShowForm();
    const QString password = QStringLiteral("Sesame-4711");
    // Collects what is logged during the run, so the password can be looked for in it.
    LogCapture log;
    ModalScript script(form.get());
    // The picker is accepted on its first row.
    script.on(kPick, [](QDialog* pick) { pick->accept(); });
    // Types the password into the masked field, then asks for a modem without a phone number, so
    // one refusal happens while the password is filled in.
    script.on(kEditCaption, [&password](QDialog* editor) {
        child<QLineEdit>(editor, QStringLiteral("DescriptionEdit"))
            ->setText(QStringLiteral("New Plant"));
        child<QLineEdit>(editor, QStringLiteral("UsernameEdit"))->setText(QStringLiteral("u"));
        auto* edit = child<QLineEdit>(editor, QStringLiteral("PasswordEdit"));
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        QTest::keyClicks(edit, password);
        EXPECT_FALSE(edit->displayText().contains(QStringLiteral("Sesame")));
        child<QRadioButton>(editor, QStringLiteral("ModemRadio"))->click();
        press(editor, QStringLiteral("OK")); // no phone number
    });
    script.answer(kError, QStringLiteral("Ok"), text::PhoneNumberRequired);
    // The editor is still open after the refusal; adding a phone number lets OK pass.
    script.on(kEditCaption, [](QDialog* editor) {
        child<QLineEdit>(editor, QStringLiteral("PhoneNumberEdit"))->setText(QStringLiteral("555"));
        press(editor, QStringLiteral("OK"));
    });
    form->NewSite();
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(script.unexpected().isEmpty())
        << script.unexpected().join(QLatin1Char(' ')).toStdString();
    // Neither the dialog texts met nor any logged line may contain the password.
    for (const QString& line : script.seen() + log.lines()) {
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
    }

    const QString file = File(QStringLiteral("[New Plant]"));
    // Only the owner may read and write the new site file.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(Stored(QStringLiteral("[New Plant]")).Password, password);

    // Without the olefile module, the check of the file format is skipped.
    const QString python = pythonWithOlefile();
    if (python.isEmpty()) {
        GTEST_SKIP() << "python3-olefile is not installed";
    }
    // Both the file just written by the editor and the one written by SiteCreate are checked.
    for (const QString& path : {file, File(QStringLiteral("[Alpha]"))}) {
        QProcess p;
        // The script checks that the file is an OLE file, opens it with incorrect-structure
        // defects raised, prints the stream list on one line, then writes the raw SiteData stream.
        p.start(python,
                {QStringLiteral("-c"),
                 QStringLiteral("import olefile,sys\n"
                                "assert olefile.isOleFile(sys.argv[1])\n"
                                "o=olefile.OleFileIO(sys.argv[1], "
                                "raise_defects=olefile.DEFECT_INCORRECT)\n"
                                "print(o.listdir())\n"
                                "sys.stdout.flush()\n"
                                "sys.stdout.buffer.write(o.openstream('SiteData').read())\n"),
                 path});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QByteArray out = p.readAllStandardOutput();
        // Everything after the first newline is the raw stream.
        const qsizetype nl = out.indexOf('\n');
        // The file must hold exactly one stream, SiteData.
        EXPECT_EQ(out.left(nl).toStdString(), "[['SiteData']]");
        TSite site(SiteKind::Andover);
        // Parsing the raw stream must give the same record as loading the file through DataLoad.
        ASSERT_TRUE(site.ReadProperties(out.mid(nl + 1)));
        TSite stored(SiteKind::Andover);
        ASSERT_TRUE(stored.DataLoad(path));
        EXPECT_EQ(site, stored);
    }
}
