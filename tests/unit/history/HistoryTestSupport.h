// Small helpers of the history tests: a temporary folder, a time zone for one
// test, and random records at the store's resolution.
#pragma once

#include "uHistoryStore.h"

#include <filesystem>
#include <random>
#include <string>

inline constexpr int64_t kT0 = 1781222400; // 2026-06-12 00:00 UTC

class TTempFolder {
public:
    TTempFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "brevio-history-XXXXXX").string();
        mPath = ::mkdtemp(templ.data());
    }
    ~TTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(mPath, ec);
    }
    std::string File(const std::string& name) const { return (std::filesystem::path(mPath) / name).string(); }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// A record with a plausible random value in every field (about one in eight
// missing), each at the column's resolution.
inline THistoryRecord RandomRecord(std::mt19937& rng, int64_t time) {
    THistoryRecord r;
    r.Time = time;
    r.Interval = 5;
    std::uniform_real_distribution<double> u(0, 1);
    for (int f = 0; f < kHistoryFieldCount; ++f) {
        const THistoryFieldInfo& info = HistoryFieldInfo(static_cast<THistoryField>(f));
        double lo = 0, hi = 100;
        const std::string unit = info.Unit;
        if (unit == "F")
            lo = -20, hi = 110;
        else if (unit == "inHg")
            lo = 28.5, hi = 31;
        else if (unit == "in" || unit == "in/h")
            hi = 0.5;
        else if (unit == "deg")
            hi = 337.5;
        else if (unit == "W/m2")
            hi = 1200;
        else if (f == static_cast<int>(THistoryField::UvIndex) ||
                 f == static_cast<int>(THistoryField::UvHigh))
            hi = 12;
        else if (unit == "")
            hi = 15;
        double v = lo + (hi - lo) * u(rng);
        v = std::round(v * info.Scale) / info.Scale;
        if (unit == "deg")
            v = std::round(v / 22.5) * 22.5; // the console's 16 points, exactly
        // Counters, codes and the rain sums (no rain is 0) always have a value in
        // a record; readings may be missing.
        const bool always =
            f == static_cast<int>(THistoryField::WindSamples) || f == static_cast<int>(THistoryField::Rain) ||
            f == static_cast<int>(THistoryField::RainRateHigh) || f == static_cast<int>(THistoryField::Et) ||
            f == static_cast<int>(THistoryField::ExtraRad) || f == static_cast<int>(THistoryField::Forecast);
        r.Values[static_cast<size_t>(f)] = !always && rng() % 8 == 0 ? kHistoryNoData : v;
    }
    return r;
}
