#include "uDataFiles.h"

#include "BrevioVersion.h"
#include "uAprsDispatch.h"
#include "uClock.h"
#include "uDataFolder.h"
#include "uDiagnostic.h"
#include "uFileCommit.h"
#include "uFormatSettings.h"
#include "uLoop.h"
#include "uSettings.h"
#include "uSharedTimer.h"
#include "uTimeUtils.h"
#include "uTranslate.h"
#include "uWDisplayUtils.h"
#include "uWindowsUtils.h"
#include "uWxUtilsUS.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

const TFormatSettings& Point() {
    return TWDisplayUtils::PointFormat();
}

std::string Temp(float value) {
    return TWDisplayUtils::TempStr(value, utFahrenheit, false, Point());
}
std::string Wind(float value) {
    return TWDisplayUtils::WindStr(value, uwMph, false, Point());
}
std::string Bar(float value) {
    return TWDisplayUtils::BarometerStr(value, ubInHg, true, false, Point());
}
std::string Rain(float value) {
    return TWDisplayUtils::RainStr(value, urInches, false, Point());
}
std::string Feet(float value) {
    return TWDisplayUtils::DistanceStr(value, udsFeet, false, Point());
}
std::string Number(const char* pattern, double value) {
    if (!std::isfinite(value))
        return TWDisplayUtils::EmptyValueString();
    return TWDisplayUtils::FormatFloat(pattern, value, Point());
}

// A barometer formula fed with absent readings may have no answer; the field then
// shows the empty-value text like any other value that is not there.
template <typename F> std::string Formula(const char* pattern, F compute) {
    try {
        return Number(pattern, compute());
    } catch (const std::exception&) {
        return TWDisplayUtils::EmptyValueString();
    }
}

// CommitFile reports why it failed; the user is told in the words of the other
// writers: a file that could not be made or put in place could not be opened, a
// file whose content did not reach the disk had a write error.
bool IsWriteError(const std::string& reason) {
    return reason.rfind("cannot write", 0) == 0 || reason.rfind("cannot flush", 0) == 0 ||
           reason.rfind("cannot close", 0) == 0;
}

std::string CommitFailureText(const std::string& fileName, const std::string& reason) {
    return (IsWriteError(reason) ? Tr("Error writing to file ") : Tr("Could not open file ")) + fileName;
}

std::string ErrnoReason(int error) {
    return std::generic_category().message(error);
}

bool FileExists(const std::string& fileName) {
    std::error_code ec;
    return std::filesystem::exists(fileName, ec);
}

} // namespace

TDataFiles::TDataFiles(IShellHost& host) : TDataFiles(host, TSettings::Instance()) {}

TDataFiles::TDataFiles(IShellHost& host, TSettings& settings) : mHost(host), mSettings(settings) {}

TDataFiles::~TDataFiles() {
    CancelAprsRetry();
}

std::string TDataFiles::DataCsvPath() const {
    return TDataFolder::FilePath(kDataCsv);
}

std::string TDataFiles::BarometerCsvPath() const {
    return TDataFolder::FilePath(kBarometerCsv);
}

// ---------------------------------------------------------------------------------
// data.csv

namespace {
// The texts of data.csv's readings, each kept with the value it was made from and the text
// for an absent value it was made with: from one packet to the next most readings are
// unchanged, and making their texts is most of what a line costs.
class TReadingTexts {
public:
    template <class TValue, class TMake> const std::string& Text(size_t field, TValue value, TMake make) {
        static_assert(sizeof(TValue) <= sizeof(uint64_t));
        uint64_t key = 0;
        std::memcpy(&key, &value, sizeof value);
        TSlot& slot = mSlots.at(field);
        const std::string& empty = TWDisplayUtils::EmptyValueString();
        if (!slot.Made || slot.Key != key || slot.Empty != empty) {
            slot.Text = make(value);
            slot.Key = key;
            slot.Empty = empty;
            slot.Made = true;
        }
        return slot.Text;
    }

private:
    struct TSlot {
        bool Made = false;
        uint64_t Key = 0;
        std::string Empty;
        std::string Text;
    };
    std::array<TSlot, 14> mSlots;
};
} // namespace

