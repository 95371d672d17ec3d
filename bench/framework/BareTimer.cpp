// The reference for an idle driver's processor time: a Qt event loop that does nothing but
// wake every 100 ms, as a driver with one open site and nothing arriving does. Runs until
// killed.
#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(100);
    return QCoreApplication::exec();
}
