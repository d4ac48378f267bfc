#include "uAlarmRules.h"

#include "uSettings.h"
#include "uWDisplayUtils.h"

namespace {

const std::vector<TAlarmDef> kDefs = {
    {TAlarmId::DataStopped, "DataStopped", "Data stopped", "data_stopped", TAlarmQuantity::Minutes, true,
     "problem", &TSettings::DataStoppedEnabled, &TSettings::DataStoppedMinutes, nullptr, nullptr,
     &TSettings::DataStoppedLatch, &TSettings::DataStoppedMail, &TSettings::DataStoppedRun},
    {TAlarmId::ConsoleBattery, "ConsoleBattery", "Console battery low", "console_battery",
     TAlarmQuantity::Volts, false, "battery", &TSettings::ConsoleBatteryEnabled,
     &TSettings::ConsoleBatteryBelow, &TSettings::ConsoleBatteryClear, &TSettings::ConsoleBatteryDuration,
     &TSettings::ConsoleBatteryLatch, &TSettings::ConsoleBatteryMail, &TSettings::ConsoleBatteryRun},
    {TAlarmId::TransmitterBattery, "TransmitterBattery", "Transmitter battery low", "transmitter_battery",
     TAlarmQuantity::Flag, true, "battery", &TSettings::TransmitterBatteryEnabled, nullptr, nullptr,
     &TSettings::TransmitterBatteryDuration, &TSettings::TransmitterBatteryLatch,
     &TSettings::TransmitterBatteryMail, &TSettings::TransmitterBatteryRun},
    {TAlarmId::Reception, "Reception", "Reception low", "reception", TAlarmQuantity::Percent, false,
     "problem", &TSettings::ReceptionEnabled, &TSettings::ReceptionBelow, &TSettings::ReceptionClear, nullptr,
     &TSettings::ReceptionLatch, &TSettings::ReceptionMail, &TSettings::ReceptionRun},
    {TAlarmId::TempOutHigh, "TempOutHigh", "High outside temperature", "temp_out_high", TAlarmQuantity::Temp,
     true, "heat", &TSettings::TempOutHighEnabled, &TSettings::TempOutAbove, &TSettings::TempOutHighClear,
     &TSettings::TempOutHighDuration, &TSettings::TempOutHighLatch, &TSettings::TempOutHighMail,
     &TSettings::TempOutHighRun},
    {TAlarmId::TempOutLow, "TempOutLow", "Low outside temperature", "temp_out_low", TAlarmQuantity::Temp,
     false, "cold", &TSettings::TempOutLowEnabled, &TSettings::TempOutBelow, &TSettings::TempOutLowClear,
     &TSettings::TempOutLowDuration, &TSettings::TempOutLowLatch, &TSettings::TempOutLowMail,
     &TSettings::TempOutLowRun},
    {TAlarmId::Frost, "Frost", "Frost", "frost", TAlarmQuantity::Temp, false, "cold",
     &TSettings::FrostEnabled, &TSettings::FrostBelow, &TSettings::FrostClear, &TSettings::FrostDuration,
     &TSettings::FrostLatch, &TSettings::FrostMail, &TSettings::FrostRun},
    {TAlarmId::TempInHigh, "TempInHigh", "High inside temperature", "temp_in_high", TAlarmQuantity::Temp,
     true, "heat", &TSettings::TempInHighEnabled, &TSettings::TempInAbove, &TSettings::TempInHighClear,
     &TSettings::TempInHighDuration, &TSettings::TempInHighLatch, &TSettings::TempInHighMail,
     &TSettings::TempInHighRun},
    {TAlarmId::TempInLow, "TempInLow", "Low inside temperature", "temp_in_low", TAlarmQuantity::Temp, false,
     "cold", &TSettings::TempInLowEnabled, &TSettings::TempInBelow, &TSettings::TempInLowClear,
     &TSettings::TempInLowDuration, &TSettings::TempInLowLatch, &TSettings::TempInLowMail,
     &TSettings::TempInLowRun},
    {TAlarmId::WindSpeed, "WindSpeed", "High wind speed", "wind_speed", TAlarmQuantity::Wind, true, "safety",
     &TSettings::WindSpeedEnabled, &TSettings::WindSpeedAbove, &TSettings::WindSpeedClear,
     &TSettings::WindSpeedDuration, &TSettings::WindSpeedLatch, &TSettings::WindSpeedMail,
     &TSettings::WindSpeedRun},
    {TAlarmId::WindGust, "WindGust", "High wind gust", "wind_gust", TAlarmQuantity::Wind, true, "safety",
     &TSettings::WindGustEnabled, &TSettings::WindGustAbove, &TSettings::WindGustClear, nullptr,
     &TSettings::WindGustLatch, &TSettings::WindGustMail, &TSettings::WindGustRun},
    {TAlarmId::RainRate, "RainRate", "High rain rate", "rain_rate", TAlarmQuantity::RainRate, true,
     "moisture", &TSettings::RainRateEnabled, &TSettings::RainRateAbove, &TSettings::RainRateClear,
     &TSettings::RainRateDuration, &TSettings::RainRateLatch, &TSettings::RainRateMail,
     &TSettings::RainRateRun},
    {TAlarmId::RainToday, "RainToday", "Much rain today", "rain_today", TAlarmQuantity::Rain, true,
     "moisture", &TSettings::RainTodayEnabled, &TSettings::RainTodayAbove, &TSettings::RainTodayClear,
     nullptr, &TSettings::RainTodayLatch, &TSettings::RainTodayMail, &TSettings::RainTodayRun},
    {TAlarmId::RainStart, "RainStart", "It started raining", "rain_start", TAlarmQuantity::Flag, true,
     "moisture", &TSettings::RainStartEnabled, nullptr, nullptr, &TSettings::RainStartDuration,
     &TSettings::RainStartLatch, &TSettings::RainStartMail, &TSettings::RainStartRun},
    {TAlarmId::BaroRise, "BaroRise", "Barometer rising fast", "baro_rise", TAlarmQuantity::BaroChange, true,
     "problem", &TSettings::BaroRiseEnabled, &TSettings::BaroRiseAbove, &TSettings::BaroRiseClear, nullptr,
     &TSettings::BaroRiseLatch, &TSettings::BaroRiseMail, &TSettings::BaroRiseRun},
    {TAlarmId::BaroFall, "BaroFall", "Barometer falling fast", "baro_fall", TAlarmQuantity::BaroChange, true,
     "safety", &TSettings::BaroFallEnabled, &TSettings::BaroFallAbove, &TSettings::BaroFallClear, nullptr,
     &TSettings::BaroFallLatch, &TSettings::BaroFallMail, &TSettings::BaroFallRun},
    {TAlarmId::BaroHigh, "BaroHigh", "High barometer", "baro_high", TAlarmQuantity::Baro, true, "problem",
     &TSettings::BaroHighEnabled, &TSettings::BaroAbove, &TSettings::BaroHighClear,
     &TSettings::BaroHighDuration, &TSettings::BaroHighLatch, &TSettings::BaroHighMail,
     &TSettings::BaroHighRun},
    {TAlarmId::BaroLow, "BaroLow", "Low barometer", "baro_low", TAlarmQuantity::Baro, false, "problem",
     &TSettings::BaroLowEnabled, &TSettings::BaroBelow, &TSettings::BaroLowClear, &TSettings::BaroLowDuration,
     &TSettings::BaroLowLatch, &TSettings::BaroLowMail, &TSettings::BaroLowRun},
    {TAlarmId::History, "History", "History store off or failing", "history", TAlarmQuantity::Flag, true,
     "problem", &TSettings::HistoryEnabled, nullptr, nullptr, nullptr, &TSettings::HistoryLatch,
     &TSettings::HistoryMail, &TSettings::HistoryRun},
    {TAlarmId::DiskFull, "DiskFull", "Disk nearly full", "disk_full", TAlarmQuantity::Megabytes, false,
     "problem", &TSettings::DiskFullEnabled, &TSettings::DiskFreeBelow, &TSettings::DiskFullClear, nullptr,
     &TSettings::DiskFullLatch, &TSettings::DiskFullMail, &TSettings::DiskFullRun},
    {TAlarmId::UploadWunder, "UploadWunder", "Weather Underground uploads failing", "upload_wunder",
     TAlarmQuantity::Tries, true, "problem", &TSettings::UploadWunderEnabled, &TSettings::UploadWunderAfter,
     nullptr, nullptr, &TSettings::UploadWunderLatch, &TSettings::UploadWunderMail,
     &TSettings::UploadWunderRun},
    {TAlarmId::UploadCwop, "UploadCwop", "CWOP reports failing", "upload_cwop", TAlarmQuantity::Tries, true,
     "problem", &TSettings::UploadCwopEnabled, &TSettings::UploadCwopAfter, nullptr, nullptr,
     &TSettings::UploadCwopLatch, &TSettings::UploadCwopMail, &TSettings::UploadCwopRun},
    {TAlarmId::UploadMqtt, "UploadMqtt", "MQTT broker failing", "upload_mqtt", TAlarmQuantity::Tries, true,
     "problem", &TSettings::UploadMqttEnabled, &TSettings::UploadMqttAfter, nullptr, nullptr,
     &TSettings::UploadMqttLatch, &TSettings::UploadMqttMail, &TSettings::UploadMqttRun},
    {TAlarmId::UploadNetworks, "UploadNetworks", "Uploads failing", "upload_networks", TAlarmQuantity::Tries,
     true, "problem", &TSettings::UploadNetworksEnabled, &TSettings::UploadNetworksAfter, nullptr, nullptr,
     &TSettings::UploadNetworksLatch, &TSettings::UploadNetworksMail, &TSettings::UploadNetworksRun},
    {TAlarmId::NewRecord, "NewRecord", "New record", "new_record", TAlarmQuantity::Flag, true, "",
     &TSettings::NewRecordEnabled, nullptr, nullptr, nullptr, &TSettings::NewRecordLatch,
     &TSettings::NewRecordMail, &TSettings::NewRecordRun},
};

} // namespace

