// Fuzz target: the component-image reader behind the site file and the watch files, and the
// site record that reads from it.
//
// Invariants besides survival: the reader never claims more bytes than it was given; what it
// reads re-writes to an image that reads back to the same component; a record that refuses an
// image is exactly what it was; a record that takes one writes an image that reads back into
// the same record and, read into a blank record, re-writes to the same bytes.
#include "PropertyStream.h"
#include "TypeSite.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool sameComponent(const vnt::pstream::Component& a, const vnt::pstream::Component& b) {
    if (a.className != b.className || a.objectName != b.objectName ||
        a.properties.size() != b.properties.size()) {
        return false;
    }
    for (size_t i = 0; i < a.properties.size(); ++i) {
        const auto& x = a.properties[i];
        const auto& y = b.properties[i];
        if (x.name != y.name || x.value.kind != y.value.kind) {
            return false;
        }
        switch (x.value.kind) {
        case vnt::pstream::Value::Kind::Integer:
            if (x.value.integer != y.value.integer) {
                return false;
            }
            break;
        case vnt::pstream::Value::Kind::Boolean:
            if (x.value.boolean != y.value.boolean) {
                return false;
            }
            break;
        case vnt::pstream::Value::Kind::String:
            if (x.value.text != y.value.text) {
                return false;
            }
            break;
        }
    }
    return true;
}

vnt::TSite sample(vnt::SiteKind kind) {
    vnt::TSite site(kind);
    site.Description = QStringLiteral("Before");
    site.Comport = 2;
    site.Password = QStringLiteral("kept");
    site.Dom0Node = 9;
    site.KBMacData[4] = QStringLiteral("macro");
    return site;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    qsizetype consumed = -1;
    const auto component = vnt::pstream::ReadComponent(bytes, &consumed);
    if (component) {
        check(consumed >= 0 && consumed <= bytes.size(), "consumed within the input");
        vnt::pstream::Writer writer(component->className, component->objectName);
        for (const auto& p : component->properties) {
            switch (p.value.kind) {
            case vnt::pstream::Value::Kind::Integer:
                writer.writeInteger(p.name, p.value.integer);
                break;
            case vnt::pstream::Value::Kind::Boolean:
                writer.writeBoolean(p.name, p.value.boolean);
                break;
            case vnt::pstream::Value::Kind::String:
                writer.writeString(p.name, p.value.text);
                break;
            }
        }
        const QByteArray rewritten = writer.finish();
        qsizetype used = -1;
        const auto again = vnt::pstream::ReadComponent(rewritten, &used);
        check(again.has_value() && used == rewritten.size(), "re-written image reads whole");
        check(sameComponent(*component, *again), "re-written image reads the same");
        // Names and short class names survive as they were; an image that was already written
        // the canonical way comes back byte for byte.
        if (component->className.size() < 256 && rewritten.size() == consumed) {
            check(rewritten == bytes.left(consumed), "canonical image re-writes to its bytes");
        }
    }

    for (const auto kind : {vnt::SiteKind::Andover, vnt::SiteKind::Lighting, vnt::SiteKind::ModBus,
                            vnt::SiteKind::LonWorks}) {
        vnt::TSite site = sample(kind);
        const vnt::TSite before = site;
        if (!site.ReadProperties(bytes)) {
            check(site == before, "refused image leaves the record unchanged");
            continue;
        }
        check(component.has_value(), "record accepts only images the reader accepts");
        const QByteArray written = site.WriteProperties();
        // Empty texts are left out of an image, so reading it over the same record changes
        // nothing, and a blank record takes exactly the streamed properties back.
        vnt::TSite same = site;
        check(same.ReadProperties(written) && same == site, "written record reads back the same");
        vnt::TSite blank(kind);
        check(blank.ReadProperties(written), "written record reads into a blank record");
        check(blank.WriteProperties() == written, "written record re-writes the same bytes");
    }
    return 0;
}
