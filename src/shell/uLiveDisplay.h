// What the main window's value rows show, without any widget: the row table (name,
// caption, panel, display order), the text and change code of every row for a
// packet or a statistics record, the change colours and their 90-second fade, the
// data-age text of the status bar, the station and reception texts.
//
// The window keeps one TRowMark per row and paints it; everything that decides
// what a row says or which colour it has lives here, so it is the same in the
// window, the tests and the refresh benchmark.
#pragma once

#include "uClock.h"
#include "uVpRecords.h"

#include <cstdint>
#include <functional>
#include <string>

class TLoop;
struct TLoop2;
class TSettings;
struct TStatsData;
struct TVersionInfo;

// The panels (and the six sub-panels of the sensor panel) a row sits in.
enum class TDisplayPanel : uint8_t {
    ConsoleMessages, // sbConsoleMessages
    Measured,        // sbMeasured, main rows
    ExtraTemps,      // pnlExtraTemps
    ExtraHums,       // pnlExtraHums
    SoilTemps,       // pnlSoilTemps
    LeafTemps,       // pnlLeafTemps
    SoilMoisture,    // pnlSoilMoisture
    LeafWetness,     // pnlLeafWetness
    Calculated,      // sbCalculated
    Processed,       // sbProcessed
    Cwop,            // sbCwop
    Console,         // sbConsole
};

// Every row, in display order within its panel.
enum TDisplayRow : int {
    rvForecastIcon,
    rvForecastRule,
    rmBarometer,
    rmWindDir,
    rmWindDirMag,
    rmWindSpeed,
    rmTempOut,
    rmHumOut,
    rmTempIn,
    rmHumIn,
    rmSolar,
    rmUvIndex,
    rmExtraTemp1,
    rmExtraTemp7 = rmExtraTemp1 + 6,
    rmExtraHum1,
    rmExtraHum7 = rmExtraHum1 + 6,
    rmSoilTemp1,
    rmSoilTemp4 = rmSoilTemp1 + 3,
    rmLeafTemp1,
    rmLeafTemp2,
    rmSoilMoisture1,
    rmSoilMoisture4 = rmSoilMoisture1 + 3,
    rmLeafWetness1,
    rmLeafWetness2,
    rcStationPressure,
    rcAltimeterMADIS,
    rcAltimeterASOS,
    rcWindChill,
    rcHeatIndex,
    rcHumidex,
    rcDewPoint,
    rcSeaLevelPressureM,
    rcSeaLevelPressureU,
    rpBarometer1MinLow,
    rpStationPressure1MinLow,
    rpAltimeterMADIS1MinLow,
    rpAltimeterASOS1MinLow,
    rpTemp5MinAvg,
    rpHumidity1MinAvg,
    rpDewPoint1MinAvg,
    rpWindSpeed1MinAvg,
    rpWindDir1MinAvg,
    rpWindSpeed2MinAvg,
    rpWindDir2MinAvg,
    rpWindSpeed5MinAvg,
    rpWindSpeed10MinAvg,
    rpWindGust5MinHi,
    rpWindGust10MinHi,
    rpRain1MinSum,
    rpRain1HrSum,
    rpRain24HrSum,
    rpSolar5MinAvg,
    rcwBarometer,
    rcwTemperature,
    rcwHumidity,
    rcwWindDir,
    rcwWindSpeed,
    rcwWindGust,
    rcwRain1Hr,
    rcwRainDay,
    rcwRain24Hr,
    rcwLuminosity,
    rvWind10MinAvg,
    rvRainRate,
    rvBarTrend,
    rvStormStart,
    rvRainStorm,
    rvRainDay,
    rvRainMonth,
    rvRainYear,
    rvEtDay,
    rvEtMonth,
    rvEtYear,
    rvVoltage,
    rvBatteryStatus,
    rvRepeaterBattery,
    rvSunrise,
    rvSunset,
    rvElevation,
    rvBarCal,
    rvIssReception,
    // The console's own figures from LOOP2 packets (COM.LoopPackets with LOOP2 only).
    rvConsoleThsw,
    rvConsoleWind2MinAvg,
    rvConsoleWind10MinAvg,
    rvConsoleGust10Min,
    rvConsoleRain15Min,
    rvConsoleRain1Hr,
    rvConsoleRain24Hr,
    kDisplayRowCount
};

