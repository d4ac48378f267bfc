/*
 * Turns raw console replies and archive records into typed readings, working from fixed byte
 * offsets or text labels. Binary decoders read through the little-endian helpers at the top, so a
 * missing byte counts as 0. Text parsers go through MiddleText, SplitWords or BarDataValue and
 * then StrToIntLogged. Console archive records take two steps: ConsoleArchiveToWlk rearranges the
 * 52 bytes into an 88-byte month-file record, and DecodeArchiveRecord can then turn that into
 * readings, so the offsets and codes in those two must stay in step. DecodeLoop keeps its last
 * sunrise and sunset words per thread.
 */
#include "uVpUtils.h"

#include "uDiagnostic.h"
#include "uFormatSettings.h"
#include "uTimeUtils.h"
#include "uValueRanges.h"

#include <charconv>
#include <exception>
#include <vector>

namespace {

void Warn(const std::string& message) {
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Warning, message);
}

// 0-based readers over raw bytes; a byte beyond the data reads as 0.
uint8_t Byte(std::string_view d, size_t offset) {
    // The bounds test lets callers use fixed offsets without checking lengths themselves. The
    // unsigned cast matters because plain char may be signed: 0xFF has to read as 255, the usual
    // mark of an absent sensor, and not as -1.
    return offset < d.size() ? static_cast<uint8_t>(d[offset]) : 0;
}
// The low byte comes first: bytes 0x19 0x10 give 0x1019. If the data ends between the two bytes,
// the high half is 0.
uint16_t Word(std::string_view d, size_t offset) {
    return static_cast<uint16_t>(Byte(d, offset) | (Byte(d, offset + 1) << 8));
}
// Reads the same two bytes as a signed number, which temperatures below zero need: 0xFFCE is -50,
// or -5.0 °F once the tenths are divided out.
int16_t SmallInt(std::string_view d, size_t offset) {
    return static_cast<int16_t>(Word(d, offset));
}

// The middle text of a text reply: without the six-character acknowledgement
// and the two-character line end.
std::string MiddleText(const std::string& reply) {
    // Without this test, size() - 8 would wrap round to a huge unsigned count for a shorter reply,
    // and substr would throw when the reply has fewer than six characters.
    if (reply.size() <= 8)
        return std::string();
    return reply.substr(6, reply.size() - 8);
}

// Words separated by runs of blanks and control characters, or commas.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c == 0x7F || c == ',') {
            // A word is stored only when it holds something, so a run of separators, or a comma
            // followed by a blank, yields no empty words. ParseRxCheck and ParseVersion rely on
            // this when they count words.
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before the next word
            // is collected.
            word.clear();
        } else {
            word += ch;
        }
    }
    // The last word has no separator after it and would otherwise be lost.
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// A one-byte temperature of an archive record (°F + 90); 255 marks an absent sensor.
float ArchiveByteTemp(uint8_t b) {
    // A stored 140 gives 50 °F. The absent mark is replaced before the subtraction; both 65535 and
    // the 165 that 255 would give lie outside RangeTemperature, but the archive path stores the
    // kind's own NoData value.
    return b == 255 ? static_cast<float>(RangeTemperature.NoData) : static_cast<float>(b) - 90.0f;
}

// A humidity of an archive record in tenths of a percent, as a whole percent.
// Values that fit no byte (the archive marks a missing sensor with an extreme
// word) become the no-data value instead of wrapping round into a plausible one.
uint8_t ArchiveHumidity(int16_t tenths) {
    // A word of 456 becomes 46, while 32767 gives about 3277 and -32768 a negative number, both of
    // which turn into 255. A console byte of 255, stored as 2550 by ConsoleArchiveToWlk, also
    // comes back as 255.
    const int64_t h = RoundEven(tenths / 10.0);
    return h >= 0 && h <= 255 ? static_cast<uint8_t>(h) : static_cast<uint8_t>(RangeHumidity.NoData);
}

