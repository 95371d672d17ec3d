#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Creates the application object once (socket notifiers and processes need it).
void EnsureApp();

// A pair of connected pseudo-terminals made by socat: <dir>/a and <dir>/b. The test opens one
// side with the port under test and drives the other side itself (raw fd) or hands it to a
// simulated device program.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    bool ok() const { return ok_; }
    QString a() const { return dir_.filePath(QStringLiteral("a")); }
    QString b() const { return dir_.filePath(QStringLiteral("b")); }

    // Opens side b raw and non-blocking for the test's own use.
    bool openB();
    int fdB() const { return fdB_; }
    // Reads from side b until `count` bytes arrived or maxMs passed (poll, no sleeping).
    QByteArray readB(int count, int maxMs = 2000);
    void writeB(const QByteArray& data);
    void closeB();

private:
    QTemporaryDir dir_;
    QProcess socat_;
    bool ok_ = false;
    int fdB_ = -1;
};
