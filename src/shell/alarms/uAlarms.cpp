/*
 * Judges packets and shell state against the alarm rules and tells of the changes. LoopReceived
 * and the timed Check turn each source into a number and hand it to Evaluate, which rounds it,
 * runs that alarm's state and, on a change, builds an event for Dispatch. Dispatch stores, logs
 * and passes on the event, then starts mail and program. NewRecord runs its state itself but ends
 * in Dispatch too, while SendTest uses neither. These paths share the settings, and the timed ones
 * share the clock from NowMs.
 */
#include "uAlarms.h"

#include "uAlarmActions.h"
#include "uArchiveSeed.h"
#include "uConvert.h"
#include "uDiagnostic.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uSharedTimer.h"
#include "uShellHost.h"
#include "uValueRanges.h"
#include "uWDisplayUtils.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds by way of a power of ten: 31.46 with one decimal becomes 314.6, then 315, then 31.5.
std::string Rounded(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return TSettings::NumberText(std::round(v * f) / f);
}

} // namespace

TAlarms::TAlarms(IShellHost& host) : TAlarms(host, TSettings::Instance()) {}

// Host and settings are kept as references and must outlive this object.
TAlarms::TAlarms(IShellHost& host, TSettings& settings)
    : mHost(host), mSettings(settings), mActions(std::make_unique<TAlarmActions>(settings)) {}

// The shared timer holds a callback bound to this object, so it has to be removed before the
// object goes.
TAlarms::~TAlarms() {
    Stop();
}

void TAlarms::Start() {
    mRunning = true;
    UpdateTimer();
}

void TAlarms::Stop() {
    mRunning = false;
    UpdateTimer();
}

// Adds a timer only when there is none and removes only an existing one, so it can be called at
// each packet without piling up timers.
void TAlarms::UpdateTimer() {
    bool wanted = false;
    if (mRunning) {
        for (const TAlarmDef& d : AlarmDefs())
            wanted = wanted || mSettings.*d.Enabled;
    }
    if (wanted && !mTimer) {
        mTimer = TSharedTimer::Instance().AddTimer(this, kCheckIntervalMs, false,
                                                   Bind<&TAlarms::CheckTimer>(this));
    } else if (!wanted && mTimer) {
        TSharedTimer::Instance().RemoveTimer(mTimer);
        mTimer = nullptr;
    }
}

void TAlarms::CheckTimer(void*) {
    Check();
}

// Sums the differences of the 32-bit tick. The unsigned subtraction survives the wrap: from
// 4294967290 to 10 is 16 ms. The first call only sets the base and returns 0. Calls must come less
// than about 49 days apart, or a whole turn of the tick is lost.
int64_t TAlarms::NowMs() {
    const uint32_t tick = TRuntime::Clock().TickCount();
    if (mClockStarted)
        mNowMs += static_cast<uint32_t>(tick - mLastTick);
    mClockStarted = true;
    mLastTick = tick;
    return mNowMs;
}

void TAlarms::AddObserver(TEvent<const TAlarmEvent&> observer) {
    mObservers.push_back(std::move(observer));
}

void TAlarms::RemoveObservers(const void* object) {
    std::erase_if(mObservers, [object](const auto& o) { return o.Object() == object; });
}

// The rising call adds and drops readings while the falling call only reads the list, so the
// rising one must come first for each packet. Both measure from the same oldest reading: with
// 30.00 then and 29.90 now, the rising call gives -0.10 and the falling one 0.10.
std::optional<double> TAlarms::BaroChange(double baro, int64_t now, bool rising) {
    // One reading a minute is plenty for a three-hour change and keeps the list short.
    if (rising) {
        if (mBaro.empty() || now - mBaro.back().first >= 60000)
            mBaro.emplace_back(now, baro);
        // The front is dropped only when the reading after it is three hours old as well, so a
        // reading old enough to compare with remains. With one reading a minute from minute 0, the
        // reading of minute 0 goes at minute 181 and that of minute 1 becomes the front.
        while (mBaro.size() > 1 && now - mBaro[1].first >= kBaroSpanMs)
            mBaro.pop_front();
    }
    if (mBaro.empty() || now - mBaro.front().first < kBaroSpanMs)
        return std::nullopt; // not yet three hours of readings
    // After a gap in the packets the oldest reading may be far older than three hours:
    // no change over three hours can be told from it.
    if (now - mBaro.front().first > kBaroSpanMs + kBaroGapMs)
        return std::nullopt;
    const double change = baro - mBaro.front().second;
    return rising ? change : -change;
}

