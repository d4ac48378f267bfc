/*
 * Converts between day-count values and calendar fields, and writes such values out as text by a
 * pattern. A value holds whole days counted from 1899-12-30, with the time of day as the fraction.
 * Dates pass through a count of days since 1970-01-01, and a fixed 25569 is added or taken off
 * between the two counts. Formatting decodes the value first, then walks the pattern once from
 * left to right, taking separators and the AM and PM texts from the settings passed in or from the
 * one shared object.
 */
#include "uFormatSettings.h"

#include <cctype>
#include <cmath>
#include <cstdio>

TFormatSettings& FormatSettings() {
    static TFormatSettings settings;
    return settings;
}

// Howard Hinnant's algorithms.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from 1 March, so a leap day falls at its end and needs no case of its
    // own. January and February belong to the year before: 1970-01-01 becomes day 306 of 1969.
    y -= m <= 2;
    // Integer division truncates towards zero, so negative years are shifted first: year -1 must
    // land in era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, so 10 and 11 are January and February of the next calendar
    // year.
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

namespace {
std::string Pad(int v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    return buf;
}

bool StartsWithNoCase(const std::string& s, size_t i, const char* word) {
    // The word must be given in lower case, since only the text is folded.
    for (size_t k = 0; word[k]; ++k) {
        if (i + k >= s.size() || std::tolower(static_cast<unsigned char>(s[i + k])) != word[k])
            return false;
    }
    return true;
}
} // namespace

double EncodeDate(int year, int month, int day) {
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                               25569);
}

bool IsRealDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    // Valid exactly when the calendar gives the same date back.
    const TDateTimeFields f = DecodeDateTime(EncodeDate(year, month, day));
    // 2023-02-29 encodes to the same day as 1 March, comes back as that and is refused.
    return f.Year == year && f.Month == month && f.Day == day;
}

TDateTimeFields DecodeDateTime(TDateTime t) {
    TDateTimeFields f{};
    // Work in whole milliseconds so 23:59:59.9996 rolls over into the next day consistently.
    const double totalMs = std::round(t * 86400000.0);
    // Rounding down keeps the time of day from going negative before day zero: -0.25 is day -1
    // plus 18 hours, which is 1899-12-29 18:00.
    int64_t days = static_cast<int64_t>(std::floor(totalMs / 86400000.0));
    int64_t ms = static_cast<int64_t>(totalMs - static_cast<double>(days) * 86400000.0);
    CivilFromDays(days - 25569, f.Year, f.Month, f.Day);
    f.Hour = static_cast<int>(ms / 3600000);
    f.Minute = static_cast<int>(ms / 60000 % 60);
    f.Second = static_cast<int>(ms / 1000 % 60);
    f.Millisecond = static_cast<int>(ms % 1000);
    return f;
}

std::string FormatDateTime(const std::string& pattern, TDateTime t) {
    return FormatDateTime(pattern, t, FormatSettings());
}

std::string FormatDateTime(const std::string& p, TDateTime t, const TFormatSettings& fs) {
    const TDateTimeFields f = DecodeDateTime(t);
    // A 12-hour marker anywhere in the pattern switches the hour tokens to a 12-hour clock.
    bool twelve = false;
    for (size_t i = 0; i < p.size(); ++i) {
        if (StartsWithNoCase(p, i, "am/pm") || StartsWithNoCase(p, i, "a/p"))
            twelve = true;
    }
    std::string out;
    // Set by an hour token and kept through separators, literals, markers and milliseconds, so the
    // mm in "hh:mm" means minutes. The other tokens clear it, so in "hh:nn mm" it means the month.
    bool afterHour = false;
    size_t i = 0;
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < p.size() && std::tolower(static_cast<unsigned char>(p[i + n])) == c)
            ++n;
        return n;
    };
    while (i < p.size()) {
        const char c = p[i];
        const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '"' || c == '\'') {
            // An unclosed quote takes the rest of the pattern; i then lies past the end and the
            // loop stops.
            size_t end = p.find(c, i + 1);
            if (end == std::string::npos)
                end = p.size();
            out += p.substr(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        // The markers are tested before single characters, or their slash would come out as the
        // date separator and their m as a month or minutes.
        if (StartsWithNoCase(p, i, "am/pm")) {
            out += f.Hour < 12 ? fs.TimeAMString : fs.TimePMString;
            i += 5;
            continue;
        }
        if (StartsWithNoCase(p, i, "a/p")) {
            out += f.Hour < 12 ? "a" : "p";
            i += 3;
            continue;
        }
        size_t n;
        switch (lc) {
        case 'y':
            n = run('y');
            out += n <= 2 ? Pad(f.Year % 100, 2) : Pad(f.Year, 4);
            i += n;
            afterHour = false;
            break;
        case 'm':
            n = run('m');
            if (afterHour && n <= 2)
                out += n == 1 ? std::to_string(f.Minute) : Pad(f.Minute, 2);
            else
                out += n == 1 ? std::to_string(f.Month) : Pad(f.Month, 2);
            i += n;
            afterHour = false;
            break;
        case 'd':
            n = run('d');
            out += n == 1 ? std::to_string(f.Day) : Pad(f.Day, 2);
            i += n;
            afterHour = false;
            break;
        case 'h': {
            n = run('h');
            int h = f.Hour;
            if (twelve) {
                // Hour 0 gives 12, 13 gives 1 and 12 stays 12; f.Hour itself is left alone because
                // the marker needs it.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += n == 1 ? std::to_string(h) : Pad(h, 2);
            i += n;
            afterHour = true;
            break;
        }
        case 'n':
            n = run('n');
            out += n == 1 ? std::to_string(f.Minute) : Pad(f.Minute, 2);
            i += n;
            afterHour = false;
            break;
        case 's':
            n = run('s');
            out += n == 1 ? std::to_string(f.Second) : Pad(f.Second, 2);
            i += n;
            afterHour = false;
            break;
        case 'z':
            n = run('z');
            out += n >= 3 ? Pad(f.Millisecond, 3) : std::to_string(f.Millisecond);
            i += n;
            break;
        case '/':
            out += fs.DateSeparator;
            ++i;
            break;
        case ':':
            out += fs.TimeSeparator;
            ++i;
            break;
        default:
            out += c;
            ++i;
            break;
        }
    }
    return out;
}
