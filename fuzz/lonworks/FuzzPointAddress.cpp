// Point addresses from a host: a parsed address formats and parses back to the same fields,
// checks never pass a field outside its range, and decoding and encoding with the parsed field
// stay inside the value: an encode that fails changes nothing, one that succeeds changes only
// the field's bytes.
#include "LonPointAddress.h"
#include "LonValues.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vnt::lonworks;

namespace {

// The most bytes a write of this type and parameter may change.
std::size_t fieldBytes(int type, int parameter) {
    static const std::size_t sizes[] = {1, 1, 2, 2, 4, 0, 4, 1, 0, 4, 3, 7};
    if (type == TypeText) {
        return parameter > 0 ? static_cast<std::size_t>(parameter) : 0;
    }
    return type >= 0 && type <= kMaxVariableType ? sizes[type] : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!std::isfinite(TextToNumber(text))) {
        std::abort();
    }
    (void)VariableKey(text);
    const TPointAddress a = ParsePointAddress(text);
    if (!a.valid) {
        if (!PointAddressError(a).empty() && NodeAddressOf(a)) {
            std::abort();
        }
        return 0;
    }
    const TPointAddress b =
        ParsePointAddress(FormatPointAddress(a.domain, a.subnet, a.node, a.variableIndex,
                                             a.snvtType, a.offset, a.variableType, a.parameter));
    if (!b.valid || b.domain != a.domain || b.subnet != a.subnet || b.node != a.node ||
        b.variableIndex != a.variableIndex || b.snvtType != a.snvtType || b.offset != a.offset ||
        b.variableType != a.variableType || b.parameter != a.parameter ||
        a.deviceObject.size() > kMaxDeviceObjectName || !std::isfinite(a.scale)) {
        std::abort();
    }
    const bool inRange = PointAddressError(a).empty();
    if (inRange != NodeAddressOf(a).has_value()) {
        std::abort();
    }
    if (inRange && (a.node < 1 || a.node > 127 || a.subnet < 1 || a.subnet > 255 || a.offset < 0 ||
                    a.offset > 255)) {
        std::abort();
    }
    const TDeviceObject o = ParseDeviceObject(a.deviceObject);
    if (o.valid && (DisableBitOf(o) < 0 || DisableBitOf(o) > 83)) {
        std::abort();
    }
    // The address text itself as the variable's value and as the text written.
    Bytes value(data, data + std::min<std::size_t>(size, 64));
    for (bool tempsInF : {false, true}) {
        (void)ScaleReadText(DecodeValue(value, a.offset, a.variableType, a.parameter, tempsInF),
                            a.scale);
        Bytes written = value;
        const bool ok = EncodeValue(ScaleWriteText(text, a.scale), written, a.offset,
                                    a.variableType, a.parameter, tempsInF);
        for (std::size_t i = 0; i < value.size(); ++i) {
            const bool inField =
                a.offset >= 0 && i >= static_cast<std::size_t>(a.offset) &&
                i < static_cast<std::size_t>(a.offset) + fieldBytes(a.variableType, a.parameter);
            if (written[i] != value[i] && (!ok || !inField)) {
                std::abort();
            }
        }
    }
    return 0;
}
