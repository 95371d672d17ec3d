#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace vnt {

// Which driver a site record belongs to; it decides which per-driver properties the record
// streams after the common ones. (The BACnet driver keeps its own connection record.)
enum class SiteKind { Andover, Lighting, ModBus, LonWorks };

// The persistent site record: the connection settings of one site as a host sends them when it
// opens the site. Every automation object keeps one, every site window its own copy; the Andover
// driver also keeps it in the site file Sites/[Description]/SiteData.Dat below the program folder.
// Field names are the published property names of the record's stream.
class TSite {
public:
    explicit TSite(SiteKind kind = SiteKind::ModBus);

    SiteKind kind() const { return kind_; }

    // Common properties, in their published (stream) order.
    QString Description;
    bool OfflineMode = false;
    bool DirectConnect = false;
    int Comport = 0;
    int BaudRate = 0;
    QString ModemInit;
    QString PhoneNumber;
    QString DisconnectString;
    QString ConnectString;
    QString Username;
    QString Password;
    QString PreLogoffString;
    QString PostLogonString;
    QString DeviceType;
    QString Address;
    int UpdateRate = 0;
    QString PanelType;
    QString PanelTypeID;
    int PanelTypeIndex = 0;
    bool IsRemoteClient = false;

    // Unpublished: copied by AssignFrom, never streamed.
    int ServerIndex = 0;

    // Andover: captions and texts of the site's ten keyboard macros (index 0 is KBMac1).
    std::array<QString, 10> KBMacCap;
    std::array<QString, 10> KBMacData;
    bool Telnet = false;
    QString TelnetAdd;
    QString TelnetPort;
    QString TelnetPass;
    bool AlarmPolling = false;
    bool LogoffOnDisc = false;
    bool AutoLogon = false;

    // Lighting
    int LastPanelAdd = 0;
    bool Use485 = false; // also Modbus
    bool UseILC = false;
    QString TrendCollection;

    // Modbus
    int StopBits = 0;
    int Parity = 0;
    bool UseRTU = false;

    // LonWorks
    QString LonDeviceName;
    bool TempsInF = false;
    QString Dom0ID;
    QString Dom1ID;
    quint8 Dom0Node = 0;
    quint8 Dom1Node = 0;
    quint8 Dom0Subnet = 0;
    quint8 Dom1Subnet = 0;

    // BACnet (PANELTYPE goes to PanelTypeIndex: 0 BACnet/IP, 1 point-to-point)
    qint64 BacnetUdpPort = 0;        // IP1: 0 is 47808
    qint64 BacnetDeviceInstance = 0; // IP2: 0 is 135
    qint64 BacnetApduTimeout = 0;    // IP3, milliseconds: 0 is 3000
    double BacnetFp1 = 0.0;          // FP1
    qint64 BacnetRequestsPerSecond = 0; // IP4: the poll's request rate cap; 0 is none

    // Copies every property and the server index (the kind stays).
    void AssignFrom(const TSite& other);

    // The property stream ("TPF0" layout) of this record, in published order; empty strings are
    // left out, integers, bytes and booleans always written.
    QByteArray WriteProperties() const;
    // Reads a property stream into this record. Properties may come in any order; one missing
    // keeps its value. A malformed or truncated stream answers false and leaves the record
    // exactly as it was.
    bool ReadProperties(const QByteArray& stream);

    // Site folder operations (Andover). Paths are below the program folder (ExePath()).
    // The folder of this site: <exe path>Sites/[Description]/, or nothing when the description
    // is not a valid site name.
    std::optional<QString> SiteFolder() const;
    // Creates the folder, its Captures and Watches subfolders and SiteData.Dat; false when the
    // folder exists already, the name is not valid, or creation fails.
    bool SiteCreate();
    // Loads the record from a site file (empty path: this site's own SiteData.Dat).
    bool DataLoad(const QString& path = {});
    // Saves the record into a site file (empty path: this site's own SiteData.Dat).
    bool DataSave(const QString& path = {});

    // Same kind, every property and the server index.
    friend bool operator==(const TSite&, const TSite&) = default;

private:
    SiteKind kind_;
};

// A site name may not hold \ / : * ? " < > [ ] | , may not be empty, "." or "..", and may hold
// no control characters, so that it never leads outside the Sites folder.
bool IsValidSiteName(const QString& name);

} // namespace vnt
