#include "uWebHistory.h"

#include "uTrendHistory.h"
#include "uWebJson.h"

#include <cmath>
#include <limits>

namespace {
enum class TAggregate { Mean, Max, Sum };

struct TTrendField {
    const char* Name;
    const char* Unit;
    float TTrendSample::*Member;
    TAggregate Aggregate;
};

const TTrendField kTrendFields[] = {
    {"temp_out", "°F", &TTrendSample::TempOut, TAggregate::Mean},
    {"dew_point", "°F", &TTrendSample::DewPoint, TAggregate::Mean},
    {"barometer", "inHg", &TTrendSample::Barometer, TAggregate::Mean},
    {"wind_speed", "mph", &TTrendSample::WindSpeed, TAggregate::Mean},
    {"wind_gust", "mph", &TTrendSample::WindGust, TAggregate::Max},
    {"rain_rate", "in/h", &TTrendSample::RainRate, TAggregate::Max},
    {"rain", "in", &TTrendSample::Rain, TAggregate::Sum},
    {"solar", "W/m²", &TTrendSample::Solar, TAggregate::Mean},
    {"uv_index", "index", &TTrendSample::Uv, TAggregate::Mean},
};

// One bucket of one field while a step is collected.
struct TBucket {
    double Sum = 0;
    double Max = -std::numeric_limits<double>::infinity();
    int Count = 0;
    void Add(double v) {
        if (std::isnan(v))
            return;
        Sum += v;
        Max = std::max(Max, v);
        ++Count;
    }
    double Value(TAggregate a) const {
        if (Count == 0)
            return std::numeric_limits<double>::quiet_NaN();
        switch (a) {
        case TAggregate::Max:
            return Max;
        case TAggregate::Sum:
            return Sum;
        case TAggregate::Mean:
            break;
        }
        return Sum / Count;
    }
};
} // namespace

std::vector<THistoryField> TTrendHistorySource::Fields() const {
    std::vector<THistoryField> fields;
    for (const TTrendField& f : kTrendFields)
        fields.push_back({f.Name, f.Unit});
    return fields;
}

bool TTrendHistorySource::Read(int64_t fromMs, int64_t toMs, const std::vector<std::string>& names,
                               int64_t stepSeconds, THistoryTable& out, std::string& error) {
    std::vector<const TTrendField*> chosen;
    if (names.empty()) {
        for (const TTrendField& f : kTrendFields)
            chosen.push_back(&f);
    }
    for (const std::string& name : names) {
        const TTrendField* found = nullptr;
        for (const TTrendField& f : kTrendFields)
            if (name == f.Name)
                found = &f;
        if (!found) {
            error = "unknown field \"" + name + "\"";
            return false;
        }
        chosen.push_back(found);
    }
    out = THistoryTable{};
    out.StepSeconds = stepSeconds;
    for (const TTrendField* f : chosen)
        out.Fields.push_back({f->Name, f->Unit});
    out.Columns.resize(chosen.size());

    const int64_t stepMs = stepSeconds * 1000;
    int64_t bucketStart = 0;
    std::vector<TBucket> buckets(chosen.size());
    bool open = false;
    auto flush = [&]() {
        if (!open)
            return;
        out.TimesMs.push_back(bucketStart);
        for (size_t i = 0; i < chosen.size(); ++i)
            out.Columns[i].push_back(buckets[i].Value(chosen[i]->Aggregate));
        buckets.assign(chosen.size(), TBucket{});
        open = false;
    };
    for (const TTrendSample& s : mTrends.Samples()) {
        const int64_t t = WebJson::UnixMs(s.Utc);
        if (t < fromMs || t >= toMs)
            continue;
        if (stepMs <= 0) {
            out.TimesMs.push_back(t);
            for (size_t i = 0; i < chosen.size(); ++i)
                out.Columns[i].push_back(static_cast<double>(s.*(chosen[i]->Member)));
            continue;
        }
        const int64_t start = fromMs + (t - fromMs) / stepMs * stepMs;
        if (!open || start != bucketStart) {
            flush();
            bucketStart = start;
            open = true;
        }
        for (size_t i = 0; i < chosen.size(); ++i)
            buckets[i].Add(static_cast<double>(s.*(chosen[i]->Member)));
    }
    flush();
    return true;
}