std::string TDataFiles::DataCsvLine(const TLoop& loop) {
    // The local time of the packet, rounded to the whole second before it is split,
    // so that 59.6 s makes the next minute rather than a second of 60.
    const TDateTime local = TDateTimeUtils::Instance().UtcToLocal(loop.Time);
    const TDateTimeFields t = DecodeDateTime(std::round(local * 86400.0) / 86400.0);

    const TSensorData& s = loop.Sensors;
    const TLoopConsoleData& c = loop.Console;
    std::string line = "1.00";
    auto add = [&line](const std::string& field) {
        line.push_back(',');
        line += field;
    };
    add(std::to_string(t.Year));
    add(std::to_string(t.Month));
    add(std::to_string(t.Day));
    add(std::to_string(t.Hour));
    add(std::to_string(t.Minute));
    add(std::to_string(t.Second));
    thread_local TReadingTexts texts;
    add(texts.Text(0, c.Wind10MinAvg, Wind));
    add(texts.Text(1, s.WindSpeed, Wind));
    add(texts.Text(2, s.WindDir, [](uint16_t v) { return TWDisplayUtils::WindDirStr(v, udDegrees, false); }));
    add(texts.Text(3, s.HumIn, [](uint8_t v) { return TWDisplayUtils::HumidityStr(v, false); }));
    add(texts.Text(4, s.HumOut, [](uint8_t v) { return TWDisplayUtils::HumidityStr(v, false); }));
    add(texts.Text(5, s.TempIn, Temp));
    add(texts.Text(6, s.TempOut, Temp));
    add(texts.Text(7, loop.AltimeterMADIS, Bar));
    add(texts.Text(8, c.RainYear, Rain));
    add(texts.Text(9, c.RainDay, Rain));
    for (const char* fixed : {"0.0", "0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0"})
        add(fixed);
    add(texts.Text(10, s.Solar, [](uint16_t v) { return TWDisplayUtils::SolarStr(v, false); }));
    add(texts.Text(11, loop.WindChill, Temp));
    add("0.0");
    add("0.0");
    add(texts.Text(12, loop.DewPoint, Temp));
    add(texts.Text(13, c.RainRate,
                   [](float v) { return TWDisplayUtils::RainRateStr(v, urrInchPerHour, false, Point()); }));
    for (int i = 0; i < 6; ++i)
        add("0.0");
    return line;
}

bool TDataFiles::CsvDue(uint32_t now) const {
    const int64_t frequency = mSettings.CsvFrequency;
    if (frequency <= 0)
        return true; // every LOOP packet
    const uint32_t elapsed = now - mLastCsvTick;
    if (elapsed > frequency)
        return true;
    // On the clock's multiples of the period, so that a 5-second file is written at
    // :00, :05, :10 ... of every minute.
    const int64_t periodSeconds = frequency / 1000;
    if (periodSeconds == 0)
        return false;
    return (LocalMillisecondsOfDay() / 1000) % periodSeconds == 0;
}

void TDataFiles::WriteDataCsv() {
    if (!mSettings.WriteDataCSV)
        return;
    const TLoop* loop = mHost.CurLoop();
    if (!loop)
        return; // nothing received yet: nothing to write
    const uint32_t now = TRuntime::Clock().TickCount();
    if (!CsvDue(now))
        return;
    mLastCsvTick = now;
    const std::string line = DataCsvLine(*loop);
    const std::string path = DataCsvPath();
    std::string reason;
    if (CommitFile(path, line, reason, TCommitMode::Rewritten))
        mWriteFailures.Succeeded(path);
    else
        mWriteFailures.Failed(path, CommitFailureText(path, reason), reason);
}

// ---------------------------------------------------------------------------------
// barometer.csv

bool TDataFiles::BarometerMoved(const TLoop& prior, const TLoop& cur) {
    auto moved = [](double a, double b, double threshold) { return std::fabs(a - b) > threshold; };
    return moved(prior.Sensors.Barometer, cur.Sensors.Barometer, 0.0005) ||
           moved(prior.BarData.Elevation, cur.BarData.Elevation, 0.5) ||
           moved(prior.StationPressure, cur.StationPressure, 0.0005) ||
           moved(prior.AltimeterMADIS, cur.AltimeterMADIS, 0.0005) ||
           moved(prior.BarData.VirtualTemp, cur.BarData.VirtualTemp, 0.05) ||
           moved(prior.BarData.C, cur.BarData.C, 0.05) ||
           moved(FromFixed(prior.BarData.R), FromFixed(cur.BarData.R), 0.0005) ||
           moved(FromFixed(prior.BarData.BarCal), FromFixed(cur.BarData.BarCal), 0.0005);
}

std::string TDataFiles::BarometerLine(const TLoop& loop, int32_t barometerUpdates) {
    const TBarData& b = loop.BarData;
    const TSensorData& s = loop.Sensors;
    std::string line = "LOOP,,ComControl,";
    line += barometerUpdates != 0 ? "GOOSE:" + std::to_string(barometerUpdates) : std::string("noGoose");
    line += ",,";
    line += Feet(b.Elevation);
    line += ",,,";
    line += Bar(loop.StationPressure) + ",";
    line += Bar(loop.AltimeterMADIS) + ",";
    line += Bar(s.Barometer) + ",";
    line += Formula("0.0000####",
                    [&] {
                        return TWxUtilsUS::SeaLevelReductionRatio(0, slConsole, s.Barometer, b.Elevation,
                                                                  s.TempOut, b.VirtualTemp + b.C);
                    }) +
            ",";
    line += Formula("0.0000####",
                    [&] {
                        return TWxUtilsUS::SeaLevelReductionRatio(s.HumOut, slConsole, s.Barometer,
                                                                  b.Elevation, s.TempOut, b.VirtualTemp);
                    }) +
            ",";
    // The humidity corrections are temperature differences: shown like temperatures.
    auto correction = [&](double t) -> std::string {
        try {
            const double v = TWxUtilsUS::HumidityCorrection(s.HumOut, vfSonntag, t, b.Elevation);
            return std::isfinite(v) ? Temp(static_cast<float>(v)) : TWDisplayUtils::EmptyValueString();
        } catch (const std::exception&) {
            return TWDisplayUtils::EmptyValueString();
        }
    };
    line += correction(s.TempOut) + ",";
    line += correction(b.VirtualTemp) + ",";
    line += Temp(s.TempOut) + ",";
    line += Bar(b.Bar) + ",";
    line += Feet(b.Elevation) + ",";
    line += Temp(b.DewPoint) + ",";
    line += Temp(b.VirtualTemp) + ",";
    line += Number("0.#", b.C) + ",";
    line += Number("0.000#", FromFixed(b.R)) + ",";
    line += Number("0.000#", FromFixed(b.BarCal));
    return line;
}

