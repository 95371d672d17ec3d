// The backup viewer: saved dumps read back through the site window's dialect into a tree of
// their objects, Stop, and the window released while a dump is being read.
#include "AndoverFixture.h"
#include "BackupViewer.h"
#include "TerminalOps.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

namespace vnt::test {
namespace {

// A small Infinity dump as the panel prints it on SAVE (CR LF, the last line ended by CR).
QStringList SmallDump() {
    // 26 lines. Entries 12 to 15 are the PROG1 object that a later test picks out.
    return {S("Save of PANEL1"),
            S("EnetCntrlrs"),
            S("  Controller : C1 10.1.1.5"),
            S("EndEnetCntrlrs"),
            S("Dictionary : C1"),
            S("  InfinityProgram PROG1"),
            S("  InfinityNumeric NUM1"),
            S("EndDictionary"),
            S("ImportExport : Global"),
            S("  Export NUM1"),
            S("EndImportExport"),
            S("BeginController : C1"),
            S("  Object : PROG1"),
            S("    Type : InfinityProgram"),
            S("    Line 1 If DAT > 3 Then AHU1 = On"),
            S("  EndObject"),
            S("  Object : NUM1"),
            S("    Type : InfinityNumeric"),
            S("    Value : 5"),
            S("  EndObject"),
            S("  Setting : Scan 10"),
            S("  Object : PROG2"),
            S("    Type : InfinityProgram"),
            S("  EndObject"),
            S("EndController"),
            S("EndOfReload")};
}

// A controller of `objects` numeric objects of four lines each, then "EndOfReload".
QStringList LongDump(int objects) {
    // The dump is 1 + 4 * objects + 2 lines long, so 300 objects give 1203 lines.
    QStringList lines{S("BeginController : C1")};
    for (int o = 1; o <= objects; ++o) {
        lines << S("Object : N%1").arg(o) << S("Type : InfinityNumeric") << S("Value : %1").arg(o)
              << S("EndObject");
    }
    lines << S("EndController") << S("EndOfReload");
    return lines;
}

template <class Base> class ViewerTestT : public Base {
protected:
    QString writeDump(const QByteArray& bytes, const QString& name = S("dump.cap")) {
        // The file goes in the fixture's home folder. The path is returned even if the open
        // failed, and that failure is reported by EXPECT.
        const QString path = this->home.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QString writeDump(const QStringList& lines) {
        // The lines are turned into panel image bytes by the simulated panel, as a real SAVE
        // capture would be.
        return writeDump(sim::TSimInfinityPanel::MemoryImage(lines));
    }
    TBackupViewer* openViewer() {
        this->openClient();
        TAndoverForm* w = this->window();
        EXPECT_NE(w, nullptr);
        QAction* act = w->terminalAction(S("BackupMemoryAct"));
        EXPECT_NE(act, nullptr);
        if (act == nullptr) {
            return nullptr;
        }
        // No toolbar button, but a live action: Alt+B and the Utilities item reach it.
        EXPECT_TRUE(act->isVisible());
        EXPECT_TRUE(act->isEnabled());
        EXPECT_EQ(act->shortcut(), QKeySequence(S("Alt+B")));
        act->trigger();
        // Triggering the action must create the viewer as a visible child of the site window.
        auto* viewer = w->findChild<TBackupViewer*>();
        EXPECT_NE(viewer, nullptr);
        EXPECT_TRUE(viewer != nullptr && viewer->isVisible());
        return viewer;
    }
    static QStringList Names(const TBackupViewer& v) {
        QStringList names;
        for (const TBackupPacket& p : v.packets()) {
            names << p.Name;
        }
        return names;
    }
    static std::vector<int> Types(const TBackupViewer& v) {
        std::vector<int> types;
        for (const TBackupPacket& p : v.packets()) {
            types.push_back(p.ObjType);
        }
        return types;
    }
    // The tree as "path=type" lines, depth first ("-" for a folder).
    static QStringList TreeLines(const TBackupViewer& v) {
        QStringList out;
        // Each item's path is its parent's path plus ":" and its text. packetAt gives null for a
        // folder, which is printed as "-".
        std::function<void(QTreeWidgetItem*, const QString&)> walk = [&](QTreeWidgetItem* item,
                                                                         const QString& prefix) {
            const QString path = prefix.isEmpty() ? item->text(0) : prefix + S(":") + item->text(0);
            const TBackupPacket* p = v.packetAt(item);
            out << path + S("=") + (p ? QString::number(p->ObjType) : S("-"));
            for (int k = 0; k < item->childCount(); ++k) {
                walk(item->child(k), path);
            }
        };
        for (int k = 0; k < v.tree()->topLevelItemCount(); ++k) {
            walk(v.tree()->topLevelItem(k), QString());
        }
        return out;
    }
};

using InfinityViewer = ViewerTestT<AndoverFixture>;
using Ac256Viewer = ViewerTestT<Ac256Fixture>;

TEST_F(InfinityViewer, GoFilesEachObjectOfTheDumpUnderItsNamePath) {
    TBackupViewer* v = openViewer();
    ASSERT_NE(v, nullptr);
    const QString path = writeDump(SmallDump());
    QString askedFolder;
    v->ChooseFile = [&](const QString& folder) {
        askedFolder = folder;
        return path;
    };
    auto* go = v->findChild<QPushButton*>(S("GoBtn"));
    ASSERT_NE(go, nullptr);
    go->click();
    EXPECT_FALSE(askedFolder.isEmpty());

    // Packets are listed as they close. Objects come before their controller, text before the
    // first section is "Unknown1", and text after the controller is "C1Data".
    EXPECT_EQ(Names(*v),
              (QStringList{S("Unknown1"), S("ENetCntrlrs"), S("Dictionary:C1"), S("ImportExport"),
                           S("C1:InfinityProgram:PROG1"), S("C1:InfinityNumeric:NUM1"),
                           S("C1:InfinityProgram:PROG2"), S("C1"), S("C1Data")}));
    // Each type is a number: 1 for the network section, 2 dictionary, 3 import and export, 4
    // controller, 5 object, 99 loose data.
    EXPECT_EQ(Types(*v), (std::vector<int>{99, 1, 2, 3, 5, 5, 5, 4, 99}));
    // The tree nests by the ":" parts of each name and makes folders for parts that are not
    // packets. PROG2 joins the InfinityProgram folder that already exists, so folders keep
    // first-seen order.
    EXPECT_EQ(
        TreeLines(*v),
        (QStringList{S("Unknown1=99"), S("ENetCntrlrs=1"), S("Dictionary=-"), S("Dictionary:C1=2"),
                     S("ImportExport=3"), S("C1=4"), S("C1:InfinityProgram=-"),
                     S("C1:InfinityProgram:PROG1=5"), S("C1:InfinityProgram:PROG2=5"),
                     S("C1:InfinityNumeric=-"), S("C1:InfinityNumeric:NUM1=5"), S("C1Data=99")}));

    // Every line of the dump is in exactly one packet, in order within it.
    qsizetype total = 0;
    for (const TBackupPacket& p : v->packets()) {
        // Every packet closed normally and carries the dump file's modification time as its date.
        total += p.Data.size();
        EXPECT_EQ(p.Status, TBackupPacket::Complete) << p.Name;
        EXPECT_EQ(p.Date, QFileInfo(path).lastModified());
    }
    EXPECT_EQ(total, SmallDump().size());
    EXPECT_EQ(v->linesRead(), SmallDump().size());
    const TBackupPacket* controller = v->packetAt(v->itemAt(S("C1")));
    ASSERT_NE(controller, nullptr);
    // The controller packet keeps only its own begin, setting and end lines; its objects' lines
    // went to their own packets.
    EXPECT_EQ(controller->Data, (QStringList{S("BeginController : C1"), S("  Setting : Scan 10"),
                                             S("EndController")}));

    // Selecting an object shows its lines in the memo; a folder shows nothing.
    QTreeWidgetItem* prog1 = v->itemAt(S("C1:InfinityProgram:PROG1"));
    ASSERT_NE(prog1, nullptr);
    v->tree()->setCurrentItem(prog1);
    const QStringList prog1Lines = SmallDump().mid(12, 4);
    EXPECT_EQ(v->memo()->toPlainText(), prog1Lines.join(S("\n")));
    int size = 0;
    for (const QString& l : prog1Lines) {
        // Size counts each line plus 2 for its line end, so "  Object : PROG1" counts 16 + 2 = 18.
        size += static_cast<int>(l.size()) + 2;
    }
    EXPECT_EQ(v->packetAt(prog1)->Size, size);
    v->tree()->setCurrentItem(v->itemAt(S("C1:InfinityProgram")));
    EXPECT_TRUE(v->memo()->toPlainText().isEmpty());

    // The window is left to its clients meanwhile, and nothing is left in its packet.
    EXPECT_EQ(window()->blockDepth(), 0);
    EXPECT_FALSE(window()->Locked);
    EXPECT_TRUE(window()->BackupPacket.IsEmpty());

    // The action brings up the same viewer; a second Go starts from a fresh tree.
    window()->terminalAction(S("BackupMemoryAct"))->trigger();
    EXPECT_EQ(window()->findChildren<TBackupViewer*>().size(), 1);
    go->click();
    // The second read again gives 9 packets and 6 top-level items: Unknown1, ENetCntrlrs,
    // Dictionary, ImportExport, C1 and C1Data.
    EXPECT_EQ(v->packets().size(), 9u);
    EXPECT_EQ(v->tree()->topLevelItemCount(), 6);
}

// How lines make packets and what they are named.
struct TNamingCase {
    // Label for the trace, input lines, and the expected names, types and status of each packet in
    // order.
    const char* what;
    QStringList lines;
    QStringList names;
    std::vector<int> types;
    std::vector<int> status;
};

TEST_F(InfinityViewer, NamingTable) {
    TBackupViewer* v = openViewer();
    ASSERT_NE(v, nullptr);
    const int C = TBackupPacket::Complete;
    const int U = TBackupPacket::Unfinished;
    // Among the cases: a missing name becomes "Unknown"; stray lines take the last name plus
    // "Data"; a missing controller or type leaves an empty part; packets cut off by a new
    // controller or by the file's end are Unfinished.
    const std::vector<TNamingCase> cases = {
        {"a dictionary without a name",
         {S("Dictionary :"), S("x"), S("EndDictionary")},
         {S("Dictionary:Unknown")},
         {2},
         {C}},
        {"no space before the colon, any case, indented",
         {S("  dictionary: D2"), S("  ENDDICTIONARY")},
         {S("Dictionary:D2")},
         {2},
         {C}},
        {"data after a named object follows its name",
         {S("EnetCntrlrs"), S("EndEnetCntrlrs"), S("stray 1"), S("stray 2"), S("ImportExport : G"),
          S("EndImportExport")},
         {S("ENetCntrlrs"), S("ENetCntrlrsData"), S("ImportExport")},
         {1, 99, 3},
         {C, C, C}},
        {"an object outside any controller",
         {S("Object : X"), S("Type : T"), S("EndObject")},
         {S(":T:X")},
         {5},
         {C}},
        {"an object without a type line",
         {S("BeginController : C1"), S("Object : X"), S("EndObject"), S("EndController")},
         {S("C1::X"), S("C1")},
         {5, 4},
         {C, C}},
        {"inside an object only its own end closes it",
         {S("BeginController : C1"), S("Object : P"), S("Type : Program"), S("EndController"),
          S("Object : Q"), S("EndImportExport"), S("EndObject"), S("EndController")},
         {S("C1:Program:P"), S("C1")},
         {5, 4},
         {C, C}},
        {"a key that only begins like one opens nothing",
         {S("ObjectCount : 4"), S("EndObject")},
         {S("Unknown1")},
         {99},
         {C}},
        {"a controller whose end never came ends at the next one",
         {S("BeginController : C1"), S("Object : A"), S("Type : T"), S("EndObject"),
          S("BeginController : C2"), S("Object : B"), S("Type : T"), S("EndObject"),
          S("EndController")},
         {S("C1:T:A"), S("C1"), S("C2:T:B"), S("C2")},
         {5, 4, 5, 4},
         {C, U, C, C}},
        {"an object cut off by the end of the dump, then its controller",
         {S("BeginController : C1"), S("Object : A"), S("Type : T"), S("Value : 1")},
         {S("C1:T:A"), S("C1")},
         {5, 4},
         {U, U}},
        {"data after the last controller",
         {S("BeginController : C1"), S("EndController"), S("EndOfReload")},
         {S("C1"), S("C1Data")},
         {4, 99},
         {C, C}},
    };
    int n = 0;
    for (const TNamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            v->ReadDump(writeDump(c.lines.join(S("\r\n")).toLatin1(), S("case%1.cap").arg(++n))));
        EXPECT_EQ(Names(*v), c.names);
        EXPECT_EQ(Types(*v), c.types);
        std::vector<int> status;
        qsizetype lines = 0;
        for (const TBackupPacket& p : v->packets()) {
            status.push_back(p.Status);
            lines += p.Data.size();
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(lines, c.lines.size()); // nothing lost, nothing twice
    }
}

TEST_F(InfinityViewer, LineEndsOfAnyKindAndControlCharactersAreTakenApart) {
    TBackupViewer* v = openViewer();
    ASSERT_NE(v, nullptr);
    // CR alone, LF alone, CR LF, blank lines, a bell and a NUL inside a line, no final line end.
    static const char raw[] = "Object : X\rType : T\n\n  \r\nValue\a : 1\0\r\nEndObject";
    // sizeof minus one drops only the literal's final terminator and keeps the NUL inside the
    // line.
    const QByteArray bytes(raw, sizeof(raw) - 1);
    ASSERT_TRUE(v->ReadDump(writeDump(bytes)));
    ASSERT_EQ(v->packets().size(), 1u);
    EXPECT_EQ(v->packets()[0].Name, S(":T:X"));
    // The blank and all-space lines are gone, and the bell and NUL are stripped from "Value : 1".
    EXPECT_EQ(v->packets()[0].Data,
              (QStringList{S("Object : X"), S("Type : T"), S("Value : 1"), S("EndObject")}));
}

TEST_F(InfinityViewer, StopEndsReadingBeforeTheNextLine) {
    TBackupViewer* v = openViewer();
    ASSERT_NE(v, nullptr);
    const QStringList lines = LongDump(300);
    const QString path = writeDump(lines);
    auto* stop = v->findChild<QPushButton*>(S("StopBtn"));
    auto* go = v->findChild<QPushButton*>(S("GoBtn"));
    ASSERT_NE(stop, nullptr);
    ASSERT_NE(go, nullptr);
    // Stop is off until a read begins.
    EXPECT_FALSE(stop->isEnabled());
    bool stopEnabled = false;
    bool goEnabled = true;
    int blockDepth = -1;
    // The operator presses Stop while the file is being read.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            stopEnabled = stop->isEnabled();
            goEnabled = go->isEnabled();
            blockDepth = window()->blockDepth();
            stop->click();
        },
        Qt::QueuedConnection);
    // A stopped read returns false.
    EXPECT_FALSE(v->ReadDump(path));
    EXPECT_TRUE(stopEnabled);
    EXPECT_FALSE(goEnabled);
    EXPECT_EQ(blockDepth, 0);
    // The events came after the first kPumpLines lines; not one line more was read.
    EXPECT_EQ(v->linesRead(), TBackupViewer::kPumpLines);
    // The first line opens the controller and each object takes four, so 201 lines read would hold
    // 50 whole objects.
    const qsizetype objects = (TBackupViewer::kPumpLines - 1) / 4;
    EXPECT_EQ(static_cast<qsizetype>(v->packets().size()), objects);
    EXPECT_EQ(v->packets().back().Name, S("C1:InfinityNumeric:N%1").arg(objects));
    EXPECT_FALSE(v->reading());
    EXPECT_TRUE(go->isEnabled());
    EXPECT_FALSE(stop->isEnabled());

