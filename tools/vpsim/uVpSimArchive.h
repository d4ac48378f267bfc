// The console's own archive memory: a ring of 2560 records of 52 bytes (512
// pages of five), written one record per archive interval whatever a PC does,
// and the record layout itself. Like the LOOP encoder, the record encoder is
// written apart from the program's decoder so the two meet only in the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One archive record's contents in the record's own units and raw integer form.
struct TVpSimArchiveData {
    static constexpr int16_t kNoTemp = 0x7FFF;
    static constexpr int16_t kNoHighTemp = -32768;
    static constexpr uint8_t kNoByte = 0xFF;
    static constexpr uint16_t kNoSolar = 0x7FFF;

    uint16_t Date = 0;          // day + month * 32 + (year - 2000) * 512
    uint16_t Time = 0;          // hour * 100 + minute, the end of the interval
    int16_t TempOut = 612;      // average, tenths of a degree F
    int16_t TempOutHigh = 620;  //
    int16_t TempOutLow = 605;   //
    uint16_t RainClicks = 0;    // in the interval
    uint16_t RainRateHigh = 0;  // clicks per hour
    uint16_t Barometer = 29920; // thousandths of inHg
    uint16_t Solar = 0;         // average W/m2
    uint16_t WindSamples = 117; //
    int16_t TempIn = 705;       // tenths of a degree F
    uint8_t HumIn = 38;         // %
    uint8_t HumOut = 62;        // %
    uint8_t WindAvg = 4;        // mph
    uint8_t WindHigh = 9;       // mph
    uint8_t WindHighDir = 10;   // 0-15
    uint8_t WindDir = 10;       // prevailing, 0-15
    uint8_t UvAvg = 0;          // tenths
    uint8_t Et = 0;             // thousandths of an inch (top of the hour only)
    uint16_t SolarHigh = 0;     // W/m2
    uint8_t UvHigh = 0;         // tenths
    uint8_t ForecastRule = 193; //
    std::array<uint8_t, 2> LeafTemp{kNoByte, kNoByte};
    std::array<uint8_t, 2> LeafWetness{kNoByte, kNoByte};
    std::array<uint8_t, 4> SoilTemp{kNoByte, kNoByte, kNoByte, kNoByte};
    uint8_t RecordType = 0; // 0x00 Rev B; 0xFF on Rev A firmware
    std::array<uint8_t, 2> ExtraHum{kNoByte, kNoByte};
    std::array<uint8_t, 3> ExtraTemp{kNoByte, kNoByte, kNoByte};
    std::array<uint8_t, 4> SoilMoisture{kNoByte, kNoByte, kNoByte, kNoByte};

    // The archive packs its date unlike the LOOP packet's storm date.
    static uint16_t DateStamp(int year, int month, int day) {
        return static_cast<uint16_t>(day + month * 32 + (year - 2000) * 512);
    }
};

// The 52 bytes of a record.
std::string EncodeArchiveRecord(const TVpSimArchiveData& data);

class TVpSimArchive {
public:
    static constexpr int kRecordSize = 52;
    static constexpr int kRecordsPerPage = 5;
    static constexpr int kPages = 512;
    static constexpr int kRecords = kPages * kRecordsPerPage;
    static constexpr int kPageSize = 267; // sequence, five records, four unused, CRC

    TVpSimArchive();

    // Writes the next record (52 bytes) over the oldest once the ring is full.
    void Add(const std::string& record);
    void Clear();
    int Count() const { return mCount; }
    // Where the next record goes (the LOOP packet's "next record").
    int Next() const { return mNext; }
    std::string Record(int index) const;

    // What DMPAFT sends for a date and time stamp (0 and 0: everything): pages
    // from FirstPage on and the index of the first newer record in the first
    // page. No newer record gives 0 pages.
    struct TPlan {
        int Pages = 0;
        int FirstPage = 0;
        int Start = 0;
    };
    TPlan After(uint16_t date, uint16_t time) const;
    // The oldest record's page (DMP starts there).
    int OldestPage() const;
    // A page's 265 bytes before the CRC.
    std::string Page(int page, uint8_t sequence) const;

private:
    std::vector<uint8_t> mData;
    int mNext = 0;
    int mCount = 0;
};
