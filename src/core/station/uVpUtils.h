// Decoding of the console's replies: LOOP packets, the BARDATA, RXCHECK and VER
// texts, the setup-bits byte, the console clock, the packed date and time words
// of LOOP and archive data, and WeatherLink weather records. Stateless; every
// problem is logged at Warning and never stops the caller.
#pragma once

#include "uClock.h"
#include "uLoop.h"
#include "uVpRecords.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class VpU {
public:
    VpU() = delete;

    // ---- LOOP ----
    // Field-by-field decoder of a 99-byte packet. Validates nothing: absent
    // sensors decode outside their ranges. A packet shorter than 99 bytes is
    // logged and leaves both records unchanged (false).
    static bool DecodeLoop(std::string_view packet, TSensorData& sensors, float clickSize,
                           TLoopConsoleData& console);

    // ---- Text replies (with their leading "\n\rOK\n\r") ----
    static TBarData ParseBarData(const std::string& reply);
    // The text between key and the next line feed; "0" when either is missing or it is empty.
    static std::string BarDataValue(const std::string& reply, const std::string& key);
    static int32_t BarDataInt(const std::string& reply, const std::string& key);
    // True when the five counters were read.
    static bool ParseRxCheck(const std::string& reply, TRxCheck& rxCheck);
    // Fills Text and, from a valid firmware date, Date, Revision and Model.
    static void ParseVersion(const std::string& reply, TVersionInfo& info);
    static void ParseSetupBits(uint8_t bits, TSetupBits& setupBits);

    // ---- Console clock ----
    // The GETTIME reply (ACK, six time bytes, CRC) as a local date and time; 0 when
    // the reply is too short or its values form no date and time (logged).
    static TDateTime DecodeConsoleTime(std::string_view reply);
    // The six data bytes of SETTIME: second, minute, hour, day, month, year - 1900.
    static std::string EncodeConsoleTime(TDateTime t);

    // ---- Packed words ----
    // Date word: bits 0-6 year - 2000, bits 7-11 day, bits 12-15 month; all 0 when out of range.
    static void SplitDateWord(uint16_t w, uint16_t& year, uint16_t& month, uint16_t& day);
    static TDateTime DecodeDateWord(uint16_t w);
    // Time word hhmm; hour and minute 255 when it is no time of day.
    static void SplitTimeWord(uint16_t w, uint16_t& hour, uint16_t& minute);
    static TDateTime DecodeTimeWord(uint16_t w);

    // Little-endian 16-bit value whose low byte is the position-th byte (1-based).
    // Bytes beyond the data read as 0.
    static uint16_t ReadWord(std::string_view data, int position);
    static int16_t ReadSmallInt(std::string_view data, int position);

    // A decimal integer (leading blanks and a '+' allowed); false, value untouched, otherwise.
    static bool TryStrToInt(const std::string& text, int32_t& value);
    // A decimal integer; 0 and a Warning when text is none.
    static int32_t StrToIntLogged(const std::string& text, const std::string& name);
    static std::string StationTypeText(int model);

    // ---- WeatherLink archive ----
    static void DecodeArchiveRecord(const TWlkWeatherRecord& rec, TSensorData& sensors,
                                    TArchiveExtras& extras);
    // True when the record's rain tip count is above 0.
    static bool ArchiveHasRain(const TWlkWeatherRecord& rec);

    // ---- Console archive (DMPAFT) ----
    // One 52-byte Rev B record of the console's own archive laid out as a month
    // file's weather record, so that everything that reads month files takes it
    // unchanged. rainCollector is the setup bits' collector (0 = 0.01 in, 1 =
    // 0.2 mm, 2 = 0.1 mm), interval the archive period in minutes. dayDate gets
    // the local date the record belongs to (a record stamped midnight belongs to
    // the day before, as in the month files). False, logged, for a record whose
    // date or time is none.
    static bool ConsoleArchiveToWlk(std::string_view record, uint8_t rainCollector, uint8_t interval,
                                    TWlkWeatherRecord& rec, TDateTime& dayDate);
    // Each whole 52-byte record of a download (DMP/DMPAFT pages' records laid end to
    // end) that ConsoleArchiveToWlk takes, oldest first, until each returns false.
    static void
    ForEachConsoleRecord(std::string_view records, uint8_t rainCollector, uint8_t interval,
                         const std::function<bool(const TWlkWeatherRecord& rec, TDateTime dayDate)>& each);
};