    // Read again to its end: everything, from a fresh start.
    ASSERT_TRUE(v->ReadDump(path));
    EXPECT_EQ(v->linesRead(), lines.size());
    // 300 objects plus the C1 controller and the trailing C1Data packet.
    EXPECT_EQ(v->packets().size(), 300u + 2u);
    EXPECT_EQ(Names(*v).first(), S("C1:InfinityNumeric:N1"));
    EXPECT_EQ(Names(*v).last(), S("C1Data"));
}

TEST_F(InfinityViewer, TheWindowReleasedDuringTheReadEndsItAndFreesTheViewerWithIt) {
    TBackupViewer* v = openViewer();
    ASSERT_NE(v, nullptr);
    const QString path = writeDump(LongDump(300));
    // QPointer turns null when its object is deleted, so these show when the viewer and window are
    // freed.
    const QPointer<TBackupViewer> alive(v);
    TAndoverForm* w = window();
    const QPointer<TAndoverForm> windowAlive(w);
    // The host closes the site while the operator reads a dump.
    QMetaObject::invokeMethod(
        qApp, [this] { this->clients.clear(); }, Qt::QueuedConnection);
    EXPECT_FALSE(v->ReadDump(path));
    // Freed only once nothing of the window is on the stack.
    ASSERT_FALSE(alive.isNull());
    ASSERT_FALSE(windowAlive.isNull());
    EXPECT_TRUE(w->isReleased());
    EXPECT_EQ(v->linesRead(), TBackupViewer::kPumpLines);
    EXPECT_FALSE(v->reading());
    // A released window opens no viewer and reads nothing more.
    EXPECT_EQ(w->OpenBackupViewer(), nullptr);
    EXPECT_FALSE(v->ReadDump(path));
    // Only after the deferred deletes run are the window, the viewer and the site entry gone.
    FlushDeletes();
    EXPECT_TRUE(windowAlive.isNull());
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(mainForm->siteWindow(S("Plant")), nullptr);
}

TEST_F(InfinityViewer, TheViewerFreedDuringTheReadUnwindsWithoutTouchingIt) {
    TBackupViewer* v = openViewer();
    ASSERT_NE(v, nullptr);
    const QString path = writeDump(LongDump(300));
    const QPointer<TBackupViewer> alive(v);
    QMetaObject::invokeMethod(
        qApp, [v] { delete v; }, Qt::QueuedConnection);
    EXPECT_FALSE(v->ReadDump(path));
    EXPECT_TRUE(alive.isNull());
    // The window's own packet is left to the next dump; a new viewer starts afresh.
    TBackupViewer* again = window()->OpenBackupViewer();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->ReadDump(writeDump(SmallDump())));
    EXPECT_EQ(again->packets().size(), 9u);
    // The new viewer's first packet is again "Unknown1", so no state from the stopped read carried
    // over.
    EXPECT_EQ(again->packets().front().Name, S("Unknown1"));
}

