// The BACnet window's widgets: the header panel (Log Enabled, the Who-Is buttons) and the two
// trace panes.
#include "BACnetFrm.h"
#include "BACnetStrings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace vnt {

namespace t = bacnet::text;

// Builds the window from two parts. The first is a header row: the log checkbox (checked at
// start), the Who-Is and Who-Is-Router buttons and a hidden third button, pushed left by a
// stretch. The second is a vertical splitter holding the two read-only panes. The object names let
// each widget be found by name later. Only the first two buttons are connected here.
void TBACnetForm::buildWidgets() {
    auto* header = new QHBoxLayout;
    LogChk = new QCheckBox(t::LogEnabled, this);
    LogChk->setObjectName(QStringLiteral("LogChk"));
    LogChk->setChecked(true);
    Button1 = new QPushButton(t::WhoIs, this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(t::WhoIsRouter, this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button3 = new QPushButton(t::Test, this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setVisible(false);
    header->addWidget(LogChk);
    header->addWidget(Button1);
    header->addWidget(Button2);
    header->addWidget(Button3);
    header->addStretch(1);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    LogMemo = new QPlainTextEdit(splitter);
    LogMemo->setObjectName(QStringLiteral("LogMemo"));
    LogMemo->setReadOnly(true);
    TraceMemo = new QPlainTextEdit(splitter);
    TraceMemo->setObjectName(QStringLiteral("TraceMemo"));
    TraceMemo->setReadOnly(true);
    splitter->addWidget(LogMemo);
    splitter->addWidget(TraceMemo);

    body()->addLayout(header);
    // The stretch factor 1 gives the splitter all the height the header row leaves free.
    body()->addWidget(splitter, 1);

    connect(Button1, &QPushButton::clicked, this, [this] { WhoIsClicked(); });
    connect(Button2, &QPushButton::clicked, this, [this] { WhoIsRouterClicked(); });
}

// Appends one line of text to a pane.
void TBACnetForm::appendToMemo(QPlainTextEdit* memo, const QString& text) {
    // A pane holding more than its limit starts again empty.
    if (memo->blockCount() > MemoLineLimit) {
        // With a limit of L, a pane grows to L + 1 lines, then the next append clears it and
        // starts again at one line.
        memo->clear();
    }
    memo->appendPlainText(text);
}

} // namespace vnt