// A direction code of an archive record (0-15, sixteenths of the circle) in degrees.
// Any other code is no direction: 16 would otherwise read as a plausible 360 degrees.
uint16_t ArchiveDirection(uint8_t code) {
    // The check comes before the multiplication, so an absent code of 255 becomes 65535, which
    // lies outside RangeWindDir. A code of 4 gives 90 degrees.
    if (code > 15)
        return static_cast<uint16_t>(RangeWindDir.NoData);
    return static_cast<uint16_t>(RoundAway(code * 22.5));
}

// The console has no fourth leaf wetness sensor: its byte holds 0 with nothing
// attached (and shares the packet's byte with the repeater batteries), so it
// is never a reading.
uint8_t NoLeafWetness4() {
    return static_cast<uint8_t>(RangeLeafWetness.NoData);
}

// A time word and what DecodeTimeWord made of it.
struct TLastTimeWord {
    // Tells an empty cache from a cached word of 0. Without it, a first word of 0 would match the
    // initial Word and skip decoding.
    bool Valid = false;
    uint16_t Word = 0;
    TDateTime Time = 0;

    TDateTime Decode(uint16_t word) {
        if (!Valid || word != Word) {
            // Decoding comes before the other two assignments, so if it throws, the cache still
            // holds its previous matching pair of word and time.
            Time = VpU::DecodeTimeWord(word);
            Word = word;
            Valid = true;
        }
        return Time;
    }
};

} // namespace

// ---- LOOP ----

bool VpU::DecodeLoop(std::string_view p, TSensorData& s, float clickSize, TLoopConsoleData& c) {
    // This is the one length check for the whole packet. It stands before the first assignment, so
    // a short packet cannot leave a mix of old and new readings.
    if (p.size() < static_cast<size_t>(TLoop::kPacketSize)) {
        Warn("LOOP packet too short to decode (" + std::to_string(p.size()) + " bytes)");
        return false;
    }
    // Rain fields count bucket tips, so amounts depend on the collector size passed in: 25 tips at
    // 0.01 inch are 0.25 inch. The product is formed in double and narrowed to float once.
    const double click = clickSize;
    auto rain = [&](size_t offset) { return static_cast<float>(Word(p, offset) * click); };

    // The trend is a signed byte: 196 becomes -60, the lowest value of RangeBarTrend. Without the
    // cast to int8_t, every falling trend would read as a large positive number.
    c.BarTrend = static_cast<int8_t>(Byte(p, 3));
    s.Barometer = static_cast<float>(Word(p, 7) / 1000.0);
    s.TempIn = static_cast<float>(SmallInt(p, 9) / 10.0);
    s.HumIn = Byte(p, 11);
    s.TempOut = static_cast<float>(SmallInt(p, 12) / 10.0);
    s.WindSpeed = Byte(p, 14);
    c.Wind10MinAvg = Byte(p, 15);
    s.WindDir = Word(p, 16);
    // These temperatures are bytes with 90 added. An absent sensor's 255 is not singled out here:
    // it becomes 165, above RangeTemperature's maximum of 150, so InRange rejects it.
    for (size_t i = 0; i < 7; ++i)
        s.ExtraTemp[i] = static_cast<float>(Byte(p, 18 + i)) - 90.0f;
    for (size_t i = 0; i < 4; ++i) {
        s.SoilTemp[i] = static_cast<float>(Byte(p, 25 + i)) - 90.0f;
        s.LeafTemp[i] = static_cast<float>(Byte(p, 29 + i)) - 90.0f;
    }
    s.HumOut = Byte(p, 33);
    for (size_t i = 0; i < 7; ++i)
        s.ExtraHum[i] = Byte(p, 34 + i);
    c.RainRate = rain(41);
    s.UvIndex = static_cast<float>(Byte(p, 43) / 10.0);
    s.Solar = Word(p, 44);
    c.RainStorm = rain(46);
    // A word that holds no date, such as 0xFFFF with its month of 15, becomes 0, the NoData value
    // of RangeStormDate.
    c.StormStart = DecodeDateWord(Word(p, 48));
    c.RainDay = rain(50);
    c.RainMonth = rain(52);
    c.RainYear = rain(54);
    // The daily evapotranspiration is in thousandths, the monthly and yearly totals in hundredths,
    // hence the different divisors.
    c.EtDay = static_cast<float>(Word(p, 56) / 1000.0);
    c.EtMonth = static_cast<float>(Word(p, 58) / 100.0);
    c.EtYear = static_cast<float>(Word(p, 60) / 100.0);
    for (size_t i = 0; i < 4; ++i) {
        s.SoilMoisture[i] = Byte(p, 62 + i);
        s.LeafWetness[i] = Byte(p, 66 + i);
    }
    // Must follow the loop, which has just copied byte 69 into the fourth leaf wetness. That byte
    // is kept as the repeater battery bits instead.
    s.LeafWetness[3] = NoLeafWetness4();
    c.RepeaterBattery = Byte(p, 69);
    c.AlarmsInside = Byte(p, 70);
    c.AlarmsRain = Byte(p, 71);
    c.AlarmsOutside = Word(p, 72);
    for (size_t i = 0; i < 4; ++i) {
        c.AlarmsExtra[i] = Word(p, 74 + 2 * i);
        c.AlarmsSoilLeaf[i] = Byte(p, 82 + i);
    }
    c.BatteryStatus = Byte(p, 86);
    // Scales the raw count to volts: 800 * 300 / 512 / 100 is about 4.69 V. The leading 300.0
    // makes the whole chain floating-point, so nothing is truncated on the way.
    c.Voltage = static_cast<float>(Word(p, 87) * 300.0 / 512.0 / 100.0);
    c.ForecastIcon = Byte(p, 89);
    c.ForecastRule = Byte(p, 90);
    // The two times change once a day: each packet's words are most often the last ones.
    static thread_local TLastTimeWord sunrise, sunset;
    c.Sunrise = sunrise.Decode(Word(p, 91));
    c.Sunset = sunset.Decode(Word(p, 93));
    return true;
}