void TAlarms::LoopReceived(const TLoop& loop) {
    // An alarm switched on by a command or a dialog starts the check with the next packet.
    UpdateTimer();
    const int64_t now = NowMs();
    mHaveData = true;
    mLastPacketMs = now;
    const TSettings& s = mSettings;
    const TSensorData& d = loop.Sensors;
    const TLoopConsoleData& c = loop.Console;
    using Q = std::optional<double>;

    // A packet has just come, so the age is 0 and the alarm can clear here without waiting for the
    // next Check.
    Evaluate(TAlarmId::DataStopped, 0.0);
    Evaluate(TAlarmId::ConsoleBattery, InRange(RangeVoltage, c.Voltage) ? Q(c.Voltage) : std::nullopt);
    Evaluate(TAlarmId::TransmitterBattery, c.BatteryStatus != 0 ? 1.0 : 0.0);

    // A reading out of range gives no value rather than a number, so a broken sensor neither trips
    // nor clears an alarm; it only makes a waiting duration start again.
    auto temp = [&](float f) -> Q {
        return InRange(RangeTemperature, f) ? Q(TConvertUtils::Temp(f, utFahrenheit, s.UnitsTemp))
                                            : std::nullopt;
    };
    const Q out = s.BadTempOut ? std::nullopt : temp(d.TempOut);
    Evaluate(TAlarmId::TempOutHigh, out);
    Evaluate(TAlarmId::TempOutLow, out);
    Evaluate(TAlarmId::Frost, out);
    const Q in = temp(d.TempIn);
    Evaluate(TAlarmId::TempInHigh, in);
    Evaluate(TAlarmId::TempInLow, in);

    auto wind = [&](float mph) -> Q {
        return !s.BadWindSpeed && InRange(RangeWindSpeed, mph)
                   ? Q(TConvertUtils::Wind(mph, uwMph, s.UnitsWind))
                   : std::nullopt;
    };
    Evaluate(TAlarmId::WindSpeed, wind(d.WindSpeed));
    TStatsData stats;
    // The statistics are asked for only when the gust alarm needs them.
    const bool haveStats = s.WindGustEnabled && mHost.StationStats(stats);
    // The gust is the highest speed of the last ten minutes; without statistics, the speed.
    Evaluate(TAlarmId::WindGust, wind(haveStats ? stats.WindGust10MinHi : d.WindSpeed));

    const bool rainOk = !s.BadRain;
    const bool rateOk = rainOk && InRange(RangeRainRate, c.RainRate);
    const bool dayOk = rainOk && InRange(RangeRain, c.RainDay);
    Evaluate(TAlarmId::RainRate,
             rateOk ? Q(TConvertUtils::RainRate(c.RainRate, urrInchPerHour, s.UnitsRainRate)) : std::nullopt);
    Evaluate(TAlarmId::RainToday,
             dayOk ? Q(TConvertUtils::Rain(c.RainDay, urInches, s.UnitsRain)) : std::nullopt);
    // It rains while there is a rain rate or today's rain grew since the last packet.
    if (rateOk && dayOk) {
        // With a rate of 0, a day total of 0.11 after 0.10 still counts as rain. A total that
        // falls back to 0 does not, since only growth counts.
        const bool raining = c.RainRate > 0 || (mLastRainDay >= 0 && c.RainDay > mLastRainDay);
        Evaluate(TAlarmId::RainStart, raining ? 1.0 : 0.0);
    }
    // -1 marks an unusable total, so the next good one has nothing to be compared with and a jump
    // across the gap is not taken for rain.
    mLastRainDay = dayOk ? c.RainDay : -1;

    if (!s.BadPressure && InRange(RangeBarometer, d.Barometer)) {
        const double baro = TConvertUtils::Barometer(d.Barometer, ubInHg, s.UnitsBarometer);
        Evaluate(TAlarmId::BaroRise, BaroChange(baro, now, true));
        Evaluate(TAlarmId::BaroFall, BaroChange(baro, now, false));
        Evaluate(TAlarmId::BaroHigh, baro);
        Evaluate(TAlarmId::BaroLow, baro);
    }
}

