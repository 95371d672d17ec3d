/*
 * Stores a TSite record as a TPF0 property stream inside the SiteData stream of a compound site
 * file, and manages the Andover site folder. One property list, visitProperties, drives both
 * directions. StreamWriter walks it once to write the record, and StreamApplier walks it once for
 * each property read, to find the field that property names. ReadProperties works on a copy and
 * commits only when every property fits. DataLoad and DataSave find the file, and SiteCreate
 * builds the folder tree before the first save.
 */
#include "TypeSite.h"

#include "CompoundFile.h"
#include "PropertyStream.h"
#include "SystemMain.h"

#include <QDir>
#include <QFileInfo>

namespace vnt {

namespace {

const QString SiteDataFileName = QStringLiteral("SiteData.Dat");
const QString SiteDataStreamName = QStringLiteral("SiteData");
const QByteArray SiteClassName = QByteArrayLiteral("TSite");

// Site folders are made with read, write and execute access for the owner only.
constexpr QFileDevice::Permissions FolderPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Walks the published properties of a record in stream order, handing each to the visitor by
// name and reference. `Site` is TSite or const TSite, so writer and reader share one list.
template <class Site, class Visitor> void visitProperties(Site& site, Visitor& v) {
    // LonWorks records skip the serial, modem and logon-string properties both when writing and
    // when reading, so such names in a LonWorks stream are passed over.
    const bool lon = site.kind() == SiteKind::LonWorks;
    v.string("Description", site.Description);
    v.boolean("OfflineMode", site.OfflineMode);
    v.boolean("DirectConnect", site.DirectConnect);
    if (!lon) {
        v.integer("Comport", site.Comport);
        v.integer("BaudRate", site.BaudRate);
        v.string("ModemInit", site.ModemInit);
        v.string("PhoneNumber", site.PhoneNumber);
        v.string("DisconnectString", site.DisconnectString);
        v.string("ConnectString", site.ConnectString);
    }
    v.string("Username", site.Username);
    v.string("Password", site.Password);
    if (!lon) {
        v.string("PreLogoffString", site.PreLogoffString);
        v.string("PostLogonString", site.PostLogonString);
    }
    v.string("DeviceType", site.DeviceType);
    v.string("Address", site.Address);
    v.integer("UpdateRate", site.UpdateRate);
    v.string("PanelType", site.PanelType);
    v.string("PanelTypeID", site.PanelTypeID);
    v.integer("PanelTypeIndex", site.PanelTypeIndex);
    v.boolean("IsRemoteClient", site.IsRemoteClient);

    switch (site.kind()) {
    case SiteKind::Andover:
        // Index 0 gives KBMac1Cap and KBMac1Data; index 9 gives KBMac10Cap and KBMac10Data.
        for (size_t i = 0; i < site.KBMacCap.size(); ++i) {
            const QByteArray n = QByteArray::number(static_cast<int>(i) + 1);
            v.string(QByteArray("KBMac" + n + "Cap"), site.KBMacCap[i]);
            v.string(QByteArray("KBMac" + n + "Data"), site.KBMacData[i]);
        }
        v.boolean("Telnet", site.Telnet);
        v.string("TelnetAdd", site.TelnetAdd);
        v.string("TelnetPort", site.TelnetPort);
        v.string("TelnetPass", site.TelnetPass);
        v.boolean("AlarmPolling", site.AlarmPolling);
        v.boolean("LogoffOnDisc", site.LogoffOnDisc);
        v.boolean("AutoLogon", site.AutoLogon);
        break;
    case SiteKind::Lighting:
        v.integer("LastPanelAdd", site.LastPanelAdd);
        v.boolean("Use485", site.Use485);
        v.boolean("UseILC", site.UseILC);
        v.string("TrendCollection", site.TrendCollection);
        break;
    case SiteKind::ModBus:
        v.integer("StopBits", site.StopBits);
        v.integer("Parity", site.Parity);
        // Use485 is listed under both Lighting and ModBus, but only the branch for the record's
        // kind is visited.
        v.boolean("Use485", site.Use485);
        v.boolean("UseRTU", site.UseRTU);
        break;
    case SiteKind::LonWorks:
        v.string("LonDeviceName", site.LonDeviceName);
        v.boolean("TempsInF", site.TempsInF);
        v.string("Dom0ID", site.Dom0ID);
        v.string("Dom1ID", site.Dom1ID);
        v.byte("Dom0Node", site.Dom0Node);
        v.byte("Dom1Node", site.Dom1Node);
        v.byte("Dom0Subnet", site.Dom0Subnet);
        v.byte("Dom1Subnet", site.Dom1Subnet);
        break;
    }
}

struct StreamWriter {
    pstream::Writer& out;
    void string(const QByteArray& name, const QString& value) {
        // Empty strings are left out of the stream. On reading, a missing name keeps the field's
        // current value, so a string cleared to empty is not cleared by a reload.
        if (!value.isEmpty()) {
            out.writeString(name, value);
        }
    }
    void boolean(const QByteArray& name, bool value) { out.writeBoolean(name, value); }
    void integer(const QByteArray& name, int value) { out.writeInteger(name, value); }
    // Byte-sized ordinals go out as integers, as the stream format keeps them.
    void byte(const QByteArray& name, quint8 value) { out.writeInteger(name, value); }
};

// Applies one property read from a stream to the record it names. `matched` tells whether the
// name belongs to this record; `ok` turns false when the value does not fit the property.
struct StreamApplier {
    const pstream::Property& property;
    bool matched = false;
    bool ok = true;

