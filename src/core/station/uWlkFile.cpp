/*
 * Finds and reads weather records in monthly archive files and converts their local times to UTC.
 * Open caches the header with its day index; SeekDay turns an index entry into a file position,
 * and ReadNextData then reads on from there. GetWeatherData joins these steps to search one day
 * for a time. Midnight is treated throughout as minute 1440 of the day before. TArchiveDayClock
 * keeps the UTC offset of the last day it was asked about.
 */
#include "uWlkFile.h"

#include "uDiagnostic.h"
#include "uStrUtils.h"
#include "uTimeUtils.h"

#include <cmath>
#include <cstring>

namespace {

void PreFailed(const char* where, int n) {
    TDiagnostic::Instance().PreConditionFailed(where, n);
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be at least 1. February has 29 days in 2000 and 2024, but 28 in 1900.
int DaysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[(m - 1) % 12];
}

} // namespace

TWlkFile::~TWlkFile() {
    Close();
}

std::string TWlkFile::GetFilename(int32_t year, int32_t month, const std::string& folder) {
    TMethodTrace trace("TWlkFile.GetFilename");
    if (year < 1960)
        PreFailed("TWlkFile.GetFilename", 1);
    if (year > 2100)
        PreFailed("TWlkFile.GetFilename", 2);
    if (month == 0)
        PreFailed("TWlkFile.GetFilename", 3);
    if (month > 12)
        PreFailed("TWlkFile.GetFilename", 4);
    std::string name = folder;
    if (!name.empty() && name.back() != '\\' && name.back() != '/') {
        // A folder written with backslashes (as WeatherLink's own setting is) keeps
        // them; any other gets the separator of this system's paths.
        const bool windowsStyle = name.find('\\') != std::string::npos && name.find('/') == std::string::npos;
        name += windowsStyle ? '\\' : '/';
    }
    // The month is padded to two digits: March 2024 gives "2024-03.wlk". An empty folder leaves
    // the bare name.
    name += Format("%4d-%2.2d.wlk", year, month);
    if (name.empty())
        TDiagnostic::Instance().PostConditionFailed("TWlkFile.GetFilename", 1);
    return name;
}

void TWlkFile::FixupTime(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour, uint16_t& minute) {
    TMethodTrace trace("TWlkFile.FixupTime");
    const char* where = "TWlkFile.FixupTime";
    if (year < 1960)
        PreFailed(where, 1);
    if (year > 2100)
        PreFailed(where, 2);
    if (month == 0)
        PreFailed(where, 3);
    if (month > 12)
        PreFailed(where, 4);
    if (day == 0)
        PreFailed(where, 5);
    if (day >= 32)
        PreFailed(where, 6);
    // 24:00 is allowed, as it makes exactly 1440 minutes.
    if (hour * 60 + minute > 1440)
        PreFailed(where, 8);
    // Any time other than 00:00 is left as it is. Midnight of 1 January 2024 becomes 24:00 on 31
    // December 2023.
    if (hour != 0 || minute != 0)
        return;
    hour = 24;
    if (day > 1) {
        --day;
        return;
    }
    if (month <= 1 || month > 12) {
        month = 12;
        --year;
    } else {
        --month;
    }
    // Needs the month and year already moved back, since the length of February depends on both: 1
    // March 2024 goes to the 29th.
    day = static_cast<uint16_t>(DaysInMonth(year, month));
}

