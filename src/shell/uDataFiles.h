// The text files brevio writes for other programs to pick up:
//   data.csv       one line of current values, replaced whole at every write;
//   barometer.csv  a growing log of the barometer reduction values, one line
//                  whenever they change;
//   the APRS text file (AprsFilename, default "aprs.txt") - the dated APRS weather
//                  text, replaced whole at every write.
// Every value comes from the owner's copy of the newest LOOP packet (and its
// predecessor), in the console's units, with a point as decimal separator.
//
// data.csv and the APRS text file are replaced through a temporary file and a
// rename, so a program that reads them never sees half a line. barometer.csv is
// appended to. No writer raises an error to its caller: the next call tries again,
// and a file that keeps failing is reported once with the system's reason, then
// at most once an hour, and once more when it works again.
#pragma once

#include "uShellHost.h"
#include "uWriteFailures.h"

#include <cstdint>
#include <string>

class TLoop;
class TSettings;
struct TSharedTimerListener;

class TDataFiles {
public:
    static constexpr const char* kDataCsv = "data.csv";
    static constexpr const char* kBarometerCsv = "barometer.csv";
    // Within this time the APRS text file is written again only when its content changed.
    static constexpr uint32_t kAprsFileRepeatMs = 15000;
    // A failed APRS text file write of a file that exists is tried once more after this
    // time (another program may have held the file for a moment).
    static constexpr uint32_t kAprsFileRetryMs = 300;

    explicit TDataFiles(IShellHost& host);
    TDataFiles(IShellHost& host, TSettings& settings);
    ~TDataFiles();
    TDataFiles(const TDataFiles&) = delete;
    TDataFiles& operator=(const TDataFiles&) = delete;

    // After each LOOP packet when CsvFrequency is 0, once a second when it is above 0.
    // Does nothing when WriteDataCSV is false or the line is not due.
    void WriteDataCsv();
    // After each LOOP packet when LogBarometer is true: appends a line to barometer.csv
    // when a barometer value moved since the previous packet.
    void LogBarometerLine();
    // Appends line (fields 4 on) with the date, time and version in front, unless it
    // equals the last line written.
    void AppendBarometerLine(const std::string& line);
    // When an APRS report is due and AprsWriteFile is true.
    void WriteAprsFile();

    // The data.csv line of a packet (no line end).
    static std::string DataCsvLine(const TLoop& loop);
    // Fields 4 to 26 of a barometer.csv line (no line end); barometerUpdates is the
    // BarometerUpdates setting.
    static std::string BarometerLine(const TLoop& loop, int32_t barometerUpdates);
    // Whether any barometer value moved by more than its threshold from prior to cur.
    static bool BarometerMoved(const TLoop& prior, const TLoop& cur);
    // The content of the APRS text file.
    std::string AprsFileText();

    std::string DataCsvPath() const;
    std::string BarometerCsvPath() const;

    uint32_t LastCsvTick() const { return mLastCsvTick; }
    const std::string& LastBarometerLine() const { return mLastBarometerLine; }
    uint32_t LastAprsFileTick() const { return mLastAprsFileTick; }
    const std::string& LastAprsFileText() const { return mLastAprsFileText; }
    bool AprsRetryPending() const { return mAprsRetry != nullptr; }

private:
    bool CsvDue(uint32_t now) const;
    // Replaces the APRS text file; logs and returns false on failure.
    bool CommitAprsFile(const std::string& fileName, const std::string& content, bool logFailure);
    void AprsRetry(void* sender);
    void CancelAprsRetry();

    IShellHost& mHost;
    TSettings& mSettings;
    uint32_t mLastCsvTick = 0;
    std::string mLastBarometerLine;
    uint32_t mLastAprsFileTick = 0;
    std::string mLastAprsFileText;
    // The pending second try of an APRS text file write, and what it writes.
    TSharedTimerListener* mAprsRetry = nullptr;
    std::string mAprsRetryFile;
    std::string mAprsRetryText;
    TWriteFailures mWriteFailures;
};