// ---- Text replies ----

std::string VpU::BarDataValue(const std::string& reply, const std::string& key) {
    // The first match in the reply counts, so a key has to be specific enough not to occur inside
    // an earlier label. Keys include their trailing blank, which keeps "BAR " from matching
    // "BARCAL ".
    const size_t at = reply.find(key);
    if (at == std::string::npos)
        return "0";
    const size_t from = at + key.size();
    const size_t lf = reply.find('\n', from);
    if (lf == std::string::npos)
        return "0";
    // The value runs right up to the line feed, so anything after the digits, even a blank, stays
    // in it and makes TryStrToInt refuse it.
    std::string value = reply.substr(from, lf - from);
    return value.empty() ? "0" : value;
}

// A missing key yields "0" and therefore 0 without a warning; text that is present but not numeric
// also yields 0, but is logged under the key.
int32_t VpU::BarDataInt(const std::string& reply, const std::string& key) {
    return StrToIntLogged(BarDataValue(reply, key), key);
}

TBarData VpU::ParseBarData(const std::string& reply) {
    TBarData b;
    // The pressure is sent in thousandths of an inch: "BAR 29775" gives 29.775. If the line is
    // missing, Bar becomes 0, which marks the record as never filled.
    b.Bar = static_cast<float>(BarDataInt(reply, "BAR ") / 1000.0);
    b.Elevation = static_cast<float>(BarDataInt(reply, "ELEVATION "));
    b.DewPoint = static_cast<float>(BarDataInt(reply, "DEW POINT "));
    b.VirtualTemp = static_cast<float>(BarDataInt(reply, "VIRTUAL TEMP "));
    // The line end in front makes "C " and "R " match only at the start of a line
    // ("R " alone would match inside "BAR ").
    b.C = static_cast<float>(BarDataInt(reply, "\n\rC ") / 10.0);
    // Thousandths to fixed-point ten-thousandths: exact.
    b.R = static_cast<TFixed>(BarDataInt(reply, "\n\rR ")) * 10;
    // The cast stands before the multiplication so that the scaling is done in TFixed. A reply
    // value of -12 is stored as -120, meaning -0.0120.
    b.BarCal = static_cast<TFixed>(BarDataInt(reply, "BARCAL ")) * 10;
    b.Gain = static_cast<TFixed>(BarDataInt(reply, "GAIN ")) * 10;
    b.Offset = static_cast<TFixed>(BarDataInt(reply, "OFFSET ")) * 10;
    return b;
}