bool TWlkFile::Open(int32_t year, int32_t month, const std::string& folder) {
    TMethodTrace trace("TWlkFile.Open");
    const char* where = "TWlkFile.Open";
    if (year < 1960)
        PreFailed(where, 1);
    if (year > 2100)
        PreFailed(where, 2);
    if (month == 0)
        PreFailed(where, 3);
    if (month > 12)
        PreFailed(where, 4);
    // Drops any file still open, so one object can go through several months in turn.
    Close();
    FileName = GetFilename(year, month, folder);
    mFile.open(FileName, std::ios::in | std::ios::binary);
    if (!mFile.is_open()) {
        mFile.clear();
        return false;
    }
    mOpen = true;
    mFile.seekg(0, std::ios::end);
    // SeekDay checks index entries against this size.
    mFileSize = static_cast<int64_t>(mFile.tellg());
    mFile.seekg(0, std::ios::beg);
    mFile.read(reinterpret_cast<char*>(mHeader.data()), kHeaderSize);
    if (mFile.gcount() != kHeaderSize) {
        // Reported before Close, which clears the name and size used in the message.
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Warning,
                                       Format("Archive file %s is too short to hold a day index (%lld bytes)",
                                              FileName.c_str(), static_cast<long long>(mFileSize)));
        Close();
        return false;
    }
    Month = month;
    Year = year;
    return true;
}

// Harmless when nothing is open. Year, Month and the cached header are not reset, so they describe
// the last file read and not necessarily an open one.
void TWlkFile::Close() {
    if (mFile.is_open())
        mFile.close();
    mFile.clear();
    mOpen = false;
    mFileSize = 0;
    FileName.clear();
}

int16_t TWlkFile::RecordsInDay(int32_t day) const {
    if (day < 0 || day > 31)
        return 0;
    // An index entry takes six bytes, a two-byte record count and a four-byte start, with slots
    // for days 0 to 31. The values come from the header cached by Open and mean something only
    // after it succeeded.
    const size_t at = static_cast<size_t>(kDayIndexOffset + 6 * day);
    return static_cast<int16_t>(mHeader[at] | (mHeader[at + 1] << 8));
}

int32_t TWlkFile::StartPos(int32_t day) const {
    if (day < 0 || day > 31)
        return 0;
    const size_t at = static_cast<size_t>(kDayIndexOffset + 6 * day + 2);
    uint32_t v = 0;
    // Goes from the highest byte down, as the number is stored low byte first: 10 01 00 00 in hex
    // gives 272. This counts records, not bytes.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | mHeader[at + static_cast<size_t>(i)];
    return static_cast<int32_t>(v);
}

bool TWlkFile::SeekDay(int32_t day) {
    TMethodTrace trace("TWlkFile.SeekDay");
    const char* where = "TWlkFile.SeekDay";
    if (!IsOpen())
        PreFailed(where, 1);
    if (day == 0)
        PreFailed(where, 2);
    if (day >= 32)
        PreFailed(where, 3);
    // The conditions reported above are tested again so that the seek does not depend on PreFailed
    // ending the call. A day without records gives false with no message.
    if (!IsOpen() || day < 1 || day > 31 || RecordsInDay(day) < 1)
        return false;
    // Widened to 64 bits before multiplying, so a damaged start value cannot overflow and slip
    // past the size check.
    const int64_t pos = kHeaderSize + static_cast<int64_t>(kRecordSize) * StartPos(day);
    // A damaged index must not send the reader before the records or past the end.
    if (StartPos(day) < 0 || pos + kRecordSize > mFileSize) {
        TDiagnostic::Instance().Notify(
            TDiagnosticLevel::Warning,
            Format("Archive file %s is damaged: the index of day %d points outside the file (record %d)",
                   FileName.c_str(), day, StartPos(day)));
        return false;
    }
    // A read that hit the end of the file leaves the stream failed, and seekg would then do
    // nothing.
    mFile.clear();
    mFile.seekg(pos, std::ios::beg);
    return static_cast<bool>(mFile);
}