const std::vector<TAlarmDef>& AlarmDefs() {
    return kDefs;
}

const TAlarmDef& AlarmDefOf(TAlarmId id) {
    return kDefs[static_cast<size_t>(id)];
}

TAlarmRule AlarmRuleOf(const TAlarmDef& def, const TSettings& s) {
    TAlarmRule r;
    r.Enabled = s.*def.Enabled;
    r.Above = def.Above;
    r.Threshold = def.Threshold ? s.*def.Threshold : 1.0;
    r.Clear = def.Clear && s.*def.Clear > 0 ? s.*def.Clear : 0.0;
    r.DurationMs = def.Duration && s.*def.Duration > 0 ? int64_t{s.*def.Duration} * 1000 : 0;
    r.LatchMs = s.*def.Latch > 0 ? int64_t{s.*def.Latch} * 60000 : 0;
    return r;
}

TAlarmChange TAlarmState::Update(const TAlarmRule& rule, std::optional<double> value, int64_t nowMs) {
    if (!rule.Enabled) {
        mPendingSince = -1;
        if (!mActive)
            return TAlarmChange::None;
        mActive = false;
        return TAlarmChange::Cleared;
    }
    if (!value) {
        mPendingSince = -1;
        return TAlarmChange::None;
    }
    const double v = *value;
    mValue = v;
    if (mActive) {
        const bool back = rule.Above ? v < rule.Threshold - rule.Clear : v > rule.Threshold + rule.Clear;
        if (!back)
            return TAlarmChange::None;
        mActive = false;
        mPendingSince = -1;
        return TAlarmChange::Cleared;
    }
    const bool holds = rule.Above ? v >= rule.Threshold : v <= rule.Threshold;
    if (!holds) {
        mPendingSince = -1;
        return TAlarmChange::None;
    }
    if (mPendingSince < 0)
        mPendingSince = nowMs;
    if (nowMs - mPendingSince < rule.DurationMs)
        return TAlarmChange::None;
    if (mLastTrip >= 0 && nowMs - mLastTrip < rule.LatchMs)
        return TAlarmChange::None;
    mActive = true;
    mLastTrip = nowMs;
    return TAlarmChange::Tripped;
}