bool VpU::TryStrToInt(const std::string& text, int32_t& value) {
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand
    // first.
    if (start < text.size() && text[start] == '+')
        ++start;
    int32_t parsed = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, parsed);
    // Refuses text with no digits, a number beyond 32 bits, and text with something left over such
    // as "12a". Since value is assigned only after this test, callers keep their old number on
    // failure.
    if (ec != std::errc() || ptr != last || first == last)
        return false;
    value = parsed;
    return true;
}

// The returned 0 cannot be told from a genuine "0"; a caller that must know the difference needs
// TryStrToInt.
int32_t VpU::StrToIntLogged(const std::string& text, const std::string& name) {
    int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        Warn("Error converting " + name + " (" + text + " is not a valid integer)");
        return 0;
    }
    return value;
}

bool VpU::ParseRxCheck(const std::string& reply, TRxCheck& rx) {
    if (reply.size() <= 8)
        return false;
    const std::vector<std::string> words = SplitWords(MiddleText(reply));
    // The count is checked before any field is written, so a reply of another shape leaves rx as
    // it was. A single word that is not a number does not fail the reply: it becomes 0 and is
    // logged.
    if (words.size() != 5) {
        Warn("RxCheck data in unexpected format");
        return false;
    }
    rx.Received = StrToIntLogged(words[0], "RxCheck Received");
    rx.Missed = StrToIntLogged(words[1], "RxCheck Missed");
    rx.Resyncs = StrToIntLogged(words[2], "RxCheck Resyncs");
    rx.BestPacketRun = StrToIntLogged(words[3], "RxCheck BestPacketRun");
    rx.CrcErrors = StrToIntLogged(words[4], "RxCheck CrcErrors");
    return true;
}

// Each field is shifted down and masked. For example, 0x15 gives a 24 hour clock, Day/Month order,
// the small cup and collector 1, hence 0.007874016 inch per tip (0.2 mm / 25.4).
void VpU::ParseSetupBits(uint8_t bits, TSetupBits& sb) {
    sb.ClockMode = bits & 1;
    sb.IsAm = (bits >> 1) & 1;
    sb.DateOrder = (bits >> 2) & 1;
    sb.CupSize = (bits >> 3) & 1;
    sb.RainCollector = (bits >> 4) & 3;
    switch (sb.RainCollector) {
    case 0:
        sb.ClickSize = 0.01f;
        break;
    case 1:
        sb.ClickSize = 0.007874016f;
        break;
    case 2:
        sb.ClickSize = 0.003937008f;
        break;
    default:
        // The two collector bits can also hold 3. Rain is then counted at 0.01 inch per tip, while
        // RainCollector keeps the 3 as received.
        sb.ClickSize = 0.01f;
        Warn("Unrecognized rain collector type " + std::to_string(sb.RainCollector) + " in setup bits data");
        break;
    }
    sb.Bit6 = (bits >> 6) & 1;
    sb.Bit7 = (bits >> 7) & 1;
}

