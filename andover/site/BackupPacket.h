#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace vnt {

// One object of a saved panel memory dump as the backup viewer files it: the object's lines as
// the panel printed them, what kind of object they make and the name the dialect gave it. The
// site window puts one together line by line (TAndoverForm::BackupAddLine); the viewer files a
// copy of each finished one.
struct TBackupPacket {
    Q_GADGET
    Q_PROPERTY(QStringList Data MEMBER Data)
    Q_PROPERTY(QDateTime Date MEMBER Date)
    Q_PROPERTY(int Status MEMBER Status)
    Q_PROPERTY(int Size MEMBER Size)
    Q_PROPERTY(int ObjType MEMBER ObjType)
    Q_PROPERTY(QString Name MEMBER Name)

public:
    // ObjType.
    static constexpr int NoObject = 0;     // empty packet
    static constexpr int Controllers = 1;  // the Ethernet controller list
    static constexpr int Dictionary = 2;   // a name dictionary
    static constexpr int ImportExport = 3; // the import/export list
    static constexpr int Controller = 4;   // a controller's own lines around its objects
    static constexpr int Object = 5;       // one object of a controller
    static constexpr int OutsideData = 99; // lines outside any structure
    // Status.
    static constexpr int Complete = 0;
    static constexpr int Unfinished = 1; // the dump ended before the object's end line

    QStringList Data; // the object's lines, as printed (without line ends)
    QDateTime Date;   // the date of the dump the object was read from
    int Status = Complete;
    int Size = 0; // bytes of the object in the dump: its lines with CR LF each
    int ObjType = NoObject;
    QString Name; // ":"-separated path of the object in the viewer's tree

    void AddLine(const QString& line) {
        Data.append(line);
        Size += static_cast<int>(line.size()) + 2;
    }
    bool IsEmpty() const { return Data.isEmpty(); }
};

} // namespace vnt

Q_DECLARE_METATYPE(vnt::TBackupPacket)
