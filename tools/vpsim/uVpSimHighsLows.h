// The simulated console's own highs and lows of the day, month and year for
// the readings the model makes (barometer, wind, inside and outside temperature,
// inside humidity), kept from what the console measures and laid out as the
// 436 bytes HILOWS sends. The other sections of the block (soil, leaf, extra
// sensors, solar, UV, rain rate, derived temperatures) are dashed.
#pragma once

#include "uClock.h"
#include "uVpSimLoopData.h"

#include <array>
#include <cstdint>
#include <string>

class TVpSimHighsLows {
public:
    static constexpr int kSize = 436;

    // One reading at console-local time `local`; a new day (month, year) starts those spans again.
    void Track(const TVpSimLoopData& data, TDateTime local);
    // CLRHIGHS / CLRLOWS: span 0 day, 1 month, 2 year.
    void Clear(bool highs, int span);
    std::string Encode() const;

    struct TQuantity {
        static constexpr int kNone = -32768;
        std::array<int, 3> High{kNone, kNone, kNone}; // day, month, year
        std::array<int, 3> Low{kNone, kNone, kNone};
        int HighTime = 0xFFFF; // hhmm of the day's high and low
        int LowTime = 0xFFFF;
        void Add(int value, int hhmm);
    };
    enum TIndex { Barometer, Wind, TempIn, HumIn, TempOut, kCount };
    const TQuantity& Quantity(TIndex i) const { return mQ[i]; }

private:
    std::array<TQuantity, kCount> mQ{};
    int mDay = -1, mMonth = -1, mYear = -1;
};