void VpU::ParseVersion(const std::string& reply, TVersionInfo& info) {
    if (reply.size() <= 8)
        return;
    // Text is stored before the date is examined, so it is available even when the date cannot be
    // read; Date, Revision and Model then keep their earlier values.
    info.Text = MiddleText(reply);
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::vector<std::string> words = SplitWords(info.Text);
    int month = 0, day = 0, year = 0;
    if (words.size() == 3) {
        for (int m = 0; m < 12; ++m)
            if (words[0] == kMonths[m])
                month = m + 1;
        day = StrToIntLogged(words[1], "Version Day");
        year = StrToIntLogged(words[2], "Version Year");
    }
    // A month name that matched nothing leaves month at 0 and ends here. The bounds also ensure
    // that the casts to uint16_t below lose nothing.
    if (month != 0 && day >= 1 && day <= 31 && year >= 1901 && year <= 2100) {
        try {
            auto& dt = TDateTimeUtils::Instance();
            const TDateTime date = dt.MakeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                                               static_cast<uint16_t>(day));
            info.Date = date;
            // Revision and model follow from the firmware date alone, each cut-off day included:
            // "Apr 24 2002" gives revision B and model 1, and model 2 starts with Nov 1 2004.
            info.Revision = date >= dt.MakeDate(2002, 4, 24) ? "B" : "A";
            info.Model = date >= dt.MakeDate(2004, 11, 1) ? 2 : 1;
            return;
        } catch (const std::exception&) {
            // A day the month does not have (Feb 30): as unreadable as any other bad date.
        }
    }
    Warn("Error parsing Version data");
}

// ---- Console clock ----

TDateTime VpU::DecodeConsoleTime(std::string_view reply) {
    // Seven bytes cover the acknowledgement and the six time bytes; the checksum after them is not
    // examined here.
    if (reply.size() < 7)
        return 0;
    const int second = Byte(reply, 1), minute = Byte(reply, 2), hour = Byte(reply, 3);
    const int day = Byte(reply, 4), month = Byte(reply, 5), year = Byte(reply, 6) + 1900;
    // The time parts are checked here, while a day or month that does not exist is left to
    // MakeDate, whose exception leads to the same warning below.
    if (hour < 24 && minute < 60 && second < 60) {
        try {
            auto& dt = TDateTimeUtils::Instance();
            return dt.MakeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                               static_cast<uint16_t>(day)) +
                   dt.MakeTime(static_cast<uint16_t>(hour), static_cast<uint16_t>(minute),
                               static_cast<uint16_t>(second), 0);
        } catch (const std::exception&) {
        }
    }
    Warn("Console time is not a valid date and time (" + std::to_string(year) + "-" + std::to_string(month) +
         "-" + std::to_string(day) + " " + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
         std::to_string(second) + ")");
    return 0;
}

std::string VpU::EncodeConsoleTime(TDateTime t) {
    // The data has no acknowledgement in front, so each field sits one byte earlier than in
    // DecodeConsoleTime. The year is stored as an offset from 1900: 2005 becomes 105.
    const TDateTimeFields f = DecodeDateTime(t);
    std::string data(6, '\0');
    data[0] = static_cast<char>(f.Second);
    data[1] = static_cast<char>(f.Minute);
    data[2] = static_cast<char>(f.Hour);
    data[3] = static_cast<char>(f.Day);
    data[4] = static_cast<char>(f.Month);
    data[5] = static_cast<char>(f.Year - 1900);
    return data;
}

// ---- Packed words ----

void VpU::SplitDateWord(uint16_t w, uint16_t& year, uint16_t& month, uint16_t& day) {
    // Worked example: 26501 is 6 * 4096 + 15 * 128 + 5, which splits into month 6, day 15 and year
    // 2005.
    year = static_cast<uint16_t>((w & 127) + 2000);
    month = static_cast<uint16_t>(w >> 12);
    day = static_cast<uint16_t>((w >> 7) & 31);
    if (year < 1970 || year > 2049 || month < 1 || month > 12 || day < 1 || day > 31)
        year = month = day = 0;
}

