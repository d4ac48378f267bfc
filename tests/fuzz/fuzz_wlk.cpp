// WeatherLink month files as another program wrote them (or a disk mangled
// them): the header with its day index, the records, and what the station does
// with them at start-up (decode every weather record of a day and add it to the
// running statistics).
//
// Input: 4 bytes of parameters (day, hour, minute, exact-only flag for the
// search), then the file's bytes.
//
// What must hold:
//  - a file shorter than the header does not open; any longer one does;
//  - seeking a day never lands before the records or past the end, and every
//    record read after it is exactly the file's bytes at that record's place, so
//    a damaged index can neither read outside the file nor invent data;
//  - the search finds only a weather record of that day at or after the time
//    asked for (exactly at it when asked so);
//  - decoded records and the statistics built from them are finite numbers, and
//    the APRS report built from them stays one printable line.
#include "FuzzArchiveChecks.h"

#include "uLoopStats.h"
#include "uTimeUtils.h"
#include "uVirtualClock.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kYear = 2016, kMonth = 4;

bool SameAsFile(const TWlkWeatherRecord& rec, const std::string& file, int64_t index) {
    const int64_t at = TWlkFile::kHeaderSize + index * TWlkFile::kRecordSize;
    return at >= TWlkFile::kHeaderSize && at + TWlkFile::kRecordSize <= static_cast<int64_t>(file.size()) &&
           std::memcmp(rec.Bytes.data(), file.data() + at, TWlkFile::kRecordSize) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A zone with daylight saving, so archive times cross its changes.
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    ::tzset();
    static TVirtualClock clock(42475.5); // 15 April 2016
    clock.Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    const int32_t searchDay = 1 + in.Byte() % 31;
    const int32_t hour = in.Byte() % 25;
    const int32_t minute = in.Byte() % 60;
    const bool exactOnly = in.Flag();
    const std::string file = in.Rest();
    const std::string folder = TFuzzScratch::Folder().string();
    TFuzzScratch::Write(TWlkFile::GetFilename(kYear, kMonth, folder), file);

    TWlkFile wlk;
    const bool opened = wlk.Open(kYear, kMonth, folder);
    FUZZ_CHECK(opened == (file.size() >= static_cast<size_t>(TWlkFile::kHeaderSize)),
               "a file opens exactly when it holds a whole header");
    if (!opened)
        return 0;

    TLoopRunning running;
    TArchiveDayClock dayClock;
    auto& dt = TDateTimeUtils::Instance();
    for (int32_t day = 1; day <= 30; ++day) {
        if (!wlk.SeekDay(day))
            continue;
        const int64_t start = wlk.StartPos(day);
        FUZZ_CHECK(start >= 0, "a day found starts inside the records");
        const TDateTime dayDate = dt.MakeDate(kYear, kMonth, static_cast<uint16_t>(day));
        TWlkWeatherRecord rec;
        for (int n = 0; n < wlk.RecordsInDay(day) && wlk.ReadNextData(&rec); ++n) {
            FUZZ_CHECK(SameAsFile(rec, file, start + n), "a record read is the file's record at its place");
            if (rec.DataType() != 1)
                continue;
            AddArchiveRecord(rec, dayDate, dayClock, running);
        }
    }
    CheckArchiveStats(running);

    TWlkWeatherRecord found;
    if (wlk.GetWeatherData(searchDay, hour, minute, &found, exactOnly)) {
        int32_t day = searchDay, t = hour * 60 + minute;
        if (t == 0) {
            --day;
            t = 1440;
        }
        FUZZ_CHECK(found.DataType() == 1, "the search finds a weather record");
        FUZZ_CHECK(exactOnly ? found.PackedTime() == t : found.PackedTime() >= t,
                   "the search finds a record at or after the time asked for");
        bool inDay = false;
        for (int n = 0; n < wlk.RecordsInDay(day) && !inDay; ++n)
            inDay = SameAsFile(found, file, wlk.StartPos(day) + n);
        FUZZ_CHECK(inDay, "the record found belongs to the day asked for");
    }
    return 0;
}