std::string AlarmUnit(TAlarmId id, const TSettings& s) {
    switch (AlarmDefOf(id).Quantity) {
    case TAlarmQuantity::Minutes:
        return "min";
    case TAlarmQuantity::Volts:
        return "V";
    case TAlarmQuantity::Percent:
        return "%";
    case TAlarmQuantity::Temp:
        return TWDisplayUtils::UnitsText(s.UnitsTemp);
    case TAlarmQuantity::Wind:
        return TWDisplayUtils::UnitsText(s.UnitsWind);
    case TAlarmQuantity::RainRate:
        return TWDisplayUtils::UnitsText(s.UnitsRainRate);
    case TAlarmQuantity::Rain:
        return TWDisplayUtils::UnitsText(s.UnitsRain);
    case TAlarmQuantity::Baro:
        return TWDisplayUtils::UnitsText(s.UnitsBarometer);
    case TAlarmQuantity::BaroChange:
        return TWDisplayUtils::UnitsText(s.UnitsBarometer) + " / 3 h";
    case TAlarmQuantity::Megabytes:
        return "MB free";
    case TAlarmQuantity::Tries:
        return "tries";
    case TAlarmQuantity::Flag:
        return "";
    }
    return "";
}

int AlarmDecimals(TAlarmId id, const TSettings& s) {
    switch (AlarmDefOf(id).Quantity) {
    case TAlarmQuantity::Temp:
    case TAlarmQuantity::Wind:
    case TAlarmQuantity::Percent:
    case TAlarmQuantity::Minutes:
        return 1;
    case TAlarmQuantity::Volts:
        return 2;
    case TAlarmQuantity::Rain:
    case TAlarmQuantity::RainRate:
        return s.UnitsRain == urMillimeters ? 1 : 2;
    case TAlarmQuantity::Baro:
    case TAlarmQuantity::BaroChange:
        return s.UnitsBarometer == ubInHg ? 3 : 1;
    default:
        return 0;
    }
}