TDateTime VpU::DecodeDateWord(uint16_t w) {
    uint16_t year, month, day;
    SplitDateWord(w, year, month, day);
    // SplitDateWord signals a bad word with zeros, which are turned into the "no date" result here
    // without going through an exception.
    if (month == 0 || day == 0)
        return 0;
    try {
        return TDateTimeUtils::Instance().MakeDate(year, month, day);
    } catch (const std::exception&) {
        return 0; // a day the month does not have
    }
}

void VpU::SplitTimeWord(uint16_t w, uint16_t& hour, uint16_t& minute) {
    // The word is decimal hhmm: 1345 splits into 13 and 45. 2400 is accepted as the end of the
    // day, but 2401 and 1275 are not times and give 255 for both parts.
    hour = static_cast<uint16_t>(w / 100);
    minute = static_cast<uint16_t>(w % 100);
    if (hour > 24 || minute > 59 || (hour == 24 && minute > 0))
        hour = minute = 255;
}

TDateTime VpU::DecodeTimeWord(uint16_t w) {
    uint16_t hour, minute;
    SplitTimeWord(w, hour, minute);
    return TDateTimeUtils::Instance().MakeTime(hour, minute, 0, 0);
}

uint16_t VpU::ReadWord(std::string_view data, int position) {
    // Positions start at 1, so position 1 reads offsets 0 and 1. Without this test, a position of
    // 0 would become an enormous unsigned offset.
    if (position < 1)
        return 0;
    return Word(data, static_cast<size_t>(position - 1));
}

int16_t VpU::ReadSmallInt(std::string_view data, int position) {
    return static_cast<int16_t>(ReadWord(data, position));
}

std::string VpU::StationTypeText(int model) {
    // Both "no reply yet" (-1) and the undecided model (0) get the text that names either model.
    if (model > 0)
        return "Vantage Pro " + std::to_string(model);
    return std::string("Vantage Pro ") + " 1 or 2";
}

// ---- WeatherLink archive ----

void VpU::DecodeArchiveRecord(const TWlkWeatherRecord& rec, TSensorData& s, TArchiveExtras& x) {
    const std::string_view r(reinterpret_cast<const char*>(rec.Bytes.data()), rec.Bytes.size());
    auto tenths = [&](size_t offset) { return static_cast<float>(SmallInt(r, offset) / 10.0); };

    // The collector size is decided once per record and used for the rain and its rate.
    const uint16_t rainField = Word(r, 20);
    double size = 0.01;
    // The top four bits of the rain word name the collector and the low twelve count its tips:
    // 0x1019 is 25 tips of 0.01 inch, or 0.25 inch.
    switch (rainField & 0xF000) {
    case 0x0000:
        size = 0.1;
        break;
    case 0x1000:
        size = 0.01;
        break;
    case 0x2000:
        size = 0.007874016;
        break;
    case 0x3000:
        size = 0.03937008;
        break;
    case 0x4000:
        size = 0.003937008;
        break;
    default:
        // The initial size of 0.01 stays in force here, so the record is still decoded.
        Warn("Unrecognized rain collector type in archive data");
        break;
    }

    x.Interval = Byte(r, 1);
    s.TempOut = tenths(6);
    x.TempOutHigh = tenths(8);
    x.TempOutLow = tenths(10);
    s.TempIn = tenths(12);
    s.Barometer = static_cast<float>(SmallInt(r, 14) / 1000.0);
    s.HumOut = ArchiveHumidity(SmallInt(r, 16));
    s.HumIn = ArchiveHumidity(SmallInt(r, 18));
    x.Rain = static_cast<float>((rainField & 0x0FFF) * size);
    // The high rain rate is also a count of tips, but its word carries no collector code, so it
    // borrows the size taken from the rain word.
    x.RainRateHigh = static_cast<float>(SmallInt(r, 22) * size);
    s.WindSpeed = tenths(24);
    x.WindSpeedHigh = tenths(26);
    s.WindDir = ArchiveDirection(Byte(r, 28));
    x.WindDirHigh = ArchiveDirection(Byte(r, 29));
    x.WindSamples = Word(r, 30);
    s.Solar = Word(r, 32);
    x.SolarHigh = Word(r, 34);
    s.UvIndex = static_cast<float>(Byte(r, 36) / 10.0);
    x.UvHigh = static_cast<float>(Byte(r, 37) / 10.0);
    for (size_t i = 0; i < 4; ++i)
        s.LeafTemp[i] = ArchiveByteTemp(Byte(r, 38 + i));
    x.ExtraRad = Word(r, 42);
    for (size_t i = 0; i < 6; ++i)
        x.NewSensors[i] = Word(r, 44 + 2 * i);
    x.Forecast = Byte(r, 56);
    x.Et = static_cast<float>(Byte(r, 57) / 1000.0);
    for (size_t i = 0; i < 4; ++i) {
        s.SoilTemp[i] = ArchiveByteTemp(Byte(r, 58 + i));
        s.SoilMoisture[i] = Byte(r, 64 + i); // 255 (absent) stays 255, the no-data value
        s.LeafWetness[i] = Byte(r, 70 + i);
    }
    // Must come after the loop, which has copied byte 73 into this slot.
    s.LeafWetness[3] = NoLeafWetness4();
    for (size_t i = 0; i < 7; ++i) {
        s.ExtraTemp[i] = ArchiveByteTemp(Byte(r, 74 + i));
        s.ExtraHum[i] = Byte(r, 81 + i);
    }
}

