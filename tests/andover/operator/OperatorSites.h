#pragma once

#include "TypeSite.h"

#include <QString>

namespace vnt::test {

// The site record the operator tests connect to: the simulated Infinity panel on COM1 at 9600
// baud, logging on as vnt/vnt.
inline TSite PlantSite() {
    TSite site(SiteKind::Andover);
    site.Description = QStringLiteral("Plant");
    site.DirectConnect = true;
    site.Comport = 1;
    site.BaudRate = 9600;
    site.PanelTypeIndex = 0;
    site.PanelType = QStringLiteral("Andover Infinity");
    site.PanelTypeID = QStringLiteral("Infinity");
    site.DeviceType = QStringLiteral("Andover Controls");
    site.Username = QStringLiteral("vnt");
    site.Password = QStringLiteral("vnt");
    site.AutoLogon = true;
    site.LogoffOnDisc = true;
    return site;
}

} // namespace vnt::test
