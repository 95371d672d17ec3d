#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Network-variable values and the texts the host sees: one field of a value, picked by offset
// and variable type, decoded to text and encoded from text, with the scaling of the standard
// network variable type (SNVT) named by the point's parameter. Numbers are written with a
// point as the decimal separator, whatever the workstation's locale; texts inside values are
// bytes (Latin-1), unit names are UTF-8.
namespace vnt::lonworks {

// Variable types (field 7 of a point address).
enum TVariableType : int {
    TypeByte = 0,
    TypeUnsignedByte = 1,
    TypeUnsigned16 = 2,
    TypeSigned16 = 3,
    TypeFloat = 4,
    TypeText = 5,
    TypeSigned32 = 6,
    TypeBits = 7,
    TypeUnsupported = 8,
    TypeDate = 9,
    TypeTime = 10,
    TypeDateTime = 11,
};
inline constexpr int kMaxVariableType = 11;

// A real number written with '.' (optional sign, digits, fraction, exponent; spaces around
// allowed); nothing for any other text and for values that are not finite.
std::optional<double> ParseReal(std::string_view text);

// Leading spaces removed, the text cut before its first space and its first '%'; a real number
// is that value; otherwise TRUE 1, FALSE 0, ON 1, OFF 0, -ON -1 (any case), and anything else 0.
double TextToNumber(std::string_view text);

// "%.4f" and "%.8f" with '.' as the separator; a result that rounds to zero is written without a
// sign; values that are not finite are written NAN, INF and -INF.
std::string FormatFixed4(double value);
std::string FormatFixed8(double value);

// The scaling of a numeric field by its parameter (an SNVT index), on the way to the host and on
// the way to the node. tempsInF: temperatures (SNVT 39 and 105) are shown and written in
// degrees Fahrenheit.
double ScaleOnRead(double value, int parameter, bool tempsInF);
double ScaleOnWrite(double value, int parameter, bool tempsInF);

// The text of one field of a value (`bytes` holds the whole current value): empty when the
// field does not fit, the date or time is not valid, the type has no reading (8) or is unknown.
std::string DecodeValue(std::span<const std::uint8_t> bytes, int offset, int variableType,
                        int parameter, bool tempsInF);

// Writes `text` into one field of `buffer`, which holds the variable's current value; the other
// bytes keep their contents. False, and the buffer unchanged, when the field does not fit, the
// text is no date-time (types 9..11), a bit value is negative or larger than the mask allows, a
// number cannot be held by the field's encoding, or the type has no writing (8 and unknown).
bool EncodeValue(std::string_view text, std::span<std::uint8_t> buffer, int offset,
                 int variableType, int parameter, bool tempsInF);

// The point's own scale, applied by the caller: after decoding, a text that is a number becomes
// that number divided by the scale ("%.4f"); before encoding, the text becomes
// TextToNumber(text) times the scale ("%.4f"). A scale of 0 leaves the text as it is.
std::string ScaleReadText(std::string_view text, double scale);
std::string ScaleWriteText(std::string_view text, double scale);

// The units of an SNVT index (UTF-8), empty for indexes without units. The temperatures of
// SNVT 39 and 105 are "°F" when tempsInF, since their values are converted.
std::string UnitsOf(int snvtIndex, bool tempsInF);

} // namespace vnt::lonworks
