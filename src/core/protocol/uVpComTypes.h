// The console's command vocabulary: one constant row per command the console
// knows, with what it answers and how long it may take. The client drives every
// exchange from a row and recognises particular rows (wake-up, LOOP, SETTIME,
// EEBRD) by their address, never by their text, so rows must be referenced
// through VpCommands / VpCmd and never copied.
#pragma once

#include <cstdint>
#include <string_view>

// The console's positive acknowledgement of a binary command.
inline constexpr char kVpAck = '\x06';

struct TVpCommand {
    // Command word sent to the console, without arguments or line end; empty for the wake-up.
    std::string_view Text;
    // Name used in every log message about a request.
    std::string_view Description;
    // Milliseconds allowed for the write and, separately, for the reply (before the client's extra time).
    uint32_t Timeout;
    // 0: the reply is exactly Reply; n > 0: Reply followed by more bytes, n in all;
    // -1: Reply followed by a line of any length ended by "\n\r".
    int32_t ReplyLength;
    // Text (or byte) a good reply begins with.
    std::string_view Reply;
    // Reply packets that make up the whole reply; 0 and 1 both mean one.
    int32_t ReplyLines;
    // A reply that means the console refused the command; empty where none exists.
    std::string_view RejectReply;
};

using PVpCommand = const TVpCommand*;

// Row numbers of the table, named after the command word.
enum TVpCommandId : int {
    vcUnknownCommand = 0,
    vcUnsupportedCommand,
    vcWakeUp,
    vcTest,
    vcWrd,
    vcRxCheck,
    vcStrmOn,
    vcStrmOff,
    vcVer,
    vcReceivers,
    vcLoop, // 10
    vcHiLows,
    vcPutRain,
    vcPutEt,
    vcDmp,
    vcDmpAft,
    vcGetEE,
    vcEERd,
    vcEEWr,
    vcEEBrd,
    vcEEBwr, // 20
    vcCalEd,
    vcCalFix,
    vcBar,
    vcBarData,
    vcClrLog,
    vcClrAlm,
    vcClrCal,
    vcClrGra,
    vcClrVar,
    vcClrHighs, // 30
    vcClrLows,
    vcClrBits,
    vcClrData,
    vcBaud,
    vcSetTime,
    vcGetTime,
    vcGain,
    vcSetPer,
    vcStop,
    vcStart, // 40
    vcNewSetup,
    vcLamps,
    vcBarRead,
    vcCalOff,
    vcPageRd,
    vcBuffRd,
    vcBuffWr,
    vcPxvVer,
    vcPxvFlOn,
    vcPxvFlOff, // 50
    vcCommandCount
};

namespace detail {
inline constexpr std::string_view kOk = "\n\rOK\n\r";
inline constexpr std::string_view kDone = "\n\rOK\n\rDONE\n\r";
inline constexpr std::string_view kAck = "\x06";
inline constexpr std::string_view kNone = "";
} // namespace detail