void TDataFiles::LogBarometerLine() {
    const TLoop* cur = mHost.CurLoop();
    if (!cur)
        return;
    const TLoop* prior = mHost.PriorLoop();
    if (prior && prior != cur && !BarometerMoved(*prior, *cur))
        return;
    AppendBarometerLine(BarometerLine(*cur, mSettings.BarometerUpdates));
}

void TDataFiles::AppendBarometerLine(const std::string& line) {
    if (line == mLastBarometerLine)
        return;
    const std::string path = BarometerCsvPath();
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        mWriteFailures.Failed(path, Tr("Could not open file ") + path, ErrnoReason(errno));
        return;
    }
    if (std::fseek(f, 0, SEEK_END) != 0) {
        mWriteFailures.Failed(path, Tr("Error positioning to end of file ") + path, ErrnoReason(errno));
        std::fclose(f);
        return;
    }
    const TDateTime now = TRuntime::Clock().NowLocal();
    const TFormatSettings& fs = FormatSettings();
    const std::string text = FormatDateTime(fs.ShortDateFormat, now, fs) + "," +
                             FormatDateTime(fs.LongTimeFormat, now, fs) + ",v" +
                             TWindowsUtils::OwnFileVersion() + "," + line + "\r\n";
    // The line is one write; a buffered write shows a full disk only when it is
    // flushed, so the close counts as part of the write.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int error = errno;
    const bool closed = std::fclose(f) == 0;
    if (error == 0)
        error = errno;
    if (!written || !closed) {
        mWriteFailures.Failed(path, Tr("Error writing to file ") + path, ErrnoReason(error));
        return;
    }
    mWriteFailures.Succeeded(path);
    mLastBarometerLine = line;
}

// ---------------------------------------------------------------------------------
// The APRS text file

std::string TDataFiles::AprsFileText() {
    std::string text = mHost.StationVwsAprsString();
    if (mSettings.AprsAppendId)
        text += "wBR" + TAprsDispatch::ProgramVersionDigits() + std::to_string(mHost.StationModel());
    return text;
}

bool TDataFiles::CommitAprsFile(const std::string& fileName, const std::string& content, bool logFailure) {
    std::string reason;
    if (CommitFile(fileName, content, reason, TCommitMode::Rewritten)) {
        mWriteFailures.Succeeded(fileName);
        mLastAprsFileTick = TRuntime::Clock().TickCount();
        mLastAprsFileText = content;
        return true;
    }
    if (logFailure)
        mWriteFailures.Failed(fileName, CommitFailureText(fileName, reason), reason);
    return false;
}

void TDataFiles::WriteAprsFile() {
    const std::string content = AprsFileText();
    const uint32_t now = TRuntime::Clock().TickCount();
    if (static_cast<uint32_t>(now - mLastAprsFileTick) <= kAprsFileRepeatMs &&
        (content.empty() || content == mLastAprsFileText))
        return;
    // A newer content replaces whatever a pending second try would have written.
    CancelAprsRetry();
    // A relative name is taken against the data folder, where everything we write
    // lives; an absolute one (a web server's folder, say) stays as it is.
    const std::string fileName = TDataFolder::ResolvePath(mSettings.AprsFilename);
    const bool existed = FileExists(fileName);
    if (CommitAprsFile(fileName, content, !existed) || !existed)
        return;
    // Another program may hold the file for a moment: try once more a little later,
    // without holding up the main thread meanwhile.
    mAprsRetryFile = fileName;
    mAprsRetryText = content;
    mAprsRetry =
        TSharedTimer::Instance().AddTimer(this, kAprsFileRetryMs, true, Bind<&TDataFiles::AprsRetry>(this));
}

void TDataFiles::AprsRetry(void*) {
    mAprsRetry = nullptr; // the one-shot is spent
    CommitAprsFile(mAprsRetryFile, mAprsRetryText, true);
}

void TDataFiles::CancelAprsRetry() {
    if (mAprsRetry && TSharedTimer::HasInstance())
        TSharedTimer::Instance().RemoveTimer(mAprsRetry);
    mAprsRetry = nullptr;
}
