// The console commands a change of setup turns into: the keys in words, checked,
// and the EEPROM writes, SETPER, BAR= and NEWSETUP that make them.
#include "uVpSetup.h"

#include "uStrUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

constexpr uint16_t kElevation = 0x0F;
constexpr uint16_t kArchivePeriod = 0x2D;

bool ParseNumber(const std::string& text, double& value) {
    if (text.empty() || text.size() > 24 || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool ParseInt(const std::string& text, int min, int max, int& value) {
    double v = 0;
    if (!ParseNumber(text, v) || v != std::floor(v) || v < min || v > max)
        return false;
    value = static_cast<int>(v);
    return true;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A number with an optional unit word at its end ("0.5", "-0.3C", "158m").
bool SplitUnit(const std::string& text, const std::vector<std::string>& units, double& value,
               std::string& unit) {
    unit.clear();
    std::string number = text;
    for (const std::string& u : units) {
        if (text.size() > u.size() && Lower(text.substr(text.size() - u.size())) == u) {
            unit = u;
            number = text.substr(0, text.size() - u.size());
            break;
        }
    }
    return ParseNumber(number, value);
}

// "temp:2", "temp_hum:2,4,repeater=A", "none".
bool ParseTransmitter(const std::string& text, TVpTransmitter& t, std::string& error) {
    std::vector<std::string> parts;
    size_t start = 0;
    const std::string words = Lower(text);
    while (true) {
        const size_t comma = words.find(',', start);
        parts.push_back(words.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    std::string type = parts[0];
    std::vector<std::string> numbers;
    const size_t colon = type.find(':');
    if (colon != std::string::npos) {
        numbers.push_back(type.substr(colon + 1));
        type = type.substr(0, colon);
    }
    t = TVpTransmitter();
    bool found = false;
    for (uint8_t k = 0; k <= TVpTransmitter::None; ++k)
        if (type == TransmitterTypeWord(k)) {
            t.Type = k;
            found = true;
        }
    if (!found) {
        error = "\"" + type +
                "\" is no transmitter type (iss, temp, hum, temp_hum, wind, rain, leaf, soil, "
                "leaf_soil, sensorlink or none)";
        return false;
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].rfind("repeater=", 0) == 0) {
            const std::string r = parts[i].substr(9);
            if (r == "none") {
                t.Repeater = 0;
            } else if (r.size() == 1 && r[0] >= 'a' && r[0] <= 'h') {
                t.Repeater = static_cast<uint8_t>(8 + (r[0] - 'a'));
            } else {
                error = "the repeater is A to H or none, not \"" + r + "\"";
                return false;
            }
        } else if (colon != std::string::npos) {
            numbers.push_back(parts[i]);
        } else {
            error = "\"" + parts[i] + "\" is not understood (numbers follow the type after ':')";
            return false;
        }
    }
    const bool takesTemp = t.Type == TVpTransmitter::Temp || t.Type == TVpTransmitter::TempHum;
    const bool takesHum = t.Type == TVpTransmitter::Hum || t.Type == TVpTransmitter::TempHum;
    const size_t wanted = (takesTemp ? 1 : 0) + (takesHum ? 1 : 0);
    if (numbers.size() != wanted && !(wanted > 0 && numbers.empty())) {
        error = wanted == 0
                    ? std::string("a ") + TransmitterTypeWord(t.Type) + " transmitter takes no sensor numbers"
                : wanted == 1
                    ? std::string("a ") + TransmitterTypeWord(t.Type) + " transmitter takes one sensor number"
                    : "a temp_hum transmitter takes two numbers: temperature,humidity";
        return false;
    }
    if (wanted > 0 && numbers.empty()) {
        error = std::string("say which extra sensor the ") + TransmitterTypeWord(t.Type) +
                " transmitter feeds, e.g. " + TransmitterTypeWord(t.Type) + (wanted == 2 ? ":1,1" : ":1");
        return false;
    }
    for (size_t i = 0; i < numbers.size(); ++i) {
        int n = 0;
        if (!ParseInt(numbers[i], 1, 7, n)) {
            error = "extra sensor numbers are 1 to 7, not \"" + numbers[i] + "\"";
            return false;
        }
        if (takesTemp && i == 0)
            t.TempNumber = static_cast<uint8_t>(n);
        else
            t.HumNumber = static_cast<uint8_t>(n);
    }
    t.Listened = t.Type != TVpTransmitter::None;
    return true;
}

struct TOffsetKey {
    const char* Key;
    const char* Name;
    bool Humidity;
    int Index; // -1 inside/outside, else the extra sensor 0-6
    bool Inside;
};

} // namespace

// --- the plan --------------------------------------------------------------------

std::string TVpSetupStep::CommandText() const {
    switch (Kind) {
    case EepromWrite:
        return Format("EEBWR %03X %03X", Address, static_cast<unsigned>(Bytes.size()));
    case SetPer:
        return Format("SETPER %d", Value);
    case Bar:
        return Format("BAR=%d %d", Value, Value2);
    case NewSetup:
        return "NEWSETUP";
    case PutRain:
        return Format("PUTRAIN %d", Value);
    case PutEt:
        return Format("PUTET %d", Value);
    case Lamps:
        return Format("LAMPS %d", Value);
    case Start:
        return "START";
    case Stop:
        return "STOP";
    case ClearLog:
        return "CLRLOG";
    case ClearHighs:
        return Format("CLRHIGHS %d", Value);
    case ClearLows:
        return Format("CLRLOWS %d", Value);
    }
    return std::string();
}

bool NeedsNewSetup(uint16_t address) {
    return (address >= 0x0B && address <= 0x0E) || (address >= 0x17 && address <= 0x28) || address == 0x2B ||
           address == TVpSetup::kLogAvgTemp;
}

std::vector<TVpSetupStep> SetupWrites(const TVpSetup& from, const TVpSetup& to) {
    const std::string before = from.EncodeBlock();
    const std::string after = to.EncodeBlock();
    std::vector<TVpSetupStep> steps;
    bool newSetup = false;
    int runStart = -1, runEnd = -1;
    auto flush = [&]() {
        if (runStart < 0)
            return;
        TVpSetupStep s;
        s.Kind = TVpSetupStep::EepromWrite;
        s.Address = static_cast<uint16_t>(TVpSetup::kBlockStart + runStart);
        s.Bytes = after.substr(static_cast<size_t>(runStart), static_cast<size_t>(runEnd - runStart + 1));
        steps.push_back(s);
        runStart = runEnd = -1;
    };
    for (int i = 0; i < TVpSetup::kBlockSize; ++i) {
        const auto address = static_cast<uint16_t>(TVpSetup::kBlockStart + i);
        // The interval goes through SETPER and the elevation through BAR=, which the console
        // needs to recompute what depends on them.
        if (address == kArchivePeriod || address == kElevation || address == kElevation + 1)
            continue;
        if (before[static_cast<size_t>(i)] == after[static_cast<size_t>(i)])
            continue;
        newSetup = newSetup || NeedsNewSetup(address);
        if (runStart >= 0 && i != runEnd + 1)
            flush();
        if (runStart < 0)
            runStart = i;
        runEnd = i;
    }
    flush();
    if (from.LogLastTemp != to.LogLastTemp) {
        TVpSetupStep s;
        s.Kind = TVpSetupStep::EepromWrite;
        s.Address = TVpSetup::kLogAvgTemp;
        s.Bytes = std::string(1, static_cast<char>(to.EncodeLogAvgTemp()));
        steps.push_back(s);
        newSetup = true;
    }
    if (newSetup) {
        TVpSetupStep s;
        s.Kind = TVpSetupStep::NewSetup;
        steps.push_back(s);
    }
    return steps;
}

bool PlanSetupChanges(const TVpSetup& current, const std::vector<std::string>& items, TVpSetupPlan& plan,
                      std::string& error) {
    plan = TVpSetupPlan();
    plan.Target = current;
    TVpSetup& t = plan.Target;
    std::optional<int> barometer, elevation, interval;
    std::vector<TVpSetupStep> after; // maintenance commands, in the order given
    static const TOffsetKey kOffsets[] = {
        {"offset.temp_in", "inside temperature", false, -1, true},
        {"offset.temp_out", "outside temperature", false, -1, false},
        {"offset.hum_in", "inside humidity", true, -1, true},
        {"offset.hum_out", "outside humidity", true, -1, false},
    };

    for (size_t n = 0; n < items.size(); ++n) {
        const std::string& item = items[n];
        // The maintenance words.
        const std::string word = Lower(item);
        auto step = [&](TVpSetupStep::TKind kind, int value, const std::string& change) {
            TVpSetupStep s;
            s.Kind = kind;
            s.Value = value;
            after.push_back(s);
            plan.Changes.push_back(change);
        };
        auto next = [&]() { return n + 1 < items.size() ? Lower(items[n + 1]) : std::string(); };
        if (word == "clear-archive") {
            step(TVpSetupStep::ClearLog, 0, "archive cleared");
            plan.LosesArchive = true;
            continue;
        }
        if (word == "lamps" || word == "archive") {
            const std::string v = next();
            const bool lamps = word == "lamps";
            if (lamps && (v == "on" || v == "off"))
                step(TVpSetupStep::Lamps, v == "on" ? 1 : 0, "lamps " + v);
            else if (!lamps && (v == "start" || v == "stop"))
                step(v == "start" ? TVpSetupStep::Start : TVpSetupStep::Stop, 0,
                     v == "start" ? "archiving started" : "archiving stopped");
            else {
                error = lamps ? "lamps takes on or off" : "archive takes start or stop";
                return false;
            }
            ++n;
            continue;
        }
        if (word == "clear") {
            const std::string what = next();
            const std::string span = n + 2 < items.size() ? Lower(items[n + 2]) : std::string();
            const int index = span == "day" ? 0 : span == "month" ? 1 : span == "year" ? 2 : -1;
            if ((what != "highs" && what != "lows") || index < 0) {
                error = "clear takes highs or lows, then day, month or year";
                return false;
            }
            step(what == "highs" ? TVpSetupStep::ClearHighs : TVpSetupStep::ClearLows, index,
                 Format("%s %s cleared",
                        span == "day"     ? "daily"
                        : span == "month" ? "monthly"
                                          : "yearly",
                        what.c_str()));
            plan.LosesHighsLows = true;
            n += 2;
            continue;
        }

        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "\"" + item + "\" is not KEY=VALUE";
            return false;
        }
        const std::string key = Lower(item.substr(0, eq));
        const std::string value = item.substr(eq + 1);
        const std::string lv = Lower(value);
        auto bad = [&](const std::string& why) {
            error = key + "=" + value + ": " + why;
            return false;
        };
        double v = 0;
        int i = 0;
        std::string unit;

        if (key == "interval") {
            if (!ParseInt(value, 1, 120, i) ||
                (i != 1 && i != 5 && i != 10 && i != 15 && i != 30 && i != 60 && i != 120))
                return bad("the archive interval is 1, 5, 10, 15, 30, 60 or 120 minutes");
            interval = i;
            plan.Changes.push_back(Format("archive interval set to %d minute%s", i, i == 1 ? "" : "s"));
        } else if (key == "rain-collector") {
            const int c = lv == "0.01in" ? 0 : lv == "0.2mm" ? 1 : lv == "0.1mm" ? 2 : -1;
            if (c < 0)
                return bad("the rain collector is 0.01in, 0.2mm or 0.1mm per tip");
            t.SetupBits = static_cast<uint8_t>((t.SetupBits & ~0x30) | (c << 4));
            plan.Changes.push_back("rain collector set to " + RainCollectorWord(c));
        } else if (key == "wind-cup") {
            if (lv != "small" && lv != "large")
                return bad("the wind cups are small or large");
            t.SetupBits = static_cast<uint8_t>((t.SetupBits & ~0x08) | (lv == "large" ? 0x08 : 0));
            plan.Changes.push_back("wind cup set to " + lv);
        } else if (key == "rain-season-start") {
            if (!ParseInt(value, 1, 12, i))
                return bad("the rain season starts in a month, 1 to 12");
            t.RainSeasonStart = i;
            plan.Changes.push_back(Format("rain season start set to month %d", i));
        } else if (key == "latitude" || key == "longitude") {
            const double limit = key == "latitude" ? 90.0 : 180.0;
            if (!ParseNumber(value, v) || std::abs(v) > limit)
                return bad(Format("the %s is a number of degrees from %g to %g (negative: %s)", key.c_str(),
                                  -limit, limit, key == "latitude" ? "south" : "west"));
            const int tenths = static_cast<int>(std::lround(v * 10.0));
            (key == "latitude" ? t.LatitudeTenths : t.LongitudeTenths) = tenths;
            t.SetupBits = t.SetupBitsForLocation();
            plan.Changes.push_back(key + " set to " + TenthsText(tenths));
        } else if (key == "elevation") {
            if (!SplitUnit(value, {"ft", "m"}, v, unit))
                return bad("the elevation is a number of feet (or metres with m: 158m)");
            const double feet = Lower(unit) == "m" ? v / 0.3048 : v;
            if (feet < -2000 || feet > 15000)
                return bad("the elevation is -2000 to 15000 feet");
            elevation = static_cast<int>(std::lround(feet));
            plan.Changes.push_back(Format("elevation set to %d ft", *elevation));
        } else if (key == "barometer") {
            if (!SplitUnit(value, {"inhg", "hpa", "mb"}, v, unit))
                return bad("the barometer is a sea-level reading in inHg (29.92) or hPa (1013.2hPa)");
            const double inHg = unit.empty() || Lower(unit) == "inhg" ? v : v / 33.8639;
            if (inHg < 20.0 || inHg > 32.5)
                return bad("the barometer is 20 to 32.5 inHg (677 to 1100 hPa)");
            barometer = static_cast<int>(std::lround(inHg * 1000.0));
            plan.Changes.push_back(Format("barometer set to %.3f inHg", *barometer / 1000.0));
        } else if (key == "time-zone") {
            if (lv.rfind("gmt", 0) == 0 || lv.rfind("utc", 0) == 0) {
                std::string o = value.substr(3);
                o.erase(std::remove(o.begin(), o.end(), ':'), o.end());
                const bool sign = !o.empty() && (o[0] == '+' || o[0] == '-');
                const std::string digits = sign ? o.substr(1) : o;
                int hhmm = 0;
                if (!sign || digits.size() != 4 || !ParseInt(digits, 0, 1400, hhmm) || hhmm % 100 >= 60 ||
                    (hhmm % 100) % 15 != 0 || (o[0] == '-' && hhmm > 1200))
                    return bad(
                        "a GMT offset is GMT-1200 to GMT+1400 in quarter hours, e.g. GMT-0800 or GMT+0530");
                t.GmtOffset = o[0] == '-' ? -hhmm : hhmm;
                t.UseGmtOffset = true;
                plan.Changes.push_back("time zone set to " + GmtOffsetText(t.GmtOffset));
            } else {
                if (!ParseInt(value, 0, 46, i))
                    return bad(
                        "the time zone is GMT-HHMM / GMT+HHMM or an index of the console's list, 0 to 46");
                t.TimeZoneIndex = i;
                t.UseGmtOffset = false;
                plan.Changes.push_back("time zone set to " + TimeZoneIndexText(i));
            }
        } else if (key == "dst") {
            if (lv != "auto" && lv != "on" && lv != "off")
                return bad("daylight saving is auto, on or off");
            t.DstManual = lv != "auto";
            // Under automatic daylight saving the console keeps the on/off byte itself.
            if (t.DstManual)
                t.DstOn = lv == "on";
            plan.Changes.push_back(lv == "auto" ? "daylight saving set to automatic"
                                                : "daylight saving set by hand to " + lv);
        } else if (key.rfind("transmitter.", 0) == 0) {
            if (!ParseInt(key.substr(12), 1, 8, i))
                return bad("transmitter channels are 1 to 8 (transmitter.3=temp:2)");
            TVpTransmitter tx;
            std::string why;
            if (!ParseTransmitter(value, tx, why))
                return bad(why);
            // "none" on a channel that has no transmitter already leaves its bytes as they are.
            if (tx.Type != TVpTransmitter::None || !ChannelOff(t.Transmitters[i - 1]))
                t.Transmitters[i - 1] = tx;
            plan.Changes.push_back(Format("transmitter %d set to %s", i, TransmitterWords(tx).c_str()));
        } else if (key == "retransmit") {
            if (lv == "off") {
                t.Retransmit = 0;
            } else if (lv == "on") {
                // The first channel no transmitter of this station uses.
                int free = 0;
                for (int ch = 8; ch >= 1; --ch)
                    if (!t.Transmitters[ch - 1].Listened)
                        free = ch;
                if (free == 0)
                    return bad("every channel is taken by a transmitter; name one for the retransmission");
                t.Retransmit = static_cast<uint8_t>(1 << (free - 1));
            } else if (ParseInt(value, 1, 8, i)) {
                if (t.Transmitters[i - 1].Listened)
                    return bad(Format("channel %d is used by a transmitter the console listens to", i));
                t.Retransmit = static_cast<uint8_t>(1 << (i - 1));
            } else {
                return bad("retransmit is off, on or a channel 1 to 8");
            }
            const int ch = t.RetransmitChannel();
            plan.Changes.push_back(ch ? Format("ISS retransmit set to channel %d", ch)
                                      : "ISS retransmit set to off");
        } else if (key.rfind("offset.", 0) == 0) {
            const std::string name = key.substr(7);
            const TOffsetKey* k = nullptr;
            for (const TOffsetKey& o : kOffsets)
                if (key == o.Key)
                    k = &o;
            TOffsetKey extra{"", "", false, -1, false};
            std::string extraName;
            for (const char* prefix : {"temp_extra", "hum_extra"}) {
                const std::string p(prefix);
                if (!k && name.rfind(p, 0) == 0 && ParseInt(name.substr(p.size()), 1, 7, i)) {
                    extraName = Format("extra %s %d", p[0] == 't' ? "temperature" : "humidity", i);
                    extra = {"", extraName.c_str(), p[0] == 'h', i - 1, false};
                    k = &extra;
                }
            }
            if (name == "wind_dir") {
                if (!ParseInt(value, -359, 359, i))
                    return bad("the wind direction offset is a whole number of degrees, -359 to 359");
                t.WindDirOffset = i;
                plan.Changes.push_back(Format("wind direction offset set to %d degrees", i));
                continue;
            }
            if (!k)
                return bad("no such offset (temp_in, temp_out, temp_extra1-7, hum_in, hum_out, hum_extra1-7, "
                           "wind_dir)");
            if (k->Humidity) {
                if (!ParseInt(value, -100, 100, i))
                    return bad("a humidity offset is a whole number of percent, -100 to 100");
                int& slot = k->Index >= 0 ? t.ExtraHumOffsets[k->Index]
                            : k->Inside   ? t.HumInOffset
                                          : t.HumOutOffset;
                slot = i;
                plan.Changes.push_back(Format("%s offset set to %d %%", k->Name, i));
            } else {
                if (!SplitUnit(value, {"f", "c"}, v, unit))
                    return bad("a temperature offset is a number of degrees F (or C with c: -0.3c)");
                const double f = Lower(unit) == "c" ? v * 1.8 : v;
                const int tenths = static_cast<int>(std::lround(f * 10.0));
                if (tenths < -127 || tenths > 127)
                    return bad("a temperature offset is -12.7 to 12.7 degrees F");
                int& slot = k->Index >= 0 ? t.ExtraTempOffsets[k->Index]
                            : k->Inside   ? t.TempInOffset
                                          : t.TempOutOffset;
                slot = tenths;
                plan.Changes.push_back(Format("%s offset set to %s F", k->Name, TenthsText(tenths).c_str()));
            }
        } else if (key == "temperature-logging") {
            if (lv != "average" && lv != "last")
                return bad("temperature logging is average or last");
            t.LogLastTemp = lv == "last";
            plan.Changes.push_back("archive temperature logging set to " + lv);
        } else if (key == "year-rain") {
            if (!ParseNumber(value, v) || v < 0 || v > 650)
                return bad("the year's rain is a number of inches, 0 to 650");
            const int clicks = static_cast<int>(std::lround(v / t.ClickSizeInches()));
            if (clicks > 65535)
                return bad("the year's rain does not fit the console's counter at this collector");
            step(TVpSetupStep::PutRain, clicks,
                 Format("year rain set to %.2f in", clicks * t.ClickSizeInches()));
            plan.YearRainClicks = clicks;
        } else if (key == "year-et") {
            if (!ParseNumber(value, v) || v < 0 || v > 655)
                return bad("the year's ET is a number of inches, 0 to 655");
            const int hundredths = static_cast<int>(std::lround(v * 100.0));
            step(TVpSetupStep::PutEt, hundredths, Format("year ET set to %.2f in", hundredths / 100.0));
            plan.YearEtHundredths = hundredths;
        } else {
            return bad("no such setting");
        }
    }

    // A retransmit channel a new transmitter now uses would make the console talk over it.
    const int rc = t.RetransmitChannel();
    if (rc && t.Transmitters[rc - 1].Listened &&
        (t.Retransmit != current.Retransmit || !current.Transmitters[rc - 1].Listened)) {
        error =
            Format("channel %d would be both listened to and retransmitted on; change retransmit too", rc);
        return false;
    }

    plan.Steps = SetupWrites(current, t);
    // The elevation given as it stands, without a barometer, asks nothing of the console.
    if (elevation && !barometer && *elevation == current.ElevationFeet)
        elevation.reset();
    if (barometer || elevation) {
        TVpSetupStep s;
        s.Kind = TVpSetupStep::Bar;
        s.Value = barometer.value_or(0);
        s.Value2 = elevation.value_or(current.ElevationFeet);
        t.ElevationFeet = s.Value2;
        plan.Steps.push_back(s);
        plan.BarometerGiven = barometer;
    }
    if (interval && *interval != current.ArchiveMinutes) {
        TVpSetupStep s;
        s.Kind = TVpSetupStep::SetPer;
        s.Value = *interval;
        plan.Steps.push_back(s);
        plan.LosesArchive = true;
    }
    if (interval)
        t.ArchiveMinutes = *interval;
    plan.Steps.insert(plan.Steps.end(), after.begin(), after.end());
    return true;
}

int FirmwareHundredths(const std::string& version) {
    int whole = 0, part = 0;
    size_t i = 0;
    while (i < version.size() && version[i] == ' ')
        ++i;
    const size_t start = i;
    while (i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])) && i - start < 3)
        whole = whole * 10 + (version[i++] - '0');
    if (i == start || i >= version.size() || version[i] != '.')
        return -1;
    ++i;
    int digits = 0;
    while (i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])) && digits < 2) {
        part = part * 10 + (version[i++] - '0');
        ++digits;
    }
    if (digits == 0)
        return -1;
    if (digits == 1)
        part *= 10;
    return whole * 100 + part;
}
