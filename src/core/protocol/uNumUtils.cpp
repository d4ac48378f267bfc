#include "uNumUtils.h"

#include "uDiagnostic.h"
#include "uStrUtils.h"

#include <array>
#include <climits>

namespace {
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        // The byte starts in the high half and is shifted out bit by bit. For n = 1 seven shifts
        // give 0x8000; the eighth drops that bit and folds in 0x1021, so table[1] is 0x1021.
        unsigned crc = n << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x1021u) : (crc << 1);
        table[n] = static_cast<uint16_t>(crc & 0xFFFFu);
    }
    return table;
}

// Slicing by sixteen: Table[k][n] is what byte n followed by k zero bytes does to a register
// of 0, so sixteen bytes are taken in one step of sixteen look-ups that do not wait on each
// other, instead of sixteen steps that each wait on the last. The register is linear in the
// bytes, which is why the sum of the sixteen parts is the byte-at-a-time result exactly.
// (Eight at a time left the step's chain of look-up and sums as the bound: a LOOP packet's
// 99 bytes took twelve of them in a row.)
using TCrcTables = std::array<std::array<uint16_t, 256>, 16>;
constexpr TCrcTables MakeCrcTables() {
    TCrcTables t{};
    t[0] = MakeCrcTable();
    for (size_t k = 1; k < t.size(); ++k) {
        for (unsigned n = 0; n < 256; ++n) {
            const uint16_t prev = t[k - 1][n];
            t[k][n] = static_cast<uint16_t>(t[0][prev >> 8] ^ static_cast<uint16_t>(prev << 8));
        }
    }
    return t;
}

constexpr TCrcTables kCrcTables = MakeCrcTables();
constexpr const std::array<uint16_t, 256>& kCrcTable = kCrcTables[0];

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

uint16_t TNumUtils::Crc16(std::string_view bytes, uint16_t crc) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t left = bytes.size();
    const auto& t = kCrcTables;
    for (; left >= 16; left -= 16, p += 16) {
        crc = static_cast<uint16_t>(t[15][p[0] ^ (crc >> 8)] ^ t[14][p[1] ^ (crc & 0xFFu)] ^ t[13][p[2]] ^
                                    t[12][p[3]] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^
                                    t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^
                                    t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]]);
    }
    // The rest in one step of the same kind, fewer tables deep: a LOOP packet's last three
    // bytes then cost one look-up chain rather than three.
    if (left >= 2) {
        const size_t k = left - 1;
        unsigned r = t[k][p[0] ^ (crc >> 8)] ^ t[k - 1][p[1] ^ (crc & 0xFFu)];
        for (size_t i = 2; i < left; ++i)
            r ^= t[k - i][p[i]];
        crc = static_cast<uint16_t>(r);
    } else if (left == 1) {
        crc = static_cast<uint16_t>(kCrcTable[((crc >> 8) ^ p[0]) & 0xFFu] ^ static_cast<uint16_t>(crc << 8));
    }
    return crc;
}

uint16_t TNumUtils::GetCRC(std::string_view data, int start, int count, std::string_view portName) {
    const char* reason = nullptr;
    // The end of the range is worked out in long long, so a large start and count cannot overflow
    // int.
    if (start < 1)
        reason = "start position before the data";
    else if (count < 0)
        reason = "negative count";
    else if (static_cast<long long>(start) - 1 + count > static_cast<long long>(data.size()))
        reason = "range beyond the end of the data";
    if (reason) {
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Error,
                                       Format("%s: %s: %s (start %d, count %d, length %zu)",
                                              std::string(portName).c_str(), "TVpComBase.GetCRC(str,int,int)",
                                              reason, start, count, data.size()));
        return 0xFFFF;
    }
    return Crc16(data.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

bool TNumUtils::CheckCRC(std::string_view data, int start, int count, std::string_view portName) {
    // An empty range has CRC 0 and would otherwise pass as intact.
    if (count < 2)
        return false;
    return GetCRC(data, start, count, portName) == 0;
}

std::string TNumUtils::AppendCRC(std::string_view data) {
    const uint16_t crc = Crc16(data);
    std::string out(data);
    out.push_back(static_cast<char>(crc >> 8));
    out.push_back(static_cast<char>(crc & 0xFF));
    return out;
}

int TNumUtils::ParseHex(std::string_view text, int& position) {
    if (position < 1)
        return 0;
    long long value = 0;
    size_t i = static_cast<size_t>(position - 1);
    for (; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0)
            break;
        // The value stops growing once past INT_MAX, so long long cannot overflow, while further
        // digits are still consumed.
        if (value <= INT_MAX)
            value = value * 16 + d;
    }
    // Reading "1F 2" from position 1 gives 31 and leaves position 3, the blank.
    position = static_cast<int>(i + 1);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::string TNumUtils::CleanupComString(std::string_view received) {
    std::string out;
    // The limit counts input bytes; the text can be longer, since one byte may become five
    // characters.
    const size_t n = received.size() < kCleanupMaxBytes ? received.size() : kCleanupMaxBytes;
    out.reserve(n + 16);
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(received[i]);
        if (b == '\r')
            out += "<CR>";
        else if (b == '\n')
            out += "<LF>";
        else if (b == 0x06)
            out += "<ACK>";
        else if (b >= 0x20 && b < 0x7F)
            out.push_back(static_cast<char>(b));
        else
            out += Format("<%02X>", b);
    }
    if (received.size() > n)
        out += "...";
    return out;
}
