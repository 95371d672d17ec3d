// main() for the window tests: on one screen of an ordinary operator workstation (1280 x 1024 at
// 96 dpi) instead of the offscreen platform's 800 x 600, so that "the default size" is the one an
// operator gets. Run with QT_QPA_PLATFORM=xcb (run_on_xvfb.sh gives an X server of that size),
// the windows are real X windows as on an operator's desktop; otherwise they are offscreen.
// Dialogs are fitted to their titles as in the drivers.
#include "Dialogs.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir dir;
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("xcb"))) {
        const QString config = dir.filePath(QStringLiteral("screen.json"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) {
            return 2;
        }
        f.write(R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false,
                    "screens": [{"name": "Operator", "x": 0, "y": 0, "width": 1280, "height": 1024,
                                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        f.close();
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + config.toLocal8Bit());
    }
    QApplication app(argc, argv);
    vnt::FitDialogsToTitles();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