bool VpU::ArchiveHasRain(const TWlkWeatherRecord& rec) {
    // The mask drops the collector code; without it, a dry record with the word 0x1000 would count
    // as rain.
    return ((rec.Bytes[20] | (rec.Bytes[21] << 8)) & 0x0FFF) > 0;
}

void VpU::ForEachConsoleRecord(std::string_view records, uint8_t rainCollector, uint8_t interval,
                               const std::function<bool(const TWlkWeatherRecord&, TDateTime)>& each) {
    constexpr size_t kSize = 52;
    // The condition stops before a partial record at the end of the data, which is ignored.
    for (size_t at = 0; at + kSize <= records.size(); at += kSize) {
        TWlkWeatherRecord rec;
        TDateTime dayDate = 0;
        // The callback runs only for a converted record, so a refused one is skipped and the walk
        // goes on; only a false from the callback ends it. The record passed is a local of this
        // pass and must be copied if it is to outlive the call.
        if (ConsoleArchiveToWlk(records.substr(at, kSize), rainCollector, interval, rec, dayDate) &&
            !each(rec, dayDate))
            return;
    }
}

bool VpU::ConsoleArchiveToWlk(std::string_view r, uint8_t rainCollector, uint8_t interval,
                              TWlkWeatherRecord& rec, TDateTime& dayDate) {
    if (r.size() < 52) {
        Warn("Console archive record too short");
        return false;
    }
    // The archive packs its date unlike the LOOP packet: day + month * 32 + (year - 2000) * 512.
    const uint16_t dateWord = Word(r, 0);
    // Worked example: 2767 is 15 + 6 * 32 + 5 * 512, giving day 15, month 6 and year 2005.
    const int day = dateWord & 31;
    const int month = (dateWord >> 5) & 15;
    const int year = (dateWord >> 9) + 2000;
    uint16_t hour = 0, minute = 0;
    SplitTimeWord(Word(r, 2), hour, minute);
    TDateTime date = 0;
    try {
        date = TDateTimeUtils::Instance().MakeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                                                   static_cast<uint16_t>(day));
    } catch (const std::exception&) {
        date = 0; // no such day; reported below
    }
    // SplitTimeWord lets 2400 through, but this record form takes hours 0 to 23 only; the same
    // test catches its 255 mark. Neither rec nor dayDate has been written yet, so a refused record
    // leaves both unchanged.
    if (date == 0 || hour > 23 || minute > 59) {
        Warn("Console archive record without a valid date and time (" + std::to_string(Word(r, 0)) + " " +
             std::to_string(Word(r, 2)) + ")");
        return false;
    }
    int packed = hour * 60 + minute;
    dayDate = date;
    if (packed == 0) {
        // Midnight closes the day before.
        packed = 1440;
        // The date and the minute count move together: a record stamped 0000 on the 15th becomes
        // minute 1440 of the 14th.
        dayDate = date - 1;
    }
    std::array<uint8_t, TWlkWeatherRecord::kSize>& b = rec.Bytes;
    // Clears whatever the caller's record held, so bytes not assigned below are 0.
    b.fill(0);
    // Writes the low byte first, the order in which Word and PackedTime read it back.
    auto put = [&](size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v & 0xFF);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    // A one-byte reading kept in tenths in the month file; its "none" stays out of range there too.
    auto tenthsOfByte = [&](size_t at) { return static_cast<uint16_t>(Byte(r, at) * 10); };
    static constexpr uint16_t kCollectorCode[] = {0x1000, 0x2000, 0x4000};
    // The codes must agree with the switch in DecodeArchiveRecord. A collector outside 0 to 2,
    // such as the 255 of setup bits not yet read, is treated as 0.01 inch.
    const uint16_t collector = rainCollector < 3 ? kCollectorCode[rainCollector] : 0x1000;

    b[0] = 1;
    b[1] = interval;
    put(4, static_cast<uint16_t>(packed));
    put(6, Word(r, 4));   // outside temperature
    put(8, Word(r, 6));   // its high
    put(10, Word(r, 8));  // its low
    put(12, Word(r, 20)); // inside temperature
    put(14, Word(r, 14)); // barometer
    // Outside humidity comes first in the month file but second in the console's record, hence
    // byte 23 before byte 22. The two wind directions below change places in the same way.
    put(16, tenthsOfByte(23));
    put(18, tenthsOfByte(22));
    put(20, static_cast<uint16_t>(collector | (Word(r, 10) & 0x0FFF)));
    put(22, Word(r, 12));
    // An absent wind speed of 255 is stored as 2550 and decodes to 255.0, just above
    // RangeWindSpeed's maximum of 254.
    put(24, tenthsOfByte(24));
    put(26, tenthsOfByte(25));
    b[28] = Byte(r, 27); // prevailing direction
    b[29] = Byte(r, 26); // direction of the high
    put(30, Word(r, 18));
    put(32, Word(r, 16));
    put(34, Word(r, 30));
    b[36] = Byte(r, 28);
    b[37] = Byte(r, 32);
    // The console keeps fewer optional sensors than the month file has room for.
    for (size_t i = 38; i < 42; ++i)
        b[i] = 0xFF;
    b[38] = Byte(r, 34);
    b[39] = Byte(r, 35);
    b[56] = Byte(r, 33);
    b[57] = Byte(r, 29);
    // The fill has to come before the copies below. Sensors the console does not record, such as
    // the fourth to seventh extra temperatures, keep 0xFF and decode as absent; a 0 would read as
    // -90 °F or as a humidity of 0 percent.
    for (size_t i = 58; i < 88; ++i)
        b[i] = 0xFF;
    for (size_t i = 0; i < 4; ++i) {
        b[58 + i] = Byte(r, 38 + i);
        b[64 + i] = Byte(r, 48 + i);
    }
    b[70] = Byte(r, 36);
    b[71] = Byte(r, 37);
    for (size_t i = 0; i < 3; ++i)
        b[74 + i] = Byte(r, 45 + i);
    b[81] = Byte(r, 43);
    b[82] = Byte(r, 44);
    return true;
}