void TAlarms::Check() {
    // The age keeps its fractions: 90000 ms since the last packet are 1.5 minutes. Before the
    // first packet there is no age to judge, and the alarm is left alone.
    const int64_t now = NowMs();
    // A link the owner ended is no stopped data.
    if (mHaveData && !mHost.UserDisconnect())
        Evaluate(TAlarmId::DataStopped, static_cast<double>(now - mLastPacketMs) / 60000.0);
    Evaluate(TAlarmId::Reception, mReception.Percent(now));
    if (HistoryFailing)
        Evaluate(TAlarmId::History, HistoryFailing() ? 1.0 : 0.0);
    if (DiskFreeMb)
        Evaluate(TAlarmId::DiskFull, DiskFreeMb());
    if (UploadFailures) {
        for (TAlarmId id :
             {TAlarmId::UploadWunder, TAlarmId::UploadCwop, TAlarmId::UploadMqtt, TAlarmId::UploadNetworks}) {
            // The threshold is read here only to pick the names; whether the alarm trips is still
            // up to Evaluate. With a threshold of 3, and 4 tries for the database and 2 for
            // another network, most becomes 4 and only the database is named.
            const double after = AlarmRuleOf(AlarmDefOf(id), mSettings).Threshold;
            // An empty list leaves this at 0, which is a real value and not a missing one, so an
            // active alarm can clear on it.
            int most = 0;
            std::string failing;
            for (const auto& [name, tries] : UploadFailures(id)) {
                most = std::max(most, tries);
                if (tries >= after && !name.empty())
                    failing += (failing.empty() ? "" : ", ") + name;
            }
            Evaluate(id, most, failing);
        }
    }
    // Ends the alarm of a record told since the last check. No reading follows a record, so
    // without this line it would stay on until the next record.
    Evaluate(TAlarmId::NewRecord, 0.0);
}

// Only feeds the reception watch; the alarm itself is judged at the next Check, which asks for the
// percentage.
void TAlarms::ReceptionCounters(const TRxCheck& prev, const TRxCheck& cur) {
    mReception.RxCheck(prev, cur, NowMs());
}

void TAlarms::ArchiveRecord(const TArchiveSample& sample) {
    mReception.ArchiveRecord(sample.Utc, sample.Extras.Interval, sample.Extras.WindSamples,
                             WindChannel ? WindChannel() : 1, TRuntime::Clock().NowUtc(), NowMs());
}

// Runs the state machine directly because Evaluate would report the number it compares. Here the
// state sees the flag value 1 while the event carries the record's own value.
void TAlarms::NewRecord(const std::string& what, double value) {
    TAlarmState& st = mStates[static_cast<size_t>(TAlarmId::NewRecord)];
    const TAlarmRule rule = AlarmRuleOf(AlarmDefOf(TAlarmId::NewRecord), mSettings);
    // A record after a record: the first is cleared, so that each is told (a rule
    // switched off clears it too).
    if (st.Active() || !rule.Enabled)
        Evaluate(TAlarmId::NewRecord, 0.0);
    // With the alarm off or still within its latch time the state does not trip, and the record
    // passes without an event.
    if (st.Update(rule, 1.0, NowMs()) != TAlarmChange::Tripped)
        return;
    TAlarmEvent e;
    e.Id = TAlarmId::NewRecord;
    e.Active = true;
    e.Value = value;
    // A record has no limit to show, so the event repeats its value; Describe leaves the threshold
    // out for this alarm.
    e.Threshold = value;
    e.Utc = TRuntime::Clock().NowUtc();
    e.Detail = what;
    Dispatch(e);
}

void TAlarms::Evaluate(TAlarmId id, std::optional<double> value, const std::string& detail) {
    const size_t i = static_cast<size_t>(id);
    const TAlarmDef& def = AlarmDefOf(id);
    // Built from the settings at each call, so a changed threshold counts from the next value on,
    // and an active alarm that was switched off still goes through Update to get its clear.
    const TAlarmRule rule = AlarmRuleOf(def, mSettings);
    // An alarm that is off and not on shows nothing either way: most are, at every packet.
    if (!rule.Enabled && !mStates[i].Active()) {
        // The empty value resets a duration that was running, so an alarm switched on later has to
        // wait its full time.
        mStates[i].Update(rule, std::nullopt, NowMs());
        return;
    }
    // Readings are compared as they are shown: 30.8 inHg is 30.8, not the float beside it.
    if (value) {
        const double f = std::pow(10.0, AlarmDecimals(def.Id, mSettings));
        value = std::round(*value * f) / f;
    }
    const TAlarmChange change = mStates[i].Update(rule, value, NowMs());
    if (change == TAlarmChange::None) {
        // An alarm that stays on while what it is about changes (another network fails
        // as the first recovers) shows what holds now in the list of active alarms.
        if (mStates[i].Active() && !detail.empty())
            mTrips[i].Detail = detail;
        return;
    }
    TAlarmEvent e;
    e.Id = id;
    e.Active = change == TAlarmChange::Tripped;
    // A switched-off rule can clear an alarm while there is no reading; the last known value is
    // told then.
    e.Value = value ? *value : mStates[i].Value();
    e.Threshold = rule.Threshold;
    e.Utc = TRuntime::Clock().NowUtc();
    // A clear comes with no detail of its own or with another one than the trip, so it repeats the
    // stored text and names what the alarm was about.
    e.Detail = change == TAlarmChange::Cleared ? mTrips[i].Detail : detail;
    Dispatch(e);
}

