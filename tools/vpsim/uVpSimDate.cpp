#include "uVpSimDate.h"

#include <cmath>
#include <cstdint>

namespace {
constexpr int64_t kEpochDay = 25569; // 1970-01-01 as a TDateTime day

// Days since 1970-01-01 of a civil date, and back (the usual era arithmetic).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}
} // namespace

int VpSimDaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool VpSimValidDate(int year, int month, int day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= VpSimDaysInMonth(year, month);
}

TVpSimDateTime VpSimSplit(TDateTime t) {
    const int64_t ms = std::llround(t * 86400000.0);
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    TVpSimDateTime r;
    CivilFromDays(days - kEpochDay, r.Year, r.Month, r.Day);
    const int64_t secs = rest / 1000;
    r.Hour = static_cast<int>(secs / 3600);
    r.Minute = static_cast<int>(secs / 60 % 60);
    r.Second = static_cast<int>(secs % 60);
    return r;
}

TDateTime VpSimMake(const TVpSimDateTime& p) {
    const int64_t days = DaysFromCivil(p.Year, p.Month, p.Day) + kEpochDay;
    return static_cast<double>(days) + (p.Hour * 3600.0 + p.Minute * 60.0 + p.Second) / 86400.0;
}

int VpSimDayOfYear(const TVpSimDateTime& p) {
    return static_cast<int>(DaysFromCivil(p.Year, p.Month, p.Day) - DaysFromCivil(p.Year, 1, 1)) + 1;
}