struct TDisplayRowDef {
    const char* Name;    // the row's own name, e.g. "rmTempOut"
    const char* Caption; // what the row's label says
    TDisplayPanel Panel;
};

const TDisplayRowDef& DisplayRowDef(int row);

// The colour of a change code; white for 0 and unknown codes (the caller keeps the
// old colour for 0).
uint32_t ChangeRgb(int code);

// One row's mark: the colour, the fade counter (90 after a change, down to 0) and
// whether a value has been shown since the row was created or cleared.
struct TRowMark {
    static constexpr uint32_t kWhite = 0xFFFFFF;
    static constexpr int kFadeSeconds = 90;
    uint32_t Rgb = kWhite;
    int Counter = 0;
    bool HasValue = false;

    // A non-zero code recolours the row and restarts the fade. Returns whether the
    // text is to be written: when forced, for the first value, or on a change, so an
    // unchanged value keeps its text.
    bool SetValue(int code, bool force);
    // One second of the fade: steps towards white 18, 36, 54 and 72 s after the
    // change by a quarter, a third, a half and the rest of the remaining distance.
    // Returns whether the colour changed.
    bool FadeTick();
    void Clear();
};

// "1 second since last data", "1 min, 1 sec since last data", "1 hr, 1 min since
// last data"; empty before the first packet (seconds < 0).
std::string DataAgeText(int64_t seconds);
// The data-age background: 0 for the normal panel colour (no data yet, or at most
// 5 s old), yellow below a minute, a warm red from a minute on.
uint32_t DataAgeRgb(int64_t seconds);

// "Data received at   <local> local time       <utc> UTC" for a packet time (UTC).
std::string DataTimeText(TDateTime utc);
// lblStation: "?" while the model is unknown, else the model and firmware.
std::string StationText(const TVersionInfo& version);
// The local date and time as the status bar's clock shows them.
std::string DateTimeText(TDateTime local);

// Reception percentage of the last two RXCHECK readings; a console that cleared its
// counters is read on its own counters.
uint8_t ReceptionPercent(const TRxCheck& prev, const TRxCheck& cur);

// Receives the rows' new texts and change codes.
using TRowSink = std::function<void(int row, const std::string& text, int code, bool force)>;

// The row texts and change codes of the live display. Keeps what the window
// remembers between refreshes besides the LOOP copies: the last reception
// percentage shown.
class TLiveDisplay {
public:
    // Console Messages, Live Sensor Data, Live Calculated Data and Live Console Data
    // (reception excepted) for the newest packet against the one before it. The
    // magnetic row is only reported with a declination set.
    static void LiveValues(const TLoop& cur, const TLoop& prior, const TSettings& settings, bool force,
                           const TRowSink& sink);
    // Running Averages and APRS/CWOP Data; the day rain of the CWOP rows comes from
    // the packets.
    static void Statistics(const TStatsData& cur, const TStatsData& prev, const TLoop* curLoop,
                           const TLoop* priorLoop, const TSettings& settings, bool force,
                           const TRowSink& sink);
    // The console's LOOP2 rows (uLiveDisplayLoop2.cpp): each marked as the console's, beside the program's
    // own figures; absent values show as the empty value.
    static void Loop2Values(const TLoop2& cur, const TSettings& settings, const TRowSink& sink);
    // The reception row for new counters (force false).
    void Reception(const TRxCheck& prev, const TRxCheck& cur, const TRowSink& sink);
    void ResetReception() { mPrevReceptionPercent = 255; }
    uint8_t PrevReceptionPercent() const { return mPrevReceptionPercent; }

    // Whether a row is shown at all: the magnetic direction only with a declination,
    // the 5-minute average wind never (it is kept for the statistics only).
    static bool RowShown(int row, const TSettings& settings);

private:
    uint8_t mPrevReceptionPercent = 255;
};