void TAlarms::Dispatch(const TAlarmEvent& e) {
    // The trip is stored before the log and the observers run, so one of them that asks for
    // ActiveAlarms finds this trip and not an earlier one. A clear leaves the entry as it is,
    // because Evaluate and ActiveAlarms go by the state.
    const size_t i = static_cast<size_t>(e.Id);
    if (e.Active)
        mTrips[i] = e;
    LogNotify(e.Active ? TDiagnosticLevel::Warning : TDiagnosticLevel::Info, "Alarm: " + Describe(e));
    mRecent.push_back(e);
    while (mRecent.size() > kRecentKept)
        mRecent.pop_front();
    for (size_t k = 0; k < mObservers.size(); ++k)
        mObservers[k](e);
    const TAlarmDef& def = AlarmDefOf(e.Id);
    const std::string subject = StationName() + ": " + def.Name + (e.Active ? "" : " cleared");
    if (mSettings.*def.Mail)
        mActions->Mail(subject, mActions->MailBody(*this, e));
    // The program gets the bare number without a unit, rounded to the decimals the alarm is
    // compared with.
    if (mSettings.*def.Run)
        mActions->Run(def.Key, e.Active ? "on" : "off", Rounded(e.Value, AlarmDecimals(def.Id, mSettings)));
}

// Builds an event by hand and passes by Dispatch, so the stored trips, the recent list and the
// observers do not see it. The frost threshold serves as value and limit at once, which gives the
// text a real number and unit.
void TAlarms::SendTest() {
    TAlarmEvent e;
    e.Id = TAlarmId::Frost;
    e.Active = true;
    e.Test = true;
    e.Value = mSettings.FrostBelow;
    e.Threshold = mSettings.FrostBelow;
    e.Utc = TRuntime::Clock().NowUtc();
    LogNotify(TDiagnosticLevel::Warning, "Alarm test: " + Describe(e));
    mActions->Mail(StationName() + ": alarm test", mActions->MailBody(*this, e));
    if (!mSettings.RunProgram.empty())
        mActions->Run("Test", "on", Rounded(e.Value, 1));
}

std::vector<TAlarmEvent> TAlarms::ActiveAlarms() const {
    std::vector<TAlarmEvent> out;
    // mTrips keeps an old trip after the clear and a default event before the first one, so the
    // state has to decide which entries count.
    for (size_t i = 0; i < kAlarmCount; ++i) {
        if (mStates[i].Active())
            out.push_back(mTrips[i]);
    }
    return out;
}

std::string TAlarms::ValueText(TAlarmId id, double value) const {
    const std::string v = Rounded(value, AlarmDecimals(id, mSettings));
    switch (AlarmDefOf(id).Quantity) {
    case TAlarmQuantity::Flag:
        return value >= 1 ? "yes" : "no";
    case TAlarmQuantity::Tries:
        // The exact comparison with 1 works because tries are whole numbers: 1 gives "1 try", 3
        // gives "3 tries".
        return v + (value == 1 ? " try" : " tries");
    case TAlarmQuantity::BaroChange:
        return v + " " + TWDisplayUtils::UnitsText(mSettings.UnitsBarometer) + " in 3 h";
    default:
        return v + " " + AlarmUnit(id, mSettings);
    }
}

// The special cases return before the general text, which would add a unit and a limit that mean
// nothing for them. A clear leaves the limit out, as in "Frost: 33 °F, cleared".
std::string TAlarms::Describe(const TAlarmEvent& e) const {
    const TAlarmDef& def = AlarmDefOf(e.Id);
    std::string text = def.Name;
    if (!e.Detail.empty())
        text += " (" + e.Detail + ")";
    if (e.Id == TAlarmId::NewRecord)
        return text + (e.Active ? ": " + Rounded(e.Value, 1) : " cleared");
    if (def.Quantity == TAlarmQuantity::Flag)
        return text + (e.Active ? "" : " cleared");
    if (e.Id == TAlarmId::DataStopped)
        return e.Active ? text + ": no packet for " + ValueText(e.Id, e.Value) : "Data back";
    text += ": " + ValueText(e.Id, e.Value);
    if (!e.Active)
        return text + ", cleared";
    return text + " (" + (def.Above ? "at or above " : "at or below ") + ValueText(e.Id, e.Threshold) + ")";
}

std::string TAlarms::StationName() const {
    if (!mSettings.AprsCallsign.empty())
        return mSettings.AprsCallsign;
    if (!mSettings.WunderId.empty())
        return mSettings.WunderId;
    return "Brevio";
}