// The table. An inline constexpr array has one address program-wide, so row
// pointers taken in different units compare equal.
inline constexpr TVpCommand VpCommands[vcCommandCount] = {
    {"Unknown Command", "Unknown Command", 0, -1, detail::kNone, 0, "!"},
    {"Unsupported Command", "Unsupported Command", 0, -1, detail::kNone, 0, "!"},
    {"", "Wake Up Console", 80, 0, "\n\r", 1, detail::kNone},
    {"TEST", "Get Test String", 150, 0, "TEST\n\r", 1, detail::kNone},
    {"WRD", "Get Station Type", 400, 3, detail::kAck, 0, detail::kNone},
    {"RXCHECK", "Get Console Diagnostics", 300, -1, detail::kOk, 1, detail::kNone},
    {"STRMON", "Start Stream Mode", 200, 0, detail::kOk, 0, detail::kNone},
    {"STRMOFF", "Stop Stream Mode", 200, 0, detail::kOk, 0, detail::kNone},
    {"VER", "Get Firmware Version", 250, -1, detail::kOk, 1, detail::kNone},
    {"RECEIVERS", "Get Receiver List", 200, 7, detail::kOk, 1, detail::kNone},
    {"LOOP", "Get Live Sensor Data", 1000, 0, detail::kAck, 0, detail::kNone},
    {"HILOWS", "Get Highs/Lows", 750, 439, detail::kAck, 0, detail::kNone},
    {"PUTRAIN", "Set Year Rain", 200, 0, detail::kAck, 0, detail::kNone},
    {"PUTET", "Set Year ET", 200, 0, detail::kAck, 0, detail::kNone},
    {"DMP", "Get All Archive Data", 2500, -1, detail::kAck, 0, detail::kNone},
    {"DMPAFT", "Get Archive Data Since", 2500, -1, detail::kAck, 0, detail::kNone},
    {"GETEE", "Get All EEPROM Data", 4500, 4099, detail::kAck, 0, detail::kNone},
    {"EERD", "Get EEPROM Data", 250, -1, detail::kOk, 0, detail::kNone},
    {"EEWR", "Set EEPROM Data", 200, 0, detail::kOk, 0, detail::kNone},
    {"EEBRD", "Get EEPROM Data binary", 200, -1, detail::kAck, 0, detail::kNone},
    {"EEBWR", "Set EEPROM Data binary", 1000, 0, detail::kAck, 0, detail::kNone},
    {"CALED", "Get Calibration Data", 400, 46, detail::kAck, 0, detail::kNone},
    {"CALFIX", "Set Calibration Data", 1000, 0, detail::kAck, 0, detail::kNone},
    {"BAR=", "Set Barometer and Elevation", 250, 0, detail::kOk, 0, "!"},
    {"BARDATA", "Get Barometer Data", 750, -1, detail::kOk, 9, detail::kNone},
    {"CLRLOG", "Clear Archive Data", 750, 0, detail::kAck, 0, detail::kNone},
    {"CLRALM", "Clear Alarms", 1000, 0, detail::kDone, 1, detail::kNone},
    {"CLRCAL", "Clear Calibration", 400, 0, detail::kDone, 1, detail::kNone},
    {"CLRGRA", "Clear Graph Data", 30000, 0, detail::kDone, 1, detail::kNone},
    {"CLRVAR", "Clear Rain/ET Values", 200, 0, detail::kAck, 0, detail::kNone},
    {"CLRHIGHS", "Clear Highs", 200, 0, detail::kAck, 0, detail::kNone},
    {"CLRLOWS", "Clear Lows", 200, 0, detail::kAck, 0, detail::kNone},
    {"CLRBITS", "Clear Tripped Alarms", 200, 0, detail::kAck, 0, detail::kNone},
    {"CLRDATA", "Clear Current Data", 200, 0, detail::kAck, 0, detail::kNone},
    {"BAUD", "Set Baud Rate", 300, 0, detail::kOk, 0, "\n\rNO\n\r"},
    {"SETTIME", "Set Time", 250, 0, detail::kAck, 0, detail::kNone},
    {"GETTIME", "Get Time", 200, 9, detail::kAck, 0, detail::kNone},
    {"GAIN", "Set Receiver Gain", 200, 0, detail::kOk, 0, detail::kNone},
    {"SETPER", "Set Archive Interval", 200, 0, detail::kOk, 0, "!"},
    {"STOP", "Stop Archiving", 200, 0, detail::kOk, 0, detail::kNone},
    {"START", "Start Archiving", 200, 0, detail::kOk, 0, detail::kNone},
    {"NEWSETUP", "Re-initialize Console", 200, 0, detail::kAck, 0, detail::kNone},
    {"LAMPS", "Set Console Lamp On/Off", 200, 0, detail::kOk, 0, detail::kNone},
    {"BARREAD", "Get New Barometer Reading", 2300, -1, detail::kOk, 1, detail::kNone},
    {"CALOFF", "Initiate Barometer Refresh", 200, 0, detail::kOk, 0, detail::kNone},
    {"PAGERD", "Get Archive Page", 1400, 268, detail::kAck, 0, detail::kNone},
    {"BUFFRD", "Get Archive Buffer", 1400, 267, detail::kAck, 0, detail::kNone},
    {"BUFFWR", "Write Buffer to Archive", 200, 0, detail::kAck, 0, detail::kNone},
    {"PXVVER", "Get Proxivane Version", 100, 0, detail::kOk, 0, detail::kNone},
    {"PXVFLON", "Start Proxivane Fast Loop Mode", 100, 0, detail::kOk, 0, detail::kNone},
    {"PXVFLOFF", "Stop Proxivane Fast Loop Mode", 100, 0, detail::kOk, 0, detail::kNone},
};

// The row of a command id (the identity the client compares).
constexpr PVpCommand VpCmd(TVpCommandId id) {
    return &VpCommands[id];
}

// The row number of a row pointer, or -1 for a pointer outside the table (null included).
int VpCommandIndex(PVpCommand command);

// The row whose command word is `text` (exact, case-sensitive, as the console
// expects), or nullptr. The wake-up row has an empty word and is found by "".
PVpCommand FindVpCommand(std::string_view text);

// Outcome of one request or one LOOP packet. Handlers treat the first two as
// data and the rest as failure.
enum class TVpComResultStatus : uint8_t {
    MorePackets = 0, // one LOOP packet, more to come
    Finished = 1,    // the reply (or the last LOOP packet) arrived; the request is complete
    TimedOut = 2,    // an expected reply or write completion did not come in time
    Failed = 3,      // another transport error
    Rejected = 4     // the console answered with the row's reject reply
};

// "MorePackets", "Finished", ... ("Unknown" for any other value).
const char* VpComResultStatusName(TVpComResultStatus status);
