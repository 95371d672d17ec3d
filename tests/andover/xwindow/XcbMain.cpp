// main() for the window tests on a real X display (run through run_on_xvfb.sh): they need Qt's
// xcb platform and refuse to run on any other.
#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "these tests need an X display (QT_QPA_PLATFORM=xcb, DISPLAY)\n");
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