bool TWlkFile::ReadNextData(TWlkWeatherRecord* buffer) {
    TMethodTrace trace("TWlkFile.ReadNextData");
    if (!IsOpen())
        PreFailed("TWlkFile.ReadNextData", 1);
    if (buffer == nullptr)
        PreFailed("TWlkFile.ReadNextData", 2);
    if (!IsOpen() || buffer == nullptr)
        return false;
    // Reads whatever comes next and knows no day limits, so the caller has to count the records. A
    // truncated record may already have overwritten part of the buffer.
    mFile.read(reinterpret_cast<char*>(buffer->Bytes.data()), kRecordSize);
    const auto got = mFile.gcount();
    if (got == kRecordSize)
        return true;
    // Ending exactly between two records is the normal end of the file and is not logged.
    if (got > 0)
        TDiagnostic::Instance().Notify(
            TDiagnosticLevel::Warning,
            Format("Archive file %s ends inside a record (truncated file)", FileName.c_str()));
    return false;
}

bool TWlkFile::GetWeatherData(int32_t day, int32_t hour, int32_t minute, TWlkWeatherRecord* rec,
                              bool exactOnly) {
    TMethodTrace trace("TWlkFile.GetWeatherData");
    const char* where = "TWlkFile.GetWeatherData";
    if (!IsOpen())
        PreFailed(where, 1);
    if (day < 1)
        PreFailed(where, 2);
    if (day > 31)
        PreFailed(where, 3);
    if (hour * 60 + minute > 1440)
        PreFailed(where, 5);
    if (rec == nullptr) {
        PreFailed(where, 6);
        return false;
    }
    bool found = false;
    int32_t t = hour * 60 + minute;
    if (t == 0) {
        // The last record of a day carries 1440 and is filed under that day.
        --day;
        t = 1440;
    }
    // Midnight of the 1st became day 0 above: that record belongs to the previous month's file, so
    // nothing is found here.
    if (day == 0 || !IsOpen() || !SeekDay(day))
        return false;
    TWlkWeatherRecord r;
    // The index count covers records of all types, so those that are skipped use up a turn as
    // well.
    for (int n = RecordsInDay(day); n > 0; --n) {
        if (!ReadNextData(&r))
            return false;
        const uint8_t type = r.DataType();
        if (type == 1) {
            const int packed = r.PackedTime();
            // Relies on times rising within the day. Asked for 10:07 with records every five
            // minutes, an inexact search takes 10:10 (610), while an exact one stops there
            // empty-handed. The caller's record is written only on a match.
            if (packed == t || (!exactOnly && packed > t)) {
                *rec = r;
                found = true;
                TDiagnostic::Instance().Notify(TDiagnosticLevel::Info,
                                               Format("Found archive data for %d/%d/%d %d:%02d (%d)", Year,
                                                      Month, day, t / 60, t % 60, packed));
                break;
            }
            if (exactOnly && packed > t)
                break;
        } else if (type != 2 && type != 3) {
            // An unknown type is reported and passed over, and the search continues.
            TDiagnostic::Instance().ReportBug("TWlkFile.GetWeatherData",
                                              "Unknown VantagePro archive data type");
        }
    }
    return found;
}

// Converts a day's minute count to UTC with two conversions per day instead of one per record, as
// long as the calls stay on the same day. Minute 1440 lands on the following midnight.
TDateTime TArchiveDayClock::RecordUtc(TDateTime dayDate, int packedTime) {
    auto& dt = TDateTimeUtils::Instance();
    const TDateTime local = dayDate + packedTime / 1440.0;
    if (dayDate != mDay) {
        mDay = dayDate;
        const TDateTime first = dayDate + 1 / 1440.0; // records run from 00:01 ...
        const TDateTime last = dayDate + 1;           // ... to 24:00
        const double a = dt.LocalToUtc(first) - first;
        const double b = dt.LocalToUtc(last) - last;
        // Compares the offsets at both ends of the day. The tolerance of half a millisecond
        // absorbs rounding in the fractional days.
        mUniform = std::fabs(a - b) < 0.5 / 86400000.0;
        mOffset = a;
    }
    // When the clocks change during the day, one offset does not fit all its records, so each is
    // converted by itself.
    return mUniform ? local + mOffset : dt.LocalToUtc(local);
}
