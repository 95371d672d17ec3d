#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The lighting panels' ASCII command protocol: request frames with their rotate-and-add
// checksum, the line handshake's fixed texts, and the shape of answers. Standard C++ only.
//
// A request body is the panel number as a hexadecimal byte ("01".."40"), a two-character
// command and its parameters. Framed, it travels as the byte FF, "+[", the body, the checksum
// as a hexadecimal byte and ":". An answer is text ending in "*" CR LF (accepted; its data stand
// before the "*") or "#" CR LF (rejected).
namespace vnt::lighting {

inline constexpr int kMaxPanels = 64;
inline constexpr int kMaxPoints = 48;

// The line-free token the panel network sends while nobody holds the line (FE92 checksums to
// EB).
inline constexpr std::string_view kLineFree = "[FE92EB:";
inline constexpr std::string_view kAck = "*\r\n";
inline constexpr std::string_view kNak = "#\r\n";
// Asking for the line and giving it back: the byte FF, then these texts. "--" stands where a
// checksum would be.
inline constexpr std::string_view kLineRequestText = "*+[0193--:";
inline constexpr std::string_view kLineReleaseText = "*+[0194--:";

// c := first character; for every following character x: c := rotl8(c) + x (mod 256). An
// empty body checksums to 0.
std::uint8_t Checksum(std::string_view body);

// Two or four upper-case hexadecimal digits (the value masked to 8 or 16 bits).
std::string HexByte(int value);
std::string HexWord(int value);
// 1 to 4 upper-case hexadecimal digits; anything else (lower case included) gives 0.
int HexToInt(std::string_view text);
// The switch-or-integer reading of panel texts: leading spaces removed, the text cut at its
// first space and first '%'; TRUE or ON give 1, FALSE or OFF give 0, -ON gives -1 (any case);
// otherwise the decimal value, 0 when it is not a whole number in the int range.
int SwitchValue(std::string_view text);
// Whether the text is a non-empty run of hexadecimal digits (either case).
bool IsHexText(std::string_view text);

// The longest request body the panels take: a memory write of 256 bytes ("PP30AAAALL" and 512
// hexadecimal digits).
inline constexpr std::size_t kMaxBodyLength = 522;
// Whether one framed request carries the body whole: 1 to kMaxBodyLength printable characters,
// none of them ':' (it would end the frame early) or '[' (as "+[" it would start another).
bool FitsFrame(std::string_view body);
// The longest text sent as it is, without a frame added: a whole framed request of the longest
// body (FF, "+[", body, checksum, ":").
inline constexpr std::size_t kMaxRawLength = kMaxBodyLength + 6;

// The request as it goes on the wire: FF "+[" body checksum ":".
std::string FrameRequest(std::string_view body);
// FF then the line request or release text.
std::string LineRequest();
std::string LineRelease();
// The background poll's requests: "+[" PP "09--:" (inputs) or "07--:" (outputs); no FF, no
// checksum.
std::string PollInputsRequest(int panel);
std::string PollOutputsRequest(int panel);

// Bodies of the panel commands (panel 1..64; output 1..48; addresses 16 bits).
std::string BodyStatus(int panel);                       // PP 01
std::string BodySwitchOutput(int panel, int output, bool on); // PP 02 NNN / PP 03 NNN
std::string BodySweep(int panel, bool on);               // PP 04 / PP 05
std::string BodyReadOutputs(int panel);                  // PP 07
std::string BodyReadInputs(int panel);                   // PP 09
std::string BodyOpenCloseTimes(int panel);               // PP 23
std::string BodyReadMemory(int panel, int address, int count);            // PP 31 AAAA LL
std::string BodyWriteMemory(int panel, int address, std::string_view hexData); // PP 30 AAAA LL data
std::string BodyIoCount(int panel);                      // PP 83
std::string BodyName(int panel);                         // PP 91

// The answer's text up to its first "*", every character below 32 replaced by a space, spaces
// trimmed at both ends.
std::string CleanReply(std::string_view captured);

// Input states of a 48-character inputs answer: bit 0 on reported, bit 1 off reported
// ('1' on, '2' off, '3' both, anything else neither).
std::uint8_t InputStateOf(char c);

// A panel clock from the status answer (longer than 35 characters; hour, minute, month, day,
// two-digit year in its first ten characters). Empty when the text is too short, a field is not
// a number, or the date or time is impossible (hour above 23, minute above 59, day not in the
// month).
struct TPanelClock {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};
std::optional<TPanelClock> ParsePanelClock(std::string_view cleanReply);

// The trend list of a site: comma-separated panel numbers, taken in order until the first
// empty item; items that are not panel numbers (1..64) are skipped; at most 8 panels.
std::vector<int> ParseTrendList(std::string_view text);

// A restore line as a backup delivers it: four hexadecimal address digits, ":", the data as
// hexadecimal text, a carriage return (anything after the first one is ignored). The data go
// into a panel frame as they are, so only whole hexadecimal byte pairs are taken (a ":" or "+["
// in them would start a frame for another panel), at most 256 bytes, within 64 KiB of memory.
struct TRestoreLine {
    enum class Problem { None, InvalidAddress, BadData, OutOfMemory };
    Problem problem = Problem::None;
    std::string addressText; // the text before the first ':'
    int address = 0;
    std::string data;        // upper-case hexadecimal
};
TRestoreLine ParseRestoreLine(std::string_view line);

// A backup answer for `count` bytes: exactly 2 x count hexadecimal digits.
bool IsBackupChunk(std::string_view cleanReply, int count);

// Dialling characters only: digits, space and ,-()+*#WPT@! (either case for the letters).
bool IsDialString(std::string_view text);

} // namespace vnt::lighting
