// The console's CRC and the small text operations used on requests and replies.
// Positions are 1-based, as everywhere in the console's texts. Byte strings are
// std::string holding raw bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TNumUtils {
public:
    TNumUtils() = delete;

    // CRC-16/XMODEM (polynomial 0x1021, initial 0, not reflected, no final xor)
    // over `count` bytes of `data` from `start` on. A range that does not lie
    // inside the data is logged at Error as "<port>: TVpComBase.GetCRC(str,int,int): <reason>"
    // and gives 0xFFFF, which never passes CheckCRC.
    static uint16_t GetCRC(std::string_view data, int start, int count, std::string_view portName = {});

    // The CRC of a whole byte range, for callers that hold raw bytes.
    static uint16_t Crc16(std::string_view bytes, uint16_t crc = 0);

    // True exactly when the range, which ends with its own two CRC bytes (high
    // byte first), is intact, i.e. its CRC is 0. A range too short to hold a CRC
    // (fewer than two bytes) or lying outside the data is never intact.
    static bool CheckCRC(std::string_view data, int start, int count, std::string_view portName = {});

    // `data` followed by the CRC over all of it, high byte first.
    static std::string AppendCRC(std::string_view data);

    // Reads hexadecimal digits from `position` on, stops at the first other
    // character or at the end, leaves `position` on the first character not
    // read and returns the value (0 when no digit was read; a position outside
    // the text reads nothing). Values beyond the int range saturate.
    static int ParseHex(std::string_view text, int& position);

    // A received reply made fit for one log line: printable ASCII is kept,
    // CR and LF show as <CR> and <LF>, ACK as <ACK>, any other byte as <xx> in
    // hex. Very long replies are cut to their first kCleanupMaxBytes bytes and
    // end in "...".
    static constexpr size_t kCleanupMaxBytes = 120;
    static std::string CleanupComString(std::string_view received);
};