TEST_F(InfinityViewer, AFileThatCannotBeOpenedIsSaidAndNothingIsRead) {
    TBackupViewer* v = openViewer();
    ASSERT_NE(v, nullptr);
    QStringList shown;
    // Messages are captured in a list instead of being shown.
    window()->ShowToolMessage = [&](const QString& text) { shown << text; };
    const QString missing = home.filePath(S("none.cap"));
    v->ChooseFile = [&](const QString&) { return missing; };
    // The missing file gives one CaptureCannotOpen message with its path, and no packet.
    v->Go();
    EXPECT_EQ(shown, QStringList{andover::text::CaptureCannotOpen.arg(missing)});
    EXPECT_TRUE(v->packets().empty());
    EXPECT_FALSE(v->reading());
    // Cancelled: nothing happens.
    shown.clear();
    // An empty name from the chooser counts as cancelled.
    v->ChooseFile = [](const QString&) { return QString(); };
    v->Go();
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(Ac256Viewer, TheDumpIsKeptAsOneUnnamedPacketOfData) {
    TBackupViewer* v = openViewer();
    ASSERT_NE(v, nullptr);
    // AC256 dump lines, followed by lines that would open an object in an Infinity dump.
    const QStringList records{S(":1000A1B2C3$4F"), S(":1010D4E5F6$12"), S("Object : X"),
                              S("EndObject")};
    ASSERT_TRUE(v->ReadDump(writeDump(records)));
    ASSERT_EQ(v->packets().size(), 1u);
    // Under AC256 the whole file is one loose-data packet with an empty name. The tree still shows
    // it as "Unknown1" with type 99.
    EXPECT_EQ(v->packets()[0].ObjType, TBackupPacket::OutsideData);
    EXPECT_TRUE(v->packets()[0].Name.isEmpty());
    EXPECT_EQ(v->packets()[0].Data, records);
    EXPECT_EQ(TreeLines(*v), QStringList{S("Unknown1=99")});
}

} // namespace
} // namespace vnt::test
