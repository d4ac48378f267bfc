// Reader of the monthly archive files that Davis WeatherLink keeps on the PC
// ("yyyy-mm.wlk"): finds and opens a month, locates a day and a time of day in
// it and reads its 88-byte records one after another. Read only; the file is
// opened for reading and nothing else.
//
// Layout: 20 bytes not read; a day index of 32 six-byte entries (entry 0 unused;
// records of the day as signed 16-bit, first record number as signed 32-bit);
// then the records, number k at 212 + 88 k. A day's records are stored together
// and in time order; type 1 is a weather record, 2 and 3 are other records.
#pragma once

#include "uVpRecords.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

class TWlkFile {
public:
    static constexpr int kHeaderSize = 212;
    static constexpr int kDayIndexOffset = 20;
    static constexpr int kRecordSize = TWlkWeatherRecord::kSize;

    TWlkFile() = default;
    ~TWlkFile();
    TWlkFile(const TWlkFile&) = delete;
    TWlkFile& operator=(const TWlkFile&) = delete;

    // The month file's name: folder, a separator unless the folder is empty or
    // already ends with one, then "%4d-%2.2d.wlk".
    static std::string GetFilename(int32_t year, int32_t month, const std::string& folder);
    // A moment at 00:00 becomes hour 24 of the day before (a record stamped
    // midnight belongs to the previous day); any other moment is left alone.
    static void FixupTime(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour, uint16_t& minute);

    // Opens the month's file and reads its day index; false when the file cannot
    // be opened (FileName kept) or is too short for the index (closed).
    bool Open(int32_t year, int32_t month, const std::string& folder);
    bool IsOpen() const { return mOpen; }
    void Close();
    // Positions the file at the first record of the day; false for a day
    // without records or one whose index entry points outside the file.
    bool SeekDay(int32_t day);
    // The next record; false at the end of the file or when it stops inside a record.
    bool ReadNextData(TWlkWeatherRecord* buffer);
    // Finds the weather record of a day stamped hour:minute (minutes after local
    // midnight; 00:00 means 24:00 of the day before). With exactOnly false the
    // first record at or after that time is taken. The file stays positioned
    // after the record found.
    bool GetWeatherData(int32_t day, int32_t hour, int32_t minute, TWlkWeatherRecord* rec, bool exactOnly);

    // The day index entry of a day (1 to 31).
    int16_t RecordsInDay(int32_t day) const;
    int32_t StartPos(int32_t day) const;

    int32_t Month = 0;
    int32_t Year = 0;
    std::string FileName;

private:
    std::ifstream mFile;
    bool mOpen = false;
    int64_t mFileSize = 0;
    std::array<uint8_t, kHeaderSize> mHeader{};
};

// Local archive times to UTC. Reading the zone rules costs far more than the
// rest of a record's decoding, so the offset is looked up at both ends of a day
// and, when it is the same at both, used for every record of that day; on the
// day of a daylight-saving change each record is converted on its own.
class TArchiveDayClock {
public:
    // UTC time of a record stamped packedTime minutes after the local midnight of dayDate.
    TDateTime RecordUtc(TDateTime dayDate, int packedTime);

private:
    TDateTime mDay = -1;
    double mOffset = 0; // UTC - local, days
    bool mUniform = false;
};
