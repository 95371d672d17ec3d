/*
 * Supplies site tests with stored vector bytes and three fixed TSite records, and finds a python3
 * that can import olefile. readVector loads a named file from the site vector folder under
 * VNT_SOURCE_DIR. Each record builder starts from a SiteKind and sets only the fields shown,
 * leaving the rest at TSite's defaults.
 */
#pragma once

#include "TypeSite.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace vnt::test {

inline QByteArray readVector(const char* name) {
    QFile file(QStringLiteral(VNT_SOURCE_DIR "/tests/vectors/site/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened gives an empty array, the same as an empty file.
        return {};
    }
    return file.readAll();
}

// The records whose images tests/vectors/site/make_vectors.py composes.
inline TSite modbusNorth() {
    TSite s(SiteKind::ModBus);
    s.Description = QStringLiteral("North");
    s.DirectConnect = true;
    s.Comport = 3;
    s.BaudRate = 9600;
    s.Username = QStringLiteral("op");
    s.Password = QStringLiteral("secret");
    s.UpdateRate = 70000;
    s.PanelType = QStringLiteral("Modbus");
    s.PanelTypeID = QStringLiteral("MB");
    s.PanelTypeIndex = 2;
    s.StopBits = 1;
    s.Parity = -5;
    s.Use485 = true;
    s.UseRTU = true;
    return s;
}

inline TSite andoverCafe() {
    TSite s(SiteKind::Andover);
    // The description holds a non-ASCII character.
    s.Description = QStringLiteral("Caf\u00e9 Plant");
    s.DirectConnect = true;
    s.Comport = 3;
    s.BaudRate = -40000;
    s.ModemInit = QStringLiteral("ATZ");
    s.PhoneNumber = QStringLiteral("5551234");
    s.Username = QStringLiteral("op");
    s.Password = QStringLiteral("secret");
    s.UpdateRate = -1;
    s.PanelType = QStringLiteral("Infinity");
    s.PanelTypeID = QStringLiteral("INF");
    s.PanelTypeIndex = 0;
    s.KBMacCap[0] = QStringLiteral("Logon");
    s.KBMacData[0] = QStringLiteral("LOGIN^M");
    s.KBMacCap[2] = QStringLiteral("Long");
    // A 300-character macro body.
    s.KBMacData[2] = QString(300, QLatin1Char('x'));
    s.Telnet = true;
    s.TelnetAdd = QStringLiteral("127.0.0.1");
    s.TelnetPort = QStringLiteral("2001");
    s.TelnetPass = QStringLiteral("pw");
    s.LogoffOnDisc = true;
    return s;
}

inline TSite lonWorksEast() {
    TSite s(SiteKind::LonWorks);
    s.Description = QStringLiteral("East");
    s.DirectConnect = true;
    s.Username = QStringLiteral("op");
    s.Password = QStringLiteral("secret");
    s.PanelType = QStringLiteral("LonWorks");
    s.PanelTypeID = QStringLiteral("LON");
    s.LonDeviceName = QStringLiteral("LON1");
    s.TempsInF = true;
    s.Dom0ID = QStringLiteral("01");
    s.Dom0Node = 200;
    s.Dom0Subnet = 127;
    s.Dom1Subnet = 128;
    return s;
}

// A python3 that has olefile, or empty.
inline QString pythonWithOlefile() {
    // The absolute path is tried first, then whatever the process search path resolves.
    for (const QString& candidate :
         {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        QProcess p;
        p.start(candidate, {QStringLiteral("-c"), QStringLiteral("import olefile")});
        // Success needs all three: the process finished within 60 seconds, it exited normally, and
        // its exit code was 0, meaning the import worked; a program that fails to start makes
        // waitForFinished return false.
        if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit &&
            p.exitCode() == 0) {
            return candidate;
        }
    }
    // An empty string means neither candidate could import olefile.
    return {};
}

} // namespace vnt::test
