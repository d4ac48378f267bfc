#include "uVpSimHighsLows.h"

#include "uVpSimDate.h"

void TVpSimHighsLows::TQuantity::Add(int value, int hhmm) {
    for (int s = 0; s < 3; ++s) {
        if (High[s] == kNone || value > High[s]) {
            High[s] = value;
            if (s == 0)
                HighTime = hhmm;
        }
        if (Low[s] == kNone || value < Low[s]) {
            Low[s] = value;
            if (s == 0)
                LowTime = hhmm;
        }
    }
}

void TVpSimHighsLows::Track(const TVpSimLoopData& d, TDateTime local) {
    const TVpSimDateTime t = VpSimSplit(local);
    // A new span forgets the old one's extremes (midnight, the first of the month, New Year).
    const int spanFrom = t.Year != mYear ? 2 : t.Month != mMonth ? 1 : t.Day != mDay ? 0 : 3;
    for (int s = spanFrom; s >= 0 && s < 3; --s) {
        Clear(true, s);
        Clear(false, s);
    }
    mDay = t.Day;
    mMonth = t.Month;
    mYear = t.Year;
    const int hhmm = t.Hour * 100 + t.Minute;
    if (d.Barometer != TVpSimLoopData::kNoBarometer)
        mQ[Barometer].Add(d.Barometer, hhmm);
    if (d.WindSpeed != TVpSimLoopData::kNoByte)
        mQ[Wind].Add(d.WindSpeed, hhmm);
    if (d.TempIn != TVpSimLoopData::kNoTemp)
        mQ[TempIn].Add(d.TempIn, hhmm);
    if (d.HumIn != TVpSimLoopData::kNoByte)
        mQ[HumIn].Add(d.HumIn, hhmm);
    if (d.TempOut != TVpSimLoopData::kNoTemp)
        mQ[TempOut].Add(d.TempOut, hhmm);
}

void TVpSimHighsLows::Clear(bool highs, int span) {
    if (span < 0 || span > 2)
        return;
    for (TQuantity& q : mQ) {
        (highs ? q.High : q.Low)[span] = TQuantity::kNone;
        if (span == 0)
            (highs ? q.HighTime : q.LowTime) = 0xFFFF;
    }
}

std::string TVpSimHighsLows::Encode() const {
    std::string b(kSize, '\xFF');
    size_t at = 0;
    auto word = [&](int v, int none) {
        const int w = v == TQuantity::kNone ? none : v;
        b[at++] = static_cast<char>(w & 0xFF);
        b[at++] = static_cast<char>((w >> 8) & 0xFF);
    };
    auto byte = [&](int v) { b[at++] = static_cast<char>(v == TQuantity::kNone ? 0xFF : v & 0xFF); };
    const TQuantity& bar = mQ[Barometer];
    at = 0;
    word(bar.Low[0], 0), word(bar.High[0], 0), word(bar.Low[1], 0), word(bar.High[1], 0);
    word(bar.Low[2], 0), word(bar.High[2], 0), word(bar.LowTime, 0xFFFF), word(bar.HighTime, 0xFFFF);
    const TQuantity& wind = mQ[Wind];
    at = 16;
    byte(wind.High[0]), word(wind.HighTime, 0xFFFF), byte(wind.High[1]), byte(wind.High[2]);
    const TQuantity& ti = mQ[TempIn];
    at = 21;
    word(ti.High[0], 0x7FFF), word(ti.Low[0], 0x7FFF), word(ti.HighTime, 0xFFFF), word(ti.LowTime, 0xFFFF);
    word(ti.Low[1], 0x7FFF), word(ti.High[1], 0x7FFF), word(ti.Low[2], 0x7FFF), word(ti.High[2], 0x7FFF);
    const TQuantity& hi = mQ[HumIn];
    at = 37;
    byte(hi.High[0]), byte(hi.Low[0]), word(hi.HighTime, 0xFFFF), word(hi.LowTime, 0xFFFF);
    byte(hi.High[1]), byte(hi.Low[1]), byte(hi.High[2]), byte(hi.Low[2]);
    const TQuantity& to = mQ[TempOut];
    at = 47;
    word(to.Low[0], 0x7FFF), word(to.High[0], 0x7FFF), word(to.LowTime, 0xFFFF), word(to.HighTime, 0xFFFF);
    word(to.High[1], 0x7FFF), word(to.Low[1], 0x7FFF), word(to.High[2], 0x7FFF), word(to.Low[2], 0x7FFF);
    return b;
}