    // Names are compared without regard to case. Once a property has matched, later names in the
    // list are not compared, so the first listed field with that name takes it.
    bool is(const QByteArray& name) const {
        return !matched && property.name.compare(name, Qt::CaseInsensitive) == 0;
    }
    void string(const QByteArray& name, QString& field) {
        if (is(name)) {
            matched = true;
            // A type mismatch sets ok to false, and ReadProperties then refuses the whole stream.
            ok = property.value.kind == pstream::Value::Kind::String;
            if (ok) {
                field = property.value.text;
            }
        }
    }
    void boolean(const QByteArray& name, bool& field) {
        if (is(name)) {
            matched = true;
            ok = property.value.kind == pstream::Value::Kind::Boolean;
            if (ok) {
                field = property.value.boolean;
            }
        }
    }
    void integer(const QByteArray& name, int& field) {
        if (is(name)) {
            matched = true;
            ok = property.value.kind == pstream::Value::Kind::Integer;
            if (ok) {
                field = property.value.integer;
            }
        }
    }
    void byte(const QByteArray& name, quint8& field) {
        if (is(name)) {
            matched = true;
            ok = property.value.kind == pstream::Value::Kind::Integer &&
                 property.value.integer >= 0 && property.value.integer <= 255;
            if (ok) {
                field = static_cast<quint8>(property.value.integer);
            }
        }
    }
};

QString ownSiteFile(const TSite& site) {
    const auto folder = site.SiteFolder();
    // An empty path here means the description is not a valid site name.
    return folder ? *folder + SiteDataFileName : QString();
}

} // namespace

TSite::TSite(SiteKind kind) : kind_(kind) {}

void TSite::AssignFrom(const TSite& other) {
    if (&other == this) {
        return;
    }
    // The assignment copies kind_ as well, so it is put back afterwards: a record keeps the driver
    // it was made for.
    const SiteKind keep = kind_;
    *this = other;
    kind_ = keep;
}

QByteArray TSite::WriteProperties() const {
    pstream::Writer writer(SiteClassName);
    StreamWriter visitor{writer};
    visitProperties(*this, visitor);
    return writer.finish();
}

bool TSite::ReadProperties(const QByteArray& stream) {
    const auto component = pstream::ReadComponent(stream);
    if (!component || component->className.compare(SiteClassName, Qt::CaseInsensitive) != 0) {
        return false;
    }
    // Everything goes into a copy first, so a value that does not fit leaves this record as it
    // was. Properties of other drivers' records are passed over.
    TSite copy(*this);
    for (const auto& property : component->properties) {
        StreamApplier applier{property};
        visitProperties(copy, applier);
        // A property whose name matches no field leaves ok true and changes nothing.
        if (!applier.ok) {
            return false;
        }
    }
    *this = std::move(copy);
    return true;
}

std::optional<QString> TSite::SiteFolder() const {
    if (!IsValidSiteName(Description)) {
        return std::nullopt;
    }
    // Example: the description North gives <exe path>Sites/[North]/. The name check keeps the
    // result inside Sites.
    return ExePath() + QStringLiteral("Sites/[") + Description + QStringLiteral("]/");
}

bool TSite::SiteCreate() {
    const auto folder = SiteFolder();
    if (!folder) {
        return false;
    }
    const QString sites = ExePath() + QStringLiteral("Sites");
    QDir dir;
    // The Sites folder is made only when it is missing; an existing one is used as it is.
    if (!QFileInfo(sites).isDir() && !dir.mkdir(sites, FolderPermissions)) {
        return false;
    }
    // An existing site folder is never reused, so SiteCreate cannot overwrite the file of another
    // site.
    if (QFileInfo::exists(*folder)) {
        return false;
    }
    if (!dir.mkdir(*folder, FolderPermissions)) {
        return false;
    }
    // The && chain stops at the first step that fails, and that failure leads to the cleanup
    // below.
    const bool ok = dir.mkdir(*folder + QStringLiteral("Captures"), FolderPermissions) &&
                    dir.mkdir(*folder + QStringLiteral("Watches"), FolderPermissions) &&
                    DataSave(*folder + SiteDataFileName);
    if (!ok) {
        // Nothing half made stays behind.
        QDir(*folder).removeRecursively();
    }
    return ok;
}

bool TSite::DataLoad(const QString& path) {
    // An empty path with an invalid description gives an empty file name and fails here.
    const QString file = path.isEmpty() ? ownSiteFile(*this) : path;
    if (file.isEmpty()) {
        return false;
    }
    const QFileInfo info(file);
    if (!info.exists()) {
        // A site without its file gets an empty one, ready for the next save.
        CompoundFile().save(file);
        // The result is still false, and the record keeps its current values.
        return false;
    }
    const auto compound = CompoundFile::load(file);
    if (!compound) {
        return false;
    }
    const auto data = compound->stream(SiteDataStreamName);
    if (!data) {
        return false;
    }
    // A file without a SiteData stream fails above. The record changes only if ReadProperties
    // succeeds.
    return ReadProperties(*data);
}

bool TSite::DataSave(const QString& path) {
    const QString file = path.isEmpty() ? ownSiteFile(*this) : path;
    if (file.isEmpty()) {
        return false;
    }
    CompoundFile compound;
    if (QFileInfo::exists(file)) {
        // Other streams of an existing file are kept; a file that is not a compound file is not
        // overwritten.
        auto existing = CompoundFile::load(file);
        if (!existing) {
            return false;
        }
        compound = std::move(*existing);
    }
    // Only the SiteData stream is set, to the current record; every other stream loaded above is
    // kept.
    compound.setStream(SiteDataStreamName, WriteProperties());
    return compound.save(file);
}

bool IsValidSiteName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    static const QString forbidden = QStringLiteral("\\/:*?\"<>[]|");
    for (const QChar c : name) {
        // Other_Control also catches control characters above 0x7F, which the range checks before
        // it do not.
        if (forbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7F ||
            c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

} // namespace vnt
